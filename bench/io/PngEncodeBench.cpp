// Encoding textures as PNG: the fast encoder against Qt's PNG writer at its default settings and
// against zlib level 6 deflating the same texel bytes (the reference), on painted-like content
// (smooth gradients, soft strokes, a little noise) and on pure noise, on one core and on all cores.
// Then every layout on one core, and one 8192 x 8192 texture, the size of a large export.
#include "io/ParallelJobs.h"
#include "io/PngEncoder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

using namespace tsln;

namespace {

// Measures the speed and output size of PngEncoder on synthetic textures, next to Qt's writer and
// plain zlib. Each contender is wrapped as a function from an image to its compressed bytes, so
// oneCore and allCores can time them all the same way and return a Result for printing. main
// builds the images from fixed seeds, which gives each run the same input, then compares by
// content, by pixel layout and on one large texture. Image creation stays outside the timed
// sections.
QImage paintedTexture(int size, quint32 seed)
{
    QRandomGenerator rng(seed);
    // Colours are accumulated as floats, so the many overlapping dabs blend without rounding to 8
    // bits after each one.
    std::vector<float> acc(size_t(size) * size * 3);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            float* a = &acc[(size_t(y) * size + x) * 3];
            a[0] = 60.f + 100.f * x / size;
            a[1] = 80.f + 60.f * y / size;
            a[2] = 120.f + 50.f * std::sin(x * 0.003f + y * 0.002f);
        }
    }
    // Stroke radii grow with the texture, so the picture keeps its proportions: 20 to 170 pixels
    // at 2048 become 80 to 680 at 8192.
    const float scale = size / 2048.f;
    for (int s = 0; s < 60; ++s) {
        float cx = float(rng.generateDouble()) * size, cy = float(rng.generateDouble()) * size;
        const float r = (20.f + float(rng.generateDouble()) * 150.f) * scale;
        const float colour[3] = {float(rng.bounded(256)), float(rng.bounded(256)), float(rng.bounded(256))};
        for (int dab = 0; dab < 40; ++dab) {
            // A dab moves at most 0.3 r along each axis, so neighbouring dabs overlap and form a
            // continuous stroke.
            cx += (float(rng.generateDouble()) - 0.5f) * r * 0.6f;
            cy += (float(rng.generateDouble()) - 0.5f) * r * 0.6f;
            // The centre may wander off the texture, so the box is clipped to it. For a dab wholly
            // outside, the start exceeds the end and the loops do nothing.
            const int x0 = std::max(0, int(cx - r)), x1 = std::min(size - 1, int(cx + r));
            const int y0 = std::max(0, int(cy - r)), y1 = std::min(size - 1, int(cy + r));
            for (int y = y0; y <= y1; ++y) {
                for (int x = x0; x <= x1; ++x) {
                    const float d = std::hypot(x - cx, y - cy) / r;
                    // Skips the corners of the box outside the circle. They must not reach the
                    // weight below, which grows again past d = 1 and would paint them.
                    if (d >= 1.f)
                        continue;
                    // A soft falloff: 0.3 at the centre, about 0.17 at d = 0.5 and 0 at the rim.
                    const float w = (1.f - d * d) * (1.f - d * d) * 0.3f;
                    float* a = &acc[(size_t(y) * size + x) * 3];
                    for (int c = 0; c < 3; ++c)
                        a[c] += (colour[c] - a[c]) * w;
                }
            }
        }
    }
    QImage image(size, size, QImage::Format_RGBA8888);
    for (int y = 0; y < size; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < size; ++x) {
            const quint32 grain = rng.generate();
            for (int c = 0; c < 3; ++c) {
                // One random word serves three channels, a byte each, and % 5 - 2 turns a byte
                // into grain from -2 to 2. The clamp stops bright texels wrapping: 255 + 2 stays
                // 255 instead of becoming 1.
                const int v = int(acc[(size_t(y) * size + x) * 3 + c] + 0.5f) + int((grain >> (8 * c)) % 5) - 2;
                line[4 * x + c] = uchar(std::clamp(v, 0, 255));
            }
            line[4 * x + 3] = 255;
        }
    }
    return image;
}

