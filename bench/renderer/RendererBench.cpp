// Cost of the renderer's orchestration: an idle frame (nothing dirty) of a 100,000-triangle mesh into a
// 1280 x 720 framebuffer against the mesh renderer's draw alone with the same textures, and the first
// frame after a new mesh and project (2 sets x 5 channels x 8 layers at 2048) against the G-buffer
// build plus the texture store's reconciliation alone (and against the full composite episode that
// frame also runs).
// Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_Renderer
#include "model/Project.h"
#include "renderer/Renderer.h"

#include "BenchGlContext.h"
#include "RatioReporter.h"
#include "support/RendererProbe.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace tsln;

QOpenGLFunctions_4_5_Core* g_gl = nullptr;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// A cells x cells grid over the unit square in z = 0 (two triangles a cell); the left half is
// material 0 and the right half material 1, each in its own sub-mesh.
std::shared_ptr<Mesh> makeGrid(int cells)
{
    auto mesh = std::make_shared<Mesh>();
    for (int j = 0; j <= cells; ++j) {
        for (int i = 0; i <= cells; ++i) {
            Mesh::Vertex v;
            v.position[0] = float(i) / cells;
            v.position[1] = float(j) / cells;
            v.normal[2] = 1.0f;
            v.tangent[0] = 1.0f;
            v.uv[0] = v.position[0];
            v.uv[1] = v.position[1];
            mesh->vertices.push_back(v);
        }
    }
    for (uint32_t material = 0; material < 2; ++material) {
        const uint32_t first = uint32_t(mesh->indices.size());
        for (int j = 0; j < cells; ++j) {
            for (int i = 0; i < cells; ++i) {
                if ((i < cells / 2) != (material == 0))
                    continue;
                const uint32_t a = uint32_t(j * (cells + 1) + i), b = a + 1, c = a + uint32_t(cells) + 1, d = c + 1;
                mesh->indices.insert(mesh->indices.end(), {a, b, d, a, d, c});
            }
        }
        mesh->subMeshes.push_back({"part" + std::to_string(material), first,
                                   uint32_t(mesh->indices.size()) - first, material});
    }
    mesh->materialNames = {"A", "B"};
    for (int k = 0; k < 3; ++k) {
        mesh->boundsMin[k] = 0.0f;
        mesh->boundsMax[k] = k < 2 ? 1.0f : 0.0f;
    }
    return mesh;
}

std::unique_ptr<Project> makeProject(int resolution)
{
    auto project = std::make_unique<Project>();
    project->textureSets.clear();
    for (int s = 0; s < 2; ++s) {
        TextureSet set = TextureSet::makeDefault("Set" + std::to_string(s), resolution); // 5 channels, 2 layers
        for (int l = 0; l < 6; ++l)
            set.layerStack.addPaintLayer("Paint " + std::to_string(l), int(set.channels.size()));
        project->textureSets.push_back(std::move(set));
    }
    project->activeTextureSetIndex = 0;
    return project;
}

