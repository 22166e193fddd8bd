// Packing one 4096 x 4096 export output: an 8-bit sRGB output with alpha whose four slots read
// 8-bit channel images, and a 16-bit output whose red reads a 16-bit grey mesh map. Each is judged
// in the same run against a memcpy of the same number of output bytes (the floor), against the
// packing read literally (QImage::pixel and setPixel, powf per pixel) and against encoding the
// packed image as PNG, which the export does next.
#include "export/Exporter.h"

#include <QBuffer>
#include <QImageWriter>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace tsln;
using K = ExportSourceKind;

// Times the export packing for one 8-bit and one 16-bit output and prints how it compares with
// four references. The benchmarks share one set of synthetic inputs, built on first use by
// fixture(), and each leaves its mean time in g_figures under index 0 for 8-bit or 1 for 16-bit.
// main runs them all first and computes the ratios afterwards, because a ratio needs figures from
// two separate benchmarks. The literal packing also serves as a correctness check: its image is
// compared with the one from Exporter.
constexpr int kN = 4096;

// Smooth content with a little noise, like a painted channel.
QImage channelImage(unsigned seed)
{
    // The inner loop walks bytes, so x / 4 is the pixel column and alpha gets the same gradient
    // and noise as the colours. Near the bottom right the sum can pass 255 and wraps in the cast:
    // 254 + 7 = 261 is stored as 5.
    QImage image(kN, kN, QImage::Format_RGBA8888);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(0, 7);
    for (int y = 0; y < kN; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < 4 * kN; ++x)
            row[x] = static_cast<uchar>(((x / 4) * 255 / kN + y * 255 / kN) / 2 + noise(rng));
    }
    return image;
}

QImage greyMap16()
{
    QImage image(kN, kN, QImage::Format_Grayscale16);
    // The mask keeps the low 16 bits, so the ramp wraps: x = 4095, y = 3 gives 65520 + 21 = 65541,
    // stored as 5. Steps of 16 and 7 are finer than one 8-bit level (257), so a read at 8 bits
    // would lose detail.
    for (int y = 0; y < kN; ++y) {
        quint16* row = reinterpret_cast<quint16*>(image.scanLine(y));
        for (int x = 0; x < kN; ++x)
            row[x] = static_cast<quint16>((x * 16 + y * 7) & 0xffff);
    }
    return image;
}

struct Fixture
{
    std::vector<QImage> channels;
    std::vector<QImage> baked;
    ExportOutput out8;
    ExportOutput out16;
};

// The function-local static is built once, on the first call, and later calls return the same
// object. Filling the images is slow, so a benchmark should make that first call before its timed
// loop.
const Fixture& fixture()
{
    static const Fixture f = [] {
        Fixture f;
        // Slots that are not filled here stay null images, so the sources below may name only
        // channels 0, 1 and 6 and baked map 2.
        f.channels.resize(8);
        f.channels[0] = channelImage(1); // base colour
        f.channels[1] = channelImage(2); // roughness
        f.channels[6] = channelImage(3); // opacity
        f.baked.resize(7);
        f.baked[2] = greyMap16();
        f.out8.channels = {ExportSource{K::ChannelR, 0, -1, 0.0f}, ExportSource{K::ChannelG, 0, -1, 0.0f},
                           ExportSource{K::ChannelB, 0, -1, 0.0f}, ExportSource{K::ChannelR, 6, -1, 0.0f}};
        f.out8.colorSpace = 1;
        f.out8.writeAlpha = true;
        // Red reads baked map 2, green reads the red of channel 1 and blue reads its inverse. The
        // fourth source is left at its default, and literalPack does not read it while writeAlpha
        // is false.
        f.out16.channels = {ExportSource{K::BakedMapR, -1, 2, 0.0f}, ExportSource{K::ChannelR, 1, -1, 0.0f},
                            ExportSource{K::OneMinusChannelR, 1, -1, 0.0f}, ExportSource{}};
        f.out16.writeAlpha = false;
        return f;
    }();
    return f;
}

// ---- The packing read literally, for the source kinds used here ----

