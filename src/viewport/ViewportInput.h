#pragma once

#include <QPoint>
#include <QImage>
#include <QPointF>
#include <QString>

#include <array>
#include <optional>

class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QMimeData;
class QMouseEvent;
class QTabletEvent;
class QTimer;
class QWheelEvent;

namespace tsln {

class ViewportToolContext;

// The 3D view's event dispatch: which gesture a press starts (a paint stroke, a straight line, a
// camera drag, a brush size, hardness or angle drag, a key-light drag, an ID-map pick), the moves
// and releases that follow, the tablet pen, the wheel, the keys and the drops. The selection
// gestures, the stencil handles and the gradient get their chance first, in that order.
class ViewportInput
{
public:
    explicit ViewportInput(ViewportToolContext& view);
    ~ViewportInput();
    ViewportInput(const ViewportInput&) = delete;
    ViewportInput& operator=(const ViewportInput&) = delete;

    void mousePress(QMouseEvent* event);
    void mouseMove(QMouseEvent* event);
    void mouseRelease(QMouseEvent* event);
    // Closes an open polyline; otherwise handled as a press.
    void mouseDoubleClick(QMouseEvent* event);
    // Leaves the event unaccepted unless the pen paints, so that Qt delivers it as a mouse event.
    void tablet(QTabletEvent* event);
    void wheel(QWheelEvent* event);
    // False for keys the view does not handle.
    bool keyPress(QKeyEvent* event);
    void dragEnter(QDragEnterEvent* event);
    void drop(QDropEvent* event);
    // Drops every drag state (the view cancels its interaction).
    void cancel();

    // The brush colour from the active set's base-colour composite under a widget position.
    bool pickColorAt(QPointF position);

    bool lineAnchorValid() const { return m_lineAnchorValid; }
    QPointF lineAnchor() const { return m_lineAnchor; }
    QPoint lastMousePos() const { return m_lastMousePos; }

    // The key light turned by a drag of (dx, dy) pixels, ten times slower when `fine`.
    struct KeyLightTurn
    {
        std::array<float, 3> direction{};
        double azimuthDegrees = 0.0; // wrapped into [0, 360)
        double elevationDegrees = 0.0;
        QString readout;
    };
    static KeyLightTurn turnKeyLight(const std::array<float, 3>& direction, int dx, int dy, bool fine);
    // The brush size after "]" (up) or "[" (down).
    static float bracketBrushSize(float size, bool up);
    // IEC 61966-2-1 encoding of one linear component, clamped to 0..1.
    static float linearToSrgb(float c);
    // A smart-material path from a drop: only a local regular file ending in ".tsmat".
    static std::optional<QString> smartMaterialDropPath(const QMimeData& data);

private:
    // A lasso, polyline or rectangle press of the Select tool; refused while the renderer is busy.
    bool tryBeginSelectionGesture(QPointF position, Qt::KeyboardModifiers modifiers, Qt::MouseButton button);
    void updateCursorAt(QPointF position);
    // A paint press on the model while a bake, a layer rebuild or the surface's preparation keeps
    // strokes out: says so; false (nothing said) while the renderer is free or the press misses.
    bool refusedWhileBusy(QPointF position);
    // After a refused paint press: names the texture set of the pressed part when it is another set's.
    void reportPressOnAnotherSet();
    // The hover's line preview: the straight line a Ctrl+Shift click would paint, else hidden
    // (a gradient the Gradient tool shows keeps its axis).
    void updateLinePreviewAt(QPointF position, Qt::KeyboardModifiers modifiers);
    void showSmoothReadout();
    // The project's imported image named by an image-asset drop; null when unknown or undecodable.
    QImage stencilImageFromDrop(const QMimeData& data) const;

    ViewportToolContext& m_view;
    QPoint m_lastMousePos;
    int m_pressedButton = 0;
    bool m_cameraDrag = false;
    bool m_brushSizeDrag = false;
    bool m_brushAngleDrag = false;
    bool m_lightDrag = false;
    QPointF m_lineAnchor;
    bool m_lineAnchorValid = false;
    // A pen press that neither painted nor selected: its moves and release go the mouse way too.
    bool m_penPassesThrough = false;
    // A pen press that started a selection gesture: its moves and release go to the gesture.
    bool m_penSelects = false;
    QLabel* m_smoothLabel = nullptr;
    QTimer* m_smoothTimer = nullptr;
};

} // namespace tsln
