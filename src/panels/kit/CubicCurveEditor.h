#pragma once

#include <QWidget>

namespace tsln {
struct CubicCurve;
class EditGate;
}

namespace tsln::ui {

// The small graph in which the user shapes a response curve: input 0..1 across, output 0..1 up. A
// click on empty space adds a point and drags it, points move without passing their neighbours, and
// an inner point pulled more than 12 pixels out of the widget is removed on release. Edits the curve
// it is given in place through CubicCurve::setControlPoints and keeps no copy of the points.
class CubicCurveEditor : public QWidget
{
    Q_OBJECT

public:
    // A point in curve space, laid out like CubicCurve::Point.
    struct N
    {
        float x = 0.0f;
        float y = 0.0f;
    };

    explicit CubicCurveEditor(QWidget* parent = nullptr);

    // Null shows "(no curve)" and ignores the mouse. Ends any drag and hover; emits nothing.
    void setCurve(CubicCurve* curve);
    // Asked at every press: while it refuses, the press adds or moves no point.
    void setEditGate(const EditGate* gate) { editGate = gate; }
    // The curve being edited; null when none.
    CubicCurve* editedCurve() const { return curve; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The plot area, a margin of 6 pixels inside the widget.
    QRectF plotRect() const;
    QPointF normToWidget(N n) const;
    // Not clamped.
    N widgetToNorm(const QPointF& p) const;
    // The nearest control point strictly closer than 8 pixels (the lower index on a tie), or -1.
    int hitTestControl(const QPointF& p) const;

signals:
    // After every point added, moved or removed.
    void curveChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void dragTo(const QPointF& pos);

    CubicCurve* curve = nullptr;
    const EditGate* editGate = nullptr;
    int dragIndex = -1;
    int hoverIndex = -1;
    bool outOfBounds = false; // the dragged point was pulled more than 12 pixels outside
};

} // namespace tsln::ui
