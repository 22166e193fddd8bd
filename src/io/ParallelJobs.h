#pragma once

#include "mesh/ParallelFor.h"

#include <cstddef>

namespace tsln {

// Runs job(i) for i in [0, count) on up to one worker per core and returns when all are done.
// PNG encoding and decoding of a project's textures are independent and dominate saving and
// opening. A job that throws (std::bad_alloc) stops further jobs from starting and is thrown again
// on the calling thread, where the file operation turns it into a message.
template <typename Job>
void runParallelJobs(std::size_t count, const Job& job)
{
    parallelFor(count, 1, 0, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            job(i);
    });
}

} // namespace tsln
