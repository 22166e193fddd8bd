#pragma once

#include "model/DynamicSensor.h"

#include <cstdint>
#include <vector>

namespace tsln {

enum class CombineMode : std::int32_t { Multiply = 0, Add = 1, Max = 2, Min = 3 };

// The dynamics of one brush property: enabled sensors combined into one value, pulled away from 1
// by `strength`, floored at `minOutput`.
struct CurveOption
{
    bool enabled = true;
    float strength = 1.0f; // used clamped to 0..1
    float minOutput = 0.0f; // used clamped to 0..1
    CombineMode combine = CombineMode::Multiply;
    std::vector<DynamicSensor> sensors;

    // Enabled, strength 1, no floor, Multiply, one disabled identity sensor of each kind in order.
    static CurveOption makeDefault();
    float evaluate(const PaintInformation& info, const SensorParams& params) const; // 0..1
};

// The response curves of the four dynamic brush properties.
struct BrushDynamics
{
    CurveOption size;
    CurveOption opacity;
    CurveOption flow;
    CurveOption scatter;

    // Every option at its default, with pressure driving the size.
    static BrushDynamics makeDefault();
};

} // namespace tsln
