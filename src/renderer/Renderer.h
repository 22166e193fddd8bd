#pragma once

#include "mesh/Mesh.h"
#include "model/Brush.h"
#include "model/ChannelHistogram.h"
#include "model/DocTextureKey.h"
#include "model/GradientStop.h"
#include "model/PaintOperation.h"
#include "render/BakeSettings.h"
#include "render/FrameDirtyMarks.h"
#include "render/GBufferView.h"
#include "render/GradientPreviewParams.h"
#include "render/MeshFrameInputs.h"
#include "render/RecordCamera.h"
#include "render/SandboxShaders.h"
#include "render/StrokeContext.h"
#include "render/UvProjectionPass.h"

#include <QImage>
#include <QRect>
#include <qopengl.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln {
class Project;
struct Layer;
struct TextureSet;
enum class BakedMap : uint8_t;
enum class ChannelKind : int32_t;
} // namespace tsln

namespace tsln::test {
class RendererProbe;
} // namespace tsln::test

namespace tsln::render {

class FrameAllowance;
class PassStateScope;
class RendererSelection;
struct RendererStages;
struct PassSources;

// The GPU facade: owns every stage of the renderer core and the coordinators that drive them, keeps
// the document's GPU state in step with the project and the meshes it is handed, and runs one frame
// per render() call. GUI thread only, with the owner's GL context current for everything but
// construction and destruction. The stages stay inside: callers use the named operations below, and
// tests reach the stages through their probe.
class Renderer : public SandboxShaders
{
public:
    // One frame's request: the mesh renderer's inputs plus the gradient tool's preview.
    struct FrameInputs : MeshFrameTypes::FrameInputs
    {
        bool gradientPreviewActive = false;
        std::array<float, 3> gradientPointA{0.0f, 0.0f, 0.0f};
        std::array<float, 3> gradientPointB{0.0f, 0.0f, 0.0f};
        int32_t gradientType = 0;
        int32_t gradientMode = 0;
        // False for a frame drawn inside another event (a resize): it draws what the store holds and
        // leaves dabs, composites, replays and bakes to the next frame, which it asks for.
        bool documentWork = true;
        // GPU time the frame's document work may spend; 0: the frame budget's share of a frame
        // (FrameBudget), for callers that run the work in their frames alone.
        int64_t workBudgetNs = 0;
        // False for the frame of a caller that runs the long work (replays, bakes, mask and
        // composite slices, a large canvas's smoothing source) in steps of its own (runWork): the
        // frame paints the stroke's dabs handed over and composites them, so that the stroke follows
        // the pointer, and leaves the rest; a frame with no dabs leaves the steps before the work
        // too (the store's sync with the project, the surface's and mesh's rebuilds and uploads).
        bool longWork = true;
    };
    // What one step of the document's work (runWork) did: whether work is left for another step,
    // whether what the views show may have changed (a composite, a landed bake, the store), and
    // whether the step only waited (for a worker's G-buffer, hierarchy or smoothing inputs).
    struct WorkStep
    {
        bool more = false;
        bool shownChanged = false;
        bool waited = false;
    };

    using DocumentChangedCallback = std::function<void(const QRect&)>;
    using GradientPreviewParams = render::GradientPreviewParams;
    using UvProjectionPass = render::UvProjectionPass;

    // Canvas resolution assumed before the first frame has seen a texture set.
    static constexpr int kInitialResolution = 1024;
    static constexpr int kTileListTileSize = 256;
    static constexpr int kUploadRingSlots = 4;
    static constexpr uint64_t kUploadRingSlotBytes = 64ull * 1024 * 1024;
    // A slot is made at its first upload and grows to the largest upload it carries, up to this
    // size. Test programs, whose textures are a few hundred texels wide, set this variable to a small
    // slot size in bytes: the software GL driver clears a slot's buffer whenever one is made.
    static constexpr const char* kUploadRingSlotBytesVariable = "TSLN_UPLOAD_RING_SLOT_BYTES";
    static constexpr int kMinGbufferCacheSize = 4;

