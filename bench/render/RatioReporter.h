#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tsln::bench {

// Console reporter that, after the table, prints each figure next to the reference it is judged
// against, with their ratio: a ratio measured in the same run holds on a noisy machine. A run that
// sets the counter kPerIteration (items per iteration) is compared per item.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    static constexpr const char* kPerIteration = "per_iteration";

    struct Pair {
        std::string figure, reference, label;
    };
    explicit RatioReporter(std::vector<Pair> pairs) : m_pairs(std::move(pairs)) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            const auto items = run.counters.find(kPerIteration);
            const double per = items != run.counters.end() && items->second.value > 0.0 ? items->second.value : 1.0;
            m_ms[run.benchmark_name()] = run.GetAdjustedRealTime() * unitScale(run.time_unit) / per;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nFigure against its reference (ratio, lower is better):\n");
        for (const Pair& p : m_pairs) {
            const double f = find(p.figure), r = find(p.reference);
            if (f > 0.0 && r > 0.0)
                std::printf("  %-34s %10.4g ms  vs reference %10.4g ms  = %.3gx\n", p.label.c_str(), f, r, f / r);
        }
    }

private:
    static double unitScale(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kNanosecond: return 1e-6;
        case benchmark::kMicrosecond: return 1e-3;
        case benchmark::kMillisecond: return 1.0;
        case benchmark::kSecond: return 1e3;
        }
        return 1.0;
    }
    // Run names may carry suffixes such as "/min_time:1.000".
    double find(const std::string& prefix) const
    {
        for (const auto& [name, ms] : m_ms)
            if (name == prefix || name.rfind(prefix + "/", 0) == 0)
                return ms;
        return 0.0;
    }

    std::vector<Pair> m_pairs;
    std::map<std::string, double> m_ms;
};

// Runs the benchmarks the command line picks, then prints each of `pairs` with its ratio.
inline int runBenchmarksWithRatios(int& argc, char** argv, std::vector<RatioReporter::Pair> pairs)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace tsln::bench
