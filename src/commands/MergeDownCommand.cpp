#include "commands/MergeDownCommand.h"

#include "commands/CommandMemory.h"
#include "model/Project.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tsln {

namespace {

// Below this the upper layer's opacity changes the merged pixels, which painting its dabs again at
// full strength would not.
constexpr float kOpaqueEnough = 0.999f;

bool paintsChannel(const StrokeRecord& record)
{
    return !record.toMask;
}

// Whether the merged layer must be baked: appending the upper layer's records to the lower one
// would not replay to the merged pixels.
bool mergeMustBake(const Layer& upper, const Layer& lower)
{
    if (upper.baked || lower.baked || upper.blendMode != BlendMode::Normal || upper.opacity < kOpaqueEnough
        || upper.mask)
        return true;
    // Dabs that read what lies under them (smudge, smoothing) or take paint away would work on the
    // lower layer's own pixels when replayed there.
    bool paintsAnyChannel = false;
    for (const StrokeRecord& record : upper.strokes) {
        if (record.smudge || record.erase || record.smooth)
            return true;
        paintsAnyChannel = paintsAnyChannel || paintsChannel(record);
    }
    // Nothing to append that would redraw the upper layer's pixels.
    return !paintsAnyChannel;
}

} // namespace

MergeDownCommand::MergeDownCommand(Project* project, CommandViewport* viewport, int setIndex,
                                   std::uint32_t upperLayerId)
    : m_project(project), m_viewport(viewport), m_setIndex(setIndex), m_upperId(upperLayerId)
{
}

void MergeDownCommand::capture(const Layer& upper, const Layer& lower, std::uint32_t parentId, int upperIndex,
                               int channelCount)
{
    m_upperIndex = upperIndex;
    m_parentId = parentId;
    m_upper = upper;
    m_lowerPixels.assign(static_cast<size_t>(channelCount), QImage());
    m_upperPixels.assign(static_cast<size_t>(channelCount), QImage());
    for (int channel = 0; channel < channelCount; ++channel) {
        m_lowerPixels[static_cast<size_t>(channel)] = m_viewport->readLayerPaint(m_setIndex, lower.id, channel);
        m_upperPixels[static_cast<size_t>(channel)] = m_viewport->readLayerPaint(m_setIndex, upper.id, channel);
    }
    if (lower.mask)
        m_lowerMask = m_viewport->readLayerMask(m_setIndex, lower.id);
    // The paint entries of the upper mask leave the store with the layer as well.
    if (upper.mask)
        m_upperMask.capture(m_viewport, m_setIndex, upper.id, *upper.mask);
    m_bytes = layerBytes(m_upper) + imageBytes(m_lowerPixels) + imageBytes(m_upperPixels) +
              imageBytes(m_lowerMask) + m_upperMask.pixelBytes();
    m_captured = true;
}

void MergeDownCommand::redo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set)
        return;
    LayerStack& stack = set->layerStack;
    const auto where = stack.locateInTree(m_upperId);
    if (!where || where->index == 0)
        return;
    std::vector<Layer>& siblings = where->siblings;
    const int upperIndex = where->index;
    Layer& upper = siblings[static_cast<size_t>(upperIndex)];
    Layer& lower = siblings[static_cast<size_t>(upperIndex - 1)];
    if (upper.kind != LayerKind::Paint || lower.kind != LayerKind::Paint)
        return;
    if (!m_viewport || !m_viewport->hasRenderer())
        return;
    m_lowerId = lower.id;

    if (!m_captured)
        capture(upper, lower, where->parentId, upperIndex, static_cast<int>(set->channels.size()));

    m_appendedRecords = false;
    m_lowerWasBaked = lower.baked;
    const bool bake = mergeMustBake(upper, lower);
    if (bake) {
        lower.baked = true;
        // The view applies queued restores first, so a redo right after an undo merges the restored
        // pixels.
        m_viewport->mergeLayerPaintInto(m_setIndex, m_upperId, m_lowerId, true);
    } else {
        // Only channel dabs: mask records left over from a mask the upper layer no longer has would
        // paint into the lower layer's mask when it is replayed.
        m_lowerRecordCount = lower.strokes.size();
        std::copy_if(upper.strokes.begin(), upper.strokes.end(), std::back_inserter(lower.strokes), paintsChannel);
        m_appendedRecords = true;
        // The appended dabs are painted over the lower layer's own by a replay of it: the pixels any
        // later replay gives (after an undo of a stroke, or on reopening), which compositing the
        // upper layer over it would match only to rounding and in texels of no coverage.
        m_viewport->markRecipeReplayPending(m_setIndex, m_lowerId);
    }
    m_viewport->invalidateBakedMaster(m_setIndex, m_lowerId);
    stack.removeLayer(m_upperId);
    stack.setActiveLayer(m_lowerId, LayerStack::EditTarget::Content);

    markBoth(m_viewport, m_setIndex);
    announceLayerStructure(m_project, m_setIndex);
}

void MergeDownCommand::undo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set || !m_captured || !m_viewport || !m_viewport->hasRenderer())
        return;
    LayerStack& stack = set->layerStack;
    if (Layer* lower = stack.findLayer(m_lowerId)) {
        if (m_appendedRecords && m_lowerRecordCount < lower->strokes.size())
            lower->strokes.resize(m_lowerRecordCount);
        lower->baked = m_lowerWasBaked;
    }
    m_appendedRecords = false;
    stack.insertLayerExactAt(m_parentId, m_upperIndex, m_upper);
    markBoth(m_viewport, m_setIndex);

    // Through the queue, not at once: the next frame first reconciles the store, which recreates the
    // upper layer's textures (its mask among them) that a frame since the merge may have dropped.
    for (size_t channel = 0; channel < m_upperPixels.size(); ++channel) {
        const int slot = static_cast<int>(channel);
        const QImage& upperImage = m_upperPixels[channel];
        const QImage& lowerImage = m_lowerPixels[channel];
        if (!upperImage.isNull())
            queueDeferredTextureRestore(
                m_viewport,
                PendingTextureUpload(DocTextureKey::layerPaint(m_setIndex, m_upperId, slot), upperImage));
        if (!lowerImage.isNull())
            queueDeferredTextureRestore(
                m_viewport,
                PendingTextureUpload(DocTextureKey::layerPaint(m_setIndex, m_lowerId, slot), lowerImage));
        else if (!upperImage.isNull())
            m_viewport->dropTexture(DocTextureKey::layerPaint(
                m_setIndex, m_lowerId, slot)); // the merge gave the lower layer this texture
    }
    m_upperMask.restore(m_viewport, m_setIndex, m_upperId);
    if (!m_lowerMask.isNull())
        queueDeferredTextureRestore(
            m_viewport, PendingTextureUpload(DocTextureKey::layerMask(m_setIndex, m_lowerId), m_lowerMask));

    m_viewport->invalidateBakedMaster(m_setIndex, m_lowerId);
    stack.setActiveLayer(m_upperId, LayerStack::EditTarget::Content);
    announceLayerStructure(m_project, m_setIndex);
}

const char* MergeDownCommand::name() const
{
    return "Merge Down";
}

std::uint64_t MergeDownCommand::approxBytes() const
{
    return m_bytes;
}

} // namespace tsln
