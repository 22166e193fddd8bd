#pragma once

#include <QImage>

#include <cstdint>

namespace tsln::test {

// A square image of one format whose every byte is seeded noise: no two texels alike by design,
// so a lost, moved or converted texel shows.
QImage noiseImage(int size, QImage::Format format, std::uint32_t seed);

// The area average of a square image at side x side as RGBA8: each output texel is the mean of the
// source texels under it, each weighted by the part of it covered (the oracle of GPU thumbnails).
QImage areaDownscale(const QImage& image, int side);

// The largest difference of any channel of two images compared as RGBA8; 256 when their sizes
// differ or either is null.
int largestChannelDifference(const QImage& a, const QImage& b);

} // namespace tsln::test
