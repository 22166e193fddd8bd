#pragma once

namespace tsln::render {

// Mirrors the gradient tool's settings.
struct GradientPreviewParams
{
    int mode = 0;                    // 0 UV axis, 1 world axis
    float a[3] = {0.0f, 0.0f, 0.0f}; // UV x, y in UV mode; world x, y, z in world mode
    float b[3] = {1.0f, 0.0f, 0.0f};
    int type = 0;      // 0 linear, 1 radial, 2 reflected
    int blendMode = 0; // Normal, Multiply, Screen, Overlay, Add, Subtract, Darken, Lighten
    float opacity = 1.0f;
};

} // namespace tsln::render
