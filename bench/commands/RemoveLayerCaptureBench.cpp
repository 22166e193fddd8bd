// Cost of a layer removal's first redo, which reads back every texture of the removed subtree for
// its undo: a folder of eight paint layers with five painted channels each at 2048, against reading
// the same forty textures through the texture transfer alone (the floor). The capture should cost
// about the floor: every texture read once, after one store update.
// Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_RemoveLayerCapture
#include "commands/CommandViewport.h"
#include "commands/LayerCommands.h"
#include "model/DocTextureKey.h"
#include "model/Project.h"
#include "renderer/Renderer.h"

#include "BenchGlContext.h"
#include "RatioReporter.h"
#include "support/RendererProbe.h"

#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace tsln;

QOpenGLFunctions_4_5_Core* g_gl = nullptr;

constexpr int kRes = 2048;
constexpr int kLayers = 8;
constexpr int kChannels = 5;

// The part of the 3D view a removal uses: marks reach the renderer, reads bring the store up to date
// first; everything else does nothing.
class BenchView : public CommandViewport
{
public:
    explicit BenchView(render::Renderer& renderer) : m_renderer(renderer) {}

    void mark(const render::FrameDirtyMarks& marks) override
    {
        if (marks.layersDirty)
            m_renderer.markLayersDirty();
    }
    void markRecipeReplayPending() override {}
    void markRecipeReplayPending(int, std::uint32_t) override {}
    void invalidateBakedMaster(int, std::uint32_t) override {}
    void requestRepaint() override {}
    void notifyProjectMutated() override {}
    void queuePendingUpload(PendingTextureUpload) override {}
    void markRendererLayersDirty() override { m_renderer.markLayersDirty(); }
    bool hasRenderer() const override { return true; }
    QImage readTexture(const DocTextureKey& key) override
    {
        m_renderer.syncLayersIfDirty();
        return m_renderer.readTexture(key);
    }
    QByteArray readTextureRaw(const DocTextureKey&) override { return {}; }
    void duplicateLayerTextures(int, std::uint32_t, std::uint32_t) override {}
    void mergeLayerPaintInto(int, std::uint32_t, std::uint32_t, bool) override {}
    void reseedLayerMask(int, std::uint32_t, bool) override {}
    void dropTexture(const DocTextureKey&) override {}
    void markPaintKindOrphaned(int, ChannelKind) override {}
    void clearPaintKindOrphan(int, ChannelKind) override {}
    bool isPaintKindOrphaned(int, ChannelKind) const override { return false; }
    void dropPaintTexturesForKind(int, ChannelKind) override {}
    void applySelectionState(int, bool, const std::vector<std::uint8_t>&, int) override {}
    void emitBakeUndoFinished(std::uint32_t) override {}

private:
    render::Renderer& m_renderer;
};

QImage noise(int res, uint32_t seed)
{
    QImage image(res, res, QImage::Format_RGBA8888);
    for (int y = 0; y < res; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < res; ++x) {
            seed = seed * 1664525u + 1013904223u;
            row[x] = seed | 0xFF000000u;
        }
    }
    return image;
}

// One set of the default five channels whose folder holds eight paint layers, every channel painted.
struct Scene
{
    render::Renderer renderer{g_gl};
    std::unique_ptr<Project> project = std::make_unique<Project>();
    std::unique_ptr<BenchView> view;
    uint32_t folder = 0;
    std::vector<uint32_t> layers;

    Scene()
    {
        renderer.initialize();
        project->textureSets.push_back(TextureSet::makeDefault("Set", kRes));
        LayerStack& stack = project->textureSets[0].layerStack;
        folder = stack.addFolder("Folder", 0);
        for (int i = 0; i < kLayers; ++i) {
            const uint32_t id = stack.addPaintLayer("Layer", kChannels);
            stack.reparentLayer(id, folder, i);
            layers.push_back(id);
        }
        renderer.setProject(project.get());
        renderer.syncLayersIfDirty();
        const QImage image = noise(kRes, 7);
        for (uint32_t id : layers)
            for (int channel = 0; channel < kChannels; ++channel)
                renderer.uploadTexture(DocTextureKey::layerPaint(0, id, channel), image);
        renderer.syncLayersIfDirty();
        g_gl->glFinish();
        view = std::make_unique<BenchView>(renderer);
    }
    ~Scene()
    {
        renderer.setProject(nullptr);
        renderer.shutdown();
    }
};

void BM_RemoveFolderFirstRedo(benchmark::State& state)
{
    Scene scene;
    for (auto _ : state) {
        RemoveLayerCommand remove(scene.project.get(), scene.view.get(), 0, scene.folder);
        remove.redo();
        state.PauseTiming();
        remove.undo(); // the layers come back; their textures never left the store
        state.ResumeTiming();
    }
}

void BM_ReadFortyTexturesReference(benchmark::State& state)
{
    Scene scene;
    render::LayerTextures& store = tsln::test::RendererProbe(scene.renderer).layerTextures();
    for (auto _ : state) {
        std::vector<QImage> images;
        for (uint32_t id : scene.layers)
            for (int channel = 0; channel < kChannels; ++channel)
                images.push_back(tsln::test::RendererProbe(scene.renderer)
                                     .textureTransfer()
                                     .readTextureRGBA8(store.paintTex(0, id, channel), kRes));
        benchmark::DoNotOptimize(images);
    }
}

BENCHMARK(BM_RemoveFolderFirstRedo)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadFortyTexturesReference)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.info=false"));
    return tsln::bench::runGlBenchmarks("RemoveLayerCaptureBench", argc, argv, g_gl, {
        {"BM_RemoveFolderFirstRedo", "BM_ReadFortyTexturesReference", "folder removal capture, 40 textures"},
    });
}
