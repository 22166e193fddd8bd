// The bake coordinator: every call is a frame in which the GUI cannot respond; a call draws slices of
// one map within its GPU budget. On the AO benchmark's torus pair (coarse low poly, ~100,000-triangle
// high poly):
//  1. an AO request through run (inserted world normal, AO, resolves, dilation, mipmaps) against the
//     AO pass alone at the same size and rays; the difference is the orchestration cost;
//  2. a seven-map bake at size S and at 2S (normal map at factor 2 in both), each call timed (per map:
//     calls, longest call, total), with the frame's composite asking for the G-buffer at the canvas
//     size S after every call that finished a map, as the renderer does: G-buffer builds counted and
//     their share of the time;
//  3. peak resident memory.
// Arguments: [size S, default 1024] [rays per texel for AO and thickness, default 64].
// Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_BakeCoordinator
#include "bake/BakeCoordinator.h"
#include "bake/BakeRenderer.h"
#include "model/Project.h"
#include "render/DilationRenderer.h"
#include "render/FrameState.h"
#include "render/GBufferBuilder.h"
#include "render/LayerTextures.h"

#include "../render/BenchGlContext.h"
#include "../mesh/BenchTorus.h"

#include <QLoggingCategory>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

using namespace tsln;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double peakResidentMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The renderer's stages for one texture set of the torus, and the G-buffer requests counted.
struct Stages
{
    explicit Stages(QOpenGLFunctions_4_5_Core* gl, int canvas, int bakeSize)
        : gl(gl), gbuffer(gl), bake(gl), textures(gl), dilation(gl), canvas(canvas)
    {
        gbuffer.initialize();
        bake.initialize();
        textures.initialize();
        dilation.initialize();
        low = bench::makeTorus(64, 32, false);
        bake.setLowPolyMesh(low);
        bake.setHighPolyMesh(bench::makeTorus(316, 158, true));
        project.textureSets = {TextureSet::makeDefault("Torus", canvas)};
        project.textureSets[0].bakeResolution = bakeSize;
        textures.syncToProject(&project);
        request(0, canvas);
        builds = 0;
        buildSeconds = 0.0;
    }
    ~Stages()
    {
        textures.shutdown();
        dilation.shutdown();
        bake.shutdown();
        gbuffer.shutdown();
    }
    // The set's G-buffer at `size`; the builder keeps one entry per set, so another size rebuilds it.
    void request(int set, int size)
    {
        const bool rebuild = gbuffer.currentSet() != set || gbuffer.cpuWorldPosTexSize() != size;
        gl->glFinish();
        const auto start = Clock::now();
        gbuffer.gbufferFor(set, low, size);
        gl->glFinish();
        if (rebuild) {
            ++builds;
            buildSeconds += secondsSince(start);
        }
    }

    QOpenGLFunctions_4_5_Core* gl;
    render::GBufferBuilder gbuffer;
    render::BakeRenderer bake;
    render::LayerTextures textures;
    render::DilationRenderer dilation;
    std::shared_ptr<const Mesh> low;
    Project project;
    int canvas;
    int builds = 0;
    double buildSeconds = 0.0;
};

struct RunResult
{
    struct MapCalls
    {
        int map = -1;
        int calls = 0;
        double longest = 0.0, seconds = 0.0;
    };
    std::vector<MapCalls> maps; // in the order baked
    size_t calls = 0;
    double total = 0.0;
    uint32_t completed = 0;
};

// One run of `mask` through the coordinator, a frame per call: run, then, when a map was finished, the
// composite's G-buffer request at the canvas size.
RunResult bakeRun(Stages& stages, const render::BakeSettings& settings, uint32_t mask)
{
    render::BakeCoordinator coordinator(stages.gl, &stages.bake, &stages.gbuffer, &stages.textures, &stages.dilation,
                                        &settings, [&stages](int set, int size) {
                                            stages.request(set, size);
                                            return true;
                                        });
    render::FrameState state;
    state.bakeQueue[0] = mask;
    RunResult result;
    bool ended = false;
    while (!ended) {
        stages.gl->glFinish();
        const auto start = Clock::now();
        ended = coordinator.run(state, &stages.project);
        stages.gl->glFinish();
        const double seconds = secondsSince(start);
        if (result.maps.empty() || result.maps.back().map != state.bakeCurrentMap)
            result.maps.push_back({state.bakeCurrentMap});
        RunResult::MapCalls& map = result.maps.back();
        ++map.calls;
        map.longest = std::max(map.longest, seconds);
        map.seconds += seconds;
        ++result.calls;
        result.total += seconds;
        if (coordinator.landedSet() >= 0)
            stages.request(0, stages.canvas);
    }
    result.completed = state.completedBakes[0];
    return result;
}

