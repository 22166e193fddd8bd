#include "session/SessionFrameLink.h"

#include "model/BakedMap.h"
#include "model/Project.h"
#include "render/FrameDirtyMarks.h"
#include "render/FreedMemory.h"
#include "renderer/Renderer.h"

#include <utility>

namespace tsln {
namespace {

// Every set's composite with masks evaluated, every cache rebuilt and nothing reused; no counter
// advances (the writes that need it advance their own).
render::FrameDirtyMarks everySetMarksOfLink()
{
    render::FrameDirtyMarks marks;
    marks.composite = true;
    marks.allSets = true;
    return marks;
}

} // namespace

SessionFrameLink::SessionFrameLink(SessionFrameLinkHost& host) : m_host(host) {}

SessionFrameLink::~SessionFrameLink() = default;

// ---------------------------------------------------------------------------------------------
// Renderer and project

void SessionFrameLink::attachRenderer(std::unique_ptr<render::Renderer> renderer)
{
    m_renderer = std::move(renderer);
    if (m_project) {
        m_renderer->setProject(m_project);
        m_renderer->applyDirtyMarks(everySetMarksOfLink());
    }
}

std::unique_ptr<render::Renderer> SessionFrameLink::detachRenderer()
{
    return std::move(m_renderer);
}

void SessionFrameLink::setProject(Project* project)
{
    if (project != m_project) {
        // Uploads and bake requests name sets by index and layers by id, which a new project reuses.
        m_uploads.clear();
        m_bakeRequests.clear();
    }
    m_project = project;
    if (m_renderer) {
        m_renderer->setProject(project);
        m_renderer->applyDirtyMarks(everySetMarksOfLink());
        m_renderer->markLayersDirty();
    }
}

bool SessionFrameLink::isValidSet(int set) const
{
    return m_project && set >= 0 && set < int(m_project->textureSets.size());
}

// ---------------------------------------------------------------------------------------------
// Queues and marks

void SessionFrameLink::enqueueDab(const PaintOperation& op)
{
    // The next view frame hands it over; the session asks for that frame.
    m_pendingDabs.push_back(op);
}

void SessionFrameLink::setLoadDrainPending(bool on)
{
    m_loadDrainPending = on;
    if (on)
        m_host.requestWork();
}

void SessionFrameLink::requestBake(int set, std::uint32_t mapMask)
{
    m_bakeRequests[set] |= mapMask;
    m_host.requestWork();
}

bool SessionFrameLink::dropBakeRequests()
{
    const bool any = !m_bakeRequests.empty();
    m_bakeRequests.clear();
    return any;
}

void SessionFrameLink::emitMutatedUnlessSuppressed()
{
    if (!m_suppressMutationSignal)
        m_host.announceProjectMutated();
}

void SessionFrameLink::mark(const render::FrameDirtyMarks& marks)
{
    m_marks |= marks;
    m_host.scheduleFrame();
    emitMutatedUnlessSuppressed();
}

void SessionFrameLink::markRecipeReplayPending()
{
    if (!m_renderer)
        return;
    m_renderer->requestFullReplay(); // a running full replay starts again from a fresh list
    m_host.requestWork();
}

void SessionFrameLink::markRecipeReplayPending(int set, std::uint32_t layerId)
{
    if (!m_renderer)
        return;
    // A redraw of the layer under way starts over rather than being finished. The request is taken
    // up at once where the store can be reached, so that the next edit meets current pixels, after
    // what a frame does before its replay: the store reconciled and the queued uploads applied.
    // Redraws of other layers under way go on in the steps of the document's work, not at once.
    m_renderer->requestLayerReplay(set, layerId);
    if (m_host.makeFrameContextCurrent()) {
        if (m_marks.layersDirty)
            m_renderer->markLayersDirty();
        beginFrame();
        m_renderer->replayLayerNow(set, layerId);
    }
    m_host.requestWork();
}

void SessionFrameLink::invalidateBakedMaster(int set, std::uint32_t layerId)
{
    m_host.invalidateBakedMaster(set, layerId);
}

void SessionFrameLink::requestRepaint()
{
    m_host.scheduleFrame();
}

void SessionFrameLink::notifyProjectMutated()
{
    emitMutatedUnlessSuppressed();
}

void SessionFrameLink::queuePendingUpload(PendingTextureUpload upload)
{
    m_uploads.push(std::move(upload));
    m_host.scheduleFrame();
}

void SessionFrameLink::markRendererLayersDirty()
{
    if (m_renderer)
        m_renderer->markLayersDirty();
}

// ---------------------------------------------------------------------------------------------
// Frame steps

void SessionFrameLink::beginFrame()
{
    // Uploads land in a store that already matches the project (and the mesh just set); a new
    // canvas's composites are made over this and the next frames.
    m_renderer->syncLayersForFrame();
    applyPendingUploads();
}

bool SessionFrameLink::beginWorkStep(int64_t budgetNs, const QElapsedTimer& clock)
{
    // A large composite made now is an allocation as large as a texture of the batch: the step
    // begins no upload beside it.
    const bool allocated = m_renderer->syncLayersForFrame();
    if (m_uploads.empty()) {
        m_renderer->releaseIdleUploadSlots();
        return false;
    }
    const TextureUploadQueue::Landed done = m_uploads.advance(*m_renderer, budgetNs, clock, !allocated);
    landed(done);
    return done.any;
}

void SessionFrameLink::applyPendingUploads()
{
    // The last batch's transfers are done by now (or at a later frame): their slots go.
    if (m_uploads.empty()) {
        m_renderer->releaseIdleUploadSlots();
        return;
    }
    landed(m_uploads.finishAll(*m_renderer));
}

void SessionFrameLink::landed(const TextureUploadQueue::Landed& landed)
{
    if (!landed.any)
        return;
    m_renderer->applyDirtyMarks(everySetMarksOfLink());
    if (const std::uint32_t maps = landed.meshMaps; maps != 0)
        m_host.postAfterFrame([this, maps] { m_host.announceBakeFinished(maps); });
}

TextureUploadQueue::Progress SessionFrameLink::uploadProgress() const
{
    return m_renderer ? m_uploads.progress(*m_renderer) : TextureUploadQueue::Progress{};
}

void SessionFrameLink::forwardPendingDabs(const StrokeRecordingInputs& in, RecordedTargets& recorded)
{
    if (m_pendingDabs.empty())
        return;
    std::vector<PaintOperation> dabs;
    dabs.swap(m_pendingDabs);
    recordPaintOperations(m_project, dabs, in, recorded);
    m_renderer->enqueuePaintOperations(dabs, in.camera);
}

void SessionFrameLink::handOverMarksAndBakes()
{
    if (m_marks.layersDirty || m_marks.composite) {
        m_renderer->applyDirtyMarks(m_marks);
        m_marks = render::FrameDirtyMarks{};
    }
    for (const auto& [set, mask] : m_bakeRequests)
        m_renderer->enqueueBake(set, mask);
    m_bakeRequests.clear();
}

bool SessionFrameLink::finishFrame()
{
    const bool more = m_renderer->moreFramesWanted() || !m_uploads.empty();
    if (const render::Renderer::BakeProgress p = m_renderer->bakeProgress(); p.running) {
        const int done = p.mapsDone, total = p.mapsTotal, ordinal = p.setOrdinal, count = p.setCount,
                  current = p.currentMap;
        const int64_t mapDone = p.mapWorkDone, mapTotal = p.mapWorkTotal;
        m_host.postAfterFrame([this, done, total, ordinal, count, current, mapDone, mapTotal] {
            m_host.announceBakeProgress(done, total, ordinal, count, current, mapDone, mapTotal);
        });
    } else {
        reportFinishedBakes();
    }
    checkLoadDrained(more);
    return more;
}

void SessionFrameLink::reportFinishedBakes()
{
    render::Renderer& r = *m_renderer;
    if (!m_project)
        return;
    const std::map<int, std::uint32_t> done = r.drainCompletedBakes();
    std::uint32_t all = 0;
    bool changed = false;
    for (const auto& [set, mask] : done) {
        all |= mask;
        m_host.bakeMapsCompleted(set, mask);
        if (!isValidSet(set))
            continue;
        changed = changed || mask != 0;
        TextureSet& ts = m_project->textureSets[size_t(set)];
        std::uint32_t present = 0; // maps their readers see from now on
        for (int m = 0; m < kBakedMapCount; ++m) {
            if (!(mask & (1u << m)))
                continue;
            if (ts.status[size_t(m)] == BakedMapStatus::NotBaked)
                present |= 1u << m;
            ts.status[size_t(m)] = BakedMapStatus::Baked;
            ts.linked[size_t(m)] = true;
            ts.meshMapSource[size_t(m)] = 0;
            ts.meshMapImageId[size_t(m)] = 0;
        }
        const int bakeRes = r.bakeResolution(set);
        if (bakeRes > 0)
            ts.bakeResolution = bakeRes;
        // A map that was there before was rewritten where it landed, and its readers were told then.
        if (r.meshMapsChanged(set, present))
            m_host.requestWork();
    }
    // Baked maps are document content, kept by a finished run and by a cancelled one alike: the
    // project has unsaved changes. Judged when delivered, so a notice that arrives after the
    // project was replaced is held back with the replacement's own.
    if (changed)
        m_host.postAfterFrame([this] { emitMutatedUnlessSuppressed(); });
    // The undo step is finished after the frame (a request made in between keeps it open).
    if (done.empty() && !r.takeBakeEnded())
        return;
    m_host.postAfterFrame([this] { m_host.bakeRunEnded(); });
    m_host.postAfterFrame([this, all] { m_host.announceBakeFinished(all); });
}

void SessionFrameLink::checkLoadDrained(bool moreWork)
{
    if (m_loadDrainPending) {
        if (m_uploads.empty() && m_renderer->resyncSettled()) {
            m_loadDrainPending = false;
            m_returnWhenIdle = true;
            // The replaced document's textures and buffers and the rebuild's scratch are gone by now; the
            // C library keeps their freed pages for reuse unless asked to give them back.
            if (moreWork)
                render::returnFreedMemory();
            m_host.postAfterFrame([this] { m_host.announceLoadDrained(); });
        } else {
            m_host.requestWork();
        }
    }
    // The work that goes on after the drain (composites and their mips, the dilation, the hierarchies'
    // uploads) frees its scratch as well: once none is left, those pages go back too, once.
    if (m_returnWhenIdle && !m_loadDrainPending && !moreWork) {
        m_returnWhenIdle = false;
        render::returnFreedMemory();
    }
}

// ---------------------------------------------------------------------------------------------
// Store access for commands

bool SessionFrameLink::endCancelledBake()
{
    if (!m_renderer || !m_host.makeFrameContextCurrent() || !m_renderer->endCancelledBake())
        return false;
    reportFinishedBakes();
    return true;
}

bool SessionFrameLink::bringStoreUpToDate(bool finishLayerRebuilds)
{
    if (!m_renderer || !m_host.makeFrameContextCurrent())
        return false;
    // The store is reconciled with the project as the marks so far describe it; the marks
    // themselves still go to the next frame.
    if (m_marks.layersDirty)
        m_renderer->markLayersDirty();
    if (finishLayerRebuilds)
        m_renderer->syncLayersIfDirty();
    else
        m_renderer->syncLayersLeavingReplays();
    applyPendingUploads();
    return true;
}

QImage SessionFrameLink::readTextureInto(const DocTextureKey& key, QImage into)
{
    return bringStoreUpToDate(key.kind != DocTextureKey::MeshMap) ? m_renderer->readTexture(key, std::move(into))
                                                                  : QImage();
}

QByteArray SessionFrameLink::readTextureRaw(const DocTextureKey& key)
{
    return bringStoreUpToDate(key.kind != DocTextureKey::MeshMap) ? m_renderer->readTextureRaw(key) : QByteArray();
}

bool SessionFrameLink::holdsNoTexture(const DocTextureKey& key)
{
    return bringStoreUpToDate() && !m_renderer->holdsTexture(key);
}

void SessionFrameLink::duplicateLayerTextures(int set, std::uint32_t sourceLayerId,
                                               std::uint32_t targetLayerId)
{
    if (isValidSet(set) && bringStoreUpToDate())
        m_renderer->duplicateLayerTextures(set, sourceLayerId, targetLayerId);
}

void SessionFrameLink::mergeLayerPaintInto(int set, std::uint32_t sourceLayerId, std::uint32_t targetLayerId,
                                            bool dilate)
{
    if (!isValidSet(set) || !bringStoreUpToDate())
        return;
    // The merge reads the source's evaluated mask: the marks so far go over now and the masks
    // they name are evaluated first.
    if (m_marks.layersDirty || m_marks.composite) {
        m_renderer->applyDirtyMarks(m_marks);
        m_marks = render::FrameDirtyMarks{};
    }
    m_renderer->ensureCompositeUpToDate();
    m_renderer->mergeLayerPaintInto(set, sourceLayerId, targetLayerId, dilate);
}

void SessionFrameLink::reseedLayerMask(int set, std::uint32_t layerId, bool initialBlack)
{
    if (isValidSet(set) && bringStoreUpToDate())
        m_renderer->reseedLayerMask(set, layerId, initialBlack);
}

void SessionFrameLink::dropTexture(const DocTextureKey& key)
{
    if (key.namesTexture() && isValidSet(key.setIndex) && bringStoreUpToDate())
        m_renderer->dropTexture(key);
}

void SessionFrameLink::markPaintKindOrphaned(int set, ChannelKind kind)
{
    if (m_renderer)
        m_renderer->markPaintKindOrphaned(set, kind);
}

void SessionFrameLink::clearPaintKindOrphan(int set, ChannelKind kind)
{
    if (m_renderer)
        m_renderer->clearPaintKindOrphan(set, kind);
}

bool SessionFrameLink::isPaintKindOrphaned(int set, ChannelKind kind) const
{
    if (!m_renderer)
        return false;
    return m_renderer->isPaintKindOrphaned(set, kind);
}

void SessionFrameLink::dropPaintTexturesForKind(int set, ChannelKind kind)
{
    if (m_renderer && m_host.makeFrameContextCurrent())
        m_renderer->dropPaintTexturesForKind(set, kind);
}

void SessionFrameLink::applySelectionState(int set, bool active, const std::vector<std::uint8_t>& mask,
                                            int size)
{
    m_host.applySelectionState(set, active, mask, size);
}

void SessionFrameLink::emitBakeUndoFinished(std::uint32_t mapsMask)
{
    mark(render::FrameDirtyMarks::layers() | render::FrameDirtyMarks::compositeOf(-1, true, true));
    m_host.postAfterFrame([this, mapsMask] { m_host.announceBakeFinished(mapsMask); });
}

} // namespace tsln