struct Target
{
    GLuint fbo = 0, color = 0, depth = 0;
    Target()
    {
        g_gl->glCreateFramebuffers(1, &fbo);
        g_gl->glCreateRenderbuffers(1, &color);
        g_gl->glNamedRenderbufferStorage(color, GL_RGBA8, kWidth, kHeight);
        g_gl->glCreateRenderbuffers(1, &depth);
        g_gl->glNamedRenderbufferStorage(depth, GL_DEPTH24_STENCIL8, kWidth, kHeight);
        g_gl->glNamedFramebufferRenderbuffer(fbo, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
        g_gl->glNamedFramebufferRenderbuffer(fbo, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    }
    ~Target()
    {
        g_gl->glDeleteFramebuffers(1, &fbo);
        g_gl->glDeleteRenderbuffers(1, &color);
        g_gl->glDeleteRenderbuffers(1, &depth);
    }
};

render::Renderer::FrameInputs frameInputs(GLuint fbo)
{
    render::Renderer::FrameInputs in;
    in.cameraPos = QVector3D(0.5f, 0.5f, 2.0f);
    QMatrix4x4 projection;
    projection.perspective(40.0f, float(kWidth) / kHeight, 0.1f, 100.0f);
    QMatrix4x4 view;
    view.lookAt(in.cameraPos, QVector3D(0.5f, 0.5f, 0.0f), QVector3D(0, 1, 0));
    in.viewProj = projection * view;
    in.invViewProj = in.viewProj.inverted();
    in.targetFramebuffer = fbo;
    in.viewportWidth = kWidth;
    in.viewportHeight = kHeight;
    return in;
}

// A renderer settled on a 100,000-triangle grid and a small project: every later frame is idle.
struct IdleScene
{
    Target target;
    render::Renderer renderer{g_gl};
    std::unique_ptr<Project> project = makeProject(256);
    IdleScene()
    {
        renderer.initialize();
        renderer.setMesh(makeGrid(224));
        renderer.setProject(project.get());
        renderer.render(frameInputs(target.fbo));
        g_gl->glFinish();
    }
    ~IdleScene() { renderer.shutdown(); }
};

void BM_IdleFrame(benchmark::State& state)
{
    IdleScene scene;
    for (auto _ : state) {
        scene.renderer.render(frameInputs(scene.target.fbo));
        g_gl->glFinish();
    }
}

void BM_DrawOnlyReference(benchmark::State& state)
{
    IdleScene scene;
    render::Renderer::FrameInputs in = frameInputs(scene.target.fbo);
    tsln::test::RendererProbe(scene.renderer).populatePbrTextures(in);
    tsln::test::RendererProbe(scene.renderer).completeDocumentInputs(in);
    for (auto _ : state) {
        tsln::test::RendererProbe(scene.renderer).meshRenderer().render(in);
        g_gl->glFinish();
    }
}

// Two projects and fresh mesh objects in turn, so every iteration is a project load.
void BM_FirstFrameAfterLoad(benchmark::State& state)
{
    Target target;
    render::Renderer renderer(g_gl);
    renderer.initialize();
    const std::shared_ptr<Mesh> grid = makeGrid(224);
    std::unique_ptr<Project> projects[2] = {makeProject(2048), makeProject(2048)};
    int turn = 0;
    for (auto _ : state) {
        renderer.setMesh(std::make_shared<Mesh>(*grid));
        renderer.setProject(projects[turn].get());
        turn ^= 1;
        renderer.render(frameInputs(target.fbo));
        g_gl->glFinish();
    }
    renderer.setProject(nullptr);
    renderer.shutdown();
}

void BM_GbufferAndReconcileReference(benchmark::State& state)
{
    render::GBufferBuilder gbuffers(g_gl);
    render::LayerTextures store(g_gl);
    gbuffers.initialize();
    store.initialize();
    const std::shared_ptr<Mesh> grid = makeGrid(224);
    std::unique_ptr<Project> project = makeProject(2048);
    for (auto _ : state) {
        const std::shared_ptr<const Mesh> mesh = std::make_shared<Mesh>(*grid);
        gbuffers.invalidateAll();
        store.syncToProject(nullptr);
        gbuffers.gbufferFor(0, mesh, 2048);
        store.syncToProject(project.get());
        g_gl->glFinish();
    }
    store.shutdown();
    gbuffers.shutdown();
}

// What the first frame adds to the reference: one full composite episode (mask evaluation, every
// layer of every channel, dilation and mipmaps) of the same project on a settled renderer.
void BM_FullCompositeEpisode(benchmark::State& state)
{
    Target target;
    render::Renderer renderer(g_gl);
    renderer.initialize();
    std::unique_ptr<Project> project = makeProject(2048);
    renderer.setMesh(makeGrid(224));
    renderer.setProject(project.get());
    renderer.render(frameInputs(target.fbo));
    for (auto _ : state) {
        render::FrameState& f = tsln::test::RendererProbe(renderer).frameState();
        f.compositeDirty = true;
        f.allCachesStale = true;
        tsln::test::RendererProbe(renderer).runCompositeEpisode(frameInputs(target.fbo));
        g_gl->glFinish();
    }
    renderer.setProject(nullptr);
    renderer.shutdown();
}

BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DrawOnlyReference)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_FirstFrameAfterLoad)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_GbufferAndReconcileReference)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FullCompositeEpisode)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    const tsln::bench::BenchGlSession session("RendererBench", argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.info=false"));
    g_gl = session.gl();
    if (!g_gl)
        return 1;
    return tsln::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_IdleFrame", "BM_DrawOnlyReference", "idle frame"},
        {"BM_FirstFrameAfterLoad", "BM_GbufferAndReconcileReference", "first frame after a load"},
        {"BM_FirstFrameAfterLoad", "BM_FullCompositeEpisode", "first frame against its composite"},
    });
}
