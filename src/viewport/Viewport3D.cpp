/*
 * Runs the 3D view as an OpenGL widget that draws through a DocumentSession. Two adapters connect
 * it: SessionHost lets the session repaint, reset and capture the view, and ToolContext gives the
 * tools and the stroke driver access to its state. For a frame, paintGL calls renderSessionFrame,
 * which hands the session the camera, the dab inputs and callbacks; the drawn result is then
 * copied into the widget's own framebuffer. Replacing the mesh or project first cancels the
 * running interaction. Session and widget use separate GL contexts, so code that switches to the
 * session's must switch back.
 */
#include "viewport/Viewport3D.h"

#include "mesh/MeshQueryIndex.h"
#include "model/Project.h"
#include "renderer/Renderer.h"
#include "session/DocumentSession.h"
#include "viewport/GlGuard.h"
#include "viewport/GradientTool.h"
#include "viewport/LinePreviewOverlay.h"
#include "viewport/stroke/PaintStrokeDriver.h"
#include "viewport/PaintStrokeLifecycle.h"
#include "viewport/ScreenRays.h"
#include "viewport/ViewportInput.h"
#include "viewport/SelectionGestures.h"
#include "viewport/StencilController.h"
#include "viewport/TexelSelection.h"
#include "viewport/ViewCapture.h"
#include "viewport/ViewModes.h"
#include "viewport/ViewportToolContext.h"
#include "viewport/stroke/ViewportStrokeHost.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_4_5_Core>
#include <QMessageBox>
#include <QOpenGLVersionFunctionsFactory>
#include <QPaintEvent>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace tsln {
namespace {

// Inverted bounds, with min above max on some axis, are refused as well as infinities and NaN.
// setMesh then skips the framing and leaves the camera and cursor radius as they were.
bool boundsAreFinite(const Mesh& mesh)
{
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(mesh.boundsMin[k]) || !std::isfinite(mesh.boundsMax[k]) ||
            mesh.boundsMin[k] > mesh.boundsMax[k])
            return false;
    return true;
}

// QMatrix4x4 keeps its data by column, so its raw array cannot be copied straight across. Element
// (1, 3) lands at index 4 * 1 + 3 = 7.
std::array<float, 16> rowMajor(const QMatrix4x4& m)
{
    std::array<float, 16> out{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out[size_t(4 * r + c)] = m(r, c);
    return out;
}

// The alpha library's texture of a stamp tip ("alpha/..." or "image/..."), else 0.
bool tipHasStampTexture(const std::string& tipId)
{
    // Both prefixes are six characters long, so the size test refuses a bare "alpha/" with no name
    // after it. rfind with position 0 can match at the start alone, which makes it a prefix test.
    return tipId.size() > 6 && (tipId.rfind("alpha/", 0) == 0 || tipId.rfind("image/", 0) == 0);
}

} // namespace

// The session's view of this widget: its repaints, its tool state and its capture.
class Viewport3D::SessionHost final : public SessionFrameHost
{
public:
    explicit SessionHost(Viewport3D& view) : m_view(view) {}

    void scheduleFrame() override { m_view.update(); }
    void projectReplacing(Project* next) override { m_view.projectReplacing(next); }
    void invalidateBakedMaster(int set, std::uint32_t layerId) override
    {
        m_view.m_strokes->bakedHistory().invalidateMaster(set, layerId);
    }
    void applySelectionState(int set, bool active, const std::vector<std::uint8_t>& mask, int size) override
    {
        m_view.m_selection->applyState(set, active, mask, size);
    }
    QImage renderViewCapture(int scale) override { return m_view.m_capture->renderViewCapture(scale); }
    QWidget* dialogParent() override { return &m_view; }
    SharedViewTools* viewTools() override;

private:
    Viewport3D& m_view;
};

// The tools' and the UV view's view of this widget, and the stroke driver's host.
class Viewport3D::ToolContext final : public ViewportToolContext, public ViewportStrokeHost
{
public:
    explicit ToolContext(Viewport3D& view) : m_view(view) {}

