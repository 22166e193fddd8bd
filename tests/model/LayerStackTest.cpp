// Layer tree operations: ids, selection, moves, copies and the mask and effect stacks.
#include "model/LayerStack.h"

#include <gtest/gtest.h>

using namespace tsln;
using Target = LayerStack::EditTarget;

// These values and the 4-byte size are fixed at compile time: reordering the enumerators or
// changing the underlying type stops this file from building.
static_assert(int(Target::Content) == 0 && int(Target::Mask) == 1 && int(Target::MaskEntry) == 2
              && int(Target::LayerEffect) == 3 && sizeof(Target) == 4);

namespace {

// Sets only id, kind and name; masks, effects and channel lists keep their defaults. The id comes
// from the caller and no stack's counter knows of it, so a test that assigns layers directly must
// set nextLayerId and activeLayerId itself where they matter.
Layer leaf(uint32_t id, LayerKind kind = LayerKind::Paint)
{
    Layer layer;
    layer.id = id;
    layer.kind = kind;
    layer.name = "L" + std::to_string(id);
    return layer;
}

// Children are listed bottom first, as in the stack: index 0 is the lowest layer and the last one
// is the topmost.
Layer folder(uint32_t id, std::vector<Layer> children)
{
    Layer layer = leaf(id, LayerKind::Folder);
    layer.children = std::move(children);
    return layer;
}

// Reads one sibling list without descending, so nested layers need a call of their own on the
// folder's children.
std::vector<uint32_t> ids(const std::vector<Layer>& layers)
{
    std::vector<uint32_t> out;
    for (const Layer& layer : layers)
        out.push_back(layer.id);
    return out;
}

// A stack as a texture set starts: "Base" (1) below "Layer 1" (2, active).
LayerStack starterStack()
{
    LayerStack stack;
    // The last argument is the channel count: the layer gets five fills and five channel states.
    stack.addFillLayer("Base", {1.0f, 0.0f, 0.0f, 1.0f}, 5);
    stack.addPaintLayer("Layer 1", 5);
    return stack;
}

} // namespace

TEST(LayerStackTest, AddedLayersTakeTheNextIdAndBecomeActiveAtTheTop)
{
    LayerStack stack = starterStack();
    const uint32_t id = stack.addPaintLayer("Paint", 5);
    EXPECT_EQ(id, 3u);
    EXPECT_EQ(stack.activeLayerId, 3u);
    EXPECT_EQ(stack.activeEditTarget, Target::Content);
    EXPECT_EQ(ids(stack.layers), (std::vector<uint32_t>{1, 2, 3}));

    const Layer& paint = stack.layers[2];
    EXPECT_EQ(paint.kind, LayerKind::Paint);
    // A paint layer starts with a fully transparent fill per channel, while the fill layer below
    // repeats its one colour in each of its five channels.
    EXPECT_EQ(paint.channelFills, (std::vector<std::array<float, 4>>(5, {0, 0, 0, 0})));
    EXPECT_EQ(paint.channelStates, std::vector<ChannelLayerState>(5));
    EXPECT_EQ(stack.layers[0].channelFills, (std::vector<std::array<float, 4>>(5, {1, 0, 0, 1})));

    // A negative channel count is treated as zero and gives empty lists; it must not reach a
    // vector size, where it would turn into a huge unsigned number.
    stack.addPaintLayer("Empty", -3);
    EXPECT_TRUE(stack.layers.back().channelFills.empty());
    EXPECT_TRUE(stack.layers.back().channelStates.empty());

    const uint32_t folderId = stack.addFolder("Folder", 0);
    const Layer* newFolder = stack.findLayer(folderId);
    ASSERT_NE(newFolder, nullptr);
    EXPECT_EQ(newFolder->blendMode, BlendMode::PassThrough);
    EXPECT_TRUE(newFolder->channelFills.empty());
    EXPECT_TRUE(newFolder->channelStates.empty());
    EXPECT_TRUE(newFolder->expanded);

    // The second argument names the parent: 0 is the top level, and a folder's id puts the new
    // folder inside that one. The nested folder becomes active just like a top-level one.
    const uint32_t nested = stack.addFolder("Nested", folderId);
    EXPECT_EQ(stack.findLayer(folderId)->children.size(), 1u);
    EXPECT_EQ(stack.activeLayerId, nested);
}

