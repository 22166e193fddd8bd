/*
 * Draws a response curve and lets the mouse add, drag and remove its control points. plotRect,
 * normToWidget and widgetToNorm convert between pixels and curve space for painting, hit testing
 * and editing alike. A press picks or adds a point and keeps its index in dragIndex; moves then go
 * through dragTo, and the release removes an inner point left out of bounds and clears the index.
 * Edits change a copy of the points, hand it to setControlPoints and then emit curveChanged. The
 * curve is borrowed, so the owner must call setCurve before destroying it.
 */
#include "panels/kit/CubicCurveEditor.h"

#include "model/CubicCurve.h"
#include "panels/kit/EditGate.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tsln::ui {

namespace {

constexpr int kMargin = 6;
constexpr float kHitRadiusSquared = 64.0f; // 8 pixels
constexpr float kRemoveDistance = 12.0f;
// Smallest x distance a drag leaves between neighbours. It keeps the points in order, so dragIndex
// still names the same point after setControlPoints sorts them.
constexpr float kMinGap = 0.0001f;

QPen solidPen(const QColor& colour, qreal width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

float clamp01(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

} // namespace

CubicCurveEditor::CubicCurveEditor(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setMinimumSize(120, 90);
    // A plain QWidget subclass does not draw a style sheet background by itself; with this
    // attribute Qt paints it before paintEvent runs.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("background: #1c1c1c; border: 1px solid #353535;border-radius: 2px;"));
}

void CubicCurveEditor::setCurve(CubicCurve* newCurve)
{
    curve = newCurve;
    // Both indexes refer to points of the previous curve and would name the wrong point, or none,
    // in the new one.
    dragIndex = -1;
    hoverIndex = -1;
    outOfBounds = false;
    update();
}

QSize CubicCurveEditor::sizeHint() const
{
    return QSize(180, 140);
}

QSize CubicCurveEditor::minimumSizeHint() const
{
    return QSize(120, 90);
}

QRectF CubicCurveEditor::plotRect() const
{
    // At least 1 pixel each way, so widgetToNorm never divides by zero in a tiny widget.
    return QRectF(kMargin, kMargin, std::max(width() - 2 * kMargin, 1), std::max(height() - 2 * kMargin, 1));
}

QPointF CubicCurveEditor::normToWidget(N n) const
{
    const QRectF r = plotRect();
    // y is flipped because output grows upwards. In a 180 by 140 widget the plot is 168 by 128, so
    // (0.25, 0.75) lands at (48, 38).
    return QPointF(r.left() + n.x * r.width(), r.top() + (1.0 - n.y) * r.height());
}

CubicCurveEditor::N CubicCurveEditor::widgetToNorm(const QPointF& p) const
{
    const QRectF r = plotRect();
    return N{float((p.x() - r.left()) / r.width()), float(1.0 - (p.y() - r.top()) / r.height())};
}

int CubicCurveEditor::hitTestControl(const QPointF& p) const
{
    if (!curve)
        return -1;
    int best = -1;
    float bestDistance = kHitRadiusSquared;
    for (int i = 0; i < int(curve->controlPoints.size()); ++i) {
        const CubicCurve::Point& c = curve->controlPoints[std::size_t(i)];
        const QPointF w = normToWidget(N{c.x, c.y});
        const float dx = float(w.x() - p.x());
        const float dy = float(w.y() - p.y());
        const float d = dx * dx + dy * dy;
        if (d < bestDistance) { // strictly closer: the lower index keeps a tie
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

void CubicCurveEditor::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !curve) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Asked before anything changes: a refusal returns before dragIndex is set, so this press
    // starts no drag.
    if (editGate && !editGate->admitEdit())
        return;
    int i = hitTestControl(event->position());
    if (i < 0) {
        const N n = widgetToNorm(event->position());
        // A click in the margin lies outside 0..1 and is pulled onto the plot's edge.
        const N added{clamp01(n.x), clamp01(n.y)};
        std::vector<CubicCurve::Point> points = curve->controlPoints;
        points.push_back({added.x, added.y});
        curve->setControlPoints(std::move(points));
        emit curveChanged();
        // Sorting may have moved the new point: find it again where it now stands.
        i = hitTestControl(normToWidget(added));
    }
    dragIndex = i;
    outOfBounds = false;
    update();
    event->accept();
}

void CubicCurveEditor::mouseMoveEvent(QMouseEvent* event)
{
    if (!curve) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Without a drag the move only updates the highlighted point, repainting just when it changes.
    if (dragIndex < 0) {
        const int hit = hitTestControl(event->position());
        if (hit != hoverIndex) {
            hoverIndex = hit;
            update();
        }
        return;
    }
    dragTo(event->position());
}

void CubicCurveEditor::dragTo(const QPointF& pos)
{
    // Measured from the widget's edges, not the plot's: at a width of 180 the drag is out of
    // bounds left of -12 or right of 192. Coming back within them resumes the drag.
    if (pos.x() < -kRemoveDistance || pos.y() < -kRemoveDistance || pos.x() > width() + kRemoveDistance ||
        pos.y() > height() + kRemoveDistance) {
        outOfBounds = true; // the point stays where it was; the release removes an inner one
        update();
        return;
    }
    outOfBounds = false;
    std::vector<CubicCurve::Point> points = curve->controlPoints;
    const int count = int(points.size());
    // The curve can have lost points since the press, and the neighbour lookups below need at
    // least two.
    if (dragIndex >= count || count < 2)
        return;
    const N n = widgetToNorm(pos);
    float x = clamp01(n.x);
    const float y = clamp01(n.y);
    const std::size_t i = std::size_t(dragIndex);
    // The end points stay at x = 0 and 1 unless a neighbour crowds them, and so move only up and
    // down: with the second point at 0.3, the first gets min(0.2999, 0) = 0. An inner point is
    // held between its neighbours: between 0.3 and 0.6, a cursor at 0.8 gives 0.5999.
    if (dragIndex == 0)
        x = std::min(points[1].x - kMinGap, 0.0f);
    else if (dragIndex == count - 1)
        x = std::max(points[i - 1].x + kMinGap, 1.0f);
    else
        x = std::min(points[i + 1].x - kMinGap, std::max(points[i - 1].x + kMinGap, x));
    points[i] = {x, y};
    curve->setControlPoints(std::move(points));
    emit curveChanged();
    update();
}

void CubicCurveEditor::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !curve) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (dragIndex < 0)
        return;
    const int count = int(curve->controlPoints.size());
    // The first and last points are never removed, wherever they are released; of five points only
    // indexes 1 to 3 can go.
    if (outOfBounds && dragIndex > 0 && dragIndex < count - 1) {
        std::vector<CubicCurve::Point> points = curve->controlPoints;
        points.erase(points.begin() + dragIndex);
        curve->setControlPoints(std::move(points));
        emit curveChanged();
    }
    dragIndex = -1;
    outOfBounds = false;
    update();
}

void CubicCurveEditor::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = plotRect();

