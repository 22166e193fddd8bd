#pragma once

#include <QImage>

#include <cstdint>

namespace tsln::test {

// A square image of one format whose every byte is seeded noise: no two texels alike by design,
// so a lost, moved or converted texel shows.
QImage noiseImage(int size, QImage::Format format, std::uint32_t seed);

} // namespace tsln::test
