/*
 * Reads textures back from the viewport around a stroke on a baked layer, so that its undo command
 * can restore pixels. A stroke passes through begin, then attachAfterAndInvalidate, then
 * clearPending. The target list and the before-images run in parallel by index, and both reads
 * rely on the set and layer stored by begin. Apart from that, a map caches channel images by set,
 * layer and channel across strokes, until they are invalidated or cleared.
 */
#include "viewport/BakedHistoryCapture.h"

#include "commands/CommandViewport.h"
#include "model/Project.h"

#include <utility>

namespace tsln {

void BakedHistoryCapture::begin(CommandViewport* view, const Project* project, int set, const Layer* layer,
                                const StrokeTarget& target)
{
    // Reset before the checks, so a refused stroke leaves holdsHistory false instead of showing
    // the previous stroke's capture.
    m_targets.clear();
    m_before.clear();
    m_set = -1;
    m_layer = 0;
    if (!view || !layer || !layer->baked || !project || set < 0 || set >= int(project->textureSets.size()))
        return;
    const TextureSet& ts = project->textureSets[size_t(set)];
    if (target.toMask) {
        Slot slot;
        slot.kind = target.maskEntryId != 0 ? PendingTextureUpload::MaskEntryPaint : PendingTextureUpload::LayerMask;
        slot.maskEntryId = target.maskEntryId;
        m_targets.push_back(slot);
    } else {
        // If the brush targets the kinds in slots 0 and 2, those two are captured; an empty mask
        // or no match falls back to target.channel.
        const std::set<ChannelKind>& kinds = project->brush.channelMask;
        for (size_t i = 0; i < ts.channels.size() && !kinds.empty(); ++i)
            if (kinds.count(ts.channels[i].kind) > 0)
                m_targets.push_back(Slot{PendingTextureUpload::LayerPaint, int(i), 0});
        if (m_targets.empty())
            m_targets.push_back(Slot{PendingTextureUpload::LayerPaint, target.channel, 0});
    }
    // Set before the loop, because read takes the set and layer from these members.
    m_set = set;
    m_layer = layer->id;
    m_before.reserve(m_targets.size());
    for (const Slot& slot : m_targets)
        m_before.push_back(read(view, slot));
}

QImage BakedHistoryCapture::read(CommandViewport* view, const Slot& slot) const
{
    switch (slot.kind) {
    case PendingTextureUpload::LayerMask:
        return view->readLayerMask(m_set, m_layer);
    case PendingTextureUpload::MaskEntryPaint:
        return view->readMaskEntryPaint(m_set, m_layer, slot.maskEntryId);
    default:
        break;
    }
    return view->readLayerPaint(m_set, m_layer, slot.channel);
}

std::vector<int> BakedHistoryCapture::channels() const
{
    std::vector<int> out;
    for (const Slot& slot : m_targets)
        if (slot.kind == PendingTextureUpload::LayerPaint)
            out.push_back(slot.channel);
    return out;
}

void BakedHistoryCapture::attachAfterAndInvalidate(CommandViewport* view, PaintStrokeCommand& command)
{
    if (!view || !holdsHistory())
        return;
    std::vector<PaintStrokeCommand::PixelHistoryEntry> entries(m_targets.size());
    for (size_t i = 0; i < m_targets.size(); ++i) {
        PaintStrokeCommand::PixelHistoryEntry& entry = entries[i];
        entry.kind = m_targets[i].kind;
        entry.channel = m_targets[i].channel;
        entry.maskEntryId = m_targets[i].maskEntryId;
        if (i < m_before.size())
            entry.before = std::move(m_before[i]);
        // The stroke made this texture: its undo removes it again.
        entry.absentBefore = entry.before.isNull() && entry.kind != PendingTextureUpload::LayerMask;
        entry.after = read(view, m_targets[i]);
    }
    // The images were moved out above, but the targets stay for channels(). Attach only once per
    // stroke.
    m_before.clear();
    command.setBakedPixelHistory(std::move(entries));
    invalidateMaster(m_set, m_layer);
}

void BakedHistoryCapture::clearPending()
{
    m_targets.clear();
    m_before.clear();
    finishDeferred = false;
    m_set = -1;
    m_layer = 0;
}

// Ignores the channel, so every cached channel of the layer goes.
void BakedHistoryCapture::invalidateMaster(int set, std::uint32_t layerId)
{
    for (auto it = m_masters.begin(); it != m_masters.end();) {
        if (std::get<0>(it->first) == set && std::get<1>(it->first) == layerId)
            it = m_masters.erase(it);
        else
            ++it;
    }
}

// The pointer leads into the map: it survives later insertions but not invalidation or clearing. A
// null read is not cached, so the next call tries again.
const QImage* BakedHistoryCapture::masterOrCapture(CommandViewport* view, int set, std::uint32_t layerId, int channel)
{
    const auto key = std::make_tuple(set, layerId, channel);
    if (const auto it = m_masters.find(key); it != m_masters.end())
        return &it->second;
    if (!view)
        return nullptr;
    QImage image = view->readLayerPaint(set, layerId, channel);
    if (image.isNull())
        return nullptr;
    return &m_masters.emplace(key, std::move(image)).first->second;
}

} // namespace tsln
