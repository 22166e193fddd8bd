// Triangle hierarchy on a generated 1-million-triangle mesh: build time against a full sort of the
// triangle centres (the O(T log T) floor), and rays per second of the hierarchy walk against brute
// force over every triangle, on the same rays.
#include "BenchTorus.h"
#include "mesh/BvhBuilder.h"
#include "mesh/Raycast.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

namespace {

using namespace tsln;

constexpr int kRingSegments = 1000; // around the torus
constexpr int kTubeSegments = 500;  // around the tube: 2 x 1000 x 500 = 1,000,000 triangles

// A bumpy torus without seams (the last row and column wrap to the first), indexed like a bake
// source mesh.
const Mesh& benchMesh()
{
    // Built on the first call and kept until the program ends, so every benchmark works on the
    // same mesh and references to it stay valid.
    static const Mesh mesh = [] {
        Mesh m;
        constexpr float kTwoPi = 6.28318530718f;
        m.vertices.reserve(size_t(kRingSegments) * kTubeSegments);
        for (int i = 0; i < kRingSegments; ++i) {
            const float u = float(i) / kRingSegments * kTwoPi;
            for (int j = 0; j < kTubeSegments; ++j) {
                const float v = float(j) / kTubeSegments * kTwoPi;
                bench::appendTorusVertex(m, u, v, true, float(i) / kRingSegments, float(j) / kTubeSegments);
            }
        }
        // The remainders join the last row and column to the first: row 1000 becomes row 0, so
        // index(1000, 500) is 0, while index(999, 499) is 499999, the last vertex.
        auto index = [](int i, int j) { return uint32_t((i % kRingSegments) * kTubeSegments + j % kTubeSegments); };
        m.indices.reserve(size_t(kRingSegments) * kTubeSegments * 6);
        for (int i = 0; i < kRingSegments; ++i) {
            for (int j = 0; j < kTubeSegments; ++j) {
                // The four corners of one grid cell, with i running around the ring and j around
                // the tube; the cell becomes two triangles that share the diagonal a to c.
                const uint32_t a = index(i, j), b = index(i + 1, j), c = index(i + 1, j + 1), d = index(i, j + 1);
                for (uint32_t idx : {a, c, b, a, d, c}) // wound so the outside faces the rays
                    m.indices.push_back(idx);
            }
        }
        m.subMeshes.push_back({"torus", 0, uint32_t(m.indices.size()), 0});
        m.materialNames = {"Material"};
        return m;
    }();
    return mesh;
}

// Rays from a shell around the mesh towards random points near the torus, so most of them hit.
std::vector<Ray> makeRays(size_t count, uint32_t seed)
{
    // A fixed seed gives the same rays on every run of the same build, so figures can be compared
    // between runs.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f), angle(0.0f, 6.28318530718f);
    std::vector<Ray> rays(count);
    for (Ray& ray : rays) {
        std::array<float, 3> dir;
        float len;
        // Draws points in a cube until one falls within the unit ball, which makes every direction
        // equally likely; taking all of the cube would favour its corners. Very short vectors are
        // rejected so that the division by len below stays accurate.
        do {
            dir = {unit(rng), unit(rng), unit(rng)};
            len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
        } while (len < 0.1f || len > 1.0f);
        const float a = angle(rng);
        // Each axis is shifted by at most 0.3, so the target lies within about 0.52 of the tube's
        // centre circle. The ripples never bring the tube radius below 0.56, so the target is
        // inside the tube.
        const std::array<float, 3> target = {2.0f * std::cos(a) + 0.3f * unit(rng), 0.3f * unit(rng),
                                             2.0f * std::sin(a) + 0.3f * unit(rng)};
        for (int k = 0; k < 3; ++k) {
            // Starts 6 units from the target, outside the torus, whose outer radius is at most
            // 2.64. The origin must be set before the direction, which is computed from it and
            // keeps its length of about 6.
            ray.origin[k] = target[k] + 6.0f * dir[k] / len;
            ray.direction[k] = target[k] - ray.origin[k];
        }
    }
    return rays;
}

// Built once with the same arguments as the timed build, and shared by both ray benchmarks. The
// first call also builds the mesh if that has not been done.
const BvhBuilder::Result& benchBvh()
{
    static const BvhBuilder::Result bvh = BvhBuilder::build(benchMesh(), nullptr, false, false);
    return bvh;
}

// Carries results from the benchmark functions to the summary in main. A rate or time still at
// zero means that its benchmark did not run, for example because a command-line filter left it
// out.
struct Figures
{
    double buildMs = 0.0;
    double sortMs = 0.0;
    double bruteRaysPerSecond = 0.0;
    double walkRaysPerSecond = 0.0;
    size_t bruteRays = 0, bruteHits = 0, mismatches = 0;
} g_figures;

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Keeps its own clock next to the library's, so that freeing the finished hierarchy at the end of
// each pass is not counted in the summary.
void BM_BvhBuild(benchmark::State& state)
{
    const Mesh& mesh = benchMesh();
    double total = 0.0;
    int runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        BvhBuilder::Result bvh = BvhBuilder::build(mesh, nullptr, false, false);
        total += seconds(start);
        ++runs;
        // Makes the result count as used, so that the compiler cannot drop the build.
        benchmark::DoNotOptimize(bvh.nodes.data());
    }
    g_figures.buildMs = total / runs * 1e3;
    state.counters["triangles"] = double(mesh.indices.size() / 3);
}
// A fixed count keeps the library from choosing the number of passes for this long step.
BENCHMARK(BM_BvhBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reference: one full sort of the triangle centres along x, which a median-split build replaces
// with a linear selection per level.
void BM_SortCentresReference(benchmark::State& state)
{
    const Mesh& mesh = benchMesh();
    std::vector<float> centres(mesh.indices.size() / 3);
    for (size_t t = 0; t < centres.size(); ++t) {
        // The centre is the middle of the triangle's extent in x, not the mean of its corners:
        // corners at 1, 2 and 4 give 2.5.
        float lo = FLT_MAX, hi = -FLT_MAX;
        for (int c = 0; c < 3; ++c) {
            lo = std::min(lo, mesh.vertices[mesh.indices[3 * t + c]].position[0]);
            hi = std::max(hi, mesh.vertices[mesh.indices[3 * t + c]].position[0]);
        }
        centres[t] = (lo + hi) * 0.5f;
    }
    double total = 0.0;
    int runs = 0;
    for (auto _ : state) {
        // Sorting works in place, so each pass needs a fresh unsorted copy; later passes would
        // otherwise sort sorted data. The copy is made before the clock starts.
        std::vector<float> work = centres;
        const auto start = std::chrono::steady_clock::now();
        std::sort(work.begin(), work.end());
        total += seconds(start);
        ++runs;
        benchmark::DoNotOptimize(work.data());
    }
    g_figures.sortMs = total / runs * 1e3;
}
BENCHMARK(BM_SortCentresReference)->Unit(benchmark::kMillisecond)->Iterations(3);

// Times brute force and uses its answers to check the hierarchy. With 200 rays and a million
// triangles, one pass already means up to 200 million triangle tests.
void BM_BruteForceRays(benchmark::State& state)
{
    const Mesh& mesh = benchMesh();
    const BvhBuilder::Result& bvh = benchBvh();
    const std::vector<Ray> rays = makeRays(size_t(state.range(0)), 99);
    size_t cast = 0, hits = 0, mismatches = 0;
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The answers are kept so that the comparison can wait until the clock has been read.
        std::vector<RayHit> results;
        results.reserve(rays.size());
        for (const Ray& ray : rays)
            results.push_back(Raycaster::raycast(ray, mesh));
        total += seconds(start);
        cast += rays.size();
        // Outside the timing: the walk must agree with every brute-force answer.
        for (size_t r = 0; r < rays.size(); ++r) {
            const BvhBuilder::TraceHit walked = BvhBuilder::trace(bvh, rays[r]);
            hits += results[r].hit ? 1 : 0;
            // The distances must be exactly equal, with no tolerance, so the walk has to reach the
            // very same float as brute force. They are compared only when both hit; a hit on one
            // side alone is a mismatch by itself.
            if (walked.hit != results[r].hit || (walked.hit && walked.t != results[r].t))
                ++mismatches;
        }
    }
    g_figures.bruteRaysPerSecond = double(cast) / total;
    g_figures.bruteRays = cast;
    g_figures.bruteHits = hits;
    g_figures.mismatches = mismatches;
    state.counters["rays/s"] = g_figures.bruteRaysPerSecond;
}
// The argument is the number of rays, which the function reads as state.range(0).
BENCHMARK(BM_BruteForceRays)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BvhTraversalRays(benchmark::State& state)
{
    const BvhBuilder::Result& bvh = benchBvh();
    const std::vector<Ray> rays = makeRays(size_t(state.range(0)), 7);
    size_t cast = 0, hits = 0;
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (const Ray& ray : rays)
            hits += BvhBuilder::trace(bvh, ray).hit ? 1 : 0;
        total += seconds(start);
        cast += rays.size();
    }
    // The sum depends on every trace, so marking it as used keeps the walks from being optimised
    // away.
    benchmark::DoNotOptimize(hits);
    g_figures.walkRaysPerSecond = double(cast) / total;
    state.counters["rays/s"] = g_figures.walkRaysPerSecond;
    state.counters["hit%"] = 100.0 * double(hits) / double(cast);
}
// Three passes over 200,000 rays cast 600,000 in all; the walk is quick enough to need far more
// rays than brute force for a steady figure.
BENCHMARK(BM_BvhTraversalRays)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // Takes the library's own options out of argv; whatever remains is unknown and ends the
    // program with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchMesh(); // generate outside the timings
    benchBvh();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const Figures& f = g_figures;
    std::printf("\nTriangles: %zu\n", benchMesh().indices.size() / 3);
    // Both figures are needed for the ratio, so the row is left out when either benchmark was
    // filtered away.
    if (f.buildMs > 0.0 && f.sortMs > 0.0)
        std::printf("BVH build: %.1f ms; reference, one sort of the centres: %.1f ms; ratio %.2fx\n", f.buildMs,
                    f.sortMs, f.buildMs / f.sortMs);
    if (f.bruteRaysPerSecond > 0.0)
        std::printf("Brute-force rays: %.1f rays/s (%zu rays, %zu hits, %zu disagreements with the walk)\n",
                    f.bruteRaysPerSecond, f.bruteRays, f.bruteHits, f.mismatches);
    if (f.walkRaysPerSecond > 0.0)
        std::printf("BVH walk rays: %.0f rays/s\n", f.walkRaysPerSecond);
    if (f.bruteRaysPerSecond > 0.0 && f.walkRaysPerSecond > 0.0)
        std::printf("Walk against brute force: %.0fx faster\n", f.walkRaysPerSecond / f.bruteRaysPerSecond);
    // Any disagreement between walk and brute force makes the program fail, so a script can use it
    // as a check. If the brute-force benchmark did not run, the count stays 0 and the status is 0.
    return f.mismatches == 0 ? 0 : 1;
}
