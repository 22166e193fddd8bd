#pragma once

#include "io/SmartMaterial.h"
#include "mesh/Mesh.h"
#include "model/PaintOperation.h"
#include "render/BakeSettings.h"
#include "render/StrokeRecording.h"
#include "renderer/Renderer.h"
#include "session/BakeUndoRecorder.h"
#include "session/SessionCommandPort.h"
#include "session/SessionFrameLink.h"
#include "session/SharedViewTools.h"
#include "session/ViewportReadbacks.h"
#include "session/WorkScheduler.h"

#include <QElapsedTimer>
#include <QImage>
#include <QMatrix4x4>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QVector3D>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFunctions_4_5_Core;
class QWidget;

namespace tsln::test {
class SessionProbe;
} // namespace tsln::test

namespace tsln {

class DocumentNotifier;
class Project;
struct Layer;

// A view that shows the session's frames: its repaints, the tool state the commands reach through
// the session, and what the view shows for a thumbnail.
class SessionFrameHost
{
public:
    virtual ~SessionFrameHost() = default;

    virtual void scheduleFrame() = 0;
    // Another project (or none) is about to be shown: interactions and what they kept of the old
    // one end here.
    virtual void projectReplacing(Project* next) = 0;
    // Tool state behind CommandViewport: the baked-layer history and the selection tool. The
    // selection hook writes the store itself, as the session does while no view is attached.
    virtual void invalidateBakedMaster(int set, std::uint32_t layerId) = 0;
    virtual void applySelectionState(int set, bool active, const std::vector<std::uint8_t>& mask, int size) = 0;
    // The view as it is shown, rendered now at `scale` times its size; null when it cannot.
    virtual QImage renderViewCapture(int scale) = 0;
    // The widget a warning box is shown over.
    virtual QWidget* dialogParent() = 0;
    // The tools this view shares with the document's other views; null when it has none.
    virtual SharedViewTools* viewTools() { return nullptr; }
};

// The open document's GPU side, without a widget: the project, the renderer and its texture store
// on a GL context of the session's own (shared with the views' contexts), the frame link with its
// queued uploads, marks, dabs and bake requests, the bake settings and the bake undo recorder, the
// read-backs and the document operations the panels and windows call. It is the port the undo
// commands act through, so their steps outlive every view. Views attach as frame hosts: a view
// asks the session for a frame at its size and shows the texture the session drew it into.
// The document's long work (replay, composite, masks, bake, a smoothing source, Open's rebuild)
// runs from the event loop in slices sized by time (WorkScheduler), with or without a view; the
// views redraw when what they show changed.
class DocumentSession final : public QObject, public SessionCommandPort, private SessionFrameLinkHost
{
    Q_OBJECT

public:
    explicit DocumentSession(QObject* parent = nullptr);
    // A project that stays keeps nothing of the session: its undo steps act through it, so they go.
    ~DocumentSession() override;

    // GL: the session's context and renderer, made once (views call it from their GL start). False
    // without an OpenGL 4.5 core context; the read-back hooks stay empty then.
    bool initializeGpu();
    // Makes the session's context current; false when it has none.
    bool makeCurrent();
    render::Renderer* renderer() const { return m_link.renderer(); }

    // Views showing the session's frames. A view detaches before it goes; its frame target goes
    // with it.
    void attachView(SessionFrameHost& host);
    void detachView(SessionFrameHost& host);
    // The tools the views share: those of the first attached view that has any (the 3D view's);
    // null while none is attached. viewToolsChanged comes when such a view attaches or detaches,
    // and when its tools change what the views show (announceViewToolsChanged: the view mode).
    SharedViewTools* viewTools() const;
    void announceViewToolsChanged() { emit viewToolsChanged(); }

    // The document. A different project (or none) drops the uploads and bake requests queued for
    // the old one, and ends the interactions of every view.
    void setProject(Project* project);
    Project* project() const { return m_link.project(); }
    // The low-poly mesh; the same mesh again changes nothing.
    void setMesh(std::shared_ptr<const Mesh> mesh);
    const std::shared_ptr<const Mesh>& mesh() const { return m_mesh; }

