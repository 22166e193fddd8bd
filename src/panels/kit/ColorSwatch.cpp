/*
 * Paints colour swatches, runs a callback when one is pressed, and converts stored colour
 * components into text and QColor values. makePickSwatch sets up a swatch for picking; its press
 * handler queues the callback rather than calling it directly. swatchHex and swatchColor each
 * bring out-of-range and NaN components into range before converting them.
 */
#include "panels/kit/ColorSwatch.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace tsln {

ClickableSwatch::ClickableSwatch(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("colourSwatch"));
}

void ClickableSwatch::setColor(const QColor& colour)
{
    if (colour == shown)
        return;
    shown = colour;
    update();
}

void ClickableSwatch::paintEvent(QPaintEvent* event)
{
    QFrame::paintEvent(event);
    if (!shown.isValid())
        return;
    // Inside the theme's 1-pixel border, whose rounded corners the fill leaves alone.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(shown);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 1, 1);
}

void ClickableSwatch::mousePressEvent(QMouseEvent* event)
{
    QFrame::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || !onClicked)
        return;
    // The guarded pointer turns null when the swatch is deleted, which the queued call checks
    // before it runs. The callback is captured as a copy, so it survives even if running it
    // deletes the swatch or replaces onClicked.
    QPointer<ClickableSwatch> self(this);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, callback = onClicked] {
            if (self)
                callback();
        },
        Qt::QueuedConnection);
}

ClickableSwatch* makePickSwatch(const QColor& colour, std::function<void()> onClicked, int minimumWidth,
                                QWidget* parent)
{
    auto* swatch = new ClickableSwatch(parent);
    swatch->setCursor(Qt::PointingHandCursor);
    swatch->setFixedHeight(20);
    swatch->setMinimumWidth(minimumWidth);
    swatch->setColor(colour);
    swatch->onClicked = std::move(onClicked);
    return swatch;
}

QString swatchHex(float red, float green, float blue)
{
    QString text = QStringLiteral("#");
    for (const float c : {red, green, blue}) {
        // Truncation after adding a half, then the clamp: NaN ends as 0.
        const double scaled = std::trunc(double(c) * 255.0 + 0.5);
        // Compared as a double before the cast, since converting a huge value to int would be
        // undefined. 0.5 gives 128 and prints 80; 1.2 gives 306 and is held at 255.
        const int byte = scaled >= 255.0 ? 255 : scaled > 0.0 ? int(scaled) : 0;
        text += QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return text;
}

QColor swatchColor(float red, float green, float blue)
{
    // NaN is tested first because clamp would pass it through: its comparisons are all false.
    const auto unit = [](float c) { return std::isnan(c) ? 0.0f : std::clamp(c, 0.0f, 1.0f); };
    return QColor::fromRgbF(unit(red), unit(green), unit(blue), 1.0f);
}

QColor pickColorWithDialog(const QColor& initial, QWidget* parent, const QString& title)
{
    return QColorDialog::getColor(initial, parent, title, QColorDialog::DontUseNativeDialog);
}

} // namespace tsln
