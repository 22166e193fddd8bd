#pragma once

#include "mesh/Mesh.h"

#include <algorithm>
#include <cmath>
#include <memory>

// The benchmarks' torus (major radius 2, minor 0.6): a coarse one is the bakes' low poly, a bumpy
// dense one their high poly and the hierarchy benchmark's mesh.
namespace tsln::bench {

// Appends the torus point at angle `u` around the ring and `v` around the tube, with texture
// coordinate (s, t), and grows the mesh bounds to hold it. `bumps` adds the high poly's ripples.
inline void appendTorusVertex(Mesh& m, float u, float v, bool bumps, float s, float t)
{
    const float r = 0.6f + (bumps ? 0.04f * std::sin(13.0f * u) * std::sin(7.0f * v) : 0.0f);
    Mesh::Vertex vert;
    const float n[3] = {std::cos(v) * std::cos(u), std::sin(v), std::cos(v) * std::sin(u)};
    vert.position[0] = (2.0f + r * std::cos(v)) * std::cos(u);
    vert.position[1] = r * std::sin(v);
    vert.position[2] = (2.0f + r * std::cos(v)) * std::sin(u);
    std::copy(n, n + 3, vert.normal);
    vert.uv[0] = s;
    vert.uv[1] = t;
    for (int k = 0; k < 3; ++k) {
        m.boundsMin[k] = std::min(m.boundsMin[k], vert.position[k]);
        m.boundsMax[k] = std::max(m.boundsMax[k], vert.position[k]);
    }
    m.vertices.push_back(vert);
}

// A torus with a seam row and column, so its UVs cover the unit square once.
inline std::shared_ptr<const Mesh> makeTorus(int ring, int tube, bool bumps)
{
    constexpr float kTwoPi = 6.28318530718f;
    auto m = std::make_shared<Mesh>();
    m->vertices.reserve(size_t(ring + 1) * (tube + 1));
    for (int i = 0; i <= ring; ++i) {
        const float u = float(i) / ring * kTwoPi;
        for (int j = 0; j <= tube; ++j) {
            const float v = float(j) / tube * kTwoPi;
            appendTorusVertex(*m, u, v, bumps, float(i) / ring, float(j) / tube);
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
