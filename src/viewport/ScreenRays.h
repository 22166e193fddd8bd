#pragma once

#include "mesh/Raycast.h"
#include "viewport/OrbitCamera.h"

#include <QPointF>
#include <QSizeF>
#include <QVector3D>

#include <vector>

namespace tsln {

class Viewport3D;

// Where worldToScreen puts a point behind the eye, and any point without a camera or widget size.
inline constexpr double kOffScreen = -1000000.0;

// The ray through a widget position (logical pixels, y down) of a view of the given size: from the
// near plane towards the far plane, unit direction (zero when degenerate). Serves perspective and
// orthographic cameras alike. False for an empty size or a degenerate unprojection.
bool screenRay(const OrbitCamera& camera, const QSizeF& widgetSize, const QPointF& position, Ray& ray);

// A world point in widget pixels (y down); (kOffScreen, kOffScreen) behind the eye or for an empty size.
QPointF worldToScreen(const OrbitCamera& camera, const QSizeF& widgetSize, const QVector3D& point);

// World units covered by one pixel at `point`: from the eye's distance to it (the orbit distance for
// an orthographic camera), at least 0.01, over a viewport height of at least one pixel.
float worldPerPixelAt(const OrbitCamera& camera, float viewportHeightPx, const QVector3D& point);

// The corners (a.x, a.y), (b.x, a.y), (b.x, b.y), (a.x, b.y).
std::vector<QPointF> rectCornerPoly(QPointF a, QPointF b);

// The viewport's forms: its camera and widget size, and its mesh through the mesh's query index.
// `hit` is left as the caller initialised it when there is no mesh or no ray.
bool castRayAtScreen(const Viewport3D* viewport, const QPointF& position, RayHit& hit);
QPointF worldToScreen(const Viewport3D* viewport, const QVector3D& point);

} // namespace tsln
