#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tsln {

// Runs job(i) for i in [0, count) on up to one worker per core and returns when all are done.
// PNG encoding and decoding of a project's textures are independent and dominate saving and
// opening; the calling thread takes part, and work goes on there if no worker can be started.
// A job that throws (std::bad_alloc) stops further jobs from starting; once every worker has
// finished, the first exception is thrown again on the calling thread, where the file operation
// turns it into a message. Escaping a worker, it would end the process.
template <typename Job>
void runParallelJobs(std::size_t count, const Job& job)
{
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureMutex;
    auto drain = [&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            try {
                job(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failureMutex);
                if (!failure)
                    failure = std::current_exception();
                next.store(count); // nothing further starts
            }
        }
    };
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t helpers = std::min(cores, count) > 1 ? std::min(cores, count) - 1 : 0;
    std::vector<std::thread> workers;
    try {
        workers.reserve(helpers);
    } catch (const std::bad_alloc&) {
        // no room for the list: this thread does all the work
    }
    for (std::size_t w = 0; w < workers.capacity() && w < helpers; ++w) {
        try {
            workers.emplace_back(drain);
        } catch (const std::system_error&) {
            break; // no more threads available: the others and this thread finish the work
        }
    }
    drain();
    for (std::thread& worker : workers)
        worker.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tsln
