#pragma once

#include <algorithm>
#include <bit>

namespace tsln::render {

// Levels of a full mip chain down to 1 x 1 for a texture of width x height: floor(log2) of the
// larger side plus one, and 1 for an empty or single-texel size.
constexpr int mipLevels(int width, int height)
{
    return std::bit_width(static_cast<unsigned>(std::max(1, std::max(width, height))));
}

} // namespace tsln::render
