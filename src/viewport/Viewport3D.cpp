#include "viewport/Viewport3D.h"

#include "commands/StoredTextureReads.h"
#include "io/StoredTextures.h"
#include "mesh/MeshQueryIndex.h"
#include "model/Project.h"
#include "render/FrameDirtyMarks.h"
#include "render/facade/Renderer.h"
#include "viewport/ContextRelease.h"
#include "viewport/GradientTool.h"
#include "viewport/LinePreviewOverlay.h"
#include "viewport/stroke/PaintStrokeDriver.h"
#include "viewport/PaintStrokeLifecycle.h"
#include "viewport/ScreenRays.h"
#include "viewport/ViewportInput.h"
#include "viewport/SelectionGestures.h"
#include "viewport/StencilController.h"
#include "viewport/TexelSelection.h"
#include "viewport/ViewModes.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>

namespace tsln {
namespace {

bool boundsAreFinite(const Mesh& mesh)
{
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(mesh.boundsMin[k]) || !std::isfinite(mesh.boundsMax[k]) ||
            mesh.boundsMin[k] > mesh.boundsMax[k])
            return false;
    return true;
}

// Every set's composite with masks evaluated, every cache rebuilt and nothing reused; no counter
// advances (the writes that need it advance their own).
render::FrameDirtyMarks everySetMarks()
{
    render::FrameDirtyMarks marks;
    marks.composite = true;
    marks.allSets = true;
    return marks;
}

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
    return tipId.size() > 6 && (tipId.rfind("alpha/", 0) == 0 || tipId.rfind("image/", 0) == 0);
}

} // namespace

Viewport3D::Viewport3D(QWidget* parent)
    : QOpenGLWidget(parent), m_camera(std::make_unique<OrbitCamera>()), m_stroke(std::make_unique<Stroke>())
{
    m_strokes = std::make_unique<PaintStrokeLifecycle>(*this);
    m_input = std::make_unique<ViewportInput>(*this);
    setMouseTracking(true);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    initTools();
    installBakeEntryPoints();
    installSmartMaterialEntryPoints();
}

Viewport3D::~Viewport3D()
{
    QObject::disconnect(m_contextGoing);
    // Without a context the GL objects went with it; only the renderer itself is left.
    if (context())
        releaseInContext(*this, m_renderer);
    m_renderer.reset();
}

void Viewport3D::shutDownRenderer()
{
    // The context is about to go while still current-able: the document's pixels are kept for the
    // next one, then every GPU object in it is released.
    if (m_renderer) {
        makeCurrent();
        keepDocumentForNextContext();
    }
    releaseInContext(*this, m_renderer);
    m_gl = nullptr;
}

void Viewport3D::keepDocumentForNextContext()
{
    // The texture store holds the only copy of painted, baked and imported pixels. Read back as a
    // save reads them, they are queued for the store the next context builds; queued uploads were
    // applied by the reads, so nothing queued before goes after them.
    render::Renderer& r = *m_renderer;
    const render::FrameState& f = r.frameState();
    m_nextContext.highPolyMesh = r.highPolyMesh();
    m_nextContext.fullReplay = m_nextContext.fullReplay || (f.replayRequested && f.replayLayers.empty()) ||
                               f.fullReplayActive;
    m_nextContext.layerReplays.insert(f.replayLayers.begin(), f.replayLayers.end());
    if (!m_project || !bringStoreUpToDate())
        return;
    std::vector<PendingTextureUpload> kept;
    for (ProjectFile::StoredTexture& stored : ProjectFile::storedTextures(*m_project)) {
        readStoredTexture(stored.record, *this);
        if (!stored.record.image.isNull() || !stored.record.raw.isEmpty())
            kept.push_back(toPendingUpload(stored.record));
    }
    for (PendingTextureUpload& u : m_pendingUploads)
        kept.push_back(std::move(u));
    m_pendingUploads = std::move(kept);
}

