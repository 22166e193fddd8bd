// Stroke replay against live painting of the same dabs at 1024 x 1024 (and the brush path at 2048
// too): one layer of airbrush records (strokes of 50 dabs, each stroke one replay batch) and one of
// brush-path records, each replayed whole as after an undo, with the same operations painted live
// ten dabs a frame as the reference; dabs draw what they reach, as the renderer paints. Also the
// pre-blurred smoothing source at 1024 and 2048, and the brush layer's replay as a frame runs it
// after an undo, over calls of the least frame budget, at 1024 and 4096: its longest call beside the
// same layer replayed in one call; and the longest call of the first smoothing stroke at 2048 with
// the smoothing inputs built in place against built on a worker. And batches of two dabs of one
// texel footprint, live and replayed, in one stroke or in strokes of two, at 4096 beside 1024: what
// a batch costs beyond its dabs' texels. Needs an X display with OpenGL 4.5:
// xvfb-run ./tsln_bench_RecipeReplay. The arguments are the record count and the canvas; on a
// software rasteriser pick the small runs with --benchmark_filter='/(1000|100)/'.
#include "mesh/Mesh.h"
#include "model/Project.h"
#include "model/TextureSet.h"
#include "render/DilationRenderer.h"
#include "render/FrameBudget.h"
#include "render/FrameState.h"
#include "render/GBufferBuilder.h"
#include "render/GutterMaps.h"
#include "render/LayerTextures.h"
#include "render/MaskRenderer.h"
#include "render/MeshPaintBvh.h"
#include "render/MeshRenderer.h"
#include "render/PaintCoordinator.h"
#include "render/PaintReach.h"
#include "render/PaintRenderer.h"
#include "render/PaintSupport.h"
#include "render/RecipeReplayCoordinator.h"
#include "render/SmoothBlur.h"
#include "render/SmoothGatherRenderer.h"
#include "render/StrokeFrame.h"
#include "render/StrokeRecording.h"

#include "BenchGlContext.h"
#include "BenchGridMesh.h"
#include "RatioReporter.h"

#include <QOpenGLFunctions_4_5_Core>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tsln;

constexpr int kCanvas = 1024;
constexpr int kLargeCanvas = 2048; // texture set 1
constexpr int kHugeCanvas = 4096;  // texture set 2
constexpr int kCells = 40;            // 40 x 40 cells of two triangles
constexpr int kDabsPerStroke = 50;
constexpr int kDabsPerFrame = 10;
constexpr uint32_t kAirbrushLayer = 1;
constexpr uint32_t kBrushLayer = 2;

QOpenGLFunctions_4_5_Core* g_gl = nullptr;

std::shared_ptr<Mesh> makeGrid() { return tsln::bench::makeUvGridMesh(kCells); }

struct Scene
{
    render::MeshRenderer meshes{g_gl};
    render::PaintRenderer paint{g_gl};
    render::LayerTextures textures{g_gl};
    render::GBufferBuilder gbuffers{g_gl};
    render::MaskRenderer masks{g_gl};
    render::DilationRenderer dilation{g_gl};
    render::GutterMaps gutterMaps{&dilation, render::PaintCoordinator::kTileSize};
    render::SmoothGatherRenderer gather{g_gl};
    std::shared_ptr<Mesh> mesh;
    render::MeshPaintBvh bvh;
    render::PaintReach reach;
    render::PaintServices services;
    std::unique_ptr<render::PaintCoordinator> live;
    std::unique_ptr<render::RecipeReplayCoordinator> replay;
    Project project;
    render::FrameState state;
    render::MeshRenderer::FrameInputs frame;
    RecordCamera camera;

