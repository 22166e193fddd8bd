/*
 * Turns one field of a dab into a 0..1 reading and shapes it with the sensor's curve, unless that
 * is the identity.
 */
#include "model/DynamicSensor.h"

#include <algorithm>
#include <cmath>

namespace tsln {

namespace {

// NaN inputs (a zero-time speed, say) read as 0 instead of travelling on into the curve.
float clampReading(float v)
{
    // Any comparison with NaN is false, so the test must stay in this form to send NaN to 0.
    return v > 0.0f ? std::min(v, 1.0f) : 0.0f;
}

} // namespace

float DynamicSensor::extractRaw(const PaintInformation& info, const SensorParams& params) const
{
    switch (kind) {
    case SensorKind::Pressure:
        return clampReading(info.pressure);
    case SensorKind::TiltElevation:
        return clampReading(std::sqrt(info.tiltX * info.tiltX + info.tiltY * info.tiltY));
    case SensorKind::Speed:
        // The divisor is at least 1, which rules out division by zero; speed 250 over a norm of
        // 500 reads 0.5.
        return clampReading(info.speed / std::max(params.speedNorm, 1.0f));
    case SensorKind::Distance:
        return clampReading(info.distance / std::max(params.distanceNorm, 1.0f));
    case SensorKind::Fade:
        return clampReading(info.fade);
    }
    return 0.0f;
}

float DynamicSensor::evaluate(const PaintInformation& info, const SensorParams& params) const
{
    if (!enabled)
        return 0.0f;
    const float raw = extractRaw(info, params);
    return curve.isIdentity ? raw : curve.evaluate(raw);
}

} // namespace tsln
