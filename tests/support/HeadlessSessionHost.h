#pragma once

// A document session shown by a view without a window: the real session, with its own GL context
// and renderer, and a frame host whose frames are drawn into a small target when the test asks.
// Undo commands act through session() as they do in the program, so their read-backs, copies,
// merges and replays are the session's. Nothing runs behind the test's back: frames and the steps
// of the session's work run when frame() or settle() is called, and the notices the session posts
// to the event loop are delivered at the end of each. reopen() saves the project with its textures
// read as the save path reads them and loads it into a fresh project and session, the way opening
// a file does.
#include "session/DocumentSession.h"

#include <QOpenGLContext>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tsln {
class Project;
struct Mesh;
} // namespace tsln

namespace tsln::test {

class HeadlessSessionHost final : public SessionFrameHost
{
public:
    // Without `withGpu` the session is one whose views have not
    // started GL yet, until initializeGpu().
    explicit HeadlessSessionHost(std::shared_ptr<const Mesh> mesh, bool withGpu = true);
    // Checks that the session's context holds no GL error, then makes the context that was current
    // at the start current again.
    ~HeadlessSessionHost() override;
    HeadlessSessionHost(const HeadlessSessionHost&) = delete;
    HeadlessSessionHost& operator=(const HeadlessSessionHost&) = delete;

    // The port the commands act through.
    DocumentSession& session() { return *m_session; }
    bool initializeGpu();
    void setProject(Project* project) { m_session->setProject(project); }
    Project* project() const { return m_session->project(); }
    render::Renderer* renderer() const { return m_session->renderer(); }
    const std::shared_ptr<const Mesh>& mesh() const { return m_session->mesh(); }

    // One turn of the program's event loop: a frame of this view (drawFrame), then the step of the
    // session's work the scheduler asked for, if any (workStep). Nothing without a renderer (the
    // queue is kept).
    void frame();
    // This view's frame alone (it draws what is there, and paints and composites the dabs it hands
    // over), then the notices it posted.
    void drawFrame();
    // The step of the session's work that the scheduler asked for, run as its timer would, then the
    // notices it posted; false when none was asked for.
    bool workStep();
    // Turns until no replay, composite or upload is pending (at most `maxFrames`); false when the
    // session did not settle.
    bool settle(int maxFrames = 64);

    // A project saved and opened again, with the view that shows it (settled).
    struct Reopened
    {
        std::unique_ptr<Project> project;
        std::unique_ptr<HeadlessSessionHost> view;
    };
    // Saves the project this view shows with its textures and opens it into a fresh project and
    // session; a null project and the error text on failure.
    Reopened reopen(QString& error);

    // Selection bytes of a set as the store holds them (empty when it has none).
    std::vector<std::uint8_t> selectionBytes(int setIndex, int& size);

    // What the view saw.
    int frameRequests = 0;
    int projectMutatedCount = 0;
    // (set, active) of the active set, as the 3D view raises the selection cue.
    std::vector<std::pair<int, bool>> selectionCues;
    std::vector<std::uint32_t> bakeFinished;

    // SessionFrameHost
    void scheduleFrame() override { ++frameRequests; }
    void projectReplacing(Project*) override {}
    void invalidateBakedMaster(int, std::uint32_t) override {}
    // Writes the store as the 3D view's selection tool does and records the cue it raises.
    void applySelectionState(int setIndex, bool active, const std::vector<std::uint8_t>& mask,
                             int size) override;
    QImage renderViewCapture(int) override { return {}; }
    QWidget* dialogParent() override { return nullptr; }

private:
    std::unique_ptr<DocumentSession> m_session;
    QPointer<QOpenGLContext> m_previousContext;
    QSurface* m_previousSurface = nullptr;
};

} // namespace tsln::test
