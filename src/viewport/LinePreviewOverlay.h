#pragma once

#include <QPointF>
#include <QWidget>

#include <vector>

class QPainter;

namespace tsln {

// Rubber-band previews drawn over a view: a straight line, the outline of a polyline, lasso or
// rectangle selection, or the gradient axis. Transparent for the mouse and without a background;
// its owner fills the fields and shows it.
class LinePreviewOverlay : public QWidget
{
    Q_OBJECT

public:
    enum Mode : int { StraightLine = 0, Points = 1, GradientAxis = 2 };

    explicit LinePreviewOverlay(QWidget* parent);

    int mode = StraightLine;
    QPointF a;
    QPointF b;
    std::vector<QPointF> points;
    QPointF cursor;
    bool rubberBand = false;
    bool closed = false;

    // Shows the straight line from `from` to `to` over the whole parent at once (outside any GL paint).
    void showStraightLine(QPointF from, QPointF to);
    // Shows the points preview over the whole parent at once (outside any GL paint).
    void showPoints(const std::vector<QPointF>& vertices, QPointF cursorPosition, bool closeShape, bool rubber);
    // The gradient axis from a to b. Decided inside the parent's GL paint, so raising and showing is
    // posted to the event queue when the overlay is not visible yet.
    void showGradientAxis(QPointF start, QPointF end);
    // Hides it, dropping a show still waiting in the event queue.
    void hidePreview();
    // Takes the parent's whole rectangle when it differs.
    void fitParent();
    // The gradient axis as both views draw it: an orange line, a green start and a red end handle.
    static void drawGradientAxis(QPainter& painter, QPointF start, QPointF end);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    unsigned m_showGeneration = 0;
};

} // namespace tsln
