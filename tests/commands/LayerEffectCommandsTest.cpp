// Layer effect and pre-lit commands: ids that survive undo and redo, the full stack, positions and
// the active effect after a removal's undo, fill colours and the merging of pre-lit edits.
#include "commands/LayerEffectCommands.h"
#include "DefaultSetIds.h"
#include "FakeCommandView.h"
#include "MaskCommandFixture.h"
#include "MergeRows.h"

#include <gtest/gtest.h>

using namespace tsln;
using tsln::test::FakeCommandView;
using tsln::test::MaskCommandFixture;

namespace {

// Returns ids in stack order, and an empty list for a layer without effects, so callers can
// compare before checking the optional.
std::vector<uint32_t> effectIds(const Layer& layer)
{
    std::vector<uint32_t> ids;
    if (layer.effects)
        for (const MaskEntry& entry : layer.effects->stack)
            ids.push_back(entry.id);
    return ids;
}

// One identical colour per channel; callers pass the set's channel count so that the list matches
// its channels.
std::vector<std::array<float, 4>> colours(size_t n)
{
    return std::vector<std::array<float, 4>>(n, {0.1f, 0.2f, 0.3f, 1.0f});
}

} // namespace

TEST(LayerEffectCommandsTest, AddedEffectComesBackWithItsIdActiveAndAsEdited)
{
    // The fill effect and the filter effect come from separate commands that must keep the same
    // rules.
    for (bool fill : {false, true}) {
        SCOPED_TRACE(fill ? "fill" : "filter");
        MaskCommandFixture f;
        FakeCommandView view;
        LayerStack& stack = f.set().layerStack;
        // Another layer is made active first, so the checks below prove that the command itself
        // moves the selection to the changed layer.
        stack.setActiveLayer(f.layerId, LayerStack::EditTarget::Content);
        if (fill)
            f.project->undoStack.push(std::make_unique<AddLayerFillEffectCommand>(
                f.project.get(), &view, 0, f.plainId, colours(f.set().channels.size())));
        else
            f.project->undoStack.push(
                std::make_unique<AddLayerEffectCommand>(f.project.get(), &view, 0, f.plainId, FilterType::HSL));
        ASSERT_TRUE(f.plain().effects.has_value());
        const uint32_t id = f.plain().effects->stack.at(0).id;
        EXPECT_EQ(stack.activeLayerId, f.plainId);
        EXPECT_EQ(stack.activeEditTarget, LayerStack::EditTarget::LayerEffect);
        // Redo must bring this value back, so the command has to keep the effect as it was at
        // undo; building a new one from the filter type would lose 0.25.
        f.plain().effects->stack[0].opacity = 0.25f; // an edit without a command

        // The selection is moved away again, so that the redo has to set both the active layer and
        // the edit target on its own.
        stack.setActiveLayer(f.layerId, LayerStack::EditTarget::Content);
        f.project->undoStack.undo();
        // Undoing the only effect clears the optional itself; an empty stack is not left behind.
        EXPECT_FALSE(f.plain().effects.has_value());
        f.project->undoStack.redo();
        ASSERT_TRUE(f.plain().effects.has_value());
        EXPECT_EQ(effectIds(f.plain()), std::vector<uint32_t>{id});
        EXPECT_EQ(f.plain().effects->activeEntryId, id);
        // The id counter went away with the cleared optional. After the redo it must again be
        // above the restored id, or the next effect could get the same one.
        EXPECT_GT(f.plain().effects->nextEntryId, id);
        EXPECT_EQ(f.plain().effects->stack[0].opacity, 0.25f);
        EXPECT_EQ(stack.activeLayerId, f.plainId);
        EXPECT_EQ(stack.activeEditTarget, LayerStack::EditTarget::LayerEffect);
        // One structure notice each for the push, the undo and the redo.
        EXPECT_EQ(f.signalLog, std::vector<std::string>(3, "layerStructure 0"));
    }
}

