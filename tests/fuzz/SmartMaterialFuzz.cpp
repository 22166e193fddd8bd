// A smart material file (".tsmat"): read whole or refused with an error, its paint blobs decoded
// and placed on layers of its own subtree, and nothing written beside it.
#include "FuzzSupport.h"

#include "io/ProjectIO.h"
#include "io/SmartMaterial.h"

#include <QJsonDocument>


namespace {

// A material's painted strokes find their channel by kind when it is applied (a slot of the
// source set means nothing in the target), and a written stroke carries its kind: the slot a file
// gave is left out of the comparison.
tsln::Layer withKindsOnly(tsln::Layer layer)
{
    for (tsln::StrokeRecord& record : layer.strokes) {
        if (!record.toMask)
            record.channel = -1;
    }
    for (tsln::Layer& child : layer.children)
        child = withKindsOnly(std::move(child));
    return layer;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tsln;
    static fuzz::Scratch scratch;
    const QString path = scratch.put(QStringLiteral("input.tsmat"), data, size);
    SmartMaterial::Loaded loaded;
    QString error;
    const bool read = SmartMaterial::read(path, loaded, error);
    scratch.expectUntouched();
    if (!read) {
        fuzz::check(!error.isEmpty(), "a refused material says why");
        return 0;
    }
    fuzz::check(loaded.schemaVersion <= SmartMaterial::kSchemaVersion, "a read material has a known schema");
    for (const SmartMaterial::PaintBlob& blob : loaded.paintBlobs)
        fuzz::check(!blob.image.isNull(), "a paint blob has pixels");

    // What was read is written again and reads back the same.
    const QString copy = scratch.path(QStringLiteral("copy.tsmat"));
    if (!SmartMaterial::write(copy, loaded.name, loaded.root, loaded.authoredChannels, loaded.paintBlobs,
                              loaded.thumbnail, error, loaded.images))
        return 0; // a blob that does not encode (an 8-bit PNG reads in a format the encoder refuses)
    SmartMaterial::Loaded again;
    fuzz::check(SmartMaterial::read(copy, again, error), "a written material reads", error);
    fuzz::check(again.name == loaded.name && again.authoredChannels == loaded.authoredChannels,
                "name and channels survive a write and read");
    const QJsonObject written = ProjectIO::serializeLayer(withKindsOnly(loaded.root));
    const QJsonObject reread = ProjectIO::serializeLayer(withKindsOnly(again.root));
    if (reread != written)
        fuzz::fail("the layer subtree survives a write and read",
                   QString::fromUtf8(QJsonDocument(written).toJson(QJsonDocument::Compact)) + "\n---\n"
                       + QString::fromUtf8(QJsonDocument(reread).toJson(QJsonDocument::Compact)));
    fuzz::check(again.paintBlobs.size() == loaded.paintBlobs.size(), "every paint blob survives a write and read");
    for (size_t i = 0; i < again.paintBlobs.size(); ++i)
        fuzz::check(again.paintBlobs[i].layerId == loaded.paintBlobs[i].layerId
                        && again.paintBlobs[i].channelSlot == loaded.paintBlobs[i].channelSlot
                        && again.paintBlobs[i].image == loaded.paintBlobs[i].image,
                    "a paint blob survives a write and read");
    return 0;
}
