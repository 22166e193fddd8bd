// Surface gather, mask evaluation and layer colour effects, each beside its floor in the same run:
// - at 1024 x 1024 on a UV sphere, the colour gather at 3, 16 and 64 local texels against a plain
//   copy of the texture and against the separable UV-space blur of the same sigma;
// - at 2048 x 2048 (--mask-size=N for another size), a six-entry mask stack (generators, Levels, UV blur) against six R8 copies;
//   each of its entries alone (a one-entry stack) against the same copies, to show where its time goes;
//   a surface Blur's first evaluation against its cached re-evaluation at radii 1, 8, 32 and 64
//   (radii past the gather bound take the UV blur, so both figures stay close there), and the
//   longest call of a first evaluation in slices, as frames run it, against the same reference;
//   what a first evaluation builds before its gather, each part alone against the same cached
//   re-evaluation: the UV raster of coverage and positions, the island map, the seam map, the surface
//   grid, and the set's whole G-buffer entry and its smoothing inputs as the window thread makes them;
//   the longest window-thread call of a new entry's first gather until it holds its smoothing inputs,
//   built on the G-buffer's worker against built in place;
//   the gather of a surface blur alone over a 256 x 256 region, walking the grid through its
//   lookups against walking it plainly;
//   an effect stack (Levels, HSL, Kuwahara of radius 8) against an RGBA8 copy.
// Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_MaskEvaluation
#include "render/GBufferBuilder.h"
#include "render/ImageLibrary.h"
#include "render/LayerColorEffects.h"
#include "render/LayerTextures.h"
#include "render/MaskEvaluationCoordinator.h"
#include "render/MaskEvaluationRules.h"
#include "render/MaskRenderer.h"
#include "render/SmoothGatherRenderer.h"

#include "model/Project.h"
#include "render/FrameDirtyMarks.h"
#include "render/FrameState.h"
#include "mesh/IslandMap.h"
#include "mesh/Mesh.h"
#include "mesh/SeamSourceMap.h"
#include "mesh/SurfaceGrid.h"
#include "mesh/UvRaster.h"

#include "BenchGlContext.h"
#include "RatioReporter.h"

#include <QOpenGLFunctions_4_5_Core>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace tsln;
using namespace tsln::render;

constexpr int kGatherSize = 1024;
int g_stackSize = 2048; // --mask-size

struct Rig
{
    QOpenGLFunctions_4_5_Core* gl = nullptr;
    MaskRenderer* masks = nullptr;
    LayerTextures* textures = nullptr;
    GBufferBuilder* gbuffers = nullptr;
    SmoothGatherRenderer* gather = nullptr;
    SmoothGatherRenderer* plainGather = nullptr; // the same programs walking the grid plainly
    MaskEvaluationCoordinator* coordinator = nullptr;
    ImageLibrary* images = nullptr;
    Project* project = nullptr;
    FrameState frame;
    // 1024 gather inputs (set 1 of the G-buffer cache).
    GBufferBuilder::View view1k;
    GBufferBuilder::SmoothAux aux1k;
    GLuint colour1k = 0, target1k = 0, scratch1k = 0;
    // 2048 effect inputs.
    GLuint colour2k = 0, copy2k = 0, r8a = 0, r8b = 0, coverage2k = 0;
    uint32_t layerId = 0;
    std::shared_ptr<const Mesh> mesh; // of the mask stacks
};
Rig g;

