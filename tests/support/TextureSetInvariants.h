#pragma once

// The invariants of a texture set that the rest of the system relies on, as gtest expectations:
// unique channel kinds and a valid active channel; unique layer ids below the counter; every paint
// and fill layer aligned with the channel list, folders without fills; consistent mask and effect
// stacks; an editing selection that names something that exists. Shared by the model's random
// edit test and the undo-command tests, which check them after every step.
#include "model/TextureSet.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tsln::test {

template <typename Stack>
void expectEntryStackInvariants(const Stack& stack, const std::string& where)
{
    EXPECT_LE(stack.stack.size(), LayerStack::kMaxStackEntries) << where;
    std::set<uint32_t> ids;
    for (const MaskEntry& entry : stack.stack) {
        EXPECT_GE(entry.id, 1u) << where;
        EXPECT_LT(entry.id, stack.nextEntryId) << where;
        EXPECT_TRUE(ids.insert(entry.id).second) << where << ": entry id " << entry.id << " twice";
    }
    EXPECT_TRUE(stack.activeEntryId == 0 || ids.count(stack.activeEntryId)) << where;
}

inline void expectTextureSetInvariants(const TextureSet& set, const std::string& context)
{
    const LayerStack& stack = set.layerStack;

    std::set<ChannelKind> kinds;
    for (const Channel& channel : set.channels)
        EXPECT_TRUE(kinds.insert(channel.kind).second) << context << ": channel kind twice";
    EXPECT_TRUE(set.activeChannelIndex == -1
                || (set.activeChannelIndex >= 0
                    && set.activeChannelIndex < static_cast<int>(set.channels.size())))
        << context << ": active channel " << set.activeChannelIndex;

    std::set<uint32_t> ids;
    stack.forEachLayerConst(
        [&](const Layer& layer, int) {
            const std::string where = context + ": layer " + std::to_string(layer.id);
            EXPECT_NE(layer.id, 0u) << where;
            EXPECT_LT(layer.id, stack.nextLayerId) << where;
            EXPECT_TRUE(ids.insert(layer.id).second) << where << " appears twice";
            if (layer.isFolder()) {
                EXPECT_TRUE(layer.channelFills.empty()) << where;
                EXPECT_TRUE(layer.channelStates.empty()) << where;
            } else {
                EXPECT_EQ(layer.channelFills.size(), set.channels.size()) << where;
                EXPECT_EQ(layer.channelStates.size(), set.channels.size()) << where;
            }
            if (layer.mask)
                expectEntryStackInvariants(*layer.mask, where + " mask");
            if (layer.effects) {
                EXPECT_FALSE(layer.effects->stack.empty()) << where << ": empty effect stack";
                expectEntryStackInvariants(*layer.effects, where + " effects");
            }
        },
        true);

    const Layer* active = stack.activeLayer();
    if (stack.activeLayerId == 0) {
        EXPECT_EQ(stack.activeEditTarget, LayerStack::EditTarget::Content) << context;
    } else {
        ASSERT_NE(active, nullptr) << context << ": active layer " << stack.activeLayerId << " is gone";
        if (stack.activeEditTarget == LayerStack::EditTarget::Mask || stack.activeEditTarget == LayerStack::EditTarget::MaskEntry) {
            EXPECT_TRUE(active->mask.has_value()) << context << ": mask target without a mask";
        }
    }
}

} // namespace tsln::test
