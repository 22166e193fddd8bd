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

// The texels a gather writes (those whose word names a flood or a rim source), listed so that a gather
// visits them alone: pairs of the texel (column in bits 0-12, row in bits 13-25) and its word.
// - First every listed texel once, tile by tile (tiles of `tileSize` texels, row-major, the last row
//   and column of tiles cut by the canvas edge), row-major inside a tile: the pairs of tile t are
//   [tileStart[t], tileStart[t + 1]).
// - Then, tile by tile, the texels outside a tile with a flood or rim source inside it: those of tile
//   t are [dependentStart[t], dependentStart[t + 1]). A texel whose two sources lie in two other tiles
//   is listed under both.
// Offsets count pairs; both tables have one entry per tile plus one.
struct GutterList
{
    std::vector<uint32_t> pairs; // texel, word, texel, word, ...
    std::vector<uint32_t> tileStart;
    std::vector<uint32_t> dependentStart;
};
// Empty `out` for words that are not size x size or a tile size below 1. Throws std::bad_alloc
// without memory for the list.
bool gutterListOfWords(const std::vector<uint32_t>& words, int size, int tileSize, GutterList& out);

// The same list in two steps, so that the pairs can be written straight into memory the caller
// provides (a mapped GL buffer): the constructor counts (invalid for the words gutterListOfWords
// refuses), fill writes the 2 * pairCount() words. Both run on several threads and throw
// std::bad_alloc without memory. The words must outlive the layout.
class GutterListLayout
{
public:
    GutterListLayout(const std::vector<uint32_t>& words, int size, int tileSize);
    bool valid() const { return !m_tileStart.empty(); }
    uint32_t pairCount() const { return m_tileStart.empty() ? 0 : m_dependentStart.back(); }
    const std::vector<uint32_t>& tileStart() const { return m_tileStart; }
    const std::vector<uint32_t>& dependentStart() const { return m_dependentStart; }
    void fill(uint32_t* pairs) const;

private:
    const std::vector<uint32_t>& m_words;
    int m_size = 0, m_tileSize = 0, m_tiles = 0, m_bands = 0;
    std::vector<uint32_t> m_tileStart, m_dependentStart;
    // Per band of rows and tile: where the band's first texel of the tile goes, among the tile's own
    // pairs and among its dependents.
    std::vector<uint32_t> m_ownPlace, m_dependentPlace;
};

} // namespace tsln::render
