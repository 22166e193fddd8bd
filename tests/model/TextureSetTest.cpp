// Texture sets: the factory, and the channel edits that must keep every layer of the tree aligned
// with the channel list.
#include "model/TextureSet.h"

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <variant>
#include <vector>

using namespace tsln;
using K = ChannelKind;

namespace {

// Reduces the channel list to its kinds in slot order, so one comparison covers both membership
// and order.
std::vector<ChannelKind> kinds(const TextureSet& set)
{
    std::vector<ChannelKind> out;
    for (const Channel& channel : set.channels)
        out.push_back(channel.kind);
    return out;
}

// Marks fill i of every paint and fill layer with value i and state i with channel i, so that a
// permutation can be read back.
void markSlots(TextureSet& set)
{
    set.layerStack.forEachLayer(
        [](Layer& layer, int) {
            // One index runs over both lists, so the set must be aligned before it is marked.
            // Component 3 and texture.channel serve only as labels here: after an edit, the value
            // found in a slot tells which slot it came from.
            for (size_t i = 0; i < layer.channelFills.size(); ++i) {
                layer.channelFills[i][3] = static_cast<float>(i);
                layer.channelStates[i].texture.channel = static_cast<int32_t>(i);
            }
        },
        false);
}

// A default set whose "Layer 1" sits two folders deep, next to a fill layer.
TextureSet nestedSet()
{
    // The factory gives "Layer 1" the id 2, hence the literal below, and five channels, hence the
    // 5 passed for the fill layer. The result keeps Base at the top level, while Outer holds Fill
    // followed by Inner, and Inner holds "Layer 1".
    TextureSet set = TextureSet::makeDefault("Mat", 512);
    LayerStack& stack = set.layerStack;
    const uint32_t outer = stack.addFolder("Outer", 0);
    const uint32_t inner = stack.addFolder("Inner", outer);
    stack.reparentLayer(2, inner, 0);
    const uint32_t fill = stack.addFillLayer("Fill", {0.3f, 0.3f, 0.3f, 1.0f}, 5);
    stack.reparentLayer(fill, outer, 0);
    return set;
}

// Visits folders too: they must hold no slots, while other layers need exactly one fill and one
// state per channel. Tests call it before reading slots by index, since its failures are reported
// with the layer's name.
void expectAligned(const TextureSet& set)
{
    set.layerStack.forEachLayerConst(
        [&](const Layer& layer, int) {
            if (layer.isFolder()) {
                EXPECT_TRUE(layer.channelFills.empty() && layer.channelStates.empty()) << layer.name;
            } else {
                EXPECT_EQ(layer.channelFills.size(), set.channels.size()) << layer.name;
                EXPECT_EQ(layer.channelStates.size(), set.channels.size()) << layer.name;
            }
        },
        true);
}

} // namespace

TEST(TextureSetTest, DefaultConstructedSetHasTheTableDefaults)
{
    const TextureSet set;
    EXPECT_EQ(set.name, "DefaultMaterial");
    EXPECT_EQ(set.resolution, 1024);
    EXPECT_EQ(set.bakeResolution, 0);
    EXPECT_TRUE(set.channels.empty());
    EXPECT_EQ(set.activeChannelIndex, 0);
    EXPECT_TRUE(set.layerStack.layers.empty());
    // Ids start at 1, which leaves 0 free to mean the top level when it is passed as a parent.
    EXPECT_EQ(set.layerStack.nextLayerId, 1u);
    for (int m = 0; m < kBakedMapCount; ++m) {
        EXPECT_EQ(set.status[m], BakedMapStatus::NotBaked);
        EXPECT_TRUE(set.linked[m]);
        EXPECT_EQ(set.meshMapSource[m], 0);
        EXPECT_EQ(set.meshMapImageId[m], 0u);
        EXPECT_FALSE(set.meshMapFlipY[m]);
    }
    EXPECT_EQ(set.aoBakeMode, 0);
    EXPECT_EQ(set.heightDepth, 2.0f);
    EXPECT_EQ(set.idSource, 0);
    EXPECT_TRUE(set.highPolyPath.empty());
    EXPECT_TRUE(set.visible);
}