    // Builds every stage; makes no GL call.
    explicit Renderer(QOpenGLFunctions_4_5_Core* gl);
    // Releases only the shared sampler (when it still exists) and CPU state: call shutdown() first.
    ~Renderer() override;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Creates the GL objects; does nothing when already initialised.
    void initialize();
    // Releases the GL objects; does nothing when not initialised.
    void shutdown();

    // The document and meshes. The work they cause happens in the next frame (or the next sync).
    void setProject(Project* project);
    void setMesh(std::shared_ptr<const Mesh> mesh);
    void setHighPolyMesh(std::shared_ptr<const Mesh> mesh);
    const std::shared_ptr<const Mesh>& mesh() const { return m_mesh; }

    // The project's brush, or a process-wide default without a project.
    Brush& brush();
    const Brush& brush() const;
    // During a stroke the brush as it was when the stroke began; otherwise brush().
    const Brush& strokeBrush() const;

    TextureSet* activeTextureSet();
    const TextureSet* activeTextureSet() const;
    int activeTextureSetIndex() const;

    // One frame: the document's work (unless the inputs leave it, or leave all but the stroke's
    // dabs and their composite to runWork), then the draw.
    void render(FrameInputs inputs);
    // The document's work for `budgetNs` of GPU time and no draw: the steps a frame takes before
    // its draw, then the replay, waiting dabs, bake and composite slices, as a frame would run them
    // with the last frame's viewport and camera. The framebuffer bound now is put back. With
    // `passesWait` (uploads queued before the work still land) only the steps before the work run.
    WorkStep runWork(int64_t budgetNs, bool passesWait = false);
    // The store is to be reconciled with the project, the surface rebuilt or a composite made: what
    // the views show changes when it is. Read before whatever syncs the store.
    bool storeChangePending() const;
    // The GPU time of one step of runWork while the user acts or not (FrameBudget::sliceNs).
    int64_t workSliceNs(bool userActive) const;
    // The least GPU time a frame's work may spend (FrameBudget::floorNs).
    int64_t workFloorNs() const;

    // Queues fed between frames.
    // The dabs of one hand-over, painted with `camera` (the one their records keep) whichever frame
    // paints them; null paints them with that frame's camera.
    void enqueuePaintOperations(const std::vector<PaintOperation>& ops, const RecordCamera* camera = nullptr);
    void enqueueBake(int set, uint32_t mapBits);
    // The bake options the runs read; the session hands in its own on every change.
    const BakeSettings& bakeSettings() const { return m_bakeSettings; }
    void setBakeSettings(const BakeSettings& settings) { m_bakeSettings = settings; }
    std::map<int, uint32_t> drainCompletedBakes();
    // The mesh maps of `mapBits` (bit m = BakedMap m) of a set changed what their readers see (their
    // texels were rewritten, or they became present or absent): the masks that read them are
    // evaluated in the next episode and the channels that read them composited, nothing else.
    // True when anything reads them.
    bool meshMapsChanged(int set, uint32_t mapBits);

