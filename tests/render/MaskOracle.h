/*
 * Stateless reference formulas for a contrast ramp, a softened gradient and an opacity-weighted
 * mask blend.
 */
#pragma once

// CPU formulas of the mask passes shared by the mask renderer and mask evaluation tests.

#include <algorithm>

namespace tsln::test::oracle {

inline float histogramScan(float x, float centre, float contrast)
{
    // The floor keeps the division below finite at contrast 1. Centre 0.5 with contrast 0.5 ramps
    // from 0.25 to 0.75.
    const float halfWidth = std::max(1e-5f, 0.5f * (1.0f - contrast));
    return std::clamp((x - (centre - halfWidth)) / (2.0f * halfWidth), 0.0f, 1.0f);
}

inline float softTail(float g, float amount)
{
    const float smooth = g * g * (3.0f - 2.0f * g);
    return g + (smooth - g) * std::clamp(amount, 0.0f, 1.0f);
}

inline float blendMask(float dst, float src, int mode, float opacity, bool allowLinearLight)
{
    float b = src;
    switch (mode) {
    case 1: b = dst * src; break;
    case 2: b = 1.0f - (1.0f - dst) * (1.0f - src); break;
    case 3: b = dst < 0.5f ? 2.0f * dst * src : 1.0f - 2.0f * (1.0f - dst) * (1.0f - src); break;
    case 5:
        // When linear light is not allowed, mode 5 keeps src and acts like the default.
        if (allowLinearLight)
            b = std::clamp(dst + 2.0f * (src - 0.5f), 0.0f, 1.0f);
        break;
    default: break;
    }
    return dst + (b - dst) * std::clamp(opacity, 0.0f, 1.0f);
}

} // namespace tsln::test::oracle
