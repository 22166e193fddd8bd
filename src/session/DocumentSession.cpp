#include "session/DocumentSession.h"

#include "commands/GradientCommand.h"
#include "model/DocTextureKey.h"
#include "model/DocumentNotifier.h"
#include "model/Project.h"
#include "render/FrameBudget.h"
#include "renderer/Renderer.h"
#include "renderer/RendererSelection.h"
#include "session/GradientComposite.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLVersionFunctionsFactory>

#include <algorithm>

namespace tsln {

// The texture a view's frame is drawn into, with its depth and stencil, at the view's size; made
// and used in the session's context only. The fence marks the end of the frame's commands for the
// view's context, which shares the texture.
struct DocumentSession::FrameTarget
{
    GLuint framebuffer = 0;
    GLuint color = 0;
    GLuint depthStencil = 0;
    QSize size;
    GLsync fence = nullptr;
};

DocumentSession::DocumentSession(QObject* parent) : QObject(parent), SessionCommandPort(m_link)
{
    installBakeEntryPoints();
}

DocumentSession::~DocumentSession()
{
    // Undo steps reach the document's pixels through the session, which is going: run later, they
    // would write through a session that no longer exists.
    if (Project* const stays = m_projectNotifier ? project() : nullptr) {
        if (!stays->undoStack.undoCommands.empty() || !stays->undoStack.redoCommands.empty()) {
            qInfo("DocumentSession: the session of an open project closed; its undo history is cleared.");
            stays->undoStack.clear();
        }
    }
    releaseGpu();
}

void DocumentSession::releaseGpu()
{
    if (!m_context) {
        m_link.detachRenderer();
        return;
    }
    makeCurrent();
    for (auto& [host, target] : m_targets)
        releaseTarget(*target);
    m_targets.clear();
    if (std::unique_ptr<render::Renderer> released = m_link.detachRenderer())
        released->shutdown();
    m_context->doneCurrent();
    m_gl = nullptr;
}

// ---------------------------------------------------------------------------------------------
// GL

bool DocumentSession::initializeGpu()
{
    if (renderer())
        return true;
    if (!m_context) {
        auto context = std::make_unique<QOpenGLContext>();
        context->setFormat(QSurfaceFormat::defaultFormat());
        // The views draw the session's textures in their own contexts, which share with this one.
        if (QOpenGLContext* share = QOpenGLContext::globalShareContext())
            context->setShareContext(share);
        else
            qWarning("DocumentSession: no shared GL context; views cannot show the document.");
        if (!context->create()) {
            qWarning("DocumentSession: could not create a GL context.");
            return false;
        }
        auto surface = std::make_unique<QOffscreenSurface>();
        surface->setFormat(context->format());
        surface->create();
        m_context = std::move(context);
        m_surface = std::move(surface);
    }
    if (!makeCurrent())
        return false;
    m_gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_5_Core>(m_context.get());
    if (!m_gl) {
        qWarning("OpenGL 4.5 Core not available on this driver.");
        return false;
    }
    m_gl->initializeOpenGLFunctions();
    auto fresh = std::make_unique<render::Renderer>(m_gl);
    fresh->initialize();
    if (m_mesh)
        fresh->setMesh(m_mesh);
    m_link.attachRenderer(std::move(fresh));
    renderer()->setBakeSettings(m_bakeSettings);
    installViewportReadbacks(readbacks, *this);
    emit rendererCreated();
    return true;
}

bool DocumentSession::makeCurrent()
{
    if (!m_context || !m_surface)
        return false;
    if (QOpenGLContext::currentContext() == m_context.get())
        return true;
    return m_context->makeCurrent(m_surface.get());
}

// ---------------------------------------------------------------------------------------------
// Views

void DocumentSession::attachView(SessionFrameHost& host)
{
    if (std::find(m_hosts.begin(), m_hosts.end(), &host) != m_hosts.end())
        return;
    m_hosts.push_back(&host);
    if (host.viewTools())
        emit viewToolsChanged();
}

SharedViewTools* DocumentSession::viewTools() const
{
    for (SessionFrameHost* host : m_hosts)
        if (SharedViewTools* tools = host->viewTools())
            return tools;
    return nullptr;
}

void DocumentSession::detachView(SessionFrameHost& host)
{
    const auto hosted = std::find(m_hosts.begin(), m_hosts.end(), &host);
    if (hosted != m_hosts.end()) {
        m_hosts.erase(hosted);
        if (host.viewTools())
            emit viewToolsChanged();
    }
    const auto it = m_targets.find(&host);
    if (it == m_targets.end())
        return;
    QOpenGLContext* const previous = QOpenGLContext::currentContext();
    QSurface* const previousSurface = previous ? previous->surface() : nullptr;
    if (makeCurrent())
        releaseTarget(*it->second);
    m_targets.erase(it);
    if (previous && previous != m_context.get() && previousSurface)
        previous->makeCurrent(previousSurface);
}

void DocumentSession::releaseTarget(FrameTarget& target)
{
    if (!m_gl)
        return;
    if (target.fence)
        m_gl->glDeleteSync(target.fence);
    if (target.framebuffer)
        m_gl->glDeleteFramebuffers(1, &target.framebuffer);
    if (target.color)
        m_gl->glDeleteTextures(1, &target.color);
    if (target.depthStencil)
        m_gl->glDeleteRenderbuffers(1, &target.depthStencil);
    target = FrameTarget{};
}

void DocumentSession::scheduleFrame()
{
    // Whatever asked for a frame is document work first; the views show it when it changed them.
    m_scheduler.requestWork();
    m_scheduler.viewsChanged();
}

void DocumentSession::requestWork()
{
    m_scheduler.requestWork();
}

void DocumentSession::redrawViews()
{
    for (SessionFrameHost* host : m_hosts)
        host->scheduleFrame();
}

void DocumentSession::enqueueDab(const PaintOperation& op)
{
    m_link.enqueueDab(op);
    // Dabs are handed over in a view's frame: the stroke is not paced with the long work.
    m_scheduler.redrawNow();
}

void DocumentSession::postAfterFrame(std::function<void()> fn)
{
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// The document

void DocumentSession::setProject(Project* project)
{
    // The hosts are copied: a view may detach while it lets go of the old project.
    const std::vector<SessionFrameHost*> hosts = m_hosts;
    for (SessionFrameHost* host : hosts)
        host->projectReplacing(project);
    if (project != this->project())
        dropBakesOfOldProject();
    m_link.setProject(project);
    m_projectNotifier = project ? project->notifier.get() : nullptr;
    scheduleFrame();
}

void DocumentSession::setMesh(std::shared_ptr<const Mesh> mesh)
{
    // Another view showing the same mesh changes nothing.
    if (mesh == m_mesh)
        return;
    m_mesh = std::move(mesh);
    if (renderer())
        renderer()->setMesh(m_mesh);
    scheduleFrame();
}

bool DocumentSession::fullReplayRunning() const
{
    return renderer() && renderer()->fullReplayRunning();
}

bool DocumentSession::layerRebuildOpen() const
{
    return renderer() && !renderer()->pendingReplays().layers.empty();
}

bool DocumentSession::deferLayerRead()
{
    if (!renderer())
        return false;
    const render::Renderer::PendingReplays pending = renderer()->pendingReplays();
    if (!pending.full && pending.layers.empty() && m_link.pendingUploads().empty())
        return false;
    m_layerReadsDeferred = true;
    m_scheduler.requestWork();
    return true;
}

bool DocumentSession::awaitLayerRebuild(const std::function<bool()>& keepWaiting)
{
    if (!layerRebuildOpen())
        return true;
    while (layerRebuildOpen()) {
        // Without a context no step runs; the store's next reader finishes the layers at once.
        if (!makeCurrent())
            return false;
        m_scheduler.requestWork();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (keepWaiting && !keepWaiting())
            return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Frames

bool DocumentSession::beginViewFrame(SessionFrameHost& host, QSize pixelSize, unsigned& framebuffer)
{
    if (!renderer() || !makeCurrent() || pixelSize.isEmpty())
        return false;
    std::unique_ptr<FrameTarget>& slot = m_targets[&host];
    if (!slot)
        slot = std::make_unique<FrameTarget>();
    FrameTarget& target = *slot;
    if (target.size != pixelSize) {
        releaseTarget(target);
        m_gl->glCreateTextures(GL_TEXTURE_2D, 1, &target.color);
        m_gl->glTextureStorage2D(target.color, 1, GL_RGBA8, pixelSize.width(), pixelSize.height());
        m_gl->glTextureParameteri(target.color, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        m_gl->glTextureParameteri(target.color, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        m_gl->glCreateRenderbuffers(1, &target.depthStencil);
        m_gl->glNamedRenderbufferStorage(target.depthStencil, GL_DEPTH24_STENCIL8, pixelSize.width(),
                                         pixelSize.height());
        m_gl->glCreateFramebuffers(1, &target.framebuffer);
        m_gl->glNamedFramebufferTexture(target.framebuffer, GL_COLOR_ATTACHMENT0, target.color, 0);
        m_gl->glNamedFramebufferRenderbuffer(target.framebuffer, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                             target.depthStencil);
        target.size = pixelSize;
    }
    m_gl->glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    m_gl->glViewport(0, 0, pixelSize.width(), pixelSize.height());
    framebuffer = target.framebuffer;
    return true;
}

bool DocumentSession::drawView(SessionFrameHost& host, const ViewFrame& frame)
{
    unsigned framebuffer = 0;
    if (!beginViewFrame(host, frame.pixelSize, framebuffer))
        return false;
    // A frame that hands over a stroke's dabs paints them into a store brought up to date with the
    // project, the mesh and the uploads; any other frame draws what the steps made and leaves that
    // to the next step.
    if ((frame.recorded && !m_link.pendingDabs().empty()) || renderer()->strokeWorkQueued())
        m_link.beginFrame();
    if (frame.recorded)
        m_link.forwardPendingDabs(frame.dabs, *frame.recorded);
    m_link.handOverMarksAndBakes();
    render::Renderer::FrameInputs in;
    if (frame.fillInputs)
        frame.fillInputs(in);
    in.defaultFramebuffer = framebuffer;
    in.viewportWidth = frame.pixelSize.width();
    in.viewportHeight = frame.pixelSize.height();
    in.workBudgetNs = viewFrameWorkNs();
    // The scheduler's steps run the long work; the frame draws what is there.
    in.longWork = false;
    if (frame.beforeDraw)
        frame.beforeDraw();
    renderer()->render(in);
    if (frame.afterDraw)
        frame.afterDraw();
    finishViewFrame(host);
    return true;
}

void DocumentSession::forwardPendingDabs(const StrokeRecordingInputs& in, RecordedTargets& recorded)
{
    if (!makeCurrent())
        return;
    m_link.forwardPendingDabs(in, recorded);
}

void DocumentSession::finishViewFrame(SessionFrameHost& host)
{
    const auto it = m_targets.find(&host);
    if (it != m_targets.end() && makeCurrent()) {
        FrameTarget& target = *it->second;
        if (target.fence)
            m_gl->glDeleteSync(target.fence);
        target.fence = m_gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        m_gl->glFlush();
    }
    if (m_link.finishFrame())
        m_scheduler.requestWork();
    reportWorkProgress();
}

void DocumentSession::reportWorkProgress()
{
    if (m_layerReadsDeferred && renderer()) {
        const render::Renderer::PendingReplays pending = renderer()->pendingReplays();
        if (!pending.full && pending.layers.empty() && m_link.pendingUploads().empty()) {
            m_layerReadsDeferred = false;
            emit layersRebuilt();
        }
    }
    using Kind = render::Renderer::WorkProgress::Kind;
    render::Renderer::WorkProgress work = renderer() ? renderer()->workProgress() : render::Renderer::WorkProgress{};
    // Uploads land before the rest of the work runs.
    if (!m_link.pendingUploads().empty()) {
        const TextureUploadQueue::Progress uploads = m_link.uploadProgress();
        work = {Kind::Uploads, uploads.done, uploads.total};
    }
    if (work.kind == Kind::None) {
        m_longWorkClock.invalidate();
        if (m_longWorkReported) {
            m_longWorkReported = false;
            emit longWorkEnded();
        }
        return;
    }
    // The rebuild after an open is one piece of work through its replay, masks and composite.
    if (!m_longWorkClock.isValid())
        m_longWorkClock.start();
    if (m_longWorkClock.elapsed() < kLongWorkNoticeMs)
        return;
    if (m_longWorkReported && work.kind == m_reportedWork.kind && work.done == m_reportedWork.done
        && work.total == m_reportedWork.total)
        return;
    // A report shown redraws the window, which where frames are slow costs as much as a step of the
    // work: reports are paced as the views' redraws are.
    if (m_longWorkReported
        && m_longWorkReportClock.elapsed() < WorkScheduler::redrawIntervalMs(m_scheduler.redrawCostMs()))
        return;
    m_longWorkReportClock.start();
    m_longWorkReported = true;
    m_reportedWork = work;
    emit longWorkProgress(int(work.kind), work.done, work.total);
}

int64_t DocumentSession::viewFrameWorkNs() const
{
    // At least the frame budget's floor: a stroke's batch of dabs is drawn in the frame that hands
    // it over, and composited there, whatever the long work's slices would be.
    const int64_t floor = renderer() ? renderer()->workFloorNs() : render::FrameBudget::kFloorNs;
    return std::max(workSliceNs(true), floor);
}

int64_t DocumentSession::workSliceNs(bool userActive) const
{
    if (!renderer())
        return userActive ? render::FrameBudget::kActiveSliceNs : render::FrameBudget::kIdleSliceNs;
    return renderer()->workSliceNs(userActive);
}

WorkScheduler::Step DocumentSession::runWorkStep(int64_t budgetNs)
{
    WorkScheduler::Step step;
    if (!renderer() || !makeCurrent())
        return step;
    // Dabs queued for a view's frame go first, with the stroke's marks: the frame they asked for
    // comes before the work goes on, and asks for the next step when work is left.
    if (!m_link.pendingDabs().empty() && !m_hosts.empty())
        return step;
    QElapsedTimer clock;
    clock.start();
    const bool uploads = !m_link.pendingUploads().empty();
    // Read before the store is synced below, which runWork's own reading would come after.
    const bool storeChanging = renderer()->storeChangePending();
    // Queued uploads land in bands for about the step's time; until the last has landed the
    // passes that read layer textures wait, and the steps before them get what time is left.
    const bool landed = m_link.beginWorkStep(budgetNs, clock);
    const bool uploadsLeft = !m_link.pendingUploads().empty();
    const int64_t left = uploads ? std::max<int64_t>(1, budgetNs - clock.nsecsElapsed()) : budgetNs;
    m_link.handOverMarksAndBakes();
    const render::Renderer::WorkStep work = renderer()->runWork(left, uploadsLeft);
    step.more = m_link.finishFrame();
    if (m_bakeCapturesLeft) {
        finalizeBakeSlice(bakeRunOver(), std::max<int64_t>(1, budgetNs - clock.nsecsElapsed()));
        step.more = step.more || m_bakeCapturesLeft;
    }
    step.shownChanged = work.shownChanged || landed || storeChanging;
    step.waited = work.waited && !uploads;
    reportWorkProgress();
    return step;
}

void DocumentSession::presentViewFrame(SessionFrameHost& host, QOpenGLFunctions_4_5_Core& viewGl,
                                       unsigned& readFramebuffer, unsigned drawFramebuffer)
{
    const auto it = m_targets.find(&host);
    if (it == m_targets.end() || !it->second->color)
        return;
    // A view whose context does not share the session's cannot see its textures (a program that
    // does not share contexts): it shows nothing rather than a texture of its own by that name.
    if (!QOpenGLContext::areSharing(QOpenGLContext::currentContext(), m_context.get())) {
        if (!m_warnedUnshared)
            qWarning("DocumentSession: a view's GL context does not share the session's; it shows no frame.");
        m_warnedUnshared = true;
        return;
    }
    FrameTarget& target = *it->second;
    if (target.fence) {
        viewGl.glWaitSync(target.fence, 0, GL_TIMEOUT_IGNORED);
        viewGl.glDeleteSync(target.fence);
        target.fence = nullptr;
    }
    // Framebuffers are not shared between contexts: the view reads the shared texture through one
    // of its own, attached again each time (the texture changes with the size).
    if (readFramebuffer == 0)
        viewGl.glCreateFramebuffers(1, &readFramebuffer);
    viewGl.glNamedFramebufferTexture(readFramebuffer, GL_COLOR_ATTACHMENT0, target.color, 0);
    const int w = target.size.width(), h = target.size.height();
    viewGl.glBlitNamedFramebuffer(readFramebuffer, drawFramebuffer, 0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT,
                                  GL_NEAREST);
}

// ---------------------------------------------------------------------------------------------
// Reads and tool state behind the commands

void DocumentSession::invalidateBakedMaster(int set, std::uint32_t layerId)
{
    for (SessionFrameHost* host : m_hosts)
        host->invalidateBakedMaster(set, layerId);
}

void DocumentSession::applySelectionState(int set, bool active, const std::vector<std::uint8_t>& mask, int size)
{
    if (!m_hosts.empty()) {
        for (SessionFrameHost* host : m_hosts)
            host->applySelectionState(set, active, mask, size);
        return;
    }
    // No view: the store alone takes the selection, as the selection tool would write it.
    if (!isValidSet(set) || !bringStoreUpToDate())
        return;
    render::RendererSelection store = renderer()->selection();
    const bool written = active && size > 0 && mask.size() == size_t(size) * size_t(size) && store.write(set, mask, size);
    store.setHasSelection(set, written);
    store.markChanged(set);
}

std::vector<QImage> DocumentSession::captureLayerChannels(int set, std::uint32_t layerId,
                                                          const std::vector<int>& channelSlots)
{
    std::vector<QImage> images;
    if (!m_link.bringStoreUpToDate())
        return images;
    const int res = isValidSet(set) ? renderer()->canvasResolution(set) : 0;
    images.reserve(channelSlots.size());
    for (int slot : channelSlots) {
        QImage image = renderer()->readTexture(DocTextureKey::layerPaint(set, layerId, slot));
        if (image.isNull() && res > 0) {
            image = QImage(res, res, QImage::Format_RGBA8888);
            image.fill(Qt::transparent);
        }
        images.push_back(std::move(image));
    }
    return images;
}

QImage DocumentSession::readFinalNormal(int set, int size)
{
    if (!renderer() || !makeCurrent())
        return {};
    return renderer()->readFinalNormal(set, size);
}

void DocumentSession::setFilterParamDragActive(bool active)
{
    if (renderer())
        renderer()->setFilterParamDragActive(active);
}

void DocumentSession::reprojectIntoSet(int set, const QImage& image, const QMatrix4x4& viewProj, const QVector3D& eye,
                                       bool through, float normalAngle, const char* commandName, std::uint32_t layerId)
{
    if (!renderer() || image.isNull() || !isValidSet(set))
        return;
    TextureSet& ts = project()->textureSets[size_t(set)];
    // The layer of the capture while it still is a paint layer, else the set's active paint layer.
    const Layer* target = layerId != 0 ? ts.layerStack.findLayer(layerId) : nullptr;
    if (!target || target->kind != LayerKind::Paint)
        target = ts.layerStack.activeLayer();
    if (!target || target->kind != LayerKind::Paint)
        return;
    const int channel = ts.activeChannelIndex;
    if (channel < 0 || channel >= int(ts.channels.size()))
        return;
    const std::uint32_t targetId = target->id;
    makeCurrent();

    const std::vector<QImage> captured = captureLayerChannels(set, targetId, {channel});
    const QImage before = captured.empty() ? QImage() : captured.front();
    const QImage projection = renderer()->renderReprojectImage(set, image, viewProj, eye, through, normalAngle);
    if (projection.isNull())
        return;
    const QImage after = compositeGradientOver(before, projection, ts.channels[size_t(channel)]);
    if (after.isNull())
        return;
    project()->undoStack.push(
        std::make_unique<GradientCommand>(this, project(), set, targetId, channel, before, after, commandName));
    scheduleFrame();
}

} // namespace tsln
