// Per-dab cost of the brush dynamics: a size option with two shaped sensors evaluated through the
// curves' 257-entry tables, against the same option evaluated from the spline itself (segment
// search and Catmull-Rom per sensor per dab), which the tables exist to avoid.
#include "model/CurveOption.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using namespace tsln;

constexpr std::size_t kDabs = 1 << 20;

// Both benchmarks build their option here, so they evaluate the same curves and strength; anything
// not set keeps its value from makeDefault().
CurveOption benchOption()
{
    CurveOption option = CurveOption::makeDefault();
    option.strength = 0.8f;
    option.sensors[0].enabled = true;
    option.sensors[0].curve.setControlPoints({{0.0f, 0.1f}, {0.3f, 0.5f}, {0.6f, 0.55f}, {1.0f, 1.0f}});
    option.sensors[1].enabled = true;
    option.sensors[1].curve.setControlPoints({{0.0f, 1.0f}, {0.5f, 0.7f}, {1.0f, 0.2f}});
    return option;
}

const std::vector<PaintInformation>& benchInputs()
{
    // Generated once, from a fixed seed, so both benchmarks and the difference check see the same
    // dabs and the random numbers stay out of the timing.
    static const std::vector<PaintInformation> inputs = [] {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::vector<PaintInformation> v(kDabs);
        for (PaintInformation& info : v) {
            info.pressure = unit(rng);
            info.tiltX = unit(rng) * 0.7f;
            info.tiltY = unit(rng) * 0.7f;
        }
        return v;
    }();
    return inputs;
}

// The spline at x, the way the table is built, without the table.
float splineAt(const CubicCurve& curve, float t)
{
    const auto& p = curve.controlPoints;
    const std::size_t n = p.size();
    std::size_t j = 0;
    // Needs at least two points in ascending x. With the first sensor's curve, t = 0.45 passes 0.3
    // but not 0.6, so j = 1 and u = 0.5. The bound on j keeps p[j + 1] inside the list even when t
    // lies beyond the last point.
    while (j + 1 < n - 1 && t > p[j + 1].x)
        ++j;
    const float u = (t - p[j].x) / std::max(p[j + 1].x - p[j].x, 1e-9f);
    // An end segment lacks one outer neighbour, so it is extrapolated in a straight line: for the
    // first curve p0 = 2 * 0.1 - 0.5 = -0.3.
    const float p0 = j > 0 ? p[j - 1].y : 2.0f * p[j].y - p[j + 1].y;
    const float p3 = j + 2 < n ? p[j + 2].y : 2.0f * p[j + 1].y - p[j].y;
    return std::clamp(CubicCurve::catmullRom(p0, p[j].y, p[j + 1].y, p3, u), 0.0f, 1.0f);
}

// Must combine the sensors as CurveOption::evaluate does; otherwise the speed-up and the largest
// difference would compare two different formulas.
float evaluateFromSpline(const CurveOption& option, const PaintInformation& info, const SensorParams& params)
{
    float c = 1.0f;
    bool any = false;
    for (const DynamicSensor& s : option.sensors) {
        if (!s.enabled)
            continue;
        const float v = splineAt(s.curve, s.extractRaw(info, params));
        c = any ? c * v : v;
        any = true;
    }
    // With no sensor enabled, strength and minOutput are not applied.
    if (!any)
        return 1.0f;
    const float st = std::clamp(option.strength, 0.0f, 1.0f);
    // Strength blends between 1 and the product of the sensors: at 0.8, a product of 0.5 gives 0.2
    // + 0.4 = 0.6. minOutput is then a lower limit.
    return std::max(std::clamp(1.0f - st + st * c, 0.0f, 1.0f), std::clamp(option.minOutput, 0.0f, 1.0f));
}

// Carries the results from the benchmark functions to main, which prints them after the run; a
// benchmark that was filtered out leaves its zero.
struct Figures
{
    double tableNsPerDab = 0.0;
    double splineNsPerDab = 0.0;
    double maxDifference = 0.0;
} g_figures;

// Eval is a template parameter so that the lambda can be inlined, without an indirect call per
// dab.
template <typename Eval>
double nsPerDab(benchmark::State& state, Eval eval)
{
    const std::vector<PaintInformation>& inputs = benchInputs();
    double total = 0.0;
    std::size_t dabs = 0;
    for (auto _ : state) {
        float sum = 0.0f;
        const auto start = std::chrono::steady_clock::now();
        for (const PaintInformation& info : inputs)
            sum += eval(info);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        dabs += inputs.size();
        // Uses the sum, so the compiler cannot discard the evaluations.
        benchmark::DoNotOptimize(sum);
    }
    // Seconds over all passes divided by all dabs, in nanoseconds: 0.01 s for one pass of
    // 1,048,576 dabs is about 9.5 ns.
    return total / double(dabs) * 1e9;
}

void BM_OptionFromTables(benchmark::State& state)
{
    const CurveOption option = benchOption();
    const SensorParams params;
    g_figures.tableNsPerDab = nsPerDab(state, [&](const PaintInformation& i) { return option.evaluate(i, params); });
    state.counters["ns/dab"] = g_figures.tableNsPerDab;
}
BENCHMARK(BM_OptionFromTables)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OptionFromSplineReference(benchmark::State& state)
{
    const CurveOption option = benchOption();
    const SensorParams params;
    g_figures.splineNsPerDab =
        nsPerDab(state, [&](const PaintInformation& i) { return evaluateFromSpline(option, i, params); });
    state.counters["ns/dab"] = g_figures.splineNsPerDab;
    // Outside the timing: how far the table's linear interpolation strays from the spline.
    for (const PaintInformation& info : benchInputs())
        g_figures.maxDifference = std::max<double>(
            g_figures.maxDifference, std::abs(option.evaluate(info, params) - evaluateFromSpline(option, info, params)));
}
BENCHMARK(BM_OptionFromSplineReference)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nDynamics per dab (2 shaped sensors, %zu dabs):\n", kDabs);
    std::printf("  from tables : %.2f ns\n", g_figures.tableNsPerDab);
    std::printf("  from spline : %.2f ns (reference)\n", g_figures.splineNsPerDab);
    // Avoids a division by zero when the table benchmark did not run.
    if (g_figures.tableNsPerDab > 0.0)
        std::printf("  speed-up    : %.2fx\n", g_figures.splineNsPerDab / g_figures.tableNsPerDab);
    std::printf("  largest table-vs-spline difference: %.6f\n", g_figures.maxDifference);
    return 0;
}
