// Texture restores of 2048 x 2048 RGBA8 images (a project load or an undo step restores several):
// four uploads through the persistently mapped upload ring against the same four through the
// synchronous texture transfer, each batch finished on the GPU; and one read-back against a plain
// copy of the same bytes. Needs an X display with OpenGL 4.5: xvfb-run ./tsln_bench_UploadRing
#include "render/PboRing.h"
#include "render/TextureTransfer.h"

#include "BenchGlContext.h"
#include "RatioReporter.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

using namespace tsln::render;

constexpr int kRes = 2048;
constexpr int kBatch = 4;
QOpenGLFunctions_4_5_Core* g_gl = nullptr;

struct Fixture {
    GLuint textures[kBatch] = {};
    QImage images[kBatch];

    Fixture()
    {
        g_gl->glCreateTextures(GL_TEXTURE_2D, kBatch, textures);
        for (int i = 0; i < kBatch; ++i) {
            g_gl->glTextureStorage2D(textures[i], 1, GL_RGBA8, kRes, kRes);
            images[i] = QImage(kRes, kRes, QImage::Format_RGBA8888);
            for (int y = 0; y < kRes; ++y)
                std::memset(images[i].scanLine(y), (y + i * 40) & 0xFF, size_t(images[i].bytesPerLine()));
        }
    }
    ~Fixture() { g_gl->glDeleteTextures(kBatch, textures); }
};

void BM_RingUploads(benchmark::State& state)
{
    Fixture f;
    // The renderer's ring: four slots of 64 MiB.
    tiles::PboRing ring(g_gl, 4, uint64_t(64) << 20);
    if (ring.buffers.empty()) {
        state.SkipWithError("the upload ring could not allocate its buffers");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            if (!asyncUploadRgba8(g_gl, &ring, f.textures[i], kRes, f.images[i]))
                state.SkipWithError("the ring refused an upload");
        g_gl->glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBatch * int64_t(kRes) * kRes * 4);
}

void BM_SyncUploadsReference(benchmark::State& state)
{
    Fixture f;
    const TextureTransfer transfer(g_gl);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            transfer.uploadTextureRGBA8(f.textures[i], kRes, f.images[i]);
        g_gl->glFinish();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBatch * int64_t(kRes) * kRes * 4);
}

void BM_ReadBack(benchmark::State& state)
{
    Fixture f;
    const TextureTransfer transfer(g_gl);
    transfer.uploadTextureRGBA8(f.textures[0], kRes, f.images[0]);
    for (auto _ : state) {
        QImage image = transfer.readTextureRGBA8(f.textures[0], kRes);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRes) * kRes * 4);
}

void BM_CopyReference(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state) {
        QImage copy(kRes, kRes, QImage::Format_RGBA8888);
        std::memcpy(copy.bits(), f.images[0].constBits(), size_t(copy.sizeInBytes()));
        benchmark::DoNotOptimize(copy.constBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kRes) * kRes * 4);
}

BENCHMARK(BM_RingUploads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncUploadsReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyReference)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return tsln::bench::runGlBenchmarks("UploadRingBench", argc, argv, g_gl, {
        {"BM_RingUploads", "BM_SyncUploadsReference", "4 ring uploads of 2048 RGBA8"},
        {"BM_ReadBack", "BM_CopyReference", "read-back of 2048 RGBA8"},
    });
}