    // Requests between frames, by name rather than by writes to the frame state.
    // Every layer that is neither a folder nor baked is redrawn from its records, from a fresh list
    // (a full replay under way starts again).
    void requestFullReplay();
    // The store is reconciled with the project before the next upload or frame.
    void markLayersDirty();
    // A mask-filter parameter is being dragged: masks refresh more cheaply meanwhile.
    void setFilterParamDragActive(bool active);
    // Stops a running bake at its next step and drops the queued ones.
    struct BakeCancel
    {
        bool running = false;       // a run was under way
        bool droppedQueued = false; // requests not yet started were dropped
    };
    BakeCancel cancelBakes();
    // Ends a run whose cancel is marked now, not in the next frame; the context must be current.
    // True when a run ended.
    bool endCancelledBake();
    // No bake runs and none is queued.
    bool bakeIdle() const;
    // Whether a run ended without finishing a map since the last call (the mark is cleared).
    bool takeBakeEnded();
    // Whether a bake runs, and how far it is.
    struct BakeProgress
    {
        bool running = false;
        int mapsDone = 0;
        int mapsTotal = 0;
        int setOrdinal = 0; // 1-based
        int setCount = 0;
        int currentMap = -1; // -1 = none
        // The current map waits for its ray hierarchies, which are built on a worker.
        bool preparing = false;
        // The work of the current map drawn so far, of its whole (both 0 before it is begun).
        int64_t mapWorkDone = 0;
        int64_t mapWorkTotal = 0;
    };
    BakeProgress bakeProgress() const;
    // The long work of the document under way besides a bake, the first of a stroke's smoothing
    // source (its dabs wait for it), the layers' rebuild from their strokes, the masks' evaluation
    // and the composite, and how far it is (a total of 0: not known yet). A rebuild after Create or
    // Open is the replay, then the masks, then the composite; after Open the stored textures' uploads
    // come first.
    struct WorkProgress
    {
        // Uploads: the textures queued for upload landing (the document session's queue reports them).
        enum class Kind { None, SmoothingSource, Replay, Masks, Composite, Uploads };
        Kind kind = Kind::None;
        int64_t done = 0;
        int64_t total = 0;
    };
    WorkProgress workProgress() const;
    // Long work under way (a requested replay, a running bake, open mask or composite slices, dabs
    // waiting for their smoothing inputs), a G-buffer being rasterised, composites still to make or
    // work a frame left to the next (the steps before the work included) wants further frames.
    bool moreFramesWanted() const;
    // The replays requested and not done: whether every layer is to be redrawn (a full replay
    // requested or running) and which layers (set, layer id) were asked for one by one.
    struct PendingReplays
    {
        bool full = false;
        std::set<std::pair<int32_t, uint32_t>> layers;
    };
    PendingReplays pendingReplays() const;
    bool fullReplayRunning() const;
    // A full replay or a bake runs, or the active set's G-buffer is being rasterised: new strokes
    // and selection gestures wait.
    bool busy() const;
    // What a settling stroke needs: whether dabs wait for the next frame, whether the frame that
    // closes an ended stroke is still to come and whether its dabs go into the selection; and
    // dropping the waiting dabs.
    bool hasQueuedDabs() const;
    // Dabs, or a stroke's start or end, wait for a frame to paint them.
    bool strokeWorkQueued() const;
    bool strokeEndPending() const;
    bool paintsIntoSelection() const;
    void dropQueuedDabs();

    void beginStroke(StrokeContext ctx);
    // Queues the stroke's end after its dabs; its ticket names it below.
    uint64_t endStroke();
    // Once the end of `ticket` was applied: true when the stroke's dabs were painted and none of
    // them reached a texel. Nothing while the end waits.
    std::optional<bool> strokeReachedNothing(uint64_t ticket) const;

    // The viewport's recorded marks, applied once per paint before render().
    void applyDirtyMarks(const FrameDirtyMarks& marks);

    // Listeners keyed by owner: a second registration of an owner replaces its callback.
    void addDocumentChangedListener(void* owner, DocumentChangedCallback callback);
    void removeDocumentChangedListener(void* owner);