TEST(TextureSetTest, FactoryDropsDuplicateKindsAndAddsBaseAndLayerOne)
{
    struct Case
    {
        std::vector<ChannelKind> requested;
        std::vector<ChannelKind> expected;
    };
    // The first occurrence of a kind wins and the requested order is kept: Opacity, Height,
    // Opacity becomes Opacity, Height. BaseColor is supplied only for an empty request; the third
    // case gets none.
    const Case cases[] = {
        {{K::Normal, K::Normal, K::BaseColor}, {K::Normal, K::BaseColor}},
        {{}, {K::BaseColor}},
        {{K::Opacity, K::Height, K::Opacity}, {K::Opacity, K::Height}},
    };
    for (const Case& c : cases) {
        const TextureSet set = TextureSet::makeWithChannels("Mat", 256, c.requested);
        EXPECT_EQ(set.name, "Mat");
        EXPECT_EQ(set.resolution, 256);
        EXPECT_EQ(kinds(set), c.expected);
        EXPECT_EQ(set.activeChannelIndex, 0);

        const LayerStack& stack = set.layerStack;
        ASSERT_EQ(stack.layers.size(), 2u);
        const Layer& base = stack.layers[0];
        EXPECT_EQ(base.name, "Base");
        EXPECT_EQ(base.id, 1u);
        EXPECT_EQ(base.kind, LayerKind::Fill);
        ASSERT_EQ(base.channelFills.size(), set.channels.size());
        for (size_t i = 0; i < set.channels.size(); ++i)
            EXPECT_EQ(base.channelFills[i], makeDefaultChannel(c.expected[i]).fill);
        const Layer& top = stack.layers[1];
        EXPECT_EQ(top.name, "Layer 1");
        EXPECT_EQ(top.id, 2u);
        EXPECT_EQ(top.kind, LayerKind::Paint);
        EXPECT_EQ(stack.activeLayerId, 2u);
        EXPECT_EQ(stack.activeEditTarget, LayerStack::EditTarget::Content);
        expectAligned(set);
    }

    // Other tests here count on this order, for instance on Normal in slot 3 and Height in slot 4.
    EXPECT_EQ(kinds(TextureSet::makeDefault("M", 64)),
              (std::vector<ChannelKind>{K::BaseColor, K::Roughness, K::Metallic, K::Normal, K::Height}));
}

TEST(TextureSetTest, AddChannelInsertsIntoEveryLayerAtAnyDepth)
{
    TextureSet set = nestedSet();
    set.activeChannelIndex = 2;
    markSlots(set);

    Channel opacity = makeDefaultChannel(K::Opacity);
    opacity.fill = {0.25f, 0.0f, 0.0f, 1.0f}; // the given channel's value, not the kind's default
    // Inserting at 0 shifts the old slots up by one, so the active index has to go from 2 to 3 to
    // keep naming Metallic.
    EXPECT_EQ(set.addChannel(opacity, 0), 0);
    EXPECT_EQ(set.activeChannelIndex, 3) << "the same channel stays active";
    EXPECT_EQ(set.channels[0].kind, K::Opacity);
    expectAligned(set);

    set.layerStack.forEachLayerConst(
        [&](const Layer& layer, int) {
            // A fill layer takes over the new channel's value, so it covers that channel as well.
            // A paint layer starts transparent with all zeros, since nothing has been painted
            // there yet.
            const std::array<float, 4> expected =
                layer.kind == LayerKind::Fill ? opacity.fill : std::array<float, 4>{0, 0, 0, 0};
            EXPECT_EQ(layer.channelFills[0], expected) << layer.name;
            EXPECT_EQ(layer.channelStates[0], ChannelLayerState{}) << layer.name;
            EXPECT_EQ(layer.channelFills[1][3], 0.0f) << "old slot 0 moved up";
            EXPECT_EQ(layer.channelStates[5].texture.channel, 4);
        },
        false);

    // The layers are copied whole and compared afterwards, so a refused duplicate must not leave
    // even one layer with an extra slot. Index 2 is valid; the kind alone causes the -1.
    const std::vector<Layer> before = set.layerStack.layers;
    EXPECT_EQ(set.addChannel(makeDefaultChannel(K::Opacity), 2), -1);
    EXPECT_EQ(set.layerStack.layers, before);
    EXPECT_EQ(set.channels.size(), 6u);

    // An index outside the list appends instead of failing: five channels exist, so both 99 and -3
    // put Emissive in slot 5, and the active index stays 0.
    for (int index : {99, -3}) {
        TextureSet other = TextureSet::makeDefault("M", 64);
        EXPECT_EQ(other.addChannel(makeDefaultChannel(K::Emissive), index), 5);
        EXPECT_EQ(other.channels.back().kind, K::Emissive);
        EXPECT_EQ(other.activeChannelIndex, 0);
        expectAligned(other);
    }
}

