// Undo through the headless view: a stroke or gradient undone on a channel or paint entry that had
// no texture leaves none behind, also once something else is painted; an edit made right after a
// stroke's redo, before any frame, meets the layer with the stroke's pixels.
#include "commands/gl/CommandPropertyHarness.h"

#include "commands/GradientCommand.h"
#include "commands/LayerCommands.h"
#include "commands/MaskCommands.h"
#include "commands/MaskEntryCommands.h"
#include "commands/PaintStrokeCommand.h"
#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace tsln::test {
namespace {

using F = StandardFixture;
using Target = PaintStrokeCommand::Target;
using Sub = AddMaskEntryCommand::Sub;

// A stroke as the view makes it: its records appended to the layer's recipe and drawn, then the
// command told where the stroke ended. On a baked layer, whose records replay leaves alone, an upload
// of `livePixels` stands in for the live dabs, and the painted texture's pixels before and after go
// to the command as the view captures them (a texture the stroke made is noted as absent before).
std::unique_ptr<PaintStrokeCommand> paintStroke(Project& project, HeadlessCommandView& view, int set,
                                                std::uint32_t layerId, const std::vector<StrokeRecord>& records,
                                                int livePixels)
{
    Layer* layer = findTargetLayer(&project, set, layerId);
    const StrokeRecord& first = records.front();
    auto command = std::make_unique<PaintStrokeCommand>(&view, &project, set, layerId,
                                                        first.toMask ? Target::Mask : Target::Content, first.channel,
                                                        layer->strokes.size());
    std::vector<PaintStrokeCommand::PixelHistoryEntry> history;
    if (layer->baked) {
        PaintStrokeCommand::PixelHistoryEntry entry;
        entry.kind = !first.toMask               ? PendingTextureUpload::LayerPaint
                     : first.maskEntryId != 0 ? PendingTextureUpload::MaskEntryPaint
                                               : PendingTextureUpload::LayerMask;
        entry.channel = first.channel;
        entry.maskEntryId = first.maskEntryId;
        PendingTextureUpload live;
        switch (entry.kind) {
        case PendingTextureUpload::LayerPaint:
            entry.before = view.readLayerPaint(set, layerId, first.channel);
            live = PendingTextureUpload::layerPaint(set, layerId, first.channel, fixtureRgba(livePixels));
            break;
        case PendingTextureUpload::LayerMask:
            entry.before = view.readLayerMask(set, layerId);
            live = PendingTextureUpload::layerMask(set, layerId, fixtureGrey(livePixels));
            break;
        default:
            entry.before = view.readMaskEntryPaint(set, layerId, first.maskEntryId);
            live = PendingTextureUpload::maskEntryPaint(set, layerId, first.maskEntryId, fixtureGrey(livePixels));
            break;
        }
        entry.absentBefore = entry.before.isNull() && entry.kind != PendingTextureUpload::LayerMask;
        view.queuePendingUpload(live);
        switch (entry.kind) {
        case PendingTextureUpload::LayerPaint: entry.after = view.readLayerPaint(set, layerId, first.channel); break;
        case PendingTextureUpload::LayerMask: entry.after = view.readLayerMask(set, layerId); break;
        default: entry.after = view.readMaskEntryPaint(set, layerId, first.maskEntryId); break;
        }
        history.push_back(std::move(entry));
    }
    layer->strokes.insert(layer->strokes.end(), records.begin(), records.end());
    view.markRecipeReplayPending(set, layerId);
    view.markCompositeDirty(-1, true, true);
    command->setStrokeEndCount(layer->strokes.size());
    if (!history.empty())
        command->setBakedPixelHistory(std::move(history));
    return command;
}

// The document (without which layer, entry or channel is active: some undos leave another one
// active, as they should) and every layer, mask, entry, mesh-map and selection texture.
DocumentState stateOf(Project& project, HeadlessCommandView& view)
{
    return captureDocumentState(project, view, false);
}

// ---------------------------------------------------------------------------------------------
// A first stroke undone

struct FirstStrokeCase
{
    const char* name;
    std::uint32_t layerId; // in set 0
    bool baked;            // the layer is baked (made so first when it is not)
    bool onNewPaintEntry;  // the stroke paints a paint entry added first, else channel 1
    bool gradient;         // a gradient fill instead of a stroke
};

void PrintTo(const FirstStrokeCase& c, std::ostream* out)
{
    *out << c.name;
}

class FirstStrokeUndoGlTest : public GlTest, public ::testing::WithParamInterface<FirstStrokeCase>
{
};

TEST_P(FirstStrokeUndoGlTest, UndoLeavesNoTextureWhereTheStepMadeOneAndLaterPaintKeepsItSo)
{
    const FirstStrokeCase& c = GetParam();
    HeadlessCommandView view(makeTwoMaterialCube());
    std::unique_ptr<Project> project = buildStandardFixture(view);
    UndoStack& stack = project->undoStack;
    if (c.baked)
        findTargetLayer(project.get(), 0, c.layerId)->baked = true;
    std::uint32_t entryId = 0;
    if (c.onNewPaintEntry) {
        auto add = std::make_unique<AddMaskEntryCommand>(project.get(), &view, 0, c.layerId, Sub::Paint,
                                                         GeneratorType::Slope, FilterType::Blur);
        stack.push(std::move(add));
        entryId = findTargetLayer(project.get(), 0, c.layerId)->mask->activeEntryId;
    }
    view.settle();
    auto untouched = [&] {
        return c.onNewPaintEntry ? view.readMaskEntryPaint(0, c.layerId, entryId).isNull()
                                 : view.readLayerPaint(0, c.layerId, 1).isNull();
    };
    ASSERT_TRUE(untouched()) << "the target starts without a texture";
    const DocumentState before = stateOf(*project, view);

    if (c.gradient) {
        stack.push(std::make_unique<GradientCommand>(&view, project.get(), 0, c.layerId, 1,
                                                     view.readLayerPaint(0, c.layerId, 1), fixtureRgba(40),
                                                     "Gradient Fill"));
    } else {
        const StrokeRecord dab = c.onNewPaintEntry
                                     ? uvMaskDab(entryId, 0.3f, 0.2f, 0.15f, 0.9f, 40)
                                     : uvDab(1, ChannelKind::Roughness, 0.3f, 0.2f, 0.15f, {0.8f, 0.8f, 0.8f, 1.0f}, 40);
        stack.push(paintStroke(*project, view, 0, c.layerId, {dab}, 40));
    }
    view.settle();
    ASSERT_FALSE(untouched()) << "the step painted the target";

    stack.undo();
    view.settle();
    EXPECT_TRUE(untouched()) << "after the undo";
    expectSameState(stateOf(*project, view), before, "undo");

    stack.push(paintStroke(*project, view, 1, F::kPainted,
                           {uvDab(0, ChannelKind::BaseColor, 0.6f, 0.7f, 0.1f, {0.2f, 0.9f, 0.2f, 1.0f}, 41)}, 41));
    view.settle();
    EXPECT_TRUE(untouched()) << "after a stroke elsewhere";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstStrokeUndoGlTest,
    ::testing::Values(FirstStrokeCase{"ChannelOfAReplayedLayer", F::kChild, false, false, false},
                      FirstStrokeCase{"ChannelOfABakedLayer", F::kChild, true, false, false},
                      FirstStrokeCase{"PaintEntryOfAReplayedLayer", F::kChild, false, true, false},
                      FirstStrokeCase{"PaintEntryOfABakedLayer", F::kBaked, true, true, false},
                      FirstStrokeCase{"GradientOnAReplayedLayer", F::kChild, false, false, true}),
    [](const ::testing::TestParamInfo<FirstStrokeCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// An edit right after a stroke's redo

struct FollowUpCase
{
    const char* name;
    // Pushes the edit on the layer the stroke painted; returns the layer whose pixels must hold it.
    std::function<std::uint32_t(Project&, HeadlessCommandView&)> edit;
};

void PrintTo(const FollowUpCase& c, std::ostream* out)
{
    *out << c.name;
}

class FollowUpGlTest : public GlTest, public ::testing::WithParamInterface<FollowUpCase>
{
};

TEST_P(FollowUpGlTest, AnEditMadeBeforeAnyFrameAfterAStrokesRedoMeetsTheStrokesPixels)
{
    HeadlessCommandView view(makeTwoMaterialCube());
    std::unique_ptr<Project> project = buildStandardFixture(view);
    UndoStack& stack = project->undoStack;
    stack.push(paintStroke(*project, view, 0, F::kChild,
                           {uvDab(0, ChannelKind::BaseColor, 0.3f, 0.2f, 0.15f, {0.9f, 0.8f, 0.1f, 1.0f}, 50)}, 50));
    view.settle();
    const QImage painted = view.readLayerPaint(0, F::kChild, 0);
    stack.undo();
    view.settle();
    ASSERT_NE(view.readLayerPaint(0, F::kChild, 0), painted);

    stack.redo();
    const std::uint32_t holder = GetParam().edit(*project, view);
    view.settle();
    EXPECT_EQ(view.readLayerPaint(0, holder, 0), painted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FollowUpGlTest,
    ::testing::Values(FollowUpCase{"SelectionToMaskBakesTheLayer",
                                   [](Project& p, HeadlessCommandView& v) {
                                       p.undoStack.push(std::make_unique<SelectionToMaskCommand>(
                                           &p, &v, 0, F::kChild, fixtureGrey(60)));
                                       return F::kChild;
                                   }},
                      FollowUpCase{"DuplicateCopiesTheLayer",
                                   [](Project& p, HeadlessCommandView& v) {
                                       p.undoStack.push(std::make_unique<DuplicateLayerCommand>(&p, &v, 0, F::kChild));
                                       return p.textureSets[0].layerStack.activeLayerId; // the copy
                                   }},
                      FollowUpCase{"GradientOnAnotherChannelBakesTheLayer",
                                   [](Project& p, HeadlessCommandView& v) {
                                       p.undoStack.push(std::make_unique<GradientCommand>(
                                           &v, &p, 0, F::kChild, 1, v.readLayerPaint(0, F::kChild, 1),
                                           fixtureRgba(61), "Gradient Fill"));
                                       return F::kChild;
                                   }},
                      FollowUpCase{"RemoveKeepsTheLayersPixelsForItsUndo",
                                   [](Project& p, HeadlessCommandView& v) {
                                       p.undoStack.push(std::make_unique<RemoveLayerCommand>(&p, &v, 0, F::kChild));
                                       v.settle();
                                       p.undoStack.undo();
                                       return F::kChild;
                                   }}),
    [](const ::testing::TestParamInfo<FollowUpCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tsln::test
