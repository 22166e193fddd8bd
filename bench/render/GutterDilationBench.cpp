// The gutter dilation of an RGBA8 composite at 1024 and 4096, each finished on the GPU, against one
// glCopyImageSubData of the same texture (a memcpy on a software rasteriser): the gather through the
// set's gutter list over the whole canvas (what a full composite pays per composite and per changed
// mask) and over the tiles of a stroke (what a stroke's end pays), beside the same gather visiting
// every texel of the canvas or of the tiles' reach (the gather before the list), the jump flood and the
// rim completion it replaces, the one-off build of the map, one composite pass, and a framebuffer clear
// of the texture (what the cheapest pass that writes every texel costs); and the floors of the list
// gather on this driver: one invocation per pair that reads its pair and stores nothing, and one that
// reads its pair and stores a constant at its texel, without the map word's decoding or the source read.
// Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_GutterDilation
#include "render/CompositeRenderer.h"
#include "render/DilationRenderer.h"
#include "render/GlShaderUtil.h"
#include "render/GutterMapCpu.h"

#include "BenchGlContext.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

using namespace tsln::render;

QOpenGLFunctions_4_5_Core* g_gl = nullptr;

// Textures of one size: a composite with content, a copy target, a paint source, and coverage masks
// laid out like a UV atlas (rounded islands on a grid, roughly two thirds covered), the conservative
// one grown by a texel.
struct Textures {
    int size = 0;
    GLuint composite = 0, copy = 0, source = 0, uvMask = 0, conservative = 0;