// Fills one random 32-bit word per pixel, alpha included, so deflate finds almost nothing to
// compress.
QImage noiseTexture(int size, quint32 seed)
{
    QImage image(size, size, QImage::Format_RGBA8888);
    QRandomGenerator rng(seed);
    for (int y = 0; y < size; ++y)
        rng.fillRange(reinterpret_cast<quint32*>(image.scanLine(y)), size);
    return image;
}

// Seconds may cover a single encode or a whole batch, while bytes is the size of one compressed
// result. Callers fill it by position, so the field order matters.
struct Result
{
    double seconds = 0;
    qint64 bytes = 0;
};

// A failure is printed and gives an empty array; the benchmark carries on.
QByteArray encodeFast(const QImage& image)
{
    QString error;
    QByteArray png = PngEncoder::encode(image, error);
    if (png.isEmpty())
        std::printf("encoder failed: %s\n", qPrintable(error));
    return png;
}

QByteArray encodeQt(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray deflateZlib6(const QImage& image)
{
    // compressBound gives the worst-case size, so even noise fits in the buffer. compress2 then
    // replaces size with the length actually written, and the array is cut to it. Leaving the
    // buffer uninitialized keeps a needless clear out of the timing.
    uLongf size = compressBound(uLong(image.sizeInBytes()));
    QByteArray out(qsizetype(size), Qt::Uninitialized);
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, image.constBits(), uLong(image.sizeInBytes()), 6);
    out.resize(qsizetype(size));
    return out;
}

using Encoder = std::function<QByteArray(const QImage&)>;

// Best of `runs` on this thread.
Result oneCore(const QImage& image, const Encoder& encode, int runs)
{
    Result best;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray out = encode(image);
        const double s = double(timer.nsecsElapsed()) / 1e9;
        // The first run must be taken unconditionally: best.seconds starts at 0, and no measured
        // time would be below that. Keeping the minimum drops runs slowed by other work on the
        // machine.
        if (r == 0 || s < best.seconds)
            best = {s, out.size()};
    }
    return best;
}

// One copy of the job per core at once: the seconds are those of the whole batch.
Result allCores(const QImage& image, const Encoder& encode, int jobs)
{
    std::vector<qint64> sizes(static_cast<size_t>(jobs));
    QElapsedTimer timer;
    timer.start();
    // Each job writes its own element, so no lock is needed. All jobs encode the same image, so
    // sizes[0] stands for each of them; jobs must be at least 1.
    runParallelJobs(size_t(jobs), [&](size_t i) { sizes[i] = encode(image).size(); });
    return {double(timer.nsecsElapsed()) / 1e9, sizes[0]};
}

// mpix must be the pixels processed in r.seconds, so a batch passes the total of all its copies.
// MB here means 1e6 bytes.
void printRow(const char* what, const Result& r, double mpix)
{
    std::printf("  %-28s %8.1f Mpix/s  %8.3f s  %8.2f MB\n", what, mpix / r.seconds, r.seconds, double(r.bytes) / 1e6);
}

void compareOnContent(const char* name, const QImage& image, int cores)
{
    const double mpix = double(image.width()) * image.height() / 1e6;
    std::printf("%s %d x %d RGBA, one core:\n", name, image.width(), image.height());
    // The runs differ per contender, and oneCore keeps the fastest, so Qt's figure is a single
    // sample.
    const Result fast = oneCore(image, encodeFast, 3);
    const Result qt = oneCore(image, encodeQt, 1);
    const Result zlib = oneCore(image, deflateZlib6, 2);
    printRow("PngEncoder", fast, mpix);
    printRow("Qt PNG writer (default)", qt, mpix);
    printRow("zlib level 6, same bytes", zlib, mpix);
    // A time ratio below 1 means the encoder beat zlib. The size figure is relative to Qt's file:
    // 11 MB against 10 MB prints as +10.0 %.
    std::printf("  encoder time / zlib-6 time %.2f (aim at most 1.5), Qt / encoder %.1f x, size vs Qt %+.1f %%\n",
                fast.seconds / zlib.seconds, qt.seconds / fast.seconds,
                100.0 * (double(fast.bytes) - double(qt.bytes)) / double(qt.bytes));

    std::printf("%s, %d copies on %d cores:\n", name, cores, cores);
    const Result fastAll = allCores(image, encodeFast, cores);
    const Result qtAll = allCores(image, encodeQt, cores);
    const Result zlibAll = allCores(image, deflateZlib6, cores);
    // The batch handles one copy per core, so 8 cores at 2048 x 2048 count as 8 * 4.19 = 33.6
    // Mpix.
    printRow("PngEncoder", fastAll, mpix * cores);
    printRow("Qt PNG writer (default)", qtAll, mpix * cores);
    printRow("zlib level 6, same bytes", zlibAll, mpix * cores);
    std::printf("  encoder time / zlib-6 time %.2f, Qt / encoder %.1f x\n\n", fastAll.seconds / zlibAll.seconds,
                qtAll.seconds / fastAll.seconds);
}

