// Moving layers among siblings and between folders, renames that merge while typing, blend modes and
// colour tags: the tree after redo and undo, refused moves, merge rules, marks and notices.
#include "commands/LayerAttributeCommands.h"
#include "commands/MergeKey.h"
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

// Top level, bottom first: Base, Layer 1, F[A, B, G[C]], Top.
struct Tree
{
    std::unique_ptr<Project> project = makeLayerProject();
    // Layers are kept by id, not by pointer, since adding and moving layers can shift them within
    // the stack's vector.
    uint32_t base = 0, layer1 = 0, folder = 0, a = 0, b = 0, inner = 0, c = 0, top = 0;

    Tree()
    {
        TextureSet& set = project->textureSets[0];
        LayerStack& stack = set.layerStack;
        base = stack.layers[0].id;
        layer1 = stack.layers[1].id;
        folder = stack.addFolder("F", 0);
        a = addPaintUnder(set, "A", folder);
        b = addPaintUnder(set, "B", folder);
        inner = stack.addFolder("G", folder);
        c = addPaintUnder(set, "C", inner);
        // With the tree complete, Top is the active layer, so the start text of the move tests has
        // its star there.
        top = addPaintUnder(set, "Top");
    }
    LayerStack& stack() { return project->textureSets[0].layerStack; }
    std::string text() { return treeText(stack()); }
};

} // namespace

// Accepted and refused moves go through the same cycle of push, undo, redo and undo. A refused
// move is still a step on the stack, so its undo must also leave the tree alone.
TEST(LayerAttributeCommandsTest, MovesChangeTheTreeAndUndoLeavesItExactlyAsBefore)
{
    struct Row
    {
        const char* what;
        // A function and not a ready command, because the layer ids are known only once the row's
        // own tree has been built.
        std::function<std::unique_ptr<Command>(Tree&)> make;
        std::string afterRedo;
    };
    const std::string start = "Base,Layer 1,F[A,B,G[C]],Top*";
    // Reorder takes an offset among siblings, clamped to the list: Top at index 3 moved by -3
    // lands at 0, and G at index 2 moved by -7 also stops at 0. Reparent takes a target folder and
    // a position, counted without the moved layer: A taken out of F[A,B,G] and put at 2 goes
    // behind B and G. Position 50 in G[C] is clamped to 1, behind C. Target 0 is the top level.
    const Row rows[] = {
        {"up one", [](Tree& t) { return std::make_unique<ReorderLayerCommand>(t.project.get(), nullptr, 0, t.a, 1); },
         "Base,Layer 1,F[B,A,G[C]],Top*"},
        {"three down", [](Tree& t) { return std::make_unique<ReorderLayerCommand>(t.project.get(), nullptr, 0, t.top, -3); },
         "Top*,Base,Layer 1,F[A,B,G[C]]"},
        {"clamped down", [](Tree& t) { return std::make_unique<ReorderLayerCommand>(t.project.get(), nullptr, 0, t.inner, -7); },
         "Base,Layer 1,F[G[C],A,B],Top*"},
        {"topmost up", [](Tree& t) { return std::make_unique<ReorderLayerCommand>(t.project.get(), nullptr, 0, t.inner, 1); },
         start},
        {"missing", [](Tree& t) { return std::make_unique<ReorderLayerCommand>(t.project.get(), nullptr, 0, 999, 1); },
         start},
        {"into folder", [](Tree& t) { return std::make_unique<ReparentLayerCommand>(t.project.get(), nullptr, 0, t.layer1, t.folder, 3); },
         "Base,F[A,B,G[C],Layer 1],Top*"},
        {"out to top", [](Tree& t) { return std::make_unique<ReparentLayerCommand>(t.project.get(), nullptr, 0, t.c, 0, 0); },
         "C,Base,Layer 1,F[A,B,G[]],Top*"},
        {"within parent", [](Tree& t) { return std::make_unique<ReparentLayerCommand>(t.project.get(), nullptr, 0, t.a, t.folder, 2); },
         "Base,Layer 1,F[B,G[C],A],Top*"},
        {"deeper, clamped", [](Tree& t) { return std::make_unique<ReparentLayerCommand>(t.project.get(), nullptr, 0, t.base, t.inner, 50); },
         "Layer 1,F[A,B,G[C,Base]],Top*"},
        {"folder into itself", [](Tree& t) { return std::make_unique<ReparentLayerCommand>(t.project.get(), nullptr, 0, t.folder, t.folder, 0); },
         start},
        {"folder into own subtree", [](Tree& t) { return std::make_unique<ReparentLayerCommand>(t.project.get(), nullptr, 0, t.folder, t.inner, 0); },
         start},
        {"target not a folder", [](Tree& t) { return std::make_unique<ReparentLayerCommand>(t.project.get(), nullptr, 0, t.a, t.top, 0); },
         start},
        {"target missing", [](Tree& t) { return std::make_unique<ReparentLayerCommand>(t.project.get(), nullptr, 0, t.a, 999, 0); },
         start},
    };
    for (const Row& row : rows) {
        Tree tree;
        // The expected texts are written for this starting tree, so a change in how it is built
        // should stop the test here and not show up as wrong moves.
        ASSERT_EQ(tree.text(), start);
        // Whole layers are compared, not just the tree text, so a field changed along the way
        // would also be noticed.
        const std::vector<Layer> before = tree.stack().layers;
        UndoStack& undo = tree.project->undoStack;
        undo.push(row.make(tree));
        EXPECT_EQ(tree.text(), row.afterRedo) << row.what;
        const std::vector<Layer> after = tree.stack().layers;
        undo.undo();
        EXPECT_EQ(tree.stack().layers, before) << row.what;
        undo.redo();
        EXPECT_EQ(tree.stack().layers, after) << row.what;
        // The second undo follows a redo, not the first push, and must reach the same layers
        // again.
        undo.undo();
        EXPECT_EQ(tree.stack().layers, before) << row.what;
    }
}

