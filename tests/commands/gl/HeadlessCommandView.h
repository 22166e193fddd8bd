#pragma once

// The view undo commands talk to, without a window: the viewport's own frame link, with a real
// renderer in the shared offscreen test context, and frame() running the link's frame steps around
// a draw into a small target. Read-backs, copies, merges and replays behave as in the viewport
// because they are the viewport's. reopen() saves the project with its textures read as the save
// path reads them and loads it into a fresh project and view, the way opening a file does.
#include "commands/CommandViewport.h"

#include "mesh/Mesh.h"
#include "renderer/Renderer.h"
#include "renderer/RendererTestTarget.h"
#include "session/LinkedCommandViewport.h"
#include "session/ViewportFrameLink.h"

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

class HeadlessCommandView : public LinkedCommandViewport, private ViewportFrameHost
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
    Project* project() const { return m_link.project(); }
    render::Renderer* renderer() const { return m_link.renderer(); }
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
    const std::vector<PendingTextureUpload>& pendingUploads() const { return m_link.pendingUploads(); }
    ViewportFrameLink& frameLink() { return m_link; }

    // CommandViewport: the rest is the link's (LinkedCommandViewport).
    void invalidateBakedMaster(int, std::uint32_t) override {}
    // Writes the store as the viewport's selection tool does and records the cue it would emit.
    void applySelectionState(int setIndex, bool active, const std::vector<std::uint8_t>& mask, int size) override;

private:
    // ViewportFrameHost: the test context is always current; posted work runs at once.
    bool makeFrameContextCurrent() override { return true; }
    void scheduleFrame() override { ++repaintCount; }
    void postAfterFrame(std::function<void()> fn) override { fn(); }
    void announceProjectMutated() override;
    void announceBakeFinished(std::uint32_t maps) override { bakeFinished.push_back(maps); }
    void announceBakeProgress(int, int, int, int, int) override {}
    void announceLoadDrained() override {}
    void bakeMapsCompleted(int, std::uint32_t) override {}
    void bakeRunEnded() override {}

    std::shared_ptr<const Mesh> m_mesh;
    ViewportFrameLink m_link{*this};
    RendererTestTarget m_target;
    std::map<int, std::pair<std::vector<std::uint8_t>, int>> m_lastSelection;
};

} // namespace tsln::test