int literalEncode(float v, bool srgb, float M)
{
    // Clamping comes first, so powf sees neither negative values nor values above 1.
    if (v < 0.0f)
        return 0;
    if (v > 1.0f)
        return static_cast<int>(M);
    // Near black the sRGB curve is a straight line: v = 0.002 at M = 255 gives 0.02584 * 255 =
    // 6.59, stored as 7. A linear output takes this branch for all values in range, without the
    // 12.92 factor.
    if (!srgb || v <= 0.0031308f)
        return static_cast<int>(roundf((srgb ? 12.92f * v : v) * M));
    // For v = 0.5 and M = 255, e is about 0.7354, which rounds to 188; the linear branch would
    // give 128.
    const float e = 1.055f * powf(v, 0.41666666f) - 0.055f;
    return e < 0.0f ? 0 : e > 1.0f ? static_cast<int>(M) : static_cast<int>(roundf(e * M));
}

float literalRead(const ExportSource& s, const Fixture& f, int x, int y, bool deep)
{
    // Baked maps and constants are handled before the channel lookup because such a source may
    // carry channelIndex -1, which must not index the vector.
    if (s.kind == K::BakedMapR) {
        const QImage& m = f.baked[static_cast<size_t>(s.bakedMapIndex)];
        // QImage::pixel returns 8 bits per component, so a 16-bit map has to be read from its scan
        // line to keep its precision.
        if (deep && m.format() == QImage::Format_Grayscale16)
            return static_cast<float>(reinterpret_cast<const quint16*>(m.constScanLine(y))[x]) / 65535.0f;
        return static_cast<float>(qRed(m.pixel(x, y))) / 255.0f;
    }
    if (s.kind == K::Constant)
        return s.constant;
    const QRgb p = f.channels[static_cast<size_t>(s.channelIndex)].pixel(x, y);
    switch (s.kind) {
    case K::ChannelR:
        return static_cast<float>(qRed(p)) / 255.0f;
    case K::ChannelG:
        return static_cast<float>(qGreen(p)) / 255.0f;
    case K::ChannelB:
        return static_cast<float>(qBlue(p)) / 255.0f;
    case K::OneMinusChannelR:
        return 1.0f - static_cast<float>(qRed(p)) / 255.0f;
    default:
        return 0.0f;
    }
}

QImage literalPack(const ExportOutput& out, const Fixture& f, bool deep)
{
    const float M = deep ? 65535.0f : 255.0f;
    QImage image(kN, kN,
                 deep ? (out.writeAlpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64)
                      : (out.writeAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888));
    const bool srgb = out.colorSpace == 1;
    for (int y = 0; y < kN; ++y) {
        for (int x = 0; x < kN; ++x) {
            int c[4];
            for (int s = 0; s < 3; ++s)
                c[s] =
                    literalEncode(literalRead(out.channels[static_cast<size_t>(s)], f, x, y, deep), srgb, M);
            // Alpha is encoded linearly even when the colours use sRGB. Without an alpha slot it
            // is set to M, which is fully opaque.
            c[3] = out.writeAlpha ? literalEncode(literalRead(out.channels[3], f, x, y, deep), false, M)
                                  : static_cast<int>(M);
            // setPixel takes an 8-bit QRgb, so 16-bit results are written straight into the row,
            // four quint16 per pixel.
            if (deep) {
                quint16* row = reinterpret_cast<quint16*>(image.scanLine(y)) + 4 * x;
                for (int s = 0; s < 4; ++s)
                    row[s] = static_cast<quint16>(c[s]);
            } else {
                image.setPixel(x, y, qRgba(c[0], c[1], c[2], c[3]));
            }
        }
    }
    return image;
}

// Index 0 holds the 8-bit case and index 1 the 16-bit case. An entry keeps its zero when its
// benchmark is filtered out on the command line, and main relies on that for packMs.
struct Figures
{
    double packMs[2] = {};
    double memcpyMs[2] = {};
    double freshFillMs[2] = {};
    double literalMs[2] = {};
    double pngMs[2] = {};
    bool identical[2] = {};
} g_figures;

// Returns the mean milliseconds per iteration, timed around fn alone, and also drives the
// benchmark's own loop. Anything fn creates and destroys is inside the measured time. With no
// iterations it returns 0 instead of dividing by zero.
template <typename Fn> double timeMs(benchmark::State& state, Fn fn)
{
    double total = 0.0;
    int runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    return runs ? total / runs : 0.0;
}

