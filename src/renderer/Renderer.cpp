/*
 * Builds and tears down the renderer's GL objects, and turns the requests made between frames into
 * flags and queues. Nearly all of these live in the one FrameState inside RendererStages: setters
 * such as setProject(), setMesh() and enqueueBake() only mark what is stale or waiting, and the
 * progress and idle queries read the same state back. Stages are built by the constructor without
 * GL calls, then initialize() makes their GL objects and shutdown() releases them, both guarded by
 * m_initialized. The coordinators work on sibling stages through pointers, so the stages have to
 * stay at one address for the renderer's lifetime.
 */
#include "renderer/Renderer.h"

#include "renderer/RendererSelection.h"
#include "renderer/RendererStages.h"

#include "model/Project.h"
#include "render/GlShaderUtil.h"
#include "render/MaskEvaluationRules.h"
#include "render/StrokeFrame.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tsln::render {

// Members are initialised in the order the struct declares them, not the order written here.
// paintServices() runs inside this list and reads `gl`, so `gl` has to be declared ahead of the
// coordinators; the other stages only have their addresses taken.
RendererStages::RendererStages(QOpenGLFunctions_4_5_Core* gl, BakeSettings* bakeSettings,
                               std::function<bool(int, int)> ensureGbuffer)
    : gl(gl), meshRenderer(gl), gbufferBuilder(gl), bakeSurfaces(gl), compositeRenderer(gl), dilationRenderer(gl),
      smoothGatherRenderer(gl), maskRenderer(gl), bakeRenderer(gl), paintRenderer(gl), layerTextures(gl),
      textureTransfer(gl), histogramBuilder(gl), meshMapThumbnails(gl),
      bakeCoordinator(gl, &bakeRenderer, &bakeSurfaces, &layerTextures, &dilationRenderer, bakeSettings,
                      std::move(ensureGbuffer)),
      canvasPasses(gl), uvProjectionPasses(gl),
      maskEvaluationCoordinator(gl, &maskRenderer, &layerTextures, &gbufferBuilder, &smoothGatherRenderer,
                                &imageLibrary),
      compositeCoordinator(gl, &compositeRenderer, &dilationRenderer, &gbufferBuilder, &layerTextures,
                           &maskRenderer, &imageLibrary),
      recipeReplayCoordinator(paintServices()), paintCoordinator(paintServices(), &paintBvh)
{
    // These two get their context only now, after the coordinators have been handed &imageLibrary
    // and &alphaLibrary. A coordinator's constructor therefore must not use either library.
    alphaLibrary.gl = gl;
    imageLibrary.gl = gl;
}

// Called once for the replay coordinator and once for the paint coordinator. Both bundles hold the
// same addresses, so live strokes and replayed ones go through the same stages and textures.
PaintServices RendererStages::paintServices()
{
    PaintServices services;
    services.gl = gl;
    services.paint = &paintRenderer;
    services.textures = &layerTextures;
    services.meshes = &meshRenderer;
    services.alphas = &alphaLibrary;
    services.images = &imageLibrary;
    services.gbuffers = &gbufferBuilder;
    services.masks = &maskRenderer;
    services.dilation = &dilationRenderer;
    services.gather = &smoothGatherRenderer;
    services.reach = &paintReach;
    // A callback rather than a pointer: compositeCoordinator is reached only when a gutter map is
    // asked for, which must not happen before the stages are fully built.
    services.gutterMap = [this](int set, const GBufferView& view) {
        return compositeCoordinator.gutterMapFor(set, view);
    };
    return services;
}

// m_stages is declared before m_bakeSettings, so the stages receive the address of settings not
// yet constructed, and a lambda over a half-built renderer. They may keep both but must not use
// them during construction.
Renderer::Renderer(QOpenGLFunctions_4_5_Core* gl)
    : m_gl(gl),
      m_stages(std::make_unique<RendererStages>(
          gl, &m_bakeSettings, [this](int set, int resolution) { return ensureGbufferForSet(set, resolution); })),
      m_timingEnabled(timingFromEnvironment())
{
}

Renderer::~Renderer()
{
    // After shutdown() the name is 0 and nothing happens here. If it is still set, the delete
    // needs the owner's context to be current.
    if (m_sampler != 0 && m_gl)
        m_gl->glDeleteSamplers(1, &m_sampler);
}