    // What a view's frame is: its pixel size, how its dabs are recorded (its camera, clip and tool),
    // its frame inputs (fillInputs; the session sets the framebuffer and the budget of the work),
    // and the view's hooks just before and after the draw.
    struct ViewFrame
    {
        QSize pixelSize;
        StrokeRecordingInputs dabs;
        RecordedTargets* recorded = nullptr;
        std::function<void(render::Renderer::FrameInputs&)> fillInputs;
        std::function<void()> beforeDraw;
        std::function<void()> afterDraw;
    };
    // A view's frame, run by the session in its own context: the queued uploads applied, the
    // pending dabs recorded and handed over with the marks and bake requests, the dabs painted and
    // composited (within viewFrameWorkNs), the draw into the view's frame target, then the frame's
    // results (bake progress and ends, the load drain). The long work (replays, bakes, masks and
    // composites besides the stroke's) runs in the scheduler's steps only, which the frame asks for.
    // False when nothing was drawn (no renderer, context or size). presentViewFrame then copies the
    // frame, in the view's context, into the view's framebuffer.
    bool drawView(SessionFrameHost& host, const ViewFrame& frame);
    // The pending dabs recorded and handed to the renderer now, outside a frame (a stroke that
    // begins or ends), in the session's context.
    void forwardPendingDabs(const StrokeRecordingInputs& in, RecordedTargets& recorded);
    // `readFramebuffer` is the view's own (made here when 0; the view deletes it in its context).
    void presentViewFrame(SessionFrameHost& host, QOpenGLFunctions_4_5_Core& viewGl, unsigned& readFramebuffer,
                          unsigned drawFramebuffer);

    // Dabs for the next frame, from the stroke drivers of both views; the views redraw at once.
    void enqueueDab(const PaintOperation& op);
    void dropPendingDabs() { m_link.dropPendingDabs(); }
    const std::vector<PaintOperation>& pendingDabs() const { return m_link.pendingDabs(); }
    const std::vector<PendingTextureUpload>& pendingUploads() const { return m_link.pendingUploads(); }

    void setSuppressMutationSignal(bool on) { m_link.setSuppressMutationSignal(on); }
    bool suppressMutationSignal() const { return m_link.suppressMutationSignal(); }
    // Set after a project load; loadDrainCompleted is posted once the renderer has settled.
    void setLoadDrainPending(bool on) { m_link.setLoadDrainPending(on); }
    // Makes the context current and applies the queued uploads; false without a renderer or context.
    // A reader of the mesh maps alone leaves the layers being redrawn to the steps.
    bool bringStoreUpToDate(bool finishLayerRebuilds = true) { return m_link.bringStoreUpToDate(finishLayerRebuilds); }

    // How long work runs before its progress is reported.
    static constexpr int kLongWorkNoticeMs = 1000;
    // Every layer is being rebuilt from its strokes; from a new request until the next frame it
    // reads false, as the replay restarts.
    bool fullReplayRunning() const;
    // Layers asked for one by one (an undo or a redo of a stroke) wait to be redrawn from their
    // strokes or are being redrawn, in the steps of the document's work. A read or a write of the
    // store now would finish them at once.
    bool layerRebuildOpen() const;
    // Lets the steps of the document's work redraw those layers: asks for a step and turns the event
    // loop (waiting for its next event, so a progress window shows) until none is left, `keepWaiting`
    // (asked after each turn) returns false or no step can run. Once none is left the event loop
    // turns once more: the step that ended the redraw and the caller's first read-back each take a
    // frame or more at a large canvas, and input gets a turn between them. True when none is left.
    bool awaitLayerRebuild(const std::function<bool()>& keepWaiting = {});
    // For a read-back of a layer that can wait (a histogram, a thumbnail): true while layers wait
    // to be redrawn from their strokes or are being redrawn, or queued uploads land, when any read
    // of the store now would finish that at once. The reader reads again at layersRebuilt, emitted
    // once none is left.
    bool deferLayerRead();

    // Bake requests for the next frame: ORs a map mask into the set's request (a zero mask, or a set
    // the project does not have, is ignored).
    void requestBake(int set, std::uint32_t mapMask);

