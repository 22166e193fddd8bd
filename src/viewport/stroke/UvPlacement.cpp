/*
 * Converts between widget pixels and UV for a square of side zoom, centred in the widget and
 * shifted by the pan. widgetToUv and uvToWidget are inverses and have to change together; zoom
 * must not be 0.
 */
#include "viewport/stroke/UvPlacement.h"

#include <algorithm>
#include <cmath>

namespace tsln {

QPointF widgetToUv(const UvPlacement& p, QPointF widget)
{
    // In a widget 800 wide with zoom 400 and no pan, x = 300 gives 0.25.
    return {(widget.x() - p.width * 0.5 - p.panX + p.zoom * 0.5) / p.zoom,
            (widget.y() - p.height * 0.5 - p.panY + p.zoom * 0.5) / p.zoom};
}

QPointF uvToWidget(const UvPlacement& p, QPointF uv)
{
    return {uv.x() * p.zoom + p.width * 0.5 + p.panX - p.zoom * 0.5,
            uv.y() * p.zoom + p.height * 0.5 + p.panY - p.zoom * 0.5};
}

QRectF uvSquareRect(const UvPlacement& p)
{
    return {p.width * 0.5 + p.panX - p.zoom * 0.5, p.height * 0.5 + p.panY - p.zoom * 0.5, p.zoom, p.zoom};
}

bool insideUvSquare(QPointF uv)
{
    // Half-open, so a coordinate of exactly 1 is outside; NaN fails too.
    return uv.x() >= 0.0 && uv.x() < 1.0 && uv.y() >= 0.0 && uv.y() < 1.0;
}

UvPlacement fittedPlacement(double width, double height)
{
    UvPlacement p;
    p.width = width;
    p.height = height;
    // Leaves 16 pixels on either side of the shorter dimension: 800 by 600 gives 568.
    p.zoom = std::max(std::min(width, height) - 32.0, 64.0);
    return p;
}

UvPlacement zoomedAt(const UvPlacement& p, QPointF cursor, int angleDelta)
{
    const double factor = std::pow(1.15, double(angleDelta) / 120.0);
    const double zoom = std::clamp(p.zoom * factor, kUvMinZoom, kUvMaxZoom);
    const QPointF uv = widgetToUv(p, cursor);
    UvPlacement out = p;
    out.zoom = zoom;
    // Solves uvToWidget for the pan, so the UV point under the cursor stays there, even when the
    // zoom was clamped.
    out.panX = (cursor.x() - p.width * 0.5) - uv.x() * zoom + zoom * 0.5;
    out.panY = (cursor.y() - p.height * 0.5) - uv.y() * zoom + zoom * 0.5;
    return out;
}

} // namespace tsln