TEST(TextureSetTest, RemoveChannelErasesTheSlotAndRepairsTheActiveChannel)
{
    struct Case
    {
        int active, removed, expectedActive;
    };
    // Removing the active channel leaves the index on its successor (2 stays 2), or on the new
    // last slot when there is none (4 becomes 3). Removing an earlier channel shifts it down (3
    // becomes 2), and a later one leaves it. With nothing active, -1 must stay -1 and not be
    // lowered further.
    const Case cases[] = {{2, 2, 2}, {4, 4, 3}, {3, 1, 2}, {1, 3, 1}, {0, 0, 0}, {-1, 0, -1}};
    for (const Case& c : cases) {
        TextureSet set = nestedSet();
        markSlots(set);
        set.activeChannelIndex = c.active;
        set.removeChannel(c.removed);
        EXPECT_EQ(set.channels.size(), 4u);
        EXPECT_EQ(set.activeChannelIndex, c.expectedActive) << c.active << " remove " << c.removed;
        expectAligned(set);
        set.layerStack.forEachLayerConst(
            [&](const Layer& layer, int) {
                for (int i = 0; i < 4; ++i) {
                    // Slots from the removed one onward hold what stood one higher: after removing
                    // slot 1, slots 0 to 3 carry the labels 0, 2, 3, 4.
                    const int original = i < c.removed ? i : i + 1;
                    EXPECT_EQ(layer.channelStates[i].texture.channel, original);
                    EXPECT_EQ(layer.channelFills[i][3], static_cast<float>(original));
                }
            },
            false);
    }

    TextureSet set = TextureSet::makeWithChannels("M", 64, {K::Height});
    // With a single channel, 1 and -1 are both out of range and must be ignored. Removing slot 0
    // then empties the list, the active index becomes -1, and the layers must be left without
    // slots.
    set.removeChannel(1);
    set.removeChannel(-1);
    EXPECT_EQ(set.channels.size(), 1u);
    set.removeChannel(0);
    EXPECT_TRUE(set.channels.empty());
    EXPECT_EQ(set.activeChannelIndex, -1);
    EXPECT_EQ(set.activeChannel(), nullptr);
    expectAligned(set);
}

