#include "mesh/SeamSourceMap.h"

#include "mesh/CellTable.h"
#include "mesh/CoveredBox.h"
#include "mesh/IslandMap.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace tsln::SeamSourceMap {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Cell coordinate of one axis from an offset to the grid's corner, in 64 bits: a position far
// outside the box leaves the 32-bit range.
int64_t cellCoord(double offset, double scale)
{
    constexpr double kLimit = 4611686018427387904.0; // 2^62: keeps +-1 neighbours in range
    const double c = offset * scale;
    if (!(std::abs(c) < kLimit))
        return c > 0.0 ? int64_t(kLimit) : c < 0.0 ? -int64_t(kLimit) : 0; // also NaN
    const int64_t i = int64_t(c); // truncates; step down for negative fractions
    return double(i) > c ? i - 1 : i;
}

// Each coordinate biased by 2^20 and cut to 21 bits; cells 2^21 apart share a key, which only adds
// candidates that the distance test then rejects.
uint64_t cellKey(int64_t cx, int64_t cy, int64_t cz)
{
    constexpr uint64_t kMask = 0x1FFFFF;
    constexpr int64_t kBias = int64_t(1) << 20;
    const uint64_t x = uint64_t(cx + kBias) & kMask;
    const uint64_t y = uint64_t(cy + kBias) & kMask;
    const uint64_t z = uint64_t(cz + kBias) & kMask;
    return (z << 42) | (y << 21) | x;
}

double distance2(const float* a, const float* b)
{
    const double dx = double(a[0]) - double(b[0]);
    const double dy = double(a[1]) - double(b[1]);
    const double dz = double(a[2]) - double(b[2]);
    return dx * dx + dy * dy + dz * dz;
}

} // namespace