GLuint makeTexture(GLenum internalFormat, int size, GLenum format, GLenum type, const void* data)
{
    GLuint tex = 0;
    g.gl->glCreateTextures(GL_TEXTURE_2D, 1, &tex);
    g.gl->glTextureStorage2D(tex, 1, internalFormat, size, size);
    if (data) {
        g.gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        g.gl->glTextureSubImage2D(tex, 0, 0, 0, size, size, format, type, data);
        g.gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    return tex;
}

std::vector<uint8_t> pattern(int size, int channels)
{
    std::vector<uint8_t> out(size_t(size) * size * size_t(channels));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            for (int c = 0; c < channels; ++c)
                out[(size_t(y) * size + x) * size_t(channels) + size_t(c)] =
                    uint8_t(128 + 127 * std::sin(x * 0.02f * (c + 1)) * std::cos(y * 0.017f));
    return out;
}

// Heavy passes skip the warm-up run: on a software rasteriser one run of them takes minutes.
void timePasses(benchmark::State& state, const std::function<void()>& pass, int size, bool warmUp = true)
{
    if (warmUp)
        pass();
    g.gl->glFinish();
    for (auto _ : state) {
        pass();
        g.gl->glFinish();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * size * size);
}

void copy(GLuint from, GLuint to, int size)
{
    g.gl->glCopyImageSubData(from, GL_TEXTURE_2D, 0, 0, 0, 0, to, GL_TEXTURE_2D, 0, 0, 0, 0, size, size, 1);
}

// A UV sphere of radius 1: u follows the longitude, v the latitude; smooth normals.
std::shared_ptr<const Mesh> makeSphere(int segments, int rings)
{
    auto mesh = std::make_shared<Mesh>();
    auto vertex = [&](int i, int j) {
        Mesh::Vertex v;
        const float lon = 2.0f * 3.1415927f * float(i) / float(segments);
        const float lat = 3.1415927f * float(j) / float(rings);
        const float p[3] = {std::sin(lat) * std::cos(lon), -std::cos(lat), std::sin(lat) * std::sin(lon)};
        for (int k = 0; k < 3; ++k)
            v.position[k] = v.normal[k] = p[k];
        v.uv[0] = float(i) / float(segments);
        v.uv[1] = float(j) / float(rings);
        return v;
    };
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < segments; ++i)
            for (auto [a, b] : {std::pair{0, 0}, {0, 1}, {1, 1}, {0, 0}, {1, 1}, {1, 0}}) {
                mesh->indices.push_back(uint32_t(mesh->vertices.size()));
                mesh->vertices.push_back(vertex(i + a, j + b));
            }
    mesh->subMeshes.push_back({"sphere", 0, uint32_t(mesh->indices.size()), 0});
    mesh->materialNames = {"Material"};
    for (int k = 0; k < 3; ++k) {
        mesh->boundsMin[k] = -1.0f;
        mesh->boundsMax[k] = 1.0f;
    }
    return mesh;
}

// ---- 1024: the gather against a copy and the UV-space blur --------------------------------------------

void BM_Copy1024(benchmark::State& s) { timePasses(s, [] { copy(g.colour1k, g.target1k, kGatherSize); }, kGatherSize); }

void BM_Gather(benchmark::State& s)
{
    const float radius = float(s.range(0));
    timePasses(
        s,
        [radius] {
            for (int y = 0; y < kGatherSize; y += 512)
                for (int x = 0; x < kGatherSize; x += 512) {
                    g.gather->dispatch(g.colour1k, g.target1k, g.view1k.worldPosTex, g.view1k.worldNormalTex,
                                       g.view1k.uvMaskTex, g.aux1k.localWidthTex, *g.aux1k.grid, radius,
                                       SmoothGatherRenderer::kSigmaRatio, kGatherSize, x, y, 512, 512);
                    g.gl->glFlush();
                }
        },
        kGatherSize, false);
}

void BM_UvBlur(benchmark::State& s)
{
    const float sigma = float(s.range(0)) * SmoothGatherRenderer::kSigmaRatio;
    const float kernel = std::ceil(3.0f * sigma);
    timePasses(
        s,
        [sigma, kernel] {
            MaskRenderer::FilterInputs in;
            in.textureSize = kGatherSize;
            in.srcMask = in.auxMask = g.colour1k;
            in.outputTex = g.scratch1k;
            in.params = {sigma, kernel, 1.0f, 0.0f};
            g.masks->dispatchColorFilterBlur(in);
            in.srcMask = in.auxMask = g.scratch1k;
            in.outputTex = g.target1k;
            in.params = {sigma, kernel, 0.0f, 1.0f};
            g.masks->dispatchColorFilterBlur(in);
        },
        kGatherSize);
}

// ---- 2048: mask stacks and effects ---------------------------------------------------------------------

Layer& maskedLayer() { return *g.project->textureSets[0].layerStack.findLayer(g.layerId); }

void setStack(std::vector<MaskEntry> entries)
{
    LayerMask& mask = *maskedLayer().mask;
    mask.stack.clear();
    mask.nextEntryId = 1;
    for (MaskEntry& e : entries) {
        e.id = mask.nextEntryId++;
        mask.stack.push_back(std::move(e));
    }
}

// A whole evaluation: what a large canvas leaves open for later frames is finished at once.
void evaluate()
{
    g.coordinator->run(MeshRenderer::FrameInputs{}, g.frame, g.project);
    g.coordinator->finishOpenWork(g.frame, g.project);
}