    explicit Textures(int n) : size(n)
    {
        GLuint* rgba[] = {&composite, &copy, &source};
        for (GLuint* t : rgba) {
            g_gl->glCreateTextures(GL_TEXTURE_2D, 1, t);
            g_gl->glTextureStorage2D(*t, 1, GL_RGBA8, n, n);
        }
        for (GLuint* t : {&uvMask, &conservative}) {
            g_gl->glCreateTextures(GL_TEXTURE_2D, 1, t);
            g_gl->glTextureStorage2D(*t, 1, GL_R8, n, n);
        }
        std::vector<uint8_t> texels(size_t(n) * n * 4);
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = uint8_t((i * 2654435761u) >> 24);
        std::vector<uint8_t> mask(size_t(n) * n), grown(size_t(n) * n);
        const int cell = n / 16;
        auto covered = [&](int x, int y) {
            const int cx = x % cell - cell / 2, cy = y % cell - cell / 2, r = cell * 2 / 5;
            return cx * cx + cy * cy <= r * r;
        };
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                mask[size_t(y) * n + x] = covered(x, y) ? 255 : 0;
                grown[size_t(y) * n + x] =
                    (covered(x, y) || covered(x + 1, y) || covered(x, y + 1) || (x > 0 && covered(x - 1, y)) ||
                     (y > 0 && covered(x, y - 1)))
                        ? 255
                        : 0;
            }
        g_gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        g_gl->glTextureSubImage2D(composite, 0, 0, 0, n, n, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        g_gl->glTextureSubImage2D(source, 0, 0, 0, n, n, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        g_gl->glTextureSubImage2D(uvMask, 0, 0, 0, n, n, GL_RED, GL_UNSIGNED_BYTE, mask.data());
        g_gl->glTextureSubImage2D(conservative, 0, 0, 0, n, n, GL_RED, GL_UNSIGNED_BYTE, grown.data());
        g_gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        g_gl->glFinish();
        maskBytes = std::move(mask);
        conservativeBytes = std::move(grown);
    }
    std::vector<uint8_t> maskBytes, conservativeBytes; // the masks' CPU copies
};

Textures& texturesOf(int size)
{
    static std::map<int, std::unique_ptr<Textures>> cache;
    auto& slot = cache[size];
    if (!slot)
        slot = std::make_unique<Textures>(size);
    return *slot;
}

DilationRenderer& dilation();

// The gutter map of a size, built once outside the timing (tiles of 256 texels, as the composites').
const DilationRenderer::GutterMap& gutterMapOf(int size)
{
    static std::map<int, DilationRenderer::GutterMap> maps;
    DilationRenderer::GutterMap& map = maps[size];
    if (!map.valid()) {
        Textures& t = texturesOf(size);
        dilation().buildGutterMap(t.uvMask, t.conservative, size, 256, map);
        g_gl->glFinish();
    }
    return map;
}

DilationRenderer& dilation()
{
    static DilationRenderer* renderer = [] {
        auto* r = new DilationRenderer(g_gl);
        r->initialize();
        return r;
    }();
    return *renderer;
}

// Seed, the halving steps from size / 2, one more step of 1, and the resolve.
int jfaPasses(int size)
{
    int passes = 3;
    for (int step = size >> 1; step >= 1; step >>= 1)
        ++passes;
    return passes;
}

void BM_Jfa(benchmark::State& state)
{
    const int n = int(state.range(0));
    Textures& t = texturesOf(n);
    dilation().dispatchJFA(t.composite, t.uvMask, n); // makes the jump-flood pair outside the timing
    g_gl->glFinish();
    for (auto _ : state) {
        dilation().dispatchJFA(t.composite, t.uvMask, n, DilationRenderer::JfaResolveFormat::Rgba8);
        g_gl->glFinish();
    }
    state.counters["passes"] = jfaPasses(n);
}

void BM_RimComplete(benchmark::State& state)
{
    const int n = int(state.range(0));
    Textures& t = texturesOf(n);
    for (auto _ : state) {
        dilation().dispatchRimComplete(t.composite, t.uvMask, t.conservative, n);
        g_gl->glFinish();
    }
}

// A stroke across two neighbouring 256-texel tiles near the middle of the canvas.
std::vector<std::pair<int, int>> strokeTiles(int n)
{
    const int middle = n / 512;
    return {{middle, middle}, {middle + 1, middle}};
}

// The composite's gather over the whole canvas or over a stroke's tiles: through the gutter list, or
// visiting every texel of the canvas or of each tile's reach, as the gathers did before the list.
void runGather(benchmark::State& state, bool strokeOnly, bool everyTexel)
{
    const int n = int(state.range(0));
    Textures& t = texturesOf(n);
    const DilationRenderer::GutterMap& map = gutterMapOf(n);
    const auto source = DilationRenderer::GatherSource::FloodAndRim;
    const auto format = DilationRenderer::JfaResolveFormat::Rgba8;
    std::vector<DilationRenderer::TexelRect> rects = {{0, 0, n, n}};
    const std::vector<std::pair<int, int>> tiles = strokeTiles(n);
    if (strokeOnly) {
        rects.clear();
        for (const auto& [tx, ty] : tiles)
            rects.push_back(DilationRenderer::tileDilationRect(map, tx, ty));
    }
    for (auto _ : state) {
        if (everyTexel) {
            for (const DilationRenderer::TexelRect& r : rects)
                dilation().dispatchGutterGatherRect(t.composite, map, source, format, r);
        } else if (strokeOnly) {
            dilation().dispatchGutterGatherTiles(t.composite, map, source, format, tiles);
        } else {
            dilation().dispatchGutterGather(t.composite, map, source, format);
        }
        g_gl->glFinish();
    }
    state.counters["list MiB"] = double(map.listStart.empty() ? 0 : map.dependentStart.back()) * 8.0 / 1048576.0;
}

void BM_GatherFull(benchmark::State& state) { runGather(state, false, false); }
void BM_GatherEveryTexel(benchmark::State& state) { runGather(state, false, true); }
void BM_GatherStrokeTiles(benchmark::State& state) { runGather(state, true, false); }
void BM_GatherStrokeTilesEveryTexel(benchmark::State& state) { runGather(state, true, true); }

// The list gather's own program (32-bit texels) with its copy replaced by `body`, which sees `pair`
// (the texel and its map word) and `c` (the texel): the same invocations, groups and pair reads.
GLuint listFloorProgram(const char* body)
{
    const QByteArray copy = "    ivec2 source;\n    if (!gutterGatherSource(pair.y, c, cfg.y != 0, source))\n        return;\n"
                            "    imageStore(channelTex, c, imageLoad(channelTex, source));\n";
    QByteArray source = "#version 450 core\n#define GATHER_TEXEL_FORMAT r32ui\n"
        + glutil::loadResourceTextWithIncludes(QStringLiteral(":/shaders/dilate_gather_list_body.glsl"));
    if (!source.contains(copy))
        return 0; // the gather's text moved on: the floor would not be its own
    source.replace(copy, QByteArray("    ") + body + "\n");
    const GLuint shader = glutil::compileShader(g_gl, GL_COMPUTE_SHADER, source, "list floor");
    const GLuint program = shader ? glutil::linkProgram(g_gl, shader, 0, "list floor") : 0;
    if (shader)
        g_gl->glDeleteShader(shader);
    return program;
}

// The floor of the full-canvas list gather: arg 1 is the size; arg 0 picks the body, 0 reading the
// pairs only (a store no pair reaches keeps the read), 1 storing a constant at each pair's texel.
void BM_ListFloor(benchmark::State& state)
{
    const bool store = state.range(0) != 0;
    const int n = int(state.range(1));
    Textures& t = texturesOf(n);
    const DilationRenderer::GutterMap& map = gutterMapOf(n);
    static GLuint programs[2] = {
        listFloorProgram("if (pair.y == 0x7FFFFFFFu) imageStore(channelTex, c, uvec4(pair.x));"),
        listFloorProgram("imageStore(channelTex, c, uvec4(0x80402010u));")};
    const GLuint program = programs[store ? 1 : 0];
    if (program == 0 || map.list == 0 || map.listStart.empty()) {
        state.SkipWithError("no list floor program or no gutter list");
        return;
    }
    const uint32_t count = map.listStart.back();
    const uint32_t groups = (count + 63) / 64;
    const uint32_t row = std::min<uint32_t>(groups, 1024);
    GLuint block = 0;
    g_gl->glCreateBuffers(1, &block);
    const int32_t info[8] = {n, 1, 0, int32_t(count), 0, 0, 0, 0};
    g_gl->glNamedBufferStorage(block, sizeof(info), info, 0);
    for (auto _ : state) {
        g_gl->glBindBufferBase(GL_UNIFORM_BUFFER, 0, block);
        g_gl->glBindImageTexture(0, t.copy, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
        g_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, map.list);
        g_gl->glUseProgram(program);
        g_gl->glDispatchCompute(row, (groups + row - 1) / row, 1);
        g_gl->glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
        g_gl->glFinish();
    }
    g_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    g_gl->glDeleteBuffers(1, &block);
    state.counters["pairs"] = double(count);
}

void BM_GutterMapBuild(benchmark::State& state)
{
    const int n = int(state.range(0));
    Textures& t = texturesOf(n);
    for (auto _ : state) {
        DilationRenderer::GutterMap map;
        dilation().buildGutterMap(t.uvMask, t.conservative, n, 256, map);
        g_gl->glFinish();
        dilation().releaseGutterMap(map);
    }
}

// The same map's flood and rim search on the CPU, as the G-buffer's worker makes it beside the
// raster (on the calling thread and its helpers; no GL), plus its upload with the tile reach.
void BM_GutterWordsOnTheWorker(benchmark::State& state)
{
    const int n = int(state.range(0));
    Textures& t = texturesOf(n);
    for (auto _ : state) {
        std::vector<uint32_t> words;
        computeGutterWords(t.maskBytes.data(), t.conservativeBytes.data(), n, words);
        benchmark::DoNotOptimize(words.data());
    }
}

void BM_GutterWordsUpload(benchmark::State& state)
{
    const int n = int(state.range(0));
    Textures& t = texturesOf(n);
    std::vector<uint32_t> words;
    computeGutterWords(t.maskBytes.data(), t.conservativeBytes.data(), n, words);
    for (auto _ : state) {
        DilationRenderer::GutterMap map;
        dilation().uploadGutterMap(words, n, 256, map);
        g_gl->glFinish();
        dilation().releaseGutterMap(map);
    }
}

void BM_CompositePass(benchmark::State& state)
{
    const int n = int(state.range(0));
    Textures& t = texturesOf(n);
    static CompositeRenderer* renderer = [] {
        auto* r = new CompositeRenderer(g_gl);
        r->initialize();
        r->setSampler(tsln::bench::makeLinearClampSampler(g_gl));
        return r;
    }();
    for (auto _ : state) {
        renderer->dispatch(t.composite, t.source, 0, t.uvMask, 0.8f, false, n, 3, 0, 0,
                           CompositeRenderer::SourceXform{});
        g_gl->glFinish();
    }
}

void BM_ClearPass(benchmark::State& state)
{
    const int n = int(state.range(0));
    Textures& t = texturesOf(n);
    GLuint fbo = 0;
    g_gl->glCreateFramebuffers(1, &fbo);
    g_gl->glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, t.copy, 0);
    const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (auto _ : state) {
        g_gl->glClearNamedFramebufferfv(fbo, GL_COLOR, 0, colour);
        g_gl->glFinish();
    }
    g_gl->glDeleteFramebuffers(1, &fbo);
}