TEST(LayerEffectCommandsTest, AFullStackTakesNothingAndUndoRedoChangeNothing)
{
    for (bool fill : {false, true}) {
        MaskCommandFixture f;
        FakeCommandView view;
        // Filled directly through the model, so that the command under test meets a stack with no
        // room left.
        for (size_t i = 0; i < LayerStack::kMaxStackEntries; ++i)
            f.set().layerStack.addLayerEffect(f.plainId, FilterType::Blur);
        const Layer before = f.plain();
        if (fill)
            f.project->undoStack.push(std::make_unique<AddLayerFillEffectCommand>(
                f.project.get(), &view, 0, f.plainId, colours(f.set().channels.size())));
        else
            f.project->undoStack.push(
                std::make_unique<AddLayerEffectCommand>(f.project.get(), &view, 0, f.plainId, FilterType::Levels));
        EXPECT_EQ(f.plain(), before);
        // The command added nothing, so its undo must remove nothing; taking off the top effect
        // here would lose one that belongs to someone else.
        f.project->undoStack.undo();
        EXPECT_EQ(f.plain(), before);
        f.project->undoStack.redo();
        EXPECT_EQ(f.plain(), before);
        EXPECT_EQ(view.count("markLayersChanged"), 3) << "the steps still mark";
        // As with the view marks, each of the three steps sends a notice although the layer stays
        // the same.
        EXPECT_EQ(f.signalLog.size(), 3u);
    }
}

TEST(LayerEffectCommandsTest, RemovedEffectReturnsToItsPlaceWithTheActiveEffectAsItWas)
{
    // Both indices refer to the stack before the removal, with 0 at the bottom, and must be below
    // the number of effects.
    struct Case
    {
        int effects;
        int removeIndex;
        int activeIndex;
    };
    // The only effect; a non-active one at the bottom, middle and top; the active one.
    for (const Case& c : {Case{1, 0, 0}, Case{3, 0, 2}, Case{3, 1, 0}, Case{3, 2, 0}, Case{3, 1, 1}}) {
        SCOPED_TRACE(std::to_string(c.effects) + " " + std::to_string(c.removeIndex));
        MaskCommandFixture f;
        FakeCommandView view;
        for (int i = 0; i < c.effects; ++i)
            f.set().layerStack.addLayerEffect(f.plainId, FilterType::Levels);
        const std::vector<uint32_t> ids = effectIds(f.plain());
        // Written directly, so the case and not the order of adding decides which effect is
        // active.
        f.plain().effects->activeEntryId = ids[size_t(c.activeIndex)];
        const Layer before = f.plain();

        f.project->undoStack.push(std::make_unique<RemoveLayerEffectCommand>(f.project.get(), &view, 0, f.plainId,
                                                                             ids[size_t(c.removeIndex)]));
        // Removing the last remaining effect clears the optional, as undoing an add does.
        EXPECT_EQ(f.plain().effects.has_value(), c.effects > 1);
        f.project->undoStack.undo();
        ASSERT_TRUE(f.plain().effects.has_value());
        EXPECT_EQ(effectIds(f.plain()), ids);
        EXPECT_EQ(f.plain().effects->activeEntryId, before.effects->activeEntryId);
        // The restored id must not be handed out again, also when the counter had to be set up
        // anew.
        EXPECT_GT(f.plain().effects->nextEntryId, ids[size_t(c.removeIndex)]);
        // With a single effect the whole holder is dropped and made again, so only the checks
        // above apply. When others remain, the layer must match in full, counter included.
        if (c.effects > 1) {
            EXPECT_EQ(f.plain(), before);
        }
    }
}

TEST(LayerEffectCommandsTest, ReorderMovesAndUndoRestoresTheOrder)
{
    MaskCommandFixture f;
    FakeCommandView view;
    for (int i = 0; i < 3; ++i)
        f.set().layerStack.addLayerEffect(f.plainId, FilterType::Levels);
    const std::vector<uint32_t> ids = effectIds(f.plain());
    // A positive step moves towards the top: the middle of three effects changes places with the
    // last.
    f.project->undoStack.push(
        std::make_unique<ReorderLayerEffectCommand>(f.project.get(), &view, 0, f.plainId, ids[1], 1));
    EXPECT_EQ(effectIds(f.plain()), (std::vector<uint32_t>{ids[0], ids[2], ids[1]}));
    f.project->undoStack.undo();
    EXPECT_EQ(effectIds(f.plain()), ids);
    // A move clamped at the ends is undone by the distance it actually moved.
    f.project->undoStack.push(
        std::make_unique<ReorderLayerEffectCommand>(f.project.get(), &view, 0, f.plainId, ids[2], 1));
    // The top effect cannot go higher, so it moved by 0. An undo that blindly went down by 1 would
    // swap it with its neighbour.
    EXPECT_EQ(effectIds(f.plain()), ids);
    f.project->undoStack.undo();
    EXPECT_EQ(effectIds(f.plain()), ids);
    // From index 1 a move of -5 gets only to index 0, a distance of 1. Undoing it with +5 would
    // put the effect on top and give the order 0, 2, 1.
    f.project->undoStack.push(
        std::make_unique<ReorderLayerEffectCommand>(f.project.get(), &view, 0, f.plainId, ids[1], -5));
    EXPECT_EQ(effectIds(f.plain()), (std::vector<uint32_t>{ids[1], ids[0], ids[2]}));
    f.project->undoStack.undo();
    EXPECT_EQ(effectIds(f.plain()), ids);
}