void BM_SixR8Copies(benchmark::State& s)
{
    timePasses(
        s,
        [] {
            for (int i = 0; i < 6; ++i)
                copy(i % 2 ? g.r8b : g.r8a, i % 2 ? g.r8a : g.r8b, g_stackSize);
        },
        g_stackSize);
}

std::vector<MaskEntry> sixEntries()
{
    MaskEntry blur = makeMaskFilterEntry(FilterType::Blur);
    std::get<FilterBlurParams>(blur.params).radiusPx = 16.0f; // past the gather bound at 2048: the UV blur
    return {makeMaskGeneratorEntry(GeneratorType::CurvatureWear), makeMaskGeneratorEntry(GeneratorType::AOCavity),
            makeMaskGeneratorEntry(GeneratorType::Slope), makeMaskGeneratorEntry(GeneratorType::Position),
            makeMaskFilterEntry(FilterType::Levels), blur};
}

void BM_SixEntryStack(benchmark::State& s)
{
    setStack(sixEntries());
    timePasses(s, evaluate, g_stackSize);
}

// One entry of the six alone, by its index in the stack.
void BM_StackEntry(benchmark::State& s)
{
    setStack({sixEntries()[size_t(s.range(0))]});
    timePasses(s, evaluate, g_stackSize);
}

void surfaceBlur(benchmark::State& s, bool cached)
{
    MaskEntry blur = makeMaskFilterEntry(FilterType::Blur);
    std::get<FilterBlurParams>(blur.params).radiusPx = float(s.range(0));
    setStack({makeMaskGeneratorEntry(GeneratorType::Position), blur});
    timePasses(
        s,
        [cached] {
            if (!cached)
                ++g.frame.changeCounters[0]; // a new key: the gather runs again
            evaluate();
        },
        g_stackSize, cached);
}
void BM_SurfaceBlurFirst(benchmark::State& s) { surfaceBlur(s, false); }

// A first evaluation as frames run it, a budget's worth per call with nothing between the calls (so
// each call gets the budget's floor); the time is that of the longest call.
void BM_SurfaceBlurSliced(benchmark::State& s)
{
    MaskEntry blur = makeMaskFilterEntry(FilterType::Blur);
    std::get<FilterBlurParams>(blur.params).radiusPx = float(s.range(0));
    setStack({makeMaskGeneratorEntry(GeneratorType::Position), blur});
    for (auto _ : s) {
        ++g.frame.changeCounters[0];
        double longest = 0.0, total = 0.0;
        int calls = 0;
        auto call = [&](const std::function<void()>& work) {
            const auto start = std::chrono::steady_clock::now();
            work();
            g.gl->glFinish();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            longest = std::max(longest, seconds);
            total += seconds;
            ++calls;
        };
        call([] { g.coordinator->run(MeshRenderer::FrameInputs{}, g.frame, g.project); });
        while (g.coordinator->hasOpenWork())
            call([] { g.coordinator->runOpenWork(g.frame, g.project); });
        s.SetIterationTime(longest);
        s.counters["calls"] = calls;
        s.counters["total_s"] = total;
    }
}
void BM_SurfaceBlurCached(benchmark::State& s) { surfaceBlur(s, true); }

