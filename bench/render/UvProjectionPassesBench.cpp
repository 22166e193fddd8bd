// What a user waits for when a lasso is released and when an edited image comes back: polygon
// selection of a 2048 canvas with 64, 256 and 1024 points and the reprojection of a 1920 x 1080 image
// onto it, both with the occlusion prepass and the read-back, against a read-back alone of a texture
// of the same size and format (the floor of any pass that returns its result to the CPU).
// Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_UvProjectionPasses
#include "render/CanvasPasses.h"
#include "render/GBufferBuilder.h"
#include "render/LayerTextures.h"
#include "render/MeshRenderer.h"
#include "render/PaintRenderer.h"
#include "render/TextureTransfer.h"
#include "render/UvProjectionPasses.h"

#include "mesh/Mesh.h"
#include "model/Project.h"

#include "BenchGlContext.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

using namespace tsln;
using namespace tsln::render;

// Shared by the project's texture sets, the G-buffer and both read-back textures, so a pass and
// its floor handle the same 2048 x 2048 = 4,194,304 texels.
constexpr int kSize = 2048;

// Must be set before the first call of scene(), because the member initialisers of Scene copy this
// pointer into every renderer.
QOpenGLFunctions_4_5_Core* g_gl = nullptr;

// A unit square at z = 0 whose UV equals its world x, y, so every texel of the canvas is covered.
std::shared_ptr<const Mesh> makeSquare()
{
    auto mesh = std::make_shared<Mesh>();
    // Two triangles, counter-clockwise seen from +z, the side the camera is on. The corners (0, 0)
    // and (1, 1) appear twice because vertices are not shared.
    const float corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (const auto& c : corners) {
        Mesh::Vertex v;
        v.position[0] = c[0];
        v.position[1] = c[1];
        v.normal[2] = 1.0f;
        v.tangent[0] = 1.0f;
        v.uv[0] = c[0];
        v.uv[1] = c[1];
        // The index is taken before the vertex is appended, so it names the vertex about to be
        // added: 0 to 5 in order.
        mesh->indices.push_back(uint32_t(mesh->vertices.size()));
        mesh->vertices.push_back(v);
    }
    // One sub-mesh spans all six indices, so it has to be added after the loop that fills them.
    mesh->subMeshes.push_back({"square", 0, uint32_t(mesh->indices.size()), 0});
    mesh->materialNames = {"Material"};
    for (int k = 0; k < 2; ++k) {
        mesh->boundsMin[k] = 0.0f;
        mesh->boundsMax[k] = 1.0f;
    }
    mesh->boundsMin[2] = mesh->boundsMax[2] = 0.0f;
    return mesh;
}

// Everything the four benchmarks share. Members are initialised in declaration order with g_gl,
// then the constructor body sets them up in dependency order and runs each costly first-time step
// before any timing starts.
struct Scene {
    Project project;
    LayerTextures store{g_gl};
    GBufferBuilder gbuffer{g_gl};
    MeshRenderer meshRenderer{g_gl};
    PaintRenderer paintRenderer{g_gl};
    CanvasPasses canvas{g_gl};
    UvProjectionPasses passes{g_gl};
    TextureTransfer transfer{g_gl};
    QMatrix4x4 viewProj;
    GLuint r8 = 0;
    GLuint rgba8 = 0;
    QImage image{1920, 1080, QImage::Format_RGBA8888};

    Scene()
    {
        const auto mesh = makeSquare();
        // The texture sets are derived from the mesh first, since the store is then synchronised
        // to the project that holds them.
        project.rebuildTextureSetsFromMesh(*mesh, kSize);
        project.mesh = mesh;
        store.initialize();
        store.syncToProject(&project);
        gbuffer.initialize();
        meshRenderer.initialize();
        meshRenderer.setMesh(mesh);
        meshRenderer.uploadMeshIfPending();
        paintRenderer.initialize();
        canvas.initialize();
        // Has to follow canvas.initialize(), as it takes the white texture owned by the canvas
        // passes.
        passes.initialize(canvas.whiteTex());
        transfer.initialize();
        QMatrix4x4 proj;
        // Leaves a margin of 0.1 around the unit square: x = 0 lands at -0.83 and x = 1 at +0.83
        // in clip space. The eye at z = 5 is 5 units from the square, inside the 0.1 to 10 depth
        // range.
        proj.ortho(-0.1f, 1.1f, -0.1f, 1.1f, 0.1f, 10.0f);
        QMatrix4x4 view;
        view.lookAt(QVector3D(0, 0, 5), QVector3D(0, 0, 0), QVector3D(0, 1, 0));
        viewProj = proj * view;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixelColor(x, y, QColor(x % 256, y % 256, (x + y) % 256));
        r8 = makeTexture(GL_R8);
        rgba8 = makeTexture(GL_RGBA8);
        g_gl->glViewport(0, 0, 1920, 1080);
        gbuffer.gbufferFor(0, mesh, kSize); // built once, outside every timing
        passes.gpuPolygonSelectionMask(sources(), 0, {{0, 0}, {1, 0}, {0, 1}}, viewProj, QVector3D(0.5f, 0.5f, 5.0f),
                                       false, false, 0, 0.0f); // output and depth textures allocated once
    }
    GLuint makeTexture(GLenum format)
    {
        return tsln::bench::makeClearedTexture(g_gl, format, kSize, {0.5f, 0.5f, 0.5f, 1.0f});
    }
    // Holds plain pointers to the scene's members, so the result must not outlive the scene.
    PassSources sources()
    {
        PassSources s;
        s.project = &project;
        s.store = &store;
        s.gbuffer = &gbuffer;
        s.mesh = project.mesh;
        s.meshRenderer = &meshRenderer;
        s.paintRenderer = &paintRenderer;
        return s;
    }
};

