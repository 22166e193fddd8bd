#pragma once

#include <QWidget>

namespace tsln {

// A small round dial that picks a direction in degrees: 0 points up and angles grow clockwise
// (90 right, 180 down). A left press sets the angle at once and a drag follows the cursor around the
// centre. Knows nothing of the document: panels take the angle from valueChanged and mirror model
// values in with setAngle.
class AngleDial : public QWidget
{
    Q_OBJECT

public:
    explicit AngleDial(QWidget* parent = nullptr);

    // Wraps into 0..360 and repaints; emits nothing, so a panel can mirror a slider without a loop.
    void setAngle(float deg);
    // The angle shown, 0..360.
    float value() const { return angle; }
    // Whether a left-button drag runs (from the press to the release).
    bool isDragging() const { return dragging; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // On the press that starts a drag and on every move of the drag.
    void valueChanged(float deg);
    // Once, on the left release that ends a drag.
    void editingFinished();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setFromPos(const QPointF& pos);

    float angle = 0.0f;
    bool dragging = false;
};

} // namespace tsln
