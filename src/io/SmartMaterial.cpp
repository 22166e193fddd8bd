/*
 * Packs a layer subtree with its paint, images and thumbnail into one archive and unpacks it
 * again. The JSON entry holds the layer tree and the image list, while pixels and image bytes are
 * entries of their own, found again by the ids in their names. Writing gathers the archive in
 * memory and goes to the path as its last step, so an earlier failure leaves the file there alone.
 * Reading checks the JSON first, then fetches images by id and finds paint by scanning entry
 * names. The public read and write turn a failed allocation into an error text.
 */
#include "io/SmartMaterial.h"

#include "io/ParallelJobs.h"
#include "io/PngCodec.h"
#include "io/ProjectIO.h"
#include "io/TslArchive.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <new>

namespace tsln::SmartMaterial {

namespace {

const QString kMaterialEntry = QStringLiteral("material.json");
const QString kThumbnailEntry = QStringLiteral("thumbnail.png");

// Used for both writing and reading, so that an image's bytes are found under the id its JSON
// record gives.
QString imageEntryName(uint32_t id)
{
    return QStringLiteral("image/%1").arg(id);
}

// "paint/<layer id>/<slot>[.png]"; false for any other shape.
bool parsePaintEntry(const QString& name, uint32_t& layerId, int32_t& slot)
{
    // Empty parts are kept so that "paint//3" still counts three parts and fails on its empty id.
    // "paint/12/3.png" gives layer 12 and slot 3, and so does the name without the suffix.
    const QStringList parts = name.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() != 3 || parts[0] != QLatin1String("paint"))
        return false;
    bool ok = false;
    layerId = parts[1].toUInt(&ok, 10);
    if (!ok)
        return false;
    QString slotText = parts[2];
    if (slotText.endsWith(QLatin1String(".png")))
        slotText.chop(4);
    slot = slotText.toInt(&ok, 10);
    return ok;
}

bool writeMaterial(const QString& path, const QString& name, const Layer& root,
                   const std::vector<ChannelKind>& authoredChannels, const std::vector<PaintBlob>& paintBlobs,
                   const QImage& thumbnail, QString& error, const std::vector<ImageAsset>& images)
{
    // A deeper tree would be written but could never be read back.
    const int depth = ProjectIO::layerDepth(root);
    if (depth > ProjectIO::kMaxLayerDepth) {
        error = QStringLiteral("The layers are nested %1 levels deep; a smart material holds at most %2.")
                    .arg(depth)
                    .arg(ProjectIO::kMaxLayerDepth);
        return false;
    }

    TslArchive archive;
    QJsonObject doc;
    doc["schemaVersion"] = kSchemaVersion;
    doc["name"] = name;
    // The order matters: a paint blob's slot is a position in this list.
    QJsonArray kinds;
    for (ChannelKind kind : authoredChannels)
        kinds.append(int(kind));
    doc["authoredChannels"] = kinds;

    QJsonArray imageList;
    for (const ImageAsset& image : images) {
        if (image.bytes.empty())
            continue;
        QJsonObject o;
        // Widened to a signed 64-bit number so that ids above 2147483647 stay positive.
        o["id"] = qint64(image.id);
        o["name"] = QString::fromStdString(image.name);
        o["width"] = image.width;
        o["height"] = image.height;
        imageList.append(o);
        archive.addEntry(imageEntryName(image.id),
                         QByteArray(reinterpret_cast<const char*>(image.bytes.data()), qsizetype(image.bytes.size())));
    }
    if (!imageList.isEmpty())
        doc["images"] = imageList;
    doc["root"] = ProjectIO::serializeLayer(root);
    archive.addEntry(kMaterialEntry, QJsonDocument(doc).toJson(QJsonDocument::Compact));

    // The picture is a convenience for the shelf; the material is whole without it.
    QByteArray thumbnailPng = PngCodec::encode(thumbnail);
    if (!thumbnailPng.isEmpty())
        archive.addEntry(kThumbnailEntry, std::move(thumbnailPng));

    // The blobs are encoded side by side and added in their own order.
    std::vector<QByteArray> pngs(paintBlobs.size());
    // Each job writes its own element of a vector that already has its full size, so the jobs need
    // no lock between them.
    runParallelJobs(paintBlobs.size(), [&](size_t i) {
        if (!paintBlobs[i].image.isNull())
            pngs[i] = PngCodec::encode(paintBlobs[i].image);
    });
    for (size_t i = 0; i < paintBlobs.size(); ++i) {
        const PaintBlob& blob = paintBlobs[i];
        // Null images are passed over first, so an empty PNG after this line means that encoding
        // failed.
        if (blob.image.isNull())
            continue;
        QByteArray& png = pngs[i];
        if (png.isEmpty()) {
            // Leaving painted pixels out would save a material that silently lost them.
            error = QStringLiteral("Could not encode the paint of layer %1, channel slot %2 as PNG.")
                        .arg(blob.layerId)
                        .arg(blob.channelSlot);
            return false;
        }
        archive.addEntry(QStringLiteral("paint/%1/%2.png").arg(blob.layerId).arg(blob.channelSlot), std::move(png));
    }
    return archive.writeToFile(path, error);
}

bool readMaterial(const QString& path, Loaded& out, QString& error)
{
    TslArchive archive;
    if (!archive.readFromFile(path, error))
        return false;
    const QByteArray json = archive.entry(kMaterialEntry);
    if (json.isEmpty()) {
        error = QStringLiteral("Not a smart material (no material.json).");
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("Corrupt smart material JSON: %1").arg(parseError.errorString());
        return false;
    }
    if (!document.isObject()) {
        error = QStringLiteral("Corrupt smart material JSON: %1").arg(QStringLiteral("the root is not an object"));
        return false;
    }
    const QJsonObject doc = document.object();

    // Compared as a real number, so a version such as 1.5 is refused too instead of being cut down
    // to 1.
    const double version = ProjectIO::realFromJson(doc.value("schemaVersion"), 0.0);
    if (version > kSchemaVersion) {
        error = QStringLiteral("Smart material was written by a newer version (file v%1 > app v%2).")
                    .arg(QString::number(version))
                    .arg(kSchemaVersion);
        return false;
    }
    // `out` is first touched here, after the last check that can refuse the file; running out of
    // memory may still leave it half filled.
    out.schemaVersion = ProjectIO::intFromJson(doc.value("schemaVersion"), 0);
    out.name = ProjectIO::stringFromJson(doc.value("name"));
    out.authoredChannels.clear();
    for (const QJsonValue& kind : doc.value("authoredChannels").toArray())
        out.authoredChannels.push_back(ChannelKind(ProjectIO::intFromJson(kind, 0)));
    out.root = ProjectIO::deserializeLayer(doc.value("root").toObject());

    out.images.clear();
    for (const QJsonValue& element : doc.value("images").toArray()) {
        const QJsonObject o = element.toObject();
        ImageAsset image;
        image.id = ProjectIO::idFromJson(o.value("id"));
        // The bytes are looked up by the id in the JSON record, and a record without bytes is
        // skipped so that no empty image enters the list.
        const QByteArray bytes = archive.entry(imageEntryName(image.id));
        if (bytes.isEmpty())
            continue;
        image.name = ProjectIO::stringFromJson(o.value("name")).toStdString();
        image.width = ProjectIO::intFromJson(o.value("width"), 0);
        image.height = ProjectIO::intFromJson(o.value("height"), 0);
        image.bytes.assign(bytes.begin(), bytes.end());
        out.images.push_back(std::move(image));
    }

    // Paint may be as large as the largest texture; no image above it is decoded.
    const PngCodec::LargeImageScope largeImages;
    // Decoded under the scope object above, which lives until the function returns and so covers
    // the paint decoded below as well.
    out.thumbnail = PngCodec::decode(archive.entry(kThumbnailEntry));

    out.paintBlobs.clear();
    // The JSON has no list of the paint, so the entry names alone tell which layer and slot a
    // picture belongs to. Names of another shape and pictures that do not decode are skipped, and
    // reading still succeeds.
    for (int i = 0; i < archive.entryCount(); ++i) {
        const QString& entryName = archive.nameAt(i);
        if (!entryName.startsWith(QLatin1String("paint/")))
            continue;
        PaintBlob blob;
        if (!parsePaintEntry(entryName, blob.layerId, blob.channelSlot))
            continue;
        blob.image = PngCodec::decode(archive.payloadAt(i));
        if (!blob.image.isNull())
            out.paintBlobs.push_back(std::move(blob));
    }
    return true;
}

} // namespace

bool write(const QString& path, const QString& name, const Layer& root, const std::vector<ChannelKind>& authoredChannels,
           const std::vector<PaintBlob>& paintBlobs, const QImage& thumbnail, QString& error,
           const std::vector<ImageAsset>& images)
{
    try {
        return writeMaterial(path, name, root, authoredChannels, paintBlobs, thumbnail, error, images);
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("Not enough memory to write %1.").arg(path);
        return false;
    }
}

bool read(const QString& path, Loaded& out, QString& error)
{
    try {
        return readMaterial(path, out, error);
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("Not enough memory to read %1.").arg(path);
        return false;
    }
}

// Reads the archive but does not parse material.json, so a file whose JSON read would refuse can
// still give its picture. The error text is dropped; a null image is the sign of failure.
QImage readThumbnail(const QString& path)
{
    TslArchive archive;
    QString error;
    if (!archive.readFromFile(path, error))
        return {};
    const PngCodec::LargeImageScope largeImages;
    return PngCodec::decode(archive.entry(kThumbnailEntry));
}

} // namespace tsln::SmartMaterial
