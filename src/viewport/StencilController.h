#pragma once

#include "viewport/StencilGeometry.h"

#include <QImage>
#include <QPointF>
#include <QWidget>

namespace tsln {

class ViewportToolContext;

namespace render {
class Renderer;
}

// Paints the stencil's translucent image, its frame and its handles over the 3D view. Transparent
// for the mouse and without a background; it only paints what its controller copied into it.
class StencilOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit StencilOverlay(QWidget* parent);

    QImage image;
    stencil::Placement placement;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The stencil image laid over the 3D view: its placement, the handle drags, the renderer's copy
// of both and the overlay that shows them. Show and hide are decided inside the view's frame, so
// both go through the event queue.
class StencilController
{
public:
    StencilController() = default;
    StencilController(const StencilController&) = delete;
    StencilController& operator=(const StencilController&) = delete;

    // Creates the hidden overlay as a child of the view.
    void init(ViewportToolContext& view);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool on);
    const QImage& image() const { return m_image; }
    // Stores the image and uploads it when the view has a renderer and context; a new image starts
    // centred at scale 1 without rotation.
    void setImage(const QImage& image);
    // Hands the stored image to a renderer that appeared after setImage.
    void uploadTo(render::Renderer& renderer);
    void restoreDefault();
    void ensurePlaced();
    QSizeF baseSize() const;

    // The view's frame: the placement for the paint shader, then the overlay.
    void pushParams(render::Renderer& renderer);
    void syncOverlay();

    // A left press on a handle starts a drag (true); elsewhere nothing changes.
    bool tryPress(QPointF position);
    void dragMove(QPointF position, bool snap);
    void endDrag() { m_drag.mode = stencil::DragMode::None; }
    stencil::DragMode dragMode() const { return m_drag.mode; }

    QPointF centre() const { return m_centre; }
    float scale() const { return m_scale; }
    float rotation() const { return m_rotation; }
    StencilOverlay* overlay() const { return m_overlay; }

private:
    void queueShow();
    void queueHide();

    ViewportToolContext* m_view = nullptr;
    StencilOverlay* m_overlay = nullptr;
    bool m_enabled = false;
    bool m_overlayShown = false;
    QImage m_image;
    QPointF m_centre{-1.0, -1.0};
    float m_scale = 1.0f;
    float m_rotation = 0.0f;
    stencil::DragStart m_drag;
};

} // namespace tsln