TEST(TextureSetTest, ReorderChannelPermutesEveryLayerAndFollowsTheActiveChannel)
{
    struct Case
    {
        int from, to, active, expectedActive;
    };
    // The target is the final position of the moved channel. Moving 0 to 3 gives the order 1, 2,
    // 3, 0, 4, so active 2 becomes 1 and active 0 becomes 3, while a move of 1 to 2 does not touch
    // active 4. The last three cases, an equal pair, a source of 5 and a target of -1, must change
    // nothing.
    const Case cases[] = {
        {0, 3, 2, 1}, {3, 0, 1, 2}, {0, 3, 0, 3}, {1, 2, 4, 4}, {4, 1, 4, 1}, {2, 2, 2, 2}, {5, 0, 1, 1}, {0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        TextureSet set = nestedSet();
        markSlots(set);
        set.activeChannelIndex = c.active;
        std::vector<ChannelKind> expectedKinds = kinds(set);
        std::vector<int> expectedSlots = {0, 1, 2, 3, 4};
        const bool valid = c.from >= 0 && c.from < 5 && c.to >= 0 && c.to < 5 && c.from != c.to;
        if (valid) {
            const ChannelKind kind = expectedKinds[c.from];
            expectedKinds.erase(expectedKinds.begin() + c.from);
            expectedKinds.insert(expectedKinds.begin() + c.to, kind);
            // Erasing before inserting makes `to` an index into the shortened list, which is what
            // makes it the final position.
            expectedSlots.erase(expectedSlots.begin() + c.from);
            expectedSlots.insert(expectedSlots.begin() + c.to, c.from);
        }

        set.reorderChannel(c.from, c.to);
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        EXPECT_EQ(kinds(set), expectedKinds);
        EXPECT_EQ(set.activeChannelIndex, c.expectedActive);
        set.layerStack.forEachLayerConst(
            [&](const Layer& layer, int) {
                for (int i = 0; i < 5; ++i) {
                    EXPECT_EQ(layer.channelStates[i].texture.channel, expectedSlots[i]) << layer.name;
                    EXPECT_EQ(layer.channelFills[i][3], static_cast<float>(expectedSlots[i])) << layer.name;
                }
            },
            false);
    }
}

// A content fill effect holds one fill and state per channel and stroke records name their
// channel's slot: both follow every add, removal and move; a mask stroke keeps its slot.
TEST(TextureSetTest, ChannelEditsCarryContentFillEffectsAndStrokeSlots)
{
    TextureSet set = TextureSet::makeDefault("M", 64); // BaseColor, Roughness, Metallic, Normal, Height
    std::vector<std::array<float, 4>> fills;
    for (int i = 0; i < 5; ++i)
        fills.push_back({float(i), float(i), float(i), 1.0f});
    set.layerStack.addLayerFillEffect(2, fills);
    // Taken after the last edit to the layer tree. The steps below edit only channels, so the
    // reference stays usable throughout; adding or moving layers could relocate the layer.
    Layer& painted = *set.layerStack.findLayer(2);
    StrokeRecord emissive; // a kind the set lacks: no slot
    emissive.channelKind = K::Emissive;
    emissive.channel = -1;
    StrokeRecord normal;
    normal.channelKind = K::Normal;
    normal.channel = 3;
    StrokeRecord mask;
    mask.toMask = true;
    // Slot 7 lies beyond every channel list in this test, so any remapping of mask strokes would
    // show.
    mask.channel = 7;
    painted.strokes = {emissive, normal, mask};
    const std::array<float, 4> emissiveFill = makeDefaultChannel(K::Emissive).fill;

    struct Step
    {
        const char* name;
        std::vector<std::array<float, 4>> fills; // content fills by slot afterwards
        int32_t emissiveSlot, normalSlot;
    };
    const auto f = [&](int i) { return fills[size_t(i)]; };
    // Each step starts from the result of the one before. Emissive at the front moves Normal from
    // 3 to 4, and removing Metallic, by then in slot 3, brings it back to 3. The Emissive record
    // starts at -1, so it can only find its slot through its kind; it loses the slot again when
    // the channel goes.
    const Step steps[] = {
        {"add Emissive at the front", {emissiveFill, f(0), f(1), f(2), f(3), f(4)}, 0, 4},
        {"remove Metallic", {emissiveFill, f(0), f(1), f(3), f(4)}, 0, 3},
        {"move Emissive to slot 2", {f(0), f(1), emissiveFill, f(3), f(4)}, 2, 3},
        {"remove Emissive", {f(0), f(1), f(3), f(4)}, -1, 2},
    };
    for (int i = 0; i < int(std::size(steps)); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(step.name);
        // ASSERT_EQ can stand without braces before an else because the gtest macros guard against
        // the ambiguous else.
        if (i == 0)
            ASSERT_EQ(set.addChannel(makeDefaultChannel(K::Emissive), 0), 0);
        else if (i == 1)
            set.removeChannel(3);
        else if (i == 2)
            set.reorderChannel(0, 2);
        else
            set.removeChannel(2);
        // The effect added above is the layer's only one, so it sits at index 0. std::get throws
        // if the entry holds another kind of parameters.
        const auto& params = std::get<ContentFillParams>(painted.effects->stack[0].params);
        EXPECT_EQ(params.channelFills, step.fills);
        EXPECT_EQ(params.channelStates.size(), set.channels.size());
        EXPECT_EQ(painted.strokes[0].channel, step.emissiveSlot);
        EXPECT_EQ(painted.strokes[1].channel, step.normalSlot);
        EXPECT_EQ(painted.strokes[2].channel, 7);
    }
}

TEST(TextureSetTest, DamagedShortListsAreExtendedAtTheirEndAndOtherwiseLeftAlone)
{
    TextureSet set = TextureSet::makeDefault("M", 64);
    Layer& base = set.layerStack.layers[0];
    // Leaves two fills and one state against five channels, two different lengths, so each list
    // must be checked against its own size.
    base.channelFills.resize(2);
    base.channelStates.resize(1);

    // Slot 4 lies past the end of both lists, so each gets its new element at its own end: fills
    // go from 2 to 3 and states from 1 to 2.
    set.addChannel(makeDefaultChannel(K::Opacity), 4);
    EXPECT_EQ(base.channelFills.size(), 3u);
    EXPECT_EQ(base.channelFills[2], makeDefaultChannel(K::Opacity).fill);
    EXPECT_EQ(base.channelStates.size(), 2u);

    // Neither list reaches slot 4, so nothing is erased from them. The set itself is back to five
    // channels, which puts the target 5 of the next call out of range.
    set.removeChannel(4);
    set.reorderChannel(0, 5);
    EXPECT_EQ(base.channelFills.size(), 3u);
    EXPECT_EQ(base.channelStates.size(), 2u);
}

TEST(TextureSetTest, ChannelLookups)
{
    TextureSet set = TextureSet::makeDefault("M", 64);
    set.activeChannelIndex = 3;
    ASSERT_NE(set.activeChannel(), nullptr);
    EXPECT_EQ(set.activeChannel()->kind, K::Normal);
    // One past the last channel: the lookup must answer null rather than fall back to a
    // neighbouring channel.
    set.activeChannelIndex = 5;
    EXPECT_EQ(set.activeChannel(), nullptr);
    const TextureSet& constSet = set;
    ASSERT_NE(constSet.findChannel(K::Height), nullptr);
    EXPECT_EQ(constSet.findChannel(K::Height)->format, ChannelFormat::L16F);
    EXPECT_EQ(set.findChannel(K::Emissive), nullptr);
}
