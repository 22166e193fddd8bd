#include "mesh/IslandMap.h"

namespace tsln {

std::vector<int32_t> computeIslandMap(int resolution, std::span<const uint8_t> mask)
{
    if (resolution < 1)
        return {};
    const size_t n = size_t(resolution);
    const size_t texels = n * n;
    std::vector<int32_t> labels(texels, -1);
    if (mask.size() < texels)
        return labels;

    std::vector<size_t> stack;
    int32_t next = 0;
    for (size_t start = 0; start < texels; ++start) {
        if (mask[start] < 128 || labels[start] >= 0)
            continue;
        const int32_t label = next++;
        labels[start] = label;
        stack.push_back(start);
        while (!stack.empty()) {
            const size_t i = stack.back();
            stack.pop_back();
            const size_t row = i / n, col = i % n;
            auto visit = [&](size_t j) {
                if (mask[j] >= 128 && labels[j] < 0) {
                    labels[j] = label;
                    stack.push_back(j);
                }
            };
            if (col > 0)
                visit(i - 1);
            if (col + 1 < n)
                visit(i + 1);
            if (row > 0)
                visit(i - n);
            if (row + 1 < n)
                visit(i + n);
        }
    }
    return labels;
}

} // namespace tsln
