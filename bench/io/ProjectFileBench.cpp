// Saving and opening a project of 2 texture sets x 8 paint layers x 5 channels at 2048 x 2048
// with noisy paint, against zlib alone on the same texel bytes: deflate at level 6 for the save
// and inflate of those deflated bytes for the open, each run as the same jobs on the same cores
// as the file operation (one job per texture, one worker per core). Encoding and decoding are
// expected to dominate, so the ratios say how much the file format adds on top. Every figure is
// printed per wall-clock second and per CPU second (the sum over all cores), so that the ratio
// does not depend on how many cores the machine has.
//
// A second pair opens projects of many small entries (imported images and empty texture entries)
// at two sizes: the time per entry should stay flat as the count grows.
#include "io/ParallelJobs.h"
#include "io/ProjectFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

using namespace tsln;

namespace {

constexpr int kSets = 2;
constexpr int kLayersPerSet = 8;
constexpr int kSize = 2048;
constexpr int kFewEntries = 20000;
constexpr int kManyEntries = 80000;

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

// Wall-clock and CPU seconds (all threads of the process) of one run.
struct Timing
{
    double wall = 0;
    double cpu = 0;
};

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

template <typename Work> Timing timed(const Work& work)
{
    const double cpu0 = processCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    work();
    Timing t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    t.cpu = processCpuSeconds() - cpu0;
    return t;
}

Fixture* g_fixture = nullptr;
Timing g_save, g_load, g_deflate, g_inflate;
std::vector<std::vector<Bytef>> g_deflated; // per texture, from the deflate reference
double g_fewEntriesSeconds = 0, g_manyEntriesSeconds = 0;

void report(benchmark::State& state, const Timing& t, qint64 bytes)
{
    state.SetIterationTime(t.wall);
    state.counters["wall MB/s"] = double(bytes) / 1e6 / t.wall;
    state.counters["MB/s per core"] = double(bytes) / 1e6 / t.cpu;
}

void BM_SaveProject(benchmark::State& state)
{
    for (auto _ : state) {
        QString error;
        bool ok = false;
        g_save = timed(
            [&] { ok = ProjectFile::save(g_fixture->project, g_fixture->textures, g_fixture->path, error); });
        if (!ok)
            state.SkipWithError(qPrintable(error));
        report(state, g_save, g_fixture->texelBytes);
    }
    state.counters["file MB"] = double(QFileInfo(g_fixture->path).size()) / 1e6;
}

void BM_LoadProject(benchmark::State& state)
{
    QString saveError;
    if (!QFileInfo::exists(g_fixture->path) &&
        !ProjectFile::save(g_fixture->project, g_fixture->textures, g_fixture->path, saveError)) {
        state.SkipWithError(qPrintable(saveError));
        return;
    }
    for (auto _ : state) {
        Project project;
        std::vector<ProjectTexture> textures;
        QString error;
        bool ok = false;
        g_load = timed([&] { ok = ProjectFile::load(project, textures, g_fixture->path, error); });
        if (!ok || textures.size() != g_fixture->textures.size())
            state.SkipWithError(ok ? "textures were dropped" : qPrintable(error));
        report(state, g_load, g_fixture->texelBytes);
    }
}

// The save's reference: zlib level 6 over the same texel bytes, one job per texture on the same
// job runner.
void BM_DeflateReference(benchmark::State& state)
{
    const std::vector<ProjectTexture>& textures = g_fixture->textures;
    for (auto _ : state) {
        g_deflated.assign(textures.size(), {});
        std::vector<int> results(textures.size(), Z_OK);
        g_deflate = timed([&] {
            runParallelJobs(textures.size(), [&](size_t i) {
                const QImage& image = textures[i].image;
                uLongf size = compressBound(uLong(image.sizeInBytes()));
                g_deflated[i].resize(size);
                results[i] =
                    compress2(g_deflated[i].data(), &size, image.constBits(), uLong(image.sizeInBytes()), 6);
                g_deflated[i].resize(size);
            });
        });
        for (int r : results) {
            if (r != Z_OK)
                state.SkipWithError("compress2 failed");
        }
        report(state, g_deflate, g_fixture->texelBytes);
    }
}

// The open's reference: inflating the deflated bytes back, the same way.
void BM_InflateReference(benchmark::State& state)
{
    const std::vector<ProjectTexture>& textures = g_fixture->textures;
    if (g_deflated.size() != textures.size()) {
        state.SkipWithError("the deflate reference did not run");
        return;
    }
    for (auto _ : state) {
        std::vector<std::vector<Bytef>> out(textures.size());
        std::vector<int> results(textures.size(), Z_OK);
        g_inflate = timed([&] {
            runParallelJobs(textures.size(), [&](size_t i) {
                uLongf size = uLongf(textures[i].image.sizeInBytes());
                out[i].resize(size);
                results[i] =
                    uncompress(out[i].data(), &size, g_deflated[i].data(), uLong(g_deflated[i].size()));
                if (results[i] == Z_OK && size != uLongf(textures[i].image.sizeInBytes()))
                    results[i] = Z_DATA_ERROR;
            });
        });
        for (int r : results) {
            if (r != Z_OK)
                state.SkipWithError("uncompress failed");
        }
        report(state, g_inflate, g_fixture->texelBytes);
    }
}

// A project of `count` imported images of one byte each and as many empty texture entries.
QString manyEntriesFile(int count, QString& error)
{
    const QString path = g_fixture->dir.filePath(QStringLiteral("many%1.tsl").arg(count));
    if (QFileInfo::exists(path))
        return path;
    Project project;
    project.textureSets = {TextureSet::makeWithChannels("Many", 64, {ChannelKind::BaseColor})};
    std::vector<ProjectTexture> textures;
    for (int i = 1; i <= count; ++i) {
        ImageAsset image;
        image.id = uint32_t(i);
        image.name = "image " + std::to_string(i);
        image.bytes = {uint8_t(i)};
        project.importedImages.push_back(std::move(image));
        ProjectTexture t;
        t.kind = ProjectTexture::Kind::MeshMap;
        t.setIndex = i;
        t.bakeMap = 2;
        t.raw = QByteArray(1, char(i)); // a mesh map of a set the document lacks: read, kept, cheap
        textures.push_back(std::move(t));
    }
    return ProjectFile::save(project, textures, path, error) ? path : QString();
}

void BM_OpenManyEntries(benchmark::State& state)
{
    const int count = int(state.range(0));
    QString error;
    const QString path = manyEntriesFile(count, error);
    if (path.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    for (auto _ : state) {
        Project project;
        std::vector<ProjectTexture> textures;
        bool ok = false;
        const Timing t = timed([&] { ok = ProjectFile::load(project, textures, path, error); });
        if (!ok || textures.size() != size_t(count) || project.importedImages.size() != size_t(count))
            state.SkipWithError(ok ? "entries were dropped" : qPrintable(error));
        state.SetIterationTime(t.wall);
        state.counters["us per entry"] = t.wall * 1e6 / double(2 * count);
        (count == kFewEntries ? g_fewEntriesSeconds : g_manyEntriesSeconds) = t.wall;
    }
}

void printPair(const char* what, const Timing& t, const char* reference, const Timing& r, double mb)
{
    std::printf("%-5s %6.2f s wall %7.1f MB/s   %6.2f s CPU %6.1f MB/s per core\n", what, t.wall, mb / t.wall,
                t.cpu, mb / t.cpu);
    std::printf("%-5s %6.2f s wall %7.1f MB/s   %6.2f s CPU %6.1f MB/s per core\n", reference, r.wall,
                mb / r.wall, r.cpu, mb / r.cpu);
    std::printf("      ratio %.2f wall, %.2f per core\n", t.wall / r.wall, t.cpu / r.cpu);
}

} // namespace

BENCHMARK(BM_SaveProject)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DeflateReference)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LoadProject)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_InflateReference)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_OpenManyEntries)
    ->Arg(kFewEntries)
    ->Arg(kManyEntries)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fixture fixture;
    g_fixture = &fixture;
    const double mb = double(fixture.texelBytes) / 1e6;
    std::printf("%d sets x %d layers x 5 channels at %d x %d: %.1f MB of texels, %u cores\n", kSets,
                kLayersPerSet, kSize, kSize, mb, std::thread::hardware_concurrency());
    benchmark::RunSpecifiedBenchmarks();
    if (g_save.wall > 0 && g_deflate.wall > 0)
        printPair("save", g_save, "zlib6", g_deflate, mb);
    if (g_load.wall > 0 && g_inflate.wall > 0)
        printPair("load", g_load, "infl.", g_inflate, mb);
    if (g_fewEntriesSeconds > 0 && g_manyEntriesSeconds > 0) {
        std::printf(
            "open  %d entries %.3f s, %d entries %.3f s: %.2f times the time for %.0f times the entries\n",
            2 * kFewEntries, g_fewEntriesSeconds, 2 * kManyEntries, g_manyEntriesSeconds,
            g_manyEntriesSeconds / g_fewEntriesSeconds, double(kManyEntries) / kFewEntries);
    }
    benchmark::Shutdown();
    return 0;
}
