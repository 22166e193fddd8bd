// UV rasterisation of a generated 1-million-triangle mesh with every output plane on, at 2048 and
// 4096, against the floor of writing the same planes once (a memset of the same bytes); then the
// island labels, seam partners and surface grid of the same coverage; last, the seam partners and
// grid of a small part of a large mesh (a unit cube beside one 100 times larger) against the part
// alone.
#include "mesh/IslandMap.h"
#include "mesh/SeamSourceMap.h"
#include "mesh/SurfaceGrid.h"
#include "mesh/UvRaster.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

using namespace tsln;
using Clock = std::chrono::steady_clock;

constexpr int kRingSegments = 1000;       // around the torus
constexpr int kTubeSegments = 500;        // around the tube: 2 x 1000 x 500 = 1,000,000 triangles
// The chart counts must divide the segment counts exactly (1000 / 8 = 125, 500 / 4 = 125).
// benchMesh finds a quad's chart by integer division, so with 7 charts around the ring, 1000 / 7 =
// 142 and quad 999 would land in chart 7, past the last one.
constexpr int kChartsU = 8, kChartsV = 4; // 32 UV islands of 125 x 125 quads, cut apart along seams

// A torus unwrapped into a grid of charts, in the loader's paint form (one vertex per corner).
const Mesh& benchMesh()
{
    static const Mesh mesh = [] {
        Mesh m;
        constexpr float kTwoPi = 6.28318530718f;
        constexpr int quadsU = kRingSegments / kChartsU, quadsV = kTubeSegments / kChartsV;
        constexpr float margin = 0.01f;
        // The chart is passed in rather than derived from i and j, because a grid point on a chart
        // border belongs to two charts. Point i = 125 gets u = (0 + 0.01 + 0.98) / 8 = 0.12375
        // from chart 0 and (1 + 0.01) / 8 = 0.12625 from chart 1, at the same position. That gap
        // in UV space with no gap on the surface is what makes a seam.
        auto corner = [&](int i, int j, int chartU, int chartV) {
            const float a = float(i) / kRingSegments * kTwoPi, b = float(j) / kTubeSegments * kTwoPi;
            Mesh::Vertex v;
            const float n[3] = {std::cos(b) * std::cos(a), std::sin(b), std::cos(b) * std::sin(a)};
            v.position[0] = (2.0f + 0.6f * std::cos(b)) * std::cos(a);
            v.position[1] = 0.6f * std::sin(b);
            v.position[2] = (2.0f + 0.6f * std::cos(b)) * std::sin(a);
            std::copy(n, n + 3, v.normal);
            // The direction in which the position moves as the ring angle a grows, hence also the
            // direction of growing u; it is already of unit length.
            v.tangent[0] = -std::sin(a);
            v.tangent[1] = 0.0f;
            v.tangent[2] = std::cos(a);
            const float lu = float(i - chartU * quadsU) / quadsU, lv = float(j - chartV * quadsV) / quadsV;
            v.uv[0] = (float(chartU) + margin + (1.0f - 2.0f * margin) * lu) / kChartsU;
            v.uv[1] = (float(chartV) + margin + (1.0f - 2.0f * margin) * lv) / kChartsV;
            v.color[0] = 0.5f + 0.5f * std::sin(a);
            v.color[1] = 0.5f + 0.5f * std::cos(b);
            return v;
        };
        // Six corners per quad make 3,000,000 vertices; reserving them avoids repeated copying
        // while the list grows.
        m.vertices.reserve(size_t(kRingSegments) * kTubeSegments * 6);
        for (int i = 0; i < kRingSegments; ++i) {
            for (int j = 0; j < kTubeSegments; ++j) {
                // The chart belongs to the quad, not to its corners: quad 124 takes its corners at
                // i = 124 and i = 125 both from chart 0, so no triangle stretches across two
                // charts.
                const int cu = i / quadsU, cv = j / quadsV;
                const Mesh::Vertex a = corner(i, j, cu, cv), b = corner(i + 1, j, cu, cv),
                                   c = corner(i + 1, j + 1, cu, cv), d = corner(i, j + 1, cu, cv);
                // Two triangles share the diagonal a-c. Their corners are pushed as separate
                // vertices, so the indices simply count up from 0.
                for (const Mesh::Vertex* v : {&a, &b, &c, &a, &c, &d}) {
                    m.indices.push_back(uint32_t(m.vertices.size()));
                    m.vertices.push_back(*v);
                    for (int k = 0; k < 3; ++k) {
                        m.boundsMin[k] = std::min(m.boundsMin[k], v->position[k]);
                        m.boundsMax[k] = std::max(m.boundsMax[k], v->position[k]);
                    }
                }
            }
        }
        m.subMeshes.push_back({"torus", 0, uint32_t(m.indices.size()), 0});
        m.materialNames = {"Material"};
        m.sourcePath = "generated torus";
        return m;
    }();
    return mesh;
}