void compareLayouts(const QImage& painted)
{
    const double mpix = double(painted.width()) * painted.height() / 1e6;
    // Grey+alpha has no image format: its rows travel in a 16-bit grey image and go in as rows.
    QImage greyAlpha(painted.width(), painted.height(), QImage::Format_Grayscale16);
    // Gives the grey values for the interleaved rows below. Alpha is derived from them and stays
    // between 192 and 255: grey 200 gives 255 - 50 = 205.
    const QImage grey8 = painted.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < painted.height(); ++y) {
        const uchar* g = grey8.constScanLine(y);
        uchar* out = greyAlpha.scanLine(y);
        for (int x = 0; x < painted.width(); ++x) {
            out[2 * x] = g[x];
            out[2 * x + 1] = uchar(255 - (g[x] >> 2));
        }
    }
    // The layout is stated explicitly because the image's own format says 16-bit grey. Rows points
    // into the image's memory, so the image must outlive the encode call.
    const Encoder greyAlphaRows = [](const QImage& image) {
        const PngEncoder::Rows rows{image.constBits(), image.bytesPerLine(), image.width(), image.height(),
                                    PngEncoder::Layout::GreyAlpha8};
        QString error;
        return PngEncoder::encode(rows, error);
    };
    // Each case carries its own encoder, since the grey+alpha rows cannot go through encodeFast.
    struct LayoutCase
    {
        const char* name;
        QImage image;
        Encoder encode;
    };
    const LayoutCase cases[] = {
        {"8-bit grey", grey8, encodeFast},
        {"8-bit grey+alpha", greyAlpha, greyAlphaRows},
        {"8-bit RGB", painted.convertToFormat(QImage::Format_RGB888), encodeFast},
        {"8-bit RGBA", painted, encodeFast},
        {"16-bit grey", painted.convertToFormat(QImage::Format_Grayscale16), encodeFast},
    };
    std::printf("Layouts, painted %d x %d, one core (encoder | zlib level 6 of the same bytes):\n", painted.width(),
                painted.height());
    for (const LayoutCase& c : cases) {
        const Result fast = oneCore(c.image, c.encode, 3);
        // zlib gets the image's raw memory, so for grey+alpha it compresses the same interleaved
        // bytes as the encoder.
        const Result zlib = oneCore(c.image, deflateZlib6, 1);
        std::printf("  %-18s %8.1f Mpix/s %7.2f MB | %8.1f Mpix/s %7.2f MB  ratio %.2f\n", c.name,
                    mpix / fast.seconds, double(fast.bytes) / 1e6, mpix / zlib.seconds, double(zlib.bytes) / 1e6,
                    fast.seconds / zlib.seconds);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // hardware_concurrency may return 0 when the count is unknown; the minimum of 1 keeps allCores
    // from reading an empty vector.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const QImage painted = paintedTexture(2048, 1234);
    const QImage noise = noiseTexture(2048, 99);
    compareOnContent("painted", painted, cores);
    compareOnContent("noise", noise, cores);
    compareLayouts(painted);

    const QImage large = paintedTexture(8192, 4321);
    const double mpix = double(large.width()) * large.height() / 1e6;
    std::printf("painted 8192 x 8192 RGBA, one texture on one core:\n");
    // A single run each, since one pass already covers 67 Mpix, or 268 MB of texels.
    const Result fast = oneCore(large, encodeFast, 1);
    const Result zlib = oneCore(large, deflateZlib6, 1);
    printRow("PngEncoder", fast, mpix);
    printRow("zlib level 6, same bytes", zlib, mpix);
    std::printf("  encoder time / zlib-6 time %.2f\n", fast.seconds / zlib.seconds);
    return 0;
}
