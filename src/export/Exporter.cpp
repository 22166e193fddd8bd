#include "export/Exporter.h"

#include "export/ExportFileNames.h"
#include "export/GutterPadding.h"
#include "export/ImageFileEncoding.h"
#include "export/OutputPacking.h"
#include "io/AtomicFileWriter.h"
#include "io/ParallelJobs.h"
#include "model/BakedMap.h"
#include "model/Channel.h"
#include "model/Project.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <system_error>
#include <thread>

namespace tsln {

namespace {

using PlannedOutput = Exporter::PlannedFile;

struct PlannedSet
{
    int index = 0;
    int N = 0;
    std::vector<PlannedOutput> outputs;
};

int outputSize(const TextureSet& set, const Exporter::Options& options)
{
    if (options.resolutionOverride >= 1)
        return options.resolutionOverride;
    return set.resolution >= 1 ? set.resolution : 1024;
}

// The output with the format and depth the export writes; `sixteen` tells whether it is packed
// with 16 bits per component.
ExportOutput effectiveOutput(const ExportOutput& output, const Exporter::Options& options, bool& sixteen)
{
    ExportOutput copy = output;
    if (options.fileTypeOverride >= 0)
        copy.format = static_cast<ExportFormat>(options.fileTypeOverride & 0xff);
    if (options.bitDepthOverride >= 0)
        copy.bitDepth = static_cast<ExportBitDepth>(options.bitDepthOverride & 0xff);
    const ExportBitDepth requested = copy.bitDepth;
    const bool deep = requested == ExportBitDepth::Bit16 || requested == ExportBitDepth::Float16 ||
                      requested == ExportBitDepth::Float32;
    switch (copy.format) {
    case ExportFormat::PNG:
    case ExportFormat::TIFF:
        if (requested == ExportBitDepth::Float16 || requested == ExportBitDepth::Float32)
            copy.bitDepth = ExportBitDepth::Bit16;
        sixteen = deep;
        return copy;
    case ExportFormat::JPEG:
    case ExportFormat::BMP:
    case ExportFormat::WebP:
    case ExportFormat::TGA:
        if (requested != ExportBitDepth::Bit8Dither)
            copy.bitDepth = ExportBitDepth::Bit8;
        break;
    case ExportFormat::EXR:
        if (requested != ExportBitDepth::Float16 && requested != ExportBitDepth::Float32)
            copy.bitDepth = ExportBitDepth::Float16;
        break;
    }
    sixteen = false;
    return copy;
}

// Valid set indices in first-seen order, each planned once with its enabled outputs.
std::vector<PlannedSet> planExport(const Exporter& exporter, const Project& project, const ExportPreset& preset,
                                   const std::vector<int>& setIndices, const QString& outputDir,
                                   const QString& meshName, const Exporter::Options& options)
{
    std::vector<PlannedSet> sets;
    const int setCount = static_cast<int>(project.textureSets.size());
    for (const int index : setIndices) {
        if (index < 0 || index >= setCount)
            continue;
        if (std::any_of(sets.begin(), sets.end(), [index](const PlannedSet& s) { return s.index == index; }))
            continue;
        const TextureSet& set = project.textureSets[static_cast<std::size_t>(index)];
        PlannedSet planned;
        planned.index = index;
        planned.N = outputSize(set, options);
        for (const ExportOutput& output : preset.outputs) {
            if (output.enabled)
                planned.outputs.push_back(exporter.planFile(set, output, outputDir, meshName, options));
        }
        sets.push_back(std::move(planned));
    }
    return sets;
}

// What the enabled outputs of one set read, so that nothing else is fetched.
struct SourceNeeds
{
    std::array<bool, kChannelKindCount> channels{};
    std::array<bool, kBakedMapCount> bakedMaps8{};
    std::array<bool, kBakedMapCount> bakedMaps16{};
    bool anySixteen = false;
    bool finalNormal = false;
};

SourceNeeds sourceNeeds(const std::vector<PlannedOutput>& outputs)
{
    SourceNeeds needs;
    for (const PlannedOutput& out : outputs) {
        needs.anySixteen = needs.anySixteen || out.sixteen;
        for (const ExportSource& source : out.output.channels) {
            switch (source.kind) {
            case ExportSourceKind::ChannelR:
            case ExportSourceKind::ChannelG:
            case ExportSourceKind::ChannelB:
            case ExportSourceKind::ChannelA:
            case ExportSourceKind::OneMinusChannelR:
                if (source.channelIndex >= 0 && source.channelIndex < kChannelKindCount)
                    needs.channels[static_cast<std::size_t>(source.channelIndex)] = true;
                break;
            case ExportSourceKind::BakedMapR:
                if (source.bakedMapIndex >= 0 && source.bakedMapIndex < kBakedMapCount) {
                    auto& maps = out.sixteen ? needs.bakedMaps16 : needs.bakedMaps8;
                    maps[static_cast<std::size_t>(source.bakedMapIndex)] = true;
                }
                break;
            case ExportSourceKind::FinalNormalR:
            case ExportSourceKind::FinalNormalG:
            case ExportSourceKind::FinalNormalB:
                needs.finalNormal = true;
                break;
            case ExportSourceKind::Constant:
                break;
            }
        }
    }
    return needs;
}

// A provider image at N x N: scaled, ignoring the aspect ratio, with smooth filtering when its
// size differs, so that the packing never reads outside it.
QImage atSize(QImage image, int N)
{
    if (image.isNull() || (image.width() == N && image.height() == N))
        return image;
    QImage scaled = image.scaled(N, N, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.isNull())
        throw std::bad_alloc();
    return scaled;
}

QImage callProvider(const Exporter::ImageProvider& provider, int a, int b, int N)
{
    return provider ? atSize(provider(a, b), N) : QImage();
}

// The images one set's outputs are packed from, gathered on the calling thread.
struct SetImages
{
    std::vector<QImage> channels = std::vector<QImage>(kChannelKindCount);
    std::vector<QImage> bakedMaps8 = std::vector<QImage>(kBakedMapCount);
    std::vector<QImage> bakedMaps16; // empty unless an output is packed with 16 bits
    GutterPadding::KeepMask keepMask;
    QImage finalNormal;
};

// False, with the images gathered so far, when `goOn` (asked before each provider read) says stop.
bool gatherSetImages(const Exporter& exporter, const TextureSet& set, const PlannedSet& planned,
                     const Exporter::Options& options, const std::function<bool()>& goOn, SetImages& images)
{
    const int N = planned.N;
    const SourceNeeds needs = sourceNeeds(planned.outputs);
    for (std::size_t p = 0; p < set.channels.size(); ++p) {
        const int kind = static_cast<int>(set.channels[p].kind);
        if (kind < 0 || kind >= kChannelKindCount || !needs.channels[static_cast<std::size_t>(kind)])
            continue;
        if (!goOn())
            return false;
        QImage image = callProvider(exporter.channelImageProvider, planned.index, static_cast<int>(p), N);
        if (image.isNull()) {
            qWarning("Exporter: texture set %d (\"%s\") gave no image for its %s channel; it exports as 0",
                     planned.index, set.name.c_str(), channelKindName(set.channels[p].kind));
        }
        images.channels[static_cast<std::size_t>(kind)] = std::move(image); // the later channel of a kind wins
    }
    for (int map = 0; map < kBakedMapCount; ++map) {
        if (!needs.bakedMaps8[static_cast<std::size_t>(map)])
            continue;
        if (!goOn())
            return false;
        images.bakedMaps8[static_cast<std::size_t>(map)] = callProvider(exporter.bakedMapProvider, planned.index, map, N);
    }
    if (needs.anySixteen && exporter.bakedMapHighRangeProvider) {
        images.bakedMaps16.resize(kBakedMapCount);
        for (int map = 0; map < kBakedMapCount; ++map) {
            if (!needs.bakedMaps16[static_cast<std::size_t>(map)])
                continue;
            if (!goOn())
                return false;
            images.bakedMaps16[static_cast<std::size_t>(map)] =
                callProvider(exporter.bakedMapHighRangeProvider, planned.index, map, N);
        }
    }
    if (options.paddingMode != PaddingMode::DilationInfinite && exporter.coverageProvider) {
        if (!goOn())
            return false;
        const QImage coverage = exporter.coverageProvider(planned.index, N);
        const int threshold = options.paddingMode == PaddingMode::None ? 0 : std::max(options.paddingPx, 0);
        images.keepMask = GutterPadding::computeKeepMask(coverage, N, threshold);
    }
    if (needs.finalNormal) {
        if (!goOn())
            return false;
        images.finalNormal = callProvider(exporter.finalNormalProvider, planned.index, N, N);
    }
    return true;
}

// Packs, pads and encodes one output; runs on a worker, reading the set's images only.
bool encodeOutput(const PlannedOutput& out, const SetImages& images, int N, const Exporter::Options& options,
                  QByteArray& file)
{
    const PackingInputs inputs{images.channels, out.sixteen ? images.bakedMaps16 : images.bakedMaps8,
                               images.finalNormal, N};
    QImage packed = packOutput(out.output, inputs, out.sixteen ? PackingDepth::Bits16 : PackingDepth::Bits8);
    if (packed.isNull())
        return false;
    if (options.paddingMode != PaddingMode::DilationInfinite) {
        GutterPadding::applyKeepMask(packed, images.keepMask,
                                     options.paddingMode == PaddingMode::DilationTransparent);
    }
    return ImageFileEncoding::encode(packed, out.output, file);
}

// Runs `work` on another thread while the calling thread asks `goOn` about every 100 ms; once that
// says stop, `abandon` (when given) is raised, so that work not begun yet can skip, and the call
// still waits for `work` to return. Without `goOn`, or when no thread can be started, `work` runs
// here. What `work` throws (std::bad_alloc) is thrown here.
void runWhileAsking(const std::function<void()>& work, const std::function<bool()>& goOn,
                    std::atomic<bool>* abandon)
{
    if (!goOn) {
        work();
        return;
    }
    std::future<void> done;
    try {
        done = std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        work(); // no thread to spare
        return;
    }
    while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (!goOn() && abandon)
            abandon->store(true);
    }
    done.get();
}

// With the device's reason when the file itself failed, or why the name was refused; without one
// when there was nothing to write (an image that did not encode).
QString failedToWrite(const QString& path, const QString& reason = {})
{
    return reason.isEmpty() ? QStringLiteral("Failed to write %1").arg(path)
                            : QStringLiteral("Failed to write %1: %2").arg(path, reason);
}

} // namespace

