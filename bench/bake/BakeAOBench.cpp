// Ambient occlusion, the mesh map users wait for: a 1024 x 1024 bake at 64 rays per texel of a coarse
// torus against a bumpy high-poly torus of about 100,000 triangles, timed around the pass alone,
// against the same rays through the mesh library's CPU walk on one thread and on every core. Then the
// cost of handing the renderer a 1-million-triangle high poly (curvature, build, upload) against the
// hierarchy build alone. Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_BakeAO
#include "bake/BakeRenderer.h"
#include "mesh/BvhBuilder.h"
#include "mesh/Mesh.h"
#include "render/GBufferBuilder.h"

#include "../render/BenchGlContext.h"
#include "../mesh/BenchTorus.h"

#include <QImage>
#include <QLoggingCategory>
#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace tsln;
using tsln::bench::makeTorus;

constexpr float kTwoPi = 6.28318530718f;
constexpr int kRes = 1024;
constexpr int kSamples = 64;
// Measured from the texel's surface point in the mesh's own units, not as a share of its size,
// unlike kCageOffset, which is multiplied by the bounding-box diagonal before the CPU rays use it.
constexpr float kMaxDistance = 1.0f;
constexpr float kCageOffset = 0.01f;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Mirrors the 32 bits of i around the binary point and scales by 2^-32, giving a value in [0, 1):
// 1 gives 0.5, 2 gives 0.25, 3 gives 0.75. With 64 samples only six bits are in play, so the
// results are exact multiples of 1/64.
float radicalInverse(uint32_t i)
{
    uint32_t r = 0;
    for (int b = 0; b < 32; ++b)
        r |= ((i >> b) & 1u) << (31 - b);
    return float(r) * 2.3283064365386963e-10f;
}

// The pass's rays for one texel through the CPU walk; returns the number of occluded rays. The walk
// has no minimum distance, so each origin moves along its ray by the self-hit distance instead.
int cpuOccludedRays(const BvhBuilder::Result& bvh, const float* p, const float* rawNormal, float selfHit)
{
    float n[3] = {rawNormal[0], rawNormal[1], rawNormal[2]};
    const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Written as a negated comparison so that a NaN length is rejected along with a zero one. Such
    // a texel reports no occlusion, though callers still count its full 64 rays.
    if (!(len > 1e-12f))
        return 0;
    for (float& c : n)
        c /= len;
    // The helper axis is Y unless the normal is almost parallel to it, then X; otherwise the cross
    // product below would shrink towards zero and its normalisation would blow up. For n = (0, 1,
    // 0) the helper is (1, 0, 0), giving b = (0, 0, 1) and t = (1, 0, 0).
    const float aux[3] = {std::abs(n[1]) < 0.999f ? 0.0f : 1.0f, std::abs(n[1]) < 0.999f ? 1.0f : 0.0f, 0.0f};
    float b[3] = {aux[1] * n[2] - aux[2] * n[1], aux[2] * n[0] - aux[0] * n[2], aux[0] * n[1] - aux[1] * n[0]};
    const float bl = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    for (float& c : b)
        c /= bl;
    // Needs no normalisation, because n and b are already perpendicular unit vectors.
    const float t[3] = {n[1] * b[2] - n[2] * b[1], n[2] * b[0] - n[0] * b[2], n[0] * b[1] - n[1] * b[0]};
    int occluded = 0;
    for (int i = 0; i < kSamples; ++i) {
        const float phi = kTwoPi * float(i) / kSamples;
        // The square root spreads points evenly over the unit disc; lifting them to the hemisphere
        // with z makes the directions cosine-weighted, so a plain count of hits is already the
        // weighted result. Ray 0 has r = 0 and follows the normal; ray 1 has r = z = 0.707 and
        // leans 45 degrees. The max keeps rounding from putting a negative number under the root.
        const float r = std::sqrt(radicalInverse(uint32_t(i)));
        const float z = std::sqrt(std::max(0.0f, 1.0f - r * r));
        Ray ray;
        for (int k = 0; k < 3; ++k) {
            ray.direction[k] = t[k] * r * std::cos(phi) + b[k] * r * std::sin(phi) + n[k] * z;
            ray.origin[k] = p[k] + ray.direction[k] * selfHit;
        }
        const BvhBuilder::TraceHit hit = BvhBuilder::trace(bvh, ray);
        // The hit distance starts at the shifted origin, so the reach shrinks by the same shift.
        // With a shift of 0.05, a hit at 0.96 lies 1.01 from the texel and does not count.
        occluded += hit.hit && hit.t <= kMaxDistance - selfHit ? 1 : 0;
    }
    return occluded;
}