    // Takes over a pending mesh change, then reconciles the texture store when layers are dirty, and
    // finishes the layer replays taken up. Everything that writes document pixels into the store or
    // reads them calls this first, so pixels written after it survive the next frame, and no layer is
    // read or written half redrawn.
    void syncLayersIfDirty();
    // The same for readers of what no layer replay writes (the mesh maps): the layers being redrawn
    // go on in the frames.
    void syncLayersLeavingReplays();
    // syncLayersIfDirty for the start of a frame: it makes at most one new composite, and the
    // frames after it make the rest, so a new large canvas costs no single frame all of its
    // composites. A set's first composite waits for all of them; readers that call
    // syncLayersIfDirty meanwhile get the rest made at once. True when it made a composite of a
    // large canvas (an allocation that a caller spreading its own over steps counts as one).
    bool syncLayersForFrame();
    // Asks the next frame to redraw one layer from its stroke records; a redraw of the layer under
    // way is dropped, to start over (finishing it would paint records the asking edit changed). A
    // full replay requested but not begun redraws it anyway and stays what is requested.
    void requestLayerReplay(int set, uint32_t layerId);
    // Takes the redraw of one layer from its stroke records up now (CPU only): a layer baked now is
    // left as it is, one that an edit bakes later is still redrawn. The frames then redraw it within
    // their budget, and the layer keeps its old composite until it is whole; a stroke, and every
    // reader and writer of the store (syncLayersIfDirty, read-backs, uploads, composites for
    // readers), finish it first, so an edit made before its end meets the pixels the document
    // gives. The caller applies its queued uploads first, as a frame does before its replay.
    void replayLayerNow(int set, uint32_t layerId);
    bool resyncSettled() const;
    void ensureCompositeUpToDate();
    GBufferView activeGbufferView();
    // The active set's G-buffer if it is built already: never builds nor waits for one.
    GBufferView activeGbufferViewIfBuilt() const;
    // The same with the CPU copies of world position and normal (GBufferBuilder::gbufferWithCpuSurface).
    GBufferView activeGbufferSurfaceView();

