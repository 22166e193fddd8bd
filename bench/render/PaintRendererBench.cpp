// Dabs per second into a 2048 x 2048 target on a mesh of 20000 triangles: one airbrush batch, and
// brush-path dabs one draw each, against the floor of rasterising the same mesh in UV space the
// same number of times with a pass-through fragment shader (instanced for the batch, one draw each
// for the brush path). Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_PaintRenderer
// The dab count is the benchmark argument; on a software rasteriser, where 20000 dabs take the
// better part of an hour, pick the 1000-dab runs with --benchmark_filter=/1000/.
#include "mesh/Mesh.h"
#include "render/GlShaderUtil.h"
#include "render/MeshRenderer.h"
#include "render/PaintRenderer.h"

#include "BenchGlContext.h"
#include "BenchGridMesh.h"
#include "RatioReporter.h"

#include <QOpenGLFunctions_4_5_Core>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace tsln;

constexpr int kTarget = 2048;
constexpr int kCells = 100; // 100 x 100 cells of two triangles

QOpenGLFunctions_4_5_Core* g_gl = nullptr;

struct Scene {
    std::unique_ptr<render::MeshRenderer> meshes;
    std::unique_ptr<render::PaintRenderer> paint;
    std::shared_ptr<Mesh> mesh;
    GLuint target = 0, snapshot = 0, accum = 0;
    GLuint floorProgram = 0, floorFbo = 0;
};

Scene* g_scene = nullptr;

std::shared_ptr<Mesh> makeGrid() { return tsln::bench::makeUvGridMesh(kCells); }

GLuint makeTexture(GLenum format)
{
    return tsln::bench::makeClearedTexture(g_gl, format, kTarget, {0, 0, 0, 0});
}

constexpr const char* kFloorVertex = "#version 450 core\n"
                                     "layout(location = 2) in vec2 inUv;\n"
                                     "void main() { gl_Position = vec4(inUv * 2.0 - 1.0, 0.0, 1.0); }\n";
constexpr const char* kFloorFragment = "#version 450 core\n"
                                       "layout(location = 0) out vec4 outColor;\n"
                                       "void main() { outColor = vec4(1.0, 0.5, 0.25, 1.0); }\n";

Scene* scene()
{
    if (g_scene)
        return g_scene;
    g_scene = new Scene;
    Scene& s = *g_scene;
    s.meshes = std::make_unique<render::MeshRenderer>(g_gl);
    s.meshes->initialize();
    s.mesh = makeGrid();
    s.meshes->setMesh(s.mesh);
    s.meshes->uploadMeshIfPending();
    s.paint = std::make_unique<render::PaintRenderer>(g_gl);
    s.paint->initialize();
    s.target = makeTexture(GL_RGBA8);
    s.snapshot = makeTexture(GL_RGBA8);
    s.accum = makeTexture(GL_R16F);
    const GLuint vs = render::glutil::compileShader(g_gl, GL_VERTEX_SHADER, kFloorVertex, "floor.vert");
    const GLuint fs = render::glutil::compileShader(g_gl, GL_FRAGMENT_SHADER, kFloorFragment, "floor.frag");
    s.floorProgram = render::glutil::linkProgram(g_gl, vs, fs, "floor");
    g_gl->glDeleteShader(vs);
    g_gl->glDeleteShader(fs);
    g_gl->glCreateFramebuffers(1, &s.floorFbo);
    g_gl->glNamedFramebufferTexture(s.floorFbo, GL_COLOR_ATTACHMENT0, s.target, 0);
    render::PaintRenderer::DepthPrepassInputs pre;
    pre.vao = s.meshes->meshVertexArray();
    pre.indexCount = s.meshes->indexCount();
    pre.viewProj = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
    pre.size = kTarget;
    s.paint->dispatchDepthPrepass(pre);
    return g_scene;
}

std::vector<render::DabInstance> makeDabs(int count)
{
    std::vector<render::DabInstance> dabs(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        render::DabInstance& d = dabs[size_t(i)];
        const float u = 0.1f + 0.8f * float((i * 37) % 1000) / 1000.0f;
        const float v = 0.1f + 0.8f * float((i * 91) % 1000) / 1000.0f;
        d.prevWorldPos[0] = d.currWorldPos[0] = d.uv[0] = u;
        d.prevWorldPos[1] = d.currWorldPos[1] = d.uv[1] = v;
        d.radius3D = d.radiusUV = 0.01f;
        d.radiusPx = 0.01f * kTarget;
        d.opacity = 0.3f;
    }
    return dabs;
}

