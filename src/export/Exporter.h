#pragma once

#include "export/ExportPreset.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace tsln {

class Project;
struct TextureSet;

// How an export treats the UV gutter of a packed image. Stored as a byte; any other value acts
// like DilationBackground.
enum class PaddingMode : uint8_t {
    None = 0,                // everything outside the UV coverage becomes opaque black
    DilationInfinite = 1,    // untouched: the gutter keeps what the provided images hold
    DilationTransparent = 2, // farther than paddingPx from the coverage: black with alpha 0
    DilationBackground = 3,  // farther than paddingPx from the coverage: opaque black
};

// Writes the texture files of an export: for each chosen texture set and each enabled output of
// one preset it gathers the set's images through the providers (on the calling thread), then
// packs, pads and encodes the outputs on every core and writes them in plan order, each file
// replaced atomically. Names from the mesh file are cleaned, so nothing lands outside the folder.
class Exporter
{
public:
    using ImageProvider = std::function<QImage(int, int)>;

    // (set index, position in the set's channel list): the channel composite, 8-bit RGBA.
    ImageProvider channelImageProvider;
    // (set index, BakedMap number): the mesh map, 8 bits per component, the value in red.
    ImageProvider bakedMapProvider;
    // (set index, BakedMap number): the mesh map with 16 bits per component. Optional.
    ImageProvider bakedMapHighRangeProvider;
    // (set index, N): the set's UV coverage at N x N, grey 128 or more where covered. Optional.
    ImageProvider coverageProvider;
    // (set index, N): the set's final tangent-space normal at N x N. Optional.
    ImageProvider finalNormalProvider;

    // (files written, files planned) -> whether to go on. Optional. Called on the calling thread
    // after each file is written, before each provider read and about every 100 ms while the
    // workers encode, so that a window can draw and take a cancel. False stops the run before its
    // next provider read or file write: the files written so far stay, each whole, and no later
    // file is touched. With it the calling thread only waits while the workers encode; without
    // it the run is exactly the one without progress.
    std::function<bool(int, int)> progress;

    struct Options
    {
        QString namingPattern;       // replaces every output's stem when not empty
        int resolutionOverride = 0;  // N for every set when 1 or more
        PaddingMode paddingMode = PaddingMode::DilationInfinite;
        int paddingPx = 16;          // padding distance of modes 2 and 3; negative counts as 0
        int fileTypeOverride = -1;   // when 0 or more, its low byte replaces every output's format
        int bitDepthOverride = -1;   // when 0 or more, its low byte replaces every output's depth
    };

    struct Result
    {
        bool ok = false;
        bool cancelled = false;           // stopped by `progress`; ok is false
        QString message;                  // the summary on success, the reason on failure
        std::vector<QString> writtenPaths; // absolute, in write order
    };

    // One output of one set as a run plans it: the format and depth the file is written with
    // (the overrides applied, then brought to what the format holds), its size and its path.
    struct PlannedFile
    {
        ExportOutput output; // with the effective format and depth
        int N = 0;
        QString path;         // absolute
        bool sixteen = false; // packed with 16 bits per component
    };

    Result run(const Project& project, const ExportPreset& preset, const std::vector<int>& setIndices,
               const QString& outputDir, const QString& meshName, const Options& options) const;

    // The absolute paths run would write with the same arguments, in the same order; touches nothing.
    std::vector<QString> plannedOutputPaths(const Project& project, const ExportPreset& preset,
                                            const std::vector<int>& setIndices, const QString& outputDir,
                                            const QString& meshName, const Options& options) const;

    // How run plans `output` for `set`, whether or not the output is enabled. Every planned path
    // and every preview of one comes from here.
    PlannedFile planFile(const TextureSet& set, const ExportOutput& output, const QString& outputDir,
                         const QString& meshName, const Options& options) const;

    // The key under which two planned paths name the same file; run refuses a plan with two
    // outputs of one key.
    static QString sameFileKey(const QString& path);

    // The absolute path of one output of one set; the output's format gives the extension.
    QString plannedPath(const QString& outputDir, const QString& setName, const ExportOutput& output,
                        const QString& namingPattern, const QString& meshName, int N) const;

    // The file name from a template: "$mesh", "$textureSet", "$set", "$channel" and "$resolution"
    // are replaced by cleaned values, inserted literally, then "." and the extension are appended.
    QString expandFilename(const QString& pattern, const QString& meshName, const QString& setName,
                           const QString& channel, int N, const QString& extension) const;

    // Encodes the image in the output's format and replaces the file at path atomically. A file
    // that cannot be written gives the device's reason in `reason` (when given); an image that
    // does not encode gives none.
    bool writeImage(const QImage& image, const QString& path, const ExportOutput& output,
                    QString* reason = nullptr) const;

    // Packs one output into an N x N image with 8 bits per component: RGBA8888 with straight alpha
    // when the output writes alpha, else RGB888. `channelImages` is indexed by ChannelKind number,
    // `bakedImages` by BakedMap number; a null input, or one that is not N x N, is not usable. Null
    // when N is below 1 or the image cannot be allocated.
    QImage assembleOutput(const ExportOutput& output, const std::vector<QImage>& channelImages,
                          const std::vector<QImage>& bakedImages, const QImage& finalNormal, int N) const;

    // The same with 16 bits per component: RGBA64 when the output writes alpha, else RGBX64. Mesh
    // maps and the final normal delivered with 16 bits keep them; channel values k/255 become k * 257.
    QImage assembleOutput16(const ExportOutput& output, const std::vector<QImage>& channelImages,
                            const std::vector<QImage>& bakedImages, const QImage& finalNormal, int N) const;
};

} // namespace tsln
