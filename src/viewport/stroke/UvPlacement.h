#pragma once

#include <QPointF>
#include <QRectF>

namespace tsln {

// Where the UV view shows the unit UV square: centred in a width x height widget (logical pixels),
// `zoom` pixels on a side and moved by the pan offset. V grows downward, so texture row 0 is the top.
// The canvas's drawing, its stroke driver and its gesture conversions all go through these functions.
struct UvPlacement
{
    double width = 0.0;
    double height = 0.0;
    double zoom = 512.0; // pixels per UV unit
    double panX = 0.0;
    double panY = 0.0;
};

inline constexpr double kUvMinZoom = 32.0;
inline constexpr double kUvMaxZoom = 65536.0;

QPointF widgetToUv(const UvPlacement& placement, QPointF widget);
QPointF uvToWidget(const UvPlacement& placement, QPointF uv);
// The displayed square in widget pixels.
QRectF uvSquareRect(const UvPlacement& placement);
// Whether both coordinates lie in [0, 1): the texels that exist.
bool insideUvSquare(QPointF uv);

// The first fit of a width x height canvas: the square 16 pixels inside the shorter side, at least
// 64 pixels, centred.
UvPlacement fittedPlacement(double width, double height);
// One wheel step of `angleDelta` (120 per notch, 1.15 times per notch), clamped to the zoom range,
// keeping the UV point under `cursor` where it is.
UvPlacement zoomedAt(const UvPlacement& placement, QPointF cursor, int angleDelta);

} // namespace tsln
