/*
 * Finds which pixels of a square image lie near the UV coverage and blanks the rest.
 * computeKeepMask spreads distances from the covered pixels in two sweeps and reduces them to a 0
 * or 1 per pixel; applyKeepMask then walks an image of the same side with that mask. An empty mask
 * means there is nothing to clip by and leaves the image untouched, whereas a mask full of zeros
 * clears it entirely.
 */
#include "export/GutterPadding.h"

#include <algorithm>
#include <new>

namespace tsln::GutterPadding {

KeepMask computeKeepMask(const QImage& coverage, int N, int threshold)
{
    KeepMask mask;
    if (N < 1 || coverage.isNull() || coverage.width() != N || coverage.height() != N)
        return mask;
    const QImage grey = coverage.format() == QImage::Format_Grayscale8
                            ? coverage
                            : coverage.convertToFormat(QImage::Format_Grayscale8);
    // The coverage was not null, so a null conversion is treated as memory running out, not as
    // missing coverage.
    if (grey.isNull())
        throw std::bad_alloc();
    // No two pixels are more than N - 1 apart, so a threshold above N changes nothing; a negative
    // one keeps just the covered pixels.
    const int t = std::clamp(threshold, 0, N);
    // Stands for "too far": with a threshold of 16, every distance from 17 up is stored as 17.
    const auto cap = static_cast<uint16_t>(t + 1);
    const std::size_t w = static_cast<std::size_t>(N);
    std::vector<uint16_t> dist(w * w);
    for (int y = 0; y < N; ++y) {
        const uchar* row = grey.constScanLine(y);
        uint16_t* d = dist.data() + y * w;
        for (int x = 0; x < N; ++x)
            d[x] = row[x] >= 128 ? 0 : cap;
    }
    auto relax = [cap](uint16_t& v, uint16_t neighbour) {
        v = std::min<uint16_t>(v, std::min<uint16_t>(cap, static_cast<uint16_t>(neighbour + 1)));
    };
    // Two chamfer sweeps with all eight unit steps give the exact chessboard distance.
    for (int y = 0; y < N; ++y) {
        // This sweep carries distances right and down, so it reads only the left neighbour and the
        // three above, which it has already settled. The sweep after it runs backwards for the
        // other directions. One covered pixel with threshold 1 ends up keeping its 3 x 3 block.
        uint16_t* d = dist.data() + y * w;
        const uint16_t* up = y > 0 ? d - w : nullptr;
        for (int x = 0; x < N; ++x) {
            if (x > 0)
                relax(d[x], d[x - 1]);
            if (up) {
                relax(d[x], up[x]);
                if (x > 0)
                    relax(d[x], up[x - 1]);
                if (x + 1 < N)
                    relax(d[x], up[x + 1]);
            }
        }
    }
    for (int y = N - 1; y >= 0; --y) {
        uint16_t* d = dist.data() + y * w;
        const uint16_t* down = y + 1 < N ? d + w : nullptr;
        for (int x = N - 1; x >= 0; --x) {
            if (x + 1 < N)
                relax(d[x], d[x + 1]);
            if (down) {
                relax(d[x], down[x]);
                if (x + 1 < N)
                    relax(d[x], down[x + 1]);
                if (x > 0)
                    relax(d[x], down[x - 1]);
            }
        }
    }
    mask.N = N;
    mask.keep.resize(w * w);
    // With no covered pixel every distance stays at t + 1, so the mask is all zeros but not empty.
    for (std::size_t i = 0; i < dist.size(); ++i)
        mask.keep[i] = dist[i] <= t ? 1 : 0;
    return mask;
}

void applyKeepMask(QImage& image, const KeepMask& mask, bool transparent)
{
    if (mask.empty() || image.width() != mask.N || image.height() != mask.N)
        return;
    const QImage::Format f = image.format();
    const bool wide = f == QImage::Format_RGBA64 || f == QImage::Format_RGBX64;
    // RGBX64 has a fourth component too, but it is not alpha here and is left as it is.
    const bool withAlpha = f == QImage::Format_RGBA8888 || f == QImage::Format_RGBA64;
    if (!wide && f != QImage::Format_RGBA8888 && f != QImage::Format_RGB888)
        return;
    const int components = f == QImage::Format_RGB888 ? 3 : 4;
    const std::size_t w = static_cast<std::size_t>(mask.N);
    for (int y = 0; y < mask.N; ++y) {
        const uint8_t* keep = mask.keep.data() + y * w;
        if (wide) {
            // Rows are fetched one by one because QImage may pad them; scanLine also detaches
            // shared pixel data, so other copies of the image do not change.
            auto* px = reinterpret_cast<uint16_t*>(image.scanLine(y));
            for (int x = 0; x < mask.N; ++x, px += 4) {
                if (keep[x])
                    continue;
                px[0] = px[1] = px[2] = 0;
                if (withAlpha)
                    px[3] = transparent ? 0 : 65535;
            }
        } else {
            uchar* px = image.scanLine(y);
            for (int x = 0; x < mask.N; ++x, px += components) {
                if (keep[x])
                    continue;
                px[0] = px[1] = px[2] = 0;
                if (withAlpha)
                    px[3] = transparent ? 0 : 255;
            }
        }
    }
}

} // namespace tsln::GutterPadding
