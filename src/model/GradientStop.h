#pragma once

namespace tsln {

// One stop of a gradient ramp. Kept with the document model because the gradient tool's panels,
// the gradient undo command and the renderer's ramp all exchange it.
struct GradientStop
{
    float pos = 0.0f; // 0 at the start point, 1 at the end point
    float r = 0.0f;   // sRGB-encoded, nominally 0..1
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;

    bool operator==(const GradientStop&) const = default;
};

} // namespace tsln
