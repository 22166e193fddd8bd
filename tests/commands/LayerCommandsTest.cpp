// Adding, removing and duplicating layers on the CPU: names, fills, active layer, ids across undo
// and redo, the pixels a removal keeps and gives back, and what is sent to the view.
#include "commands/CommandMemory.h"
#include "commands/LayerCommands.h"
#include "FakeCommandView.h"
#include "LayerTreeText.h"

#include "model/DocumentNotifier.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

using namespace tsln;
using namespace tsln::test;

namespace {

// The seed drives all three colours, so different seeds give different pictures: 10 gives red 10,
// green 245, blue 5. Seeds must stay within 0 to 255 for a valid QColor. The 16 by 16 size is also
// what the byte count in the folder removal test is built on.
QImage filledImage(QImage::Format format, int seed)
{
    QImage image(16, 16, format);
    image.fill(QColor(seed, 255 - seed, seed / 2, 255));
    return image;
}

} // namespace

TEST(LayerCommandsTest, NewPaintLayerTakesTheSmallestFreeTopLevelNumber)
{
    struct Row
    {
        // Names are added in this order, so the first one ends up at the bottom of the stack.
        std::vector<std::string> topLevel;
        std::vector<std::string> insideFolder;
        std::vector<std::string> expected; // names of two successive additions
    };
    // A gap is filled first: with 1 and 3 taken the additions get 2 and then 4. Names inside a
    // folder do not take a number, and only an exact match does, so a lower-case name, a leading
    // zero or a trailing space leaves "Layer 1" free. The last row shows that stack order does not
    // matter.
    const Row rows[] = {
        {{}, {}, {"Layer 1", "Layer 2"}},
        {{"Layer 1", "Layer 3"}, {}, {"Layer 2", "Layer 4"}},
        {{"Layer 1"}, {"Layer 2", "Layer 3"}, {"Layer 2", "Layer 3"}},
        {{"layer 1", "Layer 01", "Layer 1 "}, {}, {"Layer 1", "Layer 2"}},
        {{"Layer 2", "Layer 1"}, {}, {"Layer 3", "Layer 4"}},
    };
    for (const Row& row : rows) {
        auto project = makeLayerProject();
        TextureSet& set = project->textureSets[0];
        // The ready-made project already holds a "Layer 1", which would take a number in each row,
        // so the stack is emptied first.
        set.layerStack = LayerStack{};
        for (const std::string& name : row.topLevel)
            addPaintUnder(set, name);
        // The folder exists even in rows that put nothing in it; its name cannot clash with a
        // numbered one.
        const uint32_t folder = set.layerStack.addFolder("F", 0);
        for (const std::string& name : row.insideFolder)
            addPaintUnder(set, name, folder);

        UndoStack& undo = project->undoStack;
        // Pushing also runs the command, so the second addition already sees the name the first
        // one took.
        undo.push(std::make_unique<AddLayerCommand>(project.get(), nullptr, 0, LayerKind::Paint, false));
        undo.push(std::make_unique<AddLayerCommand>(project.get(), nullptr, 0, LayerKind::Paint, false));
        const std::vector<Layer>& layers = set.layerStack.layers;
        // Guards the size minus two index below, which would wrap around on a shorter list.
        ASSERT_GE(layers.size(), 2u);
        // The top of the stack is the end of the vector, so the first addition sits one below the
        // last.
        EXPECT_EQ(layers[layers.size() - 2].name, row.expected[0]) << row.topLevel.size();
        EXPECT_EQ(layers.back().name, row.expected[1]) << row.topLevel.size();
        EXPECT_EQ(set.layerStack.activeLayerId, layers.back().id);
    }
}

