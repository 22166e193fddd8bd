/*
 * Shows the active texture set's chosen texture flat in a UV square and turns mouse, pen, wheel
 * and key input into paint strokes, selection shapes, gradients and panning. Zoom and pan make one
 * placement, which painting and hit tests both read, so what is drawn and what is clicked agree.
 * Renderer, tools and project are fetched through the document at each use and may be null at any
 * time. A press picks one gesture and sets its flag; moves and releases then follow the flags in a
 * fixed order. The stroke driver calls back into the canvas for its brush, surface samples and dab
 * output.
 */
#include "viewport/UvViewport2DCanvas.h"

#include "mesh/WeldKey.h"
#include "model/Project.h"
#include "renderer/Renderer.h"
#include "renderer/RendererSelection.h"
#include "viewport/ContextRelease.h"
#include "viewport/GlGuard.h"
#include "viewport/GradientTool.h"
#include "viewport/LinePreviewOverlay.h"
#include "viewport/SelectionGestures.h"
#include "viewport/UvDisplaySource.h"
#include "session/ViewportReadbacks.h"
#include "viewport/UvViewDocument.h"
#include "viewport/ViewportToolContext.h"
#include "viewport/stroke/Uv2DStrokeDriver.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QPainter>
#include <QTabletEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tsln {

