// The paint hierarchy on a generated 1-million-triangle mesh: build plus tile lists at a 4096
// canvas against the bakers' hierarchy build on the same mesh, and the per-dab cost inside every
// painted frame (capsule query plus marking the hit leaves' tiles) against marking the tiles of
// the dab's UV square, the fallback used while no tile lists exist. No GL needed.
#include "mesh/BvhBuilder.h"
#include "render/DirtyTileSet.h"
#include "render/MeshPaintBvh.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace tsln;

constexpr int kLongitudes = 1000; // 2 x 1000 x 500 = 1,000,000 triangles
constexpr int kLatitudes = 500;
constexpr int kCanvas = 4096;
constexpr int kTile = 256;
constexpr float kPi = 3.14159265f;

// A bumpy sphere of radius about 1, u along the longitude and v from pole to pole.
std::array<float, 3> surfacePoint(float u, float v)
{
    const float lon = u * 2.0f * kPi, lat = (v - 0.5f) * kPi;
    const float r = 1.0f + 0.02f * std::sin(17.0f * lon) * std::sin(11.0f * lat);
    return {r * std::cos(lat) * std::cos(lon), r * std::sin(lat), r * std::cos(lat) * std::sin(lon)};
}

const Mesh& benchMesh()
{
    static const Mesh mesh = [] {
        Mesh m;
        const int rowLength = kLongitudes + 1; // the seam column is duplicated so UVs stay continuous
        m.vertices.reserve(size_t(rowLength) * (kLatitudes + 1));
        for (int j = 0; j <= kLatitudes; ++j)
            for (int i = 0; i <= kLongitudes; ++i) {
                Mesh::Vertex vert;
                const float u = float(i) / kLongitudes, v = float(j) / kLatitudes;
                const std::array<float, 3> p = surfacePoint(u, v);
                std::copy(p.begin(), p.end(), vert.position);
                vert.uv[0] = u;
                vert.uv[1] = v;
                m.vertices.push_back(vert);
            }
        m.indices.reserve(size_t(kLongitudes) * kLatitudes * 6);
        for (int j = 0; j < kLatitudes; ++j)
            for (int i = 0; i < kLongitudes; ++i) {
                const uint32_t a = uint32_t(j * rowLength + i), b = a + 1, c = a + uint32_t(rowLength) + 1,
                               d = a + uint32_t(rowLength);
                m.indices.insert(m.indices.end(), {a, b, c, a, c, d});
            }
        m.subMeshes.push_back({"sphere", 0, uint32_t(m.indices.size()), 0});
        return m;
    }();
    return mesh;
}

const render::MeshPaintBvh& paintBvh()
{
    static const render::MeshPaintBvh bvh = [] {
        render::MeshPaintBvh b;
        b.build(benchMesh());
        b.buildTileLists(benchMesh(), kCanvas, kTile);
        return b;
    }();
    return bvh;
}

struct Dab
{
    render::BrushCapsule capsule;
    float u = 0.0f, v = 0.0f, radiusUV = 0.0f;
};

// Strokes across the sphere at a brush radius of 0.03 world units and a spacing of 15 % of the
// diameter; the UV radius follows the first edge of the triangle under the dab, as 3D dabs do.
const std::vector<Dab>& strokeDabs()
{
    static const std::vector<Dab> dabs = [] {
        std::vector<Dab> out;
        const float radius = 0.03f, spacing = 0.15f * 2.0f * radius;
        for (int stroke = 0; stroke < 8; ++stroke) {
            const float v0 = 0.2f + 0.08f * float(stroke);
            bool first = true;
            std::array<float, 3> prev{};
            for (float u = 0.05f; u < 0.95f; u += spacing / (2.0f * kPi * std::cos((v0 - 0.5f) * kPi))) {
                const float v = v0 + 0.05f * std::sin(u * 12.0f);
                Dab d;
                d.u = u;
                d.v = v;
                const std::array<float, 3> p = surfacePoint(u, v);
                d.capsule = {first ? p : prev, p, radius};
                const std::array<float, 3> e0 = surfacePoint(std::floor(u * kLongitudes) / kLongitudes, v);
                const std::array<float, 3> e1 = surfacePoint((std::floor(u * kLongitudes) + 1.0f) / kLongitudes, v);
                const float world = std::hypot(e1[0] - e0[0], e1[1] - e0[1], e1[2] - e0[2]);
                d.radiusUV = std::clamp(1.0f / kLongitudes / world * radius, 0.001f, 0.5f);
                out.push_back(d);
                prev = p;
                first = false;
            }
        }
        return out;
    }();
    return dabs;
}

