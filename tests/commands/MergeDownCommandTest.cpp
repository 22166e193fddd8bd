// Merge down on the CPU: which upper layers can have their records appended (the lower layer then
// replayed) and which make the merged layer baked (composited), what undo gives back (records,
// baked flag, pixels through the queue), and the cases in which the step does nothing.
#include "commands/CommandMemory.h"
#include "commands/MergeDownCommand.h"
#include "FakeCommandView.h"
#include "LayerTreeText.h"

#include "model/DocumentNotifier.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tsln;
using namespace tsln::test;

namespace {

// A dab on channel 0. Callers vary only x, which makes the records distinguishable, so comparing
// stroke lists also checks their order.
StrokeRecord channelDab(float x)
{
    StrokeRecord record;
    record.channel = 0;
    record.uv = {x, 0.5f};
    return record;
}

// Differs from a channel dab by toMask, the flag that keeps a record from being carried over in an
// appending merge.
StrokeRecord maskDab()
{
    StrokeRecord record = channelDab(0.3f);
    record.toMask = true;
    return record;
}

// Base, Lower (two own records), Upper (active, two channel dabs).
struct MergeScene
{
    std::unique_ptr<Project> project = makeLayerProject();
    // Ids, not pointers or indices: adding, merging and undoing all change the layer vector, so
    // the accessors look the layer up afresh each time.
    uint32_t lower = 0, upper = 0;

    MergeScene()
    {
        TextureSet& set = project->textureSets[0];
        LayerStack& stack = set.layerStack;
        // Index 0 is the bottom of the stack, so index 1 is the layer directly above Base.
        lower = stack.layers[1].id;
        stack.layers[1].name = "Lower";
        stack.layers[1].strokes = {channelDab(0.1f), channelDab(0.2f)};
        upper = addPaintUnder(set, "Upper");
        upperLayer().strokes = {channelDab(0.6f), channelDab(0.7f)};
    }
    LayerStack& stack() { return project->textureSets[0].layerStack; }
    // Dereferences the lookup, so call it only while Upper exists: before the merge or after its
    // undo. Lower keeps its id through the merge, which makes lowerLayer() usable on both sides.
    Layer& upperLayer() { return *stack().findLayer(upper); }
    Layer& lowerLayer() { return *stack().findLayer(lower); }
};

} // namespace

