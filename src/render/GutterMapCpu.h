#pragma once

#include <cstdint>
#include <vector>

namespace tsln::render {

// The gutter map of a size x size canvas computed on the CPU from its coverage bytes (255 covered,
// 0 not; row-major, tightly packed): the words of gutter_map_common.glsl that
// DilationRenderer::buildGutterMap makes on the GPU, by the same whole-canvas jump flood (same steps,
// same neighbour order, same single-precision distances, ties to the first found) and the same rim
// search. It touches no GL object, so it runs beside the G-buffer's raster on a worker thread.
// False, with `words` empty, for a size outside 1..8192 or a null mask. Without a conservative mask
// no texel gets a rim source. Throws std::bad_alloc without memory for the flood.
bool computeGutterWords(const uint8_t* mask, const uint8_t* conservative, int size, std::vector<uint32_t>& words);

// The reach of each tile of `tileSize` texels, as the GPU's reach pass leaves it: four ints per tile,
// row-major over the tiles (minimum column, minimum row, maximum column, maximum row, inclusive) of
// the texels outside the tile whose source lies in it; INT_MAX, INT_MAX, -1, -1 for none.
std::vector<int32_t> gutterReachOfWords(const std::vector<uint32_t>& words, int size, int tileSize);

} // namespace tsln::render
