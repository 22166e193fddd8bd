#pragma once

// The neighbour search of rim completion and the band fill, written out on the CPU for the GL tests.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tsln::test {

// The island texel (coverage >= 128) nearest to texel (x, y) of an n x n coverage within `radius` texels
// on both axes, the first of equal distance in row order; -1 when there is none.
inline std::ptrdiff_t nearestIslandTexel(const std::vector<uint8_t>& coverage, int n, int x, int y, int radius)
{
    int bestDistance = -1;
    std::ptrdiff_t best = -1;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= n || ny >= n ||
                coverage[std::size_t(ny) * std::size_t(n) + std::size_t(nx)] < 128)
                continue;
            if (bestDistance < 0 || dx * dx + dy * dy < bestDistance) {
                bestDistance = dx * dx + dy * dy;
                best = std::ptrdiff_t(ny) * n + nx;
            }
        }
    return best;
}

} // namespace tsln::test
