#pragma once

#include "mesh/Mesh.h"

#include <algorithm>
#include <cmath>
#include <memory>

// The baking benchmarks' mesh: a coarse torus as the low poly and a bumpy dense one as the high poly.
namespace tsln::bench {

// A torus (major radius 2, minor 0.6) with a seam row and column, so its UVs cover the unit square
// once; `bumps` adds the ripples of the high poly.
inline std::shared_ptr<const Mesh> makeTorus(int ring, int tube, bool bumps)
{
    constexpr float kTwoPi = 6.28318530718f;
    auto m = std::make_shared<Mesh>();
    m->vertices.reserve(size_t(ring + 1) * (tube + 1));
    for (int i = 0; i <= ring; ++i) {
        const float u = float(i) / ring * kTwoPi;
        for (int j = 0; j <= tube; ++j) {
            const float v = float(j) / tube * kTwoPi;
            const float r = 0.6f + (bumps ? 0.04f * std::sin(13.0f * u) * std::sin(7.0f * v) : 0.0f);
            Mesh::Vertex vert;
            const float n[3] = {std::cos(v) * std::cos(u), std::sin(v), std::cos(v) * std::sin(u)};
            vert.position[0] = (2.0f + r * std::cos(v)) * std::cos(u);
            vert.position[1] = r * std::sin(v);
            vert.position[2] = (2.0f + r * std::cos(v)) * std::sin(u);
            std::copy(n, n + 3, vert.normal);
            vert.uv[0] = float(i) / ring;
            vert.uv[1] = float(j) / tube;
            for (int k = 0; k < 3; ++k) {
                m->boundsMin[k] = std::min(m->boundsMin[k], vert.position[k]);
                m->boundsMax[k] = std::max(m->boundsMax[k], vert.position[k]);
            }
            m->vertices.push_back(vert);
        }
    }
    auto index = [tube](int i, int j) { return uint32_t(i * (tube + 1) + j); };
    m->indices.reserve(size_t(ring) * tube * 6);
    for (int i = 0; i < ring; ++i)
        for (int j = 0; j < tube; ++j) {
            const uint32_t a = index(i, j), b = index(i + 1, j), c = index(i + 1, j + 1), d = index(i, j + 1);
            for (uint32_t idx : {a, c, b, a, d, c}) // the outside faces outward
                m->indices.push_back(idx);
        }
    m->subMeshes.push_back({"torus", 0, uint32_t(m->indices.size()), 0});
    m->materialNames = {"Material"};
    return m;
}

} // namespace tsln::bench
