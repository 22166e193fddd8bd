/*
 * Scans the covered texels once, growing a box around their world positions, then clips it to the
 * mesh's box and falls back to that box when nothing usable is left.
 */
#include "mesh/CoveredBox.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tsln {

CoveredBox CoveredBox::of(size_t texels, std::span<const uint8_t> mask, std::span<const float> worldPositions,
                          const float meshMin[3], const float meshMax[3])
{
    CoveredBox box;
    // Starts inverted so that the first texel sets both ends. With no usable texel it stays
    // inverted through the clipping, and the check below catches it.
    std::fill(box.lo, box.lo + 3, std::numeric_limits<float>::infinity());
    std::fill(box.hi, box.hi + 3, -std::numeric_limits<float>::infinity());
    for (size_t i = 0; i < texels; ++i) {
        if (mask[i] < 128)
            continue;
        const float* p = worldPositions.data() + 4 * i;
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            continue;
        for (int a = 0; a < 3; ++a) {
            box.lo[a] = std::min(box.lo[a], p[a]);
            box.hi[a] = std::max(box.hi[a], p[a]);
        }
    }
    // Rasterised positions lie inside the mesh's box; anything outside is clamped into the border
    // cells rather than allowed to stretch every cell.
    for (int a = 0; a < 3; ++a) {
        box.lo[a] = std::max(box.lo[a], meshMin[a]);
        box.hi[a] = std::min(box.hi[a], meshMax[a]);
    }
    // The diagonal alone is not enough, because squaring hides the sign: lo 5 and hi 2 also give a
    // length of 3. Each axis must therefore be in order too.
    bool valid = box.diagonal() > 0.0;
    for (int a = 0; a < 3; ++a)
        valid = valid && box.lo[a] <= box.hi[a];
    if (!valid) {
        std::copy(meshMin, meshMin + 3, box.lo);
        std::copy(meshMax, meshMax + 3, box.hi);
    }
    return box;
}

double CoveredBox::diagonal() const
{
    double diag2 = 0.0;
    for (int a = 0; a < 3; ++a) {
        const double e = double(hi[a]) - double(lo[a]);
        diag2 += e * e;
    }
    return std::sqrt(diag2);
}

} // namespace tsln
