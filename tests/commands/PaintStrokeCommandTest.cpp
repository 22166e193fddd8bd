// The paint stroke step without a GPU: which records undo cuts out and redo puts back, what it asks
// of the view, its notices, and what it counts as held memory.
#include "DefaultSetIds.h"
#include "FakeCommandView.h"

#include "commands/CommandMemory.h"
#include "commands/PaintStrokeCommand.h"
#include "model/Project.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace tsln::test {
namespace {

// Runs the paint stroke step against a short recipe of stroke records in one layer of a default
// project. The fixture's paintStroke() appends dabs to the recipe first and pushes the command
// afterwards, so the push finds the edit already made, and undo and redo do the cutting and
// inserting. The recipe size before the dabs and the size after them bound the records that belong
// to the step, so they must be taken in that order. The fake view logs requests as text and
// texture uploads in a queue, and the tests compare both with the recipe.
StrokeRecord record(std::uint32_t strokeId, float u)
{
    StrokeRecord r;
    r.channel = 0;
    r.strokeId = strokeId;
    r.uv = {u, 0.5f};
    return r;
}

class PaintStrokeCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        project = Project::makeDefault();
        project->textureSets.push_back(TextureSet::makeDefault("Front", 16));
        // Two records of an earlier stroke, so the first stroke a test paints starts at index 2
        // and a cut that reaches too far shows up.
        recipe().assign({record(1, 0.1f), record(1, 0.2f)});
    }

    // Looks the layer up on each call, because SetUp() can replace the project and a kept
    // reference would then dangle. The layer must exist, as the result of findLayer() is
    // dereferenced directly.
    std::vector<StrokeRecord>& recipe() { return project->textureSets[0].layerStack.findLayer(kLayer)->strokes; }

    // A stroke as the view records it: appended live, then pushed.
    void paintStroke(std::uint32_t strokeId, int dabs, CommandViewport* view)
    {
        auto command = std::make_unique<PaintStrokeCommand>(view, project.get(), 0, kLayer,
                                                            PaintStrokeCommand::Target::Content, 0, recipe().size());
        // The u values step by 0.01 (0.5, 0.51, 0.52 for three dabs), so records of one stroke
        // differ and a comparison also catches a wrong order.
        for (int i = 0; i < dabs; ++i)
            recipe().push_back(record(strokeId, 0.5f + 0.01f * float(i)));
        command->setStrokeEndCount(recipe().size());
        project->undoStack.push(std::move(command));
    }

    std::unique_ptr<Project> project;
    FakeCommandView view;
};

TEST_F(PaintStrokeCommandTest, UndoCutsOutOnlyTheStrokeAndRedoPutsItBackAtItsIndex)
{
    // Plain auto drops the reference that recipe() returns, so this is a copy. A reference would
    // compare the recipe with itself after the undo.
    const auto original = recipe();
    paintStroke(2, 3, &view);
    paintStroke(3, 2, &view);
    const auto painted = recipe();
    EXPECT_TRUE(view.calls.empty()) << "the push of a painted stroke changes nothing";

    // The recipe grew from 2 to 5 with stroke 2 and to 7 with stroke 3. This undo removes indices
    // 5 and 6, and the calls are compared before the next undo adds more.
    project->undoStack.undo();
    ASSERT_EQ(recipe().size(), 5u);
    EXPECT_EQ(std::vector<StrokeRecord>(painted.begin(), painted.begin() + 5), recipe());
    EXPECT_EQ(view.calls, (std::vector<std::string>{"replay 0 2", "markCompositeDirty -1 1 1"}));
    project->undoStack.undo();
    EXPECT_EQ(recipe(), original);
    project->undoStack.redo();
    project->undoStack.redo();
    EXPECT_EQ(recipe(), painted);

    // Redo onto a recipe that became shorter than the stroke's start appends at the end.
    project->undoStack.undo();
    // The undo left 5 records, and dropping the first 3 leaves 2, both of stroke 2. Stroke 3
    // remembers start index 5, which is now past the end, so its two records land at indices 2 and
    // 3.
    recipe().erase(recipe().begin(), recipe().begin() + 3);
    project->undoStack.redo();
    ASSERT_EQ(recipe().size(), 4u);
    EXPECT_EQ(recipe()[2].strokeId, 3u);
    EXPECT_EQ(recipe()[3].strokeId, 3u);
}