Exporter::Result Exporter::run(const Project& project, const ExportPreset& preset, const std::vector<int>& setIndices,
                               const QString& outputDir, const QString& meshName, const Options& options) const
{
    Result result;
    if (!QFileInfo(outputDir).isDir()) {
        result.message = QStringLiteral("Output directory does not exist: ") + outputDir;
        return result;
    }
    {
        // A uniquely named probe: a file of the user's is never opened, truncated or followed.
        QTemporaryFile probe(QDir(outputDir).filePath(QStringLiteral(".tessaline_write_test.XXXXXX")));
        if (!probe.open()) {
            result.message = QStringLiteral("Output directory is not writable: ") + outputDir;
            return result;
        }
    }

    const std::vector<PlannedSet> plan = planExport(*this, project, preset, setIndices, outputDir, meshName, options);
    QSet<QString> seen;
    int plannedCount = 0;
    for (const PlannedSet& set : plan) {
        for (const PlannedOutput& out : set.outputs) {
            const QString key = sameFileKey(out.path);
            if (seen.contains(key)) {
                result.message = QStringLiteral("Two outputs would write the same file: %1").arg(out.path);
                return result;
            }
            seen.insert(key);
            ++plannedCount;
        }
    }

    // Asked before each provider read and file write; once it says stop, it keeps saying so.
    bool stopped = false;
    const std::function<bool()> goOn = [&] {
        if (!stopped && progress)
            stopped = !progress(static_cast<int>(result.writtenPaths.size()), plannedCount);
        return !stopped;
    };
    const auto cancelled = [&] {
        result.cancelled = true;
        result.message = QStringLiteral("Export cancelled after %1 of %2 files.")
                              .arg(static_cast<qsizetype>(result.writtenPaths.size()))
                              .arg(plannedCount);
        return result;
    };

    const std::size_t batchSize = std::size_t(std::max(1, QThread::idealThreadCount()));
    for (const PlannedSet& planned : plan) {
        if (planned.outputs.empty())
            continue;
        const TextureSet& set = project.textureSets[static_cast<std::size_t>(planned.index)];
        // Beyond the largest texture side only a caller other than the dialog asks, and the
        // images would take gigabytes.
        if (planned.N > kMaxTextureResolution) {
            result.message = failedToWrite(planned.outputs.front().path);
            return result;
        }
        // Any allocation failure here, on the calling thread, fails the file being worked on.
        const QString* current = &planned.outputs.front().path;
        try {
            SetImages images;
            if (!gatherSetImages(*this, set, planned, options, goOn, images))
                return cancelled();
            // Outputs are packed, padded and encoded a batch at a time, one job per output, so that
            // at most one packed image and one file per worker are held; the files are then
            // written here in plan order.
            const std::size_t outputCount = planned.outputs.size();
            for (std::size_t first = 0; first < outputCount; first += batchSize) {
                const std::size_t count = std::min(batchSize, outputCount - first);
                std::vector<QByteArray> files(count);
                std::vector<char> encoded(count, 0);
                std::atomic<bool> abandon{false};
                // With a progress callback the calling thread only waits, so that the window keeps
                // drawing; without one it encodes too, as it always did.
                const std::function<bool()> ask = progress ? goOn : std::function<bool()>();
                const auto encodeOne = [&](std::size_t j) {
                    const PlannedOutput& out = planned.outputs[first + j];
                    if (abandon.load() || !ExportFileNames::isInsideFolder(out.path, outputDir))
                        return;
                    try {
                        encoded[j] = encodeOutput(out, images, planned.N, options, files[j]) ? 1 : 0;
                    } catch (const std::bad_alloc&) {
                        files[j] = QByteArray();
                    }
                };
                runWhileAsking([&] { runParallelJobs(count, encodeOne); }, ask, &abandon);
                for (std::size_t j = 0; j < count; ++j) {
                    if (!goOn())
                        return cancelled();
                    current = &planned.outputs[first + j].path;
                    if (!ExportFileNames::isInsideFolder(*current, outputDir)) {
                        result.message = failedToWrite(*current, QStringLiteral("the name leads outside the folder"));
                        return result;
                    }
                    if (!encoded[j]) {
                        result.message = failedToWrite(*current);
                        return result;
                    }
                    // A large file takes a while to write: the window keeps drawing meanwhile, and a
                    // stop asked for now comes after this file, which is then whole.
                    QString reason;
                    bool wrote = false;
                    runWhileAsking([&] { wrote = writeFileAtomically(*current, files[j], reason); }, ask, nullptr);
                    if (!wrote) {
                        result.message = failedToWrite(*current, reason);
                        return result;
                    }
                    files[j] = QByteArray();
                    result.writtenPaths.push_back(*current);
                }
            }
        } catch (const std::bad_alloc&) {
            result.message = failedToWrite(*current);
            return result;
        }
    }
    // The last file is reported written; a stop asked for now changes nothing.
    goOn();

    const auto written = static_cast<qsizetype>(result.writtenPaths.size());
    result.ok = true;
    result.message = QStringLiteral("Exported %1 file%2 using preset \"%3\".")
                         .arg(written)
                         .arg(written == 1 ? QString() : QStringLiteral("s"))
                         .arg(QString::fromStdString(preset.name));
    return result;
}

