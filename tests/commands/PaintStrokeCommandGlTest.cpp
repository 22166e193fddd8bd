// Paint strokes through real frames: undo redraws the layer exactly as a replay of the remaining
// records in a fresh project does, and the property rows cover replayed layers, masks, and baked
// layers whose pixel history names channels, the mask's painted base and a paint entry.
#include "commands/gl/CommandPropertyHarness.h"

#include "commands/PaintStrokeCommand.h"
#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

namespace tsln::test {
namespace {

using F = StandardFixture;
using Target = PaintStrokeCommand::Target;

std::vector<StrokeRecord>& recipe(Project& project, int set, std::uint32_t layerId)
{
    return findTargetLayer(&project, set, layerId)->strokes;
}

// Paints `records` on a layer the way the view does before it pushes: appended to the recipe and
// drawn (replayed, for a layer that is not baked), then the command told where the stroke ended.
std::unique_ptr<PaintStrokeCommand> paintLive(CommandContext& c, int set, std::uint32_t layerId, Target target,
                                              const std::vector<StrokeRecord>& records)
{
    auto command = std::make_unique<PaintStrokeCommand>(&c.view.session(), &c.project, set, layerId, target,
                                                        0, recipe(c.project, set, layerId).size());
    auto& strokes = recipe(c.project, set, layerId);
    strokes.insert(strokes.end(), records.begin(), records.end());
    c.view.session().markRecipeReplayPending(set, layerId);
    c.view.settle();
    command->setStrokeEndCount(recipe(c.project, set, layerId).size());
    return command;
}

std::vector<StrokeRecord> contentStroke(std::uint32_t strokeId, float v)
{
    return {uvDab(0, ChannelKind::BaseColor, 0.40f, v, 0.08f, {0.1f, 0.1f, 0.95f, 1.0f}, strokeId),
            uvDab(0, ChannelKind::BaseColor, 0.50f, v + 0.05f, 0.08f, {0.1f, 0.1f, 0.95f, 1.0f}, strokeId),
            uvDab(1, ChannelKind::Roughness, 0.45f, v, 0.10f, {0.2f, 0.2f, 0.2f, 1.0f}, strokeId)};
}

QImage brightened(const QImage& image, int amount)
{
    QImage out = image.copy();
    for (int y = 0; y < out.height(); ++y) {
        uchar* line = out.scanLine(y);
        for (int x = 0; x < out.width() * out.depth() / 8; ++x)
            line[x] = uchar(std::min(255, line[x] + amount));
    }
    return out;
}

// A stroke on a baked layer: the view captures the painted textures before, paints them live (here
// an upload stands in for the dabs, which replay would skip on a baked layer), captures them after
// and attaches the history.
std::unique_ptr<Command> bakedStroke(CommandContext& c, std::vector<PaintStrokeCommand::PixelHistoryEntry> entries,
                                     Target target, const std::vector<StrokeRecord>& records)
{
    for (auto& entry : entries) {
        switch (entry.kind) {
        case PendingTextureUpload::LayerMask:
            entry.before = c.view.session().readLayerMask(0, F::kBaked);
            break;
        case PendingTextureUpload::MaskEntryPaint:
            entry.before = c.view.session().readMaskEntryPaint(0, F::kBaked, entry.maskEntryId);
            break;
        default:
            entry.before = c.view.session().readLayerPaint(0, F::kBaked, entry.channel);
            break;
        }
        entry.after = brightened(entry.before, 60);
        PendingTextureUpload live;
        live.kind = entry.kind;
        live.layerId = F::kBaked;
        live.channel = entry.channel;
        live.maskEntryId = entry.maskEntryId;
        live.image = entry.after;
        c.view.session().queuePendingUpload(std::move(live));
    }
    auto command = paintLive(c, 0, F::kBaked, target, records);
    command->setBakedPixelHistory(std::move(entries));
    return command;
}

const CommandRowRegistrar kStrokeRows({
    {"PaintStrokeOnAReplayedLayer",
     [](CommandContext& c) { return paintLive(c, 0, F::kPainted, Target::Content, contentStroke(10, 0.15f)); }},
    {"PaintStrokeOnTheSecondSet",
     [](CommandContext& c) { return paintLive(c, 1, F::kPainted, Target::Content, contentStroke(10, 0.7f)); }},
    {"PaintStrokeOnTheMaskOfALayerInAFolder",
     [](CommandContext& c) {
         return paintLive(c, 0, F::kChild, Target::Mask,
                          {uvMaskDab(0, 0.3f, 0.2f, 0.1f, 0.0f, 11), uvMaskDab(0, 0.35f, 0.25f, 0.1f, 0.0f, 11)});
     }},
    {"PaintStrokeOnABakedLayerWithPixelHistory",
     [](CommandContext& c) {
         std::vector<PaintStrokeCommand::PixelHistoryEntry> entries(2);
         entries[0].channel = 0;
         entries[1].channel = 1;
         return bakedStroke(c, std::move(entries), Target::Content, contentStroke(12, 0.2f));
     }},
    {"PaintStrokeOnABakedLayersMaskAndPaintEntry",
     [](CommandContext& c) {
         std::vector<PaintStrokeCommand::PixelHistoryEntry> entries(2);
         entries[0].kind = PendingTextureUpload::LayerMask;
         entries[1].kind = PendingTextureUpload::MaskEntryPaint;
         entries[1].maskEntryId = F::kBakedEntry;
         return bakedStroke(c, std::move(entries), Target::Mask,
                            {uvMaskDab(0, 0.3f, 0.2f, 0.1f, 0.0f, 13),
                             uvMaskDab(F::kBakedEntry, 0.4f, 0.3f, 0.1f, 1.0f, 13)});
     }},
});

class PaintStrokeCommandGlTest : public GlTest
{
};

TEST_F(PaintStrokeCommandGlTest, UndoRedrawsTheLayerAsAFreshReplayOfTheRemainingRecords)
{
    HeadlessSessionHost view(makeTwoMaterialCube());
    auto project = buildStandardFixture(view);
    CommandContext c{*project, view};
    const auto original = recipe(*project, 0, F::kPainted);
    project->undoStack.push(paintLive(c, 0, F::kPainted, Target::Content, contentStroke(20, 0.1f)));
    const auto afterFirst = recipe(*project, 0, F::kPainted);
    project->undoStack.push(paintLive(c, 0, F::kPainted, Target::Content, contentStroke(21, 0.25f)));

    // The oracle: a fresh project whose layer holds exactly the remaining records, replayed.
    auto replayedWith = [](const std::vector<StrokeRecord>& records, int channel) {
        HeadlessSessionHost fresh(makeTwoMaterialCube());
        auto freshProject = buildStandardFixture(fresh);
        recipe(*freshProject, 0, F::kPainted) = records;
        fresh.session().markRecipeReplayPending(0, F::kPainted);
        fresh.settle();
        return fresh.session().readLayerPaint(0, F::kPainted, channel);
    };

    project->undoStack.undo();
    view.settle();
    EXPECT_EQ(recipe(*project, 0, F::kPainted), afterFirst);
    for (int channel : {0, 1})
        EXPECT_EQ(view.session().readLayerPaint(0, F::kPainted, channel), replayedWith(afterFirst, channel))
            << channel;

    project->undoStack.undo();
    view.settle();
    EXPECT_EQ(recipe(*project, 0, F::kPainted), original);
    for (int channel : {0, 1})
        EXPECT_EQ(view.session().readLayerPaint(0, F::kPainted, channel), replayedWith(original, channel))
            << channel;
}

} // namespace
} // namespace tsln::test
