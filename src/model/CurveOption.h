#pragma once

#include "model/DynamicSensor.h"
#include "model/ParamTable.h"

#include <cstdint>
#include <vector>

namespace tsln {

enum class CombineMode : std::int32_t { Multiply = 0, Add = 1, Max = 2, Min = 3 };

// Saved names of the combine modes, by number.
inline constexpr const char* kCombineModeNames[] = {"Multiply", "Add", "Max", "Min"};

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

// The sensors are saved by the settings code, one object each.
inline constexpr auto kCurveOptionFields = [] {
    using P = CurveOption;
    return std::to_array<ParamField<P>>({
        {"enabled", nullptr, kFlagRange, true, &P::enabled},
        {"strength", "Strength", {0, 1, 0.01}, 1.0f, &P::strength},
        {"minOutput", "Min Out", {0, 1, 0.01}, 0.0f, &P::minOutput},
        {"combine", "Combine", {0, 3, 1}, 0, choiceMember<&P::combine>(), kCombineModeNames},
        {"sensors", nullptr, otherMember<&P::sensors>()},
    });
}();
template <>
inline constexpr ParamTable<CurveOption> kParamTable<CurveOption>{kCurveOptionFields};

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

// One curve option per row, labelled as the stroke feel panel titles them.
inline constexpr auto kBrushDynamicsFields = [] {
    using P = BrushDynamics;
    return std::to_array<ParamField<P>>({
        {"size", "Size", otherMember<&P::size>()},
        {"opacity", "Opacity", otherMember<&P::opacity>()},
        {"flow", "Flow", otherMember<&P::flow>()},
        {"scatter", "Position Scatter", otherMember<&P::scatter>()},
    });
}();
template <>
inline constexpr ParamTable<BrushDynamics> kParamTable<BrushDynamics>{kBrushDynamicsFields};

} // namespace tsln
