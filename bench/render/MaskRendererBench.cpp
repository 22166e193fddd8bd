// One pass of each mask generator, the compose of a painted entry, a colour Levels pass and a
// Kuwahara pass of radius 20 at 2048 x 2048, each against a plain GPU copy of a texture of the same
// format and size in the same run (the floor any pass over those texels pays). Needs an X display
// with OpenGL 4.5: xvfb-run ./tsln_bench_MaskRenderer
#include "render/MaskRenderer.h"

#include "BenchGlContext.h"
#include "RatioReporter.h"

#include <QLoggingCategory>
#include <QOpenGLFunctions_4_5_Core>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

using tsln::render::MaskRenderer;

// Edge length shared by storage, uploads, copies and the textureSize handed to the passes, so
// changing it here resizes the whole run consistently.
constexpr int kSize = 2048;

// Both pointers are borrowed from locals of main, because a benchmark function receives nothing
// but its State. They must be set before makeTextures or any pass runs, and they are valid only
// until main returns.
QOpenGLFunctions_4_5_Core* g_gl = nullptr;
MaskRenderer* g_renderer = nullptr;

struct Textures {
    GLuint prev = 0, coverage = 0, target = 0, copyTarget = 0;
    GLuint scalarBake = 0, normalBake = 0, positionBake = 0, idMap = 0, paint = 0;
    GLuint colour = 0, colourTarget = 0, colourCopyTarget = 0;
};
Textures g_tex;

