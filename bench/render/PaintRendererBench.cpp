// The cost of one dab, brush path and airbrush batch, at 1024, 2048 and 4096 texels on a grid of
// 20,000 triangles and on one of a million, with a brush of 2 % of the mesh's size: each dab drawing
// only what it can reach, against the same dabs drawn over the whole mesh and the whole target,
// and against the floor, a pass-through raster of only the dab's own square (with the brush path's
// barrier after each). Figures are per dab. Also a batch of two dabs of one texel footprint at every
// canvas size, at 4096 beside 1024 (what a batch costs beyond its dabs' texels), and the same batch
// right after a change of camera, with the camera prepass drawn where the batch reads it beside it
// drawn whole as before (figures per batch). Needs an X display with OpenGL 4.5:
// xvfb-run ./tsln_bench_PaintRenderer (the whole-mesh runs at 4096 on the large grid take minutes
// on a software rasteriser; --benchmark_filter=/0/ keeps to the small grid).
#include "mesh/Mesh.h"
#include "render/GlShaderUtil.h"
#include "render/MeshPaintBvh.h"
#include "render/MeshRenderer.h"
#include "render/PaintReach.h"
#include "render/PaintRenderer.h"

#include "BenchGlContext.h"
#include "BenchGridMesh.h"
#include "RatioReporter.h"

#include <QOpenGLFunctions_4_5_Core>

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tsln;

constexpr float kBrushRadius = 0.01f; // 2 % of the unit square across
constexpr int kReachedDabs = 64;      // per iteration
constexpr int kMeshes = 2;
constexpr int kSizes[] = {1024, 2048, 4096};

QOpenGLFunctions_4_5_Core* g_gl = nullptr;

struct MeshScene {
    std::unique_ptr<render::MeshRenderer> meshes;
    std::shared_ptr<Mesh> mesh;
    render::MeshPaintBvh bvh;
    render::PaintReach reach;
};

struct Targets {
    GLuint target = 0, snapshot = 0, accum = 0, floorFbo = 0;
};

struct Scene {
    std::unique_ptr<render::PaintRenderer> paint;
    MeshScene grids[kMeshes];
    std::map<int, Targets> targets;
    GLuint floorProgram = 0;
    int prepassSize = 0;
};

Scene* g_scene = nullptr;

constexpr const char* kFloorVertex = "#version 450 core\n"
                                     "void main() {\n"
                                     "    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);\n"
                                     "    gl_Position = vec4(p, 0.0, 1.0);\n"
                                     "}\n";
constexpr const char* kFloorFragment = "#version 450 core\n"
                                       "layout(location = 0) out vec4 outColor;\n"
                                       "void main() { outColor = vec4(1.0, 0.5, 0.25, 1.0); }\n";

Scene& scene()
{
    if (g_scene)
        return *g_scene;
    g_scene = new Scene;
    Scene& s = *g_scene;
    s.paint = std::make_unique<render::PaintRenderer>(g_gl);
    s.paint->initialize();
    const GLuint vs = render::glutil::compileShader(g_gl, GL_VERTEX_SHADER, kFloorVertex, "floor.vert");
    const GLuint fs = render::glutil::compileShader(g_gl, GL_FRAGMENT_SHADER, kFloorFragment, "floor.frag");
    s.floorProgram = render::glutil::linkProgram(g_gl, vs, fs, "floor");
    g_gl->glDeleteShader(vs);
    g_gl->glDeleteShader(fs);
    return s;
}

// The grid of 20,000 triangles (0) or of a million (1), made on first use.
const MeshScene& gridFor(Scene& s, int m)
{
    MeshScene& g = s.grids[m];
    if (g.mesh)
        return g;
    g.mesh = m == 0 ? tsln::bench::makeUvGridMesh(100) : tsln::bench::makeSharedUvGridMesh(707);
    g.meshes = std::make_unique<render::MeshRenderer>(g_gl);
    g.meshes->initialize();
    g.meshes->setMesh(g.mesh);
    g.meshes->uploadMeshIfPending();
    g.bvh.build(*g.mesh);
    g.reach.build(g.mesh, g.bvh);
    return g;
}

