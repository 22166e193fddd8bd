/*
 * Keeps a texture set's channel list and the data indexed by channel position in step. Layers, and
 * the content fills in their effect stacks, hold parallel lists of fills and states. Adding,
 * removing or reordering a channel therefore edits the channel list first, then walks the layer
 * stack making the matching edit in those lists and looking up stroke slots again by kind. Last,
 * the active index is shifted to suit. Lookup by kind relies on each kind occurring once, which
 * creation and addChannel() enforce.
 */
#include "model/TextureSet.h"

#include "model/MoveElement.h"

#include <algorithm>
#include <variant>
#include <utility>

namespace tsln {

namespace {

bool inRange(int index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; }

// Content fills of an effect stack hold one fill and state per channel too.
template <typename Edit>
void forEachContentFill(Layer& layer, const Edit& edit)
{
    if (!layer.effects)
        return;
    for (MaskEntry& entry : layer.effects->stack) {
        if (auto* fill = std::get_if<ContentFillParams>(&entry.params))
            edit(*fill);
    }
}

// Stroke records name their channel by kind and by slot; after the list changes the slot follows
// the kind, and records of a kind the set no longer has name no slot (they paint nothing until the
// kind comes back).
void followStrokeChannels(Layer& layer, const std::vector<Channel>& channels)
{
    for (StrokeRecord& record : layer.strokes) {
        // Records that paint the mask keep their slot value, since they target no channel.
        if (!record.toMask)
            record.channel = channelIndexOfKind(channels, record.channelKind);
    }
}

} // namespace

TextureSet TextureSet::makeWithChannels(const std::string& name, int resolution,
                                        const std::vector<ChannelKind>& kinds)
{
    TextureSet set;
    set.name = name;
    set.resolution = resolution;
    for (ChannelKind kind : kinds) {
        // A repeated kind is dropped, and the first occurrence decides its position.
        if (!set.findChannel(kind))
            set.channels.push_back(makeDefaultChannel(kind));
    }
    // An empty list of kinds still gives a usable set with one channel.
    if (set.channels.empty())
        set.channels.push_back(makeDefaultChannel(ChannelKind::BaseColor));
    set.activeChannelIndex = 0;

    const int count = static_cast<int>(set.channels.size());
    const uint32_t baseId = set.layerStack.addFillLayer("Base", {0.0f, 0.0f, 0.0f, 0.0f}, count);
    // addFillLayer() took one colour for the whole layer, so each slot is now overwritten with its
    // own channel's default fill. The loop relies on the layer having count entries.
    Layer* base = set.layerStack.findLayer(baseId);
    for (int i = 0; i < count; ++i)
        base->channelFills[i] = set.channels[i].fill;
    set.layerStack.addPaintLayer("Layer 1", count);
    return set;
}

const std::vector<ChannelKind>& TextureSet::defaultChannelKinds()
{
    static const std::vector<ChannelKind> kKinds = {ChannelKind::BaseColor, ChannelKind::Roughness,
                                                    ChannelKind::Metallic, ChannelKind::Normal,
                                                    ChannelKind::Height};
    return kKinds;
}

TextureSet TextureSet::makeDefault(const std::string& name, int resolution)
{
    return makeWithChannels(name, resolution, defaultChannelKinds());
}

int TextureSet::addChannel(Channel channel, int index)
{
    // A second channel of the same kind could not be told apart by the stroke records, so nothing
    // changes and -1 is returned.
    if (findChannel(channel.kind))
        return -1;
    const int count = static_cast<int>(channels.size());
    // An index equal to count is a valid position at the end; one outside 0..count, such as -1,
    // also appends.
    const int position = (index >= 0 && index <= count) ? index : count;
    // Copied now because the channel is moved into the list on the next line, while the layer walk
    // still needs its fill.
    const std::array<float, 4> fillValue = channel.fill;
    channels.insert(channels.begin() + position, std::move(channel));

    layerStack.forEachLayer(
        [&](Layer& layer, int) {
            if (!layer.isFolder()) {
                // Damaged layers with short lists receive the entry at their end.
                const size_t fillAt = std::min<size_t>(position, layer.channelFills.size());
                // Only fill layers take on the new channel's default value; other layers get
                // zeros.
                const std::array<float, 4> fill =
                    layer.kind == LayerKind::Fill ? fillValue : std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f};
                layer.channelFills.insert(layer.channelFills.begin() + fillAt, fill);
                const size_t stateAt = std::min<size_t>(position, layer.channelStates.size());
                layer.channelStates.insert(layer.channelStates.begin() + stateAt, ChannelLayerState{});
            }
            // Unlike the layer's own lists, a content fill's list that is too short is left alone:
            // at position 3, a list of 2 entries gets no insertion.
            forEachContentFill(layer, [&](ContentFillParams& fill) {
                if (static_cast<size_t>(position) <= fill.channelFills.size())
                    fill.channelFills.insert(fill.channelFills.begin() + position, fillValue);
                if (static_cast<size_t>(position) <= fill.channelStates.size())
                    fill.channelStates.insert(fill.channelStates.begin() + position, ChannelLayerState{});
            });
            followStrokeChannels(layer, channels);
        },
        true);

