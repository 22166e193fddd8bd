// Layer-tree steps through real frames: a duplicate's pixels equal its source's (also right after an
// undo that queued the source's pixels), work done on a duplicate survives undoing and redoing the
// duplicate, and a merged layer replays to its merged pixels after reopening.
#include "LayerTreeFixture.h"

#include "commands/GradientCommand.h"
#include "commands/LayerCommands.h"
#include "commands/MergeDownCommand.h"
#include "commands/PaintStrokeCommand.h"
#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace tsln::test {
namespace {

using F = StandardFixture;
using T = LayerTreeFixture;

// Each test works on a headless host and the layer-tree project built with it. The tests that run
// several rows call SetUp and TearDown themselves, so that each row gets a fresh document and no
// row sees the undo stack or textures of the one before.
class LayerTreeCommandsGlTest : public GlTest
{
public:
    void SetUp() override
    {
        GlTest::SetUp();
        // The host comes first because buildLayerTreeFixture queues uploads and replays in its
        // session and runs frames on it.
        view = std::make_unique<HeadlessSessionHost>(makeTwoMaterialCube());
        project = buildLayerTreeFixture(*view);
        ASSERT_TRUE(project);
    }
    void TearDown() override
    {
        // The host is released while the project still exists, and both go before
        // GlTest::TearDown.
        view.reset();
        project.reset();
        GlTest::TearDown();
    }

    // Unlike undo and redo below, this runs no frame, so a test can look at the document, or push
    // again, before the session has settled.
    void push(std::unique_ptr<Command> command) { project->undoStack.push(std::move(command)); }
    void undo()
    {
        project->undoStack.undo();
        view->settle();
    }
    void redo()
    {
        project->undoStack.redo();
        view->settle();
    }
    LayerStack& stack(int set) { return project->textureSets[size_t(set)].layerStack; }
    // Reads channels 0 and 1 back from the session. QImage compares by content, so two of these
    // vectors are equal only if both channels match pixel for pixel.
    std::vector<QImage> paint(int set, uint32_t layer)
    {
        return {view->session().readLayerPaint(set, layer, 0), view->session().readLayerPaint(set, layer, 1)};
    }