    Project* project() const override { return m_view.project(); }
    render::Renderer* renderer() const override { return m_view.renderer(); }
    const std::shared_ptr<const Mesh>& mesh() const override { return m_view.m_mesh; }
    DocumentSession& session() override { return *m_view.m_session; }
    // The session itself serves as the command view, so this and session() return the same object
    // under two interfaces.
    CommandViewport& commandView() override { return *m_view.m_session; }
    ViewportStrokeHost& strokeHost() override { return *this; }
    const ViewportReadbacks& readbacks() const override { return m_view.m_session->readbacks; }
    bool makeContextCurrent() override { return m_view.m_session->makeCurrent(); }
    bool bringStoreUpToDate() override { return m_view.m_session->bringStoreUpToDate(); }
    std::vector<QImage> captureLayerChannels(int set, std::uint32_t layerId,
                                             const std::vector<int>& channelSlots) override
    {
        return m_view.m_session->captureLayerChannels(set, layerId, channelSlots);
    }

    void requestRepaint() override { m_view.update(); }
    bool renderFrameNow() override { return m_view.renderFrameNow(); }
    std::uint32_t frameCounter() const override { return m_view.m_frameCounter; }
    void forwardPendingDabs() override { m_view.forwardPendingDabs(); }
    void enqueueDab(const PaintOperation& op) override { m_view.m_session->enqueueDab(op); }
    void postToEventLoop(std::function<void()> fn) override { m_view.postToEventLoop(std::move(fn)); }

    OrbitCamera& camera() override { return *m_view.m_camera; }
    float aspectRatio() const override { return m_view.m_aspect; }
    QSize viewSize() const override { return m_view.size(); }
    bool castRayAtScreen(QPointF position, RayHit& hit) const override
    {
        // The qualified name is needed because the member function of the same name hides the free
        // one inside this class.
        return ::tsln::castRayAtScreen(&m_view, position, hit);
    }
    QPointF worldToScreen(const QVector3D& point) const override
    {
        return ::tsln::worldToScreen(&m_view, point);
    }
    const std::vector<std::uint32_t>& meshFillTriComponents() override
    {
        return m_view.m_triComponents.componentsFor(m_view.m_mesh);
    }
    ViewportCursor& cursor() override { return m_view.m_cursor; }

    ViewportTool tool() const override { return m_view.m_tool; }
    int viewMode() const override { return m_view.m_viewMode; }
    int selectMode() const override { return m_view.selectMode(); }
    bool stencilEnabled() const override { return m_view.m_stencilEnabled; }
    bool rendererBusy() const override { return m_view.rendererBusy(); }
    QString rendererBusyNotice() const override { return m_view.rendererBusyNotice(); }
    Stroke& stroke() override { return *m_view.m_stroke; }
    StrokeClip& strokeClip() override { return m_view.m_strokeClip; }
    void setPaintSelect(bool active, bool erase) override
    {
        m_view.m_paintSelect = active;
        // The erase flag is kept only together with an active selection stroke:
        // setPaintSelect(false, true) stores false for both.
        m_view.m_paintSelectErase = active && erase;
    }
    bool paintSelectActive() const override { return m_view.m_paintSelect; }
    bool paintSelectSubtracts() const override { return m_view.m_paintSelectErase; }

    PaintStrokeLifecycle& strokes() override { return *m_view.m_strokes; }
    TexelSelection& selection() override { return *m_view.m_selection; }
    SelectionGestures& gestures() override { return *m_view.m_gestures; }
    void cancelSelectionGesture() override { m_view.cancelPolygonGesture(); }
    GradientController& gradient() override { return *m_view.m_gradient; }
    StencilController& stencil() override { return *m_view.m_stencil; }
    LinePreviewOverlay* linePreview() const override { return m_view.m_linePreview; }
    QWidget& widget() override { return m_view; }

