/*
 * Reduces a brush property's sensors to one factor in 0..1, then applies strength and the floor.
 * An option that is off, or has no enabled sensor, gives 1 and skips both.
 */
#include "model/CurveOption.h"

#include <algorithm>

namespace tsln {

CurveOption CurveOption::makeDefault()
{
    CurveOption option;
    for (SensorKind kind : {SensorKind::Pressure, SensorKind::TiltElevation, SensorKind::Speed,
                            SensorKind::Distance, SensorKind::Fade}) {
        DynamicSensor sensor;
        sensor.kind = kind;
        sensor.enabled = false;
        option.sensors.push_back(sensor);
    }
    return option;
}

float CurveOption::evaluate(const PaintInformation& info, const SensorParams& params) const
{
    if (!enabled || sensors.empty())
        return 1.0f;

    bool any = false;
    float c = 0.0f;
    for (const DynamicSensor& sensor : sensors) {
        if (!sensor.enabled)
            continue;
        const float v = sensor.evaluate(info, params);
        // The first enabled sensor seeds the result, because combining it with the initial 0 would
        // pin Multiply and Min at 0.
        if (!any) {
            c = v;
            any = true;
            continue;
        }
        switch (combine) {
        case CombineMode::Multiply: c = c * v; break;
        case CombineMode::Add: c = std::min(c + v, 1.0f); break;
        case CombineMode::Max: c = std::max(c, v); break;
        case CombineMode::Min: c = std::min(c, v); break;
        }
    }
    if (!any)
        return 1.0f;

    const float s = std::clamp(strength, 0.0f, 1.0f);
    // Blends from 1 towards the combined value: strength 0.5 and c 0.4 give 0.5 + 0.2 = 0.7, which
    // a minOutput of 0.8 then raises to 0.8.
    const float d = (1.0f - s) + s * c;
    return std::max(std::clamp(d, 0.0f, 1.0f), std::clamp(minOutput, 0.0f, 1.0f));
}

BrushDynamics BrushDynamics::makeDefault()
{
    BrushDynamics dynamics{CurveOption::makeDefault(), CurveOption::makeDefault(),
                           CurveOption::makeDefault(), CurveOption::makeDefault()};
    // Relies on makeDefault pushing Pressure first.
    dynamics.size.sensors.front().enabled = true;
    return dynamics;
}

} // namespace tsln
