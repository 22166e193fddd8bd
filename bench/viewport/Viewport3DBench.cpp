// The 3D viewport's own cost per frame while orbiting a ~100k-triangle sphere in a 1280 x 720 view
// with nothing queued (paintGL plus a GPU finish), against the bare mesh draw of the same mesh and
// camera; and the cursor's screen ray through the mesh query index against one brute-force cast.
// Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_Viewport3D
#include "mesh/MeshQueryIndex.h"
#include "model/Project.h"
#include "renderer/Renderer.h"
#include "support/MeshFixtures.h"
#include "support/RendererProbe.h"
#include "session/DocumentSession.h"
#include "viewport/ScreenRays.h"
#include "viewport/Viewport3D.h"

#include "ViewportBenchMain.h"

#include <QOpenGLFunctions_4_5_Core>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace tsln;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Shared by both frame benchmarks, so their cameras turn by the same amount per frame.
constexpr float kOrbitStep = 0.01f;

using bench::BenchViewport;

struct Scene
{
    std::shared_ptr<Mesh> mesh = test::makeUvSphere(1.0f, 320, 160);
    std::unique_ptr<Project> project = std::make_unique<Project>();
    BenchViewport viewport;
    QOpenGLFunctions_4_5_Core* gl = nullptr;

    Scene()
    {
        project->textureSets = {TextureSet::makeDefault("Set", 512)};
        viewport.session().setProject(project.get());
        viewport.setMesh(mesh);
        viewport.resize(kWidth, kHeight);
        // The benchmarks call through this pointer without a test, so they can run only when it is
        // not null.
        gl = bench::showAndSettle(viewport, 3, "Viewport3DBench");
    }
};

// Dereferenced unchecked by the benchmarks, so it has to point to a scene before any of them runs.
Scene* g_scene = nullptr;

void BM_ViewportOrbitFrame(benchmark::State& state)
{
    Scene& s = *g_scene;
    // paintGL is called directly here, not through the widget's own repaint, so nothing else makes
    // the context current first.
    s.viewport.makeCurrent();
    for (auto _ : state) {
        s.viewport.camera().orbit(kOrbitStep, 0.0f);
        s.viewport.paintGL();
        // Waits for the GPU; without it the time would cover little more than issuing the
        // commands.
        s.gl->glFinish();
    }
    state.counters["triangles"] = double(s.mesh->indices.size() / 3);
}

void BM_BareMeshDrawReference(benchmark::State& state)
{
    Scene& s = *g_scene;
    s.viewport.makeCurrent();
    render::Renderer& r = *s.viewport.session().renderer();
    render::Renderer::FrameInputs in;
    // An OpenGL widget draws into a framebuffer object of its own, so its id is asked for instead
    // of assuming 0.
    in.defaultFramebuffer = s.viewport.defaultFramebufferObject();
    in.viewportWidth = kWidth;
    in.viewportHeight = kHeight;
    in.viewportLogicalWidth = float(kWidth);
    in.viewportLogicalHeight = float(kHeight);
    // Filled once outside the loop: only the camera changes between frames, and the reference
    // should not pay for gathering inputs.
    tsln::test::RendererProbe(r).populatePbrTextures(in);
    tsln::test::RendererProbe(r).completeDocumentInputs(in);
    for (auto _ : state) {
        OrbitCamera& camera = s.viewport.camera();
        camera.orbit(kOrbitStep, 0.0f);
        // The view matrix applies first, then the projection. The cast keeps the aspect ratio at
        // about 1.78; integer division would give 1.
        in.viewProj = camera.projection(float(kWidth) / kHeight) * camera.view();
        // Derived from the matrix just set, so it has to be recomputed after every orbit step.
        in.invViewProj = in.viewProj.inverted();
        in.cameraPos = camera.position();
        tsln::test::RendererProbe(r).meshRenderer().render(in);
        s.gl->glFinish();
    }
}

// Pixels over the view, the same sequence for both casts.
QPointF cursorPixel(int i)
{
    // Pixel 1 is (37, 53) and pixel 35 wraps to (15, 415). The steps share no factor with 1280 or
    // 720, so the sequence repeats only after 11,520 pixels.
    return QPointF(double((i * 37) % kWidth), double((i * 53) % kHeight));
}

void BM_CursorRayThroughIndex(benchmark::State& state)
{
    Scene& s = *g_scene;
    int i = 0, hits = 0;
    for (auto _ : state) {
        RayHit hit;
        // Pixels beside the sphere count as misses; the sum gives the casts a result that the
        // compiler must keep.
        hits += castRayAtScreen(&s.viewport, cursorPixel(i++), hit) ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
}

void BM_CursorRayBruteForceReference(benchmark::State& state)
{
    Scene& s = *g_scene;
    int i = 0, hits = 0;
    for (auto _ : state) {
        Ray ray;
        // Neither ray benchmark moves the camera, so equal pixel numbers give both the same view
        // to cast from.
        screenRay(s.viewport.camera(), QSizeF(kWidth, kHeight), cursorPixel(i++), ray);
        hits += Raycaster::raycast(ray, *s.mesh).hit ? 1 : 0;
    }
    benchmark::DoNotOptimize(hits);
}

void BM_QueryIndexBuild(benchmark::State& state)
{
    // The index is a temporary, so each iteration times its destruction as well as its
    // construction.
    for (auto _ : state)
        benchmark::DoNotOptimize(MeshQueryIndex(g_scene->mesh));
}

BENCHMARK(BM_ViewportOrbitFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_BareMeshDrawReference)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_CursorRayThroughIndex)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_CursorRayBruteForceReference)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
BENCHMARK(BM_QueryIndexBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // The index build has no partner here and reports only its own time.
    return tsln::bench::runViewportBenchmarks(
        argc, argv, g_scene,
        {{"BM_ViewportOrbitFrame", "BM_BareMeshDrawReference", "viewport frame vs bare mesh draw"},
         {"BM_CursorRayThroughIndex", "BM_CursorRayBruteForceReference", "cursor ray: index vs brute force"}});
}