    // Mesh-map bakes and slots (SessionBakes.cpp). Every run or slot change is one "Bake Mesh Maps"
    // undo step holding each touched slot's state, resolution and pixels before and after.
    const render::BakeSettings& bakeSettings() const { return m_bakeSettings; }
    // Keeps the settings and hands a copy to the renderer.
    void setBakeSettings(const render::BakeSettings& settings);
    void setBakeResolution(int set, int resolution);
    void cancelBake();
    void assignMeshMapImage(int set, int map, const QImage& image, std::uint32_t imageId, bool flipY);
    void clearMeshMapSlot(int set, int map);
    const BakeUndoRecorder& bakeUndoRecorder() const { return m_bakeUndo; }
    // Whether the renderer has no bake running or queued and none is waiting for the next frame.
    bool bakeRunOver() const;
    // The running bake's current map waits for the ray hierarchies built for it on a worker.
    bool bakePreparing() const;
    // How far the current map of the bake progress being reported (bakeProgress) was drawn, from 0
    // to 1: a map drawn over many slices moves the progress before it is done.
    double bakeMapFraction() const;
    // How many requested maps the bake runs of this session completed, counted per set and map as
    // each run ends (a cancelled one too); whoever follows a run reads the difference.
    std::uint64_t bakeMapsKept() const { return m_bakeMapsKept; }

    // Smart materials (SessionSmartMaterials.cpp).
    void applySmartMaterialFile(const QString& path);
    bool saveSmartMaterial(std::uint32_t layerId, const QString& path, const QString& name, QString& error);
    // Shows a warning over the first view; replaceable so that no test waits on a modal box. Empty
    // until a view installs its box.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> showWarning;

    // An image seen through a camera, projected into a set's active channel of `layerId` (or the
    // set's active paint layer) as one undo step named `commandName`.
    void reprojectIntoSet(int set, const QImage& image, const QMatrix4x4& viewProj, const QVector3D& eye, bool through,
                          float normalAngle, const char* commandName, std::uint32_t layerId);

    // Read-back hooks (empty until the GL start) and the reads beside them.
    ViewportReadbacks readbacks;
    std::vector<QImage> captureLayerChannels(int set, std::uint32_t layerId, const std::vector<int>& channelSlots);
    QImage readFinalNormal(int set, int size);
    void setFilterParamDragActive(bool active);

    // CommandViewport: the rest is the frame link's (SessionCommandPort). The tool state goes to
    // the attached views; without one the store alone takes a selection.
    void invalidateBakedMaster(int set, std::uint32_t layerId) override;
    void applySelectionState(int set, bool active, const std::vector<std::uint8_t>& mask, int size) override;

signals:
    // The renderer exists now (once per session): what was handed before it came was dropped.
    void rendererCreated();
    void projectMutated();
    void bakeFinished(std::uint32_t mask);
    void bakeProgress(int done, int total, int setOrdinal, int setCount, int curMapIdx);
    void loadDrainCompleted();
    void viewToolsChanged();
    // Long work besides a bake (the layers' rebuild, masks, a composite) that has run for more than
    // kLongWorkNoticeMs: what runs and how far it is (a Renderer::WorkProgress), after a step that
    // changed it, at most as often as the views redraw while long work runs; longWorkEnded once when
    // nothing runs any more.
    void longWorkProgress(int kind, qint64 done, qint64 total);
    void longWorkEnded();
    // The layers whose reads deferLayerRead put off are redrawn: they may be read now.
    void layersRebuilt();

private:
    friend class tsln::test::SessionProbe;
    // Whether the project holds the set `set`.
    bool isValidSet(int set) const { return m_link.isValidSet(set); }
    // Tests read these through their probe (tests/support/SessionProbe.h): whether a load's drain
    // waits for the renderer to settle, the change marks and bake requests as the next frame takes
    // them, and the scheduler of the document's work.
    bool loadDrainPending() const { return m_link.loadDrainPending(); }
    const render::FrameDirtyMarks& changeMarks() const { return m_link.changeMarks(); }
    const std::map<int, std::uint32_t>& bakeRequests() const { return m_link.bakeRequests(); }
    const WorkScheduler& workScheduler() const { return m_scheduler; }
    // One step of the document's work, as the event loop runs it: the queued uploads landed in bands
    // of rows for about `budgetNs` (the passes that read layer textures wait until the last has
    // landed), the marks and bake requests handed over, then what is left of `budgetNs` of GPU time
    // of work, then its results (bake progress and ends, the load drain). No view is drawn.
    WorkScheduler::Step runWorkStep(int64_t budgetNs);
    // The GPU time a view's frame may spend on the stroke's dabs and their composite: at least the
    // frame budget's floor, within which a batch of dabs is drawn in the frame that hands it over.
    int64_t viewFrameWorkNs() const;
    struct FrameTarget;

