#pragma once

#include <array>
#include <cstdint>

namespace tsln {

// The camera a group of dabs is handed over with, computed once per frame by the viewport: the
// records of the dabs keep it, and the live paint of the group uses it whatever frame paints it.
struct RecordCamera
{
    std::array<float, 16> viewProj = {};    // projection x view at the viewport's aspect, row-major
    std::array<float, 3> position = {};     // camera position in world space
    int32_t viewportPxW = 1;                // viewport size in device pixels
    int32_t viewportPxH = 1;
};

} // namespace tsln
