// The shared command frame: the usual marks, the hand-over of pixel snapshots, target lookup, the
// notifier gate and the merge keys.
#include "commands/CommandFrame.h"
#include "commands/MergeKey.h"
#include "commands/PaintStrokeCommand.h"
#include "commands/ValueCommands.h"
#include "FakeCommandView.h"

#include "model/Project.h"

#include <gtest/gtest.h>

#include <set>

using namespace tsln;
using tsln::test::FakeCommandView;

// Checks the helpers that commands share by calling them directly against a FakeCommandView, which
// records marks, notices and queued uploads so that their number and order can be compared without
// a GPU. Lookup and notifier cases run on a small project with one texture set, and the merge keys
// are tested as plain numbers. The last test drives real commands through the project's undo
// stack, where push applies a step and undo and redo walk over it. Null views and projects are
// passed on purpose, since the helpers have to accept them.
TEST(CommandFrameTest, MarkBothMarksLayersThenTheSetAndToleratesNoView)
{
    FakeCommandView view;
    markBoth(&view, 2);
    markBoth(&view, -1);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"markLayersChanged", "markCompositeDirty 2 1 1",
                                                     "markLayersChanged", "markCompositeDirty -1 1 1"}));
    EXPECT_EQ(view.projectMutatedCount, 2) << "one notice per hand-over of marks";
    markBoth(nullptr, 0); // must not crash
}

// Runs once with and once without a renderer: both uploads reach the queue in call order either
// way, and only the renderer's dirty count differs, at one per upload (2) or 0.
TEST(CommandFrameTest, DeferredRestoreMarksTheRendererOnlyWhenOneExistsAndKeepsOrder)
{
    for (bool renderer : {true, false}) {
        FakeCommandView view;
        view.renderer = renderer;
        QImage image(4, 4, QImage::Format_RGBA8888);
        image.fill(Qt::red);
        // Read before the hand-over. QImage gives a detached or altered copy a new cache key, so
        // an equal key in the queue proves that the pixel data is still shared.
        const qint64 key = image.cacheKey();
        queueDeferredTextureRestore(&view, PendingTextureUpload(DocTextureKey::layerPaint(1, 7, 2), image));
        // A null image is queued like any other, so the queue must hold two entries.
        queueDeferredTextureRestore(&view,
                                    PendingTextureUpload(DocTextureKey::maskEntryPaint(1, 7, 3), QImage()));
        ASSERT_EQ(view.queue.size(), 2u);
        EXPECT_EQ(view.queue[0].kind, PendingTextureUpload::LayerPaint);
        EXPECT_EQ(view.queue[0].channel, 2);
        EXPECT_EQ(view.queue[0].image.cacheKey(), key) << "the snapshot is shared, not copied";
        EXPECT_EQ(view.queue[1].kind, PendingTextureUpload::MaskEntryPaint);
        EXPECT_EQ(view.queue[1].maskEntryId, 3u);
        EXPECT_EQ(view.rendererLayersDirtyCount, renderer ? 2 : 0);
        EXPECT_EQ(view.projectMutatedCount, 0) << "the caller marks the view itself";
    }
    // Nothing can be inspected without a view; the test passes if the call simply returns.
    queueDeferredTextureRestore(nullptr, PendingTextureUpload(DocTextureKey::layerMask(0, 1),
                                                              QImage(2, 2, QImage::Format_Grayscale8)));
}

TEST(CommandFrameTest, TargetLookupStopsAtTheFirstMissingStep)
{
    auto project = Project::makeDefault();
    project->textureSets.push_back(TextureSet::makeDefault("Mat", 16));
    // The reference points into the vector, so it is taken after the push_back; adding another set
    // later could leave it dangling.
    TextureSet& set = project->textureSets[0];
    const uint32_t layerId = set.layerStack.addPaintLayer("p", static_cast<int>(set.channels.size()));
    set.layerStack.addMask(layerId, false);
    const uint32_t entryId = set.layerStack.addMaskPaint(layerId);

    EXPECT_EQ(findTargetLayer(nullptr, 0, layerId), nullptr);
    EXPECT_EQ(findTargetLayer(project.get(), -1, layerId), nullptr);
    // The pushed set is the only one, so index 1 lies just past the end.
    EXPECT_EQ(findTargetLayer(project.get(), 1, layerId), nullptr);
    EXPECT_EQ(findTargetLayer(project.get(), 0, 999), nullptr);
    Layer* layer = findTargetLayer(project.get(), 0, layerId);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->id, layerId);
    ASSERT_NE(findMaskEntry(layer, entryId), nullptr);
    EXPECT_EQ(findMaskEntry(layer, entryId + 1), nullptr);
    // The id exists, but as a mask entry; the effect lookup must not find it.
    EXPECT_EQ(findEffectEntry(layer, entryId), nullptr);
    EXPECT_EQ(findMaskEntry(nullptr, entryId), nullptr);

    EXPECT_EQ(readyNotifier(project.get()), project->notifier.get());
    // Clearing the ready state alone turns the answer from the project's notifier to null.
    project->setReady(false);
    EXPECT_EQ(readyNotifier(project.get()), nullptr);
    EXPECT_EQ(readyNotifier(nullptr), nullptr);
}

