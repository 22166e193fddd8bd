// Selection edits on the CPU at a 4096 canvas (they run on the GUI thread): one grow and one shrink
// iteration and a feather of radius 8, with and without a region, against a copy of the same bytes
// (the floor any pass over the image pays). No GL needed.
#include "render/SelectionMorphology.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using namespace tsln::render;

constexpr int kSize = 4096;

// A soft-edged blob selection and an island-like region, as the viewport would pass them.
const std::vector<uint8_t>& image()
{
    static const std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(size_t(kSize) * kSize);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const int dx = x - kSize / 2, dy = y - kSize / 3;
                const int d = (dx * dx + dy * dy) / 4096;
                p[size_t(y) * kSize + x] = uint8_t(d < 255 ? 255 - d : 0);
            }
        return p;
    }();
    return pixels;
}

const std::vector<uint8_t>& region()
{
    static const std::vector<uint8_t> mask = [] {
        std::vector<uint8_t> m(size_t(kSize) * kSize);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                m[size_t(y) * kSize + x] = ((x / 512 + y / 512) % 4 != 3) ? 255 : 0;
        return m;
    }();
    return mask;
}

template <typename Edit>
void run(benchmark::State& state, Edit edit)
{
    std::vector<uint8_t> pixels = image();
    for (auto _ : state) {
        edit(pixels);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

void BM_Grow(benchmark::State& s) { run(s, [](auto& p) { SelectionMorphology::dilate(p, kSize, 1); }); }
void BM_GrowRegion(benchmark::State& s) { run(s, [](auto& p) { SelectionMorphology::dilate(p, kSize, 1, region()); }); }
void BM_Shrink(benchmark::State& s) { run(s, [](auto& p) { SelectionMorphology::erode(p, kSize, 1); }); }
void BM_Feather(benchmark::State& s) { run(s, [](auto& p) { SelectionMorphology::boxFeather(p, kSize, 8); }); }
void BM_FeatherRegion(benchmark::State& s)
{
    run(s, [](auto& p) { SelectionMorphology::boxFeather(p, kSize, 8, region()); });
}

void BM_CopyReference(benchmark::State& state)
{
    const std::vector<uint8_t>& source = image();
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

BENCHMARK(BM_Grow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Shrink)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Feather)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeatherRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyReference)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return tsln::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Grow", "BM_CopyReference", "grow 1 at 4096"},
        {"BM_GrowRegion", "BM_CopyReference", "grow 1 in a region at 4096"},
        {"BM_Shrink", "BM_CopyReference", "shrink 1 at 4096"},
        {"BM_Feather", "BM_CopyReference", "feather 8 at 4096"},
        {"BM_FeatherRegion", "BM_CopyReference", "feather 8 in a region at 4096"},
    });
}