TEST(LayerStackTest, RefusedFolderStillUsesUpAnId)
{
    LayerStack stack = starterStack();
    // The counter stands at 3 here. The two refused folders use up 3 and 4, so the paint layer
    // added at the end gets 5, which is before + 2.
    const uint32_t before = stack.nextLayerId;
    EXPECT_EQ(stack.addFolder("F", 1), 0u) << "parent is a fill layer";
    EXPECT_EQ(stack.addFolder("F", 99), 0u) << "parent does not exist";
    EXPECT_EQ(stack.layers.size(), 2u);
    EXPECT_EQ(stack.activeLayerId, 2u);
    EXPECT_EQ(stack.addPaintLayer("P", 5), before + 2);
}

TEST(LayerStackTest, LookupsAndWalksGoDepthFirstIntoFoldersOnly)
{
    LayerStack stack;
    // [A 1, F 2 (B 3, G 4 (C 5))]; the paint layer A carries a stray child that is not in the tree.
    Layer a = leaf(1);
    a.children.push_back(leaf(9));
    stack.layers = {a, folder(2, {leaf(3), folder(4, {leaf(5)})})};

    EXPECT_EQ(stack.findLayer(9), nullptr);
    ASSERT_NE(stack.findLayer(5), nullptr);
    EXPECT_EQ(stack.findLayer(5)->name, "L5");

    auto where = stack.locateInTree(5);
    ASSERT_TRUE(where.has_value());
    EXPECT_EQ(where->parentId, 4u);
    EXPECT_EQ(where->index, 0);
    // Comparing addresses shows that the result refers to the live sibling list and not to a copy,
    // so a caller can insert or erase through it.
    EXPECT_EQ(&where->siblings, &stack.findLayer(4)->children);
    EXPECT_EQ(stack.locateInTree(1)->parentId, 0u);
    EXPECT_FALSE(stack.locateInTree(9).has_value());

    using Visit = std::pair<uint32_t, int>;
    // The flag decides only whether folders are visited themselves. Without it 2 and 4 are left
    // out, but the walk still descends into them and their children keep their depths 1 and 2.
    std::vector<Visit> leaves, all;
    stack.forEachLayerConst([&](const Layer& l, int depth) { leaves.emplace_back(l.id, depth); }, false);
    stack.forEachLayerConst([&](const Layer& l, int depth) { all.emplace_back(l.id, depth); }, true);
    EXPECT_EQ(leaves, (std::vector<Visit>{{1, 0}, {3, 1}, {5, 2}}));
    EXPECT_EQ(all, (std::vector<Visit>{{1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}}));

    std::vector<uint32_t> changeable;
    stack.forEachLayer([&](Layer& l, int) { changeable.push_back(l.id); }, true);
    EXPECT_EQ(changeable, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST(LayerStackTest, ReorderClampsWithinTheSiblings)
{
    struct Case
    {
        uint32_t id;
        int delta;
        std::vector<uint32_t> expected;
    };
    // The target index is the current index plus delta, clamped to the list. Layer 11 sits at
    // index 1, so +5 asks for 6 and lands on 2, and -5 asks for -4 and lands on 0. An unknown id
    // changes nothing.
    const Case cases[] = {
        {11, +5, {10, 12, 11}},
        {11, -5, {11, 10, 12}},
        {11, +1, {10, 12, 11}},
        {12, +1, {10, 11, 12}}, // already on top
        {10, -1, {10, 11, 12}}, // already at the bottom
        {11, 0, {10, 11, 12}},
        {99, 1, {10, 11, 12}},
        {10, +2, {11, 12, 10}},
    };
    for (const Case& c : cases) {
        LayerStack stack;
        // The siblings sit inside a folder next to an unrelated top-level layer, so a move that
        // escaped its own list would show in the top-level check below.
        stack.layers = {leaf(1), folder(2, {leaf(10), leaf(11), leaf(12)})};
        stack.activeLayerId = 1;
        stack.reorderLayer(c.id, c.delta);
        EXPECT_EQ(ids(stack.layers[1].children), c.expected) << c.id << " by " << c.delta;
        EXPECT_EQ(ids(stack.layers), (std::vector<uint32_t>{1, 2}));
        EXPECT_EQ(stack.activeLayerId, 1u);
    }
}

TEST(LayerStackTest, ReparentMovesSubtreesAndRefusesCycles)
{
    // Each case needs a fresh tree, since a successful move changes it. Both counters are set by
    // hand because assigning layers does not update them.
    auto makeStack = [] {
        LayerStack stack;
        // [P 1, F 2 (A 3, B 4, G 5 (C 6))]
        stack.layers = {leaf(1), folder(2, {leaf(3), leaf(4), folder(5, {leaf(6)})})};
        stack.activeLayerId = 3;
        stack.nextLayerId = 7;
        return stack;
    };

    const LayerStack original = makeStack();
    struct Refusal
    {
        uint32_t id, parent;
    };
    // In order: a folder into its own subfolder, into itself and into a leaf below itself, then a
    // parent that is not a folder, a missing parent and a missing layer. The first two would cut
    // the subtree off from the root and lose it.
    for (const Refusal& r : {Refusal{2, 5}, Refusal{2, 2}, Refusal{2, 6}, Refusal{3, 1}, Refusal{3, 99}, Refusal{99, 0}}) {
        LayerStack stack = makeStack();
        EXPECT_FALSE(stack.reparentLayer(r.id, r.parent, 0)) << r.id << " into " << r.parent;
        // Compares the whole tree, so a refusal must come before the layer is taken out of its old
        // place.
        EXPECT_EQ(stack.layers, original.layers);
    }

    LayerStack stack = makeStack();
    // An index past the end is clamped, so 100 puts folder 5 on top of the two top-level layers.
    ASSERT_TRUE(stack.reparentLayer(5, 0, 100));
    EXPECT_EQ(ids(stack.layers), (std::vector<uint32_t>{1, 2, 5}));
    EXPECT_EQ(ids(stack.layers[2].children), (std::vector<uint32_t>{6})) << "subtree moves along";

    // Index counts the positions without the moved layer: 2 is the end of the two that remain.
    stack = makeStack();
    ASSERT_TRUE(stack.reparentLayer(3, 2, 2));
    EXPECT_EQ(ids(stack.layers[1].children), (std::vector<uint32_t>{4, 5, 3}));

    stack = makeStack();
    // Taking layer 1 out shifts folder 2 from index 1 to 0, so a position of the target noted
    // before the removal would no longer hold. The index -4 is clamped to 0, which puts the layer
    // below 6.
    ASSERT_TRUE(stack.reparentLayer(1, 5, -4));
    EXPECT_EQ(ids(stack.layers), (std::vector<uint32_t>{2}));
    EXPECT_EQ(ids(stack.layers[0].children[2].children), (std::vector<uint32_t>{1, 6}));
    EXPECT_EQ(stack.activeLayerId, 3u);
    EXPECT_EQ(stack.nextLayerId, 7u);
}

TEST(LayerStackTest, RemovingTheActiveLayerFallsBackToTheTopmostTopLevelLayer)
{
    LayerStack stack;
    stack.layers = {leaf(1), folder(2, {leaf(3), leaf(4)}), leaf(5)};
    // The mask has to exist first, because setActiveLayer turns a mask target into Content on a
    // layer without one.
    stack.addMask(4, false);
    stack.setActiveLayer(4, Target::Mask);

    EXPECT_TRUE(stack.removeLayer(3));
    EXPECT_EQ(stack.activeLayerId, 4u) << "another layer's removal keeps the selection";
    EXPECT_EQ(stack.activeEditTarget, Target::Mask);

    // The active layer 4 is not removed itself but goes with its folder, so the selection must be
    // checked against the whole removed subtree. It falls to 5, the last top-level layer, and the
    // mask target is reset with it.
    EXPECT_TRUE(stack.removeLayer(2));
    EXPECT_EQ(ids(stack.layers), (std::vector<uint32_t>{1, 5}));
    EXPECT_EQ(stack.activeLayerId, 5u);
    EXPECT_EQ(stack.activeEditTarget, Target::Content);

    // Layer 2 is already gone, so this reports false. The next removals walk the selection from 5
    // to 1 and then to 0, which stands for no active layer.
    EXPECT_FALSE(stack.removeLayer(2));
    EXPECT_TRUE(stack.removeLayer(5));
    EXPECT_EQ(stack.activeLayerId, 1u);
    EXPECT_TRUE(stack.removeLayer(1));
    EXPECT_EQ(stack.activeLayerId, 0u);
    EXPECT_TRUE(stack.layers.empty());
}

TEST(LayerStackTest, SetActiveLayerFallsBackToContentWithoutAMask)
{
    LayerStack stack = starterStack();
    stack.setActiveLayer(1, Target::Mask);
    EXPECT_EQ(stack.activeLayerId, 1u);
    EXPECT_EQ(stack.activeEditTarget, Target::Content);

    stack.setActiveLayer(2, Target::LayerEffect);
    EXPECT_EQ(stack.activeEditTarget, Target::LayerEffect) << "kept even without effects";

    // An unknown id leaves both the active layer and the edit target alone, even though Content
    // was asked for.
    stack.setActiveLayer(77, Target::Content);
    EXPECT_EQ(stack.activeLayerId, 2u);
    EXPECT_EQ(stack.activeEditTarget, Target::LayerEffect);

    stack.addMask(1, true);
    // The new mask has no entries yet, but MaskEntry is accepted: the condition is that a mask
    // exists, not that an entry does.
    stack.setActiveLayer(1, Target::MaskEntry);
    EXPECT_EQ(stack.activeEditTarget, Target::MaskEntry);
}

TEST(LayerStackTest, CopiesTakeFreshIdsDepthFirstAndKeepEntryIds)
{
    // F (A, B (C)); A carries a mask with entries.
    Layer a = leaf(2);
    a.mask = LayerMask{};
    a.mask->stack.push_back(makeMaskPaintEntry());
    // The entry id 4 with counter 5 differs from what renumbering from 1 would give, so the checks
    // on the copy can tell kept ids from fresh ones.
    a.mask->stack.back().id = 4;
    a.mask->nextEntryId = 5;
    a.mask->activeEntryId = 4;
    const Layer f = folder(1, {a, folder(3, {leaf(6)})});

    LayerStack stack;
    stack.layers = {leaf(7), folder(8, {})};
    stack.activeLayerId = 7;
    stack.nextLayerId = 10;

    const uint32_t copyId = stack.insertLayerCopyAt(8, 0, f);
    // Fresh ids follow the walk: F gets 10, A 11, B 12 and C 13, which leaves the counter at 14.
    EXPECT_EQ(copyId, 10u);
    EXPECT_EQ(stack.nextLayerId, 14u);
    const Layer& copy = stack.layers[1].children[0];
    EXPECT_EQ(copy.id, 10u);
    EXPECT_EQ(ids(copy.children), (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(ids(copy.children[1].children), (std::vector<uint32_t>{13}));
    EXPECT_EQ(copy.children[0].mask->stack[0].id, 4u);
    EXPECT_EQ(copy.children[0].mask->nextEntryId, 5u);
    EXPECT_EQ(stack.activeLayerId, 7u);

    // Copying a layer of the tree into its own sibling list.
    const uint32_t dup = stack.insertLayerCopyAt(0, 1, stack.layers[0]);
    // The source was a reference into the very list being inserted into. Inserting can move or
    // reallocate that list, so the layer has to be copied before the list changes.
    EXPECT_EQ(dup, 14u);
    EXPECT_EQ(ids(stack.layers), (std::vector<uint32_t>{7, 14, 8}));

    // This refusal costs no id: the previous copy took 14 and the next one gets 15. A refused
    // addFolder, by contrast, does use one up.
    EXPECT_EQ(stack.insertLayerCopyAt(7, 0, f), 0u) << "parent is not a folder";
    EXPECT_EQ(stack.insertLayerCopyAt(0, 99, leaf(1)), 15u) << "clamped to the top";
    EXPECT_EQ(stack.layers.back().id, 15u);
    EXPECT_EQ(stack.insertLayerCopy(99, leaf(1)), 0u) << "the top-level form refuses";
    EXPECT_EQ(stack.insertLayerCopy(-1, leaf(1)), 0u);
    EXPECT_EQ(stack.insertLayerCopy(0, leaf(1)), 16u);
    EXPECT_EQ(stack.layers.front().id, 16u);
}

TEST(LayerStackTest, ExactInsertKeepsIdsAndRaisesTheCounter)
{
    LayerStack stack;
    stack.layers = {leaf(1), folder(2, {leaf(3)})};
    stack.nextLayerId = 20;
    stack.activeLayerId = 1;

    stack.insertLayerExactAt(0, 0, leaf(50));
    // The exact id 50 is above the counter of 20, so the counter moves to 50 + 1. A lower id, such
    // as the 4 inserted next, leaves it as it is.
    EXPECT_EQ(stack.nextLayerId, 51u);
    EXPECT_EQ(stack.layers.front().id, 50u);

    stack.insertLayerExactAt(2, -5, leaf(4));
    // Folder 2 now sits at index 2 because layer 50 went in at the front, and the index -5 was
    // clamped to 0.
    EXPECT_EQ(ids(stack.layers[2].children), (std::vector<uint32_t>{4, 3}));
    EXPECT_EQ(stack.nextLayerId, 51u);
    EXPECT_EQ(stack.activeLayerId, 1u);

    // A snapshot whose descendants carry larger ids than the counter never leads to a reused id.
    stack.insertLayerExactAt(0, 100, folder(30, {leaf(60)}));
    EXPECT_EQ(stack.layers.back().id, 30u);
    // The largest id of the inserted subtree counts, not that of its root: 30 is below the counter
    // of 51, but the child 60 raises it to 61.
    EXPECT_EQ(stack.nextLayerId, 61u);

    const std::vector<Layer> before = stack.layers;
    stack.insertLayerExactAt(1, 0, leaf(70)); // not a folder
    stack.insertLayerExact(99, leaf(71));     // out of range at the top level
    stack.insertLayerExact(-1, leaf(72));
    EXPECT_EQ(stack.layers, before);
    stack.insertLayerExact(1, leaf(73));
    EXPECT_EQ(stack.layers[1].id, 73u);
}

TEST(LayerStackTest, NextIdAfterLoadIsOneAboveTheLargestId)
{
    LayerStack stack;
    // The old value of 40 shows that the counter is computed anew and may go down, whereas an
    // exact insert only raises it. An empty tree gives 1, as id 0 stands for no layer.
    stack.nextLayerId = 40;
    stack.recomputeNextIdAfterLoad();
    EXPECT_EQ(stack.nextLayerId, 1u);

    // The largest id, 7, is nested in a folder, so looking at the top level alone would give 6 and
    // lead to a duplicate later.
    stack.layers = {leaf(3), folder(2, {leaf(7)}), leaf(5)};
    stack.recomputeNextIdAfterLoad();
    EXPECT_EQ(stack.nextLayerId, 8u);
}

// ---- masks and effect stacks ----

TEST(LayerStackTest, MaskAdditionsNeedAMaskAndStopAtSixteenEntries)
{
    LayerStack stack = starterStack();
    EXPECT_EQ(stack.addMaskGenerator(2, GeneratorType::Slope), 0u);
    EXPECT_EQ(stack.addMaskFilter(2, FilterType::Blur), 0u);
    EXPECT_EQ(stack.addMaskPaint(2), 0u);
    EXPECT_FALSE(stack.findLayer(2)->mask.has_value()) << "no mask is created implicitly";
    EXPECT_EQ(stack.addMaskPaint(99), 0u);

    stack.addMask(2, true);
    for (uint32_t i = 1; i <= 16; ++i) {
        // The remainder of i picks the kind: 1 gives a generator, 2 a filter and 0 a paint entry.
        // The first three entries are therefore one of each, which the name and blend checks below
        // rely on.
        const uint32_t id = i % 3 == 0   ? stack.addMaskPaint(2)
                            : i % 3 == 1 ? stack.addMaskGenerator(2, GeneratorType::AOCavity)
                                         : stack.addMaskFilter(2, FilterType::Levels);
        EXPECT_EQ(id, i);
    }
    const LayerMask& mask = *stack.findLayer(2)->mask;
    EXPECT_EQ(mask.activeEntryId, 16u);
    EXPECT_EQ(mask.stack[0].name, "AO Cavity");
    EXPECT_EQ(mask.stack[1].blend, MaskBlend::Replace);
    EXPECT_EQ(mask.stack[2].blend, MaskBlend::LinearLight);

    // The seventeenth entry is refused before an id is taken, so the counter stays at 17 and the
    // active entry at 16.
    EXPECT_EQ(stack.addMaskGenerator(2, GeneratorType::Fill), 0u);
    EXPECT_EQ(mask.stack.size(), 16u);
    EXPECT_EQ(mask.nextEntryId, 17u);
    EXPECT_EQ(mask.activeEntryId, 16u);
    EXPECT_EQ(stack.activeEditTarget, Target::Content) << "adding never moves the edit target";
}

TEST(LayerStackTest, AddMaskReplacesAnExistingMask)
{
    LayerStack stack = starterStack();
    stack.addMask(1, false);
    // Two entries move the counter to 3 and the active entry to 2, so the checks below prove that
    // a new mask starts over and inherits neither.
    stack.addMaskPaint(1);
    stack.addMaskPaint(1);
    stack.addMask(1, true);
    const LayerMask& mask = *stack.findLayer(1)->mask;
    EXPECT_TRUE(mask.initialBlack);
    EXPECT_TRUE(mask.stack.empty());
    EXPECT_EQ(mask.nextEntryId, 1u);
    EXPECT_EQ(mask.activeEntryId, 0u);
}

TEST(LayerStackTest, RemovingTheActiveEntryActivatesTheFirstOne)
{
    struct Case
    {
        uint32_t active, removed, expectedActive;
    };
    // Only removing the active entry changes the active one: with 1 active and removed, 2 is the
    // new first entry, and with 3 removed it is 1. An active id of 0 stays 0, as nothing was
    // selected.
    const Case cases[] = {{2, 2, 1}, {2, 3, 2}, {1, 1, 2}, {3, 3, 1}, {0, 2, 0}};
    for (const Case& c : cases) {
        LayerStack stack = starterStack();
        stack.addMask(2, false);
        // One effect is added here and two in the loop, so both stacks hold entries with ids 1 to
        // 3 and can share the same case values.
        stack.addLayerEffect(2, FilterType::HSL);
        for (int i = 0; i < 3; ++i) {
            stack.addMaskPaint(2);
            if (i > 0)
                stack.addLayerEffect(2, FilterType::HSL);
        }
        Layer& layer = *stack.findLayer(2);
        // Written directly because the setters would also move the edit target, and 0 is not the
        // id of an entry.
        layer.mask->activeEntryId = c.active;
        layer.effects->activeEntryId = c.active;
        stack.removeMaskEntry(2, c.removed);
        stack.removeLayerEffectEntry(2, c.removed);
        EXPECT_EQ(layer.mask->activeEntryId, c.expectedActive) << c.active << " " << c.removed;
        EXPECT_EQ(layer.effects->activeEntryId, c.expectedActive) << c.active << " " << c.removed;
        EXPECT_EQ(layer.mask->stack.size(), 2u);
        EXPECT_EQ(layer.effects->stack.size(), 2u);
    }
}

TEST(LayerStackTest, RemovingTheLastMaskEntryKeepsTheMask)
{
    LayerStack stack = starterStack();
    stack.addMask(2, false);
    const uint32_t entry = stack.addMaskGenerator(2, GeneratorType::Light);
    // Adding an entry does not touch the edit target, so it is set explicitly to see it fall back
    // when the entry goes.
    stack.setActiveMaskEntry(2, entry);
    ASSERT_EQ(stack.activeEditTarget, Target::MaskEntry);
    ASSERT_NE(stack.activeMaskEntry(), nullptr);
    EXPECT_EQ(stack.activeMaskEntry()->name, "Light");

    stack.removeMaskEntry(2, 999);
    EXPECT_EQ(stack.findLayer(2)->mask->stack.size(), 1u);

    stack.removeMaskEntry(2, entry);
    const Layer& layer = *stack.findLayer(2);
    // An empty mask stays on the layer, whereas an effect stack disappears with its last entry.
    // Only the edit target falls back, because no entry is left to edit.
    ASSERT_TRUE(layer.mask.has_value());
    EXPECT_TRUE(layer.mask->stack.empty());
    EXPECT_EQ(layer.mask->activeEntryId, 0u);
    EXPECT_EQ(stack.activeEditTarget, Target::Content);
    EXPECT_EQ(stack.activeMaskEntry(), nullptr);
}

TEST(LayerStackTest, EffectStackExistsOnlyWhileItHasEntries)
{
    LayerStack stack = starterStack();
    // Unlike a mask, the effect stack is created by its first entry, so no separate call has to
    // come before this one.
    const uint32_t first = stack.addLayerEffect(1, FilterType::Sharpen);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(stack.findLayer(1)->effects->activeEntryId, 1u);
    EXPECT_EQ(stack.addLayerEffect(99, FilterType::Sharpen), 0u);

    stack.setActiveLayerEffectEntry(1, first);
    EXPECT_EQ(stack.activeLayerId, 1u);
    EXPECT_EQ(stack.activeEditTarget, Target::LayerEffect);
    EXPECT_EQ(stack.activeLayerEffectEntry()->name, "Sharpen");

    stack.removeLayerEffectEntry(1, first);
    EXPECT_FALSE(stack.findLayer(1)->effects.has_value());
    EXPECT_EQ(stack.activeEditTarget, Target::Content);
    EXPECT_EQ(stack.activeLayerEffectEntry(), nullptr);

    const uint32_t again = stack.addLayerFillEffect(1, {{1, 0, 0, 1}, {0.5f, 0, 0, 1}});
    EXPECT_EQ(again, 1u) << "a new stack counts from 1 again";
    const MaskEntry& fill = stack.findLayer(1)->effects->stack[0];
    EXPECT_EQ(fill.kind, MaskEntryKind::ContentFill);
    // The two colours are stored as given, although the layer has five channels; the list is not
    // padded to the channel count.
    EXPECT_EQ(std::get<ContentFillParams>(fill.params).channelFills.size(), 2u);

    // A non-active last entry also takes the stack with it.
    stack.findLayer(1)->effects->activeEntryId = 0;
    stack.removeLayerEffectEntry(1, again);
    EXPECT_FALSE(stack.findLayer(1)->effects.has_value());

    for (int i = 0; i < 16; ++i)
        EXPECT_NE(stack.addLayerEffect(2, FilterType::Blur), 0u);
    // Filters and fills share the one limit of sixteen entries, so a fill is refused on a stack
    // full of filters.
    EXPECT_EQ(stack.addLayerFillEffect(2, {}), 0u);
    EXPECT_EQ(stack.findLayer(2)->effects->stack.size(), 16u);
}

TEST(LayerStackTest, ReorderEntriesClampsAndKeepsTheActiveEntry)
{
    struct Case
    {
        int index, offset;
        std::vector<uint32_t> expected;
    };
    // The offset is clamped like a layer's delta: entry 4 at index 3 moved by -2 lands on index 1,
    // giving 1, 4, 2, 3.
    const Case cases[] = {
        {1, +5, {1, 3, 4, 2}},
        {0, -1, {1, 2, 3, 4}},
        {2, 0, {1, 2, 3, 4}},
        {3, -2, {1, 4, 2, 3}},
        {0, +1, {2, 1, 3, 4}},
    };
    for (const Case& c : cases) {
        LayerStack stack = starterStack();
        stack.addMask(2, false);
        for (int i = 0; i < 4; ++i) {
            stack.addMaskPaint(2);
            stack.addLayerEffect(2, FilterType::Blur);
        }
        stack.setActiveMaskEntry(2, 2);
        // Both stacks number their entries from 1 in the order added, so before the move the entry
        // at an index has the id index + 1.
        const uint32_t entryId = static_cast<uint32_t>(c.index + 1);
        stack.reorderMaskEntry(2, entryId, c.offset);
        stack.reorderLayerEffectEntry(2, entryId, c.offset);
        const Layer& layer = *stack.findLayer(2);
        std::vector<uint32_t> maskOrder, effectOrder;
        for (const MaskEntry& e : layer.mask->stack)
            maskOrder.push_back(e.id);
        for (const MaskEntry& e : layer.effects->stack)
            effectOrder.push_back(e.id);
        EXPECT_EQ(maskOrder, c.expected) << c.index << " by " << c.offset;
        EXPECT_EQ(effectOrder, c.expected) << c.index << " by " << c.offset;
        // The active entry is remembered by id and not by position, so it survives the moves,
        // including the first case, where entry 2 moves itself.
        EXPECT_EQ(layer.mask->activeEntryId, 2u);
        EXPECT_EQ(stack.activeEditTarget, Target::MaskEntry);
    }
}

TEST(LayerStackTest, RemoveMaskResetsAMaskTargetOnTheActiveLayer)
{
    LayerStack stack = starterStack();
    stack.activeEditTarget = Target::Mask; // as a reader could leave it
    // Layer 2 is active and has no mask, so the target must be reset even when there is nothing to
    // remove.
    stack.removeMask(2);
    EXPECT_EQ(stack.activeEditTarget, Target::Content) << "also when the layer had no mask";

    stack.addMask(2, false);
    stack.addMask(1, false);
    stack.setActiveLayer(2, Target::Mask);
    stack.removeMask(1);
    EXPECT_EQ(stack.activeEditTarget, Target::Mask) << "another layer's mask";
    stack.removeMask(2);
    EXPECT_FALSE(stack.findLayer(2)->mask.has_value());
    EXPECT_EQ(stack.activeEditTarget, Target::Content);

    stack.addMask(2, false);
    const uint32_t entry = stack.addMaskPaint(2);
    stack.setActiveLayer(1, Target::Content);
    // Layer 2 has a mask but no such entry. The entry has to be looked up before the selection
    // changes, or layer 2 would become active on a failed call.
    stack.setActiveMaskEntry(2, entry + 1);
    EXPECT_EQ(stack.activeLayerId, 1u) << "unknown entry: nothing changes";
    EXPECT_EQ(stack.activeEditTarget, Target::Content);
    stack.setActiveMaskEntry(2, entry);
    EXPECT_EQ(stack.activeLayerId, 2u);
    EXPECT_EQ(stack.activeEditTarget, Target::MaskEntry);
}

TEST(LayerStackTest, IdsNeverWrapAroundToIdsInUse)
{
    constexpr uint32_t kLargest = 0xFFFFFFFFu;

    // A file holding the largest id: nothing can get a fresh id any more, and nothing is reused.
    LayerStack loaded;
    loaded.layers = {leaf(1), folder(2, {leaf(kLargest)})};
    loaded.recomputeNextIdAfterLoad();
    // One above the largest id wraps to 0, which here marks the ids as used up. Each way of adding
    // that needs a fresh id must then return 0 and leave the tree alone.
    EXPECT_EQ(loaded.nextLayerId, 0u);
    EXPECT_EQ(loaded.addPaintLayer("P", 1), 0u);
    EXPECT_EQ(loaded.addFillLayer("F", {0, 0, 0, 1}, 1), 0u);
    EXPECT_EQ(loaded.addFolder("D", 0), 0u);
    EXPECT_EQ(loaded.insertLayerCopyAt(0, 0, leaf(7)), 0u);
    EXPECT_EQ(ids(loaded.layers), (std::vector<uint32_t>{1, 2}));
    loaded.insertLayerExactAt(0, 0, leaf(5)); // undo putting a snapshot back keeps it used up
    EXPECT_EQ(loaded.nextLayerId, 0u);

    // Near the end a copy is refused unless its whole subtree still fits.
    struct Case
    {
        uint32_t next;
        Layer copied;
        uint32_t expectedId;
        uint32_t expectedNext;
    };
    const Case cases[] = {
        {kLargest - 1, folder(9, {leaf(10), leaf(11)}), 0, kLargest - 1}, // three ids, two left
        {kLargest - 2, folder(9, {leaf(10), leaf(11)}), kLargest - 2, 0},  // exactly fits
        {kLargest, leaf(9), kLargest, 0},
    };
    for (const Case& c : cases) {
        LayerStack stack;
        stack.layers = {leaf(1)};
        stack.nextLayerId = c.next;
        EXPECT_EQ(stack.insertLayerCopyAt(0, 1, c.copied), c.expectedId) << c.next;
        // A refused copy leaves the counter where it was, so the remaining ids can still go to a
        // smaller subtree.
        EXPECT_EQ(stack.nextLayerId, c.expectedNext) << c.next;
        EXPECT_EQ(stack.layers.size(), c.expectedId == 0 ? 1u : 2u) << c.next;
    }

    LayerStack last;
    last.nextLayerId = kLargest;
    EXPECT_EQ(last.addPaintLayer("last", 1), kLargest);
    // The call before handed out the largest id and wrapped the counter to 0. This one is refused
    // and must also leave the active layer as it was.
    EXPECT_EQ(last.addPaintLayer("none", 1), 0u);
    EXPECT_EQ(last.layers.size(), 1u);
    EXPECT_EQ(last.activeLayerId, kLargest);

    // Entry ids of a mask or effect stack behave alike.
    last.addMask(kLargest, false);
    // The counter is set by hand, since the limit of sixteen entries keeps a test from reaching
    // this value by adding alone.
    last.findLayer(kLargest)->mask->nextEntryId = kLargest;
    EXPECT_EQ(last.addMaskPaint(kLargest), kLargest);
    EXPECT_EQ(last.addMaskPaint(kLargest), 0u);
    EXPECT_EQ(last.findLayer(kLargest)->mask->stack.size(), 1u);
    EXPECT_EQ(last.findLayer(kLargest)->mask->activeEntryId, kLargest);
}
