// Reading a 2048 x 2048 paint texture back as 8-bit RGBA, as a save does for every layer channel,
// for each storage format a channel can have, against reading an RGBA8 texture (a plain copy); and
// reading single-channel textures (masks, baked maps) as 8-bit grey against an R8 grey read.
// Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_TextureReadback
#include "render/TextureTransfer.h"

#include "BenchGlContext.h"
#include "RatioReporter.h"

#include <QImage>

#include <benchmark/benchmark.h>

namespace {

using namespace tsln::render;

// Side in texels of the square source texture: one RGBA8 read-back returns 2048 x 2048 x 4 =
// 16,777,216 bytes, one grey read-back a quarter of that.
constexpr int kRes = 2048;
// Still null when main hands it to runGlBenchmarks; the benchmark bodies dereference it unchecked,
// so they may only run once it has been set.
QOpenGLFunctions_4_5_Core* g_gl = nullptr;

// Reads a texture of `format` holding one colour back as 8-bit grey or 8-bit RGBA.
void readAs8Bit(benchmark::State& state, GLenum format, bool grey)
{
    // Created and cleared before the timed loop, so only the read-back is measured. The library
    // may call a benchmark several times to settle its iteration count, so each call owns its
    // texture and deletes it at the end.
    const GLuint tex = tsln::bench::makeClearedTexture(g_gl, format, kRes, {0.25f, 0.5f, 0.75f, 1.0f});
    const TextureTransfer transfer(g_gl);
    for (auto _ : state) {
        // The image is declared inside the loop, so releasing its pixels is part of the measured
        // time, as is whatever the transfer does to produce them.
        QImage image = grey ? transfer.readTextureR8(tex, kRes) : transfer.readTextureRGBA8(tex, kRes);
        // A null image marks the run as failed, so that a read that returned nothing does not show
        // up as a very fast one.
        if (image.isNull())
            state.SkipWithError("the read-back failed");
        // constBits() never detaches, whereas bits() could add a deep copy to the timing if the
        // pixels were shared.
        benchmark::DoNotOptimize(image.constBits());
    }
    g_gl->glDeleteTextures(1, &tex);
    // Counts the 8-bit result, not the stored texels: RGBA32F holds 16 bytes per texel but counts
    // as 4, which keeps the rates of all formats comparable. The cast to int64_t comes first
    // because 128 RGBA reads already reach 2^31 bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRes) * kRes * (grey ? 1 : 4));
}

void readAsRgba8(benchmark::State& state, GLenum format) { readAs8Bit(state, format, false); }
void readAsGrey8(benchmark::State& state, GLenum format) { readAs8Bit(state, format, true); }

void BM_ReadRgba8Reference(benchmark::State& state) { readAsRgba8(state, GL_RGBA8); }
void BM_ReadSrgb8Alpha8(benchmark::State& state) { readAsRgba8(state, GL_SRGB8_ALPHA8); }
void BM_ReadRg8(benchmark::State& state) { readAsRgba8(state, GL_RG8); }
void BM_ReadRg16(benchmark::State& state) { readAsRgba8(state, GL_RG16); }
void BM_ReadRg16f(benchmark::State& state) { readAsRgba8(state, GL_RG16F); }
void BM_ReadRg32f(benchmark::State& state) { readAsRgba8(state, GL_RG32F); }
void BM_ReadRgba16(benchmark::State& state) { readAsRgba8(state, GL_RGBA16); }
void BM_ReadRgba16f(benchmark::State& state) { readAsRgba8(state, GL_RGBA16F); }
void BM_ReadRgba32f(benchmark::State& state) { readAsRgba8(state, GL_RGBA32F); }
// Grey reads have their own reference, since they return one byte per texel and a ratio against
// the RGBA8 read would mix two output sizes.
void BM_ReadR8GreyReference(benchmark::State& state) { readAsGrey8(state, GL_R8); }
void BM_ReadR16Grey(benchmark::State& state) { readAsGrey8(state, GL_R16); }
void BM_ReadR16fGrey(benchmark::State& state) { readAsGrey8(state, GL_R16F); }
void BM_ReadR32fGrey(benchmark::State& state) { readAsGrey8(state, GL_R32F); }

} // namespace

BENCHMARK(BM_ReadRgba8Reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSrgb8Alpha8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRg8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRg16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRg16f)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRg32f)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRgba16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRgba16f)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRgba32f)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadR8GreyReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadR16Grey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadR16fGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadR32fGrey)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    const char* ref = "BM_ReadRgba8Reference";
    const char* greyRef = "BM_ReadR8GreyReference";
    // Each entry pairs a benchmark, by its registered function name, with its reference and a
    // label, so renaming a function means changing its string here too.
    return tsln::bench::runGlBenchmarks("tsln_bench_TextureReadback", argc, argv, g_gl,
                                        {{"BM_ReadSrgb8Alpha8", ref, "sRGB8_A8 read as RGBA8"},
                                         {"BM_ReadRg8", ref, "RG8 read as RGBA8"},
                                         {"BM_ReadRg16", ref, "RG16 read as RGBA8"},
                                         {"BM_ReadRg16f", ref, "RG16F read as RGBA8"},
                                         {"BM_ReadRg32f", ref, "RG32F read as RGBA8"},
                                         {"BM_ReadRgba16", ref, "RGBA16 read as RGBA8"},
                                         {"BM_ReadRgba16f", ref, "RGBA16F read as RGBA8"},
                                         {"BM_ReadRgba32f", ref, "RGBA32F read as RGBA8"},
                                         {"BM_ReadR16Grey", greyRef, "R16 read as grey"},
                                         {"BM_ReadR16fGrey", greyRef, "R16F read as grey"},
                                         {"BM_ReadR32fGrey", greyRef, "R32F read as grey"}});
}
