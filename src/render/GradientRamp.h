#pragma once

#include "model/GradientStop.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tsln::render {

inline constexpr int kGradientRampTexels = 256;

// The gradient tool's colour ramp as 256 RGBA8 texels (sRGB-encoded colour, straight alpha), texel i
// at t = i / 255. Fewer than two stops give black to white. Stops are sorted by position; between two
// stops colour is interpolated in linear light and alpha linearly; before the first and after the
// last stop the end colours hold.
std::array<uint8_t, kGradientRampTexels * 4> buildGradientRamp(const std::vector<GradientStop>& stops);

} // namespace tsln::render