    // One texture set per resolution, in order, of one material that the mesh covers in set 0.
    Scene(std::shared_ptr<Mesh> paintMesh, const std::vector<int>& resolutions) : mesh(std::move(paintMesh))
    {
        meshes.initialize();
        paint.initialize();
        textures.initialize();
        gbuffers.initialize();
        masks.initialize();
        dilation.initialize();
        gather.initialize();
        meshes.setMesh(mesh);
        meshes.uploadMeshIfPending();
        services.gl = g_gl;
        services.paint = &paint;
        services.textures = &textures;
        services.meshes = &meshes;
        services.gbuffers = &gbuffers;
        services.masks = &masks;
        services.dilation = &dilation;
        services.gather = &gather;
        services.mesh = mesh;
        bvh.build(*mesh);
        reach.build(mesh, bvh);
        services.reach = &reach;
        // The composites' gutter maps, which the window's renderer has made before any stroke.
        services.gutterMap = [this](int set, const render::GBufferView& view) {
            return gutterMaps.mapFor(set, mesh, view).map;
        };
        live = std::make_unique<render::PaintCoordinator>(services, nullptr);
        replay = std::make_unique<render::RecipeReplayCoordinator>(services);

        for (int resolution : resolutions) {
            TextureSet set;
            set.resolution = resolution;
            Channel base;
            base.kind = ChannelKind::BaseColor;
            base.format = ChannelFormat::RGBA8;
            set.channels = {base};
            for (uint32_t id : {kAirbrushLayer, kBrushLayer}) {
                Layer layer;
                layer.id = id;
                layer.channelStates.resize(1);
                set.layerStack.layers.push_back(layer);
            }
            set.layerStack.recomputeNextIdAfterLoad();
            project.textureSets.push_back(set);
        }
        textures.syncToProject(&project);

        QMatrix4x4 view;
        view.lookAt(QVector3D(0.5f, 0.5f, 2.0f), QVector3D(0.5f, 0.5f, 0.0f), QVector3D(0.0f, 1.0f, 0.0f));
        QMatrix4x4 proj;
        proj.ortho(-0.5f, 0.5f, -0.5f, 0.5f, 0.1f, 10.0f);
        frame.viewProj = proj * view;
        frame.cameraPos = QVector3D(0.5f, 0.5f, 2.0f);
        frame.viewportWidth = frame.viewportHeight = 1024;
        frame.viewProj.copyDataTo(camera.viewProj.data());
        camera.position = {0.5f, 0.5f, 2.0f};
        camera.viewportPxW = camera.viewportPxH = 1024;
    }
};

Scene* g_scene = nullptr;

std::vector<PaintOperation> makeOps(uint32_t layerId, int count, bool brush, float radius = 0.03f,
                                    int dabsPerStroke = kDabsPerStroke)
{
    std::vector<PaintOperation> ops;
    for (int i = 0; i < count; ++i) {
        const float t = float(i) * 0.37f;
        PaintOperation op;
        op.layerId = layerId;
        op.channel = 0;
        op.worldPos = {0.5f + 0.4f * std::sin(t * 0.71f), 0.5f + 0.4f * std::cos(t * 0.53f), 0.0f};
        op.uv = {op.worldPos[0], op.worldPos[1]};
        op.radius3D = radius;
        op.radiusUV = radius;
        op.radiusPx = 30.0f;
        op.color = {0.8f, 0.3f, 0.2f, 1.0f};
        op.hardness = 0.5f;
        op.opacity = 0.3f;
        op.doMasking = brush;
        op.strokeId = uint32_t(1 + i / dabsPerStroke);
        ops.push_back(op);
    }
    return ops;
}

// Paints the operations live, stroke by stroke, ten dabs a frame; the layer's records are whatever
// this recorded.
void paintLive(Scene& s, const std::vector<PaintOperation>& ops, int set, int dabsPerFrame = kDabsPerFrame,
               int dabsPerStroke = kDabsPerStroke)
{
    s.project.activeTextureSetIndex = set;
    const int resolution = s.project.textureSets[size_t(set)].resolution;
    RecordedTargets recorded;
    StrokeRecordingInputs in;
    in.camera = &s.camera;
    for (size_t first = 0; first < ops.size(); first += size_t(dabsPerStroke)) {
        render::StrokeContext context;
        if (ops[first].doMasking) {
            context.maskedTextures = {s.textures.ensurePaintTex(set, ops[first].layerId, 0)};
            context.resolution = resolution;
        }
        render::beginStroke(s.state, context);
        const size_t end = std::min(ops.size(), first + size_t(dabsPerStroke));
        for (size_t f = first; f < end; f += size_t(dabsPerFrame)) {
            const std::vector<PaintOperation> chunk(ops.begin() + long(f),
                                                    ops.begin() + long(std::min(end, f + size_t(dabsPerFrame))));
            render::enqueuePaintOperations(s.state, chunk);
            recordPaintOperations(&s.project, chunk, in, recorded);
            if (f + size_t(dabsPerFrame) >= end)
                render::endStroke(s.state, 0);
            s.live->run(s.frame, s.state, &s.project);
        }
        s.live->run(s.frame, s.state, &s.project);
    }
    g_gl->glFinish();
}