// One set of raster output buffers. The same vectors serve as the raster's target, as the memory
// the floor writes, and as the input of the island, seam and grid benchmarks.
struct Planes
{
    std::vector<uint8_t> coverage, conservative;
    std::vector<float> pos, normal, tangent, color;
    std::vector<uint16_t> subMesh;

    UvRasterOutputs outputs()
    {
        // These are pointers to this object's own vectors, in the order of the fields of
        // UvRasterOutputs. The Planes object must stay alive and in place while they are used.
        return {&coverage, &conservative, &pos, &normal, &tangent, &color, &subMesh};
    }

    // The floor: every output byte written once.
    void clear()
    {
        // The sizes are those the vectors have now, so the planes must have been rasterised once
        // before this measures anything; on empty vectors it writes no bytes.
        std::memset(coverage.data(), 0, coverage.size());
        std::memset(conservative.data(), 0, conservative.size());
        for (std::vector<float>* p : {&pos, &normal, &tangent, &color})
            std::memset(p->data(), 0, p->size() * sizeof(float));
        std::memset(subMesh.data(), 0xFF, subMesh.size() * sizeof(uint16_t));
    }

    size_t bytes() const
    {
        // The factors 4 and 2 are the byte sizes of float and uint16_t, so the total matches what
        // clear() writes.
        return coverage.size() + conservative.size() +
               (pos.size() + normal.size() + tangent.size() + color.size()) * 4 + subMesh.size() * 2;
    }
};

// Rasterised once per resolution, shared by the island and seam benchmarks.
Planes& planesFor(int n)
{
    static std::map<int, Planes> cache;
    auto it = cache.find(n);
    if (it == cache.end()) {
        // The entry goes into the map before it is filled, so outputs() points at vectors in their
        // final place. Map nodes do not move, so a reference returned for 2048 stays valid after
        // 4096 is added.
        it = cache.emplace(n, Planes()).first;
        computeUvRaster(benchMesh(), n, 0, it->second.outputs());
    }
    return it->second;
}

double secondsOf(auto&& work, int reps)
{
    // The clock is read once around all repetitions and the total is divided: 5 runs in 100 ms
    // give 0.02 s. reps must be above zero.
    const auto start = Clock::now();
    for (int r = 0; r < reps; ++r)
        work();
    return std::chrono::duration<double>(Clock::now() - start).count() / reps;
}