void Viewport3D::handOverToNewRenderer()
{
    render::Renderer& r = *m_renderer;
    r.bakeSettings = bakeSettings;
    if (m_nextContext.highPolyMesh)
        r.setHighPolyMesh(m_nextContext.highPolyMesh);
    // Replays the old renderer had not finished run again over the kept pixels.
    if (m_nextContext.fullReplay)
        markRecipeReplayPending();
    for (const auto& [set, layerId] : m_nextContext.layerReplays)
        r.requestLayerReplay(set, layerId);
    m_nextContext = {};
}

// ---------------------------------------------------------------------------------------------
// Wiring

void Viewport3D::setProject(Project* project)
{
    cancelInteraction();
    m_strokes->bakedHistory().clearMasters();
    cancelPolygonGesture();
    m_selection->reset();
    if (project != m_project) {
        // Uploads and bake requests name sets by index and layers by id, which a new project reuses.
        m_pendingUploads.clear();
        m_bakeRequests.clear();
        m_nextContext.fullReplay = false;
        m_nextContext.layerReplays.clear();
        dropBakesOfOldProject();
    }
    m_captureValid = false;
    m_captureLayerId = 0;
    m_project = project;
    // Strokes of this session must not reuse the ids the project's recipes already hold.
    if (project)
        ui::PaintStrokeDriver::raiseStrokeIdsPastProject(*project);
    if (m_renderer) {
        m_renderer->setProject(project);
        m_renderer->applyDirtyMarks(everySetMarks());
        m_renderer->frameState().layersDirty = true;
    }
    update();
}

void Viewport3D::setMesh(std::shared_ptr<const Mesh> mesh)
{
    cancelInteraction();
    m_mesh = std::move(mesh);
    m_queryIndex = m_mesh ? std::make_shared<const MeshQueryIndex>(m_mesh) : nullptr;
    if (m_renderer)
        m_renderer->setMesh(m_mesh);
    if (m_mesh && boundsAreFinite(*m_mesh)) {
        const QVector3D lo(m_mesh->boundsMin[0], m_mesh->boundsMin[1], m_mesh->boundsMin[2]);
        const QVector3D hi(m_mesh->boundsMax[0], m_mesh->boundsMax[1], m_mesh->boundsMax[2]);
        m_camera->fitToBounds(lo, hi);
        const float radius = 0.04f * (hi - lo).length();
        m_cursor.worldRadius = radius > 0.001f ? radius : 0.001f;
    }
    emit meshChanged(m_mesh);
    update();
}

void Viewport3D::setViewMode(int mode)
{
    if (m_idPickMode && mode != kViewModeMaterialId) {
        m_savedViewMode = mode;
        return;
    }
    if (mode == m_viewMode)
        return;
    m_viewMode = mode;
    update();
    emit viewModeChanged(mode);
}