void BM_CopyReference(benchmark::State& state)
{
    const int n = int(state.range(0));
    Textures& t = texturesOf(n);
    for (auto _ : state) {
        g_gl->glCopyImageSubData(t.composite, GL_TEXTURE_2D, 0, 0, 0, 0, t.copy, GL_TEXTURE_2D, 0, 0, 0, 0, n, n, 1);
        g_gl->glFinish();
    }
}

BENCHMARK(BM_GatherFull)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GatherEveryTexel)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GatherStrokeTiles)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GatherStrokeTilesEveryTexel)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListFloor)->ArgsProduct({{0, 1}, {1024, 4096}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Jfa)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RimComplete)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GutterMapBuild)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_GutterWordsOnTheWorker)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_GutterWordsUpload)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CompositePass)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClearPass)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyReference)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return tsln::bench::runGlBenchmarks("GutterDilationBench", argc, argv, g_gl, {
        {"BM_GatherFull/1024", "BM_CopyReference/1024", "full-canvas gather at 1024 (goal <= 5x)"},
        {"BM_GatherFull/4096", "BM_CopyReference/4096", "full-canvas gather at 4096 (goal <= 5x)"},
        {"BM_GatherEveryTexel/1024", "BM_CopyReference/1024", "the same visiting every texel at 1024"},
        {"BM_GatherEveryTexel/4096", "BM_CopyReference/4096", "the same visiting every texel at 4096"},
        {"BM_ListFloor/0/1024", "BM_CopyReference/1024", "  its floor, reading the pairs only, at 1024"},
        {"BM_ListFloor/0/4096", "BM_CopyReference/4096", "  its floor, reading the pairs only, at 4096"},
        {"BM_ListFloor/1/1024", "BM_CopyReference/1024", "  its floor, storing at each pair's texel, at 1024"},
        {"BM_ListFloor/1/4096", "BM_CopyReference/4096", "  its floor, storing at each pair's texel, at 4096"},
        {"BM_GatherStrokeTiles/1024", "BM_CopyReference/1024", "stroke-tile gather at 1024"},
        {"BM_GatherStrokeTiles/4096", "BM_CopyReference/4096", "stroke-tile gather at 4096"},
        {"BM_GatherStrokeTilesEveryTexel/1024", "BM_CopyReference/1024", "the same visiting the reach at 1024"},
        {"BM_GatherStrokeTilesEveryTexel/4096", "BM_CopyReference/4096", "the same visiting the reach at 4096"},
        {"BM_ClearPass/1024", "BM_CopyReference/1024", "framebuffer clear (cheapest full pass) at 1024"},
        {"BM_ClearPass/4096", "BM_CopyReference/4096", "framebuffer clear (cheapest full pass) at 4096"},
        {"BM_Jfa/1024", "BM_CopyReference/1024", "jump-flood dilation at 1024"},
        {"BM_Jfa/4096", "BM_CopyReference/4096", "jump-flood dilation at 4096"},
        {"BM_RimComplete/1024", "BM_CopyReference/1024", "rim completion at 1024"},
        {"BM_RimComplete/4096", "BM_CopyReference/4096", "rim completion at 4096"},
        {"BM_GutterMapBuild/1024", "BM_CopyReference/1024", "gutter map build (once per set) at 1024"},
        {"BM_GutterMapBuild/4096", "BM_CopyReference/4096", "gutter map build (once per set) at 4096"},
        {"BM_GutterWordsOnTheWorker/1024", "BM_GutterMapBuild/1024", "gutter map flood on the worker, of the GPU build, at 1024"},
        {"BM_GutterWordsOnTheWorker/4096", "BM_GutterMapBuild/4096", "gutter map flood on the worker, of the GPU build, at 4096"},
        {"BM_GutterWordsUpload/1024", "BM_GutterMapBuild/1024", "its upload on the window thread, of the GPU build, at 1024"},
        {"BM_GutterWordsUpload/4096", "BM_GutterMapBuild/4096", "its upload on the window thread, of the GPU build, at 4096"},
        {"BM_CompositePass/1024", "BM_CopyReference/1024", "one composite pass at 1024"},
        {"BM_CompositePass/4096", "BM_CopyReference/4096", "one composite pass at 4096"},
    });
}