// One part of what a first surface blur builds before it gathers, by index: 0 the CPU UV raster of
// coverage and world positions, 1 the island map, 2 the seam map, 3 the surface grid (1-3 from the
// raster's planes, made untimed), 4 the set's G-buffer entry made anew, 5 its smoothing inputs
// (seam map, grid and local widths, uploaded) after it.
void BM_SurfaceBlurSetupPart(benchmark::State& s)
{
    const int part = int(s.range(0));
    const int n = g_stackSize;
    std::vector<uint8_t> coverage;
    std::vector<float> positions;
    if (part >= 1 && part <= 3) {
        UvRasterOutputs planes;
        planes.coverageMask = &coverage;
        planes.worldPos = &positions;
        computeUvRaster(*g.mesh, n, 0, planes);
    }
    for (auto _ : s) {
        switch (part) {
        case 0: {
            UvRasterOutputs planes;
            planes.coverageMask = &coverage;
            planes.worldPos = &positions;
            computeUvRaster(*g.mesh, n, 0, planes);
            break;
        }
        case 1:
            benchmark::DoNotOptimize(computeIslandMap(n, coverage).data());
            break;
        case 2:
            benchmark::DoNotOptimize(SeamSourceMap::compute(n, coverage, positions, g.mesh->boundsMin,
                                                            g.mesh->boundsMax, GBufferBuilder::kSeamBand)
                                         .data());
            break;
        case 3:
            benchmark::DoNotOptimize(
                SurfaceGrid::build(n, coverage, positions, g.mesh->boundsMin, g.mesh->boundsMax).entryData.data());
            break;
        case 4:
        case 5: {
            s.PauseTiming();
            g.gbuffers->invalidate(0);
            g.gl->glFinish();
            if (part == 5) {
                g.gbuffers->gbufferFor(0, g.mesh, n);
                g.gl->glFinish();
            }
            s.ResumeTiming();
            if (part == 4)
                g.gbuffers->gbufferFor(0, g.mesh, n);
            else
                g.gbuffers->ensureSmoothAux(0);
            g.gl->glFinish();
            break;
        }
        default:
            break;
        }
    }
    if (part >= 4) { // the runs after this one read the entry and its inputs
        g.gbuffers->gbufferFor(0, g.mesh, n);
        g.gbuffers->ensureSmoothAux(0);
        g.gl->glFinish();
    }
}