Scene& scene()
{
    // Built on the first call, which happens inside a benchmark when g_gl is set; a
    // namespace-scope object would be constructed before main with a null pointer. Each benchmark
    // calls this ahead of its timed loop.
    static Scene s;
    return s;
}

// A closed outline around (0.5, 0.5): an ellipse with 17 small ripples in y, so the edge is not
// convex. It stays within 0.15 to 0.85 in x and 0.17 to 0.83 in y; a quarter turn gives (0.5,
// 0.83).
std::vector<QPointF> lasso(int points)
{
    std::vector<QPointF> out;
    for (int i = 0; i < points; ++i) {
        // Dividing by points stops one step short of a full turn, so the first point is not
        // repeated at the end.
        const double a = 2.0 * 3.141592653589793 * i / points;
        out.emplace_back(0.5 + 0.35 * std::cos(a), 0.5 + 0.3 * std::sin(a * 1.0) + 0.03 * std::sin(a * 17.0));
    }
    return out;
}

void BM_PolygonSelection(benchmark::State& state)
{
    Scene& s = scene();
    const std::vector<QPointF> polygon = lasso(int(state.range(0)));
    for (auto _ : state) {
        const auto mask = s.passes.gpuPolygonSelectionMask(s.sources(), 0, polygon, s.viewProj,
                                                           QVector3D(0.5f, 0.5f, 5.0f), false, false, 0, 0.0f);
        // One mask element is expected per canvas texel; any other size, including an empty mask,
        // is reported as an error.
        if (mask.size() != size_t(kSize) * kSize)
            state.SkipWithError("selection failed");
        benchmark::DoNotOptimize(mask.data());
    }
}

void BM_ReadBackR8(benchmark::State& state)
{
    Scene& s = scene();
    // The temporary image lives until the end of the full expression, so the pointer is still
    // valid inside DoNotOptimize.
    for (auto _ : state)
        benchmark::DoNotOptimize(s.transfer.readTextureR8(s.r8, kSize).constBits());
}

void BM_Reprojection(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        const QImage result = s.passes.renderReprojectImage(s.sources(), 0, s.image, s.viewProj,
                                                            QVector3D(0.5f, 0.5f, 5.0f), false, 80.0f);
        if (result.isNull())
            state.SkipWithError("reprojection failed");
        benchmark::DoNotOptimize(result.constBits());
    }
}

void BM_ReadBackRGBA8(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state)
        benchmark::DoNotOptimize(s.transfer.readTextureRGBA8(s.rgba8, kSize).constBits());
}

// Each Arg value reaches the function as state.range(0). Real time is used because the CPU time of
// the thread can miss the time spent waiting for the GPU.
BENCHMARK(BM_PolygonSelection)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBackR8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Reprojection)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadBackRGBA8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Selection is compared with the R8 read because it returns a single-channel mask,
    // reprojection with the RGBA8 read because it returns a colour image.
    return tsln::bench::runGlBenchmarks("UvProjectionPassesBench", argc, argv, g_gl, {
        {"BM_PolygonSelection/64", "BM_ReadBackR8", "lasso of 64 points"},
        {"BM_PolygonSelection/256", "BM_ReadBackR8", "lasso of 256 points"},
        {"BM_PolygonSelection/1024", "BM_ReadBackR8", "lasso of 1024 points"},
        {"BM_Reprojection", "BM_ReadBackRGBA8", "reprojection of 1920 x 1080"},
    });
}
