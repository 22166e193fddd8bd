#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace tsln {

// Runs job(i) for i in [0, count) on up to one worker per core and returns when all are done.
// PNG encoding and decoding of a project's textures are independent and dominate saving and
// opening; the calling thread takes part, and work goes on there if no worker can be started.
template <typename Job>
void runParallelJobs(std::size_t count, const Job& job)
{
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            job(i);
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min(cores, count) > 1 ? std::min(cores, count) - 1 : 0;
    std::vector<std::thread> workers;
    workers.reserve(helpers);
    for (std::size_t w = 0; w < helpers; ++w) {
        try {
            workers.emplace_back(drain);
        } catch (const std::system_error&) {
            break; // no more threads available: the others and this thread finish the work
        }
    }
    drain();
    for (std::thread& worker : workers)
        worker.join();
}

} // namespace tsln
