/*
 * Derives what a stroke works with from the brush settings: radius, spacing, pressure response,
 * fill target and channel list. The functions keep no state and leave the brush unchanged.
 */
#include "model/Brush.h"

#include <algorithm>
#include <cmath>

namespace tsln {

float strokeRadius(const Brush& brush)
{
    return std::max(brush.sizePixels * 0.5f, 0.5f);
}

int strokeSpacingPercent(const Brush& brush)
{
    // Clamped before rounding: a huge spacing from a file must not overflow the integer and come
    // out as the smallest spacing.
    const double wanted = 100.0 * static_cast<double>(brush.spacing);
    // NaN fails both comparisons and gives 1, so lround sees only values between 1 and 100; the
    // default 0.15 gives 15.
    int percent = wanted >= 100.0 ? 100 : wanted > 1.0 ? static_cast<int>(std::lround(wanted)) : 1;
    if (brush.stampRef != kCircleStampRef)
        percent = std::min(percent, 5);
    return percent;
}

float mapStrokePressure(const Brush& brush, float rawPressure)
{
    return shapeStrokePressure(rawPressure, std::clamp(brush.pressureThresholdMax, 0.1f, 1.0f),
                               std::clamp(brush.pressureSoftness, -1.0f, 1.0f), 0.0002f);
}

float shapeStrokePressure(float rawPressure, float thresholdMax, float softness, float floor)
{
    float p = rawPressure;
    if (thresholdMax > 0.0f && thresholdMax != 1.0f)
        p /= thresholdMax;
    p = std::clamp(p, 0.0f, 1.0f);
    // At p = 0.5, softness 1 gives exponent 0.25 and about 0.84; softness -1 gives exponent 4 and
    // about 0.06.
    if (softness != 0.0f)
        p = std::pow(p, std::pow(4.0f, -softness));
    // A NaN p fails the comparison and comes out as the floor.
    return p > floor ? p : floor;
}

int effectiveFillMode(const Brush& brush)
{
    return brush.fillMode == 1 || brush.fillMode == 3 ? brush.fillMode : 0;
}

std::vector<int> strokeChannelIndices(const Brush& brush, const std::vector<Channel>& channels,
                                      int activeChannelIndex, bool paintingMask)
{
    std::vector<int> indices;
    if (paintingMask || brush.channelMask.empty()) {
        if (activeChannelIndex >= 0 && activeChannelIndex < static_cast<int>(channels.size()))
            indices.push_back(activeChannelIndex);
        return indices;
    }
    for (ChannelKind kind : brush.channelMask) { // a std::set walks in increasing kind order
        const auto it = std::find_if(channels.begin(), channels.end(),
                                     [kind](const Channel& c) { return c.kind == kind; });
        // Kinds the set lacks are skipped; if none match, the result is empty, with no fallback to
        // the active channel.
        if (it != channels.end())
            indices.push_back(static_cast<int>(it - channels.begin()));
    }
    return indices;
}

} // namespace tsln
