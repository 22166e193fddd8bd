#include "mesh/IslandMap.h"

#include <algorithm>

namespace tsln {
namespace {

// A horizontal run of covered texels, columns begin..end (exclusive) of one row.
struct Run
{
    uint32_t begin, end;
};

uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t r)
{
    while (parent[r] != r) {
        parent[r] = parent[parent[r]]; // path halving
        r = parent[r];
    }
    return r;
}

} // namespace

std::vector<int32_t> computeIslandMap(int resolution, std::span<const uint8_t> mask)
{
    if (resolution < 1)
        return {};
    const size_t n = size_t(resolution);
    const size_t texels = n * n;
    std::vector<int32_t> labels(texels, -1);
    if (mask.size() < texels)
        return labels;

    // Runs of covered texels row by row, joined with the runs they touch in the row above.
    std::vector<Run> runs;
    std::vector<size_t> rowStart(n + 1, 0);
    std::vector<uint32_t> parent;
    for (size_t r = 0; r < n; ++r) {
        rowStart[r] = runs.size();
        const uint8_t* row = mask.data() + r * n;
        for (size_t c = 0; c < n;) {
            if (row[c] < 128) {
                ++c;
                continue;
            }
            const size_t begin = c;
            while (c < n && row[c] >= 128)
                ++c;
            runs.push_back({uint32_t(begin), uint32_t(c)});
            parent.push_back(uint32_t(runs.size() - 1));
        }
        if (r == 0)
            continue;
        // Both rows' runs are sorted by column: walk them together.
        size_t above = rowStart[r - 1];
        const size_t aboveEnd = rowStart[r];
        for (size_t k = rowStart[r]; k < runs.size(); ++k) {
            while (above < aboveEnd && runs[above].end <= runs[k].begin)
                ++above;
            for (size_t a = above; a < aboveEnd && runs[a].begin < runs[k].end; ++a) {
                const uint32_t ra = findRoot(parent, uint32_t(a)), rk = findRoot(parent, uint32_t(k));
                if (ra != rk)
                    parent[std::max(ra, rk)] = std::min(ra, rk);
            }
        }
    }
    rowStart[n] = runs.size();

    // Islands are numbered as their first runs come up in texel order.
    std::vector<int32_t> labelOfRoot(runs.size(), -1);
    int32_t next = 0;
    for (size_t r = 0; r < n; ++r) {
        for (size_t k = rowStart[r]; k < rowStart[r + 1]; ++k) {
            const uint32_t root = findRoot(parent, uint32_t(k));
            if (labelOfRoot[root] < 0)
                labelOfRoot[root] = next++;
            std::fill(labels.begin() + ptrdiff_t(r * n + runs[k].begin),
                      labels.begin() + ptrdiff_t(r * n + runs[k].end), labelOfRoot[root]);
        }
    }
    return labels;
}

} // namespace tsln
