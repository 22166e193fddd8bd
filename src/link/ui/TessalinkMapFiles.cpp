/*
 * Turns the read-back images of a send into files on disk. Each image is packed or taken as it is,
 * encoded to sRGB if its channel needs that, scaled, and reduced to 8 bits where the format
 * demands it, in that order; then it is saved and the outcome is recorded in its MapFile. Packing
 * and sRGB encoding both go through packOutput(), steered by an ExportOutput that names the source
 * of each output channel. The batch writer shares the caller's vector with its workers, so that
 * vector must not change until the call returns.
 */
#include "link/ui/TessalinkMapFiles.h"

#include "export/ImageFileEncoding.h"
#include "export/OutputPacking.h"
#include "io/ParallelJobs.h"
#include "model/Channel.h"

#include <QHash>

#include <array>
#include <new>

namespace tsln::link {

namespace {

// In ChannelKind order.
constexpr std::array<const char*, 8> kChannelKeys = {"basecolor", "roughness", "metallic", "normal",
                                                     "height",    "emissive",  "opacity",  "ao"};

// `source` at N x N by nearest pixel; null for a null source.
QImage nearestAt(const QImage& source, int N)
{
    // A null or already fitting source is returned as an implicitly shared copy, without touching
    // its pixels.
    if (source.isNull() || (source.width() == N && source.height() == N))
        return source;
    return source.scaled(N, N, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

bool isSixteenBit(QImage::Format format)
{
    return format == QImage::Format_RGBA64 || format == QImage::Format_RGBX64
           || format == QImage::Format_RGBA64_Premultiplied || format == QImage::Format_Grayscale16;
}

// Whether the channel of this key is authored in sRGB (base colour, emissive): its file holds the
// sRGB-encoded values, as its export does, while the read-back composite holds linear ones.
bool storedAsSrgb(const QString& key)
{
    const int kind = channelKindIndex(key);
    // "orm" is not a channel key and yields -1, so the packed map is never encoded. The sign test
    // must come before the cast to ChannelKind.
    return kind >= 0 && channelKindColorSpace(ChannelKind(kind)) == ColorSpace::sRGB;
}

// An 8-bit composite of a colour channel with red, green and blue through the export's sRGB
// encoding and alpha unchanged; null for a composite that is not square.
QImage srgbEncoded(const QImage& composite)
{
    if (composite.width() != composite.height())
        return QImage();
    std::vector<QImage> channels(kChannelKindCount);
    // The composite goes into slot 0 whichever channel it belongs to, because the four sources
    // below all read from index 0.
    channels[0] = composite;
    ExportOutput encoding;
    encoding.colorSpace = uint8_t(ColorSpace::sRGB);
    encoding.writeAlpha = true;
    encoding.channels = {ExportSource{ExportSourceKind::ChannelR, 0, -1, 0.0f},
                         ExportSource{ExportSourceKind::ChannelG, 0, -1, 0.0f},
                         ExportSource{ExportSourceKind::ChannelB, 0, -1, 0.0f},
                         ExportSource{ExportSourceKind::ChannelA, 0, -1, 0.0f}};
    const std::vector<QImage> noBakedMaps;
    return packOutput(encoding, PackingInputs{channels, noBakedMaps, QImage(), composite.width()}, PackingDepth::Bits8);
}

// The image as the file will hold it; null when it cannot be allocated.
QImage prepared(const MapFile& file, const ExportOutput& output)
{
    QImage image = file.channel == QLatin1String("orm") ? packOrm(file.ao, file.roughness, file.metallic) : file.image;
    if (image.isNull())
        return image;
    // Encoding precedes scaling, so the smooth filter blends sRGB values for these channels.
    if (storedAsSrgb(file.channel))
        image = srgbEncoded(image);
    if (image.isNull())
        return image;
    if (file.size > 0 && (image.width() != file.size || image.height() != file.size))
        image = image.scaled(file.size, file.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Reduced only after scaling, so the filter receives the 16-bit image. scaled() can return a
    // null image, hence the repeated test.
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
    // The first source found sets the size: with roughness at 1024 and occlusion at 2048, N is
    // 1024 and occlusion is scaled down.
    const QImage* first = !roughness.isNull() ? &roughness : !ao.isNull() ? &ao : !metallic.isNull() ? &metallic : nullptr;
    if (!first || first->width() <= 0 || first->width() != first->height())
        return QImage();
    const int N = first->width();
    // The export's own packing: each present source's red read unchanged, a missing one a constant.
    std::vector<QImage> channels(kChannelKindCount);
    ExportOutput orm;
    orm.colorSpace = 0; // linear: the bytes are copied, never encoded
    orm.writeAlpha = true;
    // Places a source in the slot of its kind and returns the description that reads its red
    // channel. For a missing source only the constant is set, which relies on a default
    // ExportSource being of the constant kind.
    const auto slot = [&](const QImage& source, ChannelKind kind, float missing) {
        ExportSource s;
        if (source.isNull()) {
            s.constant = missing;
            return s;
        }
        const int index = int(kind);
        channels[std::size_t(index)] = nearestAt(source, N);
        // The source was not null, so a null result means the scaling failed. Throwing keeps a
        // present map from being packed as if it were missing; writeMapFile() catches this and
        // leaves the file out.
        if (channels[std::size_t(index)].isNull())
            throw std::bad_alloc();
        s.kind = ExportSourceKind::ChannelR;
        s.channelIndex = index;
        return s;
    };
    // The constants are fractions of 255, so 128/255 becomes byte 128 in the 8-bit result.
    orm.channels = {slot(ao, ChannelKind::AmbientOcclusion, 1.0f), slot(roughness, ChannelKind::Roughness, 128.0f / 255.0f),
                    slot(metallic, ChannelKind::Metallic, 0.0f), ExportSource{ExportSourceKind::Constant, -1, -1, 1.0f}};
    const std::vector<QImage> noBakedMaps;
    return packOutput(orm, PackingInputs{channels, noBakedMaps, QImage(), N}, PackingDepth::Bits8);
}

bool holdsPathSeparator(const QString& text)
{
    // Both characters are tested on every platform, although the backslash separates folders only
    // on Windows.
    return text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'));
}

bool outputForFormat(const QString& format, ExportOutput& output)
{
    // Resets whatever the caller passed in, so an unknown format leaves default values with only
    // the quality set.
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
    // Cleared first, so that the early return below cannot leave a stale true from an earlier
    // write.
    file.written = false;
    QImage image;
    try {
        image = prepared(file, output);
    } catch (const std::bad_alloc&) {
        // A failed allocation becomes a null image and joins the path of a null source or a
        // composite that is not square, with one log line for them all.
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

// Groups file indices by path, then runs one job per group. Paths A, B, A give the groups {0, 2}
// and {1}: the two writes to A stay in order while B may run beside them.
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
    // Each index sits in exactly one group, so no two workers touch the same MapFile and the
    // vector needs no lock.
    runParallelJobs(groups.size(), [&](std::size_t g) {
        for (std::size_t i : groups[g]) {
            writeMapFile(files[i], output);
            // Failed writes count too, so `done` reaches files.size() even when some maps are left
            // out.
            ++done;
        }
    });
}

} // namespace tsln::link
