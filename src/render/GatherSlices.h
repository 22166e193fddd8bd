#pragma once

#include "render/FrameBudget.h"

#include <cstdint>
#include <functional>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// The steady clock, in nanoseconds, that gather slices are timed and given deadlines on.
int64_t gatherClockNs();

// Runs units [next, total) of a long piece of GPU work through `run(from, to)`, which submits units
// [from, to), and moves `next` past what ran: all of them when deadlineNs < 0; `fixedUnits` of them
// when positive (tests); otherwise slices sized by `sizer` until the deadline (gatherClockNs), each
// waited for so that it measures its GPU time. True when no unit is left.
bool runSlices(QOpenGLFunctions_4_5_Core* gl, int total, int& next, int64_t deadlineNs, int fixedUnits,
               SliceSizer& sizer, const std::function<void(int, int)>& run);

// Runs the 8 x 8 blocks of a surface gather over a `size`-square canvas from block `next` on, as
// rectangles of at most `tile` texels a side handed to `dispatch(x, y, width, height)`, and moves
// `next` past what ran, in slices as runSlices cuts them. True when no block is left.
bool runGatherSlices(QOpenGLFunctions_4_5_Core* gl, int size, int tile, int& next, int64_t deadlineNs,
                     int fixedBlocks, SliceSizer& sizer,
                     const std::function<void(int, int, int, int)>& dispatch);

} // namespace tsln::render
