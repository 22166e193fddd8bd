/*
 * Places the stencil image on screen and turns drags on its handles into a new centre, scale or
 * rotation. Points go from the unscaled image frame, with its origin at the image centre, to the
 * viewport through Placement::map, so the handles and the hit test share one transform. beginDrag
 * freezes the state at the press, and applyDrag works from that record on each call, so rounding
 * and clamping do not build up during a drag.
 */
#include "viewport/StencilGeometry.h"

#include <algorithm>
#include <cmath>

namespace tsln::stencil {

QSizeF baseSize(QSizeF viewport, QSize image)
{
    const double s = std::max(16.0, 0.4 * std::min(viewport.width(), viewport.height()));
    if (image.isEmpty() || image.height() <= 0)
        return {s, s};
    const double aspect = double(image.width()) / double(image.height());
    // In a 1000 by 500 viewport s is 200: a 400 by 200 image gives 200 by 100, a 200 by 400 image
    // gives 100 by 200.
    return aspect >= 1.0 ? QSizeF(s, s / aspect) : QSizeF(aspect * s, s);
}

QPointF Placement::map(QPointF local) const
{
    const double c = std::cos(double(rotation));
    const double s = std::sin(double(rotation));
    const double x = local.x() * double(scale);
    const double y = local.y() * double(scale);
    return {centre.x() + c * x - s * y, centre.y() + s * x + c * y};
}

std::array<QPointF, 4> Placement::corners() const
{
    const double w = base.width() / 2.0;
    const double h = base.height() / 2.0;
    return {map({-w, -h}), map({w, -h}), map({w, h}), map({-w, h})};
}

QPointF Placement::topMid() const
{
    return map({0.0, -base.height() / 2.0});
}

QPointF Placement::rotationHandle() const
{
    const QPointF e = topMid();
    // One local unit beyond the edge maps to a step as long as the scale; dividing by that length
    // keeps the handle 26 pixels out when the stencil is resized.
    const QPointF g = map({0.0, -base.height() / 2.0 - 1.0});
    const QPointF d = g - e;
    const double len = std::hypot(d.x(), d.y());
    if (len <= 1e-6)
        return e + QPointF(0.0, -kRotationHandleOffset);
    return e + d * (kRotationHandleOffset / len);
}

namespace {

bool near(QPointF a, QPointF b)
{
    const double dx = a.x() - b.x();
    const double dy = a.y() - b.y();
    return dx * dx + dy * dy <= kHandleReachSquared;
}

} // namespace

DragMode Placement::hitTest(QPointF p) const
{
    if (near(p, rotationHandle()))
        return DragMode::Rotate;
    for (const QPointF& corner : corners())
        if (near(p, corner))
            return DragMode::Scale;
    if (near(p, centre))
        return DragMode::Move;
    return DragMode::None;
}

DragStart beginDrag(DragMode mode, QPointF press, QPointF centre, float scale, float rotation)
{
    DragStart start;
    start.mode = mode;
    start.centre = centre;
    start.press = press;
    start.scale = scale;
    start.rotation = rotation;
    // The floor of 1 keeps applyDrag's division finite when the press lands on the centre.
    start.distance = std::max(1.0, std::hypot(press.x() - centre.x(), press.y() - centre.y()));
    start.angle = std::atan2(press.y() - centre.y(), press.x() - centre.x());
    return start;
}

void applyDrag(const DragStart& start, QPointF p, bool snap, QPointF& centre, float& scale, float& rotation)
{
    switch (start.mode) {
    case DragMode::Move:
        centre = start.centre + (p - start.press);
        break;
    case DragMode::Scale: {
        const float distance = float(std::hypot(p.x() - start.centre.x(), p.y() - start.centre.y()));
        scale = std::clamp(start.scale * distance / float(start.distance), kMinScale, kMaxScale);
        break;
    }
    case DragMode::Rotate: {
        const double angle = std::atan2(p.y() - start.centre.y(), p.x() - start.centre.x());
        double r = double(start.rotation) + (angle - start.angle);
        // Snapping rounds the resulting rotation, not the turn made: 10 degrees plus a 10 degree
        // turn is 20, which snaps to 15.
        if (snap)
            r = std::round(r / kSnapStep) * kSnapStep; // std::round: halfway cases away from zero
        rotation = float(r);
        break;
    }
    case DragMode::None:
        break;
    }
}

} // namespace tsln::stencil