namespace {

QPen solidPen(const QColor& color, qreal width)
{
    QPen pen(color, width, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

} // namespace

// createGestures makes the overlay and the gesture object, which the event handlers use without a
// null test, so it has to run before the first event arrives.
UvViewport2DCanvas::UvViewport2DCanvas(UvViewDocument& document, QWidget* parent)
    : QOpenGLWidget(parent), m_document(&document), m_driver(std::make_unique<Uv2DStrokeDriver>(this))
{
    setMouseTracking(true);
    setMinimumSize(256, 256);
    // Enter and Escape act on an open selection shape, so the canvas must be able to take keyboard
    // focus by click or Tab.
    setFocusPolicy(Qt::StrongFocus);
    createGestures();
}

UvViewport2DCanvas::~UvViewport2DCanvas()
{
    // The base class destroys the context after this body, when the members are gone.
    QObject::disconnect(m_contextGoing);
    // A widget whose GL was never set up has no context, and then there are no GL objects to
    // release.
    if (context())
        releaseInContext(*this, m_display);
    // The driver was made with this canvas as its host, so it goes while the canvas's other
    // members still exist.
    m_driver.reset();
}

void UvViewport2DCanvas::forgetLastPoint()
{
    // m_lastPoint keeps its old value; this flag alone says whether it may be used.
    m_hasLastPoint = false;
    m_overlay->hidePreview();
}

// The QPointer clears itself when the document is destroyed, so a null result can appear between
// two events. Callers test it each time rather than keep it.
ViewportToolContext* UvViewport2DCanvas::tools() const
{
    return m_document ? m_document->viewTools() : nullptr;
}

Project* UvViewport2DCanvas::project() const
{
    return m_document ? m_document->project() : nullptr;
}

UvPlacement UvViewport2DCanvas::placement() const
{
    // Built anew on each call from the current widget size, zoom and pan, in logical pixels, so a
    // resize or a wheel step counts from the next call on.
    return {double(rect().width()), double(rect().height()), m_zoom, m_panX, m_panY};
}

// ---------------------------------------------------------------------------------------------
// What the stroke driver reads

Project* UvViewport2DCanvas::uvStrokeProject() const
{
    // Without view tools there is nowhere to send dabs, so the driver is told there is no project
    // even when the document has one.
    return tools() ? project() : nullptr;
}

const Brush* UvViewport2DCanvas::uvStrokeBrush() const
{
    const render::Renderer* renderer = tools() ? tools()->renderer() : nullptr;
    // The driver reads strokeBrush(), while the cursor ring and the stroke settings read brush().
    return renderer ? &renderer->strokeBrush() : nullptr;
}

bool UvViewport2DCanvas::sampleSurface(float u, float v, std::array<float, 3>& world) const
{
    // The readback is a hook that may be unset, and calling an unset one would fail, so it is
    // tested first.
    if (!tools() || !tools()->readbacks().sampleGbufferPosition)
        return false;
    // Starts false, so a hook that leaves it alone counts as a miss. The world position is
    // overwritten even then, so callers must test the result before using it.
    bool ok = false;
    world = tools()->readbacks().sampleGbufferPosition(u, v, &ok);
    return ok;
}

int UvViewport2DCanvas::gbufferResolution() const
{
    // Zero stands for no G-buffer readback, either because the tools are gone or because the hook
    // is unset.
    return tools() && tools()->readbacks().gbufferResolution ? tools()->readbacks().gbufferResolution()
                                                                 : 0;
}

float UvViewport2DCanvas::meshDiagonal() const
{
    const render::Renderer* renderer = tools() ? tools()->renderer() : nullptr;
    if (!renderer || !renderer->mesh())
        return 0.0f;
    // Broken vertex positions, or a value too large for a float, would give infinity or NaN here.
    // Both are reported as 0, the same answer as for no mesh, so they do not spread into the
    // stroke's arithmetic.
    const float diagonal = float(boundsDiagonal(*renderer->mesh()));
    return std::isfinite(diagonal) ? diagonal : 0.0f;
}

bool UvViewport2DCanvas::paintSelectActive() const
{
    return tools() && tools()->paintSelectActive();
}

bool UvViewport2DCanvas::paintSelectSubtracts() const
{
    return tools() && tools()->paintSelectSubtracts();
}

void UvViewport2DCanvas::enqueueDab(const PaintOperation& op)
{
    // A dab that arrives after the document or its 3D view has gone is dropped.
    if (tools())
        tools()->enqueueDab(op);
}

// ---------------------------------------------------------------------------------------------
// GL

void UvViewport2DCanvas::initializeGL()
{
    // Null when the context cannot give 4.5 Core functions. m_gl then stays null, which is what
    // makes paintGL return at once.
    m_gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_5_Core>(context());
    if (!m_gl) {
        qWarning("UvViewport2D: GL 4.5 Core not available.");
        return;
    }
    m_gl->initializeOpenGLFunctions();
    // A new context (the dock floated into its own window) replaces the old one: the objects of the
    // old one go while it can still be made current.
    QObject::disconnect(m_contextGoing);
    // The direct connection runs the release inside the signal, while the old context still
    // exists; a queued call would come after it was gone. The handle is kept so that the
    // destructor and the next initializeGL can cut the link.
    m_contextGoing = connect(
        context(), &QOpenGLContext::aboutToBeDestroyed, this,
        [this] {
            releaseInContext(*this, m_display);
            m_initialized = false;
        },
        Qt::DirectConnection);
    // The pass is built on the function table of the new context, so it cannot be carried over
    // from the old one.
    m_display = std::make_unique<render::UvDisplayPass>(m_gl);
    m_display->initialize(); // a program that fails to build leaves paintGL drawing nothing
    m_initialized = true;
}

void UvViewport2DCanvas::resizeGL(int w, int h)
{
    // The square is fitted to the widget at the first resize only. Later resizes, including those
    // that come with a new context, keep the user's zoom and pan.
    if (m_fittedOnce)
        return;
    const UvPlacement fitted = fittedPlacement(w, h);
    m_zoom = fitted.zoom;
    m_panX = m_panY = 0.0;
    m_fittedOnce = true;
}

UvViewport2DCanvas::Source UvViewport2DCanvas::chooseSource() const
{
    Source out;
    render::Renderer* renderer = tools() ? tools()->renderer() : nullptr;
    // The default Source has texture 0, which paintGL takes as nothing to show. Past this test the
    // renderer and the tools are known to be there.
    if (!renderer || !project() || !renderer->holdsChannelTextures())
        return out;
    const int set = renderer->activeTextureSetIndex();
    const UvDisplaySource choice = uvDisplaySourceFor(tools()->viewMode());
    // The flags come from the same choice as the texture, so the shader reads a one-channel mask
    // or a gamma-encoded colour in the right way.
    out.flags.isScalarRed = choice.scalar;
    out.flags.srgbGamma = choice.gamma;
    switch (choice.kind) {
    case UvDisplaySource::Kind::Composite:
        out.texture = renderer->compositeTexture(set, choice.slot);
        break;
    case UvDisplaySource::Kind::LayerMask: {
        const TextureSet* ts = renderer->activeTextureSet();
        const Layer* layer = ts ? ts->layerStack.activeLayer() : nullptr;
        // With no active layer the texture is 0 and the view falls back to the empty square.
        out.texture = layer ? renderer->layerMaskTexture(set, layer->id) : 0;
        break;
    }
    case UvDisplaySource::Kind::BakedMap:
        out.texture = renderer->meshMapTexture(set, choice.bakedMap);
        break;
    case UvDisplaySource::Kind::FinalNormal:
        out.texture = renderer->composeFinalNormal(set, -1);
        break;
    }
    return out;
}

void UvViewport2DCanvas::paintGL()
{
    // Returning here also skips the overlay and the paint count, so paintCount() counts real
    // draws.
    if (!m_gl || !m_display || !m_display->isReady())
        return;
    ++m_paintCount;
    const qreal d = devicePixelRatioF();
    // The framebuffer is sized in device pixels: a width of 301 at a ratio of 1.5 is 451.5, taken
    // as 451.
    const int fbW = int(std::floor(width() * d)), fbH = int(std::floor(height() * d));
    m_gl->glViewport(0, 0, fbW, fbH);
    m_gl->glClearColor(22.0f / 255.0f, 22.0f / 255.0f, 22.0f / 255.0f, 1.0f);
    m_gl->glClear(GL_COLOR_BUFFER_BIT);

    const QRectF square = uvSquareRect(placement());
    // The placement is in logical pixels and GL works in device pixels, so a side of 512 at a
    // ratio of 1.5 becomes 768 here.
    const QRectF device(square.left() * d, square.top() * d, square.width() * d, square.height() * d);
    const Source source = chooseSource();

    // The draws are stacked in array order: grey square, channel texture, gradient preview. Each
    // later one is added only if it has a texture, so count runs from 1 to 3 and never passes the
    // array's end.
    render::UvDisplayPass::Draw draws[3];
    int count = 1; // the empty square first, grey
    if (source.texture) {
        render::Renderer& renderer = *tools()->renderer();
        // The coverage outline only: a G-buffer still to be made is not made (nor waited for) here.
        const render::GBufferView view = renderer.activeGbufferViewIfBuilt();
        const int set = renderer.activeTextureSetIndex();
        render::UvDisplayPass::Draw& d1 = draws[count++];
        d1.source = source.texture;
        d1.flags = source.flags;
        // Texture 0 means no coverage, and the flag beside it must agree so that the shader does
        // not sample an unbound texture. The selection below follows the same rule.
        d1.coverage = view.valid ? view.uvMaskTex : 0;
        d1.flags.hasUvMask = d1.coverage != 0;
        d1.selection = renderer.selection().activeSelectionTexture(set);
        d1.flags.hasSelection = d1.selection != 0;
    }
    // The preview is asked for only when there is a source, which guarantees that draws[1] was
    // filled before its coverage is copied.
    if (const GLuint preview = source.texture ? gradientPreview() : 0; preview != 0) {
        // The preview already holds the gradient over the active layer's channel; it replaces the channel.
        m_gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
        // Making the preview runs renderer work in the middle of this paint, so the widget's
        // framebuffer and viewport are set again before drawing. A QOpenGLWidget draws into its
        // own framebuffer object, not into framebuffer 0.
        m_gl->glViewport(0, 0, fbW, fbH);
        render::UvDisplayPass::Draw& d2 = draws[count++];
        d2.source = preview;
        d2.coverage = draws[1].coverage;
        // The preview draw is given no selection and keeps the default scalar and gamma flags.
        d2.flags.hasUvMask = d2.coverage != 0;
    }
    m_display->drawSquare(device, fbW, fbH, draws, count);
    m_lastPaintHadSource = source.texture != 0;
    paintOverlay(m_lastPaintHadSource);
}

GLuint UvViewport2DCanvas::gradientPreview()
{
    render::Renderer* renderer = tools() ? tools()->renderer() : nullptr;
    // The preview is made again at each paint while the tool shows a gradient, so it follows the
    // axis as it is dragged.
    if (!renderer || tools()->tool() != ViewportTool::Gradient || !tools()->gradient().active)
        return 0;
    return renderer->applyGradientPreview(renderer->activeTextureSetIndex(), tools()->gradient().params());
}

void UvViewport2DCanvas::paintOverlay(bool hasSource)
{
    // The painter opens after the GL drawing so that its marks lie on top. It works in logical
    // pixels, so the square is used here without the device ratio.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square = uvSquareRect(placement());
    painter.setPen(solidPen(QColor(0x55, 0x55, 0x55), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(square);
    if (!hasSource) {
        painter.setPen(QColor(0x6a, 0x6a, 0x6a));
        painter.drawText(square, Qt::AlignCenter, tr("No active channel\n(import a mesh first)"));
    }
    const render::Renderer* renderer = tools() ? tools()->renderer() : nullptr;
    if (m_cursorInside && renderer) {
        // A dab of size s is s / zoom UV units in radius, so s pixels on screen whatever the zoom.
        const qreal radius = std::max<qreal>(renderer->brush().sizePixels, 1.0);
        // drawEllipse takes radii, so a size of 40 gives a ring 80 logical pixels across. Sizes
        // below 1 are drawn as 1 to keep the ring visible.
        painter.setPen(solidPen(QColor(255, 153, 51, 220), 1.4));
        painter.drawEllipse(m_cursorPos, radius, radius);
    }
    paintGradientAxis(painter);
}

void UvViewport2DCanvas::paintEvent(QPaintEvent* event)
{
    const QString guard = glGuardMessage("UvViewport2DCanvas", context(), m_initialized);
    if (!guard.isEmpty()) {
        qWarning("%s", qUtf8Printable(guard));
        // Once GL is set up, a guard message means this paint must not touch GL, so it is dropped.
        // Before that the event still goes on to the base class.
        if (m_initialized)
            return;
    }
    QOpenGLWidget::paintEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Input

void UvViewport2DCanvas::startPanning(QPointF at)
{
    m_panning = true;
    m_lastPanPos = at;
    setCursor(Qt::ClosedHandCursor);
}

void UvViewport2DCanvas::stopPanning()
{
    m_panning = false;
    setCursor(Qt::ArrowCursor);
}

// The order of the tests decides which gesture wins: panning, then taking back a polyline point,
// then a straight line, then the tool's own action. Alt+left therefore pans with any tool.
void UvViewport2DCanvas::mousePressEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const Qt::MouseButton button = event->button();
    // True for the selection modes that draw a shape. The paint-select mode is left out because it
    // runs as a stroke, through the driver.
    const bool selectShapes = tools() && tools()->tool() == ViewportTool::Select &&
                              tools()->selectMode() != SelectionGestures::PaintSelect;
    if (button == Qt::MiddleButton || (button == Qt::LeftButton && modifiers.testFlag(Qt::AltModifier))) {
        startPanning(at);
        return;
    }
    if (button == Qt::RightButton && selectShapes && m_gestures->polylineOpen()) {
        m_gestures->press(tools()->selectMode(), at, modifiers, button); // removes the last point
        update();
        return;
    }
    if (button != Qt::LeftButton) {
        QOpenGLWidget::mousePressEvent(event);
        return;
    }
    // A stroke that cannot start now is refused with a word, and a refused line keeps its anchor.
    const bool straightLine = modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier);
    // Ctrl+Shift paints a line even with the Gradient tool, so it counts as painting; gradients
    // and selection shapes do not and skip the busy test.
    const bool paints = straightLine || !(tools() && (tools()->tool() == ViewportTool::Gradient || selectShapes));
    if (paints && refusedWhileBusy())
        return;
    if (straightLine) {
        straightLineTo(at);
        return;
    }
    if (tools() && tools()->tool() == ViewportTool::Gradient) {
        pressGradient(at);
        update();
        return;
    }
    if (selectShapes) {
        m_gestures->press(tools()->selectMode(), at, modifiers, button);
        update();
        return;
    }
    // A mouse has no tilt, so what a pen left behind is cleared before the stroke takes its first
    // sample.
    m_driver->tiltX = m_driver->tiltY = 0.0f;
    // A mouse press counts as full pressure. On refusal the flag stays false, so the moves that
    // follow are plain hovering.
    if (tryBeginStrokeAt(at, 1.0f))
        m_strokeActive = true;
}

// One branch runs per move, in order of priority, so a gesture in progress is not disturbed by
// modifier keys pressed meanwhile.
void UvViewport2DCanvas::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Stored before anything else, since the release handler compares its own position with it to
    // see whether a last sample is needed.
    m_cursorPos = at;
    m_cursorInside = true;
    // dragGradient uses the tools without a null test, so they are checked here.
    if (m_gradientDrag && tools()) {
        dragGradient(at);
    } else if (m_gestures->open()) {
        m_gestures->move(at, false);
    } else if (m_panning) {
        // The pan grows by the step since the last move: going from x = 100 to x = 112 adds 12.
        // m_lastPanPos must move along, or the same distance would be added again.
        m_panX += at.x() - m_lastPanPos.x();
        m_panY += at.y() - m_lastPanPos.y();
        m_lastPanPos = at;
    } else if (m_strokeActive) {
        m_driver->addSample(at, 1.0f);
    } else if (modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier) &&
               m_hasLastPoint) {
        showStraightLinePreview(at);
    } else {
        // Letting go of Ctrl or Shift removes the line preview at the next mouse move.
        m_overlay->hidePreview();
    }
    update();
}

void UvViewport2DCanvas::mouseReleaseEvent(QMouseEvent* event)
{
    const Qt::MouseButton button = event->button();
    if (m_gradientDrag && button == Qt::LeftButton) {
        m_gradientDrag = false; // the gradient stays previewed until it is confirmed or cancelled
        return;
    }
    if (m_gestures->dragging() && button == Qt::LeftButton) {
        m_gestures->release(event->position(), button);
        update();
        return;
    }
    // Panning starts with the middle button or Alt+left and does not record which, so the release
    // of either ends it.
    if (m_panning && (button == Qt::LeftButton || button == Qt::MiddleButton)) {
        stopPanning();
        return;
    }
    if (m_strokeActive && button == Qt::LeftButton) {
        // The stroke ends at the release point, should the pointer have moved since the last move.
        if (event->position() != m_cursorPos)
            m_driver->addSample(event->position(), 1.0f);
        endPaintStroke();
        m_lastPoint = event->position();
        m_hasLastPoint = true;
        return;
    }
    QOpenGLWidget::mouseReleaseEvent(event);
}

void UvViewport2DCanvas::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends the second press of a quick pair as a double click. Without an open polyline the
    // base class passes it to mousePressEvent, so fast clicking still paints.
    if (event->button() == Qt::LeftButton && m_gestures->polylineOpen()) {
        finishSel2dPolyline(true);
        return;
    }
    QOpenGLWidget::mouseDoubleClickEvent(event);
}

