#pragma once

#include "model/ChannelHistogram.h"

#include <QWidget>

class QCheckBox;
class QPushButton;

namespace tsln {

// The interactive levels editor of a Levels filter: a log-scale histogram of what the filter works
// on, an input bar with black, gamma and white handles, an output bar with two handles, the values
// as text, and Clamp, Auto, Invert and Reset. It keeps its own copy of the values and reports every
// change by signal; it writes nothing into the document.
//
// Values are fractions in 0..1; the input mid is the mid handle's place between the input low and
// high handles, not a level of its own. Field numbers of levelEdited: 0 input low, 1 input mid,
// 2 input high, 3 output low, 4 output high, 5 clamp, 6 invert (flags as 1 or 0).
class LevelsWidget : public QWidget
{
    Q_OBJECT

public:
    explicit LevelsWidget(QWidget* parent = nullptr);

    // Stores the values as given (no clamp: a damaged file shows what it holds), sets the Clamp box
    // without a signal and repaints.
    void setValues(float inLow, float inMid, float inHigh, float outLow, float outHigh, bool clamp, bool invert);
    void setHistogram(const ChannelHistogram& histogram);
    // 0 colours overlaid, 1 RGB sum, 2 red, 3 green, 4 blue, anything else luminance (5 for masks).
    void setComponentMode(int mode);

    float inputLow() const { return inLow; }
    float inputMid() const { return inMid; }
    float inputHigh() const { return inHigh; }
    float outputLow() const { return outLow; }
    float outputHigh() const { return outHigh; }
    bool clampOn() const { return clamp; }
    bool invertOn() const { return invert; }
    int componentMode() const { return mode; }
    const ChannelHistogram& histogram() const { return counts; }
    // Whether a handle is held by the mouse.
    bool dragging() const { return held >= 0; }

    QSize sizeHint() const override;

signals:
    void levelEdited(int field, double value);
    // A handle drag, a double-click reset, a Clamp toggle or an Invert click is complete.
    void editingFinished();
    void resetRequested();
    void autoRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QRect histRect() const;
    QRect inBarRect() const;
    QRect outBarRect() const;
    // Pixel column of a value on a bar; values outside 0..1, huge or not a number land on an end.
    static int valToX(const QRect& bar, float v);
    static float xToVal(const QRect& bar, int x);
    int midX() const;
    int hitTestHandle(QPoint p) const;
    void dragHeldTo(int x);

    float inLow = 0.0f;
    float inMid = 0.5f;
    float inHigh = 1.0f;
    float outLow = 0.0f;
    float outHigh = 1.0f;
    bool clamp = true;
    bool invert = false;
    ChannelHistogram counts;
    int mode = 0;
    int held = -1;
    QCheckBox* clampBox = nullptr;
    QPushButton* autoButton = nullptr;
    QPushButton* invertButton = nullptr;
    QPushButton* resetButton = nullptr;
};

} // namespace tsln
