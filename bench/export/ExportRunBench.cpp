// One texture set exported through a preset of ten enabled 8-bit PNG outputs, padding mode 2 with a
// coverage image, at 2048 x 2048 and 4096 x 4096, on noisy and on smooth (painted-like) content.
// The run is judged in the same program against encoding the same ten packed images one after
// another on one thread: with Qt's PNG writer at its default, with zlib compress2 at level 6 of the
// raw bytes, and with the project's PNG encoder alone. The run's wall time is split into gathering
// (time inside the providers), packing with padding (the same packing replayed on all cores) and
// the rest, encoding with writing. The same encoding on all cores without writing shows what the
// machine gives at the moment.
#include "ExportBenchCommon.h"

#include "export/Exporter.h"

#include "export/GutterPadding.h"
#include "io/ParallelJobs.h"
#include "io/PngEncoder.h"
#include "model/Project.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageWriter>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace tsln;
using K = ExportSourceKind;
using Clock = std::chrono::steady_clock;
using bench::contentImage;
using bench::secondsSince;

// The UV islands: a grid of rounded cells with gutters between them.
QImage coverageImage(int N)
{
    // Grayscale8 holds one byte per pixel, so x indexes the row directly.
    QImage image(N, N, QImage::Format_Grayscale8);
    // Eight cells per side: 256 pixels each at 2048, 512 at 4096.
    const int cell = N / 8;
    for (int y = 0; y < N; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < N; ++x) {
            const int cx = x % cell - cell / 2, cy = y % cell - cell / 2;
            // The squared distance from the cell's centre is compared, so no root is needed. At
            // 2048 the limit is 65536 / 6 = 10922, a radius of about 104 pixels. Neighbouring
            // islands then stay about 47 pixels apart, more than twice the 16 pixels of padding,
            // so some gutter lies out of reach of both sides.
            row[x] = cx * cx + cy * cy < (cell * cell) / 6 ? 255 : 0;
        }
    }
    return image;
}

// A source read from a material channel: the baked map index stays -1 and the constant 0.
ExportSource chan(K kind, ChannelKind c)
{
    return {kind, static_cast<int32_t>(c), -1, 0.0f};
}

ExportOutput output(const char* stem, std::array<ExportSource, 4> sources, bool alpha, bool srgb)
{
    ExportOutput out;
    out.filenameStem = stem;
    out.channels = sources;
    out.writeAlpha = alpha;
    out.colorSpace = srgb ? 1 : 0;
    return out;
}

// The preset mixes packed, grey and colour outputs. Only the colour and smoothness outputs write
// alpha, so both three- and four-channel images are covered.
ExportPreset tenOutputs()
{
    const ExportSource one{K::Constant, -1, -1, 1.0f};
    // Baked sources carry their map index in the third field and leave the channel at -1. The
    // index comes back as the second argument of bakedMapProvider.
    const ExportSource ao{K::BakedMapR, -1, 2, 0.0f};
    const ExportSource curvature{K::BakedMapR, -1, 3, 0.0f};
    auto rgbOf = [&](ChannelKind c) {
        return std::array<ExportSource, 4>{chan(K::ChannelR, c), chan(K::ChannelG, c), chan(K::ChannelB, c), one};
    };
    auto greyOf = [&](ChannelKind c) {
        const ExportSource r = chan(K::ChannelR, c);
        return std::array<ExportSource, 4>{r, r, r, one};
    };
    ExportPreset p;
    p.name = "Ten";
    p.outputs = {
        output("$set_color", {chan(K::ChannelR, ChannelKind::BaseColor), chan(K::ChannelG, ChannelKind::BaseColor),
                              chan(K::ChannelB, ChannelKind::BaseColor), chan(K::ChannelR, ChannelKind::Opacity)},
               true, true),
        output("$set_orm", {ao, chan(K::ChannelR, ChannelKind::Roughness), chan(K::ChannelR, ChannelKind::Metallic), one},
               false, false),
        output("$set_normal", {ExportSource{K::FinalNormalR, -1, -1, 0}, ExportSource{K::FinalNormalG, -1, -1, 0},
                               ExportSource{K::FinalNormalB, -1, -1, 0}, one},
               false, false),
        output("$set_height", greyOf(ChannelKind::Height), false, false),
        output("$set_emissive", rgbOf(ChannelKind::Emissive), false, true),
        output("$set_roughness", greyOf(ChannelKind::Roughness), false, false),
        output("$set_metallic", greyOf(ChannelKind::Metallic), false, false),
        output("$set_smoothness", {chan(K::OneMinusChannelR, ChannelKind::Roughness), curvature, ao,
                                   chan(K::ChannelA, ChannelKind::BaseColor)},
               true, false),
        output("$set_opacity", greyOf(ChannelKind::Opacity), false, false),
        output("$set_occlusion", {ao, ao, ao, one}, false, false),
    };
    return p;
}