    // Keeps the same channel active: with 2 active, an insertion at 2 or before makes it 3. An
    // index of -1 stays, as position is at least 0.
    if (activeChannelIndex >= position)
        ++activeChannelIndex;
    return position;
}

void TextureSet::removeChannel(int index)
{
    if (!inRange(index, channels.size()))
        return;
    // Erased before the walk so that the slot lookup for strokes sees the shortened list.
    channels.erase(channels.begin() + index);

    layerStack.forEachLayer(
        [&](Layer& layer, int) {
            if (!layer.isFolder()) {
                // The lists are checked separately, because a layer's list can be shorter than the
                // channel list.
                if (inRange(index, layer.channelFills.size()))
                    layer.channelFills.erase(layer.channelFills.begin() + index);
                if (inRange(index, layer.channelStates.size()))
                    layer.channelStates.erase(layer.channelStates.begin() + index);
            }
            forEachContentFill(layer, [&](ContentFillParams& fill) {
                if (inRange(index, fill.channelFills.size()))
                    fill.channelFills.erase(fill.channelFills.begin() + index);
                if (inRange(index, fill.channelStates.size()))
                    fill.channelStates.erase(fill.channelStates.begin() + index);
            });
            followStrokeChannels(layer, channels);
        },
        true);

    const int remaining = static_cast<int>(channels.size());
    // Removing the active channel activates the one that slides into its place, or the new last
    // one: removing index 4 of five gives min(4, 3) = 3. An emptied set gets -1. Removing an
    // earlier channel only shifts the index down.
    if (activeChannelIndex == index)
        activeChannelIndex = remaining == 0 ? -1 : std::min(index, remaining - 1);
    else if (activeChannelIndex > index)
        --activeChannelIndex;
}

void TextureSet::reorderChannel(int from, int to)
{
    if (!inRange(from, channels.size()) || !inRange(to, channels.size()) || from == to)
        return;
    moveElement(channels, from, to);

    layerStack.forEachLayer(
        [&](Layer& layer, int) {
            // Both positions must exist in a list for it to be reordered; a shorter list keeps its
            // order.
            if (inRange(from, layer.channelFills.size()) && inRange(to, layer.channelFills.size()))
                moveElement(layer.channelFills, from, to);
            if (inRange(from, layer.channelStates.size()) && inRange(to, layer.channelStates.size()))
                moveElement(layer.channelStates, from, to);
            forEachContentFill(layer, [&](ContentFillParams& fill) {
                if (inRange(from, fill.channelFills.size()) && inRange(to, fill.channelFills.size()))
                    moveElement(fill.channelFills, from, to);
                if (inRange(from, fill.channelStates.size()) && inRange(to, fill.channelStates.size()))
                    moveElement(fill.channelStates, from, to);
            });
            followStrokeChannels(layer, channels);
        },
        true);

    // The index follows the active channel to its new place. Moving 1 to 3 shifts channels 2 and 3
    // down, so active 2 becomes 1; moving 3 to 1 shifts 1 and 2 up, so active 1 becomes 2.
    if (activeChannelIndex == from)
        activeChannelIndex = to;
    else if (from < to && activeChannelIndex > from && activeChannelIndex <= to)
        --activeChannelIndex;
    else if (from > to && activeChannelIndex >= to && activeChannelIndex < from)
        ++activeChannelIndex;
}

Channel* TextureSet::activeChannel()
{
    // The pointer refers into the vector, so do not keep it across changes to the channel list.
    return inRange(activeChannelIndex, channels.size()) ? &channels[activeChannelIndex] : nullptr;
}

const Channel* TextureSet::activeChannel() const
{
    return inRange(activeChannelIndex, channels.size()) ? &channels[activeChannelIndex] : nullptr;
}

Channel* TextureSet::findChannel(ChannelKind kind)
{
    for (Channel& channel : channels) {
        if (channel.kind == kind)
            return &channel;
    }
    return nullptr;
}

const Channel* TextureSet::findChannel(ChannelKind kind) const
{
    for (const Channel& channel : channels) {
        if (channel.kind == kind)
            return &channel;
    }
    return nullptr;
}

} // namespace tsln