// The texture set of the benchmark's canvas argument.
int setOf(const benchmark::State& state)
{
    return state.range(1) == kHugeCanvas ? 2 : state.range(1) == kLargeCanvas ? 1 : 0;
}

void runLive(benchmark::State& state, uint32_t layerId, bool brush)
{
    Scene& s = *g_scene;
    const int set = setOf(state);
    const auto ops = makeOps(layerId, int(state.range(0)), brush);
    for (auto _ : state) {
        s.project.textureSets[size_t(set)].layerStack.findLayer(layerId)->strokes.clear();
        paintLive(s, ops, set);
    }
}

// The layer of the benchmark's record count and canvas, painted live when its records differ.
void ensureRecords(benchmark::State& state, uint32_t layerId, bool brush)
{
    Scene& s = *g_scene;
    const int set = setOf(state);
    Layer* layer = s.project.textureSets[size_t(set)].layerStack.findLayer(layerId);
    if (layer->strokes.size() != size_t(state.range(0))) {
        layer->strokes.clear();
        paintLive(s, makeOps(layerId, int(state.range(0)), brush), set);
    }
}

void runReplay(benchmark::State& state, uint32_t layerId, bool brush)
{
    Scene& s = *g_scene;
    const int set = setOf(state);
    ensureRecords(state, layerId, brush);
    for (auto _ : state) {
        s.replay->rasterizeLayer(set, layerId, s.frame, &s.project, 0,
                                 render::RecipeReplayCoordinator::Clock::time_point::max());
        g_gl->glFinish();
    }
}

// The brush layer asked for as after an undo and replayed as frames run it, each call granted the
// least budget of a frame: the time is the longest call (a frame's stall), counters the calls, the
// first call (which also makes the paint renderer's depth buffers when the last replay was at another
// canvas size) and the whole replay's time.
void BM_LayerReplayInFrames(benchmark::State& state)
{
    Scene& s = *g_scene;
    const int set = setOf(state);
    ensureRecords(state, kBrushLayer, true);
    int64_t calls = 0;
    double totalMs = 0.0, firstMs = 0.0;
    for (auto _ : state) {
        s.state.replayRequested = true;
        s.state.replayLayers = {{set, kBrushLayer}};
        render::RecipeReplayCoordinator::takeUpLayerRequests(s.state, &s.project);
        double longest = 0.0;
        calls = 0;
        totalMs = 0.0;
        for (bool done = false; !done; ++calls) {
            render::FrameAllowance allowance(render::FrameBudget::kFloorNs);
            const auto start = std::chrono::steady_clock::now();
            done = s.replay->run(s.frame, s.state, &s.project, &allowance);
            g_gl->glFinish();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            longest = std::max(longest, ms);
            firstMs = calls == 0 ? ms : firstMs;
            totalMs += ms;
        }
        s.state.replayRequested = false;
        state.SetIterationTime(longest / 1000.0);
    }
    state.counters["calls"] = double(calls);
    state.counters["first_ms"] = firstMs;
    state.counters["total_ms"] = totalMs;
}

// Small batches: 40 dabs handed over two a frame, as a slow frame rate hands them over, so that
// each replay batch holds two dabs; in one stroke, or in strokes of two dabs. Every dab covers the
// same texels (a disc 24 texels across) at every canvas, so that a batch should cost the same at
// 1024 and 4096. Args: brush path (1) or airbrush (0), canvas, dabs per stroke. The figure is per
// batch: the dabs painted live (a frame each) and the layer replayed whole (one batch each, with
// the layer's clear).
constexpr int kSmallBatchOps = 40;
constexpr int kSmallBatchDabs = 2;
constexpr float kSmallBatchRadiusTexels = 12.0f;