    // The renderer's own passes (CanvasPasses and UvProjectionPasses say what each does).
    GLuint composeFinalNormal(int set, int res);
    // Brings the composites up to date first; res <= 0 means the set's canvas resolution.
    QImage readFinalNormal(int set, int res);
    void setGradientRamp(const std::vector<GradientStop>& stops);
    GLuint applyGradientPreview(int set, const GradientPreviewParams& params);
    QImage renderGradientImage(int set, const GradientPreviewParams& params);
    QImage renderReprojectImage(int set, const QImage& image, const QMatrix4x4& viewProj, const QVector3D& camPos,
                                bool through, float normalAngleDeg);
    std::vector<uint8_t> gpuPolygonSelectionMask(int set, const std::vector<QPointF>& polygon,
                                                 const QMatrix4x4& viewProj, const QVector3D& camPos,
                                                 bool selectThrough, bool symEnabled, int symAxis, float symPlane);
    // Texture access (RendererTextureAccess.cpp). Read-backs are square, row 0 at v = 0; a missing
    // texture, layer, set or size gives a null image, an empty array or zeros. Every write first takes
    // over pending mesh and layer changes, then marks the set's composite dirty and advances its
    // change counter, so cached mask filters are recomputed from the new pixels.
    // A document texture by its key: paint reads as 8-bit RGBA, mask bases and entries as grey, a
    // mesh map as 8-bit RGBA (grey maps expanded); the raw forms are a mesh map's stored texels (none
    // for MaterialID or other kinds). An upload creates a missing texture, but for a mask base, which
    // only reconciliation makes; a mesh map's upload warns when rescaled and renews its mipmaps. A
    // drop deletes the texture, which then reads as never written. A paint, mask base or entry read
    // fills `into` when it has the read's size and format (see TextureTransfer).
    QImage readTexture(const DocTextureKey& key, QImage into = {});
    QByteArray readTextureRaw(const DocTextureKey& key);
    // Whether the store has the texture a key names (no reconciliation first).
    bool holdsTexture(const DocTextureKey& key) const;
    void uploadTexture(const DocTextureKey& key, const QImage& image);
    bool uploadTextureRaw(const DocTextureKey& key, const QByteArray& data);
    void dropTexture(const DocTextureKey& key);
    // Uploads go through a ring of mapped buffers as large as a canvas texture: once a batch of them
    // has landed (an Open's, an undo's restore) the ring gives back the slots whose transfers are done.
    void releaseIdleUploadSlots();
    // Uploads written in bands of rows over several calls (RendererUploads.cpp), for a caller that
    // spreads a batch of them over the steps of its work; one is open at a time. beginUpload does
    // what uploadTexture and uploadTextureRaw do before they write (the store reconciled, a layer's
    // replay finished unless the key names a mesh map, the texture made) and takes the texels: a
    // mesh map's stored texels when they fit its texture, else the image. False, with none open,
    // when there is nothing to write. writeUploadRows writes the next rows, and the call that
    // writes the last ends the upload as those calls end theirs (the write marked, a mesh map's
    // mipmaps made). A reconciliation of the store and the direct uploads above write the rest of
    // an open upload first; a texture the store let go meanwhile (a drop) ends it unwritten, and
    // another project drops it. While a mesh map's upload is open the views are given no texture
    // for that map rather than a partly written one; the passes that read layer textures are the
    // caller's to hold back until its batch has landed.
    bool beginUpload(const DocTextureKey& key, const QImage& image, const QByteArray& raw);
    bool uploadOpen() const;
    // The open upload's rows written and its rows (both 0 while none is open), and the rows of a
    // band of about `bytes` of it (at least one).
    int uploadRowsDone() const;
    int uploadRows() const;
    int uploadBandRows(size_t bytes) const;
    // Writes up to `maxRows` rows of the open upload, at least one; true when it has ended (none
    // is open afterwards).
    bool writeUploadRows(int maxRows);
    // Writes what is left of the open upload, when one is open.
    void finishUpload();
    // Reads no key names: the evaluated mask and a composite (brought up to date first), a mesh map
    // at 16 bits, one of its texels or a thumbnail.
    QImage readLayerMaskEvaluated(int set, uint32_t layerId);
    QImage readChannelComposite(int set, int channel);
    QImage readBakeOutputHDR(int set, int map);
    std::array<float, 4> readBakeTexel(int set, int map, float u, float v);
    // The map at side x side, area-averaged on the GPU; kept until the map is written again.
    QImage readBakeThumbnail(int set, int map, int side);
    QImage uvCoverageMaskForSet(int set, int res) const;
    void reseedLayerMask(int set, uint32_t layerId, bool initialBlack);
    void duplicateLayerTextures(int set, uint32_t sourceLayerId, uint32_t targetLayerId);
    void mergeLayerPaintInto(int set, uint32_t sourceLayerId, uint32_t targetLayerId, bool dilate);
    void dilateSelection(int set);
    ChannelHistogram computeChannelHistogram(int set, uint32_t layerId, int channelKind);
    ChannelHistogram computeMaskHistogram(int set, uint32_t layerId);
    // The store's canvas and mesh-map resolutions of a set; 0 when it holds none.
    int canvasResolution(int set) const;
    int bakeResolution(int set) const;
    // Paint textures of a removed channel kind are kept for undo while the kind is orphaned.
    void markPaintKindOrphaned(int set, ChannelKind kind);
    void clearPaintKindOrphan(int set, ChannelKind kind);
    bool isPaintKindOrphaned(int set, ChannelKind kind) const;
    void dropPaintTexturesForKind(int set, ChannelKind kind);
    // The texture a stroke deposits into, made when missing: the mask entry's paint (entryId != 0)
    // or the mask's base paint for a mask stroke, else the layer's channel paint. 0 when there is none.
    GLuint strokeTargetTexture(int set, uint32_t layerId, bool toMask, uint32_t entryId, int channel);
    // Textures a view samples as they are (0 when absent): a channel composite, a layer's evaluated
    // mask, a mesh map (none while its upload in bands is open) and a brush tip's alpha.
    bool holdsChannelTextures() const;
    GLuint compositeTexture(int set, int channel) const;
    GLuint layerMaskTexture(int set, uint32_t layerId) const;
    GLuint meshMapTexture(int set, BakedMap map) const;
    GLuint brushAlphaTexture(std::string_view reference);
    // The texel selection of the sets (RendererSelection.h).
    RendererSelection selection();
    // The user mask shaders are reached through the SandboxShaders base (the read-back hook
    // ViewportReadbacks::sandboxShaders hands it out); the renderer keeps the overrides private.
    // Stamps that move whenever the layer's paint, or its evaluated mask, may have new pixels; equal
    // stamps promise an equal histogram above.
    uint64_t layerPaintStamp(int set, uint32_t layerId) const;
    uint64_t layerMaskStamp(int set, uint32_t layerId) const;

