/*
 * Drives a viewport's frame link against a small offscreen target. The link holds the renderer and
 * the project; frame() performs one paint through it, settle() repeats that until pending work is
 * gone, and selection calls reach the renderer's layer textures through the probe. Without an
 * attached renderer, frames and selection writes do nothing. reopen() builds a second view on the
 * same mesh and settles it before handing it out.
 */
#include "commands/gl/HeadlessCommandView.h"

#include "commands/CommandFrame.h"
#include "commands/StoredTextureReads.h"
#include "io/ProjectFile.h"
#include "io/StoredTextures.h"
#include "model/Project.h"
#include "render/FrameState.h"
#include "support/GlTestContext.h"
#include "support/RendererProbe.h"

#include <QTemporaryDir>

namespace tsln::test {

namespace {
constexpr int kTargetSide = 32;
}

// The base class receives m_link before that member is constructed, so its constructor may bind
// the reference but must not use the object yet.
HeadlessCommandView::HeadlessCommandView(std::shared_ptr<const Mesh> mesh, bool withRenderer)
    : LinkedCommandViewport(m_link), m_mesh(std::move(mesh))
{
    m_target.create(GlTestContext::instance().functions(), kTargetSide);
    if (withRenderer)
        createRenderer();
}

HeadlessCommandView::~HeadlessCommandView()
{
    // Detaching hands ownership back, so the renderer is shut down and freed here, before the
    // target goes.
    if (std::unique_ptr<render::Renderer> renderer = m_link.detachRenderer())
        renderer->shutdown();
    m_target.destroy();
}

void HeadlessCommandView::createRenderer()
{
    if (m_link.renderer())
        return;
    auto renderer = std::make_unique<render::Renderer>(GlTestContext::instance().functions());
    renderer->initialize();
    renderer->setMesh(m_mesh);
    // Attached last, so the link never holds a renderer that is not initialised or has no mesh.
    m_link.attachRenderer(std::move(renderer));
}

void HeadlessCommandView::setProject(Project* project)
{
    m_link.setProject(project);
}

void HeadlessCommandView::frame()
{
    if (!m_link.renderer())
        return;
    m_link.beginFrame();
    m_link.handOverMarksAndBakes();
    m_link.renderer()->render(m_target.frontView());
    m_link.finishFrame();
}

bool HeadlessCommandView::settle(int maxFrames)
{
    render::Renderer* renderer = m_link.renderer();
    if (!renderer)
        return false;
    // The state is checked after each frame, so even an idle view paints once, and a `maxFrames`
    // of 0 returns false.
    for (int i = 0; i < maxFrames; ++i) {
        frame();
        const render::FrameState& f = test::RendererProbe(*renderer).frameState();
        if (!f.replayRequested && !f.fullReplayActive && !f.compositeDirty && !f.layersDirty &&
            m_link.pendingUploads().empty() && renderer->resyncSettled())
            return true;
    }
    return false;
}

void HeadlessCommandView::announceProjectMutated()
{
    if (!suppressProjectMutated)
        ++projectMutatedCount;
}

void HeadlessCommandView::applySelectionState(int setIndex, bool active, const std::vector<std::uint8_t>& mask,
                                              int size)
{
    render::Renderer* renderer = m_link.renderer();
    if (!renderer)
        return;
    m_link.bringStoreUpToDate();
    render::LayerTextures& store = test::RendererProbe(*renderer).layerTextures();
    // The mask needs exactly size * size bytes: size 4 takes 16, and 15 clear the selection
    // instead. The product is formed in 64 bits because a side of 65536 would overflow an int.
    if (size <= 0 || !active || std::uint64_t(mask.size()) != std::uint64_t(size) * std::uint64_t(size)) {
        store.setHasSelection(setIndex, false);
    } else {
        const bool written = store.writeSelection(setIndex, mask, size);
        store.setHasSelection(setIndex, written);
        if (written)
            m_lastSelection[setIndex] = {mask, size};
    }
    store.markSelectionChanged(setIndex);
    ++repaintCount;
    Project* project = m_link.project();
    // The cue carries what the store holds, not the `active` argument, so a rejected mask or
    // failed write is recorded as false.
    if (project && setIndex == project->activeTextureSetIndex)
        selectionCues.push_back({setIndex, store.hasSelection(setIndex)});
}

std::vector<std::uint8_t> HeadlessCommandView::selectionBytes(int setIndex, int& size)
{
    std::vector<std::uint8_t> bytes;
    size = 0;
    if (m_link.bringStoreUpToDate())
        test::RendererProbe(*m_link.renderer()).layerTextures().readSelection(setIndex, bytes, size, 0);
    return bytes;
}

HeadlessCommandView::Reopened HeadlessCommandView::reopen(QString& error)
{
    Reopened result;
    Project* project = m_link.project();
    if (!project) {
        error = QStringLiteral("no project");
        return result;
    }
    // Every texture as the save path reads it.
    std::vector<ProjectTexture> textures;
    for (ProjectFile::StoredTexture& stored : ProjectFile::storedTextures(*project)) {
        readStoredTexture(stored.record, *this);
        if (!stored.record.image.isNull() || !stored.record.raw.isEmpty())
            textures.push_back(std::move(stored.record));
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reopen.tsl"));
    if (!ProjectFile::save(*project, textures, path, error))
        return result;
    auto loaded = std::make_unique<Project>();
    std::vector<ProjectTexture> loadedTextures;
    if (!ProjectFile::load(*loaded, loadedTextures, path, error))
        return result;

    // Declared after `loaded`, so on a failed settle the view is destroyed before the project it
    // points to. Moving the pointers into the result leaves the project's address unchanged.
    auto view = std::make_unique<HeadlessCommandView>(m_mesh);
    view->setProject(loaded.get());
    for (ProjectTexture& t : loadedTextures)
        view->queuePendingUpload(toPendingUpload(t));
    view->mark(bothMarks(-1));
    view->markRecipeReplayPending();
    if (!view->settle()) {
        error = QStringLiteral("the reopened view did not settle");
        return result;
    }
    result.project = std::move(loaded);
    result.view = std::move(view);
    return result;
}

} // namespace tsln::test