// The scene whose set 0 is a canvas of `size`: the mesh covers set 0 alone.
Scene& sceneWithCanvas(int size)
{
    if (size == kCanvas)
        return *g_scene;
    static std::map<int, Scene*> scenes;
    Scene*& scene = scenes[size];
    if (!scene)
        scene = new Scene(makeGrid(), {size});
    return *scene;
}

struct SmallBatches
{
    Scene& scene;
    uint32_t layerId = 0;
    int perStroke = 0;
    std::vector<PaintOperation> ops;

    explicit SmallBatches(const benchmark::State& state)
        : scene(sceneWithCanvas(int(state.range(1)))), layerId(state.range(0) != 0 ? kBrushLayer : kAirbrushLayer),
          perStroke(int(state.range(2))),
          ops(makeOps(layerId, kSmallBatchOps, state.range(0) != 0, kSmallBatchRadiusTexels / float(state.range(1)),
                      perStroke))
    {
    }
    Layer& layer() { return *scene.project.textureSets[0].layerStack.findLayer(layerId); }
    void paint()
    {
        layer().strokes.clear();
        paintLive(scene, ops, 0, kSmallBatchDabs, perStroke);
    }
    void replay()
    {
        scene.replay->rasterizeLayer(0, layerId, scene.frame, &scene.project, 0,
                                     render::RecipeReplayCoordinator::Clock::time_point::max());
        g_gl->glFinish();
    }
};

void BM_LiveSmallBatches(benchmark::State& state)
{
    SmallBatches b(state);
    b.paint(); // untimed: the first stroke at a canvas makes its textures and its camera's depth
    for (auto _ : state)
        b.paint();
    state.counters[tsln::bench::RatioReporter::kPerIteration] = kSmallBatchOps / kSmallBatchDabs;
}

void BM_ReplaySmallBatches(benchmark::State& state)
{
    SmallBatches b(state);
    b.paint();
    b.replay(); // untimed: the replay's scratch
    for (auto _ : state)
        b.replay();
    state.counters[tsln::bench::RatioReporter::kPerIteration] = kSmallBatchOps / kSmallBatchDabs;
}

void smallBatchArgs(benchmark::internal::Benchmark* b)
{
    for (int brush : {1, 0})
        for (int perStroke : {kSmallBatchOps, kSmallBatchDabs})
            for (int canvas : {kCanvas, kHugeCanvas})
                b->Args({brush, canvas, perStroke});
}

void BM_LiveAirbrush(benchmark::State& state) { runLive(state, kAirbrushLayer, false); }
void BM_ReplayAirbrushLayer(benchmark::State& state) { runReplay(state, kAirbrushLayer, false); }
void BM_LiveBrush(benchmark::State& state) { runLive(state, kBrushLayer, true); }
void BM_ReplayBrushLayer(benchmark::State& state) { runReplay(state, kBrushLayer, true); }

// Makes the pre-blurred smoothing source of a grey canvas of the set, as a stroke's first smoothing
// batch makes it, at each call of the pass handed to `run`; true when it took the surface path.
template <class Run>
bool preBlur(Scene& s, int set, int res, int radius, Run&& run)
{
    const render::GBufferBuilder::View view = s.gbuffers.gbufferFor(set, s.mesh, res);
    const render::GBufferBuilder::SmoothAux aux = s.gbuffers.ensureSmoothAux(set);
    const GLuint source = s.textures.allocateRgba8(res);
    const GLuint target = s.textures.allocateRgba8(res);
    const GLuint scratch = s.textures.allocateRgba8(res);
    const float grey[4] = {0.5f, 0.4f, 0.3f, 1.0f};
    g_gl->glClearTexImage(source, 0, GL_RGBA, GL_FLOAT, grey);
    g_gl->glFinish();
    const render::SmoothBlurInputs in =
        render::smoothBlurInputs(s.services, set, view, aux, source, false, target, scratch, radius);
    run([&] {
        render::produceSmoothBlur(in);
        g_gl->glFinish();
    });
    for (GLuint t : {source, target, scratch})
        g_gl->glDeleteTextures(1, &t);
    return aux.grid && aux.grid->cellSize > 0.0f;
}