TEST(LayerEffectCommandsTest, FillColourEditsOneChannelAndRefusesWhatDoesNotResolve)
{
    MaskCommandFixture f;
    FakeCommandView view;
    const size_t channels = f.set().channels.size();
    // Added first, so the fill effect is at index 0, where the reader below looks for it.
    const uint32_t fillId = f.set().layerStack.addLayerFillEffect(f.plainId, colours(channels));
    const uint32_t filterId = f.set().layerStack.addLayerEffect(f.plainId, FilterType::HSL);
    // The same colour the fill effect starts with, so the undo returns the channel to its real
    // starting value.
    const std::array<float, 4> before = {0.1f, 0.2f, 0.3f, 1.0f};
    const std::array<float, 4> after = {0.9f, 0.8f, 0.7f, 1.0f};
    // Looks the parameters up on every call and returns a copy, so no reference is kept across
    // commands. std::get throws if the first effect is not a fill.
    auto fills = [&]() { return std::get<ContentFillParams>(f.plain().effects->stack[0].params).channelFills; };

    f.project->undoStack.push(std::make_unique<EditContentFillColorCommand>(f.project.get(), &view, 0, f.plainId,
                                                                            fillId, 1, before, after));
    EXPECT_EQ(fills()[1], after);
    EXPECT_EQ(fills()[0], before);
    f.project->undoStack.undo();
    EXPECT_EQ(fills()[1], before);
    // A colour change is reported as layer data and not as a change of structure, once for the
    // push and once for the undo.
    EXPECT_EQ(f.signalLog,
              std::vector<std::string>(2, "layerData 0 " + std::to_string(f.plainId) + " 7"));

    const Layer unchanged = f.plain();
    struct Refused
    {
        uint32_t entry;
        int channel;
    };
    // The channel equal to the count is the first one past the end. The others are a negative
    // channel, an effect that is a filter and has no colours, and an id that no effect has.
    for (const Refused& r : {Refused{fillId, static_cast<int>(channels)}, Refused{fillId, -1},
                             Refused{filterId, 0}, Refused{99, 0}}) {
        f.signalLog.clear();
        view.clearRecords();
        // The command is still pushed and undone; it must simply do nothing in both directions.
        // Unlike an add to a full stack, it also sends no notice and makes no call to the view.
        f.project->undoStack.push(std::make_unique<EditContentFillColorCommand>(
            f.project.get(), &view, 0, f.plainId, r.entry, r.channel, before, after));
        f.project->undoStack.undo();
        EXPECT_EQ(f.plain(), unchanged);
        EXPECT_TRUE(f.signalLog.empty());
        EXPECT_TRUE(view.calls.empty());
    }
}