std::vector<uint32_t> compute(int resolution, std::span<const uint8_t> mask,
                              std::span<const float> worldPositions, const float boundsMin[3],
                              const float boundsMax[3], int maxBand, int* bandTexelsOut, int* matchedOut)
{
    if (bandTexelsOut)
        *bandTexelsOut = 0;
    if (matchedOut)
        *matchedOut = 0;
    if (resolution <= 0)
        return {};
    const size_t n = size_t(resolution);
    const size_t texels = n * n;
    std::vector<uint32_t> result(texels, kNone);
    if (resolution > 65535 || mask.size() < texels || worldPositions.size() < texels * 4)
        return result;
    double diag2 = 0.0;
    for (int a = 0; a < 3; ++a) {
        const double e = double(boundsMax[a]) - double(boundsMin[a]);
        diag2 += e * e;
    }
    if (!(diag2 > 0.0) || !std::isfinite(diag2))
        return result;
    const int band = std::clamp(maxBand, 1, 255);
    const std::vector<int32_t> islands = computeIslandMap(resolution, mask);
    const float* positions = worldPositions.data();
    auto covered = [&](size_t i) { return mask[i] >= 128; };

    // Cells eight texel widths wide, each listing its covered texels in texel order. Texel widths
    // are measured on the set's own covered texels: sized from the whole mesh, a small part would
    // share a few cells and every search would walk thousands of its texels.
    const CoveredBox box = CoveredBox::of(texels, mask, worldPositions, boundsMin, boundsMax);
    const double texelWorld = box.diagonal() / double(n);
    const double cellSize = 8.0 * texelWorld;
    const double scale = cellSize > 1e-6 ? 1.0 / cellSize : 1e6;
    auto cellOf = [&](const float* p, int a) { return cellCoord(double(p[a]) - double(box.lo[a]), scale); };
    auto keyOf = [&](size_t i) {
        const float* p = positions + 4 * i;
        return cellKey(cellOf(p, 0), cellOf(p, 1), cellOf(p, 2));
    };
    // Texel rows keep crossing the same few cells, so a small direct-mapped cache of recent keys
    // answers most lookups before the table does.
    CellTable cells;
    std::vector<uint32_t> cellStart; // per cell ordinal, then the end sentinel
    std::vector<uint32_t> texelCell; // per covered texel, in texel order
    texelCell.reserve(size_t(
        std::count_if(mask.begin(), mask.begin() + ptrdiff_t(texels), [](uint8_t m) { return m >= 128; })));
    {
        constexpr size_t kRecent = 1024;
        std::vector<uint64_t> recentKey(kRecent, ~uint64_t(0));
        std::vector<uint32_t> recentCell(kRecent, 0);
        for (size_t i = 0; i < texels; ++i) {
            if (!covered(i))
                continue;
            const uint64_t key = keyOf(i);
            const size_t slot = size_t(key ^ (key >> 21) ^ (key >> 42)) & (kRecent - 1);
            if (recentKey[slot] != key) {
                const uint32_t cell = cells.findOrInsert(key, uint32_t(cellStart.size()));
                if (cell == cellStart.size())
                    cellStart.push_back(0);
                recentKey[slot] = key;
                recentCell[slot] = cell;
            }
            ++cellStart[recentCell[slot]];
            texelCell.push_back(recentCell[slot]);
        }
    }
    uint32_t running = 0;
    for (uint32_t& start : cellStart) {
        const uint32_t count = start;
        start = running;
        running += count;
    }
    cellStart.push_back(running);
    std::vector<uint32_t> cellTexels(running);
    {
        std::vector<uint32_t> fill(cellStart.begin(), cellStart.end() - 1);
        size_t k = 0;
        for (size_t i = 0; i < texels; ++i) {
            if (covered(i))
                cellTexels[fill[texelCell[k++]]++] = uint32_t(i);
        }
    }
    std::vector<uint32_t>().swap(texelCell);

    // The gutter band, grown breadth-first from the island edges; each band texel remembers, in its
    // own result entry until its partner replaces it, the island texel whose wave reached it first.
    std::vector<uint32_t>& bandSource = result;
    std::vector<uint8_t> bandDistance(texels, 0);
    {
        std::vector<uint32_t> queue;
        auto spread = [&](size_t i, uint32_t source, uint8_t distance) {
            const size_t row = i / n, col = i % n;
            auto reach = [&](size_t j) {
                if (!covered(j) && bandSource[j] == kNone) {
                    bandSource[j] = source;
                    bandDistance[j] = distance;
                    queue.push_back(uint32_t(j));
                }
            };
            if (col > 0)
                reach(i - 1);
            if (col + 1 < n)
                reach(i + 1);
            if (row > 0)
                reach(i - n);
            if (row + 1 < n)
                reach(i + n);
        };
        for (size_t i = 0; i < texels; ++i) {
            if (covered(i))
                spread(i, uint32_t(i), 1);
        }
        for (size_t head = 0; head < queue.size(); ++head) {
            const size_t j = queue[head];
            if (bandDistance[j] < band)
                spread(j, bandSource[j], uint8_t(bandDistance[j] + 1));
        }
    }

    // The partner of an island-edge texel: the nearest texel of another island within four times
    // the local texel spacing on the surface, searched in the 27 cells around it.
    auto searchPartner = [&](size_t source) -> uint32_t {
        const int32_t island = islands[source];
        const float* ps = positions + 4 * source;
        const size_t row = source / n, col = source % n;
        double spacing2 = -1.0;
        auto neighbour = [&](size_t j) {
            if (islands[j] != island)
                return;
            const double d2 = distance2(ps, positions + 4 * j);
            if (spacing2 < 0.0 || d2 < spacing2)
                spacing2 = d2;
        };
        if (col > 0)
            neighbour(source - 1);
        if (col + 1 < n)
            neighbour(source + 1);
        if (row > 0)
            neighbour(source - n);
        if (row + 1 < n)
            neighbour(source + n);
        if (spacing2 < 0.0)
            spacing2 = texelWorld * texelWorld;
        double best2 = 16.0 * spacing2;
        uint32_t best = kNone;
        double q[3];
        for (int a = 0; a < 3; ++a)
            q[a] = (double(ps[a]) - double(box.lo[a])) * scale;
        const int64_t c[3] = {cellOf(ps, 0), cellOf(ps, 1), cellOf(ps, 2)};
        // A neighbour cell lies at least its gap away from the source; cells that cannot hold a
        // strictly nearer texel are skipped, which leaves the result unchanged. The gap is shrunk
        // by more than the rounding of the cell coordinates; far out, where those lose precision,
        // every cell is visited.
        constexpr double kExactCells = 1125899906842624.0; // 2^50
        const bool prune =
            std::abs(q[0]) < kExactCells && std::abs(q[1]) < kExactCells && std::abs(q[2]) < kExactCells;
        double gapBelow[3], gapAbove[3];
        for (int a = 0; a < 3; ++a) {
            const double margin = 1e-9 + 4e-16 * (std::abs(q[a]) + 2.0);
            gapBelow[a] = std::max(0.0, q[a] - double(c[a]) - margin) / scale;
            gapAbove[a] = std::max(0.0, double(c[a]) + 1.0 - q[a] - margin) / scale;
        }
        for (int64_t dz = -1; dz <= 1; ++dz) {
            for (int64_t dy = -1; dy <= 1; ++dy) {
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    if (prune) {
                        const int64_t d[3] = {dx, dy, dz};
                        double gap2 = 0.0;
                        for (int a = 0; a < 3; ++a) {
                            const double g = d[a] < 0 ? gapBelow[a] : d[a] > 0 ? gapAbove[a] : 0.0;
                            gap2 += g * g;
                        }
                        if (gap2 >= best2)
                            continue;
                    }
                    const uint32_t cell = cells.find(cellKey(c[0] + dx, c[1] + dy, c[2] + dz));
                    if (cell == CellTable::kMissing)
                        continue;
                    for (uint32_t k = cellStart[cell]; k < cellStart[cell + 1]; ++k) {
                        const uint32_t j = cellTexels[k];
                        if (islands[j] == island)
                            continue;
                        const double d2 = distance2(ps, positions + 4 * size_t(j));
                        if (d2 < best2) {
                            best2 = d2;
                            best = j;
                        }
                    }
                }
            }
        }
        if (best == kNone)
            return kNone;
        return uint32_t(((best / n) << 16) | (best % n));
    };

    // Each source's partner is searched once and kept in the source's own entry (covered texels
    // carry none in the result, so the entry is free until the end); its band distance byte, unused
    // for covered texels, marks it as searched.
    int64_t bandTexels = 0, matched = 0;
    for (size_t i = 0; i < texels; ++i) {
        if (covered(i))
            continue;
        const uint32_t source = result[i];
        if (source == kNone)
            continue;
        ++bandTexels;
        if (!bandDistance[source]) {
            result[source] = searchPartner(source);
            bandDistance[source] = 1;
        }
        result[i] = result[source];
        if (result[i] != kNone)
            ++matched;
    }
    for (size_t i = 0; i < texels; ++i) {
        if (covered(i))
            result[i] = kNone;
    }
    if (bandTexelsOut)
        *bandTexelsOut = int(std::min<int64_t>(bandTexels, INT_MAX));
    if (matchedOut)
        *matchedOut = int(std::min<int64_t>(matched, INT_MAX));
    return result;
}

} // namespace tsln::SeamSourceMap