TEST(CommandFrameTest, MergeKeysSeparateRecordsSetsLayersItemsStacksAndRowsAndRefuseWhatDoesNotFit)
{
    // Every combination of a few record kinds, sets, layers, items, stacks and rows gives a distinct,
    // non-zero key.
    std::set<std::uint64_t> keys;
    int made = 0;
    for (MergeRecord record : {MergeRecord::Layer, MergeRecord::LayerChannel, MergeRecord::Entry,
                               MergeRecord::EntryParams, MergeRecord::EntrySandbox}) {
        for (int set : {0, 1, 1022}) {
            for (std::uint32_t layer : {0u, 1u, 0xFFFFFFu}) {
                for (std::uint32_t item : {0u, 1u, 0xFFFFu}) {
                    for (bool effect : {false, true}) {
                        for (int row : {0, 1, 511}) {
                            // The set drops duplicates, so two field combinations sharing a key
                            // would leave it smaller than the number of calls. The loops make 5 *
                            // 3 * 3 * 3 * 2 * 3 = 810 keys.
                            keys.insert(fieldMergeKey(record, {set, layer, item, effect}, row));
                            ++made;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(static_cast<int>(keys.size()), made);
    EXPECT_EQ(keys.count(kNoMergeKey), 0u);

    struct Refused { int set; std::uint32_t layer, item; int row; };
    // Each row breaks one limit and keeps the other fields valid. The values sit right beside the
    // largest ones accepted above: set 1022 fits and 1023 does not, likewise layer 0xFFFFFF and
    // 0x1000000, item 0xFFFF and 0x10000, row 511 and 512. Negative sets and rows are refused too.
    for (const Refused& r : {Refused{-1, 1, 1, 1}, Refused{1023, 1, 1, 1}, Refused{0, 0x1000000, 1, 1},
                             Refused{0, 1, 0x10000, 1}, Refused{0, 1, 1, 512}, Refused{0, 1, 1, -1}}) {
        EXPECT_EQ(fieldMergeKey(MergeRecord::Entry, {r.set, r.layer, r.item}, r.row), kNoMergeKey)
            << r.set << " " << r.layer << " " << r.item << " " << r.row;
    }
    // Record 0 is refused even though every other field fits.
    EXPECT_EQ(fieldMergeKey(MergeRecord(0), {0, 1, 1}, 1), kNoMergeKey);
}

TEST(CommandFrameTest, AStepWhoseTargetIsGoneStaysInTheHistoryAndTheStepsAroundItStillWork)
{
    auto project = Project::makeDefault();
    project->textureSets.push_back(TextureSet::makeDefault("Mat", 16));
    FakeCommandView view;
    Layer* layer = project->textureSets[0].layerStack.findLayer(2);
    const auto original = layer->channelFills;
    // The old colour is always read from layer 2, whatever layerId says, so a command for a
    // missing layer can still be built. It is read at creation, so each fill has to be made just
    // before its push.
    auto fill = [&](std::uint32_t layerId, int channel, float grey) {
        return std::make_unique<FillBaseColorCommand>(project.get(), &view, 0, layerId, channel,
                                                      layer->channelFills[size_t(channel)],
                                                      std::array<float, 4>{grey, grey, grey, 1.0f}, "Fill");
    };
    project->undoStack.push(fill(2, 0, 0.25f));
    // Uses the same channel as the first fill: had it landed on layer 2 by mistake, the red value
    // checked at the end would be 0.5 instead of 0.25.
    project->undoStack.push(fill(99, 0, 0.5f)); // no such layer
    auto stroke = std::make_unique<PaintStrokeCommand>(&view, project.get(), 3, 2,
                                                       PaintStrokeCommand::Target::Content, 0, 0); // no such set
    stroke->setStrokeEndCount(4);
    project->undoStack.push(std::move(stroke));
    project->undoStack.push(fill(2, 1, 0.75f));
    const auto edited = layer->channelFills;
    EXPECT_EQ(project->undoStack.undoCommands.size(), 4u);

    // Undo runs newest first, so it must pass the stroke and the fill without targets before it
    // reaches the first fill. If either blocked the walk, channel 0 would keep 0.25.
    for (int i = 0; i < 4; ++i)
        project->undoStack.undo();
    EXPECT_EQ(layer->channelFills, original);
    for (int i = 0; i < 4; ++i)
        project->undoStack.redo();
    EXPECT_EQ(layer->channelFills, edited);
    EXPECT_EQ(project->undoStack.undoCommands.size(), 4u);
    // Fixed values are checked as well, because comparing with the edited copy alone would also
    // pass if no fill had ever taken effect.
    EXPECT_EQ(layer->channelFills[0][0], 0.25f);
    EXPECT_EQ(layer->channelFills[1][0], 0.75f);
}