    // The bake undo recorder's steps (BakeUndoRecorder): the touched slots captured before a run or
    // a slot change, the finished entries moved into the step (pushed once none is pending, or when
    // `force`d), or the step dropped.
    void captureBakeBefore(int set, std::uint32_t mapMask);
    void finalizeBakeAfter(bool force);
    void finalizeBakeSlice(bool force, int64_t budgetNs);
    void readBakeMapsLeft();
    void discardPendingBakeCommand();

    // Smart materials: a layer's paint blobs for the file, and the thumbnail of a view capture
    // (cropped to the pixels with alpha above 8 grown by 8, fitted into 192 x 192; null for a null
    // capture).
    void collectSmartMaterialBlobs(const Layer& layer, int set, int channelCount,
                                   std::vector<SmartMaterial::PaintBlob>& out);
    static QImage smartMaterialThumbnail(const QImage& capture);

    // The steps of drawView around the draw.
    bool beginViewFrame(SessionFrameHost& host, QSize pixelSize, unsigned& framebuffer);
    void finishViewFrame(SessionFrameHost& host);

    // SessionFrameLinkHost
    bool makeFrameContextCurrent() override { return makeCurrent(); }
    void scheduleFrame() override;
    void requestWork() override;
    void postAfterFrame(std::function<void()> fn) override;
    void announceProjectMutated() override { emit projectMutated(); }
    void announceBakeFinished(std::uint32_t maps) override { emit bakeFinished(maps); }
    void announceBakeProgress(int done, int total, int setOrdinal, int setCount, int currentMap,
                              int64_t mapWorkDone, int64_t mapWorkTotal) override
    {
        m_reportedMapWork = {mapWorkDone, mapWorkTotal};
        emit bakeProgress(done, total, setOrdinal, setCount, currentMap);
    }
    void announceLoadDrained() override { emit loadDrainCompleted(); }
    void bakeMapsCompleted(int set, std::uint32_t maps) override;
    void bakeRunEnded() override;

    // Bake entry points: the recorder's pixel reads, and what a different project ends.
    void installBakeEntryPoints();
    void dropBakesOfOldProject();
    QWidget* warningParent() const { return m_hosts.empty() ? nullptr : m_hosts.front()->dialogParent(); }
    void releaseTarget(FrameTarget& target);
    void releaseGpu();
    void redrawViews();
    // After a step of the work or a view's frame: the long work's progress or end, as it changed.
    void reportWorkProgress();

    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    std::shared_ptr<const Mesh> m_mesh;
    SessionFrameLink m_link{*this}; // owns the renderer
    render::BakeSettings m_bakeSettings;
    BakeUndoRecorder m_bakeUndo;
    // A finished run's maps not yet read for its undo step: the work steps read them.
    bool m_bakeCapturesLeft = false;
    std::uint64_t m_bakeMapsKept = 0;
    std::vector<SessionFrameHost*> m_hosts;
    std::map<const SessionFrameHost*, std::unique_ptr<FrameTarget>> m_targets;
    // The project's notifier, gone once the project is: a session destroyed after its project
    // keeps nothing of it.
    QPointer<DocumentNotifier> m_projectNotifier;
    bool m_warnedUnshared = false;
    // Since when the long work being reported runs (invalid while none runs), and its last report.
    QElapsedTimer m_longWorkClock;
    render::Renderer::WorkProgress m_reportedWork;
    QElapsedTimer m_longWorkReportClock; // since the last report
    bool m_longWorkReported = false;
    bool m_layerReadsDeferred = false;
    std::pair<int64_t, int64_t> m_reportedMapWork; // the current map's work drawn, of its whole
    // Last: it goes first, so that no step runs while the rest goes.
    WorkScheduler m_scheduler{[this](int64_t budgetNs) { return runWorkStep(budgetNs); },
                              [this](bool userActive) { return workSliceNs(userActive); }, [this] { redrawViews(); }};

    int64_t workSliceNs(bool userActive) const;
};

} // namespace tsln