// The first gather of a new G-buffer entry (the entry itself made beforehand, untimed), as frames run
// it, until the gather holds the set's smoothing inputs: the longest call of the window thread. Arg 0
// builds the inputs in place, inside the call that needs them; arg 1 has the G-buffer's worker build
// them while the calls wait, the frames idling 10 ms between calls. The gather is dropped after.
void BM_FirstGatherSetup(benchmark::State& s)
{
    const bool worker = s.range(0) != 0;
    MaskEntry blur = makeMaskFilterEntry(FilterType::Blur);
    std::get<FilterBlurParams>(blur.params).radiusPx = 1.0f;
    setStack({makeMaskGeneratorEntry(GeneratorType::Position), blur});
    g.gbuffers->setBackgroundFrom(worker ? std::min(g_stackSize, GBufferBuilder::kBackgroundFrom) : g_stackSize + 1);
    for (auto _ : s) {
        g.gbuffers->invalidate(0);
        g.gbuffers->gbufferFor(0, g.mesh, g_stackSize);
        g.gl->glFinish();
        double longest = 0.0;
        int calls = 0;
        const auto first = std::chrono::steady_clock::now();
        do {
            if (calls > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto start = std::chrono::steady_clock::now();
            if (calls == 0)
                g.coordinator->run(MeshRenderer::FrameInputs{}, g.frame, g.project);
            else
                g.coordinator->runOpenWork(g.frame, g.project);
            g.gl->glFinish();
            longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            ++calls;
        } while (g.gbuffers->smoothAuxBuilding(0) && g.coordinator->hasOpenWork());
        s.SetIterationTime(longest);
        s.counters["calls"] = calls;
        s.counters["ready_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
        g.coordinator->dropOpenWork();
    }
    g.gbuffers->setBackgroundFrom(GBufferBuilder::kBackgroundFrom);
}

// The evaluation after an edit of the set that leaves the blur's inputs as they were (a layer
// added: the whole set marked, masks evaluated again), as the frame applies its marks.
void BM_SurfaceBlurAfterLayerAdd(benchmark::State& s)
{
    MaskEntry blur = makeMaskFilterEntry(FilterType::Blur);
    std::get<FilterBlurParams>(blur.params).radiusPx = float(s.range(0));
    setStack({makeMaskGeneratorEntry(GeneratorType::Position), blur});
    FrameDirtyMarks layerAdded;
    layerAdded.composite = true;
    layerAdded.sets = {0};
    layerAdded.reevaluateMasks = true;
    timePasses(
        s,
        [&layerAdded] {
            applyFrameDirtyMarks(g.frame, layerAdded);
            evaluate();
        },
        g_stackSize);
}

// The surface blur's gather alone over a fixed 256 x 256 region in the middle of the 2048 set (the
// sphere's equator), as the first evaluation runs it, by blur radius; arg 1 walks the grid plainly
// (a search per cell of the box, every entry's distance), the reference of the indexed walk.
void BM_SurfaceGatherRegion(benchmark::State& s)
{
    const float radius = maskeval::surfaceGatherRadius(float(s.range(0)), g_stackSize);
    SmoothGatherRenderer* gather = s.range(1) != 0 ? g.plainGather : g.gather;
    const GBufferBuilder::View view = g.gbuffers->gbufferFor(0, g.mesh, g_stackSize);
    const GBufferBuilder::SmoothAux aux = g.gbuffers->ensureSmoothAux(0);
    const int side = std::min(256, g_stackSize);
    const int origin = (g_stackSize - side) / 2;
    timePasses(
        s,
        [&] {
            gather->dispatchMask(g.r8a, g.r8b, view.worldPosTex, view.worldNormalTex, view.uvMaskTex,
                                 aux.localWidthTex, *aux.grid, radius, SmoothGatherRenderer::kSigmaRatio, g_stackSize,
                                 origin, origin, side, side, 1);
        },
        side, false);
}

void BM_CopyRgba8(benchmark::State& s) { timePasses(s, [] { copy(g.colour2k, g.copy2k, g_stackSize); }, g_stackSize); }

void BM_EffectStack(benchmark::State& s)
{
    EffectStack effects;
    MaskEntry levels = makeMaskFilterEntry(FilterType::Levels);
    std::get<FilterLevelsParams>(levels.params).inMid = 0.4f;
    MaskEntry hsl = makeMaskFilterEntry(FilterType::HSL);
    std::get<FilterHSLParams>(hsl.params).saturation = 0.7f;
    MaskEntry kuwahara = makeMaskFilterEntry(FilterType::Kuwahara);
    std::get<FilterKuwaharaParams>(kuwahara.params).radiusPx = 8.0f;
    effects.stack = {levels, hsl, kuwahara};
    const TextureSet& set = g.project->textureSets[0];
    timePasses(
        s,
        [&] {
            std::vector<unsigned> folders, views;
            runLayerColorEffects(g.gl, g.masks, g.textures, 0, g.layerId, false, effects, g.colour2k, g_stackSize,
                                 false, false, int(ChannelKind::BaseColor), set, 0, g.images, g.project,
                                 g.coverage2k, folders, views);
            for (unsigned f : folders)
                g.textures->releaseFolderBuf(0, f);
        },
        g_stackSize);
}

BENCHMARK(BM_Copy1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gather)->Arg(3)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UvBlur)->Arg(3)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SixR8Copies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SixEntryStack)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StackEntry)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SurfaceBlurFirst)->Arg(1)->Arg(8)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SurfaceBlurSliced)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_SurfaceBlurCached)->Arg(1)->Arg(8)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SurfaceBlurSetupPart)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SurfaceBlurAfterLayerAdd)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SurfaceGatherRegion)->Args({1, 0})->Args({1, 1})->Args({8, 0})->Args({8, 1})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CopyRgba8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EffectStack)->Unit(benchmark::kMillisecond)->Iterations(2);
// Last: it makes the set's G-buffer entry anew, whose textures the runs above read.
BENCHMARK(BM_FirstGatherSetup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Random-looking but smooth mesh maps, marked Baked.
void bakeMaps()
{
    TextureSet& set = g.project->textureSets[0];
    const size_t n = size_t(g_stackSize) * g_stackSize;
    std::vector<float> scalar(n), vec4(n * 4);
    for (int y = 0; y < g_stackSize; ++y)
        for (int x = 0; x < g_stackSize; ++x) {
            const size_t i = size_t(y) * g_stackSize + x;
            scalar[i] = 0.5f + 0.5f * std::sin(x * 0.01f) * std::cos(y * 0.013f);
            for (int c = 0; c < 3; ++c)
                vec4[i * 4 + size_t(c)] = 0.5f + 0.5f * std::sin((x + 31 * c) * 0.004f + y * 0.002f);
            vec4[i * 4 + 3] = 1.0f;
        }
    for (BakedMap map : {BakedMap::Curvature, BakedMap::AO}) {
        const GLuint tex = g.textures->ensureBakeTex(0, map);
        g.gl->glTextureSubImage2D(tex, 0, 0, 0, g_stackSize, g_stackSize, GL_RED, GL_FLOAT, scalar.data());
        set.status[size_t(map)] = BakedMapStatus::Baked;
    }
    for (BakedMap map : {BakedMap::WorldNormal, BakedMap::Position}) {
        const GLuint tex = g.textures->ensureBakeTex(0, map);
        g.gl->glTextureSubImage2D(tex, 0, 0, 0, g_stackSize, g_stackSize, GL_RGBA, GL_FLOAT, vec4.data());
        set.status[size_t(map)] = BakedMapStatus::Baked;
    }
}

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--mask-size=", 0) != 0)
            continue;
        g_stackSize = std::max(std::atoi(arg.c_str() + 12), 8);
        std::copy(argv + i + 1, argv + argc, argv + i);
        --argc;
        --i;
    }
    const tsln::bench::BenchGlSession session("MaskEvaluationBench", argc, argv);
    g.gl = session.gl();
    if (!g.gl)
        return 1;

    MaskRenderer masks(g.gl);
    masks.initialize();
    const GLuint sampler = tsln::bench::makeLinearClampSampler(g.gl);
    masks.linearClampSampler = sampler;
    LayerTextures textures(g.gl);
    textures.initialize();
    GBufferBuilder gbuffers(g.gl);   // the 2048 set of the mask stacks
    gbuffers.initialize();
    GBufferBuilder gbuffers1k(g.gl); // the 1024 gather canvas
    gbuffers1k.initialize();
    SmoothGatherRenderer gather(g.gl);
    gather.initialize();
    SmoothGatherRenderer plainGather(g.gl, SmoothGatherRenderer::Walk::Plain);
    plainGather.initialize();
    ImageLibrary images;
    images.gl = g.gl;
    MaskEvaluationCoordinator coordinator(g.gl, &masks, &textures, &gbuffers, &gather, &images);
    coordinator.filterCacheDisabled = false;
    if (!masks.ready() || gather.maskProgram() == 0 || gather.colorProgram() == 0 || plainGather.maskProgram() == 0) {
        std::fprintf(stderr, "MaskEvaluationBench: a program did not build\n");
        return 1;
    }
    g.masks = &masks;
    g.textures = &textures;
    g.gbuffers = &gbuffers;
    g.gather = &gather;
    g.plainGather = &plainGather;
    g.images = &images;
    g.coordinator = &coordinator;

    // Enough segments that the sphere's triangles cover the canvas smoothly.
    const std::shared_ptr<const Mesh> sphere = makeSphere(256, 128);
    g.view1k = gbuffers1k.gbufferFor(0, sphere, kGatherSize);
    g.aux1k = gbuffers1k.ensureSmoothAux(0);
    if (!g.view1k.valid || !g.aux1k.grid || g.aux1k.localWidthTex == 0) {
        std::fprintf(stderr, "MaskEvaluationBench: no surface grid at %d\n", kGatherSize);
        return 1;
    }
    const std::vector<uint8_t> rgba1k = pattern(kGatherSize, 4);
    g.colour1k = makeTexture(GL_RGBA8, kGatherSize, GL_RGBA, GL_UNSIGNED_BYTE, rgba1k.data());
    g.target1k = makeTexture(GL_RGBA8, kGatherSize, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g.scratch1k = makeTexture(GL_RGBA8, kGatherSize, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);

    Project project;
    project.textureSets = {TextureSet::makeWithChannels("S", g_stackSize, {ChannelKind::BaseColor})};
    Layer& layer = project.textureSets[0].layerStack.layers.back();
    layer.mask = LayerMask{};
    g.layerId = layer.id;
    g.project = &project;
    textures.syncToProject(&project);
    coordinator.setMesh(sphere);
    g.mesh = sphere;
    bakeMaps();
    g.coverage2k = gbuffers.gbufferFor(0, sphere, g_stackSize).uvMaskTex;
    const std::vector<uint8_t> rgba2k = pattern(g_stackSize, 4);
    const std::vector<uint8_t> r82k = pattern(g_stackSize, 1);
    g.colour2k = makeTexture(GL_RGBA8, g_stackSize, GL_RGBA, GL_UNSIGNED_BYTE, rgba2k.data());
    g.copy2k = makeTexture(GL_RGBA8, g_stackSize, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g.r8a = makeTexture(GL_R8, g_stackSize, GL_RED, GL_UNSIGNED_BYTE, r82k.data());
    g.r8b = makeTexture(GL_R8, g_stackSize, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    g.gl->glFinish();

    const int result = tsln::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Gather/3", "BM_Copy1024", "gather r=3 vs copy"},
        {"BM_Gather/16", "BM_Copy1024", "gather r=16 vs copy"},
        {"BM_Gather/64", "BM_Copy1024", "gather r=64 vs copy"},
        {"BM_Gather/3", "BM_UvBlur/3", "gather r=3 vs UV blur"},
        {"BM_Gather/16", "BM_UvBlur/16", "gather r=16 vs UV blur"},
        {"BM_Gather/64", "BM_UvBlur/64", "gather r=64 vs UV blur"},
        {"BM_SixEntryStack", "BM_SixR8Copies", "six-entry stack vs six copies"},
        {"BM_StackEntry/0", "BM_SixR8Copies", "  Curvature Wear alone vs six copies"},
        {"BM_StackEntry/1", "BM_SixR8Copies", "  AO Cavity alone vs six copies"},
        {"BM_StackEntry/2", "BM_SixR8Copies", "  Slope alone vs six copies"},
        {"BM_StackEntry/3", "BM_SixR8Copies", "  Position alone vs six copies"},
        {"BM_StackEntry/4", "BM_SixR8Copies", "  Levels alone vs six copies"},
        {"BM_StackEntry/5", "BM_SixR8Copies", "  UV Blur r=16 alone vs six copies"},
        {"BM_SurfaceBlurFirst/1", "BM_SurfaceBlurCached/1", "surface blur 1: first vs cached"},
        {"BM_SurfaceBlurFirst/8", "BM_SurfaceBlurCached/8", "surface blur 8: first vs cached"},
        {"BM_SurfaceBlurFirst/32", "BM_SurfaceBlurCached/32", "surface blur 32: first vs cached"},
        {"BM_SurfaceBlurFirst/64", "BM_SurfaceBlurCached/64", "surface blur 64: first vs cached"},
        {"BM_SurfaceBlurSetupPart/0", "BM_SurfaceBlurCached/8", "  its UV raster (CPU) vs surface blur 8 cached"},
        {"BM_SurfaceBlurSetupPart/1", "BM_SurfaceBlurCached/8", "  its island map (CPU) vs surface blur 8 cached"},
        {"BM_SurfaceBlurSetupPart/2", "BM_SurfaceBlurCached/8", "  its seam map (CPU) vs surface blur 8 cached"},
        {"BM_SurfaceBlurSetupPart/3", "BM_SurfaceBlurCached/8", "  its surface grid (CPU) vs surface blur 8 cached"},
        {"BM_SurfaceBlurSetupPart/4", "BM_SurfaceBlurCached/8", "  its G-buffer entry vs surface blur 8 cached"},
        {"BM_SurfaceBlurSetupPart/5", "BM_SurfaceBlurCached/8", "  its smoothing inputs vs surface blur 8 cached"},
        {"BM_SurfaceBlurSliced/1", "BM_SurfaceBlurCached/1", "surface blur 1: longest slice vs cached"},
        {"BM_SurfaceBlurSliced/8", "BM_SurfaceBlurCached/8", "surface blur 8: longest slice vs cached"},
        {"BM_SurfaceBlurAfterLayerAdd/1", "BM_SurfaceBlurCached/1", "surface blur 1: after a layer add vs cached"},
        {"BM_SurfaceBlurAfterLayerAdd/8", "BM_SurfaceBlurCached/8", "surface blur 8: after a layer add vs cached"},
        {"BM_SurfaceGatherRegion/1/0", "BM_SurfaceGatherRegion/1/1", "surface blur 1, 256 region: indexed vs plain walk"},
        {"BM_SurfaceGatherRegion/8/0", "BM_SurfaceGatherRegion/8/1", "surface blur 8, 256 region: indexed vs plain walk"},
        {"BM_EffectStack", "BM_CopyRgba8", "effect stack vs RGBA8 copy"},
        {"BM_FirstGatherSetup/1", "BM_FirstGatherSetup/0", "first gather's setup: longest call, worker vs in place"},
        {"BM_FirstGatherSetup/1", "BM_SurfaceBlurSliced/1", "first gather's setup on the worker vs a sliced gather's"},
    });

    for (GLuint tex : {g.colour1k, g.target1k, g.scratch1k, g.colour2k, g.copy2k, g.r8a, g.r8b})
        g.gl->glDeleteTextures(1, &tex);
    images.shutdown();
    gather.shutdown();
    plainGather.shutdown();
    gbuffers.shutdown();
    gbuffers1k.shutdown();
    textures.shutdown();
    masks.shutdown();
    g.gl->glDeleteSamplers(1, &sampler);
    return result;
}