void UvViewport2DCanvas::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_gestures->polylineOpen()) {
        finishSel2dPolyline(true);
        event->accept();
        return;
    }
    // Escape tests for any open gesture, not just a polyline, while Enter needs a polyline to
    // close.
    if (key == Qt::Key_Escape && m_gestures->open()) {
        finishSel2dPolyline(false);
        event->accept();
        return;
    }
    QOpenGLWidget::keyPressEvent(event);
}

void UvViewport2DCanvas::tabletEvent(QTabletEvent* event)
{
    // Tilt comes in degrees and 60 counts as full: 30 gives 0.5 and -75 is held at -1. It is set
    // before the switch because the driver's samples below are taken with it.
    m_driver->tiltX = std::clamp(float(event->xTilt()) / 60.0f, -1.0f, 1.0f);
    m_driver->tiltY = std::clamp(float(event->yTilt()) / 60.0f, -1.0f, 1.0f);
    const QPointF at = event->position();
    const float pressure = float(event->pressure());
    // Events this view does not take stay unaccepted, so Qt delivers them again as mouse events and
    // the pen pans, places gradients and draws straight lines as the mouse does.
    event->ignore();
    switch (event->type()) {
    case QEvent::TabletPress:
        // pressPaints is asked first, so a pen press meant for another gesture never opens a
        // stroke and reaches mousePressEvent instead.
        if (event->button() == Qt::LeftButton && pressPaints(event->modifiers()) &&
            tryBeginStrokeAt(at, pressure)) {
            m_strokeActive = true;
            event->accept();
        }
        break;
    case QEvent::TabletMove:
        // Accepting the move keeps Qt from repeating it as a mouse move, which would add the same
        // point again at full pressure.
        if (m_strokeActive) {
            m_driver->addSample(at, pressure);
            m_cursorPos = at;
            m_cursorInside = true;
            update();
            event->accept();
        }
        break;
    case QEvent::TabletRelease:
        if (m_strokeActive) {
            endPaintStroke();
            m_lastPoint = at;
            m_hasLastPoint = true;
            event->accept();
        }
        break;
    default:
        break;
    }
}

void UvViewport2DCanvas::wheelEvent(QWheelEvent* event)
{
    // The new zoom and pan are worked out together from the cursor position, so all three values
    // must be stored; keeping the old pan would make the image jump.
    const UvPlacement zoomed = zoomedAt(placement(), event->position(), event->angleDelta().y());
    m_zoom = zoomed.zoom;
    m_panX = zoomed.panX;
    m_panY = zoomed.panY;
    event->accept();
    update();
}

void UvViewport2DCanvas::leaveEvent(QEvent* event)
{
    // Hides the brush ring. A running stroke or drag goes on, as Qt keeps sending moves to the
    // widget while a button is held.
    m_cursorInside = false;
    update();
    QOpenGLWidget::leaveEvent(event);
}

} // namespace tsln