void BM_PreBlurredSmoothing(benchmark::State& state)
{
    const int res = int(state.range(0));
    const bool surface = preBlur(*g_scene, res == kCanvas ? 0 : 1, res, 8, [&](auto pass) {
        for (auto _ : state)
            pass();
    });
    state.counters["surface"] = surface ? 1 : 0;
}

// The first smoothing stroke (radius: the second argument) on a new G-buffer entry of a 2048 canvas
// (the entry made beforehand, untimed), handed over ten dabs a frame and painted as the renderer's
// frames paint it, the frames idling 10 ms between calls: the time is the longest call of the window
// thread. Arg 0 builds the set's smoothing inputs and the stroke's pre-blurred source in place,
// inside the frame of the first smoothing batch; arg 1 leaves the inputs to the G-buffer builder's
// worker and makes the source in slices of the floor budget, while the dabs wait. Counters: the
// calls, the time until every dab was painted, and the pre-blur made in one go, timed alone.
// The grid folded into gentle waves: a surface the surface grid can order, with an even density
// of texels.
constexpr float kWave = 0.12f;

float waveHeight(float x, float y)
{
    return kWave * std::sin(6.2831853f * x) * std::cos(6.2831853f * y);
}

std::shared_ptr<Mesh> makeWaves()
{
    std::shared_ptr<Mesh> mesh = tsln::bench::makeUvGridMesh(kCells * 2);
    for (Mesh::Vertex& v : mesh->vertices)
        v.position[2] = waveHeight(v.position[0], v.position[1]);
    mesh->boundsMin[2] = -kWave;
    mesh->boundsMax[2] = kWave;
    return mesh;
}