double aoPassAlone(Stages& stages, int size, int rays)
{
    stages.request(0, size);
    GLuint target = 0;
    stages.gl->glCreateTextures(GL_TEXTURE_2D, 1, &target);
    stages.gl->glTextureStorage2D(target, 1, GL_R16, size, size);
    render::BakeRenderer::AOThicknessInputs in;
    in.target = target;
    in.worldPos = stages.gbuffer.worldPosTex();
    in.worldNormal = stages.gbuffer.worldNormalTex();
    in.uvMask = stages.gbuffer.uvMaskTex();
    in.renderSize = size;
    float diagonal = 0.0f;
    for (int a = 0; a < 3; ++a) {
        in.boxMin[a] = stages.gbuffer.meshBoundsMin()[a];
        in.boxExtent[a] = stages.gbuffer.meshBoundsMax()[a] - stages.gbuffer.meshBoundsMin()[a];
        diagonal += in.boxExtent[a] * in.boxExtent[a];
    }
    const render::BakeSettings defaults;
    in.sampleCount = rays;
    in.maxDistance = defaults.aoMaxDistance * std::sqrt(diagonal);
    in.cageOffset = defaults.cageOffset;
    in.ignoreBackfaces = defaults.aoIgnoreBackfaces;
    in.minOccluder = defaults.aoMinOccluderDistance;
    stages.gl->glFinish();
    const auto start = Clock::now();
    const bool drew = stages.bake.dispatchAOThickness(in);
    stages.gl->glFinish();
    const double seconds = secondsSince(start);
    stages.gl->glDeleteTextures(1, &target);
    return drew ? seconds : -1.0;
}

void printRun(const char* what, const RunResult& run, const Stages& stages)
{
    static const char* const kNames[7] = {"Normal", "WorldNormal", "AO", "Curvature", "Position", "Thickness",
                                          "MaterialID"};
    std::printf("%s: %.3f s over %zu calls, completed mask 0x%02x\n", what, run.total, run.calls, run.completed);
    for (const RunResult::MapCalls& m : run.maps)
        std::printf("    %-12s %5d calls, longest %8.3f s, total %8.3f s\n", m.map >= 0 && m.map < 7 ? kNames[m.map] : "-",
                    m.calls, m.longest, m.seconds);
    std::printf("    G-buffer builds (bake and canvas requests): %d, %.3f s = %.1f%% of the run\n", stages.builds,
                stages.buildSeconds, run.total > 0 ? 100.0 * stages.buildSeconds / run.total : 0.0);
    std::printf("    peak resident memory so far: %.0f MiB\n", peakResidentMiB());
}

int runBench(QOpenGLFunctions_4_5_Core* gl, int size, int rays)
{
    render::BakeSettings settings;
    settings.aoRays = rays;
    settings.thicknessRays = rays;
    std::printf("Bake coordinator on the torus pair, size %d, %d rays per texel for AO and thickness\n", size, rays);
    {
        // Best of two each, alternating, so that neither side pays the driver's first-use costs alone.
        Stages stages(gl, size, size);
        RunResult ao;
        double alone = 1e30;
        for (int round = 0; round < 2; ++round) {
            const RunResult run = bakeRun(stages, settings, 0x04);
            if (round == 0 || run.total < ao.total)
                ao = run;
            alone = std::min(alone, aoPassAlone(stages, size, rays));
        }
        printRun("AO request through run (best of 2)", ao, stages);
        std::printf("    AO pass alone (best of 2): %.3f s; orchestration (world normal, resolves, dilation, mipmaps, G-buffer): "
                    "%.3f s = %.1f%% of the run\n",
                    alone, ao.total - alone, 100.0 * (ao.total - alone) / ao.total);
    }
    for (int bakeSize : {size, 2 * size}) {
        Stages stages(gl, size, bakeSize);
        const RunResult all = bakeRun(stages, settings, 0x7F);
        const std::string what = "Seven maps at " + std::to_string(bakeSize) + " (canvas " + std::to_string(size) +
                                 ", normal at factor 2)";
        printRun(what.c_str(), all, stages);
    }
    std::printf("Peak resident memory: %.0f MiB (the render-size G-buffer keeps 32 bytes a texel on the CPU)\n",
                peakResidentMiB());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const tsln::bench::BenchGlSession session("BakeCoordinatorBench", argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false\ndefault.info=false"));
    const int size = argc > 1 ? std::max(8, std::atoi(argv[1])) : 1024;
    const int rays = argc > 2 ? std::max(1, std::atoi(argv[2])) : 64;
    QOpenGLFunctions_4_5_Core* gl = session.gl();
    if (!gl)
        return 1;
    return runBench(gl, size, rays);
}
