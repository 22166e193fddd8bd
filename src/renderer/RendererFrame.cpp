#include "renderer/Renderer.h"
#include "renderer/RendererStages.h"

#include "mesh/Raycast.h"
#include "model/BakedMap.h"
#include "model/Project.h"
#include "render/FrameDirtyMarks.h"
#include "render/MeshMapReaders.h"
#include "render/PassStateScope.h"
#include "render/StrokeFrame.h"

#include <QElapsedTimer>
#include <QOpenGLFunctions_4_5_Core>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace tsln::render {

namespace {

double elapsedMs(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1000000.0;
}

// Mesh-renderer slot of a channel kind's composite, -1 for none.
int slotOfChannel(ChannelKind kind)
{
    switch (kind) {
    case ChannelKind::BaseColor: return MeshRenderer::kUnitBaseColor;
    case ChannelKind::Roughness: return MeshRenderer::kUnitRoughness;
    case ChannelKind::Metallic: return MeshRenderer::kUnitMetallic;
    case ChannelKind::Normal: return MeshRenderer::kUnitNormal;
    case ChannelKind::Height: return MeshRenderer::kUnitHeight;
    case ChannelKind::Emissive: return MeshRenderer::kUnitEmissive;
    case ChannelKind::Opacity: return MeshRenderer::kUnitOpacity;
    case ChannelKind::AmbientOcclusion: return MeshRenderer::kUnitAoPainted;
    }
    return -1;
}

int slotOfMeshMap(BakedMap map)
{
    switch (map) {
    case BakedMap::Normal: return MeshRenderer::kUnitBakeNormalTangent;
    case BakedMap::WorldNormal: return MeshRenderer::kUnitBakeWorldNormal;
    case BakedMap::AO: return MeshRenderer::kUnitBakeAO;
    case BakedMap::Curvature: return MeshRenderer::kUnitBakeCurvature;
    case BakedMap::Position: return MeshRenderer::kUnitBakePosition;
    case BakedMap::Thickness: return MeshRenderer::kUnitBakeThickness;
    case BakedMap::MaterialID: return MeshRenderer::kUnitId;
    }
    return -1;
}

QVector3D axisColor(int axis)
{
    switch (axis) {
    case 0: return {0.95f, 0.25f, 0.25f};
    case 1: return {0.25f, 0.95f, 0.25f};
    case 2: return {0.25f, 0.25f, 0.95f};
    default: return {0.25f, 0.25f, 0.25f};
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The frame

void Renderer::render(FrameInputs inputs)
{
    if (!m_initialized)
        return;
    FrameState& f = m_stages->frameState;

    const bool timed = m_timingEnabled && f.replayRequested;
    QElapsedTimer clock;
    qint64 preReplayNs = 0;
    if (timed) {
        m_gl->glFinish();
        clock.start();
    }

    // Where the work runs in steps, a frame draws what they made: the store's reconciliation and
    // the surface's and mesh's uploads wait for the next step, unless the frame hands over a
    // stroke's dabs, which paint into the store as it is then.
    const bool waits = inputs.longWork || strokeWorkQueued() ? prepareWork() : prepareDraw();

    if (timed) {
        m_gl->glFinish();
        preReplayNs = clock.nsecsElapsed();
        qInfo("[TSLN_TIMING] pre-replay (sync+gbuffer+alloc) = %.1f ms", double(preReplayNs) / 1000000.0);
    }

    m_lastViewportWidth = inputs.viewportWidth;
    m_lastViewportHeight = inputs.viewportHeight;
    m_lastViewProj = inputs.viewProj;
    m_lastCameraPos = inputs.cameraPos;
    m_documentWorkDeferred = !waits && !inputs.documentWork;
    if (!waits && inputs.documentWork && !inputs.longWork)
        m_documentWorkDeferred = runInputWork(inputs, inputs.workBudgetNs);
    else if (!waits && inputs.documentWork)
        runDocumentWork(inputs, inputs.workBudgetNs);
    else if (inputs.workBudgetNs <= 0)
        m_stages->frameBudget.endCall(false); // the frames that wait are no rest of a frame of work

    unbindComputeBindings();
    populatePbrTextures(inputs);
    completeDocumentInputs(inputs);
    runGradientPreview(inputs);
    m_stages->meshRenderer.render(inputs);
    runRequestedCapture(inputs);
    fireDocumentChanged();

    if (timed) {
        m_gl->glFinish();
        qInfo("[TSLN_TIMING] TOTAL resize frame = %.1f ms  (post-replay composite+draw = TOTAL - pre - replay)",
              elapsedMs(clock));
    }
}

bool Renderer::prepareWork(int64_t budgetNs)
{
    FrameState& f = m_stages->frameState;
    m_setupDeferred = false;
    checkActiveSet();
    m_stages->paintCoordinator.deleteDroppedTextures();
    runPendingGbufferRebuild();
    runPendingHighPolyBvhRebuild();
    // The bake's ray hierarchies are built on a worker; one finished since the last frame is uploaded.
    m_stages->bakeRenderer.advanceHierarchies();
    const uint64_t composites = m_stages->layerTextures.slicedCompositesMade();
    if (m_project)
        syncStore(m_compositeMadeInFrame == f.work.frames ? 0 : 1);
    // A large composite made by this step or the frame's start is an allocation as large as a
    // plane of the surface: the step starts no plane besides it.
    const bool allocated = m_stages->layerTextures.slicedCompositesMade() != composites
        || m_compositeAllocatedInFrame == f.work.frames;
    m_stages->meshRenderer.uploadMeshIfPending();
    ++f.work.frames;
    // While the active set's surface is rasterised on its worker, and then uploaded in bands over
    // the steps, and while a large canvas's composites are made a frame at a time, the passes wait and
    // the frame draws what the store holds; moreFramesWanted asks for the frames that pick it up.
    m_stages->gbufferBuilder.advance(budgetNs, !allocated);
    // A bake's surface is uploaded in bands the same way, in steps the canvas's leaves free.
    if (!m_stages->gbufferBuilder.rasterPending())
        m_stages->bakeSurfaces.advance(budgetNs, !allocated);
    // A finished raster whose first band waits for a step without a large composite keeps the
    // passes waiting too: a composite now would take its planes whole, in this one step.
    return m_stages->gbufferBuilder.rasterPending() || m_stages->layerTextures.compositesMissing();
}

bool Renderer::prepareDraw()
{
    FrameState& f = m_stages->frameState;
    checkActiveSet();
    ++f.work.frames;
    m_setupDeferred = setupPending();
    return m_setupDeferred || m_stages->gbufferBuilder.building();
}

bool Renderer::setupPending() const
{
    const FrameState& f = m_stages->frameState;
    // Without a project prepareWork leaves the store alone: of the store's changes, only the
    // surface's rebuild is set-up work then.
    const bool storeOrSurface = m_project ? storeChangePending() : f.gbufferRebuildPending;
    return storeOrSurface || f.highPolyBvhPending || m_stages->meshRenderer.uploadPending()
        || m_stages->gbufferBuilder.rasterPending();
}

bool Renderer::storeChangePending() const
{
    const FrameState& f = m_stages->frameState;
    return f.layersDirty || f.gbufferRebuildPending || m_stages->layerTextures.compositesMissing();
}

Renderer::WorkStep Renderer::runWork(int64_t budgetNs, bool passesWait)
{
    WorkStep step;
    if (!m_initialized)
        return step;
    FrameState& f = m_stages->frameState;
    const FrameState::WorkCounts before = f.work;
    // The store reconciled, a composite made, a G-buffer finished or a mesh taken over change what
    // the views show as much as a composite does.
    const bool storeChanging = storeChangePending();
    const bool rasterising = m_stages->gbufferBuilder.building();
    m_bakeLandedInWork = false;
    if (!prepareWork(budgetNs) && !passesWait) {
        // The passes put back the framebuffer bound now.
        const PassStateScope state(m_gl);
        m_documentWorkDeferred = false;
        runDocumentWork(outOfFrameInputs(state), std::max<int64_t>(1, budgetNs));
        unbindComputeBindings();
    }
    step.more = moreFramesWanted();
    const bool composited = f.work.compositeEpisodes != before.compositeEpisodes
        || f.work.compositeSlices != before.compositeSlices;
    step.shownChanged = storeChanging || (rasterising && !m_stages->gbufferBuilder.building()) || m_bakeLandedInWork
        || composited;
    step.waited = !step.shownChanged && f.work.replaySteps == before.replaySteps
        && f.work.bakeSlices == before.bakeSlices && !f.paintOpsWaiting;
    return step;
}

MeshRenderer::FrameInputs Renderer::outOfFrameInputs(const PassStateScope& state) const
{
    MeshRenderer::FrameInputs inputs;
    inputs.defaultFramebuffer = state.drawFramebuffer();
    inputs.viewportWidth = m_lastViewportWidth > 0 ? m_lastViewportWidth : state.viewport()[2];
    inputs.viewportHeight = m_lastViewportHeight > 0 ? m_lastViewportHeight : state.viewport()[3];
    inputs.viewProj = m_lastViewProj;
    inputs.invViewProj = m_lastViewProj.inverted();
    inputs.cameraPos = m_lastCameraPos;
    return inputs;
}

void Renderer::runDocumentWork(const MeshRenderer::FrameInputs& inputs, int64_t grantedNs)
{
    FrameState& f = m_stages->frameState;
    const bool timed = m_timingEnabled && f.replayRequested;
    QElapsedTimer clock;
    if (timed) {
        m_gl->glFinish();
        clock.start();
    }
    // Whatever long work runs in this call spends this one allowance, in the order it runs: the
    // time granted by whoever schedules the work, else the frame budget's share of a frame.
    const bool framed = grantedNs <= 0;
    FrameAllowance allowance(framed ? m_stages->frameBudget.beginCall() : grantedNs);
    // Dabs that wait for their smoothing inputs or source were handed over before any replay asked
    // for or taken up since (an undo of their stroke redraws the layer without them): the replay
    // waits until they are painted, so that they never land on its redraw.
    // Dabs handed over before a replay was asked for (a release leaves its stroke's last dabs to the
    // frames, and an undo may come before them) are painted before it, over the layer redraws open
    // when they came.
    if (f.paintOpsBeforeReplay && !f.paintOps.empty() && !f.paintOpsWaiting) {
        finishLayerReplays(&inputs);
        m_stages->paintCoordinator.run(inputs, f, m_project, true, &allowance);
    }
    if (f.paintOps.empty())
        f.paintOpsBeforeReplay = false;
    const bool dabsWait = f.paintOpsWaiting || f.paintOpsBeforeReplay;
    if (f.replayRequested && !dabsWait) {
        runReplayStep(inputs, &allowance);
        if (timed) {
            m_gl->glFinish();
            qInfo("[TSLN_TIMING] replay run() = %.1f ms", double(clock.nsecsElapsed()) / 1000000.0);
        }
    }

    // Dabs paint over finished layers, and their composite shows no layer half redrawn.
    if (!f.paintOps.empty() && !dabsWait)
        finishLayerReplays(&inputs);
    // A stroke's first smoothing batch waits while a worker builds the set's smoothing inputs, and
    // while its source is made in slices of this frame's budget.
    m_stages->paintCoordinator.run(inputs, f, m_project, true, &allowance);

    bool readersMarked = false;
    if (!f.bakeQueue.empty() || f.bakeRunning) {
        m_stages->bakeCoordinator.run(f, m_project, &allowance);
        ++f.work.bakeSteps;
        // Slices draw into the bake's scratch; only a finished map rewrites what reads it, and only
        // once it is present: a map baked for the first time is read from the end of its run on
        // (the session marks it baked then).
        if (const int set = m_stages->bakeCoordinator.landedSet(); set >= 0) {
            const int map = m_stages->bakeCoordinator.landedMap();
            if (meshMapPresent(set, map))
                readersMarked = meshMapsChanged(set, 1u << map);
            m_bakeLandedInWork = true;
        }
    }
    // A surface at a bake's size holds as much memory as the canvas's: no bake keeps it, whether it
    // ended in this step or was cancelled between steps.
    if (!f.bakeRunning && f.bakeQueue.empty())
        m_stages->bakeSurfaces.invalidateAll();
    // A full replay rewrites every layer: a composite made before it ends would be thrown away
    // (after an open that was the whole composite and dilation, done twice). A layer being redrawn
    // keeps its old composite until it is whole.
    const bool layersOpen = RecipeReplayCoordinator::layerReplaysOpen(f);
    const bool held = layersOpen || fullReplayPending();
    if ((readersMarked && !layersOpen) || (f.compositeDirty && !held))
        runCompositeEpisode(inputs, &allowance);
    else if (compositeWorkOpen() && !held)
        continueCompositeWork(inputs, allowance);
    // The rest of the frame (drawing, input) until the next call sizes the next frame's budget.
    if (framed)
        m_stages->frameBudget.endCall(f.replayRequested || f.bakeRunning || f.paintOpsWaiting ||
                                      compositeWorkOpen());
}

bool Renderer::runInputWork(const MeshRenderer::FrameInputs& inputs, int64_t grantedNs)
{
    FrameState& f = m_stages->frameState;
    FrameAllowance allowance(std::max<int64_t>(1, grantedNs));
    const size_t queuedDabs = f.paintOps.size();
    const size_t queuedEvents = f.strokeEvents.size();
    // Dabs paint over finished layers, as in a step; while earlier dabs wait, no layer is finished
    // under them.
    if (queuedDabs > 0 && !f.paintOpsWaiting)
        finishLayerReplays(&inputs);
    // A large canvas's smoothing source is long work: its slices are the steps', the dabs wait.
    m_stages->paintCoordinator.run(inputs, f, m_project, true, &allowance, false);
    // Only a composite that dabs or a stroke's end of this frame asked for is made here; one that
    // an edit asked for, and slices left open, wait for the next step with the rest.
    const bool painted = f.paintOps.size() < queuedDabs || f.strokeEvents.size() < queuedEvents;
    const bool held = RecipeReplayCoordinator::layerReplaysOpen(f) || fullReplayPending();
    if (painted && f.compositeDirty && !held)
        runCompositeEpisode(inputs, &allowance);
    return documentWorkLeft();
}

bool Renderer::longWorkOpen() const
{
    const FrameState& f = m_stages->frameState;
    return f.replayRequested || f.bakeRunning || compositeWorkOpen() || f.paintOpsWaiting;
}

bool Renderer::documentWorkLeft() const
{
    const FrameState& f = m_stages->frameState;
    return longWorkOpen() || !f.bakeQueue.empty() || f.compositeDirty || !f.paintOps.empty();
}

bool Renderer::compositeWorkOpen() const
{
    return m_stages->maskEvaluationCoordinator.hasOpenWork() || m_stages->compositeCoordinator.hasOpenWork();
}

void Renderer::continueCompositeWork(const MeshRenderer::FrameInputs& inputs, FrameAllowance& allowance)
{
    FrameState& f = m_stages->frameState;
    ++f.work.compositeSlices;
    MaskEvaluationCoordinator& masks = m_stages->maskEvaluationCoordinator;
    CompositeCoordinator& composites = m_stages->compositeCoordinator;
    const bool masksOpen = masks.hasOpenWork();
    if (masksOpen) {
        masks.runOpenWork(f, m_project, &allowance);
        composites.holdSets(masks.openSets());
        // The frame's budget went to the masks.
        if (masks.hasOpenWork())
            return;
    }
    // The masks' gutters follow their last layer, the composites' their last tile.
    if ((composites.runOpenWork(m_project, &allowance) || masksOpen) && m_stages->gbufferBuilder.ready())
        composites.runDilation(inputs, f, m_project);
}

void Renderer::finishCompositeWork()
{
    const bool masksOpen = finishCompositeMasks();
    if ((m_stages->compositeCoordinator.finishOpenWork(m_project) || masksOpen) && m_stages->gbufferBuilder.ready())
        m_stages->compositeCoordinator.runDilation(MeshRenderer::FrameInputs(), m_stages->frameState, m_project);
}

bool Renderer::finishCompositeMasks()
{
    const bool masksOpen = m_stages->maskEvaluationCoordinator.hasOpenWork();
    m_stages->maskEvaluationCoordinator.finishOpenWork(m_stages->frameState, m_project);
    m_stages->compositeCoordinator.holdSets({});
    return masksOpen;
}

void Renderer::dropCompositeWork()
{
    m_stages->maskEvaluationCoordinator.dropOpenWork();
    m_stages->compositeCoordinator.holdSets({});
    m_stages->compositeCoordinator.dropOpenWork();
}

void Renderer::runReplayStep(const MeshRenderer::FrameInputs& inputs, FrameAllowance* allowance)
{
    ++m_stages->frameState.work.replaySteps;
    if (m_stages->recipeReplayCoordinator.run(inputs, m_stages->frameState, m_project, allowance))
        completeReplay();
}

void Renderer::completeReplay()
{
    FrameState& f = m_stages->frameState;
    f.replayRequested = false;
    f.replayLayers.clear();
    f.replayLayerJobs.clear();
    f.replayLayerStrokeCursor = 0;
    m_stages->recipeReplayCoordinator.releaseScratch();
    if (m_project) {
        for (int s = 0; s < int(m_project->textureSets.size()); ++s)
            ++f.changeCounters[s];
    }
}

void Renderer::finishLayerReplays(const MeshRenderer::FrameInputs* frameInputs)
{
    FrameState& f = m_stages->frameState;
    // Outside a frame, the queued dabs are painted too (those that wait for their smoothing inputs
    // or source, and a released stroke's last ones, left to the next frame), so that readers and
    // writers of the store see every dab handed over. They go first: a job taken up while they wait
    // came after them (an undo of their stroke redraws the layer without them).
    const bool dabsQueued = !frameInputs && !f.paintOps.empty();
    if (!m_initialized || !m_project || (f.replayLayerJobs.empty() && !dabsQueued))
        return;
    if (frameInputs) {
        if (m_stages->recipeReplayCoordinator.finishLayerJobs(*frameInputs, f, m_project))
            completeReplay();
        return;
    }
    // The passes restore the framebuffer bound now; dabs recorded without a camera take the last
    // frame's, as they would in the next frame.
    const PassStateScope state(m_gl);
    const MeshRenderer::FrameInputs inputs = outOfFrameInputs(state);
    if (dabsQueued)
        m_stages->paintCoordinator.run(inputs, f, m_project);
    if (m_stages->recipeReplayCoordinator.finishLayerJobs(inputs, f, m_project))
        completeReplay();
}

bool Renderer::fullReplayPending() const
{
    return RecipeReplayCoordinator::fullReplayPending(m_stages->frameState);
}

void Renderer::requestLayerReplay(int set, uint32_t layerId)
{
    FrameState& f = m_stages->frameState;
    f.paintOpsBeforeReplay = f.paintOpsBeforeReplay || !f.paintOps.empty();
    // An empty list asks for a full replay; a layer added to it would cut it down to that layer.
    if (f.replayRequested && !f.fullReplayActive && !RecipeReplayCoordinator::layerReplaysOpen(f))
        return;
    f.replayRequested = true;
    RecipeReplayCoordinator::supersedeLayerJob(f, set, layerId);
    f.replayLayers.insert({set, layerId});
}

void Renderer::replayLayerNow(int set, uint32_t layerId)
{
    requestLayerReplay(set, layerId);
    FrameState& f = m_stages->frameState;
    if (m_initialized && m_project && f.paintOpsBeforeReplay && !f.paintOps.empty() && !f.paintOpsWaiting) {
        // The dabs handed over before this request are painted before its redraw is taken up, over
        // the redraws open when they came (every take-up paints the dabs queued before it).
        const PassStateScope state(m_gl);
        const MeshRenderer::FrameInputs inputs = outOfFrameInputs(state);
        if (m_stages->recipeReplayCoordinator.finishLayerJobs(inputs, f, m_project))
            completeReplay();
        m_stages->paintCoordinator.run(inputs, f, m_project);
        f.paintOpsBeforeReplay = false;
    }
    if (m_project && !f.replayLayers.empty())
        RecipeReplayCoordinator::takeUpLayerRequests(f, m_project);
}

void Renderer::checkActiveSet()
{
    const TextureSet* set = activeTextureSet();
    if (!set)
        return;
    const int resolution = set->resolution > 0 ? set->resolution : 1;
    const int index = m_project->activeTextureSetIndex;
    if (resolution == m_lastResolution && index == m_lastActiveSet)
        return;
    FrameState& f = m_stages->frameState;
    f.gbufferRebuildPending = true;
    f.compositeDirty = true;
    f.compositeChannels.clear();
    if (resolution == m_lastResolution)
        f.dirtySets.insert(index);
    m_lastResolution = resolution;
    m_lastActiveSet = index;
}

void Renderer::reconcileLayers(int compositeLimit)
{
    // An upload begun before the edit being reconciled lands first, as a whole one would have.
    finishUpload();
    FrameState& f = m_stages->frameState;
    if (m_storeFromOtherProject) {
        dropCompositeWork();
        f.replayLayerStrokeCursor = 0;
        m_stages->layerTextures.syncToProject(nullptr);
        m_storeFromOtherProject = false;
    }
    const std::set<int32_t> newComposites = m_stages->layerTextures.syncToProject(m_project, compositeLimit);
    // A fill value written over a copy that strokes painted: the strokes go on again over it.
    for (const auto& [set, layerId] : m_stages->layerTextures.takeFillLayersToReplay())
        requestLayerReplay(set, layerId);
    m_stages->gbufferBuilder.setCacheSize(std::max(kMinGbufferCacheSize, int(m_project->textureSets.size())));
    f.layersDirty = false;
    dropEndedStrokeTiles(f);
    f.dirtyTiles.clear();
    // Reconciling changes no composited pixel by itself: the edit that changed the document marked
    // what it changes. Only a composite that was just made (and holds nothing) must be filled.
    for (int32_t set : newComposites)
        markTexturesWritten(set);
}

void Renderer::syncLayersIfDirty()
{
    syncLayers(render::LayerTextures::kEveryComposite);
    finishLayerReplays();
}

void Renderer::syncLayersLeavingReplays()
{
    syncLayers(render::LayerTextures::kEveryComposite);
}

bool Renderer::syncLayersForFrame()
{
    const uint64_t composites = m_stages->layerTextures.slicedCompositesMade();
    syncLayers(1);
    m_compositeMadeInFrame = m_stages->frameState.work.frames;
    if (m_stages->layerTextures.slicedCompositesMade() == composites)
        return false;
    m_compositeAllocatedInFrame = m_compositeMadeInFrame;
    return true;
}

void Renderer::syncLayers(int compositeLimit)
{
    if (!m_initialized)
        return;
    // A pending mesh change releases every document texture; take it over now, before the caller
    // writes pixels that the next frame would otherwise wipe.
    checkActiveSet();
    m_stages->paintCoordinator.deleteDroppedTextures();
    runPendingGbufferRebuild();
    if (m_project)
        syncStore(compositeLimit);
}

void Renderer::syncStore(int compositeLimit)
{
    if (m_stages->frameState.layersDirty) {
        reconcileLayers(compositeLimit);
        return;
    }
    if (!m_stages->layerTextures.compositesMissing())
        return;
    for (int32_t set : m_stages->layerTextures.makeMissingComposites(compositeLimit))
        markTexturesWritten(set);
}

void Renderer::ensureCompositeUpToDate()
{
    if (!m_initialized)
        return;
    syncLayersIfDirty();
    if (m_stages->frameState.compositeDirty)
        runCompositeEpisode(MeshRenderer::FrameInputs());
    // What a reader sees is finished: the open work's last masks and tiles, their dilation and mips.
    finishCompositeWork();
}

bool Renderer::meshMapPresent(int set, int map) const
{
    if (!m_project || set < 0 || size_t(set) >= m_project->textureSets.size() || map < 0 || map >= kBakedMapCount)
        return false;
    const TextureSet& ts = m_project->textureSets[size_t(set)];
    return size_t(map) < ts.status.size() && ts.status[size_t(map)] != BakedMapStatus::NotBaked;
}

bool Renderer::meshMapsChanged(int set, uint32_t mapBits)
{
    if (!m_project || set < 0 || size_t(set) >= m_project->textureSets.size())
        return false;
    const MeshMapReaders readers = meshMapReaders(m_project->textureSets[size_t(set)], mapBits);
    if (readers.empty())
        return false;
    FrameState& f = m_stages->frameState;
    // The channels that read the maps, and nothing else of the set; with no effect or pre-lit result
    // reused, as those read the maps too. The masks that read them are evaluated beside whatever
    // else the episode evaluates.
    applyFrameDirtyMarks(f, FrameDirtyMarks::compositeChannels(set, readers.channels));
    f.lightDirtyMarks = false;
    if (!readers.maskLayers.empty()) {
        f.mapReaderMasks[set].insert(readers.maskLayers.begin(), readers.maskLayers.end());
        // Cached mask filter results are keyed on this counter: new pixels must not meet an old result.
        ++f.changeCounters[set];
    }
    return true;
}

void Renderer::advanceCountersOfChangedBakes()
{
    if (!m_project)
        return;
    FrameState& f = m_stages->frameState;
    for (int set = 0; set < int(m_project->textureSets.size()); ++set) {
        const TextureSet& ts = m_project->textureSets[size_t(set)];
        // What MaskEvaluationCoordinator::bakeIfPresent hands a mask: a map's texture unless it is
        // not baked. Cleared, reset or dropped maps change it without a texel being written.
        std::array<uint32_t, kBakedMapCount> present{};
        for (int m = 0; m < kBakedMapCount; ++m) {
            if (size_t(m) < ts.status.size() && ts.status[size_t(m)] != BakedMapStatus::NotBaked)
                present[size_t(m)] = m_stages->layerTextures.bakeTex(set, BakedMap(m));
        }
        std::vector<uint32_t>& seen = f.bakesReadByMasks[set];
        if (std::equal(present.begin(), present.end(), seen.begin(), seen.end()))
            continue;
        seen.assign(present.begin(), present.end());
        ++f.changeCounters[set];
    }
}

void Renderer::runCompositeEpisode(const MeshRenderer::FrameInputs& inputs, FrameAllowance* allowance)
{
    FrameState& f = m_stages->frameState;
    ++f.work.compositeEpisodes;
    // A stroke composites its tiles over the masks of its set as far as they can be finished at once;
    // a surface gather of the set, other sets' masks and the composite work go on in slices after it.
    if (!f.dirtyTiles.empty() && m_project)
        m_stages->maskEvaluationCoordinator.finishForStroke(f, m_project, m_project->activeTextureSetIndex);
    // The counters are read by the mask evaluation alone: an episode that skips it looks at no bake.
    // Masks whose mesh maps changed are evaluated when the others are not.
    if (!f.skipMaskEvaluation) {
        advanceCountersOfChangedBakes();
        m_stages->maskEvaluationCoordinator.run(inputs, f, m_project, allowance);
    } else if (!f.mapReaderMasks.empty()) {
        advanceCountersOfChangedBakes();
        m_stages->maskEvaluationCoordinator.runLayers(f, m_project, f.mapReaderMasks, allowance);
    }
    f.mapReaderMasks.clear();
    m_stages->compositeCoordinator.holdSets(m_stages->maskEvaluationCoordinator.openSets());
    m_stages->compositeCoordinator.runComposite(inputs, f, m_project, allowance);
    if (m_stages->gbufferBuilder.ready())
        m_stages->compositeCoordinator.runDilation(inputs, f, m_project);
    f.compositeDirty = false;
    f.dirtySets.clear();
    f.compositeChannels.clear();
    if (f.endedStrokeSet >= 0) {
        f.endedStrokeSet = -1;
        f.dirtyTiles.clear();
    }
    f.skipMaskEvaluation = false;
    f.lightDirtyMarks = false;
    f.staleCacheSets.clear();
    f.allCachesStale = false;
}

// ---------------------------------------------------------------------------------------------
// Rebuilds

void Renderer::runPendingGbufferRebuild()
{
    FrameState& f = m_stages->frameState;
    if (!f.gbufferRebuildPending)
        return;
    f.gbufferRebuildPending = false;
    const int set = std::max(0, m_lastActiveSet);

    if (!m_mesh) {
        m_stages->gbufferBuilder.destroyResources();
        m_stages->bakeSurfaces.destroyResources();
        m_stages->paintBvh.clear();
        m_stages->paintReach.clear();
        m_stages->bakeRenderer.setLowPolyMesh(nullptr);
        m_gbufferMesh.reset();
        m_tileListResolution = 0;
        return;
    }

    if (m_mesh == m_gbufferMesh) {
        prepareGbufferForSet(set, m_lastResolution);
        if (m_lastResolution != m_tileListResolution && m_lastResolution > 0) {
            m_stages->paintBvh.buildTileLists(*m_mesh, m_lastResolution, kTileListTileSize);
            m_tileListResolution = m_lastResolution;
        }
        return;
    }

    // Entries already made for this mesh (a view asked before this frame) stay.
    m_stages->gbufferBuilder.keepOnly(m_mesh);
    m_stages->bakeSurfaces.keepOnly(m_mesh);
    dropCompositeWork();
    f.replayLayerStrokeCursor = 0; // the layer under way is redrawn whole into the new store
    m_stages->layerTextures.syncToProject(nullptr);
    f.layersDirty = true;
    prepareGbufferForSet(set, m_lastResolution);
    m_stages->paintBvh.build(*m_mesh);
    m_stages->paintReach.build(m_mesh, m_stages->paintBvh);
    m_stages->bakeRenderer.beginLowPolyMesh(m_mesh);
    if (m_lastResolution > 0) {
        m_stages->paintBvh.buildTileLists(*m_mesh, m_lastResolution, kTileListTileSize);
        m_tileListResolution = m_lastResolution;
    } else {
        m_tileListResolution = 0;
    }
    m_gbufferMesh = m_mesh;
}

void Renderer::runPendingHighPolyBvhRebuild()
{
    FrameState& f = m_stages->frameState;
    if (!f.highPolyBvhPending)
        return;
    f.highPolyBvhPending = false;
    m_stages->bakeRenderer.beginHighPolyMesh(m_highPolyMesh);
}

void Renderer::prepareGbufferForSet(int set, int resolution)
{
    if (!m_mesh || set < 0 || resolution <= 0)
        return;
    GBufferBuilder& builder = m_stages->gbufferBuilder;
    builder.prepare(set, m_mesh, resolution);
    // A small canvas is not worth a thread: it is built now, as every reader expects.
    if (!builder.building())
        builder.gbufferFor(set, m_mesh, resolution);
}

bool Renderer::ensureGbufferForSet(int set, int resolution)
{
    if (!m_mesh || set < 0 || resolution <= 0)
        return true;
    // A large surface is rasterised on its worker and uploaded in bands by the steps (prepareWork);
    // a small or cached one is made current now.
    GBufferBuilder& builder = m_stages->bakeSurfaces;
    builder.prepare(set, m_mesh, resolution);
    if (builder.rasterPending())
        return false;
    builder.gbufferFor(set, m_mesh, resolution);
    return true;
}

GBufferBuilder::View Renderer::activeGbufferView()
{
    const TextureSet* set = activeTextureSet();
    if (!m_mesh || !set)
        return {};
    return m_stages->gbufferBuilder.gbufferFor(m_project->activeTextureSetIndex, m_mesh,
                                               std::max(1, set->resolution));
}

GBufferBuilder::View Renderer::activeGbufferViewIfBuilt() const
{
    const TextureSet* set = activeTextureSet();
    if (!m_mesh || !set)
        return {};
    return m_stages->gbufferBuilder.cachedView(m_project->activeTextureSetIndex, m_mesh, std::max(1, set->resolution));
}

GBufferBuilder::View Renderer::activeGbufferSurfaceView()
{
    const TextureSet* set = activeTextureSet();
    if (!m_mesh || !set)
        return {};
    return m_stages->gbufferBuilder.gbufferWithCpuSurface(m_project->activeTextureSetIndex, m_mesh,
                                                          std::max(1, set->resolution));
}

void Renderer::unbindComputeBindings()
{
    if (!m_gl)
        return;
    for (GLuint unit = 0; unit < 8; ++unit)
        m_gl->glBindImageTexture(unit, 0, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R8);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, 0);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, 0);
}

// ---------------------------------------------------------------------------------------------
// Frame inputs from the document

void Renderer::populatePbrTextures(MeshRenderer::FrameInputs& fi)
{
    if (!m_project || m_project->textureSets.empty())
        return;
    const std::vector<TextureSet>& sets = m_project->textureSets;
    const size_t count = sets.size();
    fi.pbrTexturesPerSet.assign(count, MeshRenderer::PbrTextures{});
    fi.aoBakeModePerSet.assign(count, 0);
    fi.heightDepthPerSet.assign(count, 0.0f);

    bool anySelection = false;
    for (size_t s = 0; s < count; ++s) {
        const TextureSet& set = sets[s];
        const int32_t index = int32_t(s);
        MeshRenderer::PbrTextures& units = fi.pbrTexturesPerSet[s];
        fi.aoBakeModePerSet[s] = set.aoBakeMode;
        fi.heightDepthPerSet[s] = set.heightDepth;
        for (size_t c = 0; c < set.channels.size(); ++c) {
            const GLuint tex = m_stages->layerTextures.compositeTex(index, int32_t(c));
            const int slot = slotOfChannel(set.channels[c].kind);
            if (tex != 0 && slot >= 0)
                units[size_t(slot)] = tex;
        }
        for (int m = 0; m < kBakedMapCount; ++m) {
            const GLuint tex = shownMeshMap(index, BakedMap(m));
            if (set.linked[size_t(m)] && tex != 0)
                units[size_t(slotOfMeshMap(BakedMap(m)))] = tex;
        }
        const Layer* active = set.layerStack.activeLayer();
        if (active && active->mask)
            units[MeshRenderer::kUnitMask] = m_stages->layerTextures.maskTex(index, active->id);
        if (m_stages->layerTextures.hasSelection(index)) {
            units[MeshRenderer::kUnitSelection] = m_stages->layerTextures.selectionTex(index);
            anySelection = anySelection || units[MeshRenderer::kUnitSelection] != 0;
        }
    }

    const int activeIndex = m_project->activeTextureSetIndex;
    if (activeIndex >= 0 && size_t(activeIndex) < count) {
        fi.pbrTextures = fi.pbrTexturesPerSet[size_t(activeIndex)];
        fi.aoBakeMode = fi.aoBakeModePerSet[size_t(activeIndex)];
        fi.heightDepth = fi.heightDepthPerSet[size_t(activeIndex)];
        fi.selectionOverlay = anySelection;
    }
}

void Renderer::completeDocumentInputs(MeshRenderer::FrameInputs& fi)
{
    fi.showSymmetryGizmo = false;
    fi.symmetryLinePoints.clear();
    if (!m_project)
        return;
    const std::vector<TextureSet>& sets = m_project->textureSets;
    fi.setVisible.resize(sets.size());
    for (size_t s = 0; s < sets.size(); ++s)
        fi.setVisible[s] = sets[s].visible;
    fi.lighting = m_project->lighting;
    if (m_mesh && m_project->symmetry.enabled)
        fillSymmetryOverlay(fi);
}

void Renderer::fillSymmetryOverlay(MeshRenderer::FrameInputs& fi)
{
    const SymmetrySettings& sym = m_project->symmetry;
    const Mesh& mesh = *m_mesh;
    const QVector3D lo(mesh.boundsMin[0], mesh.boundsMin[1], mesh.boundsMin[2]);
    const QVector3D hi(mesh.boundsMax[0], mesh.boundsMax[1], mesh.boundsMax[2]);
    const QVector3D centre = (lo + hi) * 0.5f + QVector3D(sym.axisOffset[0], sym.axisOffset[1], sym.axisOffset[2]);
    QVector3D normal(0.0f, 0.0f, 0.0f);
    if (sym.axis >= 0 && sym.axis <= 2)
        normal[sym.axis] = 1.0f;

    const QVector3D half = (hi - lo) * 0.5f;
    float extent = std::max({std::max(0.0f, half.x()), half.y(), half.z()});
    if (!(extent > 0.0f))
        extent = 1.0f;
    const QVector3D colour = axisColor(sym.axis);

    if (sym.type == 1) {
        if (sym.showIntersection) {
            fi.symmetryLinePoints = {centre - extent * normal, centre + extent * normal};
            fi.symmetryLineColor = QVector4D(colour, 0.95f);
            fi.symmetryLineDepthTest = false;
        }
        return;
    }

    if (sym.showPlane) {
        fi.showSymmetryGizmo = true;
        fi.symmetryGizmoAxisLine = false;
        fi.symmetryGizmoCenter = centre;
        fi.symmetryGizmoAxis = normal;
        fi.symmetryGizmoHalfExtent = extent;
        fi.symmetryGizmoColor = QVector4D(colour, 0.28f);
    }
    if (sym.showIntersection) {
        if (m_symmetryKeyMesh != &mesh || m_symmetryKeyAxis != sym.axis || m_symmetryKeyOffset != sym.axisOffset) {
            const auto cut = Raycaster::planeMeshIntersection({centre.x(), centre.y(), centre.z()},
                                                              {normal.x(), normal.y(), normal.z()}, mesh);
            m_symmetryLineCache.clear();
            m_symmetryLineCache.reserve(cut.size());
            for (const auto& p : cut)
                m_symmetryLineCache.emplace_back(p[0], p[1], p[2]);
            m_symmetryKeyMesh = &mesh;
            m_symmetryKeyAxis = sym.axis;
            m_symmetryKeyOffset = sym.axisOffset;
            ++m_symmetryLineCuts;
        }
        fi.symmetryLinePoints = m_symmetryLineCache;
        fi.symmetryLineColor = QVector4D(colour, 0.95f);
        fi.symmetryLineDepthTest = true;
    }
}

} // namespace tsln::render
