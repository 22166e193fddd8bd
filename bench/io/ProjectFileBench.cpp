// Saving and opening a project of 2 texture sets x 8 paint layers x 5 channels at 2048 x 2048
// with noisy paint, against deflating the same texel bytes with zlib level 6 alone: encoding is
// expected to dominate, so the ratio says how much the file format adds on top.
#include "io/ProjectFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

using namespace tsln;

namespace {

constexpr int kSets = 2;
constexpr int kLayersPerSet = 8;
constexpr int kSize = 2048;

struct Fixture
{
    Project project;
    std::vector<ProjectTexture> textures;
    qint64 texelBytes = 0;
    QTemporaryDir dir;
    QString path;

    Fixture()
    {
        path = dir.filePath("bench.tsl");
        QRandomGenerator rng(1234);
        for (int s = 0; s < kSets; ++s) {
            TextureSet set = TextureSet::makeDefault("Set " + std::to_string(s), kSize);
            set.layerStack.layers.clear();
            for (int l = 0; l < kLayersPerSet; ++l)
                set.layerStack.addPaintLayer("Layer " + std::to_string(l), int(set.channels.size()));
            for (const Layer& layer : set.layerStack.layers) {
                for (int c = 0; c < int(set.channels.size()); ++c) {
                    // Painted strokes over a base: smooth gradients with grain, as brushes leave them.
                    QImage image(kSize, kSize, QImage::Format_RGBA8888);
                    const int base = rng.bounded(200);
                    for (int y = 0; y < kSize; ++y) {
                        uchar* line = image.scanLine(y);
                        for (int x = 0; x < kSize; ++x) {
                            const quint32 grain = rng.generate();
                            line[4 * x + 0] = uchar(base + ((x + y) >> 5) % 40 + (grain & 15));
                            line[4 * x + 1] = uchar(base + (y >> 4) % 30 + ((grain >> 4) & 15));
                            line[4 * x + 2] = uchar(base + (x >> 4) % 30 + ((grain >> 8) & 15));
                            line[4 * x + 3] = 255;
                        }
                    }
                    ProjectTexture t;
                    t.kind = ProjectTexture::Kind::LayerChannelPaint;
                    t.setIndex = s;
                    t.layerId = layer.id;
                    t.channelSlot = c;
                    t.channelKind = set.channels[size_t(c)].kind;
                    texelBytes += image.sizeInBytes();
                    t.image = std::move(image);
                    textures.push_back(std::move(t));
                }
            }
            project.textureSets.push_back(std::move(set));
        }
    }
};

Fixture* g_fixture = nullptr;
double g_saveSeconds = 0, g_loadSeconds = 0, g_zlibSeconds = 0;

void report(benchmark::State& state, double seconds, qint64 bytes)
{
    state.counters["seconds"] = seconds;
    state.counters["MB/s"] = double(bytes) / 1e6 / seconds;
}

void BM_SaveProject(benchmark::State& state)
{
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QString error;
        if (!ProjectFile::save(g_fixture->project, g_fixture->textures, g_fixture->path, error))
            state.SkipWithError(qPrintable(error));
        g_saveSeconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(g_saveSeconds);
    }
    report(state, g_saveSeconds, g_fixture->texelBytes);
    state.counters["file MB"] = double(QFileInfo(g_fixture->path).size()) / 1e6;
}

void BM_LoadProject(benchmark::State& state)
{
    QString saveError;
    if (!QFileInfo::exists(g_fixture->path))
        ProjectFile::save(g_fixture->project, g_fixture->textures, g_fixture->path, saveError);
    for (auto _ : state) {
        Project project;
        std::vector<ProjectTexture> textures;
        QElapsedTimer timer;
        timer.start();
        QString error;
        if (!ProjectFile::load(project, textures, g_fixture->path, error) || textures.size() != g_fixture->textures.size())
            state.SkipWithError(qPrintable(error));
        g_loadSeconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(g_loadSeconds);
    }
    report(state, g_loadSeconds, g_fixture->texelBytes);
}

// The reference: zlib level 6 over the same texel bytes, nothing else.
void BM_ZlibLevel6Reference(benchmark::State& state)
{
    std::vector<Bytef> out;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        uLong total = 0;
        for (const ProjectTexture& t : g_fixture->textures) {
            uLongf outSize = compressBound(uLong(t.image.sizeInBytes()));
            out.resize(outSize);
            compress2(out.data(), &outSize, t.image.constBits(), uLong(t.image.sizeInBytes()), 6);
            total += outSize;
        }
        benchmark::DoNotOptimize(total);
        g_zlibSeconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(g_zlibSeconds);
    }
    report(state, g_zlibSeconds, g_fixture->texelBytes);
}

} // namespace

BENCHMARK(BM_SaveProject)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LoadProject)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ZlibLevel6Reference)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture fixture;
    g_fixture = &fixture;
    std::printf("%d sets x %d layers x 5 channels at %d x %d: %.1f MB of texels\n", kSets, kLayersPerSet, kSize, kSize,
                double(fixture.texelBytes) / 1e6);
    benchmark::RunSpecifiedBenchmarks();
    const double mb = double(fixture.texelBytes) / 1e6;
    if (g_saveSeconds > 0 && g_zlibSeconds > 0) {
        std::printf("save   %.2f s  %.1f MB/s   zlib level 6 alone %.2f s  %.1f MB/s   ratio %.2f\n", g_saveSeconds,
                    mb / g_saveSeconds, g_zlibSeconds, mb / g_zlibSeconds, g_saveSeconds / g_zlibSeconds);
    }
    if (g_loadSeconds > 0 && g_zlibSeconds > 0) {
        std::printf("load   %.2f s  %.1f MB/s   (against the same deflate: ratio %.2f)\n", g_loadSeconds,
                    mb / g_loadSeconds, g_loadSeconds / g_zlibSeconds);
    }
    benchmark::Shutdown();
    return 0;
}