// The tiles of the dab's UV square, padded as the paint coordinator pads it.
void markUvSquare(float u, float v, float radius, int res, int tile, render::tiles::DirtyTileSet& set)
{
    const int x0 = std::max(int(std::floor((u - radius) * float(res))), 0);
    const int y0 = std::max(int(std::floor((v - radius) * float(res))), 0);
    const int x1 = std::min(int(std::ceil((u + radius) * float(res))), res);
    const int y1 = std::min(int(std::ceil((v + radius) * float(res))), res);
    if (x1 <= x0 || y1 <= y0)
        return;
    for (int ty = y0 / tile; ty <= (y1 - 1) / tile; ++ty)
        for (int tx = x0 / tile; tx <= (x1 - 1) / tile; ++tx)
            set.markDirty({tx, ty});
}

void BM_PaintBvhBuildWithTileLists(benchmark::State& state)
{
    const Mesh& mesh = benchMesh();
    size_t leaves = 0, tiles = 0;
    for (auto _ : state) {
        render::MeshPaintBvh bvh;
        bvh.build(mesh);
        bvh.buildTileLists(mesh, kCanvas, kTile);
        benchmark::DoNotOptimize(bvh.nodes.data());
        leaves = tiles = 0;
        for (const auto& n : bvh.nodes)
            if (n.left == -1) {
                ++leaves;
                tiles += n.tiles.size();
            }
    }
    state.counters["triangles"] = double(mesh.indices.size() / 3);
    state.counters["leaves"] = double(leaves);
    state.counters["tiles/leaf"] = leaves ? double(tiles) / double(leaves) : 0.0;
}

void BM_BakerBvhBuildReference(benchmark::State& state)
{
    const Mesh& mesh = benchMesh();
    for (auto _ : state) {
        BvhBuilder::Result bvh = BvhBuilder::build(mesh, nullptr, false, false);
        benchmark::DoNotOptimize(bvh.nodes.data());
    }
}

// One dab per iteration; the dirty set is emptied at every stroke start, as a new stroke does.
template <typename Mark>
void runDabs(benchmark::State& state, Mark mark)
{
    const std::vector<Dab>& dabs = strokeDabs();
    render::tiles::DirtyTileSet dirty;
    size_t i = 0, marked = 0;
    for (auto _ : state) {
        if (i == dabs.size())
            i = 0;
        if (dabs[i].capsule.a == dabs[i].capsule.b) // a stroke's first dab
            dirty.clear();
        mark(dabs[i], dirty);
        marked += dirty.size();
        ++i;
    }
    benchmark::DoNotOptimize(marked);
    state.counters["dirty tiles"] = benchmark::Counter(double(marked), benchmark::Counter::kAvgIterations);
}

void BM_DabCapsuleQueryAndMark(benchmark::State& state)
{
    const render::MeshPaintBvh& bvh = paintBvh();
    std::vector<int32_t> leaves;
    runDabs(state, [&](const Dab& d, render::tiles::DirtyTileSet& dirty) {
        leaves.clear();
        bvh.query(d.capsule, leaves);
        for (int32_t leaf : leaves)
            for (const tiles::TileKey& k : bvh.nodes[size_t(leaf)].tiles)
                dirty.markDirty(k);
    });
}

void BM_DabUvSquareMarkReference(benchmark::State& state)
{
    runDabs(state, [](const Dab& d, render::tiles::DirtyTileSet& dirty) {
        markUvSquare(d.u, d.v, d.radiusUV + 0.005f, kCanvas, kTile, dirty);
    });
}

BENCHMARK(BM_PaintBvhBuildWithTileLists)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BakerBvhBuildReference)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DabCapsuleQueryAndMark)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DabUvSquareMarkReference)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchMesh(); // generate outside the timings
    paintBvh();
    std::printf("Triangles: %zu, dabs per pass: %zu\n", benchMesh().indices.size() / 3, strokeDabs().size());
    tsln::bench::RatioReporter reporter({
        {"BM_PaintBvhBuildWithTileLists", "BM_BakerBvhBuildReference", "paint BVH + tile lists at 4096"},
        {"BM_DabCapsuleQueryAndMark", "BM_DabUvSquareMarkReference", "per dab: capsule query + marking"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
