/*
 * Keeps a stencil image placed over the 3D view and lets its handles be dragged. The controller's
 * centre, scale and rotation are the master values: syncOverlay() copies them into the overlay
 * widget for painting, and pushParams() sends them to the renderer. Hit testing reads the
 * overlay's copy, so a press is judged against the placement last synced. init() has to come
 * first, since without a view there is no overlay and no size to centre in.
 */
#include "viewport/StencilController.h"

#include "model/Stroke.h"
#include "renderer/Renderer.h"
#include "viewport/ViewportToolContext.h"

#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tsln {
namespace {

const QColor kFrame(0xff, 0x99, 0x33);
const QColor kStencilOutline(0x14, 0x14, 0x14);

QPen pen(const QColor& colour, double width, Qt::PenStyle style = Qt::SolidLine)
{
    return QPen(colour, width, style, Qt::SquareCap, Qt::BevelJoin);
}

} // namespace

StencilOverlay::StencilOverlay(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
}

void StencilOverlay::paintEvent(QPaintEvent*)
{
    const double w = placement.base.width();
    const double h = placement.base.height();
    // With no base size there is neither an image area nor a frame to draw.
    if (w <= 0.0 || h <= 0.0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!image.isNull()) {
        p.save();
        // Painter transforms act on the drawing in reverse order: the image, drawn around the
        // origin, is scaled, then rotated about its own centre, then moved into place. The
        // placement holds radians, while the painter wants degrees.
        p.translate(placement.centre);
        p.rotate(qRadiansToDegrees(double(placement.rotation)));
        p.scale(double(placement.scale), double(placement.scale));
        p.setOpacity(0.65);
        p.drawImage(QRectF(-w / 2.0, -h / 2.0, w, h), image, QRectF(image.rect()));
        // Back to plain widget pixels and full opacity, so the handles below keep their size at
        // any stencil scale.
        p.restore();
    }
    const std::array<QPointF, 4> c = placement.corners();
    // A dashed frame shows that no image is loaded.
    p.setPen(pen(kFrame, 1.5, image.isNull() ? Qt::DashLine : Qt::SolidLine));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(c.data(), 4);

    const QPointF e = placement.topMid();
    const QPointF r = placement.rotationHandle();
    p.setPen(pen(kFrame, 1.2));
    p.drawLine(e, r);
    p.setPen(pen(kStencilOutline, 1.2));
    p.setBrush(QColor(0x78, 0xc8, 0xff));
    p.drawEllipse(r, 4.5, 4.5);
    p.setBrush(kFrame);
    for (const QPointF& corner : c)
        p.drawRect(QRectF(corner.x() - 3.5, corner.y() - 3.5, 7.0, 7.0));
    p.drawEllipse(placement.centre, 5.0, 5.0);
    const QPointF m = placement.centre;
    p.drawLine(QPointF(m.x() - 3.0, m.y()), QPointF(m.x() + 3.0, m.y()));
    p.drawLine(QPointF(m.x(), m.y() - 3.0), QPointF(m.x(), m.y() + 3.0));
}

void StencilController::init(ViewportToolContext& view)
{
    m_view = &view;
    // The view's widget becomes the Qt parent and so owns the overlay; the controller only borrows
    // the pointer.
    m_overlay = new StencilOverlay(&view.widget());
}

QSizeF StencilController::baseSize() const
{
    const QSizeF viewport = m_view ? QSizeF(m_view->viewSize()) : QSizeF(0.0, 0.0);
    return stencil::baseSize(viewport, m_image.size());
}

void StencilController::ensurePlaced()
{
    // A negative coordinate means not yet placed, which is how the centre starts out.
    if ((m_centre.x() < 0.0 || m_centre.y() < 0.0) && m_view)
        m_centre = QPointF(m_view->viewSize().width() / 2.0, m_view->viewSize().height() / 2.0);
}

void StencilController::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    // Toggling ends any drag, so a later move cannot go on changing the placement.
    m_drag.mode = stencil::DragMode::None;
    if (on)
        ensurePlaced();
    syncOverlay();
    if (m_view)
        m_view->requestRepaint();
}

void StencilController::setImage(const QImage& image)
{
    m_image = image;
    // The upload needs the view's context to be current. If that fails the image is still stored,
    // and uploadTo() can deliver it later.
    if (m_view && m_view->renderer() && m_view->makeContextCurrent()) {
        m_view->renderer()->setStencilTexture(m_image);
    }
    ensurePlaced();
    restoreDefault();
}

