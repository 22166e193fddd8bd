#pragma once

#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tsln {

// Runs body(begin, end) over contiguous chunks of [0, count) on up to `threads` threads (0: one per
// core the process may run on, as QThread counts them: a process confined to a few cores, by
// taskset or a container's cpuset, that started a thread for each core of the machine would leave
// the window's thread a small share of its own), the calling thread among them, and returns when
// every chunk is done. Chunks hold at least `grain` items, so small inputs stay on the calling
// thread. Work goes on where no thread can be started. Something thrown in a chunk (std::bad_alloc)
// stops further chunks from starting and is thrown again on the calling thread once every thread
// has finished; escaping a thread, it would end the process.
template <typename Body>
void parallelFor(std::size_t count, std::size_t grain, int threads, const Body& body)
{
    if (count == 0)
        return;
    const std::size_t cores = std::size_t(std::max(1, QThread::idealThreadCount()));
    const std::size_t wanted = threads > 0 ? std::size_t(threads) : cores;
    const std::size_t byGrain = std::max<std::size_t>(1, count / std::max<std::size_t>(1, grain));
    const std::size_t workers = std::min(wanted, byGrain);
    if (workers <= 1) {
        body(std::size_t(0), count);
        return;
    }
    // A few chunks per thread even out chunks of uneven cost.
    const std::size_t chunks = std::min(byGrain, workers * 4);
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto drain = [&] {
        for (std::size_t k = next.fetch_add(1); k < chunks; k = next.fetch_add(1)) {
            try {
                body(count * k / chunks, count * (k + 1) / chunks);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
                next.store(chunks);
            }
        }
    };
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(workers - 1);
        for (std::size_t w = 0; w + 1 < workers; ++w)
            helpers.emplace_back(drain);
    } catch (const std::exception&) {
        // no room or no more threads: the threads started so far and this one finish the work
    }
    drain();
    for (std::thread& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tsln