void BM_UvRasterAllOutputs(benchmark::State& state)
{
    const int n = int(state.range(0));
    const Mesh& mesh = benchMesh();
    Planes& planes = planesFor(n); // buffers sized and touched, as in a repeated build
    double rasterSeconds = 0.0;
    int64_t iterations = 0;
    for (auto _ : state) {
        // Timed by hand beside the library's own timing, because the mean is needed as a plain
        // number below for the ratio to the memset.
        const auto start = Clock::now();
        computeUvRaster(mesh, n, 0, planes.outputs());
        rasterSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++iterations;
        benchmark::DoNotOptimize(planes.coverage.data());
    }
    const double raster = rasterSeconds / double(iterations);
    const double floor = secondsOf(
        [&] {
            planes.clear();
            // Makes the compiler treat the written memory as read, so it cannot drop the memsets
            // as dead stores.
            benchmark::ClobberMemory();
        },
        5);
    // The floor has overwritten the cached planes, which later benchmarks fetch through planesFor.
    // Without this run they, and the coverage count below, would work on zeroed coverage.
    computeUvRaster(mesh, n, 0, planes.outputs()); // leave the planes as the raster made them
    const double texels = double(n) * double(n);
    // The library multiplies this by the iteration count and divides by its measured time, so the
    // value given is the work of one iteration: 4,194,304 texels at 2048.
    state.counters["texels/s"] = benchmark::Counter(texels, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["raster_ms"] = raster * 1e3;
    state.counters["memset_ms"] = floor * 1e3;
    state.counters["x_memset"] = raster / floor;
    state.counters["MB"] = double(planes.bytes()) / 1e6;
    const auto covered = std::count(planes.coverage.begin(), planes.coverage.end(), 255);
    // The library may call this function several times while it settles on an iteration count, so
    // the line can appear more than once per resolution.
    std::printf("raster %dx%d: %.1f ms (%.0f Mtexels/s), memset of the same %.0f MB: %.1f ms, ratio %.2fx; "
                "%.1f%% of texels covered\n",
                n, n, raster * 1e3, texels / raster / 1e6, double(planes.bytes()) / 1e6, floor * 1e3,
                raster / floor, 100.0 * double(covered) / texels);
}

void BM_IslandMap(benchmark::State& state)
{
    const int n = int(state.range(0));
    const Planes& planes = planesFor(n);
    int32_t islands = 0;
    for (auto _ : state) {
        const std::vector<int32_t> labels = computeIslandMap(n, planes.coverage);
        // Taking the largest label plus one as the count relies on labels numbered from 0 without
        // gaps: 32 islands end at label 31.
        islands = *std::max_element(labels.begin(), labels.end()) + 1;
        benchmark::DoNotOptimize(labels.data());
    }
    state.counters["texels/s"] =
        benchmark::Counter(double(n) * double(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["islands"] = islands;
}

void BM_SeamSourceMap(benchmark::State& state)
{
    const int n = int(state.range(0));
    // Fetched before the timed loop, so a first use of this resolution pays for its raster outside
    // the measurement.
    const Planes& planes = planesFor(n);
    const Mesh& mesh = benchMesh();
    int band = 0, matched = 0;
    for (auto _ : state) {
        const std::vector<uint32_t> map = SeamSourceMap::compute(
            n, planes.coverage, planes.pos, mesh.boundsMin, mesh.boundsMax, 64, &band, &matched);
        benchmark::DoNotOptimize(map.data());
    }
    state.counters["texels/s"] =
        benchmark::Counter(double(n) * double(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["band"] = band;
    state.counters["matched"] = matched;
}

void BM_SurfaceGrid(benchmark::State& state)
{
    const int n = int(state.range(0));
    const Planes& planes = planesFor(n);
    const Mesh& mesh = benchMesh();
    size_t cells = 0;
    for (auto _ : state) {
        const SurfaceGrid grid = SurfaceGrid::build(n, planes.coverage, planes.pos, mesh.boundsMin, mesh.boundsMax);
        // Noted inside the loop because the grid is destroyed at the end of each iteration; that
        // destruction is timed too.
        cells = grid.occupiedCells.size();
        benchmark::DoNotOptimize(grid.entryData.data());
    }
    state.counters["texels/s"] =
        benchmark::Counter(double(n) * double(n), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["cells"] = double(cells);
}

// A unit cube (material 0) with its six faces in a 3 x 2 atlas; with `bigCube`, a cube 100 times
// larger (material 1) sits beside it, so the unit cube is a small part of a large mesh.
const Mesh& cubesMesh(bool bigCube)
{
    // Holds at most two meshes, one per value of bigCube, so repeated calls do not rebuild them.
    static std::map<bool, Mesh> cache;
    auto it = cache.find(bigCube);
    if (it != cache.end())
        return it->second;
    Mesh m;
    // Per face: the outward normal and two in-plane axes with cross(a, b) = n.
    const float faces[6][3][3] = {
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}, {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    };
    for (uint32_t part = 0; part < (bigCube ? 2u : 1u); ++part) {
        // The unit cube spans x from -0.5 to 0.5 and the large one from 1 to 101, so they never
        // touch, while the mesh bounds grow to about 100 units a side.
        const float half = part == 0 ? 0.5f : 50.0f, shiftX = part == 0 ? 0.0f : 51.0f;
        const uint32_t first = uint32_t(m.indices.size());
        for (int f = 0; f < 6; ++f) {
            const float(&n)[3] = faces[f][0];
            const float(&a)[3] = faces[f][1];
            const float(&b)[3] = faces[f][2];
            // Column f % 3 and row f / 3, inset by 0.02 on each side. Face 4 gets u from 0.353 to
            // 0.647 and v from 0.52 to 0.98. Both cubes use the same rectangles and differ in
            // material index.
            const float u0 = float(f % 3) / 3.0f + 0.02f, u1 = float(f % 3 + 1) / 3.0f - 0.02f;
            const float v0 = float(f / 3) / 2.0f + 0.02f, v1 = float(f / 3 + 1) / 2.0f - 0.02f;
            // Signs along a and b for the four corners, counter-clockwise seen from outside since
            // cross(a, b) = n. Corner 0 of face 0 on the unit cube is 0.5 * (1, -1, 1) = (0.5,
            // -0.5, 0.5).
            const float sa[4] = {-1, 1, 1, -1}, sb[4] = {-1, -1, 1, 1};
            const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
            for (int c : {0, 1, 2, 0, 2, 3}) {
                Mesh::Vertex v;
                for (int k = 0; k < 3; ++k) {
                    v.position[k] = half * (n[k] + sa[c] * a[k] + sb[c] * b[k]) + (k == 0 ? shiftX : 0.0f);
                    v.normal[k] = n[k];
                    m.boundsMin[k] = std::min(m.boundsMin[k], v.position[k]);
                    m.boundsMax[k] = std::max(m.boundsMax[k], v.position[k]);
                }
                v.uv[0] = us[c];
                v.uv[1] = vs[c];
                m.indices.push_back(uint32_t(m.vertices.size()));
                m.vertices.push_back(v);
            }
        }
        // Each cube adds 36 indices, so the second part starts at 36. The material index is the
        // part number and must match the order in which the names are pushed.
        m.subMeshes.push_back({"cube" + std::to_string(part), first, uint32_t(m.indices.size()) - first, part});
        m.materialNames.push_back("Material_" + std::to_string(part));
    }
    return cache.emplace(bigCube, std::move(m)).first->second;
}

// The unit cube's texture set at 1024: alone (argument 0), then beside the large cube (argument 1).
// The seam map and grid of the set must cost about the same either way.
void BM_SmallPartSeamMap(benchmark::State& state)
{
    constexpr int n = 1024;
    const Mesh& mesh = cubesMesh(state.range(0) != 0);
    // Local planes, not planesFor, whose cache is keyed by resolution alone and holds the torus.
    Planes planes;
    computeUvRaster(mesh, n, 0, planes.outputs());
    int band = 0, matched = 0;
    for (auto _ : state) {
        const std::vector<uint32_t> map =
            SeamSourceMap::compute(n, planes.coverage, planes.pos, mesh.boundsMin, mesh.boundsMax, 64, &band, &matched);
        benchmark::DoNotOptimize(map.data());
    }
    state.counters["band"] = band;
    state.counters["matched"] = matched;
}

void BM_SmallPartSurfaceGrid(benchmark::State& state)
{
    constexpr int n = 1024;
    const Mesh& mesh = cubesMesh(state.range(0) != 0);
    Planes planes;
    computeUvRaster(mesh, n, 0, planes.outputs());
    int32_t mostPerCell = 0;
    size_t cells = 0;
    for (auto _ : state) {
        const SurfaceGrid grid = SurfaceGrid::build(n, planes.coverage, planes.pos, mesh.boundsMin, mesh.boundsMax);
        mostPerCell = 0;
        // Neighbouring offsets differ by the number of entries in a cell: {0, 3, 3, 10} gives 3, 0
        // and 7, so 7. Writing k + 1 < size() avoids unsigned wrap-around on an empty list. The
        // scan is part of the timed loop.
        for (size_t k = 0; k + 1 < grid.cellStart.size(); ++k)
            mostPerCell = std::max(mostPerCell, grid.cellStart[k + 1] - grid.cellStart[k]);
        cells = grid.occupiedCells.size();
        benchmark::DoNotOptimize(grid.entryData.data());
    }
    state.counters["cells"] = double(cells);
    state.counters["max/cell"] = mostPerCell;
}

} // namespace

BENCHMARK(BM_UvRasterAllOutputs)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_IslandMap)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeamSourceMap)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurfaceGrid)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);
// The argument is cubesMesh's bigCube flag here, not a resolution.
BENCHMARK(BM_SmallPartSeamMap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallPartSurfaceGrid)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