    // Forwarded to the paint renderer.
    void setStencilTexture(const QImage& image);
    void setStencilParams(float centreX, float centreY, float scale, float rotation, float baseWidth,
                          float baseHeight, float viewportWidth, float viewportHeight);

    // A capture of the view: the next frame, after its draw, renders the view again at `scale` times
    // the viewport's pixel size in `viewMode` (a MeshRenderer view mode). takeCapturedImage hands the
    // picture over once (null when no frame took it, or its size is beyond every limit) and drops a
    // request that no frame served.
    void requestCapture(int viewMode, int scale);
    QImage takeCapturedImage();

private:
    // SandboxShaders: user mask shaders, forwarded to the mask renderer.
    bool sandboxPathAllowed(const std::string& path) const override;
    void allowSandboxPath(const std::string& path) override;
    void invalidateSandbox(const std::string& path) override;
    QString sandboxLog(const std::string& path) const override;

    // Tests read these through their probe (tests/support/RendererProbe.h).
    bool isInitialized() const { return m_initialized; }
    const std::shared_ptr<const Mesh>& highPolyMesh() const { return m_highPolyMesh; }
    QOpenGLFunctions_4_5_Core* functions() const { return m_gl; }
    // kUploadRingSlotBytes, or the variable's value when it holds a size from 1 byte to that.
    static uint64_t uploadRingSlotBytes();
    // Every debug message but notifications, as a warning "[GL GL][<type>][id=<id>] <text>".
    static void debugMessage(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                             const GLchar* message, const void* userParam);
    static const char* debugTypeName(GLenum type);
    // Whether frames that begin with a replay request are timed (read from TSLN_TIMING once per
    // process); replaceable for tests.
    void setTimingEnabled(bool enabled) { m_timingEnabled = enabled; }
    GLuint sampler() const { return m_sampler; }
    int lastResolution() const { return m_lastResolution; }
    int tileListResolution() const { return m_tileListResolution; }
    // How many times the symmetry line was cut from the mesh; it is cut again only when its key changes.
    int symmetryLineCutCount() const { return m_symmetryLineCuts; }
    // The UV coverage of the current G-buffer entry; null while none is ready.
    QImage uvCoverageMask() const;
    // The view as the frame draws it, width x height, for a capture request.
    QImage captureView(const FrameInputs& inputs, int width, int height);

    struct Listener
    {
        void* owner = nullptr;
        DocumentChangedCallback callback;
    };

