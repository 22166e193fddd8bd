// Parallel texture work: every job runs once, and a job that throws on a worker reaches the caller
// instead of ending the process.
#include "io/ParallelJobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

using namespace tsln;

namespace {

TEST(ParallelJobsTest, EveryJobRunsExactlyOnce)
{
    for (std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(1000)}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> runs(count);
        runParallelJobs(count, [&](std::size_t i) { runs[i].fetch_add(1); });
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_EQ(runs[i].load(), 1) << i;
    }
}

TEST(ParallelJobsTest, AJobThatThrowsOnAWorkerReachesTheCaller)
{
    if (std::thread::hardware_concurrency() < 2)
        GTEST_SKIP() << "one core: no worker threads are started";
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> onWorkers{0};
    // Slow jobs, so that workers take some; every job a worker takes runs out of memory.
    auto job = [&](std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (std::this_thread::get_id() != caller) {
            onWorkers.fetch_add(1);
            throw std::bad_alloc();
        }
    };
    EXPECT_THROW(runParallelJobs(64, job), std::bad_alloc);
    EXPECT_GT(onWorkers.load(), 0);
}

} // namespace