void Viewport3D::cancelInteraction()
{
    m_strokes->cancel();
    m_input->cancel();
    m_pendingDabs.clear();
    m_paintSelect = false;
    m_paintSelectErase = false;
    if (m_idPickMode) {
        m_idPickMode = false;
        m_idHoverValid = false;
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

void Viewport3D::setCameraOrthographic(bool on)
{
    m_camera->orthographic = on;
    update();
}

bool Viewport3D::cameraOrthographic() const
{
    return m_camera && m_camera->orthographic;
}

void Viewport3D::setFilterParamDragActive(bool active)
{
    if (m_renderer)
        m_renderer->frameState().filterParamDragActive = active;
}

QImage Viewport3D::readFinalNormal(int set, int size)
{
    if (!m_renderer || !context())
        return {};
    if (QOpenGLContext::currentContext() != context())
        makeCurrent();
    return m_renderer->readFinalNormal(set, size);
}

void Viewport3D::enqueueDab(const PaintOperation& op)
{
    m_pendingDabs.push_back(op);
    update();
}

void Viewport3D::setPaintSelect(bool active, bool erase)
{
    m_paintSelect = active;
    m_paintSelectErase = active && erase;
}

const Brush* Viewport3D::strokeBrush() const
{
    return m_renderer ? &m_renderer->strokeBrush() : nullptr;
}

bool Viewport3D::castRayAtScreen(QPointF position, RayHit& hit) const
{
    return ::tsln::castRayAtScreen(this, position, hit);
}

float Viewport3D::worldPerPixelAt(const std::array<float, 3>& point) const
{
    return ::tsln::worldPerPixelAt(*m_camera, float(height()), QVector3D(point[0], point[1], point[2]));
}

ClosestHit Viewport3D::closestPointOnMesh(const std::array<float, 3>& point) const
{
    return m_queryIndex ? m_queryIndex->closestPoint(point) : ClosestHit{};
}

void Viewport3D::setLoadDrainPending(bool on)
{
    m_loadDrainPending = on;
    if (on)
        update();
}

bool Viewport3D::isValidSet(int set) const
{
    return m_project && set >= 0 && set < int(m_project->textureSets.size());
}

void Viewport3D::emitMutatedUnlessSuppressed()
{
    if (!m_suppressMutationSignal)
        emit projectMutated();
}

void Viewport3D::postToEventLoop(std::function<void()> fn)
{
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Change marks

void Viewport3D::markLayersChanged()
{
    m_marks.layersChanged = true;
    update();
    emitMutatedUnlessSuppressed();
}

void Viewport3D::markCompositeDirty(int set)
{
    m_marks.compositePending = true;
    if (set < 0)
        m_marks.compositeAll = true; // a negative set names every set, whatever was listed before
    else if (!m_marks.compositeAll)
        m_marks.compositeSets.insert(set);
    update();
    emitMutatedUnlessSuppressed();
}

void Viewport3D::markCompositeDirty(int set, bool masksChanged, bool contentChanged)
{
    if (set < 0)
        masksChanged = contentChanged = true;
    m_marks.compositeMasksDirty = m_marks.compositeMasksDirty || masksChanged;
    m_marks.compositeContentDirty = m_marks.compositeContentDirty || contentChanged;
    markCompositeDirty(set);
}

render::FrameDirtyMarks Viewport3D::toFrameDirtyMarks(const ChangeMarks& marks)
{
    render::FrameDirtyMarks out;
    out.layersDirty = marks.layersChanged;
    out.composite = marks.compositePending;
    out.sets = marks.compositeSets;
    out.allSets = marks.compositeAll;
    out.reevaluateMasks = marks.compositeMasksDirty;
    out.structural = marks.compositeContentDirty && !marks.compositeMasksDirty;
    return out;
}

void Viewport3D::markRecipeReplayPending()
{
    if (!m_renderer)
        return;
    render::FrameState& f = m_renderer->frameState();
    f.replayRequested = true;
    f.replayLayers.clear();
    f.fullReplayActive = false; // a running full replay starts again from a fresh list
}

void Viewport3D::markRecipeReplayPending(int set, std::uint32_t layerId)
{
    if (!m_renderer)
        return;
    // Redrawn at once where the store can be reached, so that the next edit meets current pixels.
    if (bringStoreUpToDate())
        m_renderer->replayLayerNow(set, layerId);
    else
        m_renderer->requestLayerReplay(set, layerId);
}

void Viewport3D::invalidateBakedMaster(int set, std::uint32_t layerId)
{
    m_strokes->bakedHistory().invalidateMaster(set, layerId);
}

void Viewport3D::requestRepaint()
{
    update();
}

void Viewport3D::notifyProjectMutated()
{
    emitMutatedUnlessSuppressed();
}

void Viewport3D::queuePendingUpload(PendingTextureUpload upload)
{
    m_pendingUploads.push_back(std::move(upload));
    update();
}

void Viewport3D::markRendererLayersDirty()
{
    if (m_renderer)
        m_renderer->frameState().layersDirty = true;
}

// ---------------------------------------------------------------------------------------------
// Store access for commands

bool Viewport3D::bringStoreUpToDate()
{
    if (!m_renderer || !context())
        return false;
    if (QOpenGLContext::currentContext() != context())
        makeCurrent();
    // The store is reconciled with the project as the marks so far describe it; the marks
    // themselves still go to the next frame.
    if (m_marks.layersChanged)
        m_renderer->frameState().layersDirty = true;
    m_renderer->syncLayersIfDirty();
    applyPendingUploads();
    return true;
}

QImage Viewport3D::readLayerPaint(int set, std::uint32_t layerId, int channel)
{
    return bringStoreUpToDate() ? m_renderer->readLayerPaint(set, layerId, channel) : QImage();
}

QImage Viewport3D::readLayerMask(int set, std::uint32_t layerId)
{
    return bringStoreUpToDate() ? m_renderer->readLayerMask(set, layerId) : QImage();
}

QImage Viewport3D::readMaskEntryPaint(int set, std::uint32_t layerId, std::uint32_t entryId)
{
    return bringStoreUpToDate() ? m_renderer->readMaskEntryPaint(set, layerId, entryId) : QImage();
}

QByteArray Viewport3D::readMeshMapRaw(int set, int bakedMap)
{
    return bringStoreUpToDate() ? m_renderer->readBakeOutputRaw(set, bakedMap) : QByteArray();
}

QImage Viewport3D::readMeshMapImage(int set, int bakedMap)
{
    return bringStoreUpToDate() ? m_renderer->readBakeOutput(set, bakedMap) : QImage();
}

void Viewport3D::duplicateLayerTextures(int set, std::uint32_t sourceLayerId, std::uint32_t targetLayerId)
{
    if (isValidSet(set) && bringStoreUpToDate())
        m_renderer->duplicateLayerTextures(set, sourceLayerId, targetLayerId);
}

void Viewport3D::mergeLayerPaintInto(int set, std::uint32_t sourceLayerId, std::uint32_t targetLayerId, bool dilate)
{
    if (isValidSet(set) && bringStoreUpToDate())
        m_renderer->mergeLayerPaintInto(set, sourceLayerId, targetLayerId, dilate);
}

void Viewport3D::reseedLayerMask(int set, std::uint32_t layerId, bool initialBlack)
{
    if (isValidSet(set) && bringStoreUpToDate())
        m_renderer->reseedLayerMask(set, layerId, initialBlack);
}

void Viewport3D::dropLayerPaint(int set, std::uint32_t layerId, int channel)
{
    if (isValidSet(set) && bringStoreUpToDate())
        m_renderer->layerTextures().dropPaintTex(set, layerId, channel);
}

void Viewport3D::dropMaskEntryPaint(int set, std::uint32_t layerId, std::uint32_t entryId)
{
    if (isValidSet(set) && bringStoreUpToDate())
        m_renderer->layerTextures().dropMaskEntryPaintTex(set, layerId, entryId);
}

void Viewport3D::dropMeshMap(int set, int bakedMap)
{
    if (isValidSet(set) && bakedMap >= 0 && bakedMap < kBakedMapCount && bringStoreUpToDate())
        m_renderer->layerTextures().dropBakeTex(set, BakedMap(bakedMap));
}

void Viewport3D::markPaintKindOrphaned(int set, ChannelKind kind)
{
    if (m_renderer)
        m_renderer->layerTextures().markPaintKindOrphaned(set, kind);
}

void Viewport3D::clearPaintKindOrphan(int set, ChannelKind kind)
{
    if (m_renderer)
        m_renderer->layerTextures().clearPaintKindOrphan(set, kind);
}

bool Viewport3D::isPaintKindOrphaned(int set, ChannelKind kind) const
{
    if (!m_renderer)
        return false;
    const auto& orphans = m_renderer->layerTextures().orphanedPaintKinds;
    const auto it = orphans.find(set);
    return it != orphans.end() && it->second.count(kind) > 0;
}

void Viewport3D::dropPaintTexturesForKind(int set, ChannelKind kind)
{
    if (m_renderer && context()) {
        if (QOpenGLContext::currentContext() != context())
            makeCurrent();
        m_renderer->layerTextures().dropPaintTexturesForKind(set, kind);
    }
}

void Viewport3D::applySelectionState(int set, bool active, const std::vector<std::uint8_t>& mask, int size)
{
    m_selection->applyState(set, active, mask, size);
}

void Viewport3D::emitBakeUndoFinished(std::uint32_t mapsMask)
{
    markLayersChanged();
    markCompositeDirty(-1, true, true);
    postToEventLoop([this, mapsMask] { emit bakeFinished(mapsMask); });
}

std::vector<QImage> Viewport3D::captureLayerChannels(int set, std::uint32_t layerId, const std::vector<int>& channelSlots)
{
    std::vector<QImage> images;
    if (!bringStoreUpToDate())
        return images;
    const int res = isValidSet(set) ? m_renderer->layerTextures().canvasResolution(set) : 0;
    images.reserve(channelSlots.size());
    for (int slot : channelSlots) {
        QImage image = m_renderer->readLayerPaint(set, layerId, slot);
        if (image.isNull() && res > 0) {
            image = QImage(res, res, QImage::Format_RGBA8888);
            image.fill(Qt::transparent);
        }
        images.push_back(std::move(image));
    }
    return images;
}

// ---------------------------------------------------------------------------------------------
// GL callbacks

void Viewport3D::initializeGL()
{
    m_gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_5_Core>(context());
    if (!m_gl) {
        qWarning("OpenGL 4.5 Core not available on this driver.");
        return;
    }
    m_gl->initializeOpenGLFunctions();
    if (m_renderer)
        m_renderer->shutdown();
    m_renderer = std::make_unique<render::Renderer>(m_gl);
    m_renderer->initialize();
    // A later context (the widget moved to another window) replaces this one: the renderer's
    // objects go while this context can still be made current.
    QObject::disconnect(m_contextGoing);
    m_contextGoing = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &Viewport3D::shutDownRenderer,
                             Qt::DirectConnection);
    if (m_mesh)
        m_renderer->setMesh(m_mesh);
    if (m_project) {
        m_renderer->setProject(m_project);
        m_renderer->applyDirtyMarks(everySetMarks());
    }
    handOverToNewRenderer();
    // A stencil image set before the renderer existed.
    m_stencil->uploadTo(*m_renderer);
    // A gradient ramp handed over before the renderer existed (the window's first hand-over comes
    // while it is being built), or the one of the renderer a new context replaced.
    m_gradient->restoreRamp(*m_renderer);
    installViewportReadbacks(*this);
    m_glInitialised = true;
    emit deviceCreated();
}

void Viewport3D::resizeGL(int w, int h)
{
    m_aspect = h > 0 ? float(w) / float(h) : 1.0f;
}

void Viewport3D::paintGL()
{
    if (!m_renderer)
        return;
    render::Renderer& r = *m_renderer;

    // Uploads land in a store that already matches the project (and the mesh just set).
    r.syncLayersIfDirty();
    applyPendingUploads();

    const QMatrix4x4 viewProj = m_camera->projection(m_aspect) * m_camera->view();
    const QVector3D eye = m_camera->position();
    // The frame's camera and pixel size, shared with the dabs recorded against it.
    const RecordCamera camera = recordCamera(viewProj, eye);

    forwardPendingDabs(camera);
    handOverChangeMarks();
    handOverBakeRequests();

    render::Renderer::FrameInputs in;
    in.viewProj = viewProj;
    in.invViewProj = viewProj.inverted();
    in.cameraPos = eye;
    in.viewMode = m_viewMode;
    in.idHighlightActive = m_idPickMode && m_idHoverValid;
    in.idHighlightColor = m_idHoverColor;
    in.cursorVisible = m_cursor.onMesh;
    in.cursorPos = m_cursor.worldPos;
    in.cursorNormal = m_cursor.worldNormal;
    in.cursorHardness = 0.65f;
    if (m_project) {
        const Brush& brush = m_project->brush;
        const float size = std::max(1.0f, brush.sizePixels);
        if (m_cursor.onMesh) {
            const float perPixel = ::tsln::worldPerPixelAt(*m_camera, float(height()), m_cursor.worldPos);
            m_cursor.worldRadius = std::max(0.001f, brush.sizePixels > 1.0f ? brush.sizePixels * perPixel : perPixel);
        }
        in.cursorHardness = std::clamp(brush.hardness, 0.0f, 1.0f);
        in.cursorAlphaRotation = qDegreesToRadians(brush.rotation);
        in.cursorRadiusPx = size;
        in.cursorAlphaTex = tipHasStampTexture(brush.stampRef) ? r.alphaLibrary().resolve(brush.stampRef) : 0;
    }
    in.cursorRadius = m_cursor.worldRadius;
    in.viewportLogicalWidth = float(width());
    in.viewportLogicalHeight = float(height());
    in.defaultFramebuffer = defaultFramebufferObject();
    in.viewportWidth = camera.viewportPxW;
    in.viewportHeight = camera.viewportPxH;
    m_gradient->fillFrameInputs(in);
    toolsBeforeRender();
    r.render(in);
    toolsAfterRender();

    const render::FrameState& f = r.frameState();
    if (f.replayRequested || f.bakeRunning)
        update();
    if (f.bakeRunning) {
        const int done = f.bakeMapsDone, total = f.bakeMapsTotal, ordinal = f.bakeSetOrdinal,
                  count = f.bakeSetCount, current = f.bakeCurrentMap;
        postToEventLoop([this, done, total, ordinal, count, current] {
            emit bakeProgress(done, total, ordinal, count, current);
        });
    } else {
        reportFinishedBakes();
    }
    checkLoadDrained();
    ++m_frameCounter;
    // The stroke's last dabs are painted now: a deferred baked-layer step can read its after-images,
    // after the frame has returned.
    if (m_strokes->bakedHistory().finishDeferred)
        postToEventLoop([this] { m_strokes->flushDeferredBakedFinish(); });
}

RecordCamera Viewport3D::recordCamera(const QMatrix4x4& viewProj, const QVector3D& eye) const
{
    const qreal dpr = devicePixelRatioF();
    RecordCamera camera;
    camera.viewProj = rowMajor(viewProj);
    camera.position = {eye.x(), eye.y(), eye.z()};
    camera.viewportPxW = std::max(1, int(std::lround(width() * dpr)));
    camera.viewportPxH = std::max(1, int(std::lround(height() * dpr)));
    return camera;
}

void Viewport3D::forwardPendingDabs()
{
    if (m_renderer)
        forwardPendingDabs(recordCamera(m_camera->projection(m_aspect) * m_camera->view(), m_camera->position()));
}

void Viewport3D::applyPendingUploads()
{
    if (m_pendingUploads.empty())
        return;
    // Uploads queued while this batch is applied go to the next frame.
    std::vector<PendingTextureUpload> batch;
    batch.swap(m_pendingUploads);
    render::Renderer& r = *m_renderer;
    std::uint32_t uploadedMaps = 0;
    for (const PendingTextureUpload& u : batch) {
        switch (u.kind) {
        case PendingTextureUpload::LayerPaint:
            r.uploadLayerPaint(u.setIndex, u.layerId, u.channel, u.image);
            break;
        case PendingTextureUpload::LayerMask:
            r.uploadLayerMask(u.setIndex, u.layerId, u.image);
            break;
        case PendingTextureUpload::MeshMap:
            if (u.raw.isEmpty() || !r.uploadBakeOutputRaw(u.setIndex, u.bakedMap, u.raw))
                r.uploadBakeOutput(u.setIndex, u.bakedMap, u.image);
            if (u.bakedMap >= 0 && u.bakedMap < kBakedMapCount)
                uploadedMaps |= 1u << u.bakedMap;
            break;
        case PendingTextureUpload::MaskEntryPaint:
            r.uploadMaskEntryPaint(u.setIndex, u.layerId, u.maskEntryId, u.image);
            break;
        default:
            break; // unknown kinds are ignored
        }
    }
    r.applyDirtyMarks(everySetMarks());
    if (uploadedMaps != 0)
        postToEventLoop([this, uploadedMaps] { emit bakeFinished(uploadedMaps); });
}

void Viewport3D::forwardPendingDabs(const RecordCamera& camera)
{
    if (m_pendingDabs.empty())
        return;
    std::vector<PaintOperation> dabs;
    dabs.swap(m_pendingDabs);
    StrokeRecordingInputs in;
    in.camera = &camera;
    in.clipMask = &strokeClipMask;
    in.clipMaskSize = strokeClipMaskSize;
    in.fillStroke = m_tool == Tool::Fill;
    in.paintSelectStroke = m_paintSelect;
    const std::string tip = m_renderer->strokeBrush().stampRef;
    in.tipId = tip;
    recordPaintOperations(m_project, dabs, in, recordedClipKeys);
    m_renderer->enqueuePaintOperations(dabs);
}

void Viewport3D::handOverChangeMarks()
{
    if (!m_marks.layersChanged && !m_marks.compositePending)
        return;
    m_renderer->applyDirtyMarks(toFrameDirtyMarks(m_marks));
    m_marks = ChangeMarks{};
}

void Viewport3D::handOverBakeRequests()
{
    for (const auto& [set, mask] : m_bakeRequests)
        m_renderer->enqueueBake(set, mask);
    m_bakeRequests.clear();
}

void Viewport3D::reportFinishedBakes()
{
    render::Renderer& r = *m_renderer;
    render::FrameState& f = r.frameState();
    if (m_project) {
        const std::map<int, std::uint32_t> done = r.drainCompletedBakes();
        std::uint32_t all = 0;
        for (const auto& [set, mask] : done) {
            all |= mask;
            m_bakeUndo.noteCompleted(set, mask);
            if (!isValidSet(set))
                continue;
            TextureSet& ts = m_project->textureSets[size_t(set)];
            for (int m = 0; m < kBakedMapCount; ++m) {
                if (!(mask & (1u << m)))
                    continue;
                ts.status[size_t(m)] = BakedMapStatus::Baked;
                ts.linked[size_t(m)] = true;
                ts.meshMapSource[size_t(m)] = 0;
                ts.meshMapImageId[size_t(m)] = 0;
            }
            const int bakeRes = r.layerTextures().bakeResolution(set);
            if (bakeRes > 0)
                ts.bakeResolution = bakeRes;
        }
        // The undo step is finished after the frame; a request made in between keeps it open.
        if (!done.empty()) {
            postToEventLoop([this] { finalizeBakeAfter(bakeRunOver()); });
            postToEventLoop([this, all] { emit bakeFinished(all); });
        } else if (f.bakeEnded) {
            f.bakeEnded = false;
            postToEventLoop([this] { finalizeBakeAfter(bakeRunOver()); });
            postToEventLoop([this] { emit bakeFinished(0); });
        }
    }
}

void Viewport3D::checkLoadDrained()
{
    if (m_loadDrainPending) {
        if (m_renderer->resyncSettled()) {
            m_loadDrainPending = false;
            postToEventLoop([this] { emit loadDrainCompleted(); });
        } else {
            update();
        }
    }
}

QString Viewport3D::glGuardMessage(const char* className, const QOpenGLContext* context, bool initialised)
{
    if (context && context->isValid())
        return {};
    return QString::asprintf("[GLGUARD] %s paintEvent with %s context (wasInitialized=%d) \u2014 %s", className,
                             context ? "INVALID" : "NULL", initialised ? 1 : 0,
                             initialised ? "SKIPPING to avoid crash" : "letting Qt init");
}

void Viewport3D::paintEvent(QPaintEvent* event)
{
    const QString guard = glGuardMessage("Viewport3D", context(), m_glInitialised);
    if (!guard.isEmpty()) {
        qWarning("%s", qUtf8Printable(guard));
        if (m_glInitialised)
            return;
    }
    QOpenGLWidget::paintEvent(event);
}

} // namespace tsln