    bool idPickMode() const override { return m_view.m_idPickMode; }
    void setIdPickMode(bool on) override { m_view.setIdPickMode(on); }
    void updateIdPickHover(QPointF position) override { m_view.updateIdPickHover(position); }
    bool idHoverValid() const override { return m_view.m_idHoverValid; }
    QVector3D idHoverColor() const override { return m_view.m_idHoverColor; }

    void applySmartMaterialFile(const QString& path) override { m_view.m_session->applySmartMaterialFile(path); }

    void announceSelectionActive(bool active) override { emit m_view.selectionActiveChanged(active); }
    void announceIdColorPicked(const QColor& color) override { emit m_view.idColorPicked(color); }
    void announceBrushColorPicked() override { emit m_view.brushColorPicked(); }
    void announceStrokeRefused(const QString& message) override { emit m_view.strokeRefused(message); }
    void announceBrushAdjustedByGesture() override { emit m_view.brushAdjustedByGesture(); }
    void announceLightAdjustedByGesture() override { emit m_view.lightAdjustedByGesture(); }
    void announceLightRotationReadout(const QString& readout) override
    {
        emit m_view.lightRotationReadout(readout);
    }
    void announceSmoothIntensity(const QString& readout) override
    {
        emit m_view.smoothIntensityChanged(readout);
    }
    void announceToolShortcut(int tool) override { emit m_view.toolShortcut(tool); }

    // ViewportStrokeHost
    const Mesh* strokeMesh() const override { return m_view.m_mesh.get(); }
    Project* strokeProject() const override { return m_view.project(); }
    const Brush* strokeBrush() const override
    {
        // The stroke brush lives in the renderer, so there is none to return until the renderer
        // exists.
        return m_view.renderer() ? &m_view.renderer()->strokeBrush() : nullptr;
    }
    Stroke* brushStroke() override { return m_view.m_stroke.get(); }
    float worldPerPixelAt(const std::array<float, 3>& point) const override
    {
        return ::tsln::worldPerPixelAt(*m_view.m_camera, float(m_view.height()),
                                       QVector3D(point[0], point[1], point[2]));
    }
    ClosestHit closestPointOnMesh(const std::array<float, 3>& point) const override
    {
        // Without a mesh there is no query index, and the caller gets a default-constructed hit.
        return m_view.m_queryIndex ? m_view.m_queryIndex->closestPoint(point) : ClosestHit{};
    }

private:
    Viewport3D& m_view;
};

// Defined after ToolContext, so that the class is complete where its pointer converts to
// SharedViewTools.
SharedViewTools* Viewport3D::SessionHost::viewTools()
{
    return m_view.m_toolContext.get();
}

Viewport3D::Viewport3D(DocumentSession& session, QWidget* parent) : QOpenGLWidget(parent), m_session(&session)
{
    init();
}

// This view makes and owns its session. Members initialise in declaration order, so m_ownSession
// has to be declared before m_session, which reads it. A filled m_ownSession also tells init that
// no destroyed signal needs watching.
Viewport3D::Viewport3D(QWidget* parent)
    : QOpenGLWidget(parent), m_ownSession(std::make_unique<DocumentSession>()), m_session(m_ownSession.get())
{
    init();
}

// The order matters. The stroke lifecycle and the input take the tool context by reference, so it
// is built before them, and its accessors dereference the camera and stroke made above it.
void Viewport3D::init()
{
    m_camera = std::make_unique<OrbitCamera>();
    m_stroke = std::make_unique<Stroke>();
    m_capture = std::make_unique<ViewCapture>(*this);
    m_sessionHost = std::make_unique<SessionHost>(*this);
    m_toolContext = std::make_unique<ToolContext>(*this);
    m_strokes = std::make_unique<PaintStrokeLifecycle>(*m_toolContext);
    m_input = std::make_unique<ViewportInput>(*m_toolContext);
    setMouseTracking(true);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    initTools();
    // Fills the hook only when it is empty, so a warning handler that is already installed on the
    // session stays in use.
    if (!m_session->showWarning) {
        m_session->showWarning = [](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox::warning(parent, title, text);
        };
    }
    // Attached after the tools are built, because the host's methods dereference the strokes, the
    // selection and the capture as soon as the session calls them.
    m_session->attachView(*m_sessionHost);
    // A view may outlive the session it was given; it then has nothing left to detach from.
    if (!m_ownSession)
        connect(m_session, &QObject::destroyed, this, [this] { m_sessionGone = true; });
    // A view of a session that shows a mesh already shows it too.
    if (m_session->mesh())
        setMesh(m_session->mesh());
}

