#pragma once

#include <QMatrix4x4>
#include <QVector3D>
#include <QtMath>

#include <cmath>

namespace tsln::test {

// The view-projection of the 3D viewport's camera on a square view (35 degree field, near 0.01, far
// 1000) looking from eye at target, for render tests whose outcome depends on the depth the
// application's camera produces. The orthographic one frames the height the perspective one shows
// at the target.
inline QMatrix4x4 viewportCamera(bool orthographic, const QVector3D& eye, const QVector3D& target)
{
    constexpr float kFovDegrees = 35.0f;
    constexpr float kNear = 0.01f;
    constexpr float kFar = 1000.0f;
    QMatrix4x4 projection;
    if (orthographic) {
        const float h = std::tan(qDegreesToRadians(kFovDegrees) / 2.0f) * (target - eye).length();
        projection.ortho(-h, h, -h, h, kNear, kFar);
    } else {
        projection.perspective(kFovDegrees, 1.0f, kNear, kFar);
    }
    QMatrix4x4 view;
    view.lookAt(eye, target, QVector3D(0.0f, 1.0f, 0.0f));
    return projection * view;
}

} // namespace tsln::test