TEST(LayerEffectCommandsTest, PreLitEditsMergePerControlAndLayerAndSendNoNotice)
{
    MaskCommandFixture f;
    FakeCommandView view;
    UndoStack& undo = f.project->undoStack;
    PreLitDiffuseParams original;
    original.contrast = 0.0f;
    f.plain().prelit = original;
    f.layer().prelit = original;

    // Makes one edit the way a slider does. The old parameters are copied before the write,
    // because afterwards the layer holds only the new ones.
    auto drag = [&](uint32_t layerId, float value, std::uint64_t key) {
        Layer& layer = *f.set().layerStack.findLayer(layerId);
        const PreLitDiffuseParams before = *layer.prelit;
        layer.prelit->contrast = value; // the editor writes first, then pushes
        undo.push(std::make_unique<EditLayerPreLitCommand>(f.project.get(), &view, 0, layerId, before,
                                                           *layer.prelit, key, "Edit Pre-lit Diffuse"));
    };
    drag(f.plainId, 0.1f, 5);
    drag(f.plainId, 0.2f, 5);
    drag(f.plainId, 0.3f, 5);
    // Three edits with one key on one layer become a single step from 0.0 to 0.3.
    EXPECT_EQ(undo.undoCommands.size(), 1u);
    drag(f.plainId, 0.4f, 6);      // another control
    drag(f.layerId, 0.5f, 6);      // the same control of another layer
    drag(f.layerId, 0.6f, 0);      // key 0
    drag(f.layerId, 0.7f, 0);
    // The merged drag counts as one and the four edits after it as one each. Key 0 turns merging
    // off, so 0.6 and 0.7 stay apart despite having the same key and layer.
    EXPECT_EQ(undo.undoCommands.size(), 5u);
    EXPECT_STREQ(undo.undoCommands[0]->name(), "Edit Pre-lit Diffuse");

    // Takes back 0.7, 0.6, 0.5 and 0.4 in turn, which leaves the second layer at its original
    // value and the first at the end of the merged drag.
    for (int i = 0; i < 4; ++i)
        undo.undo();
    EXPECT_EQ(f.layer().prelit->contrast, 0.0f);
    EXPECT_EQ(f.plain().prelit->contrast, 0.3f);
    undo.undo();
    EXPECT_EQ(f.plain().prelit->contrast, 0.0f) << "one undo takes back the whole drag";
    undo.redo();
    EXPECT_EQ(f.plain().prelit->contrast, 0.3f);
    // No notice was sent by any push, undo or redo up to here.
    EXPECT_TRUE(f.signalLog.empty());

    // After an undo or redo the next edit starts a new step even with the same key.
    drag(f.plainId, 0.35f, 5);
    // One step was left after the redo, and the new edit is the second; had it merged, the count
    // would still be 1.
    EXPECT_EQ(undo.undoCommands.size(), 2u);

    // A layer without pre-lit parameters gets them.
    f.plain().prelit.reset();
    // Old and new values are equal, yet the push must still write them, as the layer has none at
    // this point.
    undo.push(std::make_unique<EditLayerPreLitCommand>(f.project.get(), &view, 0, f.plainId, original, original,
                                                       0, "Edit Pre-lit Diffuse"));
    EXPECT_TRUE(f.plain().prelit.has_value());
}

namespace {

using tsln::test::kLayer;

// A layer without parameters reads as the defaults. The layer itself must exist in the given set,
// since the lookup result is used unchecked.
PreLitDiffuseParams prelitOf(const Project& project, int set)
{
    const Layer* layer = project.textureSets[size_t(set)].layerStack.findLayer(kLayer);
    return layer->prelit.value_or(PreLitDiffuseParams{});
}

// The row gives a name, a function that makes the edit for a set and step, and one that turns the
// state into text for comparison.
const tsln::test::MergeRowRegistrar kPreLitRows({
    {"EditLayerPreLit",
     [](Project& project, int set, int step) -> std::unique_ptr<Command> {
         // The fill layer editor writes the value first, then pushes with its control key XOR the
         // layer id shifted by 16 bits, which does not name the set.
         Layer* layer = project.textureSets[size_t(set)].layerStack.findLayer(kLayer);
         const PreLitDiffuseParams before = prelitOf(project, set);
         // Fills in the defaults when the layer has no parameters yet, so that the next line can
         // write through the optional.
         layer->prelit = before;
         // Each step has its own value, 0.1 for step 1 and 0.2 for step 2, so the text shows which
         // step is in effect.
         layer->prelit->contrast = 0.1f * float(step);
         // The layer id is the same in both sets, so their keys are equal too: with a layer id of
         // 2 it would be 131075 for either. The key alone therefore cannot keep edits of two sets
         // apart.
         const std::uint64_t key = 3u ^ (std::uint64_t(kLayer) << 16);
         return std::make_unique<EditLayerPreLitCommand>(&project, nullptr, set, kLayer, before,
                                                         *layer->prelit, key, "Edit Pre-lit Diffuse");
     },
     [](const Project& project) {
         // Both sets are printed, so an edit merged into or undone in the wrong set changes the
         // text.
         return std::to_string(prelitOf(project, 0).contrast) + " " + std::to_string(prelitOf(project, 1).contrast);
     },
     nullptr},
});

} // namespace