// All the commands here are run directly on one view and one spy, so the calls and notices add up
// over the steps in order.
TEST(LayerAttributeCommandsTest, MovesMarkAndAnnounceEvenWhenRefused)
{
    Tree tree;
    // The folder holds a painted layer, so its moves can change the composite; the top layer is empty.
    StrokeRecord painted;
    // This one stroke on A is what makes the folder count as having content. Without it, the
    // composite marks expected below would not be sent.
    painted.channel = 0;
    tree.stack().findLayer(tree.a)->strokes.push_back(painted);
    FakeCommandView view;
    QSignalSpy structure(tree.project->notifier.get(), &DocumentNotifier::layerStructureChanged);
    // G lies inside F, so moving F into it would make a loop and is refused. The marks and the
    // notice go out nevertheless, on redo and on undo.
    ReparentLayerCommand refused(tree.project.get(), &view, 0, tree.folder, tree.inner, 0);
    refused.redo();
    refused.undo();
    // Top is already the topmost layer, so moving it up by one changes nothing. It has no strokes
    // either, which leaves only the layers mark.
    ReorderLayerCommand reorder(tree.project.get(), &view, 0, tree.top, 1);
    reorder.redo();
    // Three notices: the refused redo, the refused undo and the reorder.
    EXPECT_EQ(structure.count(), 3);
    EXPECT_EQ(view.calls, (std::vector<std::string>{"markLayersChanged", "markCompositeDirty 0 1 1",
                                                     "markLayersChanged", "markCompositeDirty 0 1 1",
                                                     "markLayersChanged"}));

    // A layer not in the tree at the first redo: nothing recorded, nothing sent; a later redo tries again.
    view.clearRecords();
    ReparentLayerCommand missing(tree.project.get(), &view, 0, 999, 0, 0);
    missing.redo();
    missing.undo();
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(structure.count(), 3);
}