std::vector<QString> Exporter::plannedOutputPaths(const Project& project, const ExportPreset& preset,
                                                  const std::vector<int>& setIndices, const QString& outputDir,
                                                  const QString& meshName, const Options& options) const
{
    std::vector<QString> paths;
    for (const PlannedSet& set : planExport(*this, project, preset, setIndices, outputDir, meshName, options)) {
        for (const PlannedOutput& out : set.outputs)
            paths.push_back(out.path);
    }
    return paths;
}

Exporter::PlannedFile Exporter::planFile(const TextureSet& set, const ExportOutput& output, const QString& outputDir,
                                        const QString& meshName, const Options& options) const
{
    PlannedFile file;
    file.N = outputSize(set, options);
    file.output = effectiveOutput(output, options, file.sixteen);
    file.path = plannedPath(outputDir, QString::fromStdString(set.name), file.output, options.namingPattern, meshName,
                            file.N);
    return file;
}

QString Exporter::sameFileKey(const QString& path)
{
    return QDir::cleanPath(path);
}

QString Exporter::plannedPath(const QString& outputDir, const QString& setName, const ExportOutput& output,
                              const QString& namingPattern, const QString& meshName, int N) const
{
    const QString stem = QString::fromStdString(output.filenameStem);
    const QString pattern = namingPattern.isEmpty() ? stem : namingPattern;
    const QString name = expandFilename(pattern, meshName, setName, ExportFileNames::channelToken(stem), N,
                                        ExportFileNames::extensionFor(output.format));
    return QDir(outputDir).absoluteFilePath(name);
}

QString Exporter::expandFilename(const QString& pattern, const QString& meshName, const QString& setName,
                                 const QString& channel, int N, const QString& extension) const
{
    return ExportFileNames::expandTokens(pattern, meshName, setName, channel, N) + QLatin1Char('.') + extension;
}

bool Exporter::writeImage(const QImage& image, const QString& path, const ExportOutput& output,
                          QString* reason) const
{
    return ImageFileEncoding::saveAtomically(image, output, path, reason);
}

QImage Exporter::assembleOutput(const ExportOutput& output, const std::vector<QImage>& channelImages,
                                const std::vector<QImage>& bakedImages, const QImage& finalNormal,
                                int N) const
{
    return packOutput(output, {channelImages, bakedImages, finalNormal, N}, PackingDepth::Bits8);
}

QImage Exporter::assembleOutput16(const ExportOutput& output, const std::vector<QImage>& channelImages,
                                  const std::vector<QImage>& bakedImages, const QImage& finalNormal,
                                  int N) const
{
    return packOutput(output, {channelImages, bakedImages, finalNormal, N}, PackingDepth::Bits16);
}

} // namespace tsln