render::PaintRenderer::PaintInputs inputsFor(Scene& s, const std::vector<render::DabInstance>& dabs, bool brush)
{
    render::PaintRenderer::PaintInputs in;
    in.targetTex = s.target;
    in.size = kTarget;
    in.vao = s.meshes->meshVertexArray();
    in.indexCount = s.meshes->indexCount();
    in.viewProj = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};
    in.cameraPos = {0.5f, 0.5f, 2.0f};
    in.color = {0.8f, 0.3f, 0.2f, 1.0f};
    in.hardness = 0.5f;
    in.backfaceCull = true;
    in.depthOcclusion = true;
    in.doMasking = brush;
    in.snapshotTex = brush ? s.snapshot : 0;
    in.maskAccumTex = brush ? s.accum : 0;
    in.dabs = dabs.data();
    in.dabCount = int32_t(dabs.size());
    in.viewportPxW = kTarget;
    in.viewportPxH = kTarget;
    return in;
}

void BM_AirbrushBatch(benchmark::State& state)
{
    Scene& s = *scene();
    const auto dabs = makeDabs(int(state.range(0)));
    const auto in = inputsFor(s, dabs, false);
    for (auto _ : state) {
        s.paint->dispatchPaint(in);
        g_gl->glFinish();
    }
    state.counters["dabs/s"] = benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_BrushPathDabs(benchmark::State& state)
{
    Scene& s = *scene();
    const auto dabs = makeDabs(int(state.range(0)));
    const auto in = inputsFor(s, dabs, true);
    for (auto _ : state) {
        s.paint->dispatchPaint(in);
        g_gl->glFinish();
    }
    state.counters["dabs/s"] = benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

// The floor: the same mesh rasterised into the same target as often, with nothing computed.
void drawFloor(Scene& s, int count, bool instanced)
{
    g_gl->glBindFramebuffer(GL_FRAMEBUFFER, s.floorFbo);
    g_gl->glViewport(0, 0, kTarget, kTarget);
    g_gl->glDisable(GL_CULL_FACE);
    g_gl->glDisable(GL_DEPTH_TEST);
    g_gl->glUseProgram(s.floorProgram);
    g_gl->glBindVertexArray(s.meshes->meshVertexArray());
    if (instanced) {
        g_gl->glDrawElementsInstanced(GL_TRIANGLES, s.meshes->indexCount(), GL_UNSIGNED_INT, nullptr, count);
    } else {
        for (int i = 0; i < count; ++i) {
            g_gl->glDrawElements(GL_TRIANGLES, s.meshes->indexCount(), GL_UNSIGNED_INT, nullptr);
            g_gl->glTextureBarrier();
        }
    }
    g_gl->glBindVertexArray(0);
    g_gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    g_gl->glFinish();
}

void BM_FloorInstanced(benchmark::State& state)
{
    Scene& s = *scene();
    for (auto _ : state)
        drawFloor(s, int(state.range(0)), true);
    state.counters["rasters/s"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_FloorOneByOne(benchmark::State& state)
{
    Scene& s = *scene();
    for (auto _ : state)
        drawFloor(s, int(state.range(0)), false);
    state.counters["rasters/s"] =
        benchmark::Counter(double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_AirbrushBatch)->Arg(20000)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FloorInstanced)->Arg(20000)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_BrushPathDabs)->Arg(20000)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FloorOneByOne)->Arg(20000)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return tsln::bench::runGlBenchmarks("PaintRendererBench", argc, argv, g_gl, {
        {"BM_AirbrushBatch/20000", "BM_FloorInstanced/20000", "airbrush batch, 20000 dabs"},
        {"BM_BrushPathDabs/20000", "BM_FloorOneByOne/20000", "brush path, 20000 dabs"},
        {"BM_AirbrushBatch/1000", "BM_FloorInstanced/1000", "airbrush batch, 1000 dabs"},
        {"BM_BrushPathDabs/1000", "BM_FloorOneByOne/1000", "brush path, 1000 dabs"},
    });
}