Viewport3D::~Viewport3D()
{
    // The base destructor destroys the GL context after this class's members are gone. With the
    // connection still in place, the context's signal would call releaseViewGl on a partly
    // destroyed object.
    QObject::disconnect(m_contextGoing);
    // The document stays with the session; the view lets go of its frame and its own GL objects.
    if (!m_sessionGone)
        m_session->detachView(*m_sessionHost);
    // Has to happen here, while the widget's context still exists to delete the framebuffer in.
    releaseViewGl();
}

Project* Viewport3D::project() const
{
    return m_session->project();
}

render::Renderer* Viewport3D::renderer() const
{
    return m_session->renderer();
}

ViewportToolContext& Viewport3D::toolContext()
{
    return *m_toolContext;
}

// Can run more than once, from the context's destruction signal and from the destructor. Clearing
// m_gl at the end turns a second call into a no-op and makes paintGL skip its copy until
// initializeGL fetches the functions again.
void Viewport3D::releaseViewGl()
{
    if (!m_gl || !context())
        return;
    // Framebuffer names belong to one context, so the widget's own must be current for the
    // deletion.
    makeCurrent();
    if (m_presentFramebuffer != 0)
        m_gl->glDeleteFramebuffers(1, &m_presentFramebuffer);
    m_presentFramebuffer = 0;
    doneCurrent();
    m_gl = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Wiring

void Viewport3D::projectReplacing(Project* project)
{
    cancelInteraction();
    m_strokes->bakedHistory().clearMasters();
    cancelPolygonGesture();
    m_selection->reset();
    // The capture holds a layer id of the outgoing project, which could name an unrelated layer in
    // the next one.
    m_capture->drop();
    // Strokes of this session must not reuse the ids the project's recipes already hold.
    if (project)
        ui::PaintStrokeDriver::raiseStrokeIdsPastProject(*project);
    update();
}

void Viewport3D::setMesh(std::shared_ptr<const Mesh> mesh)
{
    // Comes before m_mesh is replaced: strokeMesh hands out a raw pointer, and the assignment
    // below may free the mesh that a running stroke still uses.
    cancelInteraction();
    // The ring marked a point of the mesh it leaves; it comes back with the next move over the new one.
    m_cursor.onMesh = false;
    m_mesh = std::move(mesh);
    // Forgets the old box even when the new mesh has no usable bounds; otherwise a later resize
    // could frame the view on the mesh that has gone.
    m_framing.reset();
    m_queryIndex = m_mesh ? std::make_shared<const MeshQueryIndex>(m_mesh) : nullptr;
    m_session->setMesh(m_mesh);
    if (m_mesh && boundsAreFinite(*m_mesh)) {
        const QVector3D lo(m_mesh->boundsMin[0], m_mesh->boundsMin[1], m_mesh->boundsMin[2]);
        const QVector3D hi(m_mesh->boundsMax[0], m_mesh->boundsMax[1], m_mesh->boundsMax[2]);
        frameBox(lo, hi);
        // The starting radius is 4% of the box diagonal, so a diagonal of 2 gives 0.08. One of
        // 0.02 would give 0.0008 and is raised to 0.001, which also covers a mesh of zero size.
        const float radius = 0.04f * (hi - lo).length();
        m_cursor.worldRadius = radius > 0.001f ? radius : 0.001f;
    }
    emit meshChanged(m_mesh);
    update();
}

// For the view's shape as it is laid out now. The docks beside the view settle after a project is
// made or opened, and the framing follows them until the user moves the camera.
void Viewport3D::frameBox(const QVector3D& min, const QVector3D& max)
{
    // Takes the aspect from the widget's size rather than m_aspect, since resizeEvent calls this
    // before the base class has run resizeGL. A height of 0 counts as a square view.
    m_camera->fitToBounds(min, max, height() > 0 ? float(width()) / float(height()) : 1.0f);
    // Keeps a copy of the camera as fitted; resizeEvent compares the live camera with it to tell
    // whether the user has moved.
    m_framing = Framing{min, max, *m_camera};
}

void Viewport3D::setViewMode(int mode)
{
    // While an ID is being picked the view stays on its material-ID display. Another mode asked
    // for meanwhile is stored without a repaint or signal, and is shown when the pick ends.
    if (m_idPickMode && mode != kViewModeMaterialId) {
        m_savedViewMode = mode;
        return;
    }
    if (mode == m_viewMode)
        return;
    m_viewMode = mode;
    update();
    emit viewModeChanged(mode);
    m_session->announceViewToolsChanged();
}

// Ends whatever the user has in progress: the stroke, the input gesture, the queued dabs, the
// paint-select state and an ID pick. setMesh and projectReplacing call it before they change
// anything.
void Viewport3D::cancelInteraction()
{
    m_strokes->cancel();
    m_input->cancel();
    // Dropped after both cancels, so that dabs queued up to that point are not painted by the next
    // frame.
    m_session->dropPendingDabs();
    m_paintSelect = false;
    m_paintSelectErase = false;
    if (m_idPickMode) {
        m_idPickMode = false;
        m_idHoverValid = false;
        // Also picks up a mode that setViewMode stored during the pick.
        m_viewMode = m_savedViewMode;
        emit idPickModeChanged(false);
    }
}

void Viewport3D::setStencilEnabled(bool on)
{
    if (on == m_stencilEnabled)
        return;
    m_stencilEnabled = on;
    m_stencil->setEnabled(on);
    emit stencilEnabledChanged(on);
}

void Viewport3D::setStencilImage(const QImage& image)
{
    m_stencil->setImage(image);
    update();
}

void Viewport3D::restoreStencilDefault()
{
    m_stencil->restoreDefault();
    update();
}

void Viewport3D::setCameraOrthographic(bool on)
{
    m_camera->orthographic = on;
    update();
}

bool Viewport3D::cameraOrthographic() const
{
    // The pointer is empty until init has made the camera, and the answer is then false.
    return m_camera && m_camera->orthographic;
}

void Viewport3D::postToEventLoop(std::function<void()> fn)
{
    // Queued even on the same thread, so fn runs after the current frame or event handler has
    // returned. With the widget as context object, Qt discards the call if the widget is destroyed
    // first.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// GL callbacks

void Viewport3D::initializeGL()
{
    // Gives null when the context cannot provide the 4.5 core functions. m_glInitialised is then
    // not set here, and paintGL skips the copy for lack of m_gl.
    m_gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_5_Core>(context());
    if (!m_gl) {
        qWarning("OpenGL 4.5 Core not available on this driver.");
        return;
    }
    m_gl->initializeOpenGLFunctions();
    // The frame buffer the view copies its frame through belongs to this context: it goes with it,
    // and a later context (the widget moved to another window) makes its own.
    m_presentFramebuffer = 0;
    // This function runs again for each new context, so the link to the previous one is dropped
    // before the next is made.
    QObject::disconnect(m_contextGoing);
    // The direct connection makes the release run inside the signal, while the context is still
    // alive. A queued call would arrive after it had gone.
    m_contextGoing = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &Viewport3D::releaseViewGl,
                             Qt::DirectConnection);
    const bool ready = m_session->initializeGpu();
    // In the renderer's context: a stencil image set before the renderer existed, and a gradient
    // ramp handed over before it (the window's first hand-over comes while it is being built).
    if (ready && m_session->makeCurrent()) {
        m_stencil->uploadTo(*renderer());
        m_gradient->restoreRamp(*renderer());
    }
    // The uploads above may have left the session's context current, while Qt expects the widget's
    // own after initializeGL.
    makeCurrent();
    if (!ready)
        return;
    m_glInitialised = true;
    emit deviceCreated();
}

void Viewport3D::resizeGL(int w, int h)
{
    // A height of 0 gives an aspect of 1 instead of a division by zero.
    m_aspect = h > 0 ? float(w) / float(h) : 1.0f;
}

void Viewport3D::paintGL()
{
    const bool drawn = renderSessionFrame();
    // Back in the view's context: the frame drawn in the session's is copied into this one's.
    makeCurrent();
    // An undrawn frame is not copied, so the session is not asked to present a result that does
    // not exist.
    if (drawn && m_gl)
        m_session->presentViewFrame(*m_sessionHost, *m_gl, m_presentFramebuffer, defaultFramebufferObject());
}

// Returns true once the session has drawn a frame for this view, and false without a renderer or
// when the session declines. The frame counter and the deferred stroke steps advance only after a
// drawn frame.
bool Viewport3D::renderSessionFrame()
{
    if (!renderer())
        return false;
    // The frame's camera and pixel size, shared with the dabs recorded against it.
    const QMatrix4x4 viewProj = m_camera->projection(m_aspect) * m_camera->view();
    const QVector3D eye = m_camera->position();
    const RecordCamera camera = recordCamera(viewProj, eye);
    DocumentSession::ViewFrame frame;
    frame.pixelSize = QSize(camera.viewportPxW, camera.viewportPxH);
    frame.dabs = dabRecording(camera);
    frame.recorded = &m_strokeClip.recordedKeys;
    // The callback captures this function's locals by reference, so the session must run it before
    // drawView returns and must not keep it.
    frame.fillInputs = [&](render::Renderer::FrameInputs& in) {
        in.viewProj = viewProj;
        in.invViewProj = viewProj.inverted();
        in.cameraPos = eye;
        in.viewMode = m_viewMode;
        in.idHighlightActive = m_idPickMode && m_idHoverValid;
        in.idHighlightColor = m_idHoverColor;
        in.cursorVisible = m_cursor.onMesh;
        in.cursorPos = m_cursor.worldPos;
        in.cursorNormal = m_cursor.worldNormal;
        // Stands in when there is no project; with one, the brush's own hardness replaces it
        // below.
        in.cursorHardness = 0.65f;
        if (const Project* project = this->project()) {
            const Brush& brush = project->brush;
            const float size = std::max(1.0f, brush.sizePixels);
            if (m_cursor.onMesh) {
                const float perPixel = ::tsln::worldPerPixelAt(*m_camera, float(height()), m_cursor.worldPos);
                // Recomputed for each frame with the cursor on the mesh, so the ring follows the
                // brush's pixel size as the camera moves. A 40-pixel brush at 0.01 world units per
                // pixel gives 0.4. Brushes of one pixel or less count as one pixel, and the result
                // never falls below 0.001. Off the mesh, the last radius stays.
                m_cursor.worldRadius =
                    std::max(0.001f, brush.sizePixels > 1.0f ? brush.sizePixels * perPixel : perPixel);
            }
            in.cursorHardness = std::clamp(brush.hardness, 0.0f, 1.0f);
            in.cursorAlphaRotation = qDegreesToRadians(brush.rotation);
            in.cursorRadiusPx = size;
            in.cursorAlphaTex = tipHasStampTexture(brush.stampRef) ? renderer()->brushAlphaTexture(brush.stampRef) : 0;
        }
        // Read after the project block, which may just have updated the radius.
        in.cursorRadius = m_cursor.worldRadius;
        // These are logical widget units, unlike frame.pixelSize, which is in device pixels.
        in.viewportLogicalWidth = float(width());
        in.viewportLogicalHeight = float(height());
        in.documentWork = !m_resizing;
        m_gradient->fillFrameInputs(in);
    };
    frame.beforeDraw = [this] { toolsBeforeRender(); };
    frame.afterDraw = [this] { toolsAfterRender(); };
    if (!m_session->drawView(*m_sessionHost, frame))
        return false;
    ++m_frameCounter;
    // The frame may have painted an ended stroke's last dabs: a deferred baked-layer step can read
    // its after-images, and the stroke's verdict be told, after the frame has returned.
    if (m_strokes->bakedHistory().finishDeferred)
        postToEventLoop([this] { m_strokes->flushDeferredBakedFinish(); });
    if (m_strokes->strokeVerdictPending())
        postToEventLoop([this] { m_strokes->takeStrokeVerdict(); });
    return true;
}

RecordCamera Viewport3D::recordCamera(const QMatrix4x4& viewProj, const QVector3D& eye) const
{
    const qreal dpr = devicePixelRatioF();
    RecordCamera camera;
    camera.viewProj = rowMajor(viewProj);
    camera.position = {eye.x(), eye.y(), eye.z()};
    // Converts logical size to device pixels: a width of 333 at a ratio of 1.25 is 416.25, which
    // rounds to 416. The floor of 1 keeps a collapsed view from recording a viewport of zero size.
    camera.viewportPxW = std::max(1, int(std::lround(width() * dpr)));
    camera.viewportPxH = std::max(1, int(std::lround(height() * dpr)));
    return camera;
}

// Forwards dabs outside a frame, against the camera as it stands now. It builds the matrix just as
// renderSessionFrame does, so both record dabs the same way.
void Viewport3D::forwardPendingDabs()
{
    if (renderer())
        forwardPendingDabs(recordCamera(m_camera->projection(m_aspect) * m_camera->view(), m_camera->position()));
}

void Viewport3D::forwardPendingDabs(const RecordCamera& camera)
{
    m_session->forwardPendingDabs(dabRecording(camera), m_strokeClip.recordedKeys);
}

// The result points at `camera` and the stroke's clip mask instead of copying them, so both must
// outlive its use. The renderer is dereferenced unchecked; renderSessionFrame and the
// public-facing forwardPendingDabs test for it first.
StrokeRecordingInputs Viewport3D::dabRecording(const RecordCamera& camera) const
{
    StrokeRecordingInputs in;
    in.camera = &camera;
    in.clipMask = &m_strokeClip.mask;
    in.clipMaskSize = m_strokeClip.size;
    in.fillStroke = m_tool == Tool::Fill;
    in.paintSelectStroke = m_paintSelect;
    in.tipId = renderer()->strokeBrush().stampRef;
    return in;
}

// The base class draws a frame at once, inside whatever changed the layout (a row of the window
// shown or hidden, often by the end of a frame of long work): that frame draws what the store holds
// and leaves the document's work to the next frame, so that the event loop turns between two frames
// of work.
void Viewport3D::resizeEvent(QResizeEvent* event)
{
    // The refit goes on while the live camera still equals the one stored by frameBox. Exact float
    // comparison works because the stored camera is a plain copy, so any orbit, pan or zoom shows
    // as a difference. The orthographic switch is not compared, so toggling it does not stop the
    // refit.
    const OrbitCamera& c = *m_camera;
    if (m_framing && c.target == m_framing->camera.target && c.distance == m_framing->camera.distance &&
        c.yaw == m_framing->camera.yaw && c.pitch == m_framing->camera.pitch && c.fovDegrees == m_framing->camera.fovDegrees)
        frameBox(m_framing->min, m_framing->max);
    // Set around the base call alone: the frame drawn inside it reads the flag in fillInputs, and
    // later frames must find it cleared.
    m_resizing = true;
    QOpenGLWidget::resizeEvent(event);
    m_resizing = false;
}

void Viewport3D::paintEvent(QPaintEvent* event)
{
    const QString guard = glGuardMessage("Viewport3D", context(), m_glInitialised);
    if (!guard.isEmpty()) {
        qWarning("%s", qUtf8Printable(guard));
        // A guard message stops the paint only once GL has been initialised. Before that the event
        // still goes to the base class, which can create the context and call initializeGL;
        // returning early would block that first setup.
        if (m_glInitialised)
            return;
    }
    QOpenGLWidget::paintEvent(event);
}

} // namespace tsln

