// Parallel texture work: every job runs once, a job that throws on a worker reaches the caller
// instead of ending the process, and a process confined to fewer cores starts fewer threads.
#include "io/ParallelJobs.h"

#include <QThread>

#include <gtest/gtest.h>

#include <sched.h>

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
    if (QThread::idealThreadCount() < 2)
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

// Confined to one core (taskset, a container's cpuset), the jobs run on the calling thread: a
// thread per core of the machine would take the core from the window's thread.
TEST(ParallelJobsTest, AProcessConfinedToOneCoreRunsItsJobsOnTheCallingThread)
{
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &before))
        ++first;
    ASSERT_LT(first, CPU_SETSIZE);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    const int cores = QThread::idealThreadCount();
    // Slow jobs, so that a worker, had one been started, would take some.
    runParallelJobs(64, [&](std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (std::this_thread::get_id() != caller)
            elsewhere.fetch_add(1);
    });
    ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
    EXPECT_EQ(cores, 1);
    EXPECT_EQ(elsewhere.load(), 0);
}

} // namespace
