// What the composite coordinator costs on one texture set of 8 paint layers x 5 channels at 2048: a full
// composite with a cold below cache, a full composite that reuses it (the top layer active, the other 7
// cached), and the stroke composite of 4 tiles that every painted frame pays; each finished on the GPU,
// against 40 whole-texture copies (one copy per layer and channel, the floor of any full composite).
// The mip levels above the stroke's 4 tiles, which the dilation step of a painted frame rebuilds in
// every channel, are measured beside the stroke composite: what they add to a painted frame.
// The full composite run as frames run it, in slices under the frame budget, each call followed by the
// dilation a frame runs when a set was finished, reports its longest call beside the composite in one
// go (BM_FullCompositeColdCache, with its dilation and mips) and the calls it took. The mesh is a UV
// grid over the whole canvas, so every full composite is dilated through its gutter map and mipmapped.
// Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_CompositeCoordinator
#include "render/CompositeCoordinator.h"
#include "render/CompositeRenderer.h"
#include "render/DilationRenderer.h"
#include "render/FrameState.h"
#include "render/GBufferBuilder.h"
#include "render/ImageLibrary.h"
#include "render/LayerTextures.h"
#include "render/TileMipmaps.h"

#include "model/Project.h"
#include "model/TextureSet.h"

#include "BenchGlContext.h"
#include "BenchGridMesh.h"
#include "RatioReporter.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace tsln;
using namespace tsln::render;

constexpr int kSize = 2048;
constexpr int kLayers = 8;

QOpenGLFunctions_4_5_Core* g_gl = nullptr;

// The renderers, store and project of the measured set; made once, outside every timing.
struct Scene {
    CompositeRenderer composite{g_gl};
    DilationRenderer dilation{g_gl};
    GBufferBuilder gbuffers{g_gl};
    LayerTextures textures{g_gl};
    ImageLibrary images;
    CompositeCoordinator coordinator{g_gl, &composite, &dilation, &gbuffers, &textures, nullptr, &images};
    Project project;
    GLuint sampler = 0;
    GLuint copyTarget = 0;

    Scene()
    {
        composite.initialize();
        dilation.initialize();
        coordinator.setMesh(tsln::bench::makeUvGridMesh(16));
        sampler = tsln::bench::makeLinearClampSampler(g_gl);
        composite.setSampler(sampler);
        textures.initialize();
        images.gl = g_gl;

        TextureSet set;
        set.resolution = kSize;
        for (ChannelKind kind : TextureSet::defaultChannelKinds())
            set.channels.push_back(makeDefaultChannel(kind));
        for (int i = 0; i < kLayers; ++i) {
            const uint32_t id = set.layerStack.addPaintLayer("Layer", int(set.channels.size()));
            set.layerStack.findLayer(id)->blendMode = i % 2 ? BlendMode::Multiply : BlendMode::Normal;
            set.layerStack.findLayer(id)->opacity = 0.9f;
        }
        project.textureSets.push_back(std::move(set));
        textures.syncToProject(&project);
        const TextureSet& ts = project.textureSets[0];
        for (const Layer& layer : ts.layerStack.layers)
            for (size_t c = 0; c < ts.channels.size(); ++c) {
                const GLuint tex = textures.ensurePaintTex(0, layer.id, int(c));
                const float value[4] = {0.3f + 0.05f * float(c), 0.5f, 0.7f, 0.6f};
                g_gl->glClearTexImage(tex, 0, GL_RGBA, GL_FLOAT, value);
            }
        copyTarget = textures.allocateRgba8(kSize);
        g_gl->glFinish();
    }

    // The composite in one go: what a slice leaves open is finished in the same call, then dilated.
    void run(FrameState& frame)
    {
        coordinator.runComposite({}, frame, &project);
        coordinator.finishOpenWork(&project);
        FrameState idle;
        coordinator.runDilation({}, idle, &project);
        g_gl->glFinish();
    }
};

Scene& scene()
{
    static Scene* s = new Scene;
    return *s;
}

