// Adding and dissolving folders on the CPU: where folders go, the active layer, ids across undo and
// redo, and the folder mask pixels an ungroup keeps for its undo.
#include "commands/CommandMemory.h"
#include "commands/FolderCommands.h"
#include "FakeCommandView.h"
#include "LayerTreeText.h"

#include "model/DocumentNotifier.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

using namespace tsln;
using namespace tsln::test;

// Each command takes its parent folder id as the fourth argument, with 0 standing for the top
// level. The pushes run without a view, so the first part tests the model alone. The refused
// command at the end gets a view and a signal spy, to show what a step that creates nothing still
// sends.
TEST(FolderCommandsTest, AddFolderGoesOnTopOfItsParentAndComesBackWithTheSameId)
{
    auto project = makeLayerProject();
    TextureSet& set = project->textureSets[0];
    LayerStack& stack = set.layerStack;
    const uint32_t outer = stack.addFolder("Outer", 0);
    addPaintUnder(set, "In", outer);
    // Layer 1 has to be active before the first push: this is the state the last undo must bring
    // back, seen as the star on Layer 1 in the tree text.
    stack.setActiveLayer(stack.layers[1].id, LayerStack::EditTarget::Content);
    UndoStack& undo = project->undoStack;

    // Parent 0 (a paint layer was active): on top of the top level.
    undo.push(std::make_unique<AddFolderCommand>(project.get(), nullptr, 0, 0, "Folder"));
    EXPECT_EQ(treeText(stack), "Base,Layer 1,Outer[In],Folder*[]");
    // Parent a folder: on top of its children.
    undo.push(std::make_unique<AddFolderCommand>(project.get(), nullptr, 0, outer, "Folder"));
    EXPECT_EQ(treeText(stack), "Base,Layer 1,Outer[In,Folder*[]],Folder[]");
    // A copy of the whole layers, ids included. A redo that built new folders with fresh ids would
    // give the same tree text but fail the comparison with this copy.
    const std::vector<Layer> afterBoth = stack.layers;

    // Undo moves the active marker as well as removing the folder: first from the nested folder
    // back to the top-level one, then back to Layer 1.
    undo.undo();
    EXPECT_EQ(treeText(stack), "Base,Layer 1,Outer[In],Folder*[]");
    undo.undo();
    EXPECT_EQ(treeText(stack), "Base,Layer 1*,Outer[In]");
    undo.redo();
    undo.redo();
    EXPECT_EQ(stack.layers, afterBoth) << "same folders, same ids, same places";

    // A parent that is not a folder: nothing is created, yet the step marks and announces; its undo
    // does nothing.
    FakeCommandView view;
    QSignalSpy structure(project->notifier.get(), &DocumentNotifier::layerStructureChanged);
    AddFolderCommand refused(project.get(), &view, 0, stack.layers[0].id, "Folder");
    // Called directly and not through the undo stack. The spy and the view are new here, so the
    // counts below belong to this step alone.
    refused.redo();
    EXPECT_EQ(stack.layers, afterBoth);
    EXPECT_EQ(structure.count(), 1);
    EXPECT_EQ(view.count("markLayersChanged"), 1);
    // The structure count stays at 1, which shows that this undo sends no notice of its own.
    refused.undo();
    EXPECT_EQ(structure.count(), 1);
    EXPECT_EQ(stack.layers, afterBoth);
}

// Every row is run on a new project, so the rows cannot affect each other. The folder is given
// children or left empty, and made active or not, because both decide which layer is active after
// the ungroup.
TEST(FolderCommandsTest, UngroupPutsTheChildrenInTheFoldersPlaceAndUndoRestoresTheFolder)
{
    struct Row
    {
        const char* what;
        bool folderActive;
        bool emptyFolder;
        std::string afterRedo;
    };
    // The star shows where the active marker goes. With F[A,B,C] active, the children take its
    // place and C, the last of them, becomes active. With Layer 1 active, the star does not move.
    // An empty folder has no child to pass it to, so in Top[F,X] it goes to X.
    const Row rows[] = {
        {"active folder", true, false, "Base,Layer 1,A,B,C*,Top"},
        {"inactive folder", false, false, "Base,Layer 1*,A,B,C,Top"},
        {"empty active folder", true, true, "Base,Layer 1,Top[X*]"},
        {"empty inactive folder", false, true, "Base,Layer 1*,Top[X]"},
    };
    for (const Row& row : rows) {
        auto project = makeLayerProject();
        TextureSet& set = project->textureSets[0];
        LayerStack& stack = set.layerStack;
        const uint32_t layer1 = stack.layers[1].id;
        const uint32_t folder = stack.addFolder("F", 0);
        if (!row.emptyFolder) {
            for (const char* name : {"A", "B", "C"})
                addPaintUnder(set, name, folder);
            addPaintUnder(set, "Top");
        } else {
            // The empty folder sits inside another, so the last layer of its own list becomes active.
            const uint32_t top = stack.addFolder("Top", 0);
            // Position 0 and the order of these calls give Top[F,X]: X is added after the move and
            // so ends up last in the list.
            stack.reparentLayer(folder, top, 0);
            addPaintUnder(set, "X", top);
        }
        // Set after the tree is built, because adding layers can change which one is active.
        stack.setActiveLayer(row.folderActive ? folder : layer1, LayerStack::EditTarget::Content);
        // Mask, effect and opacity give the folder state of its own. An undo that only made a new
        // folder with the old name and children would then differ from the copy taken below.
        stack.addMask(folder, true);
        stack.addLayerEffect(folder, FilterType{});
        stack.findLayer(folder)->opacity = 0.25f;
        const std::vector<Layer> before = stack.layers;
        // The active id lives beside the layer list, not in it, so comparing the layers does not
        // cover it.
        const uint32_t activeBefore = stack.activeLayerId;

        UndoStack& undo = project->undoStack;
        undo.push(std::make_unique<UngroupFolderCommand>(project.get(), nullptr, 0, folder));
        EXPECT_EQ(treeText(stack), row.afterRedo) << row.what;
        EXPECT_EQ(stack.findLayer(folder), nullptr) << row.what;
        const std::vector<Layer> after = stack.layers;
        const uint32_t activeAfter = stack.activeLayerId;
        // The first pass undoes the push, the second undoes a redo. What the command has recorded
        // must therefore survive being replayed.
        for (int cycle = 0; cycle < 2; ++cycle) {
            undo.undo();
            EXPECT_EQ(stack.layers, before) << row.what << ": folder, mask, effects and children back";
            EXPECT_EQ(stack.activeLayerId, activeBefore) << row.what;
            undo.redo();
            EXPECT_EQ(stack.layers, after) << row.what;
            EXPECT_EQ(stack.activeLayerId, activeAfter) << row.what;
        }
    }
}

