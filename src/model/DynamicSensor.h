#pragma once

#include "model/CubicCurve.h"

#include <cstdint>

namespace tsln {

enum class SensorKind : std::int32_t { Pressure = 0, TiltElevation = 1, Speed = 2, Distance = 3, Fade = 4 };

// The inputs of one dab, as the stroke drivers fill them; unknown fields stay 0.
struct PaintInformation
{
    float screenPos[2] = {0.0f, 0.0f}; // widget pixels
    float pressure = 0.0f; // 0..1 after the brush's pressure mapping
    float tiltX = 0.0f; // tilt degrees / 60, clamped to -1..1
    float tiltY = 0.0f;
    float speed = 0.0f; // pixels per second
    float distance = 0.0f; // pixels since the stroke began
    float time = 0.0f; // seconds since the stroke began (read by no sensor)
    float fade = 0.0f; // 0..1
};

struct SensorParams
{
    float speedNorm = 500.0f; // pixels per second that read as 1
    float distanceNorm = 200.0f; // pixels that read as 1
};

// One input of a brush property, shaped by its response curve.
struct DynamicSensor
{
    SensorKind kind = SensorKind::Pressure;
    bool enabled = false;
    CubicCurve curve;

    float extractRaw(const PaintInformation& info, const SensorParams& params) const; // 0..1
    float evaluate(const PaintInformation& info, const SensorParams& params) const;
};

} // namespace tsln