TEST_F(PaintStrokeCommandTest, MissingLayerShortRecipeOrEmptyStrokeLeaveEverythingAlone)
{
    QSignalSpy committed(project->notifier.get(), &DocumentNotifier::paintStrokeCommitted);
    PaintStrokeCommand empty(&view, project.get(), 0, kLayer, PaintStrokeCommand::Target::Content, 0, 2);
    empty.setStrokeEndCount(1); // ended below its start: no records
    EXPECT_EQ(empty.strokeCount(), 0u);

    PaintStrokeCommand tooLong(&view, project.get(), 0, kLayer, PaintStrokeCommand::Target::Content, 0, 1);
    tooLong.setStrokeEndCount(5); // the recipe holds 2

    // With a range of 0 to 2 this step would cover both existing records if its layer were found,
    // so an unchanged recipe shows that the lookup stopped it.
    PaintStrokeCommand gone(&view, project.get(), 0, 77, PaintStrokeCommand::Target::Content, 0, 0);
    gone.setStrokeEndCount(2);
    PaintStrokeCommand otherSet(&view, project.get(), 1, kLayer, PaintStrokeCommand::Target::Content, 0, 0);
    otherSet.setStrokeEndCount(2);

    const auto original = recipe();
    // The commands are driven directly, not through the undo stack. The second redo is the one
    // that would insert records, and since the undo took none out it must neither edit nor
    // announce.
    for (PaintStrokeCommand* command : {&empty, &tooLong, &gone, &otherSet}) {
        command->redo(); // first redo: the committed notice only
        command->undo();
        command->redo();
    }
    EXPECT_EQ(recipe(), original);
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(committed.count(), 4) << "only the four first redos announce";
}

TEST_F(PaintStrokeCommandTest, TheCommittedNoticeFollowsPushUndoAndRedoOnlyWhileNotificationsAreOn)
{
    struct Case
    {
        bool ready;
        int expected;
    };
    // With notifications on, the push, the undo and the redo announce once each, which makes 3.
    for (const Case& c : {Case{true, 3}, Case{false, 0}}) {
        // A fresh project per case, so the recipe starts at 2 records again. The spy has to be
        // made after this call, because it listens to the notifier of the new project.
        SetUp();
        QSignalSpy committed(project->notifier.get(), &DocumentNotifier::paintStrokeCommitted);
        project->setReady(c.ready);
        paintStroke(2, 2, &view);
        project->undoStack.undo();
        project->undoStack.redo();
        EXPECT_EQ(committed.count(), c.expected) << "ready " << c.ready;
        // Checked in both cases: 2 records plus 2 dabs are back after the redo, so switching
        // notices off does not switch the edit off.
        EXPECT_EQ(recipe().size(), 4u);
        // The count check keeps at(0) from reading an empty list when the expectation above has
        // already failed.
        if (c.ready && committed.count() > 0) {
            EXPECT_EQ(committed.at(0), (QList<QVariant>{0, QVariant::fromValue(kLayer)}));
        }
    }
}