// Allocates immutable storage with a single level. Needs g_gl set; data must hold kSize x kSize
// tightly packed texels in the given format and type, while null leaves the contents undefined,
// which suits textures that are only written.
GLuint makeTexture(GLenum internalFormat, GLenum format, GLenum type, const void* data)
{
    GLuint tex = 0;
    g_gl->glCreateTextures(GL_TEXTURE_2D, 1, &tex);
    g_gl->glTextureStorage2D(tex, 1, internalFormat, kSize, kSize);
    if (data) {
        // Alignment 1 accepts rows of any byte length, so an R8 upload would still be read
        // correctly if kSize were not a multiple of 4. The setting is context state, hence the
        // return to GL's default of 4 after the upload.
        g_gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        g_gl->glTextureSubImage2D(tex, 0, 0, 0, kSize, kSize, format, type, data);
        g_gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    return tex;
}

// Smooth, varied content: every texel does the work a real bake gives it.
void makeTextures()
{
    // Widened before multiplying; n is 4,194,304, and each four-channel buffer holds four times
    // that many elements.
    const size_t n = size_t(kSize) * kSize;
    std::vector<uint8_t> r8(n), coverage(n), rgba(n * 4);
    std::vector<float> scalar(n), vec4(n * 4);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const size_t i = size_t(y) * kSize + x;
            // The sine-cosine product lies in -1..1, so s stays in 0..1 and the byte conversion
            // below cannot overflow. At x = 0, y = 0 it is 0.5, stored as 127 because the cast
            // truncates 127.5.
            const float s = 0.5f + 0.5f * std::sin(x * 0.013f) * std::cos(y * 0.021f);
            r8[i] = uint8_t(s * 255.0f);
            // Works in 256-texel cells: cell (3, 4) sums to 7 and is wholly uncovered, while cell
            // (1, 1) is covered except for its first four columns, x = 256 to 259. At 2048 this
            // empties 10 of the 64 cells.
            coverage[i] = ((x / 256 + y / 256) % 7 == 0 || x % 256 < 4) ? 0 : 255; // islands with gutters
            scalar[i] = s;
            const float nx = std::sin(x * 0.004f), ny = std::cos(y * 0.003f), nz = 0.3f;
            // The constant nz keeps the length at 0.3 or more, so the divisions below never hit
            // zero. Components are then moved from -1..1 to 0..1: at x = 0, y = 0, ny / len is
            // about 0.958 and is stored as about 0.979.
            const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            vec4[i * 4 + 0] = nx / len * 0.5f + 0.5f;
            vec4[i * 4 + 1] = ny / len * 0.5f + 0.5f;
            vec4[i * 4 + 2] = nz / len * 0.5f + 0.5f;
            vec4[i * 4 + 3] = 1.0f;
            // The mask wraps each ramp at 256, giving the channels different slopes: x = 100, y =
            // 10 yields 114, 204 and 38.
            for (int c = 0; c < 3; ++c)
                rgba[i * 4 + c] = uint8_t((x * (c + 3) + y * (7 - c)) & 255);
            rgba[i * 4 + 3] = 255;
        }
    g_tex.prev = makeTexture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, r8.data());
    g_tex.paint = makeTexture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, r8.data());
    g_tex.coverage = makeTexture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, coverage.data());
    g_tex.target = makeTexture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    g_tex.copyTarget = makeTexture(GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    // GL converts the floats to 16-bit normalised values, which would clamp anything outside 0..1;
    // s never leaves that range.
    g_tex.scalarBake = makeTexture(GL_R16, GL_RED, GL_FLOAT, scalar.data());
    g_tex.normalBake = makeTexture(GL_RGBA16F, GL_RGBA, GL_FLOAT, vec4.data());
    g_tex.positionBake = makeTexture(GL_RGBA16F, GL_RGBA, GL_FLOAT, vec4.data());
    g_tex.idMap = makeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    g_tex.colour = makeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    g_tex.colourTarget = makeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_tex.colourCopyTarget = makeTexture(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Waits for the uploads so that their cost cannot leak into the first benchmark.
    g_gl->glFinish();
}

// Every generator writes the same target but reads its previous mask from a separate texture, so
// an iteration never sees the result of the one before. Entries of params not set here keep the
// defaults of GenInputs.
MaskRenderer::GenInputs genInputs(GLuint inputA)
{
    MaskRenderer::GenInputs in;
    in.outputTex = g_tex.target;
    in.inputA = inputA;
    in.inputB = in.inputC = in.prevMask = g_tex.prev;
    in.uvCoverage = g_tex.coverage;
    in.textureSize = kSize;
    in.blendMode = 3; // Overlay: the blend with the most work
    in.opacity = 0.8f;
    in.params[0] = 0.5f;
    in.params[1] = 0.5f;
    in.params[2] = 0.3f;
    in.params[5] = 0.3f;
    in.params[6] = 0.25f;
    return in;
}

// Times `pass` with the GPU drained after each run, so the figure is the pass itself.
void timePasses(benchmark::State& state, const std::function<void()>& pass)
{
    // An untimed pass first, so one-off costs of first use stay out of the figures. With
    // Iterations(2), for example, three passes run and two are timed.
    pass();
    g_gl->glFinish();
    for (auto _ : state) {
        pass();
        g_gl->glFinish();
    }
    // One item is one texel. The count is widened to 64 bits before multiplying, since 512
    // iterations at this size already reach 2^31.
    state.SetItemsProcessed(int64_t(state.iterations()) * kSize * kSize);
}

// Copies raw texels without conversion, so both textures need compatible formats; the two callers
// pass pairs of identical format.
void copy(GLuint from, GLuint to)
{
    g_gl->glCopyImageSubData(from, GL_TEXTURE_2D, 0, 0, 0, 0, to, GL_TEXTURE_2D, 0, 0, 0, 0, kSize, kSize, 1);
}

void BM_CopyR8(benchmark::State& s) { timePasses(s, [] { copy(g_tex.prev, g_tex.copyTarget); }); }
void BM_CopyRgba8(benchmark::State& s) { timePasses(s, [] { copy(g_tex.colour, g_tex.colourCopyTarget); }); }

void BM_CurvatureWear(benchmark::State& s)
{
    timePasses(s, [] { g_renderer->dispatchGenCurvatureWear(genInputs(g_tex.scalarBake)); });
}
void BM_AoCavity(benchmark::State& s) { timePasses(s, [] { g_renderer->dispatchGenAOCavity(genInputs(g_tex.scalarBake)); }); }
void BM_Thickness(benchmark::State& s) { timePasses(s, [] { g_renderer->dispatchGenThickness(genInputs(g_tex.scalarBake)); }); }
void BM_Slope(benchmark::State& s)
{
    timePasses(s, [] {
        MaskRenderer::GenInputs in = genInputs(g_tex.normalBake);
        // Overrides the first two values only; entries 2, 5 and 6 keep what genInputs set.
        in.params[0] = 0.2f;
        in.params[1] = 1.0f;
        g_renderer->dispatchGenSlope(in);
    });
}
void BM_Light(benchmark::State& s)
{
    timePasses(s, [] {
        MaskRenderer::GenInputs in = genInputs(g_tex.normalBake);
        in.params[0] = 0.6f;
        in.params[1] = 0.7f;
        in.params[2] = 0.35f;
        g_renderer->dispatchGenLight(in);
    });
}
void BM_Position(benchmark::State& s) { timePasses(s, [] { g_renderer->dispatchGenPosition(genInputs(g_tex.positionBake)); }); }
void BM_Fill(benchmark::State& s) { timePasses(s, [] { g_renderer->dispatchGenFill(genInputs(g_tex.prev)); }); }
void BM_ComposePaint(benchmark::State& s) { timePasses(s, [] { g_renderer->dispatchComposePaint(genInputs(g_tex.paint)); }); }
void BM_TextureSample(benchmark::State& s)
{
    timePasses(s, [] {
        MaskRenderer::GenInputs in = genInputs(g_tex.colour);
        // Clears the values from genInputs first, otherwise its entries 2 and 6 would carry over
        // into this pass.
        in.params = {};
        in.params[1] = 1.0f;
        in.params[4] = 2.0f; // scale U and V
        in.params[5] = 2.0f;
        in.params[8] = 0.3f; // rotation
        in.params[11] = 1.0f; // transformed
        g_renderer->dispatchGenTextureSample(in);
    });
}
void BM_ColorSelection(benchmark::State& s)
{
    timePasses(s, [] {
        MaskRenderer::GenInputs in = genInputs(g_tex.idMap);
        in.params = {};
        // Writes 0.2, 0.4, 0.6 and 0.8 to entries 0, 4, 8 and 12, leaving 3 and 7 free for the
        // values set below.
        for (int i = 0; i < 4; ++i)
            in.params[size_t(i) * 4] = 0.2f * float(i + 1);
        in.params[3] = 0.1f;
        in.params[7] = 4.0f;
        g_renderer->dispatchGenColorSelection(in);
    });
}

// Shared by both colour passes. Source and output are different textures, so repeated passes
// filter the same unmodified image.
MaskRenderer::FilterInputs colourInputs()
{
    MaskRenderer::FilterInputs in;
    in.outputTex = g_tex.colourTarget;
    in.srcMask = in.auxMask = g_tex.colour;
    in.uvCoverage = g_tex.coverage;
    in.textureSize = kSize;
    in.flags = MaskRenderer::MASK_FILTER_FLAG_CLAMP;
    in.opacity = 0.9f;
    return in;
}

void BM_ColorLevels(benchmark::State& s)
{
    timePasses(s, [] {
        MaskRenderer::FilterInputs in = colourInputs();
        in.params = {0.1f, 0.9f, 0.0f, 1.0f, 0.8f, 5.0f}; // luminance, the most work
        g_renderer->dispatchColorFilterLevels(in);
    });
}
void BM_Kuwahara20(benchmark::State& s)
{
    timePasses(s, [] {
        MaskRenderer::FilterInputs in = colourInputs();
        in.params[0] = 20.0f;
        g_renderer->dispatchColorFilterKuwahara(in);
    });
}

// Registration happens before main, while the globals are still null; the bodies run only once
// main starts the benchmarks. The ratio table in main refers to these functions by name, so a
// rename must be made in both places.
BENCHMARK(BM_CopyR8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyRgba8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurvatureWear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AoCavity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thickness)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Slope)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Light)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Position)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComposePaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureSample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorSelection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorLevels)->Unit(benchmark::kMillisecond);
// (r + 1)^2 taps per quadrant: a software rasteriser needs seconds per pass.
BENCHMARK(BM_Kuwahara20)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    // Declared before the renderer and therefore destroyed after it.
    const tsln::bench::BenchGlSession session("MaskRendererBench", argc, argv);
    g_gl = session.gl();
    if (!g_gl)
        return 1;
    MaskRenderer renderer(g_gl);
    renderer.initialize();
    if (!renderer.ready()) {
        std::fprintf(stderr, "MaskRendererBench: a mask program did not build\n");
        return 1;
    }
    const GLuint sampler = tsln::bench::makeLinearClampSampler(g_gl);
    // The renderer is only lent this sampler: main creates it, sets it before any pass and deletes
    // it after shutdown.
    renderer.linearClampSampler = sampler;
    g_renderer = &renderer;
    makeTextures();

    const int result = tsln::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_CurvatureWear", "BM_CopyR8", "curvature wear vs R8 copy"},
        {"BM_AoCavity", "BM_CopyR8", "AO cavity vs R8 copy"},
        {"BM_Thickness", "BM_CopyR8", "thickness vs R8 copy"},
        {"BM_Slope", "BM_CopyR8", "slope vs R8 copy"},
        {"BM_Light", "BM_CopyR8", "light vs R8 copy"},
        {"BM_Position", "BM_CopyR8", "position vs R8 copy"},
        {"BM_Fill", "BM_CopyR8", "fill vs R8 copy"},
        {"BM_ComposePaint", "BM_CopyR8", "paint compose vs R8 copy"},
        {"BM_TextureSample", "BM_CopyR8", "texture sample vs R8 copy"},
        {"BM_ColorSelection", "BM_CopyR8", "colour selection vs R8 copy"},
        {"BM_ColorLevels", "BM_CopyRgba8", "colour levels vs RGBA8 copy"},
        {"BM_Kuwahara20", "BM_CopyRgba8", "Kuwahara r=20 vs RGBA8 copy"},
    });
    // Runs while the session still exists, since releasing GL objects needs its context.
    renderer.shutdown();
    g_gl->glDeleteSamplers(1, &sampler);
    return result;
}
