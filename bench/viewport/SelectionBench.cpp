// Texel selections on a ~100k-triangle sphere with a 2048 x 2048 set in a 1280 x 720 view: the
// polygon mask of a 200-point lasso through the GPU pass against the CPU fallback, the whole commit
// (snapshots, merge, gutter dilation, undo step), and the run-length snapshot of the selection
// against a plain read-back of the same texture.
// Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_Selection
#include "model/Project.h"
#include "renderer/Renderer.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"
#include "session/DocumentSession.h"
#include "viewport/TexelSelection.h"
#include "viewport/Viewport3D.h"
#include "viewport/ViewportToolContext.h"

#include "ViewportBenchMain.h"

#include <QOpenGLFunctions_4_5_Core>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace {

using namespace tsln;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kResolution = 2048;

using bench::BenchViewport;

std::vector<QPointF> lasso(int points)
{
    std::vector<QPointF> out;
    for (int i = 0; i < points; ++i) {
        const double a = 2.0 * std::numbers::pi * i / points;
        // A wobbly outline over the middle of the sphere.
        const double r = 220.0 + 40.0 * std::sin(5.0 * a);
        out.emplace_back(kWidth / 2.0 + r * std::cos(a), kHeight / 2.0 + r * std::sin(a));
    }
    return out;
}

struct Scene
{
    std::shared_ptr<Mesh> mesh = test::makeUvSphere(1.0f, 320, 160);
    std::unique_ptr<Project> project = std::make_unique<Project>();
    BenchViewport viewport;
    QOpenGLFunctions_4_5_Core* gl = nullptr;
    std::vector<QPointF> outline = lasso(200);

    Scene()
    {
        project->textureSets = {TextureSet::makeWithChannels("Set", kResolution, {ChannelKind::BaseColor})};
        project->textureSets[0].bakeResolution = kResolution;
        viewport.session().setProject(project.get());
        viewport.setMesh(mesh);
        viewport.resize(kWidth, kHeight);
        viewport.camera().setYawPitch(0.0f, 0.0f);
        gl = bench::showAndSettle(viewport, 2, "SelectionBench");
        if (!gl)
            return;
        if (!viewport.session().renderer()->activeGbufferView().valid) {
            std::fprintf(stderr, "SelectionBench: no G-buffer for the set\n");
            gl = nullptr;
            return;
        }
        // A selection to snapshot.
        viewport.toolContext().selection().commitScreenPolygon(outline, false, false);
        gl->glFinish();
    }
};

Scene* g_scene = nullptr;

// The lasso's texel mask through one of the selection's two paths, the same outline every time.
void timeLassoMask(benchmark::State& state,
                   std::vector<std::uint8_t> (TexelSelection::*mask)(const std::vector<QPointF>&))
{
    Scene& s = *g_scene;
    size_t selected = 0;
    for (auto _ : state)
        selected += (s.viewport.toolContext().selection().*mask)(s.outline).size();
    benchmark::DoNotOptimize(selected);
}

void BM_LassoMaskGpu(benchmark::State& state)
{
    timeLassoMask(state, &TexelSelection::gpuScreenPolygonMask);
}

void BM_LassoMaskCpuReference(benchmark::State& state)
{
    timeLassoMask(state, &TexelSelection::cpuScreenPolygonMask);
}

void BM_LassoCommit(benchmark::State& state)
{
    Scene& s = *g_scene;
    bool add = false;
    for (auto _ : state) {
        // Alternating replace and add keeps every commit a real change of the same size.
        s.viewport.toolContext().selection().commitScreenPolygon(s.outline, add, false);
        add = !add;
        s.gl->glFinish();
    }
    state.counters["gpu"] = s.viewport.toolContext().selection().lastCommitUsedGpu() ? 1 : 0;
}

void BM_SnapshotCaptureEncode(benchmark::State& state)
{
    Scene& s = *g_scene;
    size_t bytes = 0;
    for (auto _ : state)
        bytes = s.viewport.toolContext().selection().capture(0).data.size();
    state.counters["encodedBytes"] = double(bytes);
}

void BM_SelectionReadbackReference(benchmark::State& state)
{
    Scene& s = *g_scene;
    render::LayerTextures& store = tsln::test::RendererProbe(*s.viewport.session().renderer()).layerTextures();
    std::vector<std::uint8_t> bytes;
    int size = 0;
    for (auto _ : state)
        store.readSelection(0, bytes, size, 0);
    benchmark::DoNotOptimize(bytes.data());
}

BENCHMARK(BM_LassoMaskGpu)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LassoMaskCpuReference)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_LassoCommit)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SnapshotCaptureEncode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SelectionReadbackReference)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    return tsln::bench::runViewportBenchmarks(
        argc, argv, g_scene,
        {{"BM_LassoMaskGpu", "BM_LassoMaskCpuReference", "200-point lasso mask: GPU pass vs CPU fallback"},
         {"BM_SnapshotCaptureEncode", "BM_SelectionReadbackReference", "snapshot: capture + encode vs read-back"}});
}
