/*
 * Derives both lookups from a finished grid, each in one forward pass: row starts from the
 * occupied-cell list, boxes from the entry positions in storage order. A rejected grid gives back
 * both vectors empty.
 */
#include "mesh/SurfaceGridIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tsln {

SurfaceGridIndex SurfaceGridIndex::build(const SurfaceGrid& grid)
{
    SurfaceGridIndex out;
    if (grid.entryData.empty() || grid.dims[0] <= 0 || grid.dims[1] <= 0 || grid.dims[2] <= 0)
        return out;
    const int64_t rows = int64_t(grid.dims[1]) * int64_t(grid.dims[2]);
    if (rows >= int64_t(INT32_MAX))
        return out;
    out.rowStart.resize(size_t(rows) + 1);
    size_t slot = 0;
    const size_t occupied = grid.occupiedCells.size();
    // The slot only moves forward, so occupiedCells must be ascending. With dims[0] = 4, three
    // rows and cells {1, 6, 7}, the starts are 0, 1, 3, 3: an empty row repeats the next row's
    // start.
    for (int64_t r = 0; r <= rows; ++r) {
        const int64_t first = r * int64_t(grid.dims[0]);
        while (slot < occupied && int64_t(grid.occupiedCells[slot]) < first)
            ++slot;
        out.rowStart[size_t(r)] = int32_t(slot);
    }

    const size_t entries = grid.entryData.size();
    const size_t chunks = (entries + kChunk - 1) / kChunk;
    out.chunkBounds.resize(chunks * 8);
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (size_t k = 0; k < chunks; ++k) {
        float lo[3] = {kInf, kInf, kInf};
        float hi[3] = {-kInf, -kInf, -kInf};
        bool finite = true;
        for (size_t e = k * kChunk; e < std::min(entries, (k + 1) * kChunk); ++e) {
            for (int a = 0; a < 3; ++a) {
                const float v = grid.entryData[e].position[a];
                // Tracked separately because std::min and std::max keep the old bound when v is
                // NaN, which would hide it.
                finite = finite && std::isfinite(v);
                lo[a] = std::min(lo[a], v);
                hi[a] = std::max(hi[a], v);
            }
        }
        float* b = &out.chunkBounds[k * 8];
        for (int a = 0; a < 3; ++a) {
            b[a] = finite ? lo[a] : -kInf;
            b[4 + a] = finite ? hi[a] : kInf;
        }
        b[3] = 0.0f;
        b[7] = 0.0f;
    }
    return out;
}

} // namespace tsln