Targets& targetsFor(Scene& s, int size)
{
    Targets& t = s.targets[size];
    if (t.target != 0)
        return t;
    t.target = tsln::bench::makeClearedTexture(g_gl, GL_RGBA8, size, {0.1f, 0.2f, 0.3f, 0.5f});
    t.snapshot = tsln::bench::makeClearedTexture(g_gl, GL_RGBA8, size, {0.1f, 0.2f, 0.3f, 0.5f});
    t.accum = tsln::bench::makeClearedTexture(g_gl, GL_R8, size, {0, 0, 0, 0});
    g_gl->glCreateFramebuffers(1, &t.floorFbo);
    g_gl->glNamedFramebufferTexture(t.floorFbo, GL_COLOR_ATTACHMENT0, t.target, 0);
    return t;
}

// An orthographic camera looking down -Z onto the unit square, as the grids lie.
std::array<float, 16> topView()
{
    return {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
}

void prepass(Scene& s, const MeshScene& g, int size)
{
    render::PaintRenderer::DepthPrepassInputs pre;
    pre.vao = g.meshes->meshVertexArray();
    pre.indexCount = g.meshes->indexCount();
    pre.viewProj = topView();
    pre.size = size;
    s.paint->dispatchDepthPrepass(pre);
}

// Dabs of the brush's size spread over the square, each swept a little from the one before.
std::vector<render::DabInstance> makeDabs(int count, int size)
{
    std::vector<render::DabInstance> dabs(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        render::DabInstance& d = dabs[size_t(i)];
        const float u = 0.1f + 0.8f * float((i * 37) % 1000) / 1000.0f;
        const float v = 0.1f + 0.8f * float((i * 91) % 1000) / 1000.0f;
        d.currWorldPos[0] = d.uv[0] = u;
        d.currWorldPos[1] = d.uv[1] = v;
        d.prevWorldPos[0] = u - 0.3f * kBrushRadius;
        d.prevWorldPos[1] = v;
        d.radius3D = d.radiusUV = kBrushRadius;
        d.radiusPx = kBrushRadius * float(size);
        d.opacity = 0.3f;
    }
    return dabs;
}

render::PaintRenderer::PaintInputs inputsFor(const MeshScene& g, const Targets& t, int size,
                                             const std::vector<render::DabInstance>& dabs, bool brush, bool reached)
{
    render::PaintRenderer::PaintInputs in;
    in.targetTex = t.target;
    in.size = size;
    in.vao = g.meshes->meshVertexArray();
    in.indexCount = g.meshes->indexCount();
    in.mesh = g.mesh.get();
    in.setIndex = 0;
    in.reach = reached ? &g.reach : nullptr;
    in.viewProj = topView();
    in.cameraPos = {0.5f, 0.5f, 2.0f};
    in.color = {0.8f, 0.3f, 0.2f, 1.0f};
    in.hardness = 0.5f;
    in.backfaceCull = true;
    in.depthOcclusion = true;
    in.doMasking = brush;
    in.snapshotTex = brush ? t.snapshot : 0;
    in.maskAccumTex = brush ? t.accum : 0;
    in.dabs = dabs.data();
    in.dabCount = int32_t(dabs.size());
    in.viewportPxW = size;
    in.viewportPxH = size;
    return in;
}

// Dabs per iteration through the whole mesh: a few, the larger the slower.
int wholeMeshDabs(int mesh, int size)
{
    return mesh == 0 && size <= 2048 ? 8 : 2;
}

// A batch of two dabs of the same texel footprint (16 texels across) at every canvas size, as a
// stroke's frame or a replay batch of a short stroke hands over: what it costs beyond its dabs'
// texels is what the canvas's size costs (figures per batch).
constexpr int kSmallBatchDabs = 2;
constexpr float kSmallBatchRadiusTexels = 8.0f;

std::vector<render::DabInstance> smallDabs(int size)
{
    auto dabs = makeDabs(kSmallBatchDabs, size);
    for (render::DabInstance& d : dabs) {
        const float r = kSmallBatchRadiusTexels / float(size);
        d.prevWorldPos[0] = d.currWorldPos[0] - 0.3f * r;
        d.radius3D = d.radiusUV = r;
        d.radiusPx = kSmallBatchRadiusTexels;
    }
    return dabs;
}

// One batch per iteration; the brush path paints its dabs one draw each. Args: mesh, size.
void paintDabs(benchmark::State& state, bool brush, bool reached, bool small = false)
{
    Scene& s = scene();
    const int m = int(state.range(0)), size = int(state.range(1));
    const MeshScene& g = gridFor(s, m);
    const Targets& t = targetsFor(s, size);
    if (s.prepassSize != size * 10 + m) {
        prepass(s, g, size);
        s.prepassSize = size * 10 + m;
    }
    const int count = small ? kSmallBatchDabs : reached ? kReachedDabs : wholeMeshDabs(m, size);
    const auto dabs = small ? smallDabs(size) : makeDabs(count, size);
    const auto in = inputsFor(g, t, size, dabs, brush, reached);
    // Untimed: the rasteriser builds its shader variants and the renderer its scratch on first use.
    const std::vector<render::DabInstance> first(dabs.begin(), dabs.begin() + 1);
    s.paint->dispatchPaint(inputsFor(g, t, size, first, brush, reached));
    g_gl->glFinish();
    for (auto _ : state) {
        s.paint->dispatchPaint(in);
        g_gl->glFinish();
    }
    state.counters[tsln::bench::RatioReporter::kPerIteration] = small ? 1 : count;
    state.counters["dabs/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsIterationInvariantRate);
}

// The same small batch, each right after a change of camera (two cameras in turn, a hair apart):
// with the prepass drawn where the batch reads it (arg 2 = 1), as the coordinators ask for it, or
// whole before the batch (arg 2 = 0), as they asked for it before. Args: mesh, size, where.
void BM_SmallBatchNewCamera(benchmark::State& state)
{
    Scene& s = scene();
    const int m = int(state.range(0)), size = int(state.range(1));
    const bool onDemand = state.range(2) != 0;
    const MeshScene& g = gridFor(s, m);
    const Targets& t = targetsFor(s, size);
    const auto dabs = smallDabs(size);
    auto in = inputsFor(g, t, size, dabs, true, true);
    render::PaintRenderer::DepthPrepassInputs pre;
    pre.vao = g.meshes->meshVertexArray();
    pre.indexCount = g.meshes->indexCount();
    pre.size = size;
    pre.meshGeneration = g.meshes->meshGeneration();
    int turn = 0;
    const auto batch = [&] {
        pre.viewProj = topView();
        pre.viewProj[12] += 1e-4f * float(++turn % 2);
        in.viewProj = pre.viewProj;
        if (onDemand)
            s.paint->requestDepthPrepass(pre);
        else
            s.paint->dispatchDepthPrepass(pre);
        s.paint->dispatchPaint(in);
        g_gl->glFinish();
    };
    batch(); // untimed: shader variants and scratch
    for (auto _ : state)
        batch();
    s.prepassSize = 0;
    state.counters[tsln::bench::RatioReporter::kPerIteration] = 1;
}

void BM_BrushSmallBatch(benchmark::State& state) { paintDabs(state, true, true, true); }
void BM_AirbrushSmallBatch(benchmark::State& state) { paintDabs(state, false, true, true); }

void BM_BrushReached(benchmark::State& state) { paintDabs(state, true, true); }
void BM_BrushWholeMesh(benchmark::State& state) { paintDabs(state, true, false); }
void BM_AirbrushReached(benchmark::State& state) { paintDabs(state, false, true); }
void BM_AirbrushWholeMesh(benchmark::State& state) { paintDabs(state, false, false); }

// The floor: per dab, a pass-through raster of exactly the dab's square, then a texture barrier.
void BM_FloorDabSquare(benchmark::State& state)
{
    Scene& s = scene();
    const int size = int(state.range(1));
    const Targets& t = targetsFor(s, size);
    const auto dabs = makeDabs(kReachedDabs, size);
    GLuint vao = 0;
    g_gl->glCreateVertexArrays(1, &vao);
    const auto raster = [&] {
        g_gl->glBindFramebuffer(GL_FRAMEBUFFER, t.floorFbo);
        g_gl->glViewport(0, 0, size, size);
        g_gl->glDisable(GL_CULL_FACE);
        g_gl->glDisable(GL_DEPTH_TEST);
        g_gl->glEnable(GL_SCISSOR_TEST);
        g_gl->glUseProgram(s.floorProgram);
        g_gl->glBindVertexArray(vao);
        for (const render::DabInstance& d : dabs) {
            const int x0 = int(std::floor((d.uv[0] - kBrushRadius) * float(size)));
            const int y0 = int(std::floor((d.uv[1] - kBrushRadius) * float(size)));
            const int side = int(std::ceil(2.0f * kBrushRadius * float(size)));
            g_gl->glScissor(x0, y0, side, side);
            g_gl->glDrawArrays(GL_TRIANGLES, 0, 3);
            g_gl->glTextureBarrier();
        }
        g_gl->glDisable(GL_SCISSOR_TEST);
        g_gl->glBindVertexArray(0);
        g_gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        g_gl->glFinish();
    };
    raster(); // untimed: the rasteriser builds its shader variant on first use
    for (auto _ : state)
        raster();
    g_gl->glDeleteVertexArrays(1, &vao);
    state.counters[tsln::bench::RatioReporter::kPerIteration] = kReachedDabs;
}

void sizesAndMeshes(benchmark::internal::Benchmark* b)
{
    for (int m = 0; m < kMeshes; ++m)
        for (int size : kSizes)
            b->Args({m, size});
}

void sizesOnly(benchmark::internal::Benchmark* b)
{
    for (int size : kSizes)
        b->Args({0, size});
}

BENCHMARK(BM_FloorDabSquare)->Apply(sizesOnly)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SmallBatchNewCamera)
    ->Args({0, 1024, 0})
    ->Args({0, 4096, 0})
    ->Args({0, 1024, 1})
    ->Args({0, 4096, 1})
    ->Args({1, 4096, 0})
    ->Args({1, 4096, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6)
    ->UseRealTime();
BENCHMARK(BM_BrushSmallBatch)->Apply(sizesOnly)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_AirbrushSmallBatch)->Apply(sizesOnly)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_BrushReached)->Apply(sizesAndMeshes)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_AirbrushReached)->Apply(sizesAndMeshes)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_BrushWholeMesh)->Apply(sizesAndMeshes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_AirbrushWholeMesh)->Apply(sizesAndMeshes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

std::vector<tsln::bench::RatioReporter::Pair> pairs()
{
    std::vector<tsln::bench::RatioReporter::Pair> out;
    const char* meshNames[kMeshes] = {"20k grid", "1M grid"};
    for (const char* path : {"Brush", "Airbrush"})
        out.push_back({std::string("BM_") + path + "SmallBatch/0/4096", std::string("BM_") + path + "SmallBatch/0/1024",
                       std::string(path) + ", batch of 2 small dabs: 4096 vs 1024"});
    for (int where : {0, 1})
        out.push_back({"BM_SmallBatchNewCamera/0/4096/" + std::to_string(where),
                       "BM_SmallBatchNewCamera/0/1024/" + std::to_string(where),
                       std::string("batch after a camera change, prepass ") + (where ? "where read" : "whole") +
                           ": 4096 vs 1024"});
    for (int m = 0; m < kMeshes; ++m)
        out.push_back({"BM_SmallBatchNewCamera/" + std::to_string(m) + "/4096/1",
                       "BM_SmallBatchNewCamera/" + std::to_string(m) + "/4096/0",
                       std::string("batch after a camera change at 4096, ") + meshNames[m] +
                           ": prepass where read vs whole"});
    for (int m = 0; m < kMeshes; ++m) {
        for (const char* path : {"Brush", "Airbrush"}) {
            for (int size : kSizes) {
                const std::string args = "/" + std::to_string(m) + "/" + std::to_string(size);
                const std::string reached = std::string("BM_") + path + "Reached" + args;
                const std::string label = std::string(path) + ", " + meshNames[m] + ", " + std::to_string(size);
                out.push_back({reached, "BM_FloorDabSquare/0/" + std::to_string(size), label + ": dab vs floor"});
                out.push_back({std::string("BM_") + path + "WholeMesh" + args, reached,
                               label + ": whole mesh vs dab"});
            }
            out.push_back({std::string("BM_") + path + "Reached/" + std::to_string(m) + "/4096",
                           std::string("BM_") + path + "Reached/" + std::to_string(m) + "/1024",
                           std::string(path) + ", " + meshNames[m] + ": dab at 4096 vs 1024"});
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    return tsln::bench::runGlBenchmarks("PaintRendererBench", argc, argv, g_gl, pairs());
}
