// Viewport3D's paint-stroke and input entry points: thin hand-overs to PaintStrokeLifecycle and
// ViewportInput, plus the ID-map pick, which lives on the view's own state.
#include "viewport/Viewport3D.h"

#include "model/Project.h"
#include "renderer/Renderer.h"
#include "session/DocumentSession.h"
#include "viewport/PaintStrokeLifecycle.h"
#include "viewport/ScreenRays.h"
#include "viewport/stroke/TextureSetHit.h"
#include "viewport/ViewModes.h"
#include "viewport/ViewportInput.h"

#include <QKeyEvent>

namespace tsln {

void Viewport3D::flushPendingPaint()
{
    m_strokes->flushPendingPaint();
}

bool Viewport3D::renderFrameNow()
{
    if (!renderer() || !context() || !isVisible())
        return false;
    // Nothing is returned by paintGL, so a changed frame counter is the sign that a frame really
    // ran. The test is for inequality, which still holds when the unsigned counter wraps to zero.
    const std::uint32_t before = m_frameCounter;
    // The frame makes the session's context current, and its own again to copy the frame in.
    paintGL();
    update();
    return m_frameCounter != before;
}

bool Viewport3D::strokeRunning() const
{
    return m_strokes->strokeRunning();
}

// The early return also protects m_savedViewMode: a second switch-on would save the material-ID
// mode as the mode to go back to. A hover colour left from before is dropped both on entering and
// on leaving.
void Viewport3D::setIdPickMode(bool on)
{
    if (on == m_idPickMode)
        return;
    m_idHoverValid = false;
    if (on) {
        m_savedViewMode = m_viewMode;
        setViewMode(kViewModeMaterialId);
        m_idPickMode = true;
        setCursor(Qt::CrossCursor);
        setFocus();
    } else {
        m_idPickMode = false;
        setViewMode(m_savedViewMode);
        unsetCursor();
    }
    update();
    emit idPickModeChanged(on);
}

void Viewport3D::updateIdPickHover(QPointF position)
{
    // The hover stays invalid until every test below has passed, so a miss, a hit on another
    // texture set or an absent readback leaves no earlier colour to be picked. The readback is
    // tested before it is called, and ahead of the ray cast, which is then spared.
    m_idHoverValid = false;
    RayHit hit;
    if (m_idPickMode && m_mesh && renderer() && m_session->readbacks.readBakeTexel && project() &&
        ::tsln::castRayAtScreen(this, position, hit) && hit.hit) {
        const int set = project()->activeTextureSetIndex;
        if (!hitOnAnotherSet(*m_mesh, hit.subMesh, set)) {
            const std::array<float, 4> texel = m_session->readbacks.readBakeTexel(set, int(BakedMap::MaterialID), hit.uv[0],
                                                                       hit.uv[1]);
            m_idHoverColor = QVector3D(texel[0], texel[1], texel[2]);
            m_idHoverValid = true;
        }
    }
    update();
}

void Viewport3D::mousePressEvent(QMouseEvent* event)
{
    m_input->mousePress(event);
}

void Viewport3D::mouseMoveEvent(QMouseEvent* event)
{
    m_input->mouseMove(event);
}

void Viewport3D::mouseReleaseEvent(QMouseEvent* event)
{
    m_input->mouseRelease(event);
}

void Viewport3D::mouseDoubleClickEvent(QMouseEvent* event)
{
    m_input->mouseDoubleClick(event);
}

void Viewport3D::tabletEvent(QTabletEvent* event)
{
    m_input->tablet(event);
}

void Viewport3D::wheelEvent(QWheelEvent* event)
{
    m_input->wheel(event);
}

void Viewport3D::keyPressEvent(QKeyEvent* event)
{
    // A key that ViewportInput has no use for goes to the base class, which leaves the event
    // ignored so that the parent widget can have it.
    if (m_input->keyPress(event))
        event->accept();
    else
        QOpenGLWidget::keyPressEvent(event);
}

void Viewport3D::dragEnterEvent(QDragEnterEvent* event)
{
    m_input->dragEnter(event);
}

void Viewport3D::dropEvent(QDropEvent* event)
{
    m_input->drop(event);
}

} // namespace tsln