// Each row changes one thing about the scene, merges Upper into Lower and checks which route was
// taken. Appending needs a plain upper layer over an unbaked lower one, with channel dabs that do
// not depend on what lies beneath them; any other row must composite.
TEST(MergeDownCommandTest, UpperLayersWhoseDabsReplayTheSameAreAppendedAndAllOthersBake)
{
    struct Row
    {
        const char* what;
        std::function<void(MergeScene&)> prepare;
        bool baked;
    };
    // Opacity is compared with a tolerance: 0.9995 still counts as opaque and is appended, while
    // 0.5 bakes.
    const Row rows[] = {
        {"normal, opaque, with dabs", [](MergeScene&) {}, false},
        {"opacity just below one", [](MergeScene& s) { s.upperLayer().opacity = 0.9995f; }, false},
        {"opacity 0.5", [](MergeScene& s) { s.upperLayer().opacity = 0.5f; }, true},
        {"multiply", [](MergeScene& s) { s.upperLayer().blendMode = BlendMode::Multiply; }, true},
        {"masked", [](MergeScene& s) { s.upperLayer().mask = LayerMask{}; }, true},
        {"upper baked", [](MergeScene& s) { s.upperLayer().baked = true; }, true},
        {"lower baked", [](MergeScene& s) { s.lowerLayer().baked = true; }, true},
        {"no records", [](MergeScene& s) { s.upperLayer().strokes.clear(); }, true},
        {"only leftover mask records", [](MergeScene& s) { s.upperLayer().strokes = {maskDab()}; }, true},
        {"smudge dab", [](MergeScene& s) { s.upperLayer().strokes[1].smudge = true; }, true},
        {"eraser dab", [](MergeScene& s) { s.upperLayer().strokes[0].erase = true; }, true},
        {"smoothing dab", [](MergeScene& s) { s.upperLayer().strokes[1].smooth = true; }, true},
        // Left over from a mask the layer no longer has: only the channel dabs go over.
        {"leftover mask records among dabs",
         [](MergeScene& s) { s.upperLayer().strokes.insert(s.upperLayer().strokes.begin() + 1, maskDab()); }, false},
    };
    for (const Row& row : rows) {
        MergeScene scene;
        row.prepare(scene);
        // The flag, the records and the layers are copied after prepare, since a row may itself
        // alter the lower layer, and before the push, which changes it.
        const bool lowerWasBaked = scene.lowerLayer().baked;
        const std::vector<StrokeRecord> lowerRecords = scene.lowerLayer().strokes;
        const std::vector<Layer> before = scene.stack().layers;
        FakeCommandView view;
        UndoStack& undo = scene.project->undoStack;
        undo.push(std::make_unique<MergeDownCommand>(scene.project.get(), &view, 0, scene.upper));

        // Upper is gone, and Lower keeps its name and becomes the active layer.
        EXPECT_EQ(treeText(scene.stack()), "Base,Lower*") << row.what;
        const Layer& merged = scene.lowerLayer();
        EXPECT_EQ(merged.baked, row.baked) << row.what;
        // A baked merge keeps just Lower's own records, here 0.1 and 0.2. An appending one adds
        // 0.6 and 0.7 behind them, also in the row where a mask record sits between those two.
        std::vector<StrokeRecord> expected = lowerRecords;
        if (!row.baked)
            expected.insert(expected.end(), {channelDab(0.6f), channelDab(0.7f)});
        EXPECT_EQ(merged.strokes, expected) << row.what;
        // Baked: the upper layer is composited over the lower one, dilated. Appended: the lower layer
        // is replayed, which paints the appended dabs as any later replay will.
        const std::string merge = "merge 0 " + std::to_string(scene.upper) + " " + std::to_string(scene.lower);
        EXPECT_EQ(view.count(merge + " 1"), row.baked ? 1 : 0) << row.what;
        // The check above fixes the arguments; this one makes sure there was no further merge call
        // with different ones.
        EXPECT_EQ(view.count("merge"), row.baked ? 1 : 0) << row.what;
        EXPECT_EQ(view.count("replay 0 " + std::to_string(scene.lower)), row.baked ? 0 : 1) << row.what;
        EXPECT_EQ(view.count("invalidateBakedMaster 0 " + std::to_string(scene.lower)), 1) << row.what;

        // Two rounds, because the first redo after an undo has to reproduce this exact state and
        // leave the command able to undo once more.
        const std::vector<Layer> after = scene.stack().layers;
        for (int cycle = 0; cycle < 2; ++cycle) {
            undo.undo();
            EXPECT_EQ(scene.stack().layers, before) << row.what;
            EXPECT_EQ(scene.lowerLayer().baked, lowerWasBaked) << row.what;
            EXPECT_EQ(treeText(scene.stack()), "Base,Lower,Upper*") << row.what;
            undo.redo();
            EXPECT_EQ(scene.stack().layers, after) << row.what;
        }
    }
}

