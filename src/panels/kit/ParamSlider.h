#pragma once

#include "model/ParamTable.h"

#include <QString>
#include <QWidget>

namespace tsln {

// The compact numeric bar of the panels and dialogs: an orange fill shows where the value lies in its
// range, with the value printed in the middle. A click or drag sets the value at the cursor (no
// relative dragging); the wheel steps by a hundredth of the range. Knows nothing of the document.
class ParamSlider : public QWidget
{
    Q_OBJECT

public:
    explicit ParamSlider(QWidget* parent = nullptr);
    ~ParamSlider() override;

    // Stores both ends as given and moves the value into them without emitting anything.
    void setRange(double minimum, double maximum);
    // Emits valueChanged when the clamped value differs from the current one, also for program
    // calls: a caller filling the slider from the model blocks its signals around the call.
    void setValue(double v);
    double value() const { return currentValue; }
    // Whether a left-button drag on the bar runs (from the press to the release); false for wheel
    // steps and program calls, so a handler of valueChanged can tell a live drag from a single step.
    bool isDragging() const { return dragging; }

    // printf-style, consuming exactly one double.
    void setFormat(const QString& format);
    // Appended right after the formatted value; a space belongs to the suffix.
    void setSuffix(const QString& suffix);
    // The text the bar shows for the current value.
    QString displayText() const;

    QSize sizeHint() const override;

signals:
    void valueChanged(double value);
    // Once per left release after a press on the bar, changed or not; not for wheel steps.
    void editingFinished();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double valueFromX(int x) const;
    void setValueFromMouse(int x);

    double minimum = 0.0;
    double maximum = 100.0;
    double currentValue = 0.0;
    QString format = QStringLiteral("%.0f");
    QString suffix;
    bool dragging = false;
};

// The decimals that show values at a table row's step: 0 for whole steps, else as many as the step
// needs (2 for 0.01).
int paramDecimals(const ParamRange& range);
// A printf format with those decimals, as a slider shows the row's values: "%.0f", "%.2f".
QString paramFormat(const ParamRange& range);

} // namespace tsln