TEST(LayerCommandsTest, FillLayersShowEachChannelsDefaultAndPreLitLayersEngageTheirParameters)
{
    auto project = makeLayerProject();
    TextureSet& set = project->textureSets[0];
    // The two channels get different colours, so a fill taken from the wrong channel or shared
    // between them fails the comparison.
    set.channels[0].fill = {0.1f, 0.2f, 0.3f, 1.0f};
    set.channels[1].fill = {0.7f, 0.7f, 0.7f, 1.0f};

    for (bool preLit : {false, true}) {
        // Run directly, without the undo stack. Both passes add to the same set, which is why the
        // layer is looked up by the id the command reports and not by its position or name.
        AddLayerCommand command(project.get(), nullptr, 0, LayerKind::Fill, preLit);
        EXPECT_STREQ(command.name(), "Add Fill Layer");
        command.redo();
        const Layer* layer = set.layerStack.findLayer(command.createdLayerId());
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->kind, LayerKind::Fill);
        EXPECT_EQ(layer->name, preLit ? "Pre-lit Diffuse" : "Fill");
        ASSERT_EQ(layer->channelFills.size(), 2u);
        EXPECT_EQ(layer->channelFills[0], set.channels[0].fill);
        EXPECT_EQ(layer->channelFills[1], set.channels[1].fill);
        // The optional parameters must be absent on an ordinary fill layer, not merely equal to
        // the defaults.
        EXPECT_EQ(layer->prelit.has_value(), preLit);
        if (preLit) {
            EXPECT_EQ(*layer->prelit, PreLitDiffuseParams{});
        }
    }
    EXPECT_STREQ(AddLayerCommand(project.get(), nullptr, 0, LayerKind::Paint, false).name(), "Add Paint Layer");
}

TEST(LayerCommandsTest, AddUndoRedoPutsTheSameLayerBackOnTopAndRestoresTheActiveLayer)
{
    FolderScene scene;
    Project* project = scene.project.get();
    LayerStack& stack = scene.stack();
    const uint32_t folder = scene.folder;
    // The text lists layers from bottom to top, puts children in brackets after their folder and
    // marks the active layer with a star, so one comparison covers order, nesting and selection.
    const std::string before = treeText(stack);

    FakeCommandView view;
    UndoStack& undo = project->undoStack;
    undo.push(std::make_unique<AddLayerCommand>(project, &view, 0, LayerKind::Paint, false));
    // The add makes its layer active, so the active id read here is the new layer's id.
    const uint32_t added = stack.activeLayerId;
    EXPECT_EQ(treeText(stack), "Base,Layer 1,F[In],Layer 2*");
    stack.findLayer(added)->colorTag = 0xff00ff00u; // what the layer holds at undo is what comes back

    undo.undo();
    EXPECT_EQ(treeText(stack), before);
    // The previously active layer moves before the redo: the layer still goes on top of the top level.
    stack.reorderLayer(folder, -1);
    undo.redo();
    // The expected order shows that redo does not reuse a stored index next to the folder: the
    // folder is now second, yet the layer still comes last.
    EXPECT_EQ(treeText(stack), "Base,F[In],Layer 1,Layer 2*");
    EXPECT_EQ(stack.activeLayerId, added);
    EXPECT_EQ(stack.findLayer(added)->colorTag, 0xff00ff00u);
    // One mark each for the push, the undo and the redo.
    EXPECT_EQ(view.count("markLayersChanged"), 3);
    EXPECT_EQ(view.count("markCompositeDirty"), 0) << "an empty paint layer changes no composite";

    // Undo when the previously active layer is gone: the removal's fallback, the topmost layer.
    stack.removeLayer(folder);
    // Removing the folder took its child along, so neither can become active again and "Layer 1"
    // is chosen once "Layer 2" has gone.
    undo.undo();
    EXPECT_EQ(treeText(stack), "Base,Layer 1*");
}