    p.setPen(solidPen(QColor(0x32, 0x32, 0x32), 1.0));
    for (const double f : {0.25, 0.5, 0.75}) {
        p.drawLine(QPointF(r.left() + f * r.width(), r.top()), QPointF(r.left() + f * r.width(), r.bottom()));
        p.drawLine(QPointF(r.left(), r.top() + f * r.height()), QPointF(r.right(), r.top() + f * r.height()));
    }
    p.setPen(solidPen(QColor(0x55, 0x55, 0x55), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);

    if (!curve) {
        p.setPen(QColor(0x6a, 0x6a, 0x6a));
        p.drawText(r, Qt::AlignCenter, tr("(no curve)"));
        return;
    }

    QPainterPath path;
    // 65 samples make 64 straight segments, each about 2.6 pixels wide in a 168-pixel plot, short
    // enough to look smooth.
    for (int i = 0; i <= 64; ++i) {
        const float x = float(i) / 64.0f;
        const QPointF w = normToWidget(N{x, curve->evaluate(x)});
        if (i == 0)
            path.moveTo(w);
        else
            path.lineTo(w);
    }
    p.setPen(solidPen(QColor(0xff, 0x99, 0x33), 1.6));
    p.drawPath(path);

    p.setPen(solidPen(QColor(0x10, 0x10, 0x10), 1.0));
    for (int i = 0; i < int(curve->controlPoints.size()); ++i) {
        const CubicCurve::Point& c = curve->controlPoints[std::size_t(i)];
        const bool lit = i == dragIndex || i == hoverIndex;
        p.setBrush(lit ? QColor(0xff, 0xc0, 0x70) : QColor(0xff, 0x99, 0x33));
        p.drawEllipse(normToWidget(N{c.x, c.y}), 4.0, 4.0);
    }
}

} // namespace tsln::ui
