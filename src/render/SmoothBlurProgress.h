#pragma once

#include "render/FrameBudget.h"

namespace tsln::render {

// Where a stroke's pre-blurred smoothing source stands when it is made over several calls
// (advanceSmoothBlur): the seed, the surface gather block by block, then the gutters.
struct SmoothBlurProgress
{
    enum class Step { Seed, Gather, Gutters, Done };
    Step step = Step::Seed;
    int nextBlock = 0;          // the gather's next 8 x 8 block
    SliceSizer sizer{64, 4, 4}; // in blocks
    int nextTile = 0;           // the gutters' next tile of the set's gutter map
    SliceSizer tileSizer{1, 1, 4};
};

} // namespace tsln::render
