#include "link/ui/TessalinkMapFiles.h"

#include "export/ImageFileEncoding.h"
#include "io/ParallelJobs.h"

#include <QHash>

#include <array>
#include <new>

namespace tsln::link {

namespace {

// In ChannelKind order.
constexpr std::array<const char*, 8> kChannelKeys = {"basecolor", "roughness", "metallic", "normal",
                                                     "height",    "emissive",  "opacity",  "ao"};

// `source` at w x h by nearest pixel, as 8-bit RGBA; null for a null source.
QImage orm8(const QImage& source, int w, int h)
{
    if (source.isNull())
        return QImage();
    QImage scaled = source.width() != w || source.height() != h
                        ? source.scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                        : source;
    return scaled.convertToFormat(QImage::Format_RGBA8888);
}

bool isSixteenBit(QImage::Format format)
{
    return format == QImage::Format_RGBA64 || format == QImage::Format_RGBX64
           || format == QImage::Format_RGBA64_Premultiplied || format == QImage::Format_Grayscale16;
}

// The image as the file will hold it; null when it cannot be allocated.
QImage prepared(const MapFile& file, const ExportOutput& output)
{
    QImage image = file.channel == QLatin1String("orm") ? packOrm(file.ao, file.roughness, file.metallic) : file.image;
    if (image.isNull())
        return image;
    if (file.size > 0 && (image.width() != file.size || image.height() != file.size))
        image = image.scaled(file.size, file.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!image.isNull() && isSixteenBit(image.format())
        && (output.format == ExportFormat::JPEG || output.format == ExportFormat::TGA))
        image = image.convertToFormat(QImage::Format_RGBA8888);
    return image;
}

} // namespace

int channelKindIndex(const QString& key)
{
    for (std::size_t i = 0; i < kChannelKeys.size(); ++i) {
        if (key == QLatin1String(kChannelKeys[i]))
            return int(i);
    }
    return -1;
}

QString colorSpaceTag(const QString& key, const QString& workingSpace)
{
    const bool colour = key == QLatin1String("basecolor") || key == QLatin1String("emissive") || key == QLatin1String("ao");
    if (!colour)
        return QStringLiteral("Non-Color");
    if (workingSpace == QLatin1String("linear"))
        return QStringLiteral("Linear Rec.709");
    if (workingSpace == QLatin1String("aces"))
        return QStringLiteral("ACEScg");
    return QStringLiteral("sRGB");
}

QImage packOrm(const QImage& ao, const QImage& roughness, const QImage& metallic)
{
    const QImage* first = !roughness.isNull() ? &roughness : !ao.isNull() ? &ao : !metallic.isNull() ? &metallic : nullptr;
    if (!first || first->width() <= 0 || first->height() <= 0)
        return QImage();
    const int w = first->width();
    const int h = first->height();
    const QImage r = orm8(ao, w, h);
    const QImage g = orm8(roughness, w, h);
    const QImage b = orm8(metallic, w, h);
    QImage packed(w, h, QImage::Format_RGBA8888);
    if (packed.isNull() || (!ao.isNull() && r.isNull()) || (!roughness.isNull() && g.isNull())
        || (!metallic.isNull() && b.isNull()))
        return QImage();
    for (int y = 0; y < h; ++y) {
        uchar* out = packed.scanLine(y);
        const uchar* rr = r.isNull() ? nullptr : r.constScanLine(y);
        const uchar* gg = g.isNull() ? nullptr : g.constScanLine(y);
        const uchar* bb = b.isNull() ? nullptr : b.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            out[4 * x + 0] = rr ? rr[4 * x] : 255;
            out[4 * x + 1] = gg ? gg[4 * x] : 128;
            out[4 * x + 2] = bb ? bb[4 * x] : 0;
            out[4 * x + 3] = 255;
        }
    }
    return packed;
}

bool holdsPathSeparator(const QString& text)
{
    return text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'));
}

bool outputForFormat(const QString& format, ExportOutput& output)
{
    output = ExportOutput();
    output.jpegQuality = 75; // Qt's own default
    if (format == QLatin1String("png"))
        output.format = ExportFormat::PNG;
    else if (format == QLatin1String("tga"))
        output.format = ExportFormat::TGA;
    else if (format == QLatin1String("tiff"))
        output.format = ExportFormat::TIFF;
    else if (format == QLatin1String("jpeg"))
        output.format = ExportFormat::JPEG;
    else
        return false;
    return true;
}

bool writeMapFile(MapFile& file, const ExportOutput& output)
{
    file.written = false;
    QImage image;
    try {
        image = prepared(file, output);
    } catch (const std::bad_alloc&) {
        image = QImage();
    }
    if (image.isNull()) {
        qWarning("TessalinkWindow: %s left out: its image could not be made at %d px", qUtf8Printable(file.path),
                 file.size);
        return false;
    }
    QString reason;
    file.written = ImageFileEncoding::saveAtomically(image, output, file.path, &reason);
    if (!file.written)
        qWarning("TessalinkWindow: %s not written: %s", qUtf8Printable(file.path),
                 qUtf8Printable(reason.isEmpty() ? QStringLiteral("the image could not be encoded") : reason));
    return file.written;
}

void writeMapFiles(std::vector<MapFile>& files, const ExportOutput& output, std::atomic<int>& done)
{
    // Two sets of the same name write the same paths: those files go in order on one worker.
    std::vector<std::vector<std::size_t>> groups;
    QHash<QString, std::size_t> groupOfPath;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto found = groupOfPath.constFind(files[i].path);
        if (found != groupOfPath.constEnd()) {
            groups[*found].push_back(i);
        } else {
            groupOfPath.insert(files[i].path, groups.size());
            groups.push_back({i});
        }
    }
    runParallelJobs(groups.size(), [&](std::size_t g) {
        for (std::size_t i : groups[g]) {
            writeMapFile(files[i], output);
            ++done;
        }
    });
}

} // namespace tsln::link