// Rays per second of the CPU walk over `texels` on `threads` threads.
double cpuRaysPerSecond(const BvhBuilder::Result& bvh, const render::GBufferBuilder::View& view,
                        const std::vector<int>& texels, float selfHit, int threads)
{
    // Shared cursor: each worker claims one texel at a time, so expensive texels do not leave
    // other threads idle. The post-increment hands every index to exactly one worker.
    std::atomic<size_t> next{0};
    std::atomic<long> occluded{0};
    // Started before the threads exist and read after the last join, so the rate includes the cost
    // of creating and joining them.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int w = 0; w < threads; ++w)
        pool.emplace_back([&] {
            long local = 0;
            for (size_t k = next++; k < texels.size(); k = next++) {
                // The CPU copies hold four floats per texel, of which the first three are used:
                // texel 10 starts at float 40.
                const size_t i = size_t(texels[k]) * 4;
                local += cpuOccludedRays(bvh, view.cpuWorldPos->data() + i, view.cpuWorldNormal->data() + i, selfHit);
            }
            // Added once per worker rather than per texel, to keep the threads from contending for
            // the counter while they trace.
            occluded += local;
        });
    for (std::thread& t : pool)
        t.join();
    const double seconds = secondsSince(start);
    std::printf("    %d thread(s): %zu texels, %ld of %zu rays occluded, %.2f s\n", threads, texels.size(),
                occluded.load(), texels.size() * kSamples, seconds);
    return double(texels.size()) * kSamples / seconds;
}

