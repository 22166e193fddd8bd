/*
 * Spreads a long GPU job over several calls: the caller keeps `next` and passes it back until the
 * result is true. The gather version only turns a range of blocks into rectangles and leaves the
 * pacing to the general one, which finishes the GPU around each timed slice and feeds the measured
 * time to the sizer.
 */
#include "render/GatherSlices.h"

#include "render/MaskEvaluationRules.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <chrono>

namespace tsln::render {

int64_t gatherClockNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool runSlices(QOpenGLFunctions_4_5_Core* gl, int total, int& next, int64_t deadlineNs, int fixedUnits,
               SliceSizer& sizer, const std::function<void(int, int)>& run)
{
    const auto runTo = [&](int end) {
        run(next, end);
        next = end;
    };
    if (deadlineNs < 0) {
        runTo(total);
        return true;
    }
    if (fixedUnits > 0) {
        runTo(std::min(total, next + fixedUnits));
        return next >= total;
    }
    gl->glFinish(); // what ran before is done: each slice measures itself
    while (next < total) {
        const int64_t start = gatherClockNs();
        // The deadline is tested only after a slice, so a call with work left asks for one even
        // when its time is already up.
        const int64_t units = sizer.next(deadlineNs - start);
        const int from = next;
        runTo(int(std::min<int64_t>(total, next + units)));
        gl->glFinish();
        const int64_t end = gatherClockNs();
        // The units that ran are recorded, not those asked for, since `total` may cut the last
        // slice short. After a slice of 4 ms, less than 1 ms left ends the loop.
        sizer.record(next - from, end - start);
        // A sliver of time left buys a sliver of a slice, whose submission costs more than it does.
        if (end >= deadlineNs || deadlineNs - end < (end - start) / 4)
            break;
    }
    return next >= total;
}

bool runGatherSlices(QOpenGLFunctions_4_5_Core* gl, int size, int tile, int& next, int64_t deadlineNs,
                     int fixedBlocks, SliceSizer& sizer,
                     const std::function<void(int, int, int, int)>& dispatch)
{
    return runSlices(gl, maskeval::gatherBlockCount(size), next, deadlineNs, fixedBlocks, sizer,
                     [&](int from, int to) {
                         for (const auto& r : maskeval::gatherRects(size, from, to, tile)) {
                             dispatch(r[0], r[1], r[2], r[3]);
                             // Hands each rectangle to the GPU without waiting for it; the waiting
                             // is left to runSlices.
                             gl->glFlush();
                         }
                     });
}

} // namespace tsln::render