// Gives every texture its own uniform value, merges and undoes, then reads the values back from
// the upload queue to see which image was restored to which place.
TEST(MergeDownCommandTest, UndoQueuesBothLayersPixelsAndTakesBackPaintTheLowerLayerNeverHad)
{
    MergeScene scene;
    // Masks on both layers force the baked route, and the added paint entry gives the upper mask a
    // texture of its own besides its base.
    scene.lowerLayer().mask = LayerMask{};
    scene.upperLayer().mask = LayerMask{};
    const uint32_t entry = scene.stack().addMaskPaint(scene.upper);
    FakeCommandView view;
    auto rgba = [](int value) {
        QImage image(16, 16, QImage::Format_RGBA8888);
        image.fill(QColor(value, value, value, 255));
        return image;
    };
    auto grey = [](int value) {
        QImage image(16, 16, QImage::Format_Grayscale8);
        image.fill(value);
        return image;
    };
    // Channel 0 painted on both, channel 1 only on the upper layer.
    view.paint[{0, scene.lower, 0}] = rgba(10);
    view.paint[{0, scene.upper, 0}] = rgba(20);
    view.paint[{0, scene.upper, 1}] = rgba(30);
    view.masks[{0, scene.lower}] = grey(40);
    view.masks[{0, scene.upper}] = grey(50);
    view.entries[{0, scene.upper, entry}] = grey(60);

    // The undo stack takes ownership, so a plain pointer is kept to ask for the size later. It
    // stays valid here because nothing drops the command from the stack.
    auto command = std::make_unique<MergeDownCommand>(scene.project.get(), &view, 0, scene.upper);
    MergeDownCommand* merge = command.get();
    // Copied before the push, as the merge removes this layer and its size is part of the expected
    // total.
    const Layer upperCopy = scene.upperLayer();
    UndoStack& undo = scene.project->undoStack;
    undo.push(std::move(command));
    // Three RGBA images of 16 x 16 x 4 bytes make 3072 and three grey ones 768, so 3840 bytes of
    // pixels plus the removed layer's own data.
    EXPECT_EQ(merge->approxBytes(), 3u * 16 * 16 * 4 + 3 * 16 * 16 + layerBytes(upperCopy));
    // The merge only keeps the old pixels; uploads are queued by the undo.
    EXPECT_TRUE(view.queue.empty());

    view.clearRecords();
    undo.undo();
    struct Expected
    {
        int kind;
        uint32_t layer;
        int channel;
        int value;
    };
    // Channels come first, upper before lower within each, then the upper mask, its entry and the
    // lower mask. In this table kind 0 is layer paint, 1 a mask and 3 a mask entry's paint. Lower
    // has no channel 1 image and so no upload for it.
    const Expected expected[] = {{0, scene.upper, 0, 20}, {0, scene.lower, 0, 10}, {0, scene.upper, 1, 30},
                                 {1, scene.upper, 0, 50}, {3, scene.upper, 0, 60}, {1, scene.lower, 0, 40}};
    // An assertion, because the loop indexes the queue by the expected size.
    ASSERT_EQ(view.queue.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const PendingTextureUpload& upload = view.queue[i];
        EXPECT_EQ(upload.kind, expected[i].kind) << i;
        EXPECT_EQ(upload.layerId, expected[i].layer) << i;
        EXPECT_EQ(upload.channel, expected[i].channel) << i;
        // One pixel is enough as every image is uniform, and red works for the grey images too,
        // whose three colour components are equal.
        EXPECT_EQ(upload.image.pixelColor(5, 5).red(), expected[i].value) << i;
    }
    EXPECT_EQ(view.queue[4].maskEntryId, entry);
    // The merge gave the lower layer its first channel-1 texture: undo takes it away again.
    EXPECT_EQ(view.count("dropLayerPaint"), 1);
    EXPECT_EQ(view.count("dropLayerPaint 0 " + std::to_string(scene.lower) + " 1"), 1);
}

// A refused merge must leave no trace: no model change, no view call, no structure notice and no
// stored bytes, and the undo after it must be just as inert.
TEST(MergeDownCommandTest, NothingHappensWithoutAPaintLayerBelowOrWithoutARenderer)
{
    struct Row
    {
        const char* what;
        std::function<uint32_t(MergeScene&)> prepare; // returns the id to merge
        // Both default to true, so a row mentions them only to switch one off.
        bool renderer = true;
        bool view = true;
    };
    const Row rows[] = {
        {"no renderer", [](MergeScene& s) { return s.upper; }, false},
        {"no view", [](MergeScene& s) { return s.upper; }, true, false},
        {"lowest layer", [](MergeScene& s) { return s.stack().layers[0].id; }},
        {"fill below", [](MergeScene& s) { return s.lower; }},
        {"missing", [](MergeScene&) { return 999u; }},
        {"upper is a folder",
         [](MergeScene& s) { return s.stack().addFolder("F", 0); }},
        {"folder below",
         [](MergeScene& s) {
             const uint32_t folder = s.stack().addFolder("F", 0);
             // Moves the new folder one place down, so that it and not Lower is what Upper would
             // merge into.
             s.stack().reorderLayer(folder, -1);
             return s.upper;
         }},
        {"first in its folder",
         [](MergeScene& s) {
             const uint32_t folder = s.stack().addFolder("F", 0);
             // As first child of the folder, Upper has no sibling below it, and a merge must not
             // reach out of the folder to Lower.
             s.stack().reparentLayer(s.upper, folder, 0);
             return s.upper;
         }},
    };
    for (const Row& row : rows) {
        MergeScene scene;
        const uint32_t id = row.prepare(scene);
        const std::vector<Layer> before = scene.stack().layers;
        FakeCommandView view;
        view.renderer = row.renderer;
        // Created after prepare, so the row's own changes to the stack are not counted.
        QSignalSpy structure(scene.project->notifier.get(), &DocumentNotifier::layerStructureChanged);
        // Run directly instead of through the undo stack, so that undo is called right after a
        // redo that refused.
        MergeDownCommand merge(scene.project.get(), row.view ? &view : nullptr, 0, id);
        merge.redo();
        merge.undo();
        EXPECT_EQ(scene.stack().layers, before) << row.what;
        EXPECT_TRUE(view.calls.empty()) << row.what;
        EXPECT_EQ(structure.count(), 0) << row.what;
        EXPECT_EQ(merge.approxBytes(), 0u) << row.what;
    }
}
