/*
 * Makes and compares images for texture tests on the CPU. The noise is repeatable from its seed,
 * and both the downscale and the comparison convert to RGBA8888 first, so their loops can count on
 * four bytes per texel whatever format came in.
 */
#include "support/ImageFixtures.h"

#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace tsln::test {

QImage noiseImage(int size, QImage::Format format, std::uint32_t seed)
{
    QImage image(size, size, format);
    QRandomGenerator rng(seed);
    for (int y = 0; y < size; ++y) {
        uchar* line = image.scanLine(y);
        // Runs over the whole stride, so padding at the end of a row is filled too and uses up
        // random numbers.
        for (qsizetype i = 0; i < image.bytesPerLine(); ++i)
            line[i] = uchar(rng.bounded(256));
    }
    return image;
}

QImage areaDownscale(const QImage& image, int side)
{
    const QImage source = image.convertToFormat(QImage::Format_RGBA8888);
    // The width stands for both sides, so the source has to be square.
    const int n = source.width();
    QImage out(side, side, QImage::Format_RGBA8888);
    const double scale = double(n) / side;
    for (int oy = 0; oy < side; ++oy) {
        for (int ox = 0; ox < side; ++ox) {
            std::array<double, 4> sum{};
            const double x0 = ox * scale, x1 = (ox + 1) * scale, y0 = oy * scale, y1 = (oy + 1) * scale;
            // The bound n keeps a rounding error in the last edge from reaching a row past the
            // image.
            for (int y = int(std::floor(y0)); y < std::min(int(std::ceil(y1)), n); ++y) {
                const double wy = std::min(y + 1.0, y1) - std::max(double(y), y0);
                for (int x = int(std::floor(x0)); x < std::min(int(std::ceil(x1)), n); ++x) {
                    // From 3 texels to 2 the scale is 1.5: output 0 covers 0 to 1.5, so texel 0
                    // weighs 1 and texel 1 weighs 0.5 along each axis, and the sum is divided by
                    // 1.5 * 1.5 = 2.25.
                    const double w = wy * (std::min(x + 1.0, x1) - std::max(double(x), x0));
                    const uchar* texel = source.constScanLine(y) + 4 * x;
                    for (size_t c = 0; c < 4; ++c)
                        sum[c] += w * texel[c];
                }
            }
            uchar* target = out.scanLine(oy) + 4 * ox;
            for (size_t c = 0; c < 4; ++c)
                target[c] = uchar(std::lround(sum[c] / (scale * scale)));
        }
    }
    return out;
}

int largestChannelDifference(const QImage& a, const QImage& b)
{
    // 256 is one more than two bytes can differ, so no tolerance accepts it.
    if (a.isNull() || b.isNull() || a.size() != b.size())
        return 256;
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < 4 * x.width(); ++i)
            largest = std::max(largest, std::abs(int(x.constScanLine(row)[i]) - int(y.constScanLine(row)[i])));
    return largest;
}

} // namespace tsln::test