// The view serves read-backs from its maps. The test follows the pixels from there into the
// command on the push, and from the command into the upload queue on the undo.
TEST(FolderCommandsTest, UngroupKeepsTheFolderMaskPixelsAndQueuesThemOnUndo)
{
    FolderScene scene("A", false);
    Project* project = scene.project.get();
    LayerStack& stack = scene.stack();
    const uint32_t folder = scene.folder;
    const uint32_t child = scene.inner;
    stack.addMask(folder, false);
    const uint32_t paintEntry = stack.addMaskPaint(folder);
    stack.addMaskGenerator(folder, GeneratorType{});
    const uint32_t secondPaint = stack.addMaskPaint(folder);
    stack.addMask(child, false);

    FakeCommandView view;
    QImage base(16, 16, QImage::Format_Grayscale8);
    base.fill(77);
    QImage entry(16, 16, QImage::Format_Grayscale8);
    entry.fill(99);
    view.masks[{0, folder}] = base;
    view.masks[{0, child}] = base; // the child stays in the document: not the ungroup's to keep
    view.entries[{0, folder, paintEntry}] = entry;
    // secondPaint has no texture: nothing kept for it.

    auto command = std::make_unique<UngroupFolderCommand>(project, &view, 0, folder);
    // The push below takes ownership of the command. This plain pointer is good only while the
    // undo stack keeps the step.
    UngroupFolderCommand* ungroup = command.get();
    UndoStack& undo = project->undoStack;
    // Copied before the push, which removes the folder from the stack, because the expected byte
    // count needs its layer data.
    const Layer folderCopy = *stack.findLayer(folder);
    undo.push(std::move(command));
    EXPECT_TRUE(view.queue.empty());
    // Two grayscale images of 16 by 16 at one byte a pixel make 512 bytes, plus the folder's layer
    // data. Keeping the child's mask too would add another 256.
    EXPECT_EQ(ungroup->approxBytes(), 2u * 16 * 16 + layerBytes(folderCopy));

    undo.undo();
    // Asserted, not just expected, because the lines below index the queue. The folder's own mask
    // comes first, then its one painted entry that had a texture.
    ASSERT_EQ(view.queue.size(), 2u);
    EXPECT_EQ(view.queue[0].kind, PendingTextureUpload::LayerMask);
    EXPECT_EQ(view.queue[0].layerId, folder);
    // Equal cache keys mean that the queued image shares its pixels with the source image, so no
    // second copy was made.
    EXPECT_EQ(view.queue[0].image.cacheKey(), base.cacheKey());
    EXPECT_EQ(view.queue[1].kind, PendingTextureUpload::MaskEntryPaint);
    EXPECT_EQ(view.queue[1].maskEntryId, paintEntry);
    EXPECT_EQ(view.queue[1].image.cacheKey(), entry.cacheKey());
    EXPECT_EQ(view.rendererLayersDirtyCount, 2);
    (void)secondPaint;

    // No renderer at the first redo: the model comes back, no pixels are queued.
    auto again = makeLayerProject();
    const uint32_t f2 = again->textureSets[0].layerStack.addFolder("F", 0);
    again->textureSets[0].layerStack.addMask(f2, false);
    FakeCommandView noRenderer;
    noRenderer.renderer = false;
    UngroupFolderCommand plain(again.get(), &noRenderer, 0, f2);
    plain.redo();
    plain.undo();
    EXPECT_TRUE(noRenderer.queue.empty());
    EXPECT_NE(again->textureSets[0].layerStack.findLayer(f2), nullptr);
}

TEST(FolderCommandsTest, UngroupOfALayerThatIsNoFolderOrIsGoneDoesNothing)
{
    auto project = makeLayerProject();
    LayerStack& stack = project->textureSets[0].layerStack;
    const std::vector<Layer> before = stack.layers;
    FakeCommandView view;
    QSignalSpy structure(project->notifier.get(), &DocumentNotifier::layerStructureChanged);
    // One id is a paint layer, the other is in no tree. Unlike the refused folder add above, these
    // steps leave no call in the view and send no structure notice, on redo or undo.
    for (uint32_t id : {stack.layers[1].id, 999u}) {
        UngroupFolderCommand ungroup(project.get(), &view, 0, id);
        ungroup.redo();
        ungroup.undo();
    }
    EXPECT_EQ(stack.layers, before);
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(structure.count(), 0);
}