TEST_F(PaintStrokeCommandTest, PixelHistoryRestoresEachPaintedTextureThroughItsOwnUploadKind)
{
    auto image = [](int grey, QImage::Format format) {
        QImage i(16, 16, format);
        i.fill(QColor(grey, grey, grey));
        return i;
    };
    auto command = std::make_unique<PaintStrokeCommand>(&view, project.get(), 0, kLayer,
                                                        PaintStrokeCommand::Target::Mask, 0, recipe().size());
    recipe().push_back(record(5, 0.3f));
    command->setStrokeEndCount(recipe().size());
    std::vector<PaintStrokeCommand::PixelHistoryEntry> history(4);
    // Each entry holds its kind, channel, mask entry id, then the image before and the image
    // after. The grey levels all differ, so a restored pixel tells which entry and which side it
    // came from.
    history[0] = {PendingTextureUpload::LayerPaint, 1, 0, image(10, QImage::Format_RGBA8888),
                  image(20, QImage::Format_RGBA8888)};
    history[1] = {PendingTextureUpload::LayerMask, 0, 0, image(30, QImage::Format_Grayscale8),
                  image(40, QImage::Format_Grayscale8)};
    history[2] = {PendingTextureUpload::MaskEntryPaint, 0, 3, image(50, QImage::Format_Grayscale8),
                  image(60, QImage::Format_Grayscale8)};
    history[3] = {PendingTextureUpload::LayerPaint, 0, 0, QImage(), QImage()}; // nothing to restore
    // One RGBA pair takes 16 * 16 * 4 * 2 = 2048 bytes and two greyscale pairs take 16 * 16 * 2 *
    // 2 = 1024, together 3072. A greyscale row of 16 bytes needs no padding to QImage's 4-byte
    // alignment, so the sum is exact.
    const std::uint64_t historyBytes = 16 * 16 * 4 * 2 + 16 * 16 * 2 * 2;
    command->setBakedPixelHistory(std::move(history));
    // The stroke's record still lives in the recipe here, so the step counts its images alone.
    EXPECT_EQ(command->approxBytes(), historyBytes);
    project->undoStack.push(std::move(command));

    project->undoStack.undo();
    ASSERT_EQ(view.queue.size(), 3u);
    EXPECT_EQ(view.queue[0].kind, PendingTextureUpload::LayerPaint);
    EXPECT_EQ(view.queue[0].channel, 1);
    EXPECT_EQ(view.queue[0].image.pixelColor(0, 0).red(), 10);
    EXPECT_EQ(view.queue[1].kind, PendingTextureUpload::LayerMask);
    EXPECT_EQ(view.queue[1].image.pixelColor(0, 0).red(), 30);
    EXPECT_EQ(view.queue[2].kind, PendingTextureUpload::MaskEntryPaint);
    EXPECT_EQ(view.queue[2].maskEntryId, 3u);
    EXPECT_EQ(view.queue[2].layerId, kLayer);
    EXPECT_EQ(view.count("replay"), 0) << "restored pixels are the layer's content";
    EXPECT_EQ(view.count("invalidateBakedMaster 0 2"), 1);
    EXPECT_EQ(view.count("markCompositeDirty -1 1 1"), 1);
    EXPECT_EQ(recipe().size(), 2u);
    // Undone, the command also holds the stroke's record.
    EXPECT_EQ(project->undoStack.redoCommands.back()->approxBytes(), historyBytes + sizeof(StrokeRecord));

    // The queue keeps growing until it is cleared, and the indices below must refer to the uploads
    // of the redo.
    view.queue.clear();
    project->undoStack.redo();
    ASSERT_EQ(view.queue.size(), 3u);
    EXPECT_EQ(view.queue[0].image.pixelColor(0, 0).red(), 20);
    EXPECT_EQ(view.queue[1].image.pixelColor(0, 0).red(), 40);
    EXPECT_EQ(view.queue[2].image.pixelColor(0, 0).red(), 60);
    EXPECT_EQ(project->undoStack.undoCommands.back()->approxBytes(), historyBytes);

    // The channel form of the history restores channels.
    PaintStrokeCommand channels(&view, project.get(), 0, kLayer, PaintStrokeCommand::Target::Content, 0, 0);
    channels.setBakedPixelHistory({2}, {image(70, QImage::Format_RGBA8888)}, {image(80, QImage::Format_RGBA8888)});
    EXPECT_TRUE(channels.hasBakedHistory());
    view.queue.clear();
    // Called directly, without an undo, so the upload seen here comes from the history and not
    // from a recipe edit.
    channels.restoreBakedPixels(false);
    ASSERT_EQ(view.queue.size(), 1u);
    EXPECT_EQ(view.queue[0].channel, 2);
    // Empty lists replace the earlier history, so the command no longer reports one.
    channels.setBakedPixelHistory({}, {}, {});
    EXPECT_FALSE(channels.hasBakedHistory());
}

TEST_F(PaintStrokeCommandTest, UndoneRecordsCountWithTheirBrushTipAndIslandMask)
{
    auto command = std::make_unique<PaintStrokeCommand>(nullptr, project.get(), 0, kLayer,
                                                        PaintStrokeCommand::Target::Content, 0, recipe().size());
    StrokeRecord fill = record(4, 0.4f);
    fill.stampRef = std::string(200, 'x');
    fill.fillIslandMask.assign(64 * 64, 255);
    fill.fillIslandMaskSize = 64;
    recipe().push_back(fill);
    command->setStrokeEndCount(recipe().size());
    project->undoStack.push(std::move(command));
    // While the step is applied, the recipe owns the record and the command holds nothing. The
    // undo moves that cost to the command.
    EXPECT_EQ(project->undoStack.undoCommands.back()->approxBytes(), 0u);
    project->undoStack.undo();
    const std::uint64_t held = project->undoStack.redoCommands.back()->approxBytes();
    // A lower bound, since a string may reserve more than its 200 characters. The mask adds 64 *
    // 64 = 4096 bytes.
    EXPECT_GE(held, sizeof(StrokeRecord) + 64 * 64 + 200);
    EXPECT_EQ(held, strokeRecordBytes(fill));
    // Without a view the recipe is still edited.
    EXPECT_EQ(recipe().size(), 2u);
}

} // namespace
} // namespace tsln::test
