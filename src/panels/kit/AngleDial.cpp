/*
 * Turns left-button presses and drags on a round widget into an angle and paints that angle as a
 * needle. The press and move handlers both go through setFromPos, which stores the angle, repaints
 * and emits valueChanged; the release ends the drag and emits editingFinished. setAngle writes the
 * same stored angle silently, and paintEvent maps it back to a position with the convention the
 * mouse code uses.
 */
#include "panels/kit/AngleDial.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tsln {

namespace {

constexpr float kDegreesPerRadian = 57.295776f;
constexpr float kRadiansPerDegree = 0.017453292f;

QPen solidPen(const QColor& colour, qreal width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
}

} // namespace

AngleDial::AngleDial(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::ClickFocus);
}

void AngleDial::setAngle(float deg)
{
    // fmod keeps the sign of its input, so negatives need one more turn: 450 gives 90, and -90
    // stays -90 until 360 is added, giving 270.
    float wrapped = std::fmod(deg, 360.0f);
    if (wrapped < 0.0f)
        wrapped += 360.0f;
    angle = wrapped;
    update();
}

QSize AngleDial::sizeHint() const
{
    return QSize(54, 54);
}

QSize AngleDial::minimumSizeHint() const
{
    return QSize(44, 44);
}

void AngleDial::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragging = true;
    setFromPos(event->position());
    event->accept();
}

void AngleDial::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    setFromPos(event->position());
    event->accept();
}

void AngleDial::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !dragging) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    dragging = false;
    event->accept();
    emit editingFinished();
}

void AngleDial::setFromPos(const QPointF& pos)
{
    const float dx = float(pos.x() - width() / 2.0);
    const float dy = float(pos.y() - height() / 2.0);
    // atan2(dx, -dy): 0 up, clockwise; the exact centre gives atan2(+0, -0) = 180.
    float deg = std::atan2(dx, -dy) * kDegreesPerRadian;
    // atan2 covers -180..180, so the left half comes out negative: dx = -10, dy = 0 gives -90,
    // stored as 270.
    if (deg < 0.0f)
        deg += 360.0f;
    angle = deg;
    update();
    emit valueChanged(angle);
}

void AngleDial::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(width() / 2.0, height() / 2.0);
    // The 5 pixels leave room for the knob of radius 4 and its outline at the needle's tip; a
    // 54-pixel dial gets r = 22.
    const double r = std::max(std::min(width(), height()) / 2.0 - 5.0, 4.0);

    p.setPen(solidPen(QColor(0x46, 0x46, 0x4a), 1.0));
    p.setBrush(QColor(0x26, 0x26, 0x28));
    p.drawEllipse(c, r, r);

    p.setPen(solidPen(QColor(0x5a, 0x5a, 0x60), 1.0));
    p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() - r + 4.0));

    const float a = angle * kRadiansPerDegree;
    // Widget y grows downwards, hence the minus before the cosine: 0 degrees lies above the
    // centre, 90 to its right.
    const QPointF tip(c.x() + r * std::sin(a), c.y() - r * std::cos(a));
    p.setPen(solidPen(QColor(0xff, 0x99, 0x33), 1.5));
    p.drawLine(c, tip);

    p.setPen(solidPen(QColor(0x14, 0x14, 0x14), 1.0));
    p.setBrush(QColor(0xff, 0x99, 0x33));
    p.drawEllipse(tip, 4.0, 4.0);
}

} // namespace tsln
