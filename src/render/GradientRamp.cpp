/*
 * Samples a gradient into a fixed table of bytes: the stops are copied and sorted, each texel
 * looks up the pair around its position, and colour is decoded from sRGB, blended and encoded
 * again, while alpha is blended as it stands.
 */
#include "render/GradientRamp.h"

#include <algorithm>
#include <cmath>

namespace tsln::render {
namespace {

float srgbToLinear(float c)
{
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

uint8_t linearToSrgbByte(float l)
{
    // Linear 0.5 encodes to about 0.735 and so to byte 188, not 128.
    float v = l <= 0.0031308f ? 12.92f * l : 1.055f * std::pow(std::max(l, 0.0f), 1.0f / 2.4f) - 0.055f;
    if (!(v > 0.0f)) // negative or NaN
        return 0;
    if (v > 1.0f)
        return 255;
    return uint8_t(v * 255.0f + 0.5f);
}

uint8_t unitToByte(float a)
{
    if (!(a > 0.0f))
        return 0;
    if (a > 1.0f)
        return 255;
    return uint8_t(a * 255.0f + 0.5f);
}

} // namespace

std::array<uint8_t, kGradientRampTexels * 4> buildGradientRamp(const std::vector<GradientStop>& stops)
{
    std::vector<GradientStop> sorted = stops;
    if (sorted.size() < 2)
        sorted = {GradientStop{0.0f, 0.0f, 0.0f, 0.0f, 1.0f}, GradientStop{1.0f, 1.0f, 1.0f, 1.0f, 1.0f}};
    std::sort(sorted.begin(), sorted.end(), [](const GradientStop& a, const GradientStop& b) { return a.pos < b.pos; });

    std::array<uint8_t, kGradientRampTexels * 4> ramp{};
    for (int i = 0; i < kGradientRampTexels; ++i) {
        const float t = float(i) / float(kGradientRampTexels - 1);
        // The outermost stops stand in when no pair encloses t: before the first stop the clamped
        // f is 0 and gives the first colour, after the last it is 1 and gives the last.
        const GradientStop* s0 = &sorted.front();
        const GradientStop* s1 = &sorted.back();
        for (size_t k = 0; k + 1 < sorted.size(); ++k) {
            if (sorted[k].pos <= t && t <= sorted[k + 1].pos) {
                s0 = &sorted[k];
                s1 = &sorted[k + 1];
                break;
            }
        }
        // The floor under the divisor avoids dividing by zero when two stops share a position.
        const float f = std::clamp((t - s0->pos) / std::max(s1->pos - s0->pos, 0.00001f), 0.0f, 1.0f);
        const float c0[3] = {s0->r, s0->g, s0->b};
        const float c1[3] = {s1->r, s1->g, s1->b};
        for (int c = 0; c < 3; ++c) {
            const float l0 = srgbToLinear(c0[c]);
            const float l1 = srgbToLinear(c1[c]);
            ramp[size_t(i) * 4 + size_t(c)] = linearToSrgbByte(l0 + f * (l1 - l0));
        }
        ramp[size_t(i) * 4 + 3] = unitToByte(s0->a + f * (s1->a - s0->a));
    }
    return ramp;
}

} // namespace tsln::render
