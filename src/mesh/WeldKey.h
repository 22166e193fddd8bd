#pragma once

#include "mesh/Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tsln {

// A vertex position quantised on a grid, for welding vertices that share a position. The components
// are 64-bit: a model far from the origin (say 1e6 units out, a few units across) puts its keys
// beyond the 32-bit range.
struct WeldKey
{
    int64_t x = 0, y = 0, z = 0;

    bool operator==(const WeldKey& other) const = default;
};

// 64-bit FNV-1a over the three components; it only spreads a weld table.
struct WeldKeyHash
{
    size_t operator()(const WeldKey& key) const
    {
        uint64_t h = 14695981039346656037ull;
        for (int64_t v : {key.x, key.y, key.z}) {
            h ^= uint64_t(v);
            h *= 1099511628211ull;
        }
        return size_t(h);
    }
};

// coordinate * scale rounded half away from zero. The clamp keeps absurd scales (a corrupt bounding
// box) defined, and a non-finite product gives 0 instead of an unspecified conversion.
inline int64_t weldKeyComponent(float coordinate, double scale)
{
    constexpr double kLimit = 9.0e18; // just inside the 64-bit range
    const double scaled = double(coordinate) * scale;
    if (std::isnan(scaled))
        return 0;
    return std::llround(std::clamp(scaled, -kLimit, kLimit));
}

inline WeldKey weldKeyOf(const float position[3], double scale)
{
    return WeldKey{weldKeyComponent(position[0], scale), weldKeyComponent(position[1], scale),
                   weldKeyComponent(position[2], scale)};
}

// Length of the diagonal of the mesh's bounds; the weld grids are fractions of it.
inline double boundsDiagonal(const Mesh& mesh)
{
    double diagSq = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double extent = double(mesh.boundsMax[k]) - double(mesh.boundsMin[k]);
        diagSq += extent * extent;
    }
    return std::sqrt(diagSq);
}

} // namespace tsln
