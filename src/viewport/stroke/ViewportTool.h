#pragma once

#include <cstdint>

namespace tsln {

// The tools of the 3D viewport (its `Viewport3D::Tool`); the values are stored and shared with the
// tool rail, so they never change. There is no 9.
enum class ViewportTool : int32_t {
    Paint = 0,
    Airbrush = 1,
    Eraser = 2,
    Fill = 3,
    Smudge = 4,
    Clone = 5,
    Eyedropper = 6,
    Move = 7,
    Select = 8,
    Blend = 10,
    Gradient = 11,
};

// Paint, Airbrush, Eraser, Fill, Smudge, Clone, Select and Blend: the tools whose press starts a stroke.
constexpr bool isPaintTool(ViewportTool tool)
{
    switch (tool) {
    case ViewportTool::Paint:
    case ViewportTool::Airbrush:
    case ViewportTool::Eraser:
    case ViewportTool::Fill:
    case ViewportTool::Smudge:
    case ViewportTool::Clone:
    case ViewportTool::Select:
    case ViewportTool::Blend:
        return true;
    case ViewportTool::Eyedropper:
    case ViewportTool::Move:
    case ViewportTool::Gradient:
        break;
    }
    return false;
}

} // namespace tsln
