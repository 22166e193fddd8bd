/*
 * Converts between widget pixels and world space for an orbit camera. The camera forms do the
 * arithmetic, and the viewport forms take the camera and size from the widget and pass them on.
 * Both directions build the same projection-times-view matrix from the widget's aspect ratio, so a
 * ray through a projected point leads back to that point.
 */
#include "viewport/ScreenRays.h"

#include "mesh/MeshQueryIndex.h"
#include "viewport/Viewport3D.h"

#include <QVector4D>

#include <algorithm>
#include <cmath>

namespace tsln {

bool screenRay(const OrbitCamera& camera, const QSizeF& widgetSize, const QPointF& position, Ray& ray)
{
    const double w = widgetSize.width(), h = widgetSize.height();
    // The negated test also turns away NaN sizes, ahead of the divisions below.
    if (!(w > 0.0) || !(h > 0.0))
        return false;
    // In an 800 x 600 view, pixel (600, 150) becomes (0.5, 0.5); y is flipped because pixels count
    // downwards.
    const float ndcX = float(2.0 * position.x() / w - 1.0);
    const float ndcY = float(1.0 - 2.0 * position.y() / h);
    const QMatrix4x4 inverse = (camera.projection(float(w / h)) * camera.view()).inverted();
    // Unprojecting one point on each clip plane gives a correct ray for either projection, since
    // nothing assumes that rays start at the eye.
    const QVector4D nearPoint = inverse * QVector4D(ndcX, ndcY, -1.0f, 1.0f);
    const QVector4D farPoint = inverse * QVector4D(ndcX, ndcY, 1.0f, 1.0f);
    if (nearPoint.w() == 0.0f || farPoint.w() == 0.0f)
        return false;
    const QVector3D origin = nearPoint.toVector3DAffine();
    const QVector3D direction = (farPoint.toVector3DAffine() - origin).normalized();
    ray.origin = {origin.x(), origin.y(), origin.z()};
    ray.direction = {direction.x(), direction.y(), direction.z()};
    return true;
}

QPointF worldToScreen(const OrbitCamera& camera, const QSizeF& widgetSize, const QVector3D& point)
{
    const double w = widgetSize.width(), h = widgetSize.height();
    if (!(w > 0.0) || !(h > 0.0))
        return {kOffScreen, kOffScreen};
    const QVector4D clip = camera.projection(float(w / h)) * camera.view() * QVector4D(point, 1.0f);
    if (clip.w() <= 0.00001f)
        return {kOffScreen, kOffScreen};
    const double x = clip.x() / clip.w(), y = clip.y() / clip.w();
    return {(x * 0.5 + 0.5) * w, (1.0 - (y * 0.5 + 0.5)) * h};
}

float worldPerPixelAt(const OrbitCamera& camera, float viewportHeightPx, const QVector3D& point)
{
    const float d =
        std::max(camera.orthographic ? camera.distance : (camera.position() - point).length(), 0.01f);
    // The view spans 2 * tan(fov / 2) * d world units vertically: 90 degrees at distance 5 over
    // 1000 pixels gives 0.01 per pixel.
    return 2.0f * std::tan(qDegreesToRadians(camera.fovDegrees) / 2.0f) * d / std::max(viewportHeightPx, 1.0f);
}

std::vector<QPointF> rectCornerPoly(QPointF a, QPointF b)
{
    // Listed around the perimeter, so the edges do not cross whichever opposite corners are given.
    return {QPointF(a.x(), a.y()), QPointF(b.x(), a.y()), QPointF(b.x(), b.y()), QPointF(a.x(), b.y())};
}

bool castRayAtScreen(const Viewport3D* viewport, const QPointF& position, RayHit& hit)
{
    if (!viewport)
        return false;
    // Held for the whole query, so a mesh replaced meanwhile stays alive.
    const std::shared_ptr<const MeshQueryIndex> index = viewport->meshQueryIndex();
    if (!index || !index->mesh())
        return false;
    Ray ray;
    if (!screenRay(viewport->camera(), QSizeF(viewport->size()), position, ray))
        return false;
    // A miss overwrites the caller's value as well; only the early returns above leave it alone.
    hit = index->raycast(ray);
    return hit.hit;
}

QPointF worldToScreen(const Viewport3D* viewport, const QVector3D& point)
{
    if (!viewport)
        return {kOffScreen, kOffScreen};
    return worldToScreen(viewport->camera(), QSizeF(viewport->size()), point);
}

} // namespace tsln
