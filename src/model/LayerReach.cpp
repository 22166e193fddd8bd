/*
 * Computes a bit mask of the channels a layer may affect, with folders joining the masks of their
 * children. Where strokes or states cannot narrow it down, the whole set is reported.
 */
#include "model/LayerReach.h"

#include "model/Layer.h"

#include <algorithm>

namespace tsln {
namespace {

constexpr std::uint32_t kEveryChannel = ~0u;

std::uint32_t channelBit(int channel)
{
    // Channels from 31 up share the top bit; a negative channel sets every bit.
    return channel < 0 ? kEveryChannel : (1u << std::min(channel, 31));
}

std::uint32_t channelsUpTo(int channelCount)
{
    // Shifting a 32-bit value by 32 is undefined, hence the separate case; 3 channels give binary
    // 111.
    return channelCount >= 32 ? kEveryChannel : (1u << std::max(channelCount, 0)) - 1u;
}

} // namespace

std::uint32_t layerChannelReach(const Layer& layer, int channelCount)
{
    std::uint32_t reach = 0;
    switch (layer.kind) {
    case LayerKind::Folder:
        for (const Layer& child : layer.children)
            reach |= layerChannelReach(child, channelCount);
        return reach;
    case LayerKind::Fill:
        if (layer.prelit || layer.effects)
            return channelsUpTo(channelCount);
        for (int c = 0; c < channelCount; ++c) {
            const auto slot = static_cast<size_t>(c);
            if (slot >= layer.channelStates.size() || layer.channelStates[slot].enabled)
                reach |= channelBit(c);
        }
        return reach;
    case LayerKind::Paint:
        if (layer.baked || layer.effects)
            return channelsUpTo(channelCount);
        for (const StrokeRecord& record : layer.strokes)
            if (!record.toMask)
                reach |= channelBit(record.channel);
        // Drops bits beyond the set, such as those a negative record channel sets.
        return reach & channelsUpTo(channelCount);
    }
    return channelsUpTo(channelCount);
}

} // namespace tsln
