#include "viewport/OrbitCamera.h"

#include <algorithm>
#include <cmath>

namespace tsln {
namespace {

constexpr float kMinSnapStep = 0.000001f;

float clampPitch(float p)
{
    return std::clamp(p, -OrbitCamera::kPitchLimit, OrbitCamera::kPitchLimit);
}

// The nearest multiple of step, halves away from zero.
float snapped(float angle, float step)
{
    return std::round(angle / step) * step;
}

} // namespace

void OrbitCamera::setDistance(float d)
{
    distance = d > kMinDistance ? d : kMinDistance;
}

void OrbitCamera::setYawPitch(float newYaw, float newPitch)
{
    yaw = newYaw;
    pitch = clampPitch(newPitch);
}

void OrbitCamera::orbit(float dYaw, float dPitch)
{
    yaw += dYaw;
    pitch = clampPitch(pitch + dPitch);
}

void OrbitCamera::dolly(float f)
{
    setDistance((1.0f + f) * distance);
}

void OrbitCamera::pan(float dx, float dy)
{
    const QVector3D forward = (target - position()).normalized();
    const QVector3D right = QVector3D::crossProduct(forward, QVector3D(0.0f, 1.0f, 0.0f)).normalized();
    const QVector3D up = QVector3D::crossProduct(right, forward).normalized();
    target += -right * (dx * distance) + up * (dy * distance);
}

void OrbitCamera::fitToBounds(const QVector3D& min, const QVector3D& max, float aspect)
{
    target = (min + max) * 0.5f;
    const QVector3D extent = max - min;
    const float largest = std::max({extent.x(), extent.y(), extent.z()});
    // Twice the largest side, but at least far enough that the sphere around the box fits the
    // narrower of the two fields of view from any direction: a cube seen from its corner at twice
    // its side loses its top and bottom corners, and in a view taller than wide its sides.
    const float halfFov = std::clamp(qDegreesToRadians(fovDegrees) / 2.0f, 0.01f, 1.5f);
    const float across = aspect > 0.0f && std::isfinite(aspect) ? std::atan(aspect * std::tan(halfFov)) : halfFov;
    const float narrower = std::clamp(std::min(halfFov, across), 0.01f, 1.5f);
    const float enclosing = 0.5f * extent.length() / std::sin(narrower);
    distance = std::max({2.0f * largest, enclosing, 0.1f});
}

void OrbitCamera::setAngleSnap(bool on, float step)
{
    if (angleSnap && !on && snapStep > kMinSnapStep) {
        yaw = snapped(yaw, snapStep);
        pitch = clampPitch(snapped(pitch, snapStep));
    }
    angleSnap = on;
    snapStep = step;
}

QVector3D OrbitCamera::position() const
{
    float y = yaw, p = pitch;
    if (angleSnap && snapStep > kMinSnapStep) {
        y = snapped(y, snapStep);
        p = clampPitch(snapped(p, snapStep));
    }
    const float cp = std::cos(p);
    return target + distance * QVector3D(cp * std::sin(y), std::sin(p), cp * std::cos(y));
}

QMatrix4x4 OrbitCamera::view() const
{
    QMatrix4x4 m;
    m.lookAt(position(), target, QVector3D(0.0f, 1.0f, 0.0f));
    return m;
}

QMatrix4x4 OrbitCamera::projection(float aspect) const
{
    QMatrix4x4 m;
    if (orthographic) {
        // Frames the same height at the target as the perspective view does.
        const float h = std::tan(qDegreesToRadians(fovDegrees) / 2.0f) * distance;
        m.ortho(-aspect * h, aspect * h, -h, h, nearPlane, farPlane);
    } else {
        m.perspective(fovDegrees, aspect, nearPlane, farPlane);
    }
    return m;
}

} // namespace tsln
