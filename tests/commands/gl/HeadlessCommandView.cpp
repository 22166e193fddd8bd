#include "commands/gl/HeadlessCommandView.h"

#include "io/ProjectFile.h"
#include "model/Project.h"
#include "render/FrameState.h"
#include "support/GlTestContext.h"

#include <QTemporaryDir>

namespace tsln::test {

namespace {
constexpr int kTargetSide = 32;
}

HeadlessCommandView::HeadlessCommandView(std::shared_ptr<const Mesh> mesh, bool withRenderer) : m_mesh(std::move(mesh))
{
    m_target.create(GlTestContext::instance().functions(), kTargetSide);
    if (withRenderer)
        createRenderer();
}

HeadlessCommandView::~HeadlessCommandView()
{
    if (m_renderer)
        m_renderer->shutdown();
    m_renderer.reset();
    m_target.destroy();
}

void HeadlessCommandView::createRenderer()
{
    if (m_renderer)
        return;
    m_renderer = std::make_unique<render::Renderer>(GlTestContext::instance().functions());
    m_renderer->initialize();
    m_renderer->setMesh(m_mesh);
    m_renderer->setProject(m_project);
}

void HeadlessCommandView::setProject(Project* project)
{
    m_project = project;
    if (m_renderer)
        m_renderer->setProject(project);
}

void HeadlessCommandView::frame()
{
    if (!m_renderer)
        return;
    bringStoreUpToDate();
    m_renderer->render(m_target.frontView());
}

bool HeadlessCommandView::settle(int maxFrames)
{
    if (!m_renderer)
        return false;
    for (int i = 0; i < maxFrames; ++i) {
        frame();
        const render::FrameState& f = m_renderer->frameState();
        if (!f.replayRequested && !f.fullReplayActive && !f.compositeDirty && !f.layersDirty && m_queue.empty() &&
            m_renderer->resyncSettled())
            return true;
    }
    return false;
}

void HeadlessCommandView::bringStoreUpToDate()
{
    if (!m_renderer)
        return;
    m_renderer->applyDirtyMarks(m_marks);
    m_marks = {};
    m_renderer->syncLayersIfDirty();
    applyQueue();
}

void HeadlessCommandView::applyQueue()
{
    std::vector<PendingTextureUpload> queue;
    queue.swap(m_queue);
    for (const PendingTextureUpload& u : queue) {
        switch (u.kind) {
        case PendingTextureUpload::LayerPaint:
            m_renderer->uploadLayerPaint(u.setIndex, u.layerId, u.channel, u.image);
            break;
        case PendingTextureUpload::LayerMask:
            m_renderer->uploadLayerMask(u.setIndex, u.layerId, u.image);
            break;
        case PendingTextureUpload::MeshMap:
            if (u.raw.isEmpty() || !m_renderer->uploadBakeOutputRaw(u.setIndex, u.bakedMap, u.raw))
                m_renderer->uploadBakeOutput(u.setIndex, u.bakedMap, u.image);
            break;
        case PendingTextureUpload::MaskEntryPaint:
            m_renderer->uploadMaskEntryPaint(u.setIndex, u.layerId, u.maskEntryId, u.image);
            break;
        default:
            break;
        }
    }
}

void HeadlessCommandView::mutated()
{
    ++repaintCount;
    if (!suppressProjectMutated)
        ++projectMutatedCount;
}

void HeadlessCommandView::markLayersChanged()
{
    m_marks.layersDirty = true;
    mutated();
}

void HeadlessCommandView::markCompositeDirty(int setIndex, bool masksChanged, bool contentChanged)
{
    m_marks.composite = true;
    if (setIndex < 0)
        m_marks.allSets = true;
    else
        m_marks.sets.insert(setIndex);
    m_marks.reevaluateMasks = m_marks.reevaluateMasks || masksChanged || setIndex < 0;
    m_marks.structural = m_marks.structural || contentChanged;
    mutated();
}

void HeadlessCommandView::markRecipeReplayPending()
{
    if (!m_renderer)
        return;
    render::FrameState& f = m_renderer->frameState();
    f.replayRequested = true;
    f.fullReplayActive = false;
    f.replayLayers.clear();
}

void HeadlessCommandView::markRecipeReplayPending(int setIndex, std::uint32_t layerId)
{
    if (!m_renderer)
        return;
    bringStoreUpToDate();
    m_renderer->replayLayerNow(setIndex, layerId);
}

void HeadlessCommandView::invalidateBakedMaster(int, std::uint32_t)
{
}

void HeadlessCommandView::notifyProjectMutated()
{
    mutated();
}

void HeadlessCommandView::queuePendingUpload(PendingTextureUpload upload)
{
    m_queue.push_back(std::move(upload));
    ++repaintCount;
}

void HeadlessCommandView::markRendererLayersDirty()
{
    if (m_renderer)
        m_renderer->frameState().layersDirty = true;
}

QImage HeadlessCommandView::readLayerPaint(int setIndex, std::uint32_t layerId, int channel)
{
    if (!m_renderer)
        return {};
    bringStoreUpToDate();
    return m_renderer->readLayerPaint(setIndex, layerId, channel);
}

QImage HeadlessCommandView::readLayerMask(int setIndex, std::uint32_t layerId)
{
    if (!m_renderer)
        return {};
    bringStoreUpToDate();
    return m_renderer->readLayerMask(setIndex, layerId);
}

QImage HeadlessCommandView::readMaskEntryPaint(int setIndex, std::uint32_t layerId, std::uint32_t entryId)
{
    if (!m_renderer)
        return {};
    bringStoreUpToDate();
    return m_renderer->readMaskEntryPaint(setIndex, layerId, entryId);
}

QByteArray HeadlessCommandView::readMeshMapRaw(int setIndex, int bakedMap)
{
    if (!m_renderer)
        return {};
    bringStoreUpToDate();
    return m_renderer->readBakeOutputRaw(setIndex, bakedMap);
}

QImage HeadlessCommandView::readMeshMapImage(int setIndex, int bakedMap)
{
    if (!m_renderer)
        return {};
    bringStoreUpToDate();
    return m_renderer->readBakeOutput(setIndex, bakedMap);
}

void HeadlessCommandView::duplicateLayerTextures(int setIndex, std::uint32_t sourceLayerId,
                                                 std::uint32_t targetLayerId)
{
    if (!m_renderer)
        return;
    bringStoreUpToDate();
    m_renderer->duplicateLayerTextures(setIndex, sourceLayerId, targetLayerId);
}

void HeadlessCommandView::mergeLayerPaintInto(int setIndex, std::uint32_t sourceLayerId,
                                              std::uint32_t targetLayerId, bool dilate)
{
    if (!m_renderer)
        return;
    bringStoreUpToDate();
    m_renderer->ensureCompositeUpToDate(); // the merge reads the source's evaluated mask
    m_renderer->mergeLayerPaintInto(setIndex, sourceLayerId, targetLayerId, dilate);
}

void HeadlessCommandView::reseedLayerMask(int setIndex, std::uint32_t layerId, bool initialBlack)
{
    if (!m_renderer)
        return;
    bringStoreUpToDate();
    m_renderer->reseedLayerMask(setIndex, layerId, initialBlack);
}

void HeadlessCommandView::dropLayerPaint(int setIndex, std::uint32_t layerId, int channel)
{
    if (!m_renderer)
        return;
    bringStoreUpToDate();
    m_renderer->layerTextures().dropPaintTex(setIndex, layerId, channel);
}

void HeadlessCommandView::dropMaskEntryPaint(int setIndex, std::uint32_t layerId, std::uint32_t entryId)
{
    if (!m_renderer)
        return;
    bringStoreUpToDate();
    m_renderer->layerTextures().dropMaskEntryPaintTex(setIndex, layerId, entryId);
}

void HeadlessCommandView::dropMeshMap(int setIndex, int bakedMap)
{
    if (!m_renderer || bakedMap < 0 || bakedMap >= kBakedMapCount)
        return;
    bringStoreUpToDate();
    m_renderer->layerTextures().dropBakeTex(setIndex, BakedMap(bakedMap));
}

void HeadlessCommandView::markPaintKindOrphaned(int setIndex, ChannelKind kind)
{
    if (m_renderer)
        m_renderer->layerTextures().markPaintKindOrphaned(setIndex, kind);
}

void HeadlessCommandView::clearPaintKindOrphan(int setIndex, ChannelKind kind)
{
    if (m_renderer)
        m_renderer->layerTextures().clearPaintKindOrphan(setIndex, kind);
}

bool HeadlessCommandView::isPaintKindOrphaned(int setIndex, ChannelKind kind) const
{
    if (!m_renderer)
        return false;
    const auto& orphans = m_renderer->layerTextures().orphanedPaintKinds;
    const auto it = orphans.find(setIndex);
    return it != orphans.end() && it->second.count(kind) > 0;
}

void HeadlessCommandView::dropPaintTexturesForKind(int setIndex, ChannelKind kind)
{
    if (m_renderer)
        m_renderer->layerTextures().dropPaintTexturesForKind(setIndex, kind);
}

void HeadlessCommandView::applySelectionState(int setIndex, bool active, const std::vector<std::uint8_t>& mask,
                                              int size)
{
    if (!m_renderer)
        return;
    bringStoreUpToDate();
    render::LayerTextures& store = m_renderer->layerTextures();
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
    if (m_project && setIndex == m_project->activeTextureSetIndex)
        selectionCues.push_back({setIndex, store.hasSelection(setIndex)});
}

void HeadlessCommandView::emitBakeUndoFinished(std::uint32_t mapsMask)
{
    if (m_renderer) {
        m_renderer->frameState().layersDirty = true;
        m_marks.composite = true;
        m_marks.allSets = true;
        m_marks.reevaluateMasks = true;
    }
    ++repaintCount;
    bakeFinished.push_back(mapsMask);
}

std::vector<std::uint8_t> HeadlessCommandView::selectionBytes(int setIndex, int& size)
{
    std::vector<std::uint8_t> bytes;
    size = 0;
    if (m_renderer) {
        bringStoreUpToDate();
        m_renderer->layerTextures().readSelection(setIndex, bytes, size, 0);
    }
    return bytes;
}

HeadlessCommandView::Reopened HeadlessCommandView::reopen(QString& error)
{
    Reopened result;
    if (!m_project) {
        error = QStringLiteral("no project");
        return result;
    }
    // Every texture as the save path reads it: paint as RGBA8, mask bases and paint entries as
    // grey, mesh maps raw (8-bit only where there is no raw form).
    std::vector<ProjectTexture> textures;
    for (int s = 0; s < int(m_project->textureSets.size()); ++s) {
        TextureSet& set = m_project->textureSets[size_t(s)];
        set.layerStack.forEachLayer(
            [&](Layer& layer, int) {
                if (layer.kind == LayerKind::Paint) {
                    for (int c = 0; c < int(set.channels.size()); ++c) {
                        ProjectTexture t;
                        t.kind = ProjectTexture::Kind::LayerChannelPaint;
                        t.setIndex = s;
                        t.layerId = layer.id;
                        t.channelSlot = c;
                        t.channelKind = set.channels[size_t(c)].kind;
                        t.image = readLayerPaint(s, layer.id, c);
                        if (!t.image.isNull())
                            textures.push_back(std::move(t));
                    }
                }
                if (!layer.mask)
                    return;
                ProjectTexture base;
                base.kind = ProjectTexture::Kind::LayerMaskPaint;
                base.setIndex = s;
                base.layerId = layer.id;
                base.image = readLayerMask(s, layer.id);
                if (!base.image.isNull())
                    textures.push_back(std::move(base));
                for (const MaskEntry& entry : layer.mask->stack) {
                    if (entry.kind != MaskEntryKind::Paint)
                        continue;
                    ProjectTexture t;
                    t.kind = ProjectTexture::Kind::MaskEntryPaint;
                    t.setIndex = s;
                    t.layerId = layer.id;
                    t.maskEntryId = entry.id;
                    t.image = readMaskEntryPaint(s, layer.id, entry.id);
                    if (!t.image.isNull())
                        textures.push_back(std::move(t));
                }
            },
            true);
        for (int map = 0; map < kBakedMapCount; ++map) {
            if (set.status[size_t(map)] != BakedMapStatus::Baked)
                continue;
            ProjectTexture t;
            t.kind = ProjectTexture::Kind::MeshMap;
            t.setIndex = s;
            t.bakeMap = map;
            t.raw = readMeshMapRaw(s, map);
            if (t.raw.isEmpty())
                t.image = readMeshMapImage(s, map);
            if (!t.raw.isEmpty() || !t.image.isNull())
                textures.push_back(std::move(t));
        }
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reopen.tsl"));
    if (!ProjectFile::save(*m_project, textures, path, error))
        return result;
    auto loaded = std::make_unique<Project>();
    std::vector<ProjectTexture> loadedTextures;
    if (!ProjectFile::load(*loaded, loadedTextures, path, error))
        return result;

    auto view = std::make_unique<HeadlessCommandView>(m_mesh);
    view->setProject(loaded.get());
    for (ProjectTexture& t : loadedTextures) {
        PendingTextureUpload upload;
        upload.kind = static_cast<int32_t>(t.kind);
        upload.setIndex = t.setIndex;
        upload.layerId = t.layerId;
        upload.channel = t.channelSlot;
        upload.bakedMap = t.bakeMap;
        upload.maskEntryId = t.maskEntryId;
        upload.image = std::move(t.image);
        upload.raw = std::move(t.raw);
        view->queuePendingUpload(std::move(upload));
    }
    view->markLayersChanged();
    view->markCompositeDirty(-1, true, true);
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