bool Renderer::timingFromEnvironment()
{
    // Only the variable's presence counts, so TSLN_TIMING=0 turns timing on too. The static keeps
    // the first answer, and a later change of the environment has no effect.
    static const bool enabled = std::getenv("TSLN_TIMING") != nullptr;
    return enabled;
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

const char* Renderer::debugTypeName(GLenum type)
{
    switch (type) {
    case GL_DEBUG_TYPE_ERROR: return "ERROR";
    case GL_DEBUG_TYPE_DEPRECATED_BEHAVIOR: return "DEPRECATED";
    case GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR: return "UNDEF-BEHAV";
    case GL_DEBUG_TYPE_PORTABILITY: return "PORTABILITY";
    case GL_DEBUG_TYPE_PERFORMANCE: return "PERF";
    case GL_DEBUG_TYPE_OTHER: return "OTHER";
    case GL_DEBUG_TYPE_MARKER: return "MARKER";
    default: return "?";
    }
}

void Renderer::debugMessage(GLenum, GLenum type, GLuint id, GLenum severity, GLsizei, const GLchar* message,
                            const void*)
{
    // initialize() enables messages of every severity, so this is where notifications are filtered
    // out.
    if (severity == GL_DEBUG_SEVERITY_NOTIFICATION)
        return;
    qWarning("[GL %s][%s][id=%u] %s", "GL", debugTypeName(type), id, message ? message : "");
}

uint64_t Renderer::uploadRingSlotBytes()
{
    bool ok = false;
    // Only a plain decimal number below the default is taken: "4096" gives slots of 4096 bytes,
    // while "0", text that is not a number, or 67108864 and above give the default of 64 MiB.
    const qulonglong bytes = qEnvironmentVariable(kUploadRingSlotBytesVariable).toULongLong(&ok);
    return ok && bytes > 0 && bytes < kUploadRingSlotBytes ? bytes : kUploadRingSlotBytes;
}

void Renderer::initialize()
{
    if (m_initialized || !m_gl)
        return;

    m_gl->glEnable(GL_DEBUG_OUTPUT);
    // Synchronous output makes the driver call debugMessage() on the calling thread, inside the GL
    // call that raised the message, so a breakpoint there shows the culprit on the stack.
    m_gl->glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    m_gl->glDebugMessageCallback(&Renderer::debugMessage, nullptr);
    m_gl->glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);

    m_stages->meshRenderer.initialize();
    m_stages->gbufferBuilder.initialize();
    m_stages->bakeSurfaces.initialize();
    m_stages->bakeSurfaces.setCacheSize(1); // one set is baked at a time
    m_stages->compositeRenderer.initialize();
    m_stages->dilationRenderer.initialize();
    m_stages->smoothGatherRenderer.initialize();
    m_stages->maskRenderer.initialize();
    m_stages->bakeRenderer.initialize();
    m_stages->paintRenderer.initialize();
    m_stages->layerTextures.initialize();
    m_stages->textureTransfer.initialize();
    m_stages->histogramBuilder.initialize();
    m_stages->meshMapThumbnails.initialize();

    // An earlier ring is released before the new one is allocated, so the two never hold their
    // buffers at once.
    m_stages->uploadRing.reset();
    m_stages->uploadRing = std::make_unique<tiles::PboRing>(m_gl, kUploadRingSlots, uploadRingSlotBytes());
    // A ring without buffers is how a failed allocation shows. It is turned into a null ring, so
    // code that uploads has to test the pointer and not the ring's contents.
    if (m_stages->uploadRing->buffers.empty()) {
        qWarning("Renderer: PboRing allocation failed; falling back to synchronous texture uploads");
        m_stages->uploadRing.reset();
    }

    m_gl->glCreateSamplers(1, &m_sampler);
    m_gl->glSamplerParameteri(m_sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    m_gl->glSamplerParameteri(m_sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamping keeps linear filtering at a canvas border from blending in texels of the opposite
    // edge.
    m_gl->glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    m_gl->glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Both stages borrow the sampler's name and this class owns it; shutdown() has to set their
    // copies back to 0.
    m_stages->maskRenderer.linearClampSampler = m_sampler;
    m_stages->compositeRenderer.setSampler(m_sampler);

    m_mergeBlitProgram = glutil::buildGraphicsProgram(m_gl, QStringLiteral(":/shaders/bake_fullscreen.vert"),
                                                      QStringLiteral(":/shaders/merge_blit.frag"), "merge_blit");
    // The order matters: whiteTex() is read for the UV projection passes on the next line, so the
    // canvas passes must have been initialised by then.
    m_stages->canvasPasses.initialize();
    m_stages->uvProjectionPasses.initialize(m_stages->canvasPasses.whiteTex());

    m_initialized = true;
}

void Renderer::shutdown()
{
    // The flag is also what makes the unchecked uses of m_gl below valid, since initialize() sets
    // it only when there is a context.
    if (!m_initialized)
        return;

    // An upload written in bands refers to a texture of the layer store, so it is forgotten before
    // layerTextures is shut down.
    dropUpload();
    m_stages->histogramBuilder.shutdown();
    m_stages->meshMapThumbnails.shutdown();
    m_stages->paintCoordinator.cleanupGpuResources(m_stages->frameState);
    if (m_mergeBlitProgram != 0) {
        m_gl->glDeleteProgram(m_mergeBlitProgram);
        m_mergeBlitProgram = 0;
    }
    m_stages->uploadRing.reset();
    m_stages->uvProjectionPasses.shutdown();
    m_stages->canvasPasses.shutdown();

    m_stages->textureTransfer.shutdown();
    m_stages->layerTextures.shutdown();
    m_stages->alphaLibrary.shutdown();
    m_stages->imageLibrary.shutdown();
    m_stages->paintRenderer.shutdown();
    m_stages->bakeRenderer.shutdown();
    m_stages->maskRenderer.shutdown();
    m_stages->smoothGatherRenderer.shutdown();
    // Open composite slices are dropped before the gutter maps and the dilation, composite and
    // G-buffer stages they work with.
    dropCompositeWork();
    m_stages->compositeCoordinator.releaseGutterMaps();
    m_stages->dilationRenderer.shutdown();
    m_stages->compositeRenderer.shutdown();
    m_stages->gbufferBuilder.shutdown();
    m_stages->bakeSurfaces.shutdown();
    m_stages->meshRenderer.shutdown();

    if (m_sampler != 0) {
        m_gl->glDeleteSamplers(1, &m_sampler);
        m_sampler = 0;
    }
    // Clears the borrowed copies, so that neither stage binds the name of a deleted sampler.
    m_stages->maskRenderer.linearClampSampler = 0;
    m_stages->compositeRenderer.setSampler(0);
    m_initialized = false;
}

// ---------------------------------------------------------------------------------------------
// Document and meshes

void Renderer::setProject(Project* project)
{
    FrameState& f = m_stages->frameState;
    if (project != m_project) {
        m_storeFromOtherProject = true;
        // Its texture goes with the old project's store.
        dropUpload();
        // Layer ids of another project: the layers asked for are not this one's.
        if (RecipeReplayCoordinator::layerReplaysOpen(f) && !f.fullReplayActive)
            f.replayRequested = false;
        // The list, the jobs and the cursor are reset together, as in requestFullReplay(), so that
        // no cursor outlives the jobs it counts in.
        f.replayLayers.clear();
        f.replayLayerJobs.clear();
        f.replayLayerStrokeCursor = 0;
        // Kept for the next stroke on the old project's canvases: the new one's need not fit them.
        m_stages->paintCoordinator.dropKeptTextures();
    }
    // From here on the code runs for the same project as well: calling setProject() again with the
    // current pointer still forces a reconciliation, a composite and a reload of the images, but
    // keeps the layer replays.
    m_project = project;
    m_stages->frameState.layersDirty = true;
    m_stages->frameState.compositeDirty = true;
    m_stages->frameState.dirtySets.clear();
    m_stages->frameState.compositeChannels.clear();
    m_stages->imageLibrary.invalidateAll();
    // Matches no real canvas size, so the next comparison with it sees a change.
    m_lastResolution = -1;
    m_symmetryKeyMesh = nullptr;
}

void Renderer::setMesh(std::shared_ptr<const Mesh> mesh)
{
    m_mesh = std::move(mesh);
    // Only marked here; the rebuild waits for a later frame or sync. A null mesh sets the mark
    // too.
    m_stages->frameState.gbufferRebuildPending = true;
    m_symmetryKeyMesh = nullptr; // a new mesh may live where the old one did
    m_stages->meshRenderer.setMesh(m_mesh);
    handMeshToCoordinators();
}

// Has to be called whenever m_mesh changes, or replay, paint, masks and composites would work on
// another mesh than the one drawn.
void Renderer::handMeshToCoordinators()
{
    m_stages->recipeReplayCoordinator.setMesh(m_mesh);
    m_stages->paintCoordinator.setMesh(m_mesh);
    m_stages->maskEvaluationCoordinator.setMesh(m_mesh);
    m_stages->compositeCoordinator.setMesh(m_mesh);
}

void Renderer::setHighPolyMesh(std::shared_ptr<const Mesh> mesh)
{
    m_highPolyMesh = std::move(mesh);
    m_stages->frameState.highPolyBvhPending = true;
}

Brush& Renderer::brush()
{
    // Without a project, edits land in this one static brush: they last for the process and are
    // not carried into a project set later.
    static Brush fallback;
    return m_project ? m_project->brush : fallback;
}

const Brush& Renderer::brush() const
{
    static const Brush fallback;
    return m_project ? m_project->brush : fallback;
}

const Brush& Renderer::strokeBrush() const
{
    static const Brush fallback;
    // Brush edits made while a stroke is drawn do not reach that stroke. The flag is set only by
    // beginStroke() with a project, so the snapshot has been filled whenever it is returned.
    if (m_strokeActive)
        return m_strokeBrushSnapshot;
    return m_project ? m_project->brush : fallback;
}

TextureSet* Renderer::activeTextureSet()
{
    return m_project ? m_project->activeTextureSet() : nullptr;
}

const TextureSet* Renderer::activeTextureSet() const
{
    return m_project ? m_project->activeTextureSet() : nullptr;
}

int Renderer::activeTextureSetIndex() const
{
    return m_project ? m_project->activeTextureSetIndex : -1;
}

// ---------------------------------------------------------------------------------------------
// Queues, strokes, marks and listeners

void Renderer::enqueuePaintOperations(const std::vector<PaintOperation>& ops, const RecordCamera* camera)
{
    // The qualifier is needed: unqualified, the name would find this member first and hide the
    // free function.
    render::enqueuePaintOperations(m_stages->frameState, ops, camera);
}

void Renderer::enqueueBake(int set, uint32_t mapBits)
{
    // Without this return, operator[] would add an entry with no maps, and bakeIdle() would report
    // a bake queued.
    if (mapBits == 0)
        return;
    // Requests for one set merge: bits 0b001 and then 0b100 leave 0b101, and a map asked for twice
    // before its run is queued once.
    m_stages->frameState.bakeQueue[set] |= mapBits;
}

std::map<int, uint32_t> Renderer::drainCompletedBakes()
{
    std::map<int, uint32_t> out = std::move(m_stages->frameState.completedBakes);
    // A moved-from map is valid but not guaranteed empty; the clear makes sure no finished bake is
    // reported twice.
    m_stages->frameState.completedBakes.clear();
    return out;
}

void Renderer::requestFullReplay()
{
    FrameState& f = m_stages->frameState;
    // The mark is sticky: a second request, made once the queue is empty, must not erase that dabs
    // were queued ahead of the first.
    f.paintOpsBeforeReplay = f.paintOpsBeforeReplay || !f.paintOps.empty();
    f.replayRequested = true;
    f.replayLayers.clear();
    f.replayLayerJobs.clear();
    f.replayLayerStrokeCursor = 0;
    f.fullReplayActive = false;
}

Renderer::BakeCancel Renderer::cancelBakes()
{
    BakeCancel out;
    out.running = m_stages->frameState.bakeRunning;
    // A running bake is only marked, as it stops at a step of its own; endCancelledBake() can end
    // it at once. With nothing running the mark stays untouched, so it cannot hit a later bake.
    if (out.running)
        m_stages->frameState.bakeCancelRequested = true;
    // Read before the clear on the next line, which would make it false every time.
    out.droppedQueued = !m_stages->frameState.bakeQueue.empty();
    m_stages->frameState.bakeQueue.clear();
    return out;
}

bool Renderer::endCancelledBake()
{
    FrameState& f = m_stages->frameState;
    // The order of the operands matters: cancelRun() ends the run, so it may be reached only when
    // a cancel was asked for.
    return f.bakeCancelRequested && m_stages->bakeCoordinator.cancelRun(f);
}

bool Renderer::takeBakeEnded()
{
    const bool ended = m_stages->frameState.bakeEnded;
    m_stages->frameState.bakeEnded = false;
    return ended;
}

void Renderer::markLayersDirty()
{
    m_stages->frameState.layersDirty = true;
}

void Renderer::setFilterParamDragActive(bool active)
{
    m_stages->frameState.filterParamDragActive = active;
}

bool Renderer::bakeIdle() const
{
    return !m_stages->frameState.bakeRunning && m_stages->frameState.bakeQueue.empty();
}

Renderer::BakeProgress Renderer::bakeProgress() const
{
    const FrameState& f = m_stages->frameState;
    BakeProgress out;
    out.running = f.bakeRunning;
    out.mapsDone = f.bakeMapsDone;
    out.mapsTotal = f.bakeMapsTotal;
    out.setOrdinal = f.bakeSetOrdinal;
    out.setCount = f.bakeSetCount;
    out.currentMap = f.bakeCurrentMap;
    // bakePreparing is reported only during a run, so a value left from an earlier one does not
    // show.
    out.preparing = f.bakeRunning && f.bakePreparing;
    // The map work stays as it was when a map was finished, until the next one begins.
    const bool drawing = f.bakeRunning && m_stages->bakeCoordinator.mapOpen();
    out.mapWorkDone = drawing ? f.bakeMapWorkDone : 0;
    out.mapWorkTotal = drawing ? f.bakeMapWorkTotal : 0;
    return out;
}

Renderer::WorkProgress Renderer::workProgress() const
{
    using Kind = WorkProgress::Kind;
    // The first kind that applies is returned, so the order of the tests is the order of
    // precedence: waiting dabs, replay, masks, composite.
    const FrameState& f = m_stages->frameState;
    if (f.paintOpsWaiting) {
        // The sources of every channel the stroke smooths, by blocks of their surface gathers, one
        // after another: those made count whole, those not begun (or waiting for the smoothing
        // inputs built on their worker) count none. A channel that has none (its format has no
        // source) counts neither way.
        const bool smooths = std::any_of(f.paintOps.begin(), f.paintOps.end(),
                                         [](const PaintOperation& op) { return op.smooth; });
        if (!smooths)
            return {Kind::SmoothingSource, 0, 0};
        const int64_t blocks = maskeval::gatherBlockCount(f.stroke.maskingResolution);
        int64_t done = 0, total = 0;
        for (const auto& [texture, target] : f.maskingRecords) {
            const SmoothBlurProgress& p = target.preBlur;
            if (p.step == SmoothBlurProgress::Step::Done && target.preBlurTex == 0)
                continue;
            total += blocks;
            // With 16 blocks per channel, one source done, one gathering at block 4 and one still
            // seeding give 16 + 4 + 0 = 20 of 48. The min keeps a nextBlock past the end from
            // counting more than the whole.
            done += p.step == SmoothBlurProgress::Step::Seed ? 0
                : p.step == SmoothBlurProgress::Step::Gather ? std::min<int64_t>(p.nextBlock, blocks)
                                                             : blocks;
        }
        return {Kind::SmoothingSource, done, total};
    }
    if (f.fullReplayActive || !f.replayLayerJobs.empty() || f.replayRequested) {
        const auto [done, total] = RecipeReplayCoordinator::progress(f);
        return {Kind::Replay, done, total};
    }
    const MaskEvaluationCoordinator& masks = m_stages->maskEvaluationCoordinator;
    if (masks.hasOpenWork()) {
        const auto [done, total] = masks.openProgress();
        return {Kind::Masks, done, total};
    }
    const CompositeCoordinator& composites = m_stages->compositeCoordinator;
    if (composites.hasOpenWork()) {
        const auto [done, total] = composites.openProgress();
        return {Kind::Composite, done, total};
    }
    // A composite is wanted but no slice of it is open, so there is nothing to measure yet and the
    // total stays 0.
    if (f.compositeDirty || m_stages->layerTextures.compositesMissing())
        return {Kind::Composite, 0, 0};
    return {};
}

int64_t Renderer::workSliceNs(bool userActive) const
{
    return m_stages->frameBudget.sliceNs(userActive);
}

int64_t Renderer::workFloorNs() const
{
    return m_stages->frameBudget.floorNs();
}

bool Renderer::moreFramesWanted() const
{
    return longWorkOpen() || m_stages->gbufferBuilder.rasterPending() || m_stages->bakeSurfaces.rasterPending()
        || m_stages->layerTextures.compositesMissing() || m_documentWorkDeferred || m_setupDeferred;
}

Renderer::PendingReplays Renderer::pendingReplays() const
{
    const FrameState& f = m_stages->frameState;
    PendingReplays out{RecipeReplayCoordinator::fullReplayPending(f), f.replayLayers};
    // Layers already taken up are in the job list, those only asked for in replayLayers. The set
    // keeps a layer found in both once.
    for (const FrameState::ReplayLayerJob& job : f.replayLayerJobs)
        out.layers.insert({job.set, job.layerId});
    return out;
}

bool Renderer::fullReplayRunning() const
{
    return m_stages->frameState.fullReplayActive;
}

bool Renderer::busy() const
{
    // A replay that is only requested or a bake that is only queued does not count;
    // pendingReplays() and bakeIdle() tell those.
    return m_stages->frameState.fullReplayActive || m_stages->frameState.bakeRunning
        || m_stages->gbufferBuilder.building();
}

bool Renderer::hasQueuedDabs() const
{
    return !m_stages->frameState.paintOps.empty();
}

bool Renderer::strokeWorkQueued() const
{
    // Wider than hasQueuedDabs(): a stroke whose start or end is queued without dabs counts as
    // well.
    return !m_stages->frameState.paintOps.empty() || !m_stages->frameState.strokeEvents.empty();
}

bool Renderer::strokeEndPending() const
{
    return strokeEndQueued(m_stages->frameState);
}

bool Renderer::paintsIntoSelection() const
{
    return latestStrokeSettings(m_stages->frameState).intoSelection;
}

void Renderer::dropQueuedDabs()
{
    dropQueuedPaintOperations(m_stages->frameState);
}

void Renderer::beginStroke(StrokeContext ctx)
{
    if (m_project) {
        // Copied before the stroke is queued, so strokeBrush() has the right brush from the first
        // dab on. The tip in `ctx` is overwritten from the same brush; without a project the
        // caller's context passes through unchanged.
        m_strokeBrushSnapshot = m_project->brush;
        m_strokeActive = true;
        ctx.brushTip = m_project->brush.stampRef;
    }
    render::beginStroke(m_stages->frameState, std::move(ctx));
}

uint64_t Renderer::endStroke()
{
    // Drops at once although the end is only queued: strokeBrush() follows the live brush again
    // while the last dabs may still wait for a frame.
    m_strokeActive = false;
    return render::endStroke(m_stages->frameState, m_project ? m_project->activeTextureSetIndex : -1);
}

std::optional<bool> Renderer::strokeReachedNothing(uint64_t ticket) const
{
    return m_stages->paintCoordinator.strokeReachedNothing(ticket);
}

void Renderer::applyDirtyMarks(const FrameDirtyMarks& marks)
{
    applyFrameDirtyMarks(m_stages->frameState, marks);
}

void Renderer::addDocumentChangedListener(void* owner, DocumentChangedCallback callback)
{
    for (Listener& listener : m_listeners) {
        if (listener.owner == owner) {
            // The owner keeps its place in the calling order; only its callback changes.
            listener.callback = std::move(callback);
            return;
        }
    }
    m_listeners.push_back({owner, std::move(callback)});
}

void Renderer::removeDocumentChangedListener(void* owner)
{
    std::erase_if(m_listeners, [owner](const Listener& l) { return l.owner == owner; });
}

void Renderer::fireDocumentChanged()
{
    if (m_listeners.empty())
        return;
    // Hands the commands issued so far to the GPU before the listeners react; it does not wait for
    // them to finish.
    if (m_gl)
        m_gl->glFlush();
    // A callback may add or remove listeners; call the ones registered when the frame ended.
    const std::vector<Listener> listeners = m_listeners;
    // Because a copy is walked, a listener removed by an earlier callback is still called this
    // once, so its owner must outlive the loop. One added meanwhile is first called next time.
    for (const Listener& listener : listeners) {
        if (listener.callback)
            listener.callback(QRect());
    }
}

bool Renderer::resyncSettled() const
{
    const FrameState& f = m_stages->frameState;
    // Covers the rebuilds, the store and the composites only; replays, bakes and queued dabs may
    // still be open when this is true.
    return !f.gbufferRebuildPending && !f.highPolyBvhPending && !f.layersDirty && !f.compositeDirty
        && !m_stages->layerTextures.compositesMissing();
}

} // namespace tsln::render
