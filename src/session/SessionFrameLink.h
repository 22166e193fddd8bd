#pragma once

#include "commands/CommandViewport.h"
#include "model/PaintOperation.h"
#include "render/FrameDirtyMarks.h"
#include "render/StrokeRecording.h"
#include "session/TextureUploadQueue.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tsln::test {
class SessionProbe;
} // namespace tsln::test

namespace tsln {

class Project;

namespace render {
class Renderer;
} // namespace render

// What the frame link needs of the document session that runs its frames: the GL context of its
// renderer, repaints, the event loop and notices, and the tool state that commands reach through the
// link.
class SessionFrameLinkHost
{
public:
    virtual ~SessionFrameLinkHost() = default;

    // Makes the renderer's GL context current; false when it has none.
    virtual bool makeFrameContextCurrent() = 0;
    // Work that changed what the views show (a mark, an upload, a repaint asked for): run and shown.
    virtual void scheduleFrame() = 0;
    // Work that shows nothing by itself (a bake or replay asked for, a drain or a bake's end awaited):
    // the steps run it, and a step that changes what the views show redraws them.
    virtual void requestWork() = 0;
    // Runs `fn` from the event loop, so that no slot runs inside a frame.
    virtual void postAfterFrame(std::function<void()> fn) = 0;

    // Notices, each already posted where the frame reports it.
    virtual void announceProjectMutated() = 0;
    virtual void announceBakeFinished(std::uint32_t maps) = 0;
    // `mapWorkDone` of `mapWorkTotal`: how far the current map is drawn (both 0 before it begins).
    virtual void announceBakeProgress(int done, int total, int setOrdinal, int setCount, int currentMap,
                                      int64_t mapWorkDone, int64_t mapWorkTotal) = 0;
    virtual void announceLoadDrained() = 0;

    // Maps of a set that a bake finished, and a run that is over (finished, cancelled or never
    // started): the undo step of the bake is finished after them.
    virtual void bakeMapsCompleted(int set, std::uint32_t maps) = 0;
    virtual void bakeRunEnded() = 0;

    // Tool state behind CommandViewport.
    virtual void invalidateBakedMaster(int set, std::uint32_t layerId) = 0;
    virtual void applySelectionState(int set, bool active, const std::vector<std::uint8_t>& mask,
                                     int size) = 0;
};

// The protocol between everything that edits the document and the renderer that shows it: the
// queued texture uploads, the change marks, the queued dabs, the bake requests and the load drain,
// handed to the renderer in one fixed order by the frame steps below. It owns the renderer.
// Widget-free: the document session runs every frame through it, with or without a view.
class SessionFrameLink final : public CommandViewport
{
public:
    explicit SessionFrameLink(SessionFrameLinkHost& host);
    // A renderer still attached is destroyed without a GL call: detach and shut it down first.
    ~SessionFrameLink() override;
    SessionFrameLink(const SessionFrameLink&) = delete;
    SessionFrameLink& operator=(const SessionFrameLink&) = delete;

    // Takes an initialised renderer and hands it the project (the caller hands the meshes first).
    void attachRenderer(std::unique_ptr<render::Renderer> renderer);
    // Hands the renderer back for its owner to shut down in its context.
    std::unique_ptr<render::Renderer> detachRenderer();
    render::Renderer* renderer() const { return m_renderer.get(); }

    // A different project (or none) drops the uploads and bake requests queued for the old one.
    void setProject(Project* project);
    Project* project() const { return m_project; }
    bool isValidSet(int set) const;

    // Dabs for the next frame.
    void enqueueDab(const PaintOperation& op);
    void dropPendingDabs() { m_pendingDabs.clear(); }
    const std::vector<PaintOperation>& pendingDabs() const { return m_pendingDabs; }
    // The queued uploads not landed yet, in order (the first may be partly written).
    const std::vector<PendingTextureUpload>& pendingUploads() const { return m_uploads.pending(); }
    // How far the uploads queued since none was left are, in bytes of their texels.
    TextureUploadQueue::Progress uploadProgress() const;

    // Marks set since the last frame, as the next frame takes them.
    const render::FrameDirtyMarks& changeMarks() const { return m_marks; }
    void setSuppressMutationSignal(bool on) { m_suppressMutationSignal = on; }
    bool suppressMutationSignal() const { return m_suppressMutationSignal; }
    // Set after a project load; the drain is announced once the renderer has settled.
    void setLoadDrainPending(bool on);
    bool loadDrainPending() const { return m_loadDrainPending; }

