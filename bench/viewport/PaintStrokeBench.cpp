// Painting latency and cost in the 3D view, on a ~100k-triangle sphere with a 2048 x 2048 set in a
// 1280 x 720 view: the time from a synthesised mouse move to the end (GPU finished) of the frame that
// shows its dab, and the frame time of a drag that queues about 30 dabs per frame. The reference for
// both, in the same run, is a frame with nothing painted (same mesh, camera and size).
// Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_PaintStroke
#include "model/Project.h"
#include "renderer/Renderer.h"
#include "support/MeshFixtures.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include "ViewportBenchMain.h"

#include <QApplication>
#include <QMouseEvent>
#include <QOpenGLFunctions_4_5_Core>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

using namespace tsln;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kCanvas = 2048;
constexpr double kCircleRadius = 150.0; // pixels around the view centre, all on the sphere

using bench::BenchViewport;

struct Scene
{
    std::shared_ptr<Mesh> mesh = test::makeUvSphere(1.0f, 320, 160);
    std::unique_ptr<Project> project = std::make_unique<Project>();
    BenchViewport viewport;
    QOpenGLFunctions_4_5_Core* gl = nullptr;
    double angle = 0.0;

    Scene()
    {
        project->textureSets = {TextureSet::makeDefault("Set", kCanvas)};
        project->brush.sizePixels = 20.0f; // dabs every 3 pixels
        viewport.session().setProject(project.get());
        viewport.setMesh(mesh);
        viewport.resize(kWidth, kHeight);
        gl = bench::showAndSettle(viewport, 3, "PaintStrokeBench");
        if (!gl)
            return;
        // One stroke first, so that per-stroke textures and the paint hierarchy exist before timing.
        beginStroke();
        for (int i = 0; i < 3; ++i) {
            move(10.0);
            frame();
        }
        endStroke();
        settle();
    }

    void settle()
    {
        viewport.makeCurrent();
        for (int i = 0; i < 3; ++i)
            viewport.paintGL();
        gl->glFinish();
    }

    QPointF circlePoint(double a) const
    {
        return QPointF(kWidth / 2.0 + kCircleRadius * std::cos(a), kHeight / 2.0 + kCircleRadius * std::sin(a));
    }

    void send(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, pos, viewport.mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(&viewport, &event);
    }

    void beginStroke()
    {
        send(QEvent::MouseButtonPress, circlePoint(angle), Qt::LeftButton, Qt::LeftButton);
        if (!viewport.strokeRunning())
            std::fprintf(stderr, "PaintStrokeBench: the press missed the sphere\n");
    }

    void endStroke()
    {
        send(QEvent::MouseButtonRelease, circlePoint(angle), Qt::LeftButton, Qt::NoButton);
        frame();
    }

    // One mouse move `pixels` further along the circle.
    void move(double pixels)
    {
        angle += pixels / kCircleRadius;
        send(QEvent::MouseMove, circlePoint(angle), Qt::NoButton, Qt::LeftButton);
    }

    void frame()
    {
        viewport.makeCurrent();
        viewport.paintGL();
        gl->glFinish();
    }
};

Scene* g_scene = nullptr;

void BM_EmptyFrameReference(benchmark::State& state)
{
    Scene& s = *g_scene;
    s.settle();
    for (auto _ : state)
        s.frame();
}

// One stroke: per iteration `moves` mouse moves of `pixels` each, then the frame that shows their
// dabs. Counts the dabs queued per frame under `counter`.
void timeStrokeFrames(benchmark::State& state, int moves, double pixels, const char* counter)
{
    Scene& s = *g_scene;
    s.beginStroke();
    s.frame();
    double dabs = 0.0;
    for (auto _ : state) {
        for (int i = 0; i < moves; ++i)
            s.move(pixels);
        dabs += double(s.viewport.session().pendingDabs().size());
        s.frame();
    }
    s.endStroke();
    state.counters[counter] = dabs / double(state.iterations());
}

// A move of 6 pixels with dabs every 3 pixels queues about two dabs; the frame after it shows them.
void BM_DabToVisibleLatency(benchmark::State& state)
{
    timeStrokeFrames(state, 1, 6.0, "dabs/move");
}

// Nine moves of 10 pixels per frame: about 30 dabs.
void BM_DragFrame30Dabs(benchmark::State& state)
{
    timeStrokeFrames(state, 9, 10.0, "dabs/frame");
}

BENCHMARK(BM_EmptyFrameReference)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_DabToVisibleLatency)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_DragFrame30Dabs)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace

int main(int argc, char** argv)
{
    return tsln::bench::runViewportBenchmarks(
        argc, argv, g_scene,
        {{"BM_DabToVisibleLatency", "BM_EmptyFrameReference", "move to visible dab vs frame with nothing painted"},
         {"BM_DragFrame30Dabs", "BM_EmptyFrameReference", "drag frame of ~30 dabs vs frame with nothing painted"}});
}
