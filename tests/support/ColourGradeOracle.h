#pragma once

#include <algorithm>
#include <array>
#include <cmath>

namespace tsln::test {

// The colour grade of the HSL filter on the CPU: hue, saturation, lightness and contrast, each 0..1
// with 0.5 neutral (hue turns by ±half a turn, saturation scales by 0..2, lightness shifts by ±0.5,
// contrast stretches about 0.5), over the standard RGB/HSL model with hue in 0..1. Colours in 0..1.
namespace colourgrade {

inline std::array<float, 3> rgbToHsl(const std::array<float, 3>& c)
{
    const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
    const float l = 0.5f * (mx + mn), d = mx - mn;
    if (d <= 1e-6f)
        return {0, 0, l};
    const float s = l > 0.5f ? d / (2 - mx - mn) : d / (mx + mn);
    float h;
    if (mx == c[0])
        h = (c[1] - c[2]) / d + (c[1] < c[2] ? 6.0f : 0.0f);
    else if (mx == c[1])
        h = (c[2] - c[0]) / d + 2;
    else
        h = (c[0] - c[1]) / d + 4;
    return {h / 6, s, l};
}

inline std::array<float, 3> hslToRgb(const std::array<float, 3>& hsl)
{
    const float h = hsl[0], s = hsl[1], l = hsl[2];
    if (s <= 0)
        return {l, l, l};
    const float q = l < 0.5f ? l * (1 + s) : l + s - l * s, p = 2 * l - q;
    auto hue = [&](float t) {
        t -= std::floor(t);
        if (t < 1.0f / 6)
            return p + (q - p) * 6 * t;
        if (t < 0.5f)
            return q;
        if (t < 2.0f / 3)
            return p + (q - p) * (2.0f / 3 - t) * 6;
        return p;
    };
    return {hue(h + 1.0f / 3), hue(h), hue(h - 1.0f / 3)};
}

} // namespace colourgrade

inline std::array<float, 3> colourGraded(const std::array<float, 3>& rgb, float hue, float saturation, float lightness,
                                         float contrast)
{
    std::array<float, 3> hsl = colourgrade::rgbToHsl(rgb);
    hsl[0] = hsl[0] + hue - 0.5f;
    hsl[0] -= std::floor(hsl[0]);
    hsl[1] = std::clamp(hsl[1] * 2 * saturation, 0.0f, 1.0f);
    hsl[2] = std::clamp(hsl[2] + lightness - 0.5f, 0.0f, 1.0f);
    const std::array<float, 3> graded = colourgrade::hslToRgb(hsl);
    const float stretch = 1 + 2 * (contrast - 0.5f);
    std::array<float, 3> out{};
    for (std::size_t i = 0; i < 3; ++i)
        out[i] = std::clamp((graded[i] - 0.5f) * stretch + 0.5f, 0.0f, 1.0f);
    return out;
}

} // namespace tsln::test
