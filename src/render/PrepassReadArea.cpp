/*
 * Projects the corners of the drawn triangles into map texels and gathers them in two boxes, one
 * for each kind of read. The smudge box is widened by the longest drag, merged with the occlusion
 * box, then padded and rounded to a half-open texel rectangle. Wherever the corners cannot bound
 * the reads, the result falls back to the whole map.
 */
#include "render/PrepassReadArea.h"

#include "mesh/Mesh.h"
#include "render/PaintRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tsln::render {

namespace {

constexpr double kSlackTexels = 2.0;

// A growing box of map texel positions; a non-finite position makes it the whole map.
struct Box
{
    // Inverted infinities keep the box empty until the first add, which then sets both bounds.
    double lo[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    double hi[2] = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    bool whole = false;

    void add(double x, double y)
    {
        // Tested first because std::min and std::max would silently drop a NaN and leave the box
        // too small.
        if (!std::isfinite(x) || !std::isfinite(y)) {
            whole = true;
            return;
        }
        lo[0] = std::min(lo[0], x);
        lo[1] = std::min(lo[1], y);
        hi[0] = std::max(hi[0], x);
        hi[1] = std::max(hi[1], y);
    }
    bool empty() const { return !whole && !(lo[0] <= hi[0]); }
};

} // namespace

TexelRect prepassReadArea(const Mesh& mesh, const std::vector<ReachRun>& runs, const std::array<float, 16>& viewProj,
                          const DabInstance* dabs, int32_t dabCount, int32_t viewportPxW, int32_t viewportPxH,
                          PrepassReads reads, int32_t mapSize)
{
    const TexelRect whole{0, 0, mapSize, mapSize};
    if (mapSize <= 0 || (!reads.occlusion && !reads.smudge))
        return {};
    const double size = double(mapSize);
    Box exact, interpolated;
    for (const ReachRun& run : runs) {
        for (uint32_t i = run.firstIndex; i < run.firstIndex + run.indexCount; ++i) {
            // An index out of range leaves the triangle unknown, so nothing smaller than the whole
            // map can be promised.
            if (size_t(i) >= mesh.indices.size() || size_t(mesh.indices[i]) >= mesh.vertices.size())
                return whole;
            const float* p = mesh.vertices[mesh.indices[i]].position;
            double c[4];
            // The matrix is column-major: row r of column k is at 4 * k + r.
            for (int r = 0; r < 4; ++r)
                c[r] = double(viewProj[size_t(r)]) * p[0] + double(viewProj[size_t(4 + r)]) * p[1] +
                       double(viewProj[size_t(8 + r)]) * p[2] + double(viewProj[size_t(12 + r)]);
            if (reads.occlusion) {
                // Written as a negation so that a NaN w also gives the whole map.
                if (!(c[3] > 0.0))
                    return whole;
                exact.add((c[0] / c[3] * 0.5 + 0.5) * size, (c[1] / c[3] * 0.5 + 0.5) * size);
            }
            if (reads.smudge) {
                // As the vertex stage divides.
                const double w = std::max(c[3], 1e-6);
                interpolated.add((c[0] / w * 0.5 + 0.5) * size, (c[1] / w * 0.5 + 0.5) * size);
            }
        }
    }
    if (exact.whole || interpolated.whole)
        return whole;
    Box area = exact;
    if (!interpolated.empty()) {
        // The taps run back along the drag by up to the radius in pixels, at the map's scale.
        double reach[2] = {0.0, 0.0};
        for (int32_t k = 0; k < dabCount; ++k) {
            const DabInstance& d = dabs[k];
            // The pixel reach becomes a fraction of the viewport: 50 px along x in a 1000 px
            // viewport is 0.05, or 102.4 texels of a 2048 map.
            reach[0] = std::max(reach[0], std::abs(double(d.dragDirX) * d.radiusPx) / std::max(viewportPxW, 1));
            reach[1] = std::max(reach[1], std::abs(double(d.dragDirY) * d.radiusPx) / std::max(viewportPxH, 1));
        }
        area.add(interpolated.lo[0] - reach[0] * size, interpolated.lo[1] - reach[1] * size);
        area.add(interpolated.hi[0] + reach[0] * size, interpolated.hi[1] + reach[1] * size);
        if (area.whole)
            return whole;
    }
    if (area.empty())
        return {};
    // Positions off the map read its edge texels (clamped sampling).
    const auto lower = [&](double v) { return int32_t(std::clamp(std::floor(v - kSlackTexels), 0.0, size - 1.0)); };
    // The upper bound is exclusive, hence the extra 1: 10.3 gives 14, while lower gives 8.
    // Clamping before the cast keeps the conversion in range, and a box wholly left of the map
    // still yields column 0.
    const auto upper = [&](double v) { return int32_t(std::clamp(std::ceil(v + kSlackTexels) + 1.0, 1.0, size)); };
    return {lower(area.lo[0]), lower(area.lo[1]), upper(area.hi[0]), upper(area.hi[1])};
}

} // namespace tsln::render