QImage pack(int deep)
{
    const Fixture& f = fixture();
    const Exporter exporter;
    return deep ? exporter.assembleOutput16(f.out16, f.channels, f.baked, QImage(), kN)
                : exporter.assembleOutput(f.out8, f.channels, f.baked, QImage(), kN);
}

void BM_Pack(benchmark::State& state)
{
    const int deep = static_cast<int>(state.range(0));
    // Builds the inputs now, so that the first timed call of pack() does not include creating
    // them.
    fixture();
    g_figures.packMs[deep] = timeMs(state, [&] { benchmark::DoNotOptimize(pack(deep)); });
}
BENCHMARK(BM_Pack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MemcpyFloor(benchmark::State& state)
{
    const int deep = static_cast<int>(state.range(0));
    // 4 bytes per pixel make 64 MiB for the 8-bit output, and 8 bytes make 128 MiB for the 16-bit
    // one.
    const size_t bytes = static_cast<size_t>(kN) * kN * (deep ? 8 : 4);
    std::vector<char> from(bytes, 1), to(bytes);
    g_figures.memcpyMs[deep] = timeMs(state, [&] {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
    });
}
BENCHMARK(BM_MemcpyFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LiteralReference(benchmark::State& state)
{
    const int deep = static_cast<int>(state.range(0));
    const Fixture& f = fixture();
    QImage literal;
    g_figures.literalMs[deep] =
        timeMs(state, [&] { literal = literalPack(deep ? f.out16 : f.out8, f, deep); });
    // Runs after timing, on the image kept from the last iteration. QImage's comparison covers
    // size and format as well as pixels, so literalPack must choose the same format as the
    // exporter.
    g_figures.identical[deep] = literal == pack(deep);
}
BENCHMARK(BM_LiteralReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PngEncodeReference(benchmark::State& state)
{
    const int deep = static_cast<int>(state.range(0));
    // Packed once outside the timed loop, so the figure covers encoding alone. Writing to a memory
    // buffer keeps disk speed out of it.
    const QImage packed = pack(deep);
    g_figures.pngMs[deep] = timeMs(state, [&] {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "PNG");
        benchmark::DoNotOptimize(writer.write(packed));
    });
}
BENCHMARK(BM_PngEncodeReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The result's own cost: a fresh image of the output's size, filled once (its pages are new to the
// process, which the memcpy floor's are not). Registered last: after Qt's vector fill, the literal
// form's scalar float code ran several times slower here.
void BM_FreshImageFill(benchmark::State& state)
{
    const int deep = static_cast<int>(state.range(0));
    g_figures.freshFillMs[deep] = timeMs(state, [&] {
        // Both formats match the packed outputs in bytes per pixel, 4 and 8. Allocating and
        // freeing the image are part of the time.
        QImage image(kN, kN, deep ? QImage::Format_RGBX64 : QImage::Format_RGBA8888);
        image.fill(0);
        benchmark::DoNotOptimize(image.constBits());
    });
}
BENCHMARK(BM_FreshImageFill)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The order must match the indices used in g_figures.
    const char* names[2] = {"8-bit sRGB RGBA, four channel slots", "16-bit RGBX, grey16 mesh map in R"};
    for (int d = 0; d < 2; ++d) {
        const Figures& g = g_figures;
        std::printf("\n%s, %d x %d:\n", names[d], kN, kN);
        std::printf("  packing          : %8.1f ms\n", g.packMs[d]);
        // Without a packing time the ratios below have no meaning, so this case ends after its
        // first line.
        if (g.packMs[d] <= 0.0)
            continue;
        std::printf("  memcpy floor     : %8.1f ms  (packing / floor = %.2fx)\n", g.memcpyMs[d],
                    g.packMs[d] / g.memcpyMs[d]);
        std::printf("  fresh image fill : %8.1f ms  (packing / fill = %.2fx)\n", g.freshFillMs[d],
                    g.packMs[d] / g.freshFillMs[d]);
        std::printf("  literal per-pixel: %8.1f ms  (literal / packing = %.1fx, results %s)\n",
                    g.literalMs[d], g.literalMs[d] / g.packMs[d], g.identical[d] ? "identical" : "DIFFER");
        std::printf("  PNG encode       : %8.1f ms  (packing / PNG = %.3f)\n", g.pngMs[d],
                    g.packMs[d] / g.pngMs[d]);
    }
    return 0;
}