TEST(LayerCommandsTest, RemovingAFolderKeepsItsPixelsAndUndoPutsEverythingBackWithItsIds)
{
    auto project = makeLayerProject();
    TextureSet& set = project->textureSets[0];
    LayerStack& stack = set.layerStack;
    const uint32_t folder = stack.addFolder("F", 0);
    const uint32_t a = addPaintUnder(set, "A", folder);
    const uint32_t fill = stack.addFillLayer("Fl", {0, 0, 0, 1}, 2);
    // The folder has a single child, so index 9 lies past the end; the queue order checked below
    // needs the fill layer to come after "A".
    stack.reparentLayer(fill, folder, 9);
    stack.addMask(a, false);
    const uint32_t entry = stack.addMaskPaint(a);
    stack.addMaskGenerator(a, GeneratorType{});
    stack.addMask(fill, true);
    stack.addMask(folder, false);
    addPaintUnder(set, "Top");
    // The active layer sits inside the folder to be removed, so the removal has to move the
    // selection and the undo has to bring it back.
    stack.setActiveLayer(a, LayerStack::EditTarget::Content);
    // A full copy by value, so the later comparison covers ids, masks, effects and children and
    // not just names.
    const std::vector<Layer> treeBefore = stack.layers;

    FakeCommandView view;
    // The keys are set, layer and channel here, set and layer for masks, and set, layer and entry
    // for mask paint. Each image has its own seed, so no two are alike.
    view.paint[{0, a, 0}] = filledImage(QImage::Format_RGBA8888, 10);
    view.paint[{0, a, 1}] = filledImage(QImage::Format_RGBA8888, 20);
    view.masks[{0, a}] = filledImage(QImage::Format_Grayscale8, 30);
    view.masks[{0, fill}] = filledImage(QImage::Format_Grayscale8, 40);
    view.masks[{0, folder}] = filledImage(QImage::Format_Grayscale8, 50);
    view.entries[{0, a, entry}] = filledImage(QImage::Format_Grayscale8, 60);

    auto command = std::make_unique<RemoveLayerCommand>(project.get(), &view, 0, folder);
    // The stack takes ownership on push; this plain pointer is kept for the size query and stays
    // valid only while the stack holds the command.
    RemoveLayerCommand* remove = command.get();
    UndoStack& undo = project->undoStack;
    undo.push(std::move(command));
    EXPECT_EQ(treeText(stack), "Base,Layer 1,Top*");
    // Two RGBA images of 1024 bytes and four grayscale ones of 256, three masks and one mask paint
    // entry, make 3072 bytes. The generator entry has no pixels of its own and adds nothing.
    const uint64_t pixels = 2 * 16 * 16 * 4 + 4 * 16 * 16;
    EXPECT_EQ(remove->approxBytes(), pixels + layerBytes(treeBefore[2]));
    // Removal only reads pixels; uploads are queued by the undo.
    EXPECT_TRUE(view.queue.empty());

    undo.undo();
    EXPECT_EQ(stack.layers, treeBefore) << "same place, same ids, same content";
    EXPECT_EQ(stack.activeLayerId, a);
    // Paint first, then mask bases, then paint entries; each snapshot handed on, not copied.
    ASSERT_EQ(view.queue.size(), 6u);
    // Kind 0 is layer paint, 1 a mask base and 3 a mask paint entry. Among the masks the folder
    // comes before its children, and the children follow stack order.
    const int kinds[] = {0, 0, 1, 1, 1, 3};
    const uint32_t layers[] = {a, a, folder, a, fill, a};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(view.queue[i].kind, kinds[i]) << i;
        EXPECT_EQ(view.queue[i].layerId, layers[i]) << i;
    }
    EXPECT_EQ(view.queue[1].channel, 1);
    EXPECT_EQ(view.queue[5].maskEntryId, entry);
    // Equal cache keys mean that both QImage objects share the same data. The extra parentheses
    // keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(view.queue[0].image.cacheKey(), (view.paint[{0, a, 0}].cacheKey()));

    // The snapshots were read once: a second cycle reads nothing new and queues the same images.
    view.paint.clear();
    // With the paint map emptied, a redo that read the pixels again would find no images to give
    // back.
    undo.redo();
    undo.undo();
    // Each undo queues all six images, so the second one brings the total to twelve.
    ASSERT_EQ(view.queue.size(), 12u);
    EXPECT_EQ(view.queue[6].image.cacheKey(), view.queue[0].image.cacheKey());
}

