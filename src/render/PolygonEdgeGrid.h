#pragma once

#include <cstdint>
#include <vector>

namespace tsln::render {

// A uniform grid over a closed polygon's bounding box that lets a per-point test look at a few edges
// instead of all of them. Edge e runs from point e to point (e + 1) mod n. For each grid row it lists
// every edge whose y-range meets the row (all the edges a horizontal crossing test from a point of that
// row can cross); for each cell every edge that comes within `band` of the cell. So the even-odd
// parity and every edge distance below `band` come out exactly as over the whole polygon.
//
// `words` holds, in this order: the row table (size + 1 offsets), the row lists, the cell table
// (size * size + 1 offsets, from cellTableStart, cells row by row) and the cell lists; offsets index
// `words` itself.
struct PolygonEdgeGrid
{
    int size = 1;
    float origin[2] = {0.0f, 0.0f};
    float cell[2] = {1.0f, 1.0f};
    uint32_t cellTableStart = 0;
    std::vector<uint32_t> words;

    // The cell of a point, clamped to the grid.
    void cellOf(float x, float y, int& gx, int& gy) const;
};

// `xy` holds n points as x, y pairs (n >= 3). Cells stay at most about two edges' worth per side; a
// polygon whose lists would grow beyond a few million entries gets one cell holding every edge.
PolygonEdgeGrid buildPolygonEdgeGrid(const std::vector<float>& xy, float band);

} // namespace tsln::render