    void checkActiveSet();
    // Reconciles the store; at most compositeLimit new composites are made (see syncLayersForFrame).
    void reconcileLayers(int compositeLimit);
    // syncLayersIfDirty with at most compositeLimit new composites made.
    void syncLayers(int compositeLimit);
    // reconcileLayers when layers are dirty, else makes up to compositeLimit of the composites a
    // limited reconcile left.
    void syncStore(int compositeLimit);
    // A replay of every layer is asked for or running.
    bool fullReplayPending() const;
    void fillSymmetryOverlay(MeshFrameTypes::FrameInputs& fi);
    // Texture access helpers: the set exists in the project; a write's dirty mark and counter advance.
    bool hasTextureSet(int set) const;
    void markTexturesWritten(int set);
    // Whether the set's mesh map counts as present for what reads it (its status is not NotBaked).
    bool meshMapPresent(int set, int map) const;
    void writeImage(int set, GLuint tex, int res, const QImage& image, bool singleChannel);
    // The end of a mesh map's write: its stamp moved, its mipmaps made unless it is the MaterialID map.
    void endMeshMapWrite(const DocTextureKey& key, GLuint tex);
    // The open upload's end after its last row was `written`, or, when a band of its stored texels
    // raised an error, the image written instead from its first row (false: still open) when there
    // is one. True when the upload has ended.
    bool endUpload(bool written);
    // The warning of a mesh map's image that is stretched to the map's resolution (none for a null
    // image or one of that size).
    static void warnRescaledMeshMap(const DocTextureKey& key, const QImage& image, int res);
    // Forgets the open upload without writing more (its texture is the store's to keep or delete).
    void dropUpload();
    // A mesh map's texture as the views are given it: none while its upload is open.
    GLuint shownMeshMap(int set, BakedMap map) const;
    void handMeshToCoordinators();
    PassSources passSources();
    // Frame steps after the document inputs and after drawing.
    void runGradientPreview(FrameInputs& inputs);
    void runRequestedCapture(const FrameInputs& inputs);
    // Starts the set's G-buffer on its worker where the canvas is large enough for one, and builds
    // it in place otherwise.
    void prepareGbufferForSet(int set, int resolution);
    // The steps before the document's work: active set, G-buffer and hierarchies, the store, the
    // mesh upload. True while the passes wait (a G-buffer rasterised, composites still to make).
    // The G-buffer's upload spends about `budgetNs` (0: one band).
    bool prepareWork(int64_t budgetNs = 0);
    // A frame's start where the work runs in steps and the frame hands over no dabs: the steps
    // before the work are left to the next step, which the frame asks for. True while the passes
    // wait, as prepareWork.
    bool prepareDraw();
    // What prepareWork would do is still to be done: the active set's surface, the store, the mesh's
    // or a finished G-buffer's upload.
    bool setupPending() const;
    // Inputs for passes run outside a frame: the framebuffer bound now, the last frame's size and
    // camera (for dabs and replays without a recorded camera).
    MeshFrameTypes::FrameInputs outOfFrameInputs(const PassStateScope& state) const;
    // The frame's replay, paint, bake and composite, in that order, the long work of them within
    // `grantedNs` (not positive: the frame budget's share, RendererStages::frameBudget).
    void runDocumentWork(const MeshFrameTypes::FrameInputs& inputs, int64_t grantedNs);
    // A frame's part of that work when its caller runs the long work in steps: the stroke's dabs
    // handed over and their composite, within `grantedNs`. True when long work was left.
    bool runInputWork(const MeshFrameTypes::FrameInputs& inputs, int64_t grantedNs);
    // Long work under way: a replay asked for, a bake running, mask or composite slices open, or
    // dabs that wait for their smoothing inputs or source; documentWorkLeft and moreFramesWanted
    // begin with it.
    bool longWorkOpen() const;
    // Work waits for a step: long work, a queued bake, a composite asked for or queued dabs.
    bool documentWorkLeft() const;
    // Whether masks or a full composite begun in an earlier frame wait for their slices.
    bool compositeWorkOpen() const;
    // Slices of the masks, then of the full composite, begun in an earlier frame, and the dilation
    // of what they finish, within the frame's allowance.
    void continueCompositeWork(const MeshFrameTypes::FrameInputs& inputs, FrameAllowance& allowance);
    // The open masks and composites finished now, dilated.
    void finishCompositeWork();
    // The open masks evaluated now, and no composite held for them; whether any were open.
    bool finishCompositeMasks();
    // Forgets the open work (its project or textures are gone).
    void dropCompositeWork();
    // One step of the requested stroke replay; the step that completes it clears the request. It
    // spends the frame's allowance when there is one (null: the replay's own budget).
    void runReplayStep(const MeshFrameTypes::FrameInputs& inputs, FrameAllowance* allowance = nullptr);
    // The replay request is served: cleared, and every set's change counter advanced.
    void completeReplay();
    // Runs the layer replays taken up to their end now; outside a frame (null inputs) with the
    // framebuffer bound now and the last frame's viewport size, after painting the dabs that wait
    // for their smoothing inputs or source, both made at once.
    void finishLayerReplays(const MeshFrameTypes::FrameInputs* frameInputs = nullptr);
    // The frame's mask evaluation, composite and dilation; their slices spend `allowance` when there
    // is one (null: the coordinators' own budgets).
    void runCompositeEpisode(const MeshFrameTypes::FrameInputs& inputs, FrameAllowance* allowance = nullptr);
    // Advances the mask change counter of every set whose bakes, as masks read them (which maps
    // are present, in which textures), differ from those at the last episode that evaluated masks.
    void advanceCountersOfChangedBakes();
    void runPendingGbufferRebuild();
    void runPendingHighPolyBvhRebuild();
    bool ensureGbufferForSet(int set, int resolution);
    void unbindComputeBindings();
    // The frame's document textures, then visibility, lighting and the symmetry overlay from the
    // project (the step after them).
    void populatePbrTextures(MeshFrameTypes::FrameInputs& fi);
    void completeDocumentInputs(MeshFrameTypes::FrameInputs& fi);
    void fireDocumentChanged();
    bool runUvProjectionPass(const UvProjectionPass& pass);
    void duplicateLayerSubtreeTextures(int set, const Layer& source, const Layer& target, int channelCount, int res);
    void mergeBlit(GLuint source, GLuint target, int res, int outLayout, bool srgbTarget);
    static bool timingFromEnvironment();