void StencilController::uploadTo(render::Renderer& renderer)
{
    if (!m_image.isNull())
        renderer.setStencilTexture(m_image);
}

void StencilController::restoreDefault()
{
    m_scale = 1.0f;
    m_rotation = 0.0f;
    if (m_view)
        m_centre = QPointF(m_view->viewSize().width() / 2.0, m_view->viewSize().height() / 2.0);
    syncOverlay();
    if (m_view)
        m_view->requestRepaint();
}

// Sends the centre, base size and view size in the same widget units, so the shader side can
// relate them; without a view, the base size is worked out from an empty viewport and the view
// size is zero.
void StencilController::pushParams(render::Renderer& renderer)
{
    const QSizeF base = baseSize();
    const float vw = m_view ? float(m_view->viewSize().width()) : 0.0f;
    const float vh = m_view ? float(m_view->viewSize().height()) : 0.0f;
    renderer.setStencilParams(float(m_centre.x()), float(m_centre.y()), m_scale, m_rotation, float(base.width()),
                              float(base.height()), vw, vh);
}

void StencilController::syncOverlay()
{
    if (!m_overlay || !m_view)
        return;
    // Hidden while disabled and while a stroke paints through it.
    const bool strokeRunning = m_view->stroke().active;
    // A handle drag keeps the overlay visible even if a stroke is active, so the user can see what
    // is being moved.
    if (!m_enabled || (strokeRunning && m_drag.mode == stencil::DragMode::None)) {
        // The flag records the latest decision, not the widget's actual state, so a hide is queued
        // once per change and not on every frame.
        if (m_overlayShown) {
            m_overlayShown = false;
            queueHide();
        }
        return;
    }
    ensurePlaced();
    m_overlay->image = m_image;
    // The base size is computed afresh on each sync, so the placement follows a resized view or a
    // new image.
    m_overlay->placement = stencil::Placement{m_centre, m_scale, m_rotation, baseSize()};
    // Already shown or about to be: a repaint is enough, and no second show is queued.
    if (m_overlayShown) {
        m_overlay->update();
        return;
    }
    m_overlayShown = true;
    queueShow();
}

void StencilController::queueShow()
{
    StencilOverlay* overlay = m_overlay;
    ViewportToolContext* view = m_view;
    // The overlay is the context object, so Qt drops the call if the overlay is destroyed before
    // the event loop reaches it.
    QMetaObject::invokeMethod(
        overlay,
        [this, overlay, view] {
            // A hide queued after this show has cleared the flag: the later decision wins.
            if (!m_overlayShown)
                return;
            const QRect area = view->widget().rect();
            // Matches the overlay to the view before showing it, and skips the call when nothing
            // changed. Raising it puts it above its sibling widgets.
            if (overlay->geometry() != area)
                overlay->setGeometry(area);
            overlay->raise();
            if (!overlay->isVisible())
                overlay->show();
            overlay->update();
        },
        Qt::QueuedConnection);
}

void StencilController::queueHide()
{
    StencilOverlay* overlay = m_overlay;
    QMetaObject::invokeMethod(
        overlay,
        [this, overlay] {
            // If a show was decided after this hide was queued, the flag is set again and the hide
            // does nothing. For hide then show within one frame, the first call is skipped and the
            // second shows the overlay.
            if (!m_overlayShown)
                overlay->hide();
        },
        Qt::QueuedConnection);
}

bool StencilController::tryPress(QPointF position)
{
    if (!m_overlay)
        return false;
    const stencil::DragMode mode = m_overlay->placement.hitTest(position);
    if (mode == stencil::DragMode::None)
        return false;
    // Records the press position together with the placement at that moment, which later moves are
    // worked out from.
    m_drag = stencil::beginDrag(mode, position, m_centre, m_scale, m_rotation);
    return true;
}

void StencilController::dragMove(QPointF position, bool snap)
{
    if (m_drag.mode == stencil::DragMode::None)
        return;
    stencil::applyDrag(m_drag, position, snap, m_centre, m_scale, m_rotation);
    // The overlay must get the new placement at once, both to paint it and so that the next hit
    // test matches what is on screen.
    syncOverlay();
    if (m_view)
        m_view->requestRepaint();
}

} // namespace tsln
