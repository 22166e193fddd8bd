/*
 * Collects mouse input into a polygon and hands it to the commit hook. A press starts a gesture:
 * lasso and rectangle drag until the left button is released, while a polyline stays open over
 * several presses until it is closed. Both endings run through finish(), which resets the state
 * before committing.
 */
#include "viewport/SelectionGestures.h"

#include <cmath>

namespace tsln {
namespace {

std::vector<QPointF> rectangle(QPointF a, QPointF b)
{
    return {QPointF(a.x(), a.y()), QPointF(b.x(), a.y()), QPointF(b.x(), b.y()), QPointF(a.x(), b.y())};
}

} // namespace

bool SelectionGestures::press(int mode, QPointF position, Qt::KeyboardModifiers modifiers, Qt::MouseButton button)
{
    if (button == Qt::RightButton) {
        if (!m_polylineOpen)
            return false;
        if (!m_points.empty())
            m_points.pop_back();
        if (m_points.empty())
            cancel();
        else
            preview(position, false, true);
        return true;
    }
    if (button != Qt::LeftButton || mode < Lasso || mode > Rectangle)
        return false;
    // Mode and modifiers are fixed by the first press. Later polyline clicks keep them, even if
    // the mode argument or the held keys have changed.
    if (!m_dragging && !m_polylineOpen) {
        m_mode = mode;
        m_add = modifiers.testFlag(Qt::ShiftModifier);
        m_subtract = modifiers.testFlag(Qt::ControlModifier);
        m_points.clear();
    }
    if (m_mode == Rectangle) {
        m_dragging = true;
        m_anchor = position;
        // All four corners exist from the start, so a rectangle always meets the three-point
        // minimum.
        m_points = rectangle(position, position);
        preview(position, true, false);
        return true;
    }
    m_points.push_back(position);
    if (m_mode == Lasso) {
        m_dragging = true;
        preview(position, true, false);
    } else {
        m_polylineOpen = true;
        preview(position, false, true);
    }
    return true;
}

bool SelectionGestures::move(QPointF position, bool navigating)
{
    if (!m_dragging) {
        if (m_polylineOpen && !navigating) {
            preview(position, false, true);
            return true;
        }
        return false;
    }
    if (m_mode == Rectangle) {
        m_points = rectangle(m_anchor, position);
    } else if (m_points.empty()) {
        m_points.push_back(position);
    } else {
        const QPointF d = position - m_points.back();
        // After a point at (10, 10), a move to (12, 12) is about 2.83 away and adds nothing, while
        // (13, 10) is exactly 3 away and is kept.
        if (std::hypot(d.x(), d.y()) >= kLassoStep)
            m_points.push_back(position);
    }
    preview(position, true, false);
    return true;
}

bool SelectionGestures::release(QPointF, Qt::MouseButton button)
{
    if (button != Qt::LeftButton || !m_dragging)
        return false;
    finish();
    return true;
}

bool SelectionGestures::closePolyline()
{
    if (!m_polylineOpen)
        return false;
    finish();
    return true;
}

void SelectionGestures::finish()
{
    // Copied because cancel() clears the points. Cancelling first means the commit hook sees no
    // gesture open; the add and subtract flags survive cancel(), so they are still right for the
    // call. Fewer than three points are dropped silently.
    const std::vector<QPointF> points = m_points;
    cancel();
    if (points.size() >= 3 && m_hooks.commit)
        m_hooks.commit(points, m_add, m_subtract);
}

void SelectionGestures::cancel()
{
    m_points.clear();
    m_dragging = false;
    m_polylineOpen = false;
    if (m_hooks.hidePreview)
        m_hooks.hidePreview();
}

void SelectionGestures::preview(QPointF cursor, bool closed, bool rubberBand)
{
    if (m_hooks.preview)
        m_hooks.preview(m_points, cursor, closed, rubberBand);
}

} // namespace tsln