// The size of the undo list shows whether a rename joined the last step or began a new one. The
// expected sizes build on each other, so a rename added in the middle shifts all those after it.
TEST(LayerAttributeCommandsTest, RenamesMergeOnlyForTheSameLayerOfTheSameSetWhileMergingIsOpen)
{
    auto project = makeLayerProject(2);
    UndoStack& undo = project->undoStack;
    Layer& first = project->textureSets[0].layerStack.layers[1];
    Layer& second = project->textureSets[1].layerStack.layers[1];
    // A precondition of the test: were the ids different, the check across sets below would pass
    // without the set being compared at all.
    ASSERT_EQ(first.id, second.id) << "ids repeat across sets";
    const uint32_t id = first.id;
    // The old name is given by the caller and not read from the layer, so each call must start
    // from the name the one before it left.
    auto rename = [&](int set, uint32_t layer, const char* from, const char* to, uint64_t key) {
        undo.push(std::make_unique<RenameLayerCommand>(project.get(), nullptr, set, layer, from, to, key));
    };
    // Built from the set index and the layer id, so renames of the same layer share it.
    const uint64_t key0 = fieldMergeKey(MergeRecord::Layer, {0, id}, 1);

    // Three renames of one layer: one step that restores the first name and redoes the last.
    rename(0, id, "Layer 1", "W", key0);
    rename(0, id, "W", "Wo", key0);
    rename(0, id, "Wo", "Wood", key0);
    EXPECT_EQ(undo.undoCommands.size(), 1u);
    EXPECT_STREQ(undo.undoCommands.back()->name(), "Rename Layer");
    // One undo goes from Wood straight to Layer 1, because the merged step keeps the old name of
    // its first rename and the new name of its last.
    undo.undo();
    EXPECT_EQ(first.name, "Layer 1");
    undo.redo();
    EXPECT_EQ(first.name, "Wood");

    // After a redo the next rename starts a new step.
    rename(0, id, "Wood", "Stone", key0);
    EXPECT_EQ(undo.undoCommands.size(), 2u);

    // The same layer id in another set never merges, even with the same key.
    rename(1, id, "Layer 1", "Other", key0);
    EXPECT_EQ(undo.undoCommands.size(), 3u);
    undo.undo();
    EXPECT_EQ(second.name, "Layer 1");
    EXPECT_EQ(first.name, "Stone");
    // Brings back the name Other, from which the next renames start.
    undo.redo();

    // Key 0 never merges.
    rename(1, id, "Other", "A", kNoMergeKey);
    // The rename before this one follows a redo and could not have merged anyway. This one follows
    // a plain push, so here only the zero key prevents the merge.
    rename(1, id, "A", "B", kNoMergeKey);
    EXPECT_EQ(undo.undoCommands.size(), 5u);

    // Another push in between starts a new step.
    const uint64_t key1 = fieldMergeKey(MergeRecord::Layer, {1, id}, 1);
    // From five steps, this rename makes six, the blend mode seven and the last rename eight. The
    // last one has the same key as this one, but the blend mode step lies between them.
    rename(1, id, "B", "C", key1);
    undo.push(std::make_unique<SetBlendModeCommand>(project.get(), nullptr, 1, id, BlendMode::Normal,
                                                    BlendMode::Multiply));
    rename(1, id, "C", "D", key1);
    EXPECT_EQ(undo.undoCommands.size(), 8u);
    // Undoes all eight steps, which takes both sets back to their first names and the blend mode
    // to Normal.
    for (int i = 0; i < 8; ++i)
        undo.undo();
    EXPECT_EQ(first.name, "Layer 1");
    EXPECT_EQ(second.name, "Layer 1");
    EXPECT_EQ(second.blendMode, BlendMode::Normal);
}