    std::unique_ptr<HeadlessSessionHost> view;
    std::unique_ptr<Project> project;
};

// Runs four cases: a baked and a record-painted source, each duplicated from a settled session and
// again while an undo's uploads are still queued. The copy is compared with pictures read from the
// source before anything was pushed.
TEST_F(LayerTreeCommandsGlTest, DuplicateGivesTheCopyTheSourcesPaintMaskBaseAndEntries)
{
    struct Source
    {
        uint32_t layer;
        uint32_t entry;
    };
    for (const Source source : {Source{F::kBaked, F::kBakedEntry}, Source{T::kMasked, T::kMaskedEntry}}) {
        for (bool restorePending : {false, true}) {
            SetUp();
            const std::vector<QImage> sourcePaint = paint(0, source.layer);
            const QImage sourceBase = view->session().readLayerMask(0, source.layer);
            const QImage sourceEntry = view->session().readMaskEntryPaint(0, source.layer, source.entry);
            // Two null images compare equal, so without these checks the comparisons below could
            // pass with nothing read at all.
            ASSERT_FALSE(sourceBase.isNull());
            ASSERT_FALSE(sourceEntry.isNull());
            if (restorePending) {
                // The source's textures are dropped by a frame, then queued back by an undo: the
                // duplicate pushed before the next frame must copy the restored pixels.
                push(std::make_unique<RemoveLayerCommand>(project.get(), &view->session(), 0, source.layer));
                view->settle();
                // Called on the stack directly, because the undo helper would settle and so use up
                // the queued uploads this case is about.
                project->undoStack.undo();
                ASSERT_FALSE(view->session().pendingUploads().empty());
            }
            push(std::make_unique<DuplicateLayerCommand>(project.get(), &view->session(), 0, source.layer));
            // The duplicate becomes the active layer, which is how the test learns its new id.
            const uint32_t copy = stack(0).activeLayerId;
            view->settle();
            const std::string what = std::to_string(source.layer) + (restorePending ? " after an undo" : "");
            EXPECT_EQ(paint(0, copy), sourcePaint) << what;
            EXPECT_EQ(view->session().readLayerMask(0, copy), sourceBase) << what;
            // The copy's entry is read under the source's entry id: a duplicate gets a new layer
            // id, but the entries in its mask keep theirs.
            EXPECT_EQ(view->session().readMaskEntryPaint(0, copy, source.entry), sourceEntry) << what;
            EXPECT_EQ(paint(0, source.layer), sourcePaint) << what;
            TearDown();
        }
    }
    // The last pass tore everything down, so the fixture is built again for the TearDown that the
    // framework runs after the body.
    SetUp();
}

// Later commands on the undo stack address the copy by its layer id. If redoing the duplicate gave
// it another id, redoing the work would miss its layer, so the test undoes both steps, redoes both
// and expects the same id, data and pixels.
TEST_F(LayerTreeCommandsGlTest, WorkOnADuplicateSurvivesUndoingAndRedoingTheDuplicate)
{
    struct Row
    {
        const char* what;
        uint32_t source;
        // Takes the copy's id as an argument because it is known only once the duplicate has been
        // pushed.
        std::function<std::unique_ptr<Command>(LayerTreeCommandsGlTest&, uint32_t copy)> work;
    };
    const Row rows[] = {
        {"stroke on a replayed copy", F::kPainted,
         [](LayerTreeCommandsGlTest& t, uint32_t copy) -> std::unique_ptr<Command> {
             std::vector<StrokeRecord>& strokes = t.stack(0).findLayer(copy)->strokes;
             // The command is made before the dabs are appended, so it gets the old record count,
             // and setStrokeEndCount gives it the new one afterwards. With n records on the copy
             // these are n and n + 2.
             auto stroke =
                 std::make_unique<PaintStrokeCommand>(&t.view->session(), t.project.get(), 0, copy,
                                                      PaintStrokeCommand::Target::Content, 0, strokes.size());
             strokes.push_back(uvDab(0, ChannelKind::BaseColor, 0.4f, 0.3f, 0.1f, {0.2f, 0.9f, 0.9f, 1.0f}, 40));
             strokes.push_back(uvDab(1, ChannelKind::Roughness, 0.5f, 0.2f, 0.1f, {0.1f, 0.1f, 0.1f, 1.0f}, 40));
             // The appended records are only data until a replay draws them, so the layer is
             // replayed and settled before the command reaches the undo stack.
             t.view->session().markRecipeReplayPending(0, copy);
             t.view->settle();
             stroke->setStrokeEndCount(strokes.size());
             return stroke;
         }},
        {"gradient on a baked copy", F::kBaked,
         [](LayerTreeCommandsGlTest& t, uint32_t copy) -> std::unique_ptr<Command> {
             // The gradient is handed the pixels channel 1 holds now and a fixture image to put in
             // their place, which no record of the layer describes.
             return std::make_unique<GradientCommand>(&t.view->session(), t.project.get(), 0, copy, 1,
                                                      t.view->session().readLayerPaint(0, copy, 1),
                                                      fixtureRgba(33), "Gradient Fill");
         }},
    };
    for (const Row& row : rows) {
        SetUp();
        push(std::make_unique<DuplicateLayerCommand>(project.get(), &view->session(), 0, row.source));
        view->settle();
        const uint32_t copy = stack(0).activeLayerId;
        push(row.work(*this, copy));
        view->settle();
        // Taken by value, since the undos below remove the layer from the stack and a reference
        // would dangle.
        const Layer worked = *stack(0).findLayer(copy);
        const std::vector<QImage> workedPaint = paint(0, copy);

        // The first undo takes back the work, the second the duplicate; the redos then run in the
        // opposite order.
        undo();
        undo();
        EXPECT_EQ(stack(0).findLayer(copy), nullptr) << row.what;
        redo();
        redo();
        const Layer* again = stack(0).findLayer(copy);
        ASSERT_NE(again, nullptr) << row.what << ": the copy keeps its id";
        EXPECT_EQ(*again, worked) << row.what;
        EXPECT_EQ(paint(0, copy), workedPaint) << row.what;
        TearDown();
    }
    SetUp();
}

// Largest difference of any byte of two images of one size.
int maxByteDifference(const QImage& a, const QImage& b)
{
    // 256 is more than two bytes can differ by, so images of another size or format can't be
    // mistaken for a close match.
    if (a.size() != b.size() || a.format() != b.format())
        return 256;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar* p = a.constScanLine(y);
        const uchar* q = b.constScanLine(y);
        for (int x = 0; x < a.width() * a.depth() / 8; ++x)
            worst = std::max(worst, std::abs(int(p[x]) - int(q[x])));
    }
    return worst;
}

