/*
 * Turns mouse and wheel input on a horizontal bar into a clamped number, and paints that number as
 * a fill with text. A press or drag maps the cursor's x to a value and the wheel adds a step; both
 * end in setValue, which clamps, repaints and signals only real changes. The dragging flag ties
 * press, move and release together, so a move without a left press falls through to QWidget. The
 * two free functions at the end derive a printf format from a table row's step.
 */
#include "panels/kit/ParamSlider.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tsln {

namespace {

const QColor kBorder(0x35, 0x35, 0x35);
const QColor kBorderDisabled(0x2a, 0x2a, 0x2a);
const QColor kBg(0x2e, 0x2e, 0x2e);
const QColor kBgDisabled(0x1f, 0x1f, 0x1f);
// Partly transparent, so the bar's background shows through the fill.
const QColor kFill(0xcc, 0x6e, 0x1a, 140);
const QColor kFillDisabled(0x4a, 0x4a, 0x4a, 90);
const QColor kText(0xd0, 0xd0, 0xd0);
const QColor kTextDisabled(0x55, 0x55, 0x55);

constexpr int kHeight = 18;

} // namespace

ParamSlider::ParamSlider(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(kHeight);
    setMouseTracking(false);
    setCursor(Qt::SizeHorCursor);
    setFocusPolicy(Qt::WheelFocus);
}

ParamSlider::~ParamSlider() = default;

void ParamSlider::setRange(double newMinimum, double newMaximum)
{
    minimum = newMinimum;
    maximum = newMaximum;
    // The maximum is applied last, so an inverted range yields the maximum, where std::clamp would
    // be undefined.
    currentValue = std::min(maximum, std::max(minimum, currentValue));
    update();
}

void ParamSlider::setValue(double v)
{
    // A NaN lands on the minimum, because std::max keeps its first argument when the comparison
    // fails.
    const double clamped = std::min(maximum, std::max(minimum, v));
    // Stops the loop when a valueChanged handler writes the same value back, and keeps a drag
    // beyond the bar's end from signalling repeatedly.
    if (clamped == currentValue)
        return;
    currentValue = clamped;
    update();
    emit valueChanged(currentValue);
}

void ParamSlider::setFormat(const QString& newFormat)
{
    format = newFormat;
    update();
}

void ParamSlider::setSuffix(const QString& newSuffix)
{
    suffix = newSuffix;
    update();
}

QString ParamSlider::displayText() const
{
    QString text = QString::asprintf(format.toUtf8().constData(), currentValue);
    if (!suffix.isEmpty())
        text += suffix;
    return text;
}

QSize ParamSlider::sizeHint() const
{
    return QSize(100, kHeight);
}

bool ParamSlider::event(QEvent* e)
{
    if (e->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::SizeHorCursor : Qt::ArrowCursor);
        update();
    }
    return QWidget::event(e);
}

double ParamSlider::valueFromX(int x) const
{
    // The lower bound avoids a division by zero on a bar without width. With a range of 0 to 100
    // and a width of 200, x = 50 gives t = 0.25 and the value 25; a cursor outside the bar holds
    // the nearer end.
    const int w = std::max(1, width());
    const double t = std::clamp(static_cast<double>(x) / w, 0.0, 1.0);
    return minimum + (maximum - minimum) * t;
}

void ParamSlider::setValueFromMouse(int x)
{
    setValue(valueFromX(x));
}

void ParamSlider::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    // Set before the value changes, so a valueChanged handler already sees isDragging() true for
    // the press itself.
    dragging = true;
    setValueFromMouse(static_cast<int>(e->position().x()));
    e->accept();
}

void ParamSlider::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragging) {
        QWidget::mouseMoveEvent(e);
        return;
    }
    setValueFromMouse(static_cast<int>(e->position().x()));
    e->accept();
}

void ParamSlider::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !dragging) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    // Cleared before the signal, so an editingFinished handler sees the drag as over. The release
    // position is not read; the last press or move set the value.
    dragging = false;
    e->accept();
    emit editingFinished();
}

void ParamSlider::wheelEvent(QWheelEvent* e)
{
    // Always taken, so the panel behind never scrolls.
    e->accept();
    const int dy = e->angleDelta().y();
    // A horizontal scroll or the zero-delta end of a touchpad gesture says nothing about this value.
    if (dy == 0)
        return;
    // For a range of 0 to 100 the step is 1, with Shift 10, with Ctrl 0.1; both keys together
    // leave it at 1. Only the sign of the delta counts, so each event moves one step.
    double step = (maximum - minimum) / 100.0;
    const bool shift = e->modifiers().testFlag(Qt::ShiftModifier);
    const bool ctrl = e->modifiers().testFlag(Qt::ControlModifier);
    if (shift && !ctrl)
        step *= 10.0;
    else if (ctrl && !shift)
        step /= 10.0;
    setValue(dy > 0 ? currentValue + step : currentValue - step);
}

void ParamSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const QRectF r(0.0, 0.0, width(), height());

    // An empty range would divide by zero, so it draws no fill.
    const double f = maximum > minimum ? (currentValue - minimum) / (maximum - minimum) : 0.0;
    const double fillWidth = f * r.width();

    painter.setPen(enabled ? kBorder : kBorderDisabled);
    painter.setBrush(enabled ? kBg : kBgDisabled);
    // The half-pixel inset centres the one-pixel pen on whole pixels, which keeps the straight
    // edges sharp under antialiasing.
    painter.drawRoundedRect(QRectF(0.5, 0.5, r.width() - 1.0, r.height() - 1.0), 2.0, 2.0);

    if (fillWidth > 0.0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(enabled ? kFill : kFillDisabled);
        painter.drawRect(QRectF(1.0, 1.0, fillWidth - 1.0, r.height() - 2.0));
    }

    QFont textFont = font();
    textFont.setPointSize(8);
    textFont.setItalic(!enabled);
    painter.setFont(textFont);
    painter.setPen(enabled ? kText : kTextDisabled);
    painter.drawText(r, Qt::AlignCenter, displayText());
}

int paramDecimals(const ParamRange& range)
{
    // The negated comparison also sends a NaN step here, along with zero and negative ones.
    if (!(range.step > 0.0) || range.step >= 1.0)
        return 0;
    // 0.01 needs two decimals, 0.005 three; the small margin keeps 0.1 at one.
    return int(std::ceil(-std::log10(range.step) - 1e-9));
}

QString paramFormat(const ParamRange& range)
{
    // arg replaces only %1 and leaves the leading percent sign and dot, so a step of 0.01 gives
    // "%.2f".
    return QStringLiteral("%.%1f").arg(paramDecimals(range));
}

} // namespace tsln