// Source images made before any timing starts. QImage shares its pixels between copies, so handing
// one out costs a reference count and not a copy of the pixels.
struct Inputs
{
    std::vector<QImage> channels; // by ChannelKind
    std::vector<QImage> baked;    // by BakedMap
    QImage coverage;
    QImage normal;
};

// The seeds are fixed, so repeated runs of the program work on the same pixels.
Inputs makeInputs(int N, bool noisy)
{
    Inputs in;
    for (int k = 0; k < kChannelKindCount; ++k)
        in.channels.push_back(contentImage(N, 10 + unsigned(k), noisy));
    for (int m = 0; m < kBakedMapCount; ++m)
        in.baked.push_back(contentImage(N, 40 + unsigned(m), noisy));
    in.coverage = coverageImage(N);
    in.normal = contentImage(N, 77, noisy);
    return in;
}

// The rate counts output pixels, whatever their channel count or file size.
void printRow(const char* name, double seconds, double mpix)
{
    std::printf("  %-44s %7.3f s  %7.1f Mpix/s\n", name, seconds, mpix / seconds);
}

// The real export runs first, then its packing is repeated to get the images that all the encoder
// comparisons share. Every row printed for one size and content therefore refers to the same ten
// images.
void benchmarkAt(int N, bool noisy, int cores)
{
    const Inputs in = makeInputs(N, noisy);
    const ExportPreset preset = tenOutputs();
    Project project;
    project.textureSets = {TextureSet::makeWithChannels(
        "Body", N,
        {ChannelKind::BaseColor, ChannelKind::Roughness, ChannelKind::Metallic, ChannelKind::Normal,
         ChannelKind::Height, ChannelKind::Emissive, ChannelKind::Opacity, ChannelKind::AmbientOcclusion})};

    // Summed by the providers during the run. It is a plain double without a lock, so the total
    // relies on the providers being called one at a time.
    double gathering = 0.0;
    auto timed = [&gathering](auto make) {
        const auto start = Clock::now();
        QImage image = make();
        gathering += secondsSince(start);
        return image;
    };
    Exporter exporter;
    // The exporter asks by channel position in the set, while the prepared images are ordered by
    // kind, so the position is translated first.
    exporter.channelImageProvider = [&](int set, int p) {
        return timed([&] { return in.channels[static_cast<size_t>(project.textureSets[size_t(set)].channels[size_t(p)].kind)]; });
    };
    exporter.bakedMapProvider = [&](int, int m) { return timed([&] { return in.baked[size_t(m)]; }); };
    exporter.coverageProvider = [&](int, int) { return timed([&] { return in.coverage; }); };
    exporter.finalNormalProvider = [&](int, int) { return timed([&] { return in.normal; }); };
    Exporter::Options options;
    // The replay below repeats these settings by hand as 16 and true. Changing one side alone
    // would make the packing time describe different work.
    options.paddingMode = PaddingMode::DilationTransparent;
    options.paddingPx = 16;

    QTemporaryDir dir;
    const auto runStart = Clock::now();
    const Exporter::Result result = exporter.run(project, preset, {0}, dir.path(), "bench", options);
    const double runSeconds = secondsSince(runStart);
    // Without a complete run there is nothing to compare, so the remaining measurements are
    // skipped.
    if (!result.ok) {
        std::printf("export failed: %s\n", qPrintable(result.message));
        return;
    }

    // The packing with padding replayed as the run does it: the keep mask once, then one job per output.
    std::vector<QImage> packed(preset.outputs.size());
    const auto packStart = Clock::now();
    // The mask depends on the coverage alone, so one serves all ten outputs. Its cost counts as
    // packing.
    const GutterPadding::KeepMask mask = GutterPadding::computeKeepMask(in.coverage, N, 16);
    // Each job writes only its own slot of a vector that already has its full size, so no lock is
    // needed.
    runParallelJobs(packed.size(), [&](std::size_t i) {
        packed[i] = exporter.assembleOutput(preset.outputs[i], in.channels, in.baked, in.normal, N);
        GutterPadding::applyKeepMask(packed[i], mask, true);
    });
    const double packSeconds = secondsSince(packStart);

    // Pixels of all outputs together: 2048 x 2048 x 10 gives about 41.9 Mpix.
    const double mpix = double(N) * N * double(preset.outputs.size()) / 1e6;
    std::printf("%s content, %d x %d, %zu PNG outputs, %d cores (%d used at once):\n", noisy ? "noisy" : "smooth", N,
                N, preset.outputs.size(), cores, std::min<int>(cores, int(preset.outputs.size())));
    printRow("Exporter::run", runSeconds, mpix);
    // Encoding with writing is what remains after subtraction. Packing was timed in a separate
    // pass and can vary, so the remainder is held at zero or above.
    std::printf("    gathering %.3f s, packing with padding %.3f s, encoding with writing %.3f s\n", gathering,
                packSeconds, std::max(0.0, runSeconds - gathering - packSeconds));

    // Encodes the images in turn on the calling thread and returns the seconds with the total
    // encoded bytes. The totals keep a faster encoder from hiding larger output.
    auto sequential = [&](auto encode) {
        const auto start = Clock::now();
        std::size_t bytes = 0;
        for (const QImage& image : packed)
            bytes += encode(image);
        return std::make_pair(secondsSince(start), bytes);
    };
    // Writing into memory keeps the disk out of this time, unlike the run's own.
    const auto qt = sequential([](const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "PNG");
        writer.write(image);
        return std::size_t(bytes.size());
    });
    // The raw rows go in without PNG's row filters, so this measures plain deflate. compressBound
    // gives the worst-case size; outSize enters as the capacity and leaves as the compressed
    // length.
    const auto zlib = sequential([](const QImage& image) {
        const uLong size = uLong(image.sizeInBytes());
        std::vector<Bytef> out(compressBound(size));
        uLongf outSize = uLongf(out.size());
        compress2(out.data(), &outSize, image.constBits(), size, 6);
        return std::size_t(outSize);
    });
    const auto fast = sequential([](const QImage& image) {
        QString error;
        return std::size_t(PngEncoder::encode(image, error).size());
    });
    const auto parallelStart = Clock::now();
    // The encoded bytes are dropped, which leaves encoding and job scheduling as the only costs.
    runParallelJobs(packed.size(), [&](std::size_t i) {
        QString error;
        PngEncoder::encode(packed[i], error);
    });
    const double parallelFast = secondsSince(parallelStart);
    printRow("Qt PNG writer, one thread, one after another", qt.first, mpix);
    printRow("zlib compress2 level 6, one thread", zlib.first, mpix);
    printRow("PngEncoder alone, one thread", fast.first, mpix);
    printRow("PngEncoder alone, one job per image on all cores", parallelFast, mpix);
    // Qt's time if it spread perfectly over the usable cores. With 16 cores and ten outputs, 10 s
    // becomes 1 s, and a run of 0.5 s prints 0.50. Below 1 the whole run, gathering and writing
    // included, beats that ideal.
    const double ideal = qt.first / std::min<int>(cores, int(preset.outputs.size()));
    std::printf("    run / (Qt sequential / min(cores, outputs)) = %.2f; packing share of the run %.0f%%\n",
                runSeconds / ideal, 100.0 * packSeconds / runSeconds);
    std::printf("    bytes: Qt %.1f MB, zlib %.1f MB, PngEncoder %.1f MB\n\n", qt.second / 1e6, zlib.second / 1e6,
                fast.second / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // hardware_concurrency may return 0 when the count is unknown; at least 1 keeps the division
    // by cores valid.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    for (const int N : {2048, 4096}) {
        benchmarkAt(N, true, cores);
        benchmarkAt(N, false, cores);
    }
    return 0;
}
