// What an export of the final normal costs on the GPU: composeFinalNormal at 4096 over painted Normal
// and Height composites, finished on the GPU, against a plain blit of a 4096 RGBA16F texture (the
// floor of any pass that writes every texel of that canvas once).
// Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_CanvasPasses
#include "render/CanvasPasses.h"
#include "render/LayerTextures.h"

#include "model/Project.h"
#include "model/TextureSet.h"

#include "BenchGlContext.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

namespace {

using namespace tsln;
using namespace tsln::render;

constexpr int kSize = 4096;

QOpenGLFunctions_4_5_Core* g_gl = nullptr;

struct Scene {
    Project project;
    LayerTextures store{g_gl};
    CanvasPasses canvas{g_gl};
    GLuint blitSource = 0;
    GLuint blitTarget = 0;
    GLuint readFbo = 0;
    GLuint drawFbo = 0;

    Scene()
    {
        project.textureSets = {TextureSet::makeWithChannels("Set", kSize, {ChannelKind::Normal, ChannelKind::Height})};
        store.initialize();
        store.syncToProject(&project);
        const float colours[2][4] = {{0.55f, 0.45f, 0.9f, 1.0f}, {0.3f, 0.3f, 0.3f, 1.0f}};
        for (int channel = 0; channel < 2; ++channel)
            g_gl->glClearTexImage(store.compositeTex(0, channel), 0, GL_RGBA, GL_FLOAT, colours[channel]);
        canvas.initialize();
        blitSource = makeTexture();
        blitTarget = makeTexture();
        g_gl->glCreateFramebuffers(1, &readFbo);
        g_gl->glCreateFramebuffers(1, &drawFbo);
        g_gl->glNamedFramebufferTexture(readFbo, GL_COLOR_ATTACHMENT0, blitSource, 0);
        g_gl->glNamedFramebufferTexture(drawFbo, GL_COLOR_ATTACHMENT0, blitTarget, 0);
        g_gl->glNamedFramebufferReadBuffer(readFbo, GL_COLOR_ATTACHMENT0);
        g_gl->glNamedFramebufferDrawBuffer(drawFbo, GL_COLOR_ATTACHMENT0);
        canvas.composeFinalNormal(sources(), 0, kSize); // allocates the output once, outside every timing
        g_gl->glFinish();
    }
    static GLuint makeTexture()
    {
        return tsln::bench::makeClearedTexture(g_gl, GL_RGBA16F, kSize, {0.5f, 0.5f, 0.5f, 1.0f});
    }
    PassSources sources()
    {
        PassSources s;
        s.project = &project;
        s.store = &store;
        return s;
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_ComposeFinalNormal4096(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        if (s.canvas.composeFinalNormal(s.sources(), 0, kSize) == 0)
            state.SkipWithError("final normal failed");
        g_gl->glFinish();
    }
}

void BM_Blit4096(benchmark::State& state)
{
    Scene& s = scene();
    for (auto _ : state) {
        g_gl->glBlitNamedFramebuffer(s.readFbo, s.drawFbo, 0, 0, kSize, kSize, 0, 0, kSize, kSize,
                                     GL_COLOR_BUFFER_BIT, GL_NEAREST);
        g_gl->glFinish();
    }
}

BENCHMARK(BM_ComposeFinalNormal4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Blit4096)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return tsln::bench::runGlBenchmarks("CanvasPassesBench", argc, argv, g_gl, {
        {"BM_ComposeFinalNormal4096", "BM_Blit4096", "final normal at 4096"},
    });
}
