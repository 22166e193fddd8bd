/*
 * Draws a small preview of the bake meshes by handing stored state to a renderer tied to the life
 * of the GL context. Setters for meshes and cage offset record their value first and forward it
 * when a renderer exists, so initializeGL can replay whatever was set earlier. Visibility flags
 * are not forwarded; paintGL copies those of the meshes and cage into the inputs of the next frame
 * together with the camera matrices. Mouse handlers touch only the camera and the drag state.
 */
#include "bake/ui/MiniBakeViewport.h"

#include "bake/BakePreviewRenderer.h"
#include "viewport/ContextRelease.h"
#include "viewport/GlGuard.h"

#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tsln {

MiniBakeViewport::MiniBakeViewport(QWidget* parent) : QOpenGLWidget(parent) {}

MiniBakeViewport::~MiniBakeViewport()
{
    // The base class destroys the context after this class's members are gone, so its signal must
    // no longer reach shutDownRenderer by then.
    QObject::disconnect(m_contextGoing);
    // Without a context the GL objects went with it; only the renderer itself is left.
    if (context())
        shutDownRenderer();
    m_renderer.reset();
}

void MiniBakeViewport::shutDownRenderer()
{
    // Also when the context is about to go, while it can still be made current.
    releaseInContext(*this, m_renderer);
    // The function table belongs to the context and must not outlive it here.
    m_gl = nullptr;
}

void MiniBakeViewport::setLowPolyMesh(std::shared_ptr<const Mesh> mesh)
{
    m_low = std::move(mesh);
    if (m_renderer)
        m_renderer->setLowPolyMesh(m_low);
    refitCamera();
    update();
}

void MiniBakeViewport::setHighPolyMesh(std::shared_ptr<const Mesh> mesh)
{
    m_high = std::move(mesh);
    if (m_renderer)
        m_renderer->setHighPolyMesh(m_high);
    update();
}

void MiniBakeViewport::setCageOffset(float offset)
{
    m_cageOffset = offset;
    if (m_renderer)
        m_renderer->setCageOffset(offset);
    update();
}

void MiniBakeViewport::setLowPolyVisible(bool on)
{
    m_showLow = on;
    update();
}

void MiniBakeViewport::setCageVisible(bool on)
{
    m_showCage = on;
    update();
}

void MiniBakeViewport::setHighPolyVisible(bool on)
{
    m_showHigh = on;
    update();
}

void MiniBakeViewport::setRaysVisible(bool on)
{
    m_showRays = on;
    update();
}

void MiniBakeViewport::refitCamera()
{
    // Clearing the low-poly mesh leaves the camera where it was.
    if (!m_low)
        return;
    m_camera.fitToBounds(QVector3D(m_low->boundsMin[0], m_low->boundsMin[1], m_low->boundsMin[2]),
                         QVector3D(m_low->boundsMax[0], m_low->boundsMax[1], m_low->boundsMax[2]));
}

void MiniBakeViewport::initializeGL()
{
    m_gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_5_Core>(context());
    if (!m_gl) {
        qWarning("MiniBakeViewport: OpenGL 4.5 Core not available.");
        return;
    }
    m_gl->initializeOpenGLFunctions();
    if (m_renderer)
        m_renderer->shutdown();
    m_renderer = std::make_unique<render::BakePreviewRenderer>(m_gl);
    m_renderer->initialize();
    // Qt calls initializeGL again when the widget gets a new context, so the link to the earlier
    // one is replaced.
    QObject::disconnect(m_contextGoing);
    // A direct connection runs the slot inside the signal, while the context still exists; a
    // queued one would come too late.
    m_contextGoing = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
                             &MiniBakeViewport::shutDownRenderer, Qt::DirectConnection);
    if (m_low)
        m_renderer->setLowPolyMesh(m_low);
    if (m_high)
        m_renderer->setHighPolyMesh(m_high);
    m_renderer->setCageOffset(m_cageOffset);
    // Nothing clears this later, not even shutDownRenderer.
    m_initialised = true;
}

void MiniBakeViewport::resizeGL(int w, int h)
{
    // 400 by 200 gives 2.0; a height of zero would divide by zero, so it gives 1.0.
    m_aspect = h > 0 ? float(w) / float(h) : 1.0f;
}

void MiniBakeViewport::paintGL()
{
    if (!m_renderer)
        return;
    render::BakePreviewRenderer::FrameInputs in;
    in.viewProjection = m_camera.projection(m_aspect) * m_camera.view();
    in.showLowPoly = m_showLow;
    in.showCage = m_showCage;
    in.showHighPoly = m_showHigh;
    // QOpenGLWidget draws into a framebuffer of its own, so 0 would be the wrong target.
    in.targetFramebuffer = defaultFramebufferObject();
    // Widget sizes are logical but the framebuffer is in device pixels: 300 wide at a ratio of 1.5
    // gives 450.
    in.width = int(width() * devicePixelRatioF());
    in.height = int(height() * devicePixelRatioF());
    m_renderer->render(in);
}

void MiniBakeViewport::paintEvent(QPaintEvent* event)
{
    const QString guard = glGuardMessage(metaObject()->className(), context(), m_initialised);
    if (!guard.isEmpty()) {
        qWarning("%s", qUtf8Printable(guard));
        // The message is logged either way, but only a widget that was initialised skips the
        // paint.
        if (m_initialised)
            return;
    }
    QOpenGLWidget::paintEvent(event);
}

void MiniBakeViewport::mousePressEvent(QMouseEvent* event)
{
    m_button = event->button();
    m_lastPos = event->position().toPoint();
}

void MiniBakeViewport::mouseMoveEvent(QMouseEvent* event)
{
    if (m_button == Qt::NoButton)
        return;
    const QPoint pos = event->position().toPoint();
    const QPoint previous = m_lastPos;
    m_lastPos = pos;
    // Orbit takes the movement negated and pan takes it as is: 100 pixels to the right passes -0.8
    // to orbit but 0.2 to pan.
    if (m_button == Qt::LeftButton)
        m_camera.orbit(float(previous.x() - pos.x()) * 0.008f, float(previous.y() - pos.y()) * 0.008f);
    else if (m_button == Qt::MiddleButton)
        m_camera.pan(float(pos.x() - previous.x()) * 0.002f, float(pos.y() - previous.y()) * 0.002f);
    update();
}

void MiniBakeViewport::mouseReleaseEvent(QMouseEvent*)
{
    // Releasing any button ends the drag, even while another is still held.
    m_button = Qt::NoButton;
}

void MiniBakeViewport::wheelEvent(QWheelEvent* event)
{
    // One notch of a common wheel is 120 units, so a notch forward passes -0.1 and a notch back
    // 0.1.
    m_camera.dolly(float(event->angleDelta().y()) / 120.0f * -0.1f);
    update();
}

} // namespace tsln
