#pragma once

#include <QMatrix4x4>
#include <QVector3D>

#include <numbers>

namespace tsln {

// The camera of the 3D viewport and of the bake preview: a target orbited at a distance by yaw and
// pitch. A plain value: the owner calls the operations from its input handlers and asks for the
// matrices every frame.
struct OrbitCamera
{
    static constexpr float kPitchLimit = 1.55f;
    static constexpr float kMinDistance = 0.001f;

    QVector3D target{0.0f, 0.0f, 0.0f};
    float yaw = 0.6f;       // radians around +Y; 0 looks along -z from the +z side; never wrapped
    float pitch = 0.35f;    // radians, within +-kPitchLimit; positive lifts the eye
    float distance = 5.0f;  // eye to target, at least kMinDistance
    float fovDegrees = 35.0f; // vertical
    bool orthographic = false;
    // While on, yaw and pitch keep their exact values and only the eye uses the snapped ones.
    bool angleSnap = false;
    float snapStep = std::numbers::pi_v<float> / 4.0f;
    float nearPlane = 0.01f;
    float farPlane = 1000.0f;

    void setDistance(float d);
    void setYawPitch(float newYaw, float newPitch);
    void orbit(float dYaw, float dPitch);
    void dolly(float f);
    // Moves the target across the view plane; a drag right moves the scene right, down moves it down.
    void pan(float dx, float dy);
    // Centres the target on the box and moves the eye back until the whole box is in view from any
    // direction in a picture of this `aspect` (width over height), across its width as well as its
    // height; yaw, pitch and field of view stay.
    void fitToBounds(const QVector3D& min, const QVector3D& max, float aspect = 1.0f);
    // Switching the snap off commits the snapped angles first.
    void setAngleSnap(bool on, float step);

    QVector3D position() const;
    QMatrix4x4 view() const;
    QMatrix4x4 projection(float aspect) const;
};

} // namespace tsln
