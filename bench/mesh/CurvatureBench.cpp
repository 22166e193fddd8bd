// Per-vertex curvature of a fan of 160,000 triangles around one vertex, next to a plain grid of
// the same triangle count (every vertex of valence six): linear in the edges, the fan costs about
// as much as the grid.
#include "mesh/CurvatureBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

using tsln::Mesh;

constexpr int kTriangles = 160000;

void addCorner(Mesh& mesh, float x, float y, float z)
{
    Mesh::Vertex v;
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = z;
    v.normal[2] = 1.0f;
    for (int a = 0; a < 3; ++a) {
        mesh.boundsMin[a] = std::min(mesh.boundsMin[a], v.position[a]);
        mesh.boundsMax[a] = std::max(mesh.boundsMax[a], v.position[a]);
    }
    mesh.indices.push_back(uint32_t(mesh.vertices.size()));
    mesh.vertices.push_back(v);
}

// One vertex per corner, as a paint mesh: the weld joins them again.
const Mesh& fanMesh()
{
    static const Mesh mesh = [] {
        Mesh m;
        auto rim = [](int i, float& x, float& y) {
            const double a = 6.283185307179586 * double(i % kTriangles) / kTriangles;
            x = float(100.0 * std::cos(a));
            y = float(100.0 * std::sin(a));
        };
        for (int i = 0; i < kTriangles; ++i) {
            float x0, y0, x1, y1;
            rim(i, x0, y0);
            rim(i + 1, x1, y1);
            addCorner(m, 0.0f, 0.0f, 1.0f);
            addCorner(m, x0, y0, 0.0f);
            addCorner(m, x1, y1, 0.0f);
        }
        return m;
    }();
    return mesh;
}

const Mesh& gridMesh()
{
    static const Mesh mesh = [] {
        Mesh m;
        constexpr int kCells = 283; // 2 x 283 x 283 = 160,178 triangles
        for (int r = 0; r < kCells; ++r)
            for (int c = 0; c < kCells; ++c) {
                const float x0 = float(c), y0 = float(r), x1 = float(c + 1), y1 = float(r + 1);
                const float z = 0.1f * std::sin(0.1f * x0) * std::cos(0.1f * y0);
                addCorner(m, x0, y0, z);
                addCorner(m, x1, y0, z);
                addCorner(m, x1, y1, z);
                addCorner(m, x0, y0, z);
                addCorner(m, x1, y1, z);
                addCorner(m, x0, y1, z);
            }
        return m;
    }();
    return mesh;
}

void BM_CurvatureFan(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(tsln::CurvatureBuilder::computePerVertex(fanMesh(), 2).data());
    state.counters["triangles"] = double(fanMesh().indices.size() / 3);
}

void BM_CurvatureGridReference(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(tsln::CurvatureBuilder::computePerVertex(gridMesh(), 2).data());
    state.counters["triangles"] = double(gridMesh().indices.size() / 3);
}

} // namespace

BENCHMARK(BM_CurvatureFan)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CurvatureGridReference)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
