// Cost of the renderer's texture access against the bare GL work it rests on, in the same run:
// a merge down of 5 channels at 2048 against glCopyImageSubData of the same textures (the floor),
// reading an up-to-date 4096 composite against the texture transfer of that texture alone, and a
// 4096 histogram on the GPU against reading the bytes back and counting them on the CPU.
// Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_RendererTextureAccess
#include "model/DocTextureKey.h"
#include "model/Project.h"
#include "renderer/Renderer.h"

#include "BenchGlContext.h"
#include "RatioReporter.h"
#include "support/RendererProbe.h"

#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace {

using namespace tsln;

// Null until main stores the session's functions here. Scene and the benchmark bodies use it
// unchecked, so main returns before running any benchmark if it is still null.
QOpenGLFunctions_4_5_Core* g_gl = nullptr;

// Fixed-seed generator, so a given size yields the same pixels on each call. The unsigned multiply
// and add wrap modulo 2^32, which is well defined. The OR sets the top byte, which on a
// little-endian machine is the alpha byte of RGBA8888, so every texel is opaque.
QImage noise(int res)
{
    QImage image(res, res, QImage::Format_RGBA8888);
    uint32_t state = 12345;
    for (int y = 0; y < res; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < res; ++x) {
            state = state * 1664525u + 1013904223u;
            row[x] = state | 0xFF000000u;
        }
    }
    return image;
}

// A settled renderer on a full-UV quad with one set at `res` of the default 5 channels, whose two
// paint layers are painted on every channel.
struct Scene
{
    render::Renderer renderer{g_gl};
    std::unique_ptr<Project> project = std::make_unique<Project>();
    // Layer ids within set 0: `below` is the layer makeDefault left active, `top` the one added
    // afterwards.
    uint32_t below = 0, top = 0;

    explicit Scene(int res, bool painted)
    {
        renderer.initialize();
        project->textureSets.clear();
        project->textureSets.push_back(TextureSet::makeDefault("Set", res));
        LayerStack& stack = project->textureSets[0].layerStack;
        below = stack.activeLayerId;
        top = stack.addPaintLayer("Top", 5);
        auto mesh = std::make_shared<Mesh>();
        for (int i = 0; i < 4; ++i) {
            Mesh::Vertex v;
            // The low bit of i gives x and u, the next bit y and v: i = 0, 1, 2, 3 gives (0,0),
            // (1,0), (0,1), (1,1).
            v.position[0] = v.uv[0] = float(i & 1);
            v.position[1] = v.uv[1] = float(i >> 1);
            v.normal[2] = 1.0f;
            v.tangent[0] = 1.0f;
            mesh->vertices.push_back(v);
        }
        // Both triangles share the diagonal 0-3 and wind counter-clockwise seen from +z, matching
        // the vertex normals.
        mesh->indices = {0, 1, 3, 0, 3, 2};
        mesh->subMeshes.push_back({"quad", 0, 6, 0});
        mesh->materialNames = {"A"};
        for (int k = 0; k < 3; ++k) {
            mesh->boundsMin[k] = 0.0f;
            mesh->boundsMax[k] = k < 2 ? 1.0f : 0.0f;
        }
        renderer.setMesh(mesh);
        renderer.setProject(project.get());
        renderer.syncLayersIfDirty();
        if (painted) {
            const QImage image = noise(res);
            for (int channel = 0; channel < 5; ++channel) {
                renderer.uploadTexture(DocTextureKey::layerPaint(0, below, channel), image);
                renderer.uploadTexture(DocTextureKey::layerPaint(0, top, channel), image);
            }
        }
        // Bringing the composite up to date and draining the GPU here keeps the setup work out of
        // the first timed iteration.
        renderer.ensureCompositeUpToDate();
        g_gl->glFinish();
    }
    // Members are destroyed in reverse order, so the project goes before the renderer. Detaching
    // it here, while both still exist, keeps the renderer from being left with a pointer to a
    // freed project.
    ~Scene()
    {
        renderer.setProject(nullptr);
        renderer.shutdown();
    }
};

// The scene is not rebuilt between iterations, so each merge starts from whatever the previous one
// left in the two layers.
void BM_MergeDown5Channels2048(benchmark::State& state)
{
    Scene scene(2048, true);
    for (auto _ : state) {
        scene.renderer.mergeLayerPaintInto(0, scene.top, scene.below, false);
        // GL calls may return before the GPU has done the work; without the wait the loop could
        // time little more than command submission.
        g_gl->glFinish();
    }
}

