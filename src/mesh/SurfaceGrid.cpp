#include "mesh/SurfaceGrid.h"

#include "mesh/CellTable.h"
#include "mesh/CoveredBox.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace tsln {
namespace {

// The scale that maps a distance to cell units. A tiny target cell is floored at 1e-6 for the stored
// size but keeps a fixed scale, as the gather shaders only ever read the stored size and dims.
struct Scale
{
    double target = 0.0;
    double perUnit = 0.0;
};

Scale scaleFor(int resolution, const float boundsMin[3], const float boundsMax[3], double& diagonal)
{
    double diag2 = 0.0;
    for (int a = 0; a < 3; ++a) {
        const double e = double(boundsMax[a]) - double(boundsMin[a]);
        diag2 += e * e;
    }
    diagonal = std::sqrt(diag2);
    Scale s;
    s.target = 8.0 * diagonal / double(resolution);
    s.perUnit = s.target > 1e-6 ? 1.0 / s.target : 1e6;
    return s;
}

// Cell along one axis, computed in double before clamping so that positions far outside the box
// reach the border cell instead of wrapping.
int32_t cellAlong(float p, float origin, double perUnit, int32_t dim)
{
    const double c = (double(p) - double(origin)) * perUnit;
    if (!(c > 0.0))
        return 0; // below the box, or not a number
    if (c >= double(dim - 1))
        return dim - 1;
    return int32_t(c); // truncation is floor for positive values
}

} // namespace

bool SurfaceGrid::layout(int resolution, const float boundsMin[3], const float boundsMax[3],
                         float& cellSizeOut, int32_t dimsOut[3])
{
    if (resolution <= 0)
        return false;
    double diagonal = 0.0;
    const Scale s = scaleFor(resolution, boundsMin, boundsMax, diagonal);
    if (!(diagonal > 0.0) || !std::isfinite(diagonal))
        return false;
    int64_t cells = 1;
    for (int a = 0; a < 3; ++a) {
        const double extent = double(boundsMax[a]) - double(boundsMin[a]);
        const double f = std::floor(extent * s.perUnit);
        dimsOut[a] = (f >= 0.0 && f < double(INT_MAX)) ? int32_t(f) + 1 : 1;
        cells *= dimsOut[a];
        if (cells > kMaxCells)
            return false;
    }
    cellSizeOut = float(std::max(s.target, 1e-6));
    return true;
}

SurfaceGrid SurfaceGrid::build(int resolution, std::span<const uint8_t> mask,
                               std::span<const float> worldPositions, const float boundsMin[3],
                               const float boundsMax[3])
{
    SurfaceGrid grid;
    if (resolution <= 0 || resolution > 65535) // texels are named in 16 bits per axis
        return grid;
    const size_t n = size_t(resolution);
    const size_t texels = n * n;
    if (mask.size() < texels || worldPositions.size() < texels * 4)
        return grid;
    // The grid spans the set's own texels: over the whole mesh's box a small part would fall into
    // a handful of cells holding thousands of texels each.
    const CoveredBox box = CoveredBox::of(texels, mask, worldPositions, boundsMin, boundsMax);
    float cellSize = 0.0f;
    int32_t dims[3] = {0, 0, 0};
    if (!layout(resolution, box.lo, box.hi, cellSize, dims))
        return grid;
    double diagonal = 0.0;
    const double perUnit = scaleFor(resolution, box.lo, box.hi, diagonal).perUnit;
    std::copy(box.lo, box.lo + 3, grid.origin);
    grid.cellSize = cellSize;
    std::copy(dims, dims + 3, grid.dims);

    auto cellOf = [&](size_t i) {
        const float* p = worldPositions.data() + 4 * i;
        const int64_t cx = cellAlong(p[0], grid.origin[0], perUnit, dims[0]);
        const int64_t cy = cellAlong(p[1], grid.origin[1], perUnit, dims[1]);
        const int64_t cz = cellAlong(p[2], grid.origin[2], perUnit, dims[2]);
        return cx + int64_t(dims[0]) * (cy + int64_t(dims[1]) * cz);
    };

    // Count the texels of each occupied cell. Texel rows keep crossing the same few cells, so a
    // small direct-mapped cache of recent cells answers most lookups before the table does.
    CellTable table;
    std::vector<int64_t> cellOfOrdinal;
    std::vector<size_t> countOfOrdinal;
    std::vector<uint32_t> texelOrdinal; // per covered texel, in texel order
    texelOrdinal.reserve(size_t(
        std::count_if(mask.begin(), mask.begin() + ptrdiff_t(texels), [](uint8_t m) { return m >= 128; })));
    constexpr size_t kRecent = 1024;
    std::vector<int64_t> recentCell(kRecent, -1);
    std::vector<uint32_t> recentOrdinal(kRecent, 0);
    for (size_t i = 0; i < texels; ++i) {
        if (mask[i] < 128)
            continue;
        const int64_t cell = cellOf(i);
        const size_t slot = size_t(cell) & (kRecent - 1);
        if (recentCell[slot] != cell) {
            const uint32_t ordinal = table.findOrInsert(uint64_t(cell), uint32_t(cellOfOrdinal.size()));
            if (ordinal == cellOfOrdinal.size()) {
                cellOfOrdinal.push_back(cell);
                countOfOrdinal.push_back(0);
            }
            recentCell[slot] = cell;
            recentOrdinal[slot] = ordinal;
        }
        ++countOfOrdinal[recentOrdinal[slot]];
        texelOrdinal.push_back(recentOrdinal[slot]);
    }
    const size_t total = texelOrdinal.size();
    if (total == 0)
        return grid;
    if (total > size_t(INT32_MAX)) {
        grid = SurfaceGrid(); // entry offsets are signed 32-bit
        return grid;
    }

    // Cells in ascending order, each followed by its texels in texel order.
    std::vector<uint32_t> byCell(cellOfOrdinal.size());
    for (uint32_t k = 0; k < byCell.size(); ++k)
        byCell[k] = k;
    std::sort(byCell.begin(), byCell.end(),
              [&](uint32_t a, uint32_t b) { return cellOfOrdinal[a] < cellOfOrdinal[b]; });
    std::vector<size_t> next(cellOfOrdinal.size());
    grid.occupiedCells.reserve(byCell.size());
    grid.cellStart.reserve(byCell.size() + 1);
    size_t running = 0;
    for (uint32_t ordinal : byCell) {
        grid.occupiedCells.push_back(int32_t(cellOfOrdinal[ordinal]));
        grid.cellStart.push_back(int32_t(running));
        next[ordinal] = running;
        running += countOfOrdinal[ordinal];
    }
    grid.cellStart.push_back(int32_t(total));
    grid.texelCount = int32_t(total);
    grid.entryData.resize(total);
    size_t k = 0;
    for (size_t i = 0; i < texels; ++i) {
        if (mask[i] < 128)
            continue;
        Entry& entry = grid.entryData[next[texelOrdinal[k++]]++];
        std::copy(worldPositions.data() + 4 * i, worldPositions.data() + 4 * i + 3, entry.position);
        entry.packedXY = uint32_t(((i / n) << 16) | (i % n));
    }
    return grid;
}

} // namespace tsln