TEST(LayerCommandsTest, RemoveUndoFallsBackToTheTopLevelAndRestoresTheActiveLayerOfConstruction)
{
    FolderScene scene;
    Project* project = scene.project.get();
    LayerStack& stack = scene.stack();
    const uint32_t folder = scene.folder;
    const uint32_t inner = scene.inner;

    // The active layer is recorded here, before the removal; it is "In", which the undo must
    // select again.
    RemoveLayerCommand remove(project, nullptr, 0, inner);
    remove.redo();
    // With the active child gone, the selection falls to its folder, which stays in place although
    // empty.
    EXPECT_EQ(treeText(stack), "Base,Layer 1,F*[]");
    // The folder goes away meanwhile: the layer returns at its recorded index (0) of the top level.
    stack.removeLayer(folder);
    // With no parent to return to, index 0 is applied to the top level, which puts the layer below
    // "Base".
    remove.undo();
    EXPECT_EQ(treeText(stack), "In*,Base,Layer 1");

    // A layer that was not there at construction: redo still marks and notifies, undo does nothing.
    FakeCommandView view;
    RemoveLayerCommand missing(project, &view, 0, 999);
    // Connected just before the redo, so the earlier removal's notices are not counted.
    QSignalSpy structure(project->notifier.get(), &DocumentNotifier::layerStructureChanged);
    missing.redo();
    EXPECT_EQ(structure.count(), 1);
    EXPECT_EQ(view.count("markLayersChanged"), 1);
    missing.undo();
    EXPECT_EQ(structure.count(), 1);
    EXPECT_EQ(treeText(stack), "In*,Base,Layer 1");
}

TEST(LayerCommandsTest, RemoveWithoutRendererOrViewRestoresTheModelOnly)
{
    // No view at all and a view without a renderer must behave alike: the layer is restored, and
    // no pixels are read or queued.
    for (bool withView : {false, true}) {
        auto project = makeLayerProject();
        LayerStack& stack = project->textureSets[0].layerStack;
        const uint32_t layer = stack.activeLayerId;
        FakeCommandView view;
        view.renderer = false;
        // There is an image to be found, so an empty queue shows that the command did not ask for
        // it.
        view.paint[{0, layer, 0}] = filledImage(QImage::Format_RGBA8888, 1);
        RemoveLayerCommand remove(project.get(), withView ? &view : nullptr, 0, layer);
        remove.redo();
        view.renderer = true; // a renderer that appears later does not make the step read again
        remove.undo();
        remove.redo();
        remove.undo();
        EXPECT_TRUE(view.queue.empty());
        // Without snapshots the size is that of the layer alone.
        EXPECT_EQ(remove.approxBytes(), layerBytes(*stack.findLayer(layer)));
        EXPECT_EQ(treeText(stack), "Base,Layer 1*");
    }
}

TEST(LayerCommandsTest, DuplicateNamesTheCopyAndPlacesItAboveTheSource)
{
    struct Row
    {
        std::string source;
        std::string copy;
    };
    // " Copy" is added unless the name already contains it with its leading space, so "A Copy B"
    // stays as it is while "Copy" becomes "Copy Copy". An empty name stays empty.
    const Row rows[] = {{"Base", "Base Copy"}, {"Base Copy", "Base Copy"}, {"", ""}, {"A Copy B", "A Copy B"},
                        {"Copy", "Copy Copy"}};
    for (const Row& row : rows) {
        auto project = makeLayerProject();
        LayerStack& stack = project->textureSets[0].layerStack;
        const uint32_t source = stack.layers[0].id;
        stack.layers[0].name = row.source;
        DuplicateLayerCommand duplicate(project.get(), nullptr, 0, source);
        duplicate.redo();
        // The project starts with two layers. The source is at index 0, so the copy must be at
        // index 1, below the old second layer.
        ASSERT_EQ(stack.layers.size(), 3u);
        EXPECT_EQ(stack.layers[1].name, row.copy) << row.source;
        EXPECT_EQ(stack.layers[1].id, duplicate.copyLayerId());
        EXPECT_EQ(stack.activeLayerId, duplicate.copyLayerId());
    }
}

