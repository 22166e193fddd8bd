#pragma once

#include <QPointF>
#include <Qt>

#include <functional>
#include <vector>

namespace tsln {

// The lasso, polyline and rectangle gestures of the Select tool, in widget pixels (y down). Holds
// the points and the add/subtract choice of the gesture's first press; the owner decides whether a
// gesture may start at all, draws the preview and turns a finished polygon into texels.
class SelectionGestures
{
public:
    enum Mode : int { PaintSelect = 0, Lasso = 1, Polyline = 2, Rectangle = 3 };

    // A lasso gains a point only this far from its last one.
    static constexpr double kLassoStep = 3.0;

    struct Hooks
    {
        // The preview of `points` with the cursor, the closing edge and the rubber band.
        std::function<void(const std::vector<QPointF>& points, QPointF cursor, bool closed, bool rubberBand)> preview;
        std::function<void()> hidePreview;
        // A finished polygon of at least three points.
        std::function<void(const std::vector<QPointF>& points, bool add, bool subtract)> commit;
    };

    explicit SelectionGestures(Hooks hooks) : m_hooks(std::move(hooks)) {}

    // A press in `mode` (1..3). Right button on an open polyline removes its last vertex (cancelling
    // when none is left); other buttons but the left one are not taken.
    bool press(int mode, QPointF position, Qt::KeyboardModifiers modifiers, Qt::MouseButton button);
    // `navigating`: a camera drag runs, so an open polyline does not follow the cursor.
    bool move(QPointF position, bool navigating);
    // Only the left button ending a lasso or rectangle drag is taken: it commits.
    bool release(QPointF position, Qt::MouseButton button);
    // Double-click, Enter or Return: commits an open polyline. False when none is open.
    bool closePolyline();
    // Drops the gesture: points cleared, flags off, preview hidden.
    void cancel();

    bool dragging() const { return m_dragging; }
    bool polylineOpen() const { return m_polylineOpen; }
    bool open() const { return m_dragging || m_polylineOpen; }
    bool add() const { return m_add; }
    bool subtract() const { return m_subtract; }
    const std::vector<QPointF>& points() const { return m_points; }

private:
    void preview(QPointF cursor, bool closed, bool rubberBand);
    void finish();

    Hooks m_hooks;
    int m_mode = Lasso;
    std::vector<QPointF> m_points;
    QPointF m_anchor;
    bool m_dragging = false;
    bool m_polylineOpen = false;
    bool m_add = false;
    bool m_subtract = false;
};

} // namespace tsln
