#pragma once

// The view undo commands talk to, without a window: it owns a real renderer in the shared offscreen
// test context and does in frame() what the viewport's paint does (marks handed over, store
// reconciled, queued uploads applied in order, replays run, composites brought up to date). Read-backs,
// copies and merges first bring the store up to date, as the viewport's do; a replay asked for one
// layer runs at once, as in the viewport. reopen() saves the project with its textures read as the
// save path reads them and loads it into a fresh project and view, the way opening a file does.
#include "commands/CommandViewport.h"

#include "mesh/Mesh.h"
#include "render/FrameDirtyMarks.h"
#include "render/facade/Renderer.h"
#include "render/facade/RendererTestTarget.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace tsln {
class Project;
}

namespace tsln::test {

class HeadlessCommandView : public CommandViewport
{
public:
    // The GL test context must be current. Without `withRenderer` the view behaves like a viewport
    // whose GL context is not initialised yet, until createRenderer().
    explicit HeadlessCommandView(std::shared_ptr<const Mesh> mesh, bool withRenderer = true);
    ~HeadlessCommandView() override;
    HeadlessCommandView(const HeadlessCommandView&) = delete;
    HeadlessCommandView& operator=(const HeadlessCommandView&) = delete;

    void createRenderer();
    void setProject(Project* project);
    Project* project() const { return m_project; }
    render::Renderer* renderer() const { return m_renderer.get(); }
    const std::shared_ptr<const Mesh>& mesh() const { return m_mesh; }

    // One paint of the viewport. Nothing without a renderer (the queue is kept).
    void frame();
    // Frames until no replay, composite or upload is pending (at most `maxFrames`); false when the
    // view did not settle.
    bool settle(int maxFrames = 64);

    // A project saved and opened again, with the view that shows it (settled).
    struct Reopened
    {
        std::unique_ptr<Project> project;
        std::unique_ptr<HeadlessCommandView> view;
    };
    // Saves `project` (which this view shows) with its textures and opens it into a fresh project
    // and view; a null project and the error text on failure.
    Reopened reopen(QString& error);

    // Selection bytes of a set (empty when it has none).
    std::vector<std::uint8_t> selectionBytes(int setIndex, int& size);

    // What the view recorded.
    bool suppressProjectMutated = false;
    int projectMutatedCount = 0;
    int repaintCount = 0;
    std::vector<std::pair<int, bool>> selectionCues; // (set, active) as the viewport would emit them
    std::vector<std::uint32_t> bakeFinished;
    const std::vector<PendingTextureUpload>& pendingUploads() const { return m_queue; }

    // CommandViewport.
    void markLayersChanged() override;
    void markCompositeDirty(int setIndex, bool masksChanged, bool contentChanged) override;
    void markRecipeReplayPending() override;
    void markRecipeReplayPending(int setIndex, std::uint32_t layerId) override;
    void invalidateBakedMaster(int setIndex, std::uint32_t layerId) override;
    void requestRepaint() override { ++repaintCount; }
    void notifyProjectMutated() override;
    void queuePendingUpload(PendingTextureUpload upload) override;
    void markRendererLayersDirty() override;
    bool hasRenderer() const override { return m_renderer != nullptr; }
    QImage readLayerPaint(int setIndex, std::uint32_t layerId, int channel) override;
    QImage readLayerMask(int setIndex, std::uint32_t layerId) override;
    QImage readMaskEntryPaint(int setIndex, std::uint32_t layerId, std::uint32_t entryId) override;
    QByteArray readMeshMapRaw(int setIndex, int bakedMap) override;
    QImage readMeshMapImage(int setIndex, int bakedMap) override;
    void duplicateLayerTextures(int setIndex, std::uint32_t sourceLayerId, std::uint32_t targetLayerId) override;
    void mergeLayerPaintInto(int setIndex, std::uint32_t sourceLayerId, std::uint32_t targetLayerId,
                             bool dilate) override;
    void reseedLayerMask(int setIndex, std::uint32_t layerId, bool initialBlack) override;
    void dropLayerPaint(int setIndex, std::uint32_t layerId, int channel) override;
    void dropMaskEntryPaint(int setIndex, std::uint32_t layerId, std::uint32_t entryId) override;
    void dropMeshMap(int setIndex, int bakedMap) override;
    void markPaintKindOrphaned(int setIndex, ChannelKind kind) override;
    void clearPaintKindOrphan(int setIndex, ChannelKind kind) override;
    bool isPaintKindOrphaned(int setIndex, ChannelKind kind) const override;
    void dropPaintTexturesForKind(int setIndex, ChannelKind kind) override;
    void applySelectionState(int setIndex, bool active, const std::vector<std::uint8_t>& mask, int size) override;
    void emitBakeUndoFinished(std::uint32_t mapsMask) override;

private:
    void mutated();
    // Marks handed over, store reconciled, queue applied: what every GPU access starts with.
    void bringStoreUpToDate();
    void applyQueue();

    std::shared_ptr<const Mesh> m_mesh;
    std::unique_ptr<render::Renderer> m_renderer;
    RendererTestTarget m_target;
    Project* m_project = nullptr;
    render::FrameDirtyMarks m_marks;
    std::vector<PendingTextureUpload> m_queue;
    std::map<int, std::pair<std::vector<std::uint8_t>, int>> m_lastSelection;
};

} // namespace tsln::test