void BM_FirstSmoothStroke(benchmark::State& state)
{
    static Scene* waves = new Scene(makeWaves(), {kLargeCanvas});
    Scene& s = *waves;
    const bool worker = state.range(0) != 0;
    const int set = 0;
    s.project.activeTextureSetIndex = set;
    s.gbuffers.setBackgroundFrom(worker ? kLargeCanvas : kLargeCanvas + 1);
    std::vector<PaintOperation> ops = makeOps(kBrushLayer, kDabsPerStroke, true);
    for (PaintOperation& op : ops) {
        op.worldPos[2] = waveHeight(op.worldPos[0], op.worldPos[1]);
        op.smooth = true;
        op.smoothRadius = int(state.range(1));
    }
    int calls = 0;
    double paintedAfter = 0.0;
    for (auto _ : state) {
        s.gbuffers.invalidate(set);
        s.gutterMaps.mapFor(set, s.mesh, s.gbuffers.gbufferFor(set, s.mesh, kLargeCanvas));
        render::StrokeContext context;
        context.maskedTextures = {s.textures.ensurePaintTex(set, kBrushLayer, 0)};
        context.resolution = kLargeCanvas;
        g_gl->glFinish();
        double longest = 0.0;
        calls = 0;
        const auto first = std::chrono::steady_clock::now();
        render::beginStroke(s.state, context);
        for (size_t handed = 0; handed < ops.size() || s.state.paintOpsWaiting || !s.state.paintOps.empty(); ++calls) {
            if (calls > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (handed < ops.size()) {
                const size_t end = std::min(ops.size(), handed + kDabsPerFrame);
                render::enqueuePaintOperations(s.state, {ops.begin() + long(handed), ops.begin() + long(end)});
                handed = end;
                if (handed == ops.size())
                    render::endStroke(s.state, set);
            }
            const auto start = std::chrono::steady_clock::now();
            // Without an allowance the source is made whole, in the batch's call.
            render::FrameAllowance allowance(render::FrameBudget::kFloorNs);
            s.live->run(s.frame, s.state, &s.project, true, worker ? &allowance : nullptr);
            g_gl->glFinish();
            longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        paintedAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
        s.live->run(s.frame, s.state, &s.project, true);
        state.SetIterationTime(longest);
    }
    // The pre-blur alone, in one go.
    double blurMs = 0.0;
    preBlur(s, set, kLargeCanvas, int(state.range(1)), [&](auto pass) {
        const auto start = std::chrono::steady_clock::now();
        pass();
        blurMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    });
    state.counters["calls"] = double(calls);
    state.counters["painted_s"] = paintedAfter;
    state.counters["preblur_ms"] = blurMs;
    s.gbuffers.setBackgroundFrom(render::GBufferBuilder::kBackgroundFrom);
}

BENCHMARK(BM_LiveSmallBatches)->Apply(smallBatchArgs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReplaySmallBatches)->Apply(smallBatchArgs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LiveAirbrush)->Args({10000, kCanvas})->Args({1000, kCanvas})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReplayAirbrushLayer)->Args({10000, kCanvas})->Args({1000, kCanvas})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LiveBrush)->Args({1000, kCanvas})->Args({100, kCanvas})->Args({1000, kLargeCanvas})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ReplayBrushLayer)->Args({1000, kCanvas})->Args({100, kCanvas})->Args({1000, kLargeCanvas})->Args({1000, kHugeCanvas})->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_LayerReplayInFrames)->Args({1000, kCanvas})->Args({1000, kHugeCanvas})->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PreBlurredSmoothing)->Arg(1024)->Arg(2048)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FirstSmoothStroke)->Args({0, 1})->Args({1, 1})->Args({0, 8})->Args({1, 8})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    const tsln::bench::BenchGlSession session("RecipeReplayBench", argc, argv);
    g_gl = session.gl();
    if (!g_gl)
        return 1;
    g_scene = new Scene(makeGrid(), {kCanvas, kLargeCanvas, kHugeCanvas});
    std::vector<tsln::bench::RatioReporter::Pair> pairs;
    for (const char* how : {"Live", "Replay"})
        for (int brush : {1, 0})
            for (int perStroke : {kSmallBatchOps, kSmallBatchDabs}) {
                const auto name = [&](int canvas) {
                    return std::string("BM_") + how + "SmallBatches/" + std::to_string(brush) + "/" +
                           std::to_string(canvas) + "/" + std::to_string(perStroke);
                };
                pairs.push_back({name(kHugeCanvas), name(kCanvas),
                                 std::string(how) + (brush ? " brush" : " airbrush") + " batch of 2, strokes of " +
                                     std::to_string(perStroke) + ": 4096 vs 1024"});
            }
    pairs.insert(pairs.end(), {
        {"BM_ReplayAirbrushLayer/10000/1024", "BM_LiveAirbrush/10000/1024", "replay 10000 airbrush records"},
        {"BM_ReplayBrushLayer/1000/1024", "BM_LiveBrush/1000/1024", "replay 1000 brush records"},
        {"BM_ReplayBrushLayer/1000/2048", "BM_LiveBrush/1000/2048", "replay 1000 brush records at 2048"},
        {"BM_ReplayAirbrushLayer/1000/1024", "BM_LiveAirbrush/1000/1024", "replay 1000 airbrush records"},
        {"BM_ReplayBrushLayer/100/1024", "BM_LiveBrush/100/1024", "replay 100 brush records"},
        {"BM_LayerReplayInFrames/1000/1024", "BM_ReplayBrushLayer/1000/1024", "longest frame call, 1000 at 1024"},
        {"BM_LayerReplayInFrames/1000/4096", "BM_ReplayBrushLayer/1000/4096", "longest frame call, 1000 at 4096"},
        {"BM_FirstSmoothStroke/1/1", "BM_FirstSmoothStroke/0/1",
         "first smoothing stroke at 2048, radius 1, longest call: worker and slices / in place"},
        {"BM_FirstSmoothStroke/1/8", "BM_FirstSmoothStroke/0/8",
         "first smoothing stroke at 2048, radius 8, longest call: worker and slices / in place"},
    });
    return tsln::bench::runBenchmarksWithRatios(argc, argv, pairs);
}
