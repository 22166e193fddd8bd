/*
 * Owns the rendering stages, wires the coordinators to them and brings their GL objects up and
 * down. The constructor hands out pointers; initialize creates the GL side and shutdown takes it
 * down, both guarded by m_initialized, so the pair can be repeated. Changes of project or mesh,
 * paint operations, bakes and strokes are recorded in m_frameState as flags and queues, and
 * resyncSettled tells whether the rebuild flags have been cleared. Listeners hear of document
 * changes through fireDocumentChanged.
 */
#include "render/facade/Renderer.h"

#include "model/Project.h"
#include "render/GlShaderUtil.h"
#include "render/StrokeFrame.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QtGlobal>

#include <cstdlib>
#include <utility>

namespace tsln::render {

// The coordinators receive addresses of stages inside this object, and paintServices is called
// while the list still runs: taking a member's address is fine at that point, but m_gl is copied
// by value and so has to be declared ahead of the coordinators that get it this way.
Renderer::Renderer(QOpenGLFunctions_4_5_Core* gl)
    : m_gl(gl)
    , m_meshRenderer(gl)
    , m_gbufferBuilder(gl)
    , m_compositeRenderer(gl)
    , m_dilationRenderer(gl)
    , m_smoothGatherRenderer(gl)
    , m_maskRenderer(gl)
    , m_bakeRenderer(gl)
    , m_paintRenderer(gl)
    , m_layerTextures(gl)
    , m_textureTransfer(gl)
    , m_histogramBuilder(gl)
    , m_meshMapThumbnails(gl)
    , m_bakeCoordinator(gl, &m_bakeRenderer, &m_gbufferBuilder, &m_layerTextures, &m_dilationRenderer, &bakeSettings,
                        [this](int set, int resolution) { ensureGbufferForSet(set, resolution); })
    , m_canvasPasses(gl)
    , m_uvProjectionPasses(gl)
    , m_maskEvaluationCoordinator(gl, &m_maskRenderer, &m_layerTextures, &m_gbufferBuilder, &m_smoothGatherRenderer,
                                  &m_imageLibrary)
    , m_compositeCoordinator(gl, &m_compositeRenderer, &m_dilationRenderer, &m_gbufferBuilder, &m_layerTextures,
                             &m_maskRenderer, &m_imageLibrary)
    , m_recipeReplayCoordinator(paintServices())
    , m_paintCoordinator(paintServices(), &m_paintBvh)
    , m_timingEnabled(timingFromEnvironment())
{
    m_alphaLibrary.gl = gl;
    m_imageLibrary.gl = gl;
}

// The stages the paint and replay coordinators drive; the mesh follows with setMesh.
PaintServices Renderer::paintServices()
{
    PaintServices services;
    services.gl = m_gl;
    services.paint = &m_paintRenderer;
    services.textures = &m_layerTextures;
    services.meshes = &m_meshRenderer;
    services.alphas = &m_alphaLibrary;
    services.images = &m_imageLibrary;
    services.gbuffers = &m_gbufferBuilder;
    services.masks = &m_maskRenderer;
    services.dilation = &m_dilationRenderer;
    services.gather = &m_smoothGatherRenderer;
    services.reach = &m_paintReach;
    return services;
}

Renderer::~Renderer()
{
    // Acts only when shutdown has not run since the sampler was made, as shutdown sets it to 0;
    // the context must be current then.
    if (m_sampler != 0 && m_gl)
        m_gl->glDeleteSamplers(1, &m_sampler);
}

bool Renderer::timingFromEnvironment()
{
    // Read from the environment once per process, on the first call; being set is enough, whatever
    // the value.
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
    // initialize asks for messages of every severity, so notifications are dropped here to keep
    // them out of the log.
    if (severity == GL_DEBUG_SEVERITY_NOTIFICATION)
        return;
    qWarning("[GL %s][%s][id=%u] %s", "GL", debugTypeName(type), id, message ? message : "");
}

uint64_t Renderer::uploadRingSlotBytes()
{
    bool ok = false;
    const qulonglong bytes = qEnvironmentVariable(kUploadRingSlotBytesVariable).toULongLong(&ok);
    // The variable can only shrink a slot: text that is no number, 0, and values at or above the
    // built-in size all give the built-in size.
    return ok && bytes > 0 && bytes < kUploadRingSlotBytes ? bytes : kUploadRingSlotBytes;
}

void Renderer::initialize()
{
    if (m_initialized || !m_gl)
        return;

    m_gl->glEnable(GL_DEBUG_OUTPUT);
    // Makes the driver call debugMessage inside the GL call that caused it, on the same thread, so
    // a breakpoint there shows the caller.
    m_gl->glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
    m_gl->glDebugMessageCallback(&Renderer::debugMessage, nullptr);
    m_gl->glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);

