// The bake window's two costs a user feels. One preview frame of MiniBakeViewport at 800 x 600 with a
// 100k-triangle low poly and a 1M-triangle high poly, against BakePreviewRenderer::render of the same
// meshes and camera into a framebuffer of the same size: the widget should cost within a few percent
// of the bare render. And a refresh of the matching panel with 1000 low and 1000 high parts (what
// each keystroke in a suffix field costs), against matchMeshNames alone on the same names.
// The preview's ratio is the counter widget_over_bare. Needs an X display with OpenGL 4.5:
// xvfb-run ./tsln_bench_BakeDialog
#include "bake/BakePreviewRenderer.h"
#include "bake/MeshNameMatch.h"
#include "bake/ui/BakeDialog.h"
#include "bake/ui/MiniBakeViewport.h"
#include "model/Project.h"
#include "support/FakeWindowContext.h"
#include "support/GlApplicationDefaults.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include "../mesh/BenchTorus.h"
#include "../render/RatioReporter.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tsln;

// Exposes the frame, so that it is timed without the window system's compositing around it.
class BenchPreview : public MiniBakeViewport
{
public:
    using MiniBakeViewport::paintGL;
};

// One triangle per part, named "part<i><suffix>".
std::shared_ptr<const Mesh> namedParts(int count, const char* suffix)
{
    auto mesh = std::make_shared<Mesh>();
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 3; ++k) {
            Mesh::Vertex v;
            v.position[0] = float(i) + (k == 1 ? 0.5f : 0.0f);
            v.position[1] = k == 2 ? 0.5f : 0.0f;
            v.normal[2] = 1.0f;
            mesh->indices.push_back(uint32_t(mesh->vertices.size()));
            mesh->vertices.push_back(v);
        }
        mesh->subMeshes.push_back({"part" + std::to_string(i) + suffix, uint32_t(i * 3), 3, 0});
    }
    mesh->boundsMin[0] = mesh->boundsMin[1] = mesh->boundsMin[2] = 0.0f;
    mesh->boundsMax[0] = float(count);
    mesh->boundsMax[1] = 0.5f;
    mesh->boundsMax[2] = 0.0f;
    mesh->materialNames = {"Material"};
    return mesh;
}

std::vector<std::string> names(const Mesh& mesh)
{
    std::vector<std::string> out;
    for (const Mesh::SubMesh& sub : mesh.subMeshes)
        out.push_back(sub.name);
    return out;
}

struct Scene
{
    Scene()
    {
        low = bench::makeTorus(250, 200, false);
        high = bench::makeTorus(1000, 500, true);
        preview = std::make_unique<BenchPreview>();
        preview->resize(800, 600);
        preview->setLowPolyMesh(low);
        preview->setHighPolyMesh(high);
        preview->show();
        if (!QTest::qWaitForWindowExposed(preview.get()) || !preview->renderer()) {
            std::fprintf(stderr, "BakeDialog: the preview got no OpenGL 4.5 core context (run under xvfb-run)\n");
            return;
        }
        preview->makeCurrent();
        gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_5_Core>(preview->context());
        const QSize size(int(preview->width() * preview->devicePixelRatioF()),
                         int(preview->height() * preview->devicePixelRatioF()));
        target = std::make_unique<QOpenGLFramebufferObject>(size, QOpenGLFramebufferObject::Depth);
        bare = std::make_unique<render::BakePreviewRenderer>(gl);
        bare->initialize();
        bare->setLowPolyMesh(low);
        bare->setHighPolyMesh(high);
        bare->setCageOffset(preview->cageOffset());
        frame.viewProjection = preview->camera().projection(preview->aspectRatio()) * preview->camera().view();
        frame.targetFramebuffer = target->handle();
        frame.width = size.width();
        frame.height = size.height();
        // The uploads happen at the first frame of each; they are not what is timed.
        preview->paintGL();
        bare->render(frame);
        gl->glFinish();

        matchLow = namedParts(1000, "_low");
        matchHigh = namedParts(1000, "_high");
        viewport.setMesh(matchLow);
        project.highPolyMesh = matchHigh;
        viewport.session().setProject(&project);
        context.shownProject = &project;
        dialog = std::make_unique<BakeDialog>(context);
    }
    ~Scene()
    {
        dialog.reset();
        viewport.session().setProject(nullptr);
        if (bare && preview->context()) {
            preview->makeCurrent();
            bare->shutdown();
            target.reset();
            preview->doneCurrent();
        }
    }

    std::shared_ptr<const Mesh> low, high, matchLow, matchHigh;
    std::unique_ptr<BenchPreview> preview;
    QOpenGLFunctions_4_5_Core* gl = nullptr;
    std::unique_ptr<QOpenGLFramebufferObject> target;
    std::unique_ptr<render::BakePreviewRenderer> bare;
    render::BakePreviewRenderer::FrameInputs frame;
    Project project;
    Viewport3D viewport;
    test::FakeWindowContext context{&viewport.session()};
    std::unique_ptr<BakeDialog> dialog;
};

Scene* scene = nullptr;

// The two frames alternate within one run, so that a machine whose load changes during the run
// (llvmpipe shares the cores) weighs on both alike; the widget's time is the figure, the bare
// render's a counter beside it.
void BM_PreviewFrames(benchmark::State& state)
{
    scene->preview->makeCurrent();
    double widget = 0.0, bare = 0.0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        scene->preview->paintGL();
        scene->gl->glFinish();
        const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        scene->bare->render(scene->frame);
        scene->gl->glFinish();
        const double r = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(w);
        widget += w;
        bare += r;
    }
    state.counters["bare_ms"] = benchmark::Counter(bare * 1000.0 / double(state.iterations()));
    state.counters["widget_over_bare"] = benchmark::Counter(widget / bare);
}
BENCHMARK(BM_PreviewFrames)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

void BM_MatchPanelRefresh(benchmark::State& state)
{
    for (auto _ : state)
        scene->dialog->refreshMatchPanel();
}
BENCHMARK(BM_MatchPanelRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MatchNamesAlone(benchmark::State& state)
{
    const std::vector<std::string> lowNames = names(*scene->matchLow), highNames = names(*scene->matchHigh);
    for (auto _ : state)
        benchmark::DoNotOptimize(matchMeshNames(lowNames, highNames, "_low", "_high"));
}
BENCHMARK(BM_MatchNamesAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    tsln::test::setGlApplicationDefaults();
    QApplication app(argc, argv);
    Scene s;
    if (!s.gl)
        return 1;
    scene = &s;
    return tsln::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_MatchPanelRefresh", "BM_MatchNamesAlone", "matching panel refresh vs match alone"}});
}