TEST(LayerCommandsTest, DuplicateRedoPutsBackTheSameCopyAndCopiesThePixelsAgain)
{
    auto project = makeLayerProject();
    TextureSet& set = project->textureSets[0];
    LayerStack& stack = set.layerStack;
    const uint32_t folder = stack.addFolder("F", 0);
    const uint32_t a = addPaintUnder(set, "A", folder);
    const uint32_t sub = stack.addFolder("Sub", folder);
    const uint32_t b = addPaintUnder(set, "B", sub);
    const uint32_t c = addPaintUnder(set, "C", folder);
    stack.addMask(a, false);
    stack.addMaskPaint(a);
    stack.addMaskPaint(a);
    // A move of -5 goes further than the stack reaches and stops at the bottom, so the folder is
    // at index 0 and its copy lands at index 1.
    stack.reorderLayer(folder, -5);
    // Read before the push, since duplicating uses up five ids, starting with this one.
    const uint32_t next = stack.nextLayerId;

    FakeCommandView view;
    UndoStack& undo = project->undoStack;
    undo.push(std::make_unique<DuplicateLayerCommand>(project.get(), &view, 0, folder));
    EXPECT_EQ(treeText(stack), "F[A,Sub[B],C],F Copy*[A,Sub[B],C],Base,Layer 1");
    // Fresh ids, pre-order: the copy, then each layer before its children; mask entry ids stay.
    const Layer& copy = stack.layers[1];
    EXPECT_EQ(copy.id, next);
    EXPECT_EQ(copy.children[0].id, next + 1);
    EXPECT_EQ(copy.children[1].id, next + 2);
    EXPECT_EQ(copy.children[1].children[0].id, next + 3);
    EXPECT_EQ(copy.children[2].id, next + 4);
    // Comparing the whole mask also checks the entry ids, which only need to be unique within
    // their own mask.
    EXPECT_EQ(copy.children[0].mask, stack.findLayer(a)->mask);
    (void)b;
    (void)c;
    const std::vector<Layer> afterDo = stack.layers;
    // The call names the set, the source and the copy. It must come last, when the copy is already
    // in the model.
    EXPECT_EQ(view.calls.back(), "duplicate 0 " + std::to_string(folder) + " " + std::to_string(next));

    undo.undo();
    EXPECT_EQ(treeText(stack), "F*[A,Sub[B],C],Base,Layer 1");
    undo.redo();
    EXPECT_EQ(stack.layers, afterDo) << "the same copy with the same ids";
    // One request from the first run and one from the redo: the pixels are copied afresh, while
    // the layer and its ids are put back as they were.
    EXPECT_EQ(view.count("duplicate 0 " + std::to_string(folder) + " " + std::to_string(next)), 2);
    EXPECT_EQ(view.calls.back(), "duplicate 0 " + std::to_string(folder) + " " + std::to_string(next));

    // A source that is gone: nothing at all, not even a notice.
    QSignalSpy structure(project->notifier.get(), &DocumentNotifier::layerStructureChanged);
    view.clearRecords();
    DuplicateLayerCommand missing(project.get(), &view, 0, 999);
    missing.redo();
    missing.undo();
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(structure.count(), 0);
}

TEST(LayerCommandsTest, DuplicateWithoutRendererCopiesTheModelOnly)
{
    auto project = makeLayerProject();
    LayerStack& stack = project->textureSets[0].layerStack;
    FakeCommandView view;
    view.renderer = false;
    DuplicateLayerCommand duplicate(project.get(), &view, 0, stack.activeLayerId);
    duplicate.redo();
    EXPECT_EQ(view.count("duplicate"), 0);
    // The model did change, so the view is still told once, even though no pixels are copied.
    EXPECT_EQ(view.count("markLayersChanged"), 1);
    EXPECT_EQ(treeText(stack), "Base,Layer 1,Layer 1 Copy*");
    duplicate.undo();
    EXPECT_EQ(treeText(stack), "Base,Layer 1*");
}