void BM_FullCompositeColdCache(benchmark::State& state)
{
    Scene& s = scene();
    FrameState frame;
    frame.allCachesStale = true;
    for (auto _ : state)
        s.run(frame);
}

void BM_FullCompositeReusingCache(benchmark::State& state)
{
    Scene& s = scene();
    FrameState warm;
    warm.allCachesStale = true;
    s.run(warm);
    FrameState frame;
    for (auto _ : state)
        s.run(frame);
}

void BM_FullCompositeInSlices(benchmark::State& state)
{
    Scene& s = scene();
    double longestMs = 0.0;
    int calls = 0;
    QElapsedTimer clock;
    auto timed = [&](auto&& call) {
        clock.start();
        call();
        g_gl->glFinish();
        longestMs = std::max(longestMs, double(clock.nsecsElapsed()) / 1e6);
        ++calls;
    };
    for (auto _ : state) {
        calls = 0;
        FrameState frame;
        frame.allCachesStale = true;
        timed([&] { s.coordinator.runComposite({}, frame, &s.project); });
        while (s.coordinator.hasOpenWork())
            timed([&] {
                FrameState idle;
                if (s.coordinator.runOpenWork(&s.project))
                    s.coordinator.runDilation({}, idle, &s.project);
            });
    }
    state.counters["longest_call_ms"] = longestMs;
    state.counters["calls"] = calls;
}

void BM_StrokeComposite4Tiles(benchmark::State& state)
{
    Scene& s = scene();
    FrameState warm;
    warm.allCachesStale = true;
    s.run(warm);
    FrameState frame;
    using Key = tsln::tiles::TileKey;
    for (Key key : {Key{1, 1}, Key{2, 1}, Key{1, 2}, Key{2, 2}})
        frame.dirtyTiles.markDirty(key);
    for (auto _ : state)
        s.run(frame);
}

void BM_StrokeTileMips4Tiles(benchmark::State& state)
{
    Scene& s = scene();
    FrameState warm;
    warm.allCachesStale = true;
    s.run(warm);
    using Key = tsln::tiles::TileKey;
    std::vector<TileMipmaps::Rect> rects;
    for (const CompositeCoordinator::PixRect& r :
         CompositeCoordinator::tileRects({Key{1, 1}, Key{2, 1}, Key{1, 2}, Key{2, 2}}, kSize))
        rects.push_back({r.x, r.y, r.width, r.height});
    TileMipmaps mips;
    const size_t channels = s.project.textureSets[0].channels.size();
    for (auto _ : state) {
        for (size_t c = 0; c < channels; ++c)
            mips.rebuild(g_gl, s.textures.compositeTex(0, int(c)), kSize, rects);
        g_gl->glFinish();
    }
    mips.release(g_gl);
}

void BM_Copy40Textures(benchmark::State& state)
{
    Scene& s = scene();
    const GLuint source = s.textures.compositeTex(0, 0);
    for (auto _ : state) {
        for (int i = 0; i < 40; ++i)
            g_gl->glCopyImageSubData(source, GL_TEXTURE_2D, 0, 0, 0, 0, s.copyTarget, GL_TEXTURE_2D, 0, 0, 0, 0, kSize,
                                     kSize, 1);
        g_gl->glFinish();
    }
}

BENCHMARK(BM_FullCompositeColdCache)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullCompositeReusingCache)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullCompositeInSlices)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StrokeComposite4Tiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StrokeTileMips4Tiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Copy40Textures)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return tsln::bench::runGlBenchmarks("CompositeCoordinatorBench", argc, argv, g_gl, {
        {"BM_FullCompositeColdCache", "BM_Copy40Textures", "full composite, cold cache"},
        {"BM_FullCompositeReusingCache", "BM_Copy40Textures", "full composite reusing the cache"},
        {"BM_StrokeComposite4Tiles", "BM_Copy40Textures", "stroke composite of 4 tiles"},
        {"BM_StrokeComposite4Tiles", "BM_FullCompositeReusingCache", "stroke vs cached full composite"},
        {"BM_StrokeTileMips4Tiles", "BM_StrokeComposite4Tiles", "the 4 tiles' mips beside their stroke composite"},
    });
}