// A merge either appends the upper layer's records to the lower one, or bakes the lower layer when
// records can't express the result. Each row changes the upper layer, states which way is
// expected, and checks that the reopened document shows the same pixels.
TEST_F(LayerTreeCommandsGlTest, AMergedLayerReplaysToItsMergedPixelsAfterReopening)
{
    struct Row
    {
        const char* what;
        std::function<void(Layer&)> prepare; // the upper layer, set 1 "Dabs" over "Layer 1"
        // Expected flag of the merged layer; false means that it still replays from its records.
        bool baked;
    };
    const Row rows[] = {
        {"normal and opaque with dabs", [](Layer&) {}, false},
        {"opacity 0.5", [](Layer& l) { l.opacity = 0.5f; }, true},
        {"multiply", [](Layer& l) { l.blendMode = BlendMode::Multiply; }, true},
        {"masked", [](Layer& l) { l.mask = LayerMask{}; }, true},
        {"without records", [](Layer& l) { l.strokes.clear(); }, true},
        {"with eraser dabs",
         [](Layer& l) {
             // Appended to the lower layer, an eraser dab would also take away paint that was
             // there before the merge, so this row expects baking.
             StrokeRecord erase = uvDab(0, ChannelKind::BaseColor, 0.5f, 0.72f, 0.08f, {1, 1, 1, 1}, 12);
             erase.erase = true;
             l.strokes.push_back(erase);
         },
         true},
        {"with smoothing dabs",
         [](Layer& l) {
             // Smoothing depends on the pixels under it, which differ once both layers share one
             // texture, so this row expects baking too.
             StrokeRecord smooth = uvDab(0, ChannelKind::BaseColor, 0.5f, 0.72f, 0.08f, {1, 1, 1, 1}, 12);
             smooth.smooth = true;
             l.strokes.push_back(smooth);
         },
         true},
        {"with leftover mask records",
         [](Layer& l) { l.strokes.insert(l.strokes.begin() + 1, uvMaskDab(0, 0.5f, 0.7f, 0.2f, 0.0f, 12)); }, false},
    };
    for (const Row& row : rows) {
        SetUp();
        // The layer is edited without a command, so the marks and the replay below have to be
        // asked for by hand before the merge.
        row.prepare(*stack(1).findLayer(T::kDabs));
        view->session().mark(render::FrameDirtyMarks::layers());
        view->session().mark(render::FrameDirtyMarks::compositeOf(1, true, true));
        view->session().markRecipeReplayPending(1, T::kDabs);
        ASSERT_TRUE(view->settle());
        const size_t lowerRecords = stack(1).findLayer(F::kPainted)->strokes.size();

        push(std::make_unique<MergeDownCommand>(project.get(), &view->session(), 1, T::kDabs));
        view->settle();
        // The lower layer keeps its id and receives the result.
        const Layer& merged = *stack(1).findLayer(F::kPainted);
        EXPECT_EQ(merged.baked, row.baked) << row.what;
        size_t channelRecords = 0;
        // Counts the records that paint channels. If that equals the whole list, the mask record
        // of the last row was left behind.
        for (const StrokeRecord& record : stack(1).findLayer(F::kPainted)->strokes)
            channelRecords += record.toMask ? 0 : 1;
        EXPECT_EQ(channelRecords, merged.strokes.size()) << row.what << ": no mask record goes over";
        // Appending must lengthen the list and baking must not. The row without records has
        // nothing to append, and is expected to be baked.
        EXPECT_EQ(merged.strokes.size() > lowerRecords, !row.baked) << row.what;
        const std::vector<QImage> mergedPaint = paint(1, F::kPainted);

        QString error;
        HeadlessSessionHost::Reopened reopened = view->reopen(error);
        ASSERT_TRUE(reopened.project) << error.toStdString();
        // Appended dabs were painted by a replay, as the reopened project's replay paints them;
        // baked pixels come back as saved. Either way byte for byte.
        for (int channel = 0; channel < 2; ++channel) {
            const QImage replayed = reopened.view->session().readLayerPaint(1, F::kPainted, channel);
            EXPECT_EQ(maxByteDifference(replayed, mergedPaint[size_t(channel)]), 0)
                << row.what << ", channel " << channel;
        }
        // The second host is released before TearDown, as the fixture's own host is.
        reopened.view.reset();
        TearDown();
    }
    SetUp();
}

} // namespace
} // namespace tsln::test
