#pragma once

#include "mesh/SurfaceGrid.h"

#include <cstdint>
#include <vector>

namespace tsln {

// Lookups beside a SurfaceGrid that let a gather walk it without a binary search over every cell of
// its box nor a distance test of every entry: where each row of cells begins in the occupied-cell
// list, and the box of each run of kChunk consecutive entries. Built on the CPU with the grid and
// uploaded with it.
struct SurfaceGridIndex
{
    static constexpr int kChunk = 16; // entries per bounded run; the gather shader's kChunk

    // For row r = y + z * dims[1] (cells x + r * dims[0] for every x), the first slot of
    // occupiedCells at or after the row's first cell; then one more value, the occupied count.
    std::vector<int32_t> rowStart;
    // Per run of kChunk entries (the last one shorter): min x, y, z, 0, then max x, y, z, 0 of their
    // positions. A run with a position that is not finite spans all space, so it is never passed over.
    std::vector<float> chunkBounds;

    // Empty lookups for a grid without entries or with more rows than a 32-bit count holds.
    static SurfaceGridIndex build(const SurfaceGrid& grid);
};

} // namespace tsln