    // ORs a map mask into a set's request for the next frame; the caller checks the set.
    void requestBake(int set, std::uint32_t mapMask);
    const std::map<int, std::uint32_t>& bakeRequests() const { return m_bakeRequests; }
    // Drops the requests not yet handed over; true when there were any.
    bool dropBakeRequests();

    // Frame steps, in this order, with the context current and a renderer attached.
    // 1. The store reconciled with the project, then the queued uploads applied in order.
    void beginFrame();
    //    A step of the document's work lands the queued uploads in bands of rows instead, for about
    //    `budgetNs` since `clock` started; true when any upload ended. The passes that read layer
    //    textures wait while any is left (the step's caller holds them back).
    bool beginWorkStep(int64_t budgetNs, const QElapsedTimer& clock);
    // 2. The queued dabs recorded on their layers and handed to the renderer.
    void forwardPendingDabs(const StrokeRecordingInputs& in, RecordedTargets& recorded);
    // 3. The change marks and bake requests handed over.
    void handOverMarksAndBakes();
    // 4. After the renderer drew: bake progress or results and the load drain announced (posted).
    //    True when the renderer has work left for another frame, or uploads are left to land.
    bool finishFrame();

    // Ends a bake run whose cancel was just marked at once, rather than in the next frame, and
    // reports its end (posted). False when no run ended (no renderer or context: the next frame
    // ends it).
    bool endCancelledBake();

    // Makes the context current and brings the texture store up to date: reconciles it with the
    // project, finishes the layers being redrawn from their strokes (not for a reader of the mesh
    // maps alone, which no redraw writes) and applies every queued upload, in order. False without
    // a renderer or context.
    bool bringStoreUpToDate(bool finishLayerRebuilds = true);

    // CommandViewport
    void mark(const render::FrameDirtyMarks& marks) override;
    void markRecipeReplayPending() override;
    void markRecipeReplayPending(int set, std::uint32_t layerId) override;
    void invalidateBakedMaster(int set, std::uint32_t layerId) override;
    void requestRepaint() override;
    void notifyProjectMutated() override;
    void queuePendingUpload(PendingTextureUpload upload) override;
    void markRendererLayersDirty() override;
    bool hasRenderer() const override { return m_renderer != nullptr; }
    QImage readTexture(const DocTextureKey& key) override { return readTextureInto(key, QImage()); }
    QImage readTextureInto(const DocTextureKey& key, QImage into) override;
    QByteArray readTextureRaw(const DocTextureKey& key) override;
    bool holdsNoTexture(const DocTextureKey& key) override;
    void duplicateLayerTextures(int set, std::uint32_t sourceLayerId, std::uint32_t targetLayerId) override;
    void mergeLayerPaintInto(int set, std::uint32_t sourceLayerId, std::uint32_t targetLayerId,
                             bool dilate) override;
    void reseedLayerMask(int set, std::uint32_t layerId, bool initialBlack) override;
    void dropTexture(const DocTextureKey& key) override;
    void markPaintKindOrphaned(int set, ChannelKind kind) override;
    void clearPaintKindOrphan(int set, ChannelKind kind) override;
    bool isPaintKindOrphaned(int set, ChannelKind kind) const override;
    void dropPaintTexturesForKind(int set, ChannelKind kind) override;
    void applySelectionState(int set, bool active, const std::vector<std::uint8_t>& mask, int size) override;
    void emitBakeUndoFinished(std::uint32_t mapsMask) override;

private:
    friend class tsln::test::SessionProbe;

    void emitMutatedUnlessSuppressed();
    void applyPendingUploads();
    // What landing uploads asks of the next frames: every set composited again, and the mesh maps
    // landed announced as a bake's are.
    void landed(const TextureUploadQueue::Landed& landed);
    void reportFinishedBakes();
    // Announces a drained replacement and hands the heap's freed pages back, at the drain and again
    // once the work after it is over (`moreWork` false).
    void checkLoadDrained(bool moreWork);

    SessionFrameLinkHost& m_host;
    std::unique_ptr<render::Renderer> m_renderer;
    Project* m_project = nullptr;
    std::vector<PaintOperation> m_pendingDabs;
    TextureUploadQueue m_uploads;
    render::FrameDirtyMarks m_marks;
    bool m_suppressMutationSignal = false;
    bool m_loadDrainPending = false;
    bool m_returnWhenIdle = false; // a replacement drained and the work after it has not ended yet
    std::map<int, std::uint32_t> m_bakeRequests;
};

} // namespace tsln