    friend class tsln::test::RendererProbe;

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    // The stages, the coordinators and the frame state (RendererStages.h).
    std::unique_ptr<RendererStages> m_stages;
    GLuint m_sampler = 0;
    GLuint m_mergeBlitProgram = 0;
    std::shared_ptr<const Mesh> m_mesh;
    std::shared_ptr<const Mesh> m_highPolyMesh;

    // The bake options the bake coordinator reads (it holds their address).
    BakeSettings m_bakeSettings;
    // The capture the next frame takes, and the picture it took.
    bool m_captureRequested = false;
    int m_captureViewMode = 0;
    int m_captureScale = 1;
    QImage m_capturedImage;
    int m_lastResolution = kInitialResolution;
    int m_lastActiveSet = -1;
    Project* m_project = nullptr;
    // The mesh the G-buffer and paint hierarchy were last built for. Held, not only compared by
    // address, so a new mesh allocated where a freed one lived is still seen as different.
    std::shared_ptr<const Mesh> m_gbufferMesh;
    int m_tileListResolution = 0;
    std::vector<QVector3D> m_symmetryLineCache;
    const Mesh* m_symmetryKeyMesh = nullptr;
    int m_symmetryKeyAxis = -1;
    std::array<float, 3> m_symmetryKeyOffset{1e30f, 1e30f, 1e30f};
    int m_symmetryLineCuts = 0;
    std::vector<Listener> m_listeners;
    // The last frame's viewport size and camera, for replays and dabs run between frames.
    int m_lastViewportWidth = 0;
    int m_lastViewportHeight = 0;
    QMatrix4x4 m_lastViewProj;
    QVector3D m_lastCameraPos;
    bool m_bakeLandedInWork = false; // a bake's map landed in the work of the current step
    Brush m_strokeBrushSnapshot;
    bool m_strokeActive = false;
    // The project changed since the store was last reconciled: the next reconciliation starts from
    // an empty store, as the new project's layer ids say nothing about the old pixels.
    bool m_storeFromOtherProject = false;
    // The frame (work count) whose start made a composite: the rest of that frame makes none.
    uint64_t m_compositeMadeInFrame = ~uint64_t(0);
    // The frame whose start did make one (the start may find none missing).
    uint64_t m_compositeAllocatedInFrame = ~uint64_t(0);
    bool m_documentWorkDeferred = false; // the last frame left the document's work to the next step
    bool m_setupDeferred = false;        // the last frame left the steps before the work to the next step
    bool m_timingEnabled = false;
    bool m_initialized = false;
};

} // namespace tsln::render