// Each edit is run in four ways: on a ready project, on one that is not ready, for a layer that
// does not exist, and without a view.
TEST(LayerAttributeCommandsTest, AttributeEditsMarkWhatTheyChangeAndAnnounceTheirRole)
{
    struct Row
    {
        const char* what;
        std::function<std::unique_ptr<Command>(Project*, CommandViewport*, uint32_t)> make;
        // Tells from the layer alone whether the edit took effect, so the same check serves with
        // and without a view.
        std::function<bool(const Layer&)> applied;
        std::vector<std::string> calls; // of one redo
        // The number expected as the third argument of the layerDataChanged signal.
        int role;
    };
    // A rename shows nowhere in the image, so it only announces that the document changed. A blend
    // mode marks its own set with both flags off, as neither the masks nor the structure change.
    const Row rows[] = {
        {"rename",
         [](Project* p, CommandViewport* v, uint32_t id) {
             return std::make_unique<RenameLayerCommand>(p, v, 0, id, "Layer 1", "New", 5);
         },
         [](const Layer& l) { return l.name == "New"; }, {"projectMutated"}, 3},
        {"blend",
         [](Project* p, CommandViewport* v, uint32_t id) {
             return std::make_unique<SetBlendModeCommand>(p, v, 0, id, BlendMode::Normal, BlendMode::Screen);
         },
         [](const Layer& l) { return l.blendMode == BlendMode::Screen; }, {"markCompositeDirty 0 0 0"}, 2},
        // The tag is saved with the document: it counts as a change, without any recompositing.
        {"tag",
         [](Project* p, CommandViewport* v, uint32_t id) {
             return std::make_unique<SetColorTagCommand>(p, v, 0, id, 0u, 0xffcc2222u);
         },
         [](const Layer& l) { return l.colorTag == 0xffcc2222u; }, {"repaint", "projectMutated"}, 4},
    };
    for (const Row& row : rows) {
        // Readiness gates the notifier's signal only. The edit and the calls to the view are
        // expected to be the same in both passes.
        for (bool ready : {true, false}) {
            auto project = makeLayerProject();
            project->setReady(ready);
            Layer& layer = project->textureSets[0].layerStack.layers[1];
            StrokeRecord painted; // a base-colour record: the blend mode can change what the layer shows
            painted.channel = 0;
            layer.strokes.push_back(painted);
            // Taken after the stroke is added, so the undo is compared with the layer as the
            // command first found it.
            const Layer untouched = layer;
            FakeCommandView view;
            QSignalSpy data(project->notifier.get(), &DocumentNotifier::layerDataChanged);
            std::unique_ptr<Command> command = row.make(project.get(), &view, layer.id);
            command->redo();
            EXPECT_TRUE(row.applied(layer)) << row.what;
            // Compared before the undo runs, since the undo would add its own calls to the same
            // log.
            EXPECT_EQ(view.calls, row.calls) << row.what;
            EXPECT_GT(view.projectMutatedCount, 0) << row.what;
            command->undo();
            EXPECT_EQ(layer, untouched) << row.what;
            // One signal for the redo and one for the undo, or none while the project is not
            // ready. The assertion also guards the indexed reads below.
            ASSERT_EQ(data.count(), ready ? 2 : 0) << row.what;
            if (ready) {
                // Index 1 is the signal from the undo, which must carry the same layer id and role
                // as a redo.
                EXPECT_EQ(data.at(1).at(1).toUInt(), layer.id) << row.what;
                EXPECT_EQ(data.at(1).at(2).toInt(), row.role) << row.what;
            }

            // A layer that is gone: the model is untouched, the marks and the notice still go out.
            view.clearRecords();
            std::unique_ptr<Command> missing = row.make(project.get(), &view, 999);
            missing->redo();
            EXPECT_EQ(view.calls, row.calls) << row.what;
            EXPECT_EQ(layer, untouched) << row.what;
            // No view: the model edit and the notice alone.
            std::unique_ptr<Command> modelOnly = row.make(project.get(), nullptr, layer.id);
            // The undo above put the layer back to its old state, so the new value seen here can
            // only come from this command.
            modelOnly->redo();
            EXPECT_TRUE(row.applied(layer)) << row.what;
        }
    }
}
