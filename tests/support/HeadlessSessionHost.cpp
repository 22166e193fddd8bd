/*
 * Drives a real document session from a test one turn at a time, where the program would let its
 * event loop do so. A turn draws a view into a small target and then runs at most one step of
 * pending work, and each half delivers the session's posted calls before it ends, so results are
 * visible when the call returns. Settling repeats such turns until the renderer and the upload
 * queue are idle. Reopening builds a second host on a project that went through a file and settles
 * it too. The host remembers the caller's GL context on construction and hands it back on
 * destruction.
 */
#include "support/HeadlessSessionHost.h"

#include "commands/CommandFrame.h"
#include "commands/StoredTextureReads.h"
#include "io/ProjectFile.h"
#include "io/StoredTextures.h"
#include "model/Project.h"
#include "render/FrameState.h"
#include "renderer/RendererSelection.h"
#include "support/CameraFixtures.h"
#include "support/RendererProbe.h"
#include "support/SessionProbe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QTemporaryDir>
#include <QVector3D>

#include <gtest/gtest.h>

namespace tsln::test {

namespace {

constexpr int kTargetSide = 32;

// The program's camera 3 units in front of the unit quad's centre.
void frontCamera(render::Renderer::FrameInputs& in)
{
    in.cameraPos = QVector3D(0.5f, 0.5f, 3.0f);
    in.viewProj = viewportCamera(false, in.cameraPos, QVector3D(0.5f, 0.5f, 0.0f));
    // Inverted from the matrix set just above, so the pair stays consistent; a change of camera
    // must go before this line.
    in.invViewProj = in.viewProj.inverted();
}

} // namespace

HeadlessSessionHost::HeadlessSessionHost(std::shared_ptr<const Mesh> mesh, bool withGpu)
    : m_session(std::make_unique<DocumentSession>()), m_previousContext(QOpenGLContext::currentContext())
{
    // Taken before initializeGpu() below can make another context current; the destructor needs
    // both the context and its surface to restore them.
    if (m_previousContext)
        m_previousSurface = m_previousContext->surface();
    m_session->setMesh(std::move(mesh));
    m_session->attachView(*this);
    // The lambdas write to members of this host. That holds because the destructor resets the
    // session in its body, while those members still exist.
    QObject::connect(m_session.get(), &DocumentSession::projectMutated, [this] { ++projectMutatedCount; });
    QObject::connect(m_session.get(), &DocumentSession::bakeFinished,
                     [this](std::uint32_t maps) { bakeFinished.push_back(maps); });
    if (withGpu)
        initializeGpu();
}

HeadlessSessionHost::~HeadlessSessionHost()
{
    // The error check needs the session's context current, so it comes before the session is
    // destroyed; if the context can't be made current, the check is skipped.
    if (m_session->makeCurrent()) {
        // The session's context is not the test's: the check after each test does not see it.
        auto* gl =
            QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_5_Core>(QOpenGLContext::currentContext());
        if (gl) {
            EXPECT_EQ(gl->glGetError(), static_cast<GLenum>(GL_NO_ERROR))
                << "the session's context holds a GL error";
        }
    }
    // The session refers to this host as a view, so the view is detached while both are still
    // whole.
    m_session->detachView(*this);
    m_session.reset();
    // The test's own context, current again for what the test does after the session.
    if (m_previousContext && m_previousSurface)
        m_previousContext->makeCurrent(m_previousSurface);
}

bool HeadlessSessionHost::initializeGpu()
{
    const bool ready = m_session->initializeGpu();
    // A non-fatal expectation: the test is marked failed but goes on, and the caller still gets
    // false.
    EXPECT_TRUE(ready) << "no OpenGL 4.5 core context for the session";
    return ready;
}

void HeadlessSessionHost::frame()
{
    // Drawing comes first, so work that the frame asks for can run in the same turn. A turn
    // without a pending step is normal, hence the ignored result.
    drawFrame();
    workStep();
}

void HeadlessSessionHost::drawFrame()
{
    DocumentSession::ViewFrame view;
    view.pixelSize = QSize(kTargetSide, kTargetSide);
    view.fillInputs = frontCamera;
    m_session->drawView(*this, view);
    // What the frame posted (bake progress and ends, the load drain, notices) arrives now, and
    // nothing else of the event loop runs.
    QCoreApplication::sendPostedEvents(m_session.get(), QEvent::MetaCall);
}

bool HeadlessSessionHost::workStep()
{
    if (!SessionProbe(*m_session).runPendingStep())
        return false;
    // Only calls posted to the session itself are delivered, so other objects' events stay queued.
    QCoreApplication::sendPostedEvents(m_session.get(), QEvent::MetaCall);
    return true;
}

bool HeadlessSessionHost::settle(int maxFrames)
{
    render::Renderer* renderer = m_session->renderer();
    if (!renderer)
        return false;
    for (int i = 0; i < maxFrames; ++i) {
        // The turn runs before the test of the state, so even an idle session draws one frame, and
        // a limit of 0 returns false.
        frame();
        const render::FrameState& f = RendererProbe(*renderer).frameState();
        if (!f.replayRequested && !f.fullReplayActive && !f.compositeDirty && !f.layersDirty &&
            m_session->pendingUploads().empty() && renderer->resyncSettled())
            return true;
    }
    return false;
}

void HeadlessSessionHost::applySelectionState(int setIndex, bool active,
                                              const std::vector<std::uint8_t>& mask, int size)
{
    if (!SessionProbe(*m_session).isValidSet(setIndex) || !m_session->bringStoreUpToDate())
        return;
    render::RendererSelection store = m_session->renderer()->selection();
    // The mask must hold one byte per texel: size 32 needs 1024 bytes. The size is checked for
    // being positive first, and the product is taken in size_t so that it can't overflow an int.
    const bool fits = size > 0 && mask.size() == std::size_t(size) * std::size_t(size);
    // The store is written only for an active selection whose mask fits. In the other cases, and
    // when the write fails, the set's flag is cleared.
    store.setHasSelection(setIndex, active && fits && store.write(setIndex, mask, size));
    store.markChanged(setIndex);
    // The cue carries what the store now holds, not what was asked for: an active request with a
    // mask of the wrong size records false.
    if (setIndex == m_session->project()->activeTextureSetIndex)
        selectionCues.push_back({setIndex, store.hasSelection(setIndex)});
}

std::vector<std::uint8_t> HeadlessSessionHost::selectionBytes(int setIndex, int& size)
{
    std::vector<std::uint8_t> bytes;
    // Set first, so that a store that can't be brought up to date yields size 0 with the empty
    // bytes.
    size = 0;
    if (m_session->bringStoreUpToDate())
        m_session->renderer()->selection().read(setIndex, bytes, size, 0);
    return bytes;
}

HeadlessSessionHost::Reopened HeadlessSessionHost::reopen(QString& error)
{
    Reopened result;
    Project* project = m_session->project();
    if (!project) {
        error = QStringLiteral("no project");
        return result;
    }
    // Every texture as the save path reads it.
    std::vector<ProjectTexture> textures;
    for (ProjectFile::StoredTexture& stored : ProjectFile::storedTextures(*project)) {
        readStoredTexture(stored.record, *m_session);
        // A record that has neither an image nor raw bytes after the read is left out of the save.
        if (!stored.record.image.isNull() || !stored.record.raw.isEmpty())
            textures.push_back(std::move(stored.record));
    }

    // The folder and the saved file are removed when this function returns, on failure as well.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reopen.tsl"));
    if (!ProjectFile::save(*project, textures, path, error))
        return result;
    auto loaded = std::make_unique<Project>();
    std::vector<ProjectTexture> loadedTextures;
    if (!ProjectFile::load(*loaded, loadedTextures, path, error))
        return result;

    // Declared after the loaded project, so on an early return the view and its session go before
    // the project they point to.
    auto view = std::make_unique<HeadlessSessionHost>(mesh());
    view->setProject(loaded.get());
    DocumentSession& session = view->session();
    for (ProjectTexture& t : loadedTextures)
        session.queuePendingUpload(toPendingUpload(t));
    session.mark(bothMarks(-1));
    session.markRecipeReplayPending();
    if (!view->settle()) {
        error = QStringLiteral("the reopened session did not settle");
        return result;
    }
    // Filled only once the new session has settled, so a failure leaves both pointers null.
    result.project = std::move(loaded);
    result.view = std::move(view);
    return result;
}

} // namespace tsln::test