// Copies level 0 of the top layer's paint over the lower layer's, channel by channel, with no
// blending.
void BM_CopyImage5Channels2048Reference(benchmark::State& state)
{
    Scene scene(2048, true);
    render::LayerTextures& store = tsln::test::RendererProbe(scene.renderer).layerTextures();
    for (auto _ : state) {
        for (int channel = 0; channel < 5; ++channel)
            g_gl->glCopyImageSubData(store.paintTex(0, scene.top, channel), GL_TEXTURE_2D, 0, 0, 0, 0,
                                     store.paintTex(0, scene.below, channel), GL_TEXTURE_2D, 0, 0, 0, 0, 2048, 2048, 1);
        g_gl->glFinish();
    }
}

// Nothing in the loop changes the document, so the composite the Scene constructor brought up to
// date stays current across iterations.
void BM_ReadChannelComposite4096(benchmark::State& state)
{
    Scene scene(4096, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(scene.renderer.readChannelComposite(0, 0));
}

void BM_ReadTextureRGBA8_4096Reference(benchmark::State& state)
{
    Scene scene(4096, false);
    // Looked up once outside the loop, so only the transfer is timed. Set 0, channel 0 is the
    // composite the measured benchmark reads too.
    const GLuint composite = tsln::test::RendererProbe(scene.renderer).layerTextures().compositeTex(0, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            tsln::test::RendererProbe(scene.renderer).textureTransfer().readTextureRGBA8(composite, 4096));
}

void BM_Histogram4096(benchmark::State& state)
{
    Scene scene(4096, false);
    const GLuint composite = tsln::test::RendererProbe(scene.renderer).layerTextures().compositeTex(0, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            tsln::test::RendererProbe(scene.renderer).histogramBuilder().compute(composite, 4096, false));
}

void BM_CpuHistogramWithRead4096Reference(benchmark::State& state)
{
    Scene scene(4096, false);
    const GLuint composite = tsln::test::RendererProbe(scene.renderer).layerTextures().compositeTex(0, 0);
    for (auto _ : state) {
        const QImage bytes =
            tsln::test::RendererProbe(scene.renderer).textureTransfer().readTextureRGBA8(composite, 4096);
        // Four runs of 256 bins: red from 0, green from 256, blue from 512, luminance from 768. A
        // bin can reach at most 4096 x 4096 = 16,777,216, well within 32 bits.
        std::array<uint32_t, 1024> counts{};
        for (int y = 0; y < 4096; ++y) {
            const uchar* t = bytes.constScanLine(y);
            for (int x = 0; x < 4096; ++x, t += 4) {
                // Fully transparent texels count in none of the four runs.
                if (t[3] == 0)
                    continue;
                ++counts[t[0]];
                ++counts[256 + t[1]];
                ++counts[512 + t[2]];
                // The weights sum to 1, and adding 0.5 before truncation rounds to nearest. Pure
                // red (255, 0, 0) gives 54.213, so bin 768 + 54 = 822. The min keeps the index
                // inside the last run.
                const float lum = (0.2126f * t[0] + 0.7152f * t[1] + 0.0722f * t[2]);
                ++counts[768 + std::min(255, int(lum + 0.5f))];
            }
        }
        benchmark::DoNotOptimize(counts);
    }
}

// The fixed count of 3 replaces the library's own search for an iteration count, which keeps these
// heavy cases short.
BENCHMARK(BM_MergeDown5Channels2048)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CopyImage5Channels2048Reference)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadChannelComposite4096)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadTextureRGBA8_4096Reference)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Histogram4096)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CpuHistogramWithRead4096Reference)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// The session is a local of main, so it outlives every Scene, each of which is created and
// destroyed inside a benchmark body.
int main(int argc, char** argv)
{
    const tsln::bench::BenchGlSession session("RendererTextureAccessBench", argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("default.info=false"));
    g_gl = session.gl();
    if (!g_gl)
        return 1;
    // Each row pairs a measured benchmark with its reference and a label. The names are plain
    // strings the compiler does not check, so renaming a benchmark function means changing its row
    // too.
    return tsln::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_MergeDown5Channels2048", "BM_CopyImage5Channels2048Reference", "merge down, 5 channels"},
        {"BM_ReadChannelComposite4096", "BM_ReadTextureRGBA8_4096Reference", "composite read-back"},
        {"BM_Histogram4096", "BM_CpuHistogramWithRead4096Reference", "histogram"},
    });
}