int runAo(QOpenGLFunctions_4_5_Core* gl)
{
    auto low = makeTorus(64, 32, false);
    auto high = makeTorus(316, 158, true);
    std::printf("AO bake: %d x %d, %d rays per texel, max distance %.2f; low poly %zu triangles, high poly %zu "
                "triangles\n",
                kRes, kRes, kSamples, double(kMaxDistance), low->indices.size() / 3, high->indices.size() / 3);

    render::GBufferBuilder gbuffer(gl);
    gbuffer.initialize();
    render::BakeRenderer bake(gl);
    bake.initialize();
    if (!bake.ready()) {
        std::fprintf(stderr, "BakeAOBench: bake programs missing\n");
        return 1;
    }
    const render::GBufferBuilder::View view = gbuffer.gbufferFor(0, low, kRes);
    if (!view.valid) {
        std::fprintf(stderr, "BakeAOBench: no G-buffer\n");
        return 1;
    }
    bake.setLowPolyMesh(low);
    bake.setHighPolyMesh(high);

    GLuint target = 0;
    gl->glCreateTextures(GL_TEXTURE_2D, 1, &target);
    gl->glTextureStorage2D(target, 1, GL_R16, kRes, kRes);
    render::BakeRenderer::AOThicknessInputs in;
    in.target = target;
    in.worldPos = view.worldPosTex;
    in.worldNormal = view.worldNormalTex;
    in.uvMask = view.uvMaskTex;
    in.renderSize = kRes;
    for (int a = 0; a < 3; ++a) {
        in.boxMin[a] = gbuffer.meshBoundsMin()[a];
        in.boxExtent[a] = gbuffer.meshBoundsMax()[a] - gbuffer.meshBoundsMin()[a];
    }
    in.sampleCount = kSamples;
    in.maxDistance = kMaxDistance;
    in.cageOffset = kCageOffset;

    std::vector<int> covered;
    // Row-major index: 2050 is row 2, column 2. Going through the scan line matters because QImage
    // may pad its rows. Only covered texels enter the ray total behind the GPU rate.
    for (int i = 0; i < kRes * kRes; ++i)
        if (view.cpuUvMask->constScanLine(i / kRes)[i % kRes] > 127)
            covered.push_back(i);
    const double rays = double(covered.size()) * kSamples;

    double best = 1e30;
    for (int run = 0; run < 2; ++run) {
        // Drains earlier GL work before the clock starts; the second glFinish waits for the pass
        // itself, since the dispatch may return before the drawing is done. Keeping the faster run
        // leaves first-use costs out.
        gl->glFinish();
        const auto start = std::chrono::steady_clock::now();
        if (!bake.dispatchAOThickness(in)) {
            std::fprintf(stderr, "BakeAOBench: the pass drew nothing\n");
            return 1;
        }
        gl->glFinish();
        best = std::min(best, secondsSince(start));
    }
    const char* lpThreads = std::getenv("LP_NUM_THREADS");
    // hardware_concurrency may return 0 when the count is unknown; the CPU walk needs at least one
    // worker.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const double gpuRate = rays / best;
    std::printf("  GPU pass (%s): %zu covered texels, %.3g rays in %.3f s (best of 2) = %.3g rays/s; driver threads: "
                "%s\n",
                reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER)), covered.size(), rays, best, gpuRate,
                lpThreads ? lpThreads : "llvmpipe default (one per core)");

    // The same rays on the CPU over every 16th covered texel.
    std::vector<int> subset;
    // A sixteenth of the texels is enough, since the comparison is between rates and each rate
    // divides by its own ray count.
    for (size_t k = 0; k < covered.size(); k += 16)
        subset.push_back(covered[k]);
    const float diagonal =
        std::sqrt(in.boxExtent[0] * in.boxExtent[0] + in.boxExtent[1] * in.boxExtent[1] + in.boxExtent[2] * in.boxExtent[2]);
    // The offset fraction has a floor of 0.001; here 0.01 wins, so a diagonal of 3 would give a
    // shift of 0.03.
    const float selfHit = std::max(kCageOffset, 0.001f) * diagonal;
    const BvhBuilder::Result bvh = BvhBuilder::build(*high, nullptr, false, false);
    std::printf("  CPU walk (nearest front-face hit: at least the work of the any-hit query AO needs):\n");
    const double oneThread = cpuRaysPerSecond(bvh, view, subset, selfHit, 1);
    const double allCores = cpuRaysPerSecond(bvh, view, subset, selfHit, int(cores));
    std::printf("  rays/s: GPU pass %.3g, CPU walk 1 thread %.3g (GPU %.2fx), %u threads %.3g (GPU %.2fx)\n", gpuRate,
                oneThread, gpuRate / oneThread, cores, allCores, gpuRate / allCores);

    gl->glDeleteTextures(1, &target);
    bake.shutdown();
    gbuffer.shutdown();
    return 0;
}

int runHighPolyUpload(QOpenGLFunctions_4_5_Core* gl)
{
    auto high = makeTorus(1000, 500, true);
    render::BakeRenderer bake(gl);
    bake.initialize();
    const auto buildStart = std::chrono::steady_clock::now();
    const BvhBuilder::Result bvh = BvhBuilder::build(*high, nullptr, true, true);
    const double buildSeconds = secondsSince(buildStart);
    // Finishes GL work left over from initialize, so that it is not charged to the upload.
    gl->glFinish();
    const auto start = std::chrono::steady_clock::now();
    bake.setHighPolyMesh(high);
    gl->glFinish();
    const double setSeconds = secondsSince(start);
    // The factor is the whole hand-over divided by the CPU build: 1.2 s against 0.8 s prints
    // 1.50x.
    std::printf("setHighPolyMesh with %zu triangles (curvature, build, upload): %.3f s; BvhBuilder::build alone %.3f s "
                "(%.2fx); %s\n",
                high->indices.size() / 3, setSeconds, buildSeconds, setSeconds / buildSeconds,
                bake.highPolySet().usable() ? "uploaded" : "NOT uploaded");
    bake.shutdown();
    return bvh.nodes.empty() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Declared first so that it outlives everything the two benchmarks create with its GL
    // functions.
    const tsln::bench::BenchGlSession session("BakeAOBench", argc, argv);
    // The renderer's per-upload curvature statistics would interleave with the figures.
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false\ndefault.info=false"));
    QOpenGLFunctions_4_5_Core* gl = session.gl();
    if (!gl)
        return 1;
    const int ao = runAo(gl);
    // The upload benchmark runs only if the AO one returned 0; otherwise that code becomes the
    // exit status.
    return ao != 0 ? ao : runHighPolyUpload(gl);
}
