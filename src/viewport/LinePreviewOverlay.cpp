/*
 * Paints tool previews on a see-through widget laid over its parent. The show methods store a mode
 * and points in widget pixels, and paintEvent draws whichever mode was stored last. Straight lines
 * and point lists appear at once, while a hidden gradient axis is shown through a queued call. The
 * generation count links these paths: each immediate show or hide raises it, which cancels queued
 * shows from before.
 */
#include "viewport/LinePreviewOverlay.h"

#include <QMetaObject>
#include <QPainter>
#include <QPen>

namespace tsln {
namespace {

const QColor kLineColour(0xff, 0x99, 0x33);
const QColor kOutline(0x14, 0x14, 0x14);

QPen linePen(bool dashed)
{
    QPen pen(kLineColour, dashed ? 1.0 : 1.5, dashed ? Qt::DashLine : Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

} // namespace

LinePreviewOverlay::LinePreviewOverlay(QWidget* parent) : QWidget(parent)
{
    // Mouse events pass through to the widget below, so the preview does not interrupt the stroke
    // or drag it illustrates.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
}

// Called on each show to pick up a changed parent size; the comparison avoids setting the same
// geometry again.
void LinePreviewOverlay::fitParent()
{
    if (parentWidget() && geometry() != parentWidget()->rect())
        setGeometry(parentWidget()->rect());
}

void LinePreviewOverlay::showStraightLine(QPointF from, QPointF to)
{
    ++m_showGeneration;
    mode = StraightLine;
    a = from;
    b = to;
    fitParent();
    raise();
    show();
    update();
}

void LinePreviewOverlay::showPoints(const std::vector<QPointF>& vertices, QPointF cursorPosition, bool closeShape,
                                    bool rubber)
{
    ++m_showGeneration;
    mode = Points;
    points = vertices;
    cursor = cursorPosition;
    closed = closeShape;
    rubberBand = rubber;
    fitParent();
    raise();
    show();
    update();
}

void LinePreviewOverlay::showGradientAxis(QPointF start, QPointF end)
{
    mode = GradientAxis;
    a = start;
    b = end;
    fitParent();
    // The gradient tool calls this after a frame, so raising and showing wait for the event loop.
    // Once visible, a plain update is enough.
    if (!isVisible()) {
        const unsigned generation = m_showGeneration;
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                // If 4 was captured and hidePreview has since made it 5, the axis stays hidden.
                // showGradientAxis does not raise the count itself, so calls queued by successive
                // frames all remain valid and paint the latest ends.
                if (generation != m_showGeneration)
                    return;
                raise();
                show();
                update();
            },
            Qt::QueuedConnection);
        return;
    }
    update();
}

void LinePreviewOverlay::hidePreview()
{
    ++m_showGeneration;
    hide();
}

void LinePreviewOverlay::drawGradientAxis(QPainter& painter, QPointF start, QPointF end)
{
    painter.setPen(linePen(false));
    // Drawn before the handles so that they cover its ends: green marks the start, red the end.
    // The handles are 5 pixels in radius.
    painter.drawLine(start, end);
    painter.setPen(QPen(kOutline, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(QColor(0x50, 0xdc, 0x6e));
    painter.drawEllipse(start, 5.0, 5.0);
    painter.setBrush(QColor(0xe6, 0x5a, 0x5a));
    painter.drawEllipse(end, 5.0, 5.0);
    painter.setBrush(Qt::NoBrush);
}

void LinePreviewOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (mode == GradientAxis) {
        drawGradientAxis(p, a, b);
        return;
    }
    if (mode == StraightLine) {
        p.setPen(linePen(false));
        p.drawLine(a, b);
        p.setPen(Qt::NoPen);
        p.setBrush(kLineColour);
        p.drawEllipse(a, 3.0, 3.0);
        return;
    }
    // Past this point front() and back() are valid.
    if (points.empty())
        return;
    p.setPen(linePen(false));
    for (size_t i = 1; i < points.size(); ++i)
        p.drawLine(points[i - 1], points[i]);
    if (rubberBand) {
        p.setPen(linePen(true));
        p.drawLine(points.back(), cursor);
    }
    // A closing edge needs three vertices; with two it would run back along the segment already
    // drawn.
    if (closed && points.size() > 2) {
        p.setPen(linePen(true));
        p.drawLine(points.back(), points.front());
    }
    p.setPen(Qt::NoPen);
    p.setBrush(kLineColour);
    // The dots come last, on top of the lines, and a single vertex still shows as one.
    for (const QPointF& point : points)
        p.drawEllipse(point, 2.5, 2.5);
}

} // namespace tsln
