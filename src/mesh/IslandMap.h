#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tsln {

// Labels the UV islands of an N x N coverage mask (a texel is covered when its byte is >= 128):
// -1 for uncovered texels, 0, 1, 2, ... for 4-connected islands numbered in the texel order of
// their first texel. A mask shorter than N x N labels nothing; a resolution below 1 gives an
// empty result.
std::vector<int32_t> computeIslandMap(int resolution, std::span<const uint8_t> mask);

} // namespace tsln