    m_meshRenderer.initialize();
    m_gbufferBuilder.initialize();
    m_compositeRenderer.initialize();
    m_dilationRenderer.initialize();
    m_smoothGatherRenderer.initialize();
    m_maskRenderer.initialize();
    m_bakeRenderer.initialize();
    m_paintRenderer.initialize();
    m_layerTextures.initialize();
    m_textureTransfer.initialize();
    m_histogramBuilder.initialize();
    m_meshMapThumbnails.initialize();

    m_uploadRing.reset();
    m_uploadRing = std::make_unique<tiles::PboRing>(m_gl, kUploadRingSlots, uploadRingSlotBytes());
    if (m_uploadRing->buffers.empty()) {
        qWarning("Renderer: PboRing allocation failed; falling back to synchronous texture uploads");
        m_uploadRing.reset();
    }

    // One linear, edge-clamped sampler shared by the mask and composite stages, which get its name
    // while this class deletes it.
    m_gl->glCreateSamplers(1, &m_sampler);
    m_gl->glSamplerParameteri(m_sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    m_gl->glSamplerParameteri(m_sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    m_gl->glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    m_gl->glSamplerParameteri(m_sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    m_maskRenderer.linearClampSampler = m_sampler;
    m_compositeRenderer.setSampler(m_sampler);

    m_mergeBlitProgram = glutil::buildGraphicsProgram(m_gl, QStringLiteral(":/shaders/bake_fullscreen.vert"),
                                                      QStringLiteral(":/shaders/merge_blit.frag"), "merge_blit");
    m_canvasPasses.initialize();
    m_uvProjectionPasses.initialize(m_canvasPasses.whiteTex());

    m_initialized = true;
}

void Renderer::shutdown()
{
    // initialize sets the flag only with GL functions present, so m_gl needs no further check
    // below.
    if (!m_initialized)
        return;

    m_histogramBuilder.shutdown();
    m_meshMapThumbnails.shutdown();
    m_paintCoordinator.cleanupGpuResources(m_frameState);
    if (m_mergeBlitProgram != 0) {
        m_gl->glDeleteProgram(m_mergeBlitProgram);
        m_mergeBlitProgram = 0;
    }
    m_uploadRing.reset();
    // Goes before m_canvasPasses, whose white texture these passes refer to.
    m_uvProjectionPasses.shutdown();
    m_canvasPasses.shutdown();

    m_textureTransfer.shutdown();
    m_layerTextures.shutdown();
    m_alphaLibrary.shutdown();
    m_imageLibrary.shutdown();
    m_paintRenderer.shutdown();
    m_bakeRenderer.shutdown();
    m_maskRenderer.shutdown();
    m_smoothGatherRenderer.shutdown();
    m_dilationRenderer.shutdown();
    m_compositeRenderer.shutdown();
    m_gbufferBuilder.shutdown();
    m_meshRenderer.shutdown();

    if (m_sampler != 0) {
        m_gl->glDeleteSamplers(1, &m_sampler);
        m_sampler = 0;
    }
    // The two stages still hold the deleted name, which GL could hand out again for another
    // sampler.
    m_maskRenderer.linearClampSampler = 0;
    m_compositeRenderer.setSampler(0);
    m_initialized = false;
}

// ---------------------------------------------------------------------------------------------
// Document and meshes

void Renderer::setProject(Project* project)
{
    if (project != m_project)
        m_storeFromOtherProject = true;
    m_project = project;
    m_frameState.layersDirty = true;
    m_frameState.compositeDirty = true;
    m_imageLibrary.invalidateAll();
    m_lastResolution = -1;
    m_symmetryKeyMesh = nullptr;
}

void Renderer::setMesh(std::shared_ptr<const Mesh> mesh)
{
    m_mesh = std::move(mesh);
    m_frameState.gbufferRebuildPending = true;
    m_symmetryKeyMesh = nullptr; // a new mesh may live where the old one did
    m_meshRenderer.setMesh(m_mesh);
    handMeshToCoordinators();
}

// Each coordinator is told separately, so one left out of this list would go on with the mesh it
// had before.
void Renderer::handMeshToCoordinators()
{
    m_recipeReplayCoordinator.setMesh(m_mesh);
    m_paintCoordinator.setMesh(m_mesh);
    m_maskEvaluationCoordinator.setMesh(m_mesh);
    m_compositeCoordinator.setMesh(m_mesh);
}

void Renderer::setHighPolyMesh(std::shared_ptr<const Mesh> mesh)
{
    m_highPolyMesh = std::move(mesh);
    m_frameState.highPolyBvhPending = true;
}

Brush& Renderer::brush()
{
    // Stands in without a project so that the reference is valid; edits to it reach no document.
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
    // During a stroke the copy taken at its start is used, so changing the project's brush midway
    // does not alter the stroke.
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

void Renderer::enqueuePaintOperation(const PaintOperation& op)
{
    m_frameState.paintOps.push_back(op);
}

void Renderer::enqueuePaintOperations(const std::vector<PaintOperation>& ops)
{
    render::enqueuePaintOperations(m_frameState, ops);
}

void Renderer::enqueueBake(int set, uint32_t mapBits)
{
    // An empty mask would still create a queue entry, and cancelBakes would then report dropped
    // work.
    if (mapBits == 0)
        return;
    // Requests for one set merge: 0x1 followed by 0x4 leaves 0x5.
    m_frameState.bakeQueue[set] |= mapBits;
}

std::map<int, uint32_t> Renderer::drainCompletedBakes()
{
    std::map<int, uint32_t> out = std::move(m_frameState.completedBakes);
    // A moved-from map has unspecified contents, so it is emptied explicitly and the same bakes
    // are not reported twice.
    m_frameState.completedBakes.clear();
    return out;
}

void Renderer::requestFullReplay()
{
    m_frameState.replayRequested = true;
    // The list of single layers is dropped in favour of the whole replay requested here.
    m_frameState.replayLayers.clear();
    m_frameState.fullReplayActive = false;
}

Renderer::BakeCancel Renderer::cancelBakes()
{
    BakeCancel out;
    out.running = m_frameState.bakeRunning;
    // A running bake is only asked to stop, while the queued ones are dropped at once. The caller
    // learns of each through a flag of its own.
    if (out.running)
        m_frameState.bakeCancelRequested = true;
    out.droppedQueued = !m_frameState.bakeQueue.empty();
    m_frameState.bakeQueue.clear();
    return out;
}

bool Renderer::takeBakeEnded()
{
    const bool ended = m_frameState.bakeEnded;
    m_frameState.bakeEnded = false;
    return ended;
}

void Renderer::beginStroke(StrokeContext ctx)
{
    render::beginStroke(m_frameState, std::move(ctx));
    if (m_project) {
        // The snapshot strokeBrush returns until endStroke. Without a project none is taken and
        // strokeBrush gives its fallback.
        m_strokeBrushSnapshot = m_project->brush;
        m_strokeActive = true;
    }
}

void Renderer::endStroke()
{
    m_strokeActive = false;
    render::endStroke(m_frameState, m_project ? m_project->activeTextureSetIndex : -1);
}

void Renderer::applyDirtyMarks(const FrameDirtyMarks& marks)
{
    const int setCount = m_project ? int(m_project->textureSets.size()) : 0;
    applyFrameDirtyMarks(m_frameState, marks, setCount);
}

void Renderer::addDocumentChangedListener(void* owner, DocumentChangedCallback callback)
{
    // One callback per owner: registering again replaces the old one and keeps its place in the
    // calling order.
    for (Listener& listener : m_listeners) {
        if (listener.owner == owner) {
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
    // Submits the pending GL commands before the listeners run, so a context sharing these
    // textures does not wait on work still held back here.
    if (m_gl)
        m_gl->glFlush();
    // A callback may add or remove listeners; call the ones registered when the frame ended.
    const std::vector<Listener> listeners = m_listeners;
    // An owner removed by an earlier callback of the same round is still called, so it must
    // outlive the round.
    for (const Listener& listener : listeners) {
        if (listener.callback)
            listener.callback(QRect());
    }
}

bool Renderer::resyncSettled() const
{
    const FrameState& f = m_frameState;
    // Looks at rebuild flags only; queued paint operations, bakes and replays do not count.
    return !f.gbufferRebuildPending && !f.highPolyBvhPending && !f.layersDirty && !f.compositeDirty;
}

} // namespace tsln::render
