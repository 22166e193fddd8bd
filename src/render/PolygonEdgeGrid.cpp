/*
 * Sorts a polygon's edges into rows and cells so that a lookup reads a short list of candidates.
 * The builder picks a resolution and runs the fill, which measures the bounds, gives each edge its
 * rows and cells, counts the entries and writes tables and lists into one array. If the lists grow
 * too large, it fills again with a single cell. Ranges may be too wide but not too narrow, since a
 * missing edge could change a result.
 */
#include "render/PolygonEdgeGrid.h"

#include <algorithm>
#include <cmath>

namespace tsln::render {
namespace {

constexpr int kMaxGrid = 128;
constexpr size_t kMaxEntries = size_t(1) << 22;

struct Range
{
    int lo, hi;
};

bool fill(const std::vector<float>& xy, float band, int size, PolygonEdgeGrid& grid)
{
    const size_t n = xy.size() / 2;
    float minX = xy[0], minY = xy[1], maxX = xy[0], maxY = xy[1];
    for (size_t i = 1; i < n; ++i) {
        minX = std::min(minX, xy[i * 2]);
        maxX = std::max(maxX, xy[i * 2]);
        minY = std::min(minY, xy[i * 2 + 1]);
        maxY = std::max(maxY, xy[i * 2 + 1]);
    }
    grid.size = size;
    grid.origin[0] = minX - band;
    grid.origin[1] = minY - band;
    // The lower limit keeps the lookup's division finite when the polygon is flat along an axis
    // and band is 0.
    grid.cell[0] = std::max((maxX - minX + 2.0f * band) / float(size), 1e-12f);
    grid.cell[1] = std::max((maxY - minY + 2.0f * band) / float(size), 1e-12f);
    // Rounding in the lookup may put a point one cell off a boundary: every range is widened by a
    // little, which only adds edges that the exact tests then reject.
    const float slackX = grid.cell[0] * 1e-3f + 1e-7f;
    const float slackY = grid.cell[1] * 1e-3f + 1e-7f;
    auto span = [&](float lo, float hi, int axis) {
        const float o = grid.origin[axis], c = grid.cell[axis];
        // Both ends are inclusive: with origin 0, cell 2 and size 4, the interval 3 to 5 gives
        // cells 1 to 2.
        return Range{std::clamp(int(std::floor((lo - o) / c)), 0, size - 1),
                     std::clamp(int(std::floor((hi - o) / c)), 0, size - 1)};
    };

    std::vector<Range> rows(n), cellsX(n), cellsY(n);
    size_t rowEntries = 0, cellEntries = 0;
    for (size_t e = 0; e < n; ++e) {
        const size_t f = (e + 1) % n;
        const float x0 = std::min(xy[e * 2], xy[f * 2]), x1 = std::max(xy[e * 2], xy[f * 2]);
        const float y0 = std::min(xy[e * 2 + 1], xy[f * 2 + 1]), y1 = std::max(xy[e * 2 + 1], xy[f * 2 + 1]);
        // Rows leave out the band because a crossing test needs just the edge's own y-range; cells
        // add it on both axes for the distance tests.
        rows[e] = span(y0 - slackY, y1 + slackY, 1);
        cellsX[e] = span(x0 - band - slackX, x1 + band + slackX, 0);
        cellsY[e] = span(y0 - band - slackY, y1 + band + slackY, 1);
        rowEntries += size_t(rows[e].hi - rows[e].lo + 1);
        cellEntries += size_t(cellsX[e].hi - cellsX[e].lo + 1) * size_t(cellsY[e].hi - cellsY[e].lo + 1);
        // A single cell is exempt: it is the fallback and holds just 2n entries.
        if (size > 1 && rowEntries + cellEntries > kMaxEntries)
            return false;
    }

    const size_t cells = size_t(size) * size_t(size);
    std::vector<uint32_t>& w = grid.words;
    w.assign(size_t(size) + 1 + rowEntries + cells + 1 + cellEntries, 0);
    // Counting sort: counts, then prefix offsets, then the lists.
    std::vector<uint32_t> rowCount(size_t(size), 0), cellCount(cells, 0);
    for (size_t e = 0; e < n; ++e) {
        for (int r = rows[e].lo; r <= rows[e].hi; ++r)
            ++rowCount[size_t(r)];
        for (int y = cellsY[e].lo; y <= cellsY[e].hi; ++y)
            for (int x = cellsX[e].lo; x <= cellsX[e].hi; ++x)
                ++cellCount[size_t(y) * size_t(size) + size_t(x)];
    }
    // The first row list begins right after the row table, at 5 when size is 4.
    uint32_t at = uint32_t(size) + 1;
    for (int r = 0; r < size; ++r) {
        w[size_t(r)] = at;
        at += rowCount[size_t(r)];
    }
    w[size_t(size)] = at;
    grid.cellTableStart = at;
    at += uint32_t(cells) + 1;
    for (size_t c = 0; c < cells; ++c) {
        w[grid.cellTableStart + c] = at;
        at += cellCount[c];
    }
    w[grid.cellTableStart + cells] = at;

    // The write cursors are copies, so the tables keep their starting offsets. Edges go in by
    // rising number, which leaves each list sorted.
    std::vector<uint32_t> rowNext(w.begin(), w.begin() + size);
    std::vector<uint32_t> cellNext(w.begin() + grid.cellTableStart, w.begin() + grid.cellTableStart + long(cells));
    for (size_t e = 0; e < n; ++e) {
        for (int r = rows[e].lo; r <= rows[e].hi; ++r)
            w[rowNext[size_t(r)]++] = uint32_t(e);
        for (int y = cellsY[e].lo; y <= cellsY[e].hi; ++y)
            for (int x = cellsX[e].lo; x <= cellsX[e].hi; ++x)
                w[cellNext[size_t(y) * size_t(size) + size_t(x)]++] = uint32_t(e);
    }
    return true;
}

} // namespace

void PolygonEdgeGrid::cellOf(float x, float y, int& gx, int& gy) const
{
    gx = std::clamp(int(std::floor((x - origin[0]) / cell[0])), 0, size - 1);
    gy = std::clamp(int(std::floor((y - origin[1]) / cell[1])), 0, size - 1);
}

PolygonEdgeGrid buildPolygonEdgeGrid(const std::vector<float>& xy, float band)
{
    PolygonEdgeGrid grid;
    if (xy.size() < 6)
        return grid;
    band = std::max(band, 0.0f);
    const int n = int(xy.size() / 2);
    // A triangle gets 4 cells per side (2 * sqrt(3) is about 3.46), 100 points get 20, and 4096 or
    // more reach the cap of 128.
    const int size = std::clamp(int(std::ceil(2.0 * std::sqrt(double(n)))), 1, kMaxGrid);
    if (!fill(xy, band, size, grid))
        fill(xy, band, 1, grid);
    return grid;
}

} // namespace tsln::render
