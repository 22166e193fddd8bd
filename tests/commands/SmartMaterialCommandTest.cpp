// Applying a smart material on the CPU: the fitted subtree goes on top with its baked pixels queued
// and a full replay requested; undo and redo keep the inserted ids so that later steps naming those
// layers still work; images are merged once.
#include "commands/SmartMaterialCommand.h"
#include "FakeCommandView.h"

#include "model/DocumentNotifier.h"
#include "model/Project.h"
#include "support/TextureSetInvariants.h"

#include <gtest/gtest.h>

using namespace tsln;
using tsln::test::FakeCommandView;
using K = ChannelKind;

namespace {

// A later step that names a layer by id: appends one record on redo, takes it away on undo.
class AppendRecordCommand : public Command
{
public:
    // The step keeps the layer's id and not a pointer, because undoing the insertion below it
    // destroys the layer object and redo puts another object with the same id in its place.
    AppendRecordCommand(Project* project, uint32_t layerId, StrokeRecord record)
        : m_project(project), m_layerId(layerId), m_record(std::move(record))
    {
    }
    void redo() override
    {
        // The lookup runs again at each redo. A missing layer is passed over silently, so if the
        // insertion came back under other ids, the failure would show as an absent stroke and not
        // as a crash.
        if (Layer* layer = m_project->textureSets[0].layerStack.findLayer(m_layerId))
            layer->strokes.push_back(m_record);
    }
    void undo() override
    {
        // Undo runs in reverse order, so the record appended by redo is the last one again by the
        // time this pops it.
        if (Layer* layer = m_project->textureSets[0].layerStack.findLayer(m_layerId))
            layer->strokes.pop_back();
    }
    const char* name() const override { return "Append"; }

private:
    Project* m_project;
    uint32_t m_layerId;
    StrokeRecord m_record;
};

// Folders get no fills or states, while other kinds get one entry of each per slot. A test layer
// built here thus has the shape that the remap expects for the authored channels.
Layer layerWithSlots(uint32_t id, LayerKind kind, int slotCount)
{
    Layer layer;
    layer.id = id;
    layer.kind = kind;
    layer.name = "m" + std::to_string(id);
    if (kind != LayerKind::Folder) {
        layer.channelFills.assign(static_cast<size_t>(slotCount), {0.3f, 0.3f, 0.3f, 1.0f});
        layer.channelStates.assign(static_cast<size_t>(slotCount), ChannelLayerState{});
    }
    return layer;
}

// Each image takes 16 * 16 * 4 = 1024 bytes, the figure that the byte count check in the first
// test builds on.
QImage blobImage(QColor color)
{
    QImage image(16, 16, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

// Authored with base colour, roughness and normal: a folder (id 40) holding a baked paint layer
// (41) with a stroke and an image reference, and an unbaked paint layer (42).
SmartMaterial::Loaded material()
{
    // The authored slots are 0 for base colour, 1 for roughness and 2 for normal. Blob slots,
    // fills, states and records below all use these numbers, not those of the target set.
    SmartMaterial::Loaded m;
    m.authoredChannels = {K::BaseColor, K::Roughness, K::Normal};
    m.root = layerWithSlots(40, LayerKind::Folder, 3);
    Layer baked = layerWithSlots(41, LayerKind::Paint, 3);
    baked.baked = true;
    // This red component differs from the 0.3 of the other slots, so the test can tell that the
    // roughness value itself was carried over.
    baked.channelFills[1] = {0.9f, 0.0f, 0.0f, 1.0f};
    // The reference and the stamp below both name image 5 of the material, and both have to be
    // redirected once that image is merged.
    baked.channelStates[2].texture = {TextureRef::Kind::Image, 0, {}, false, {}, 5};
    StrokeRecord record;
    record.channelKind = K::Normal;
    record.channel = 2;
    record.stampRef = "image/5";
    record.strokeId = 900;
    baked.strokes = {record};
    m.root.children = {baked, layerWithSlots(42, LayerKind::Paint, 3)};
    m.paintBlobs = {
        {41, 1, blobImage(Qt::red)},   // roughness of the baked layer: uploaded
        {41, 0, blobImage(Qt::green)}, // base colour, which the set lacks: skipped
        {42, 1, blobImage(Qt::blue)},  // a layer that is not baked: skipped
        {41, 7, blobImage(Qt::cyan)},  // slot out of range: skipped
        {99, 1, blobImage(Qt::cyan)},  // no such layer: skipped
    };
    // These bytes equal those of image 3 in the target project although the name differs, so the
    // merge has to go by content.
    m.images = {ImageAsset{5, "grain", 1, 1, {9, 9, 9}, false, false}};
    return m;
}

std::unique_ptr<Project> targetProject()
{
    auto project = Project::makeDefault();
    // Metallic, Roughness, Normal, Height: no base colour.
    project->textureSets = {TextureSet::makeWithChannels("Mat", 16, {K::Metallic, K::Roughness, K::Normal, K::Height})};
    project->importedImages = {ImageAsset{3, "same", 1, 1, {9, 9, 9}, false, false}};
    project->nextImageId = 4;
    return project;
}

} // namespace

TEST(ApplySmartMaterialCommand, InsertsTheFittedSubtreeOnTopWithItsBakedPixels)
{
    auto project = targetProject();
    FakeCommandView view;
    int structureNotices = 0;
    QObject::connect(project->notifier.get(), &DocumentNotifier::layerStructureChanged,
                     [&](int) { ++structureNotices; });
    TextureSet& set = project->textureSets[0];
    const size_t layersBefore = set.layerStack.layers.size();

    auto command = std::make_unique<ApplySmartMaterialCommand>(project.get(), &view, 0, material());
    // Read before the push, while the command has inserted nothing yet, so that the last check can
    // show the growth.
    const uint64_t bytesBefore = command->approxBytes();
    // Five blobs of 1024 bytes make 5120, and the image bytes push the sum above that, hence the
    // strict comparison.
    EXPECT_GT(bytesBefore, 5u * 16 * 16 * 4) << "blobs and images are counted";
    // The plain pointer is taken before the move. It stays usable because the undo stack owns the
    // command for the rest of the test.
    ApplySmartMaterialCommand* apply = command.get();
    project->undoStack.push(std::move(command));

    ASSERT_EQ(set.layerStack.layers.size(), layersBefore + 1);
    const Layer& root = set.layerStack.layers.back();
    EXPECT_EQ(root.id, apply->insertedRootId());
    EXPECT_EQ(set.layerStack.activeLayerId, root.id);
    EXPECT_EQ(set.layerStack.activeEditTarget, LayerStack::EditTarget::Content);
    EXPECT_TRUE(root.channelFills.empty()) << "folders hold no fills";
    ASSERT_EQ(root.children.size(), 2u);
    const Layer& baked = root.children[0];
    EXPECT_NE(baked.id, 41u);
    ASSERT_EQ(baked.channelFills.size(), 4u);
    EXPECT_EQ(baked.channelFills[1], (std::array<float, 4>{0.9f, 0.0f, 0.0f, 1.0f}));
    // Slot 0 is metallic in this set, which the material was not authored with, so it holds opaque
    // black and not the material's base colour fill.
    EXPECT_EQ(baked.channelFills[0], (std::array<float, 4>{0.0f, 0.0f, 0.0f, 1.0f}));
    EXPECT_EQ(baked.channelStates[2].texture.imageAssetId, 3u) << "the project's equal image is reused";
    ASSERT_EQ(baked.strokes.size(), 1u);
    EXPECT_EQ(baked.strokes[0].channel, 2);
    EXPECT_EQ(baked.strokes[0].stampRef, "image/3");
    EXPECT_EQ(project->importedImages.size(), 1u);
    test::expectTextureSetInvariants(set, "after apply");

    // Of the five blobs, just the red one names a baked layer and a slot that has a channel in the
    // set.
    ASSERT_EQ(view.queue.size(), 1u);
    EXPECT_EQ(view.queue[0].layerId, baked.id);
    EXPECT_EQ(view.queue[0].channel, 1);
    EXPECT_EQ(view.queue[0].image.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(view.count("replayAll"), 1);
    EXPECT_EQ(view.count("markLayersChanged"), 1);
    EXPECT_EQ(structureNotices, 1);

    // Undo takes it away; redo puts back the same ids and queues the pixels again.
    const Layer inserted = root;
    // The whole layer was copied above because `root` refers into the layer vector, and undo takes
    // that element away.
    project->undoStack.undo();
    EXPECT_EQ(set.layerStack.layers.size(), layersBefore);
    EXPECT_EQ(apply->insertedRootId(), 0u);
    // The counts of the fake view add up over the test: one replay for the apply and one more for
    // the undo.
    EXPECT_EQ(view.count("replayAll"), 2);
    // Emptied so that the single entry expected after redo can come from nothing but the redo.
    view.queue.clear();
    project->undoStack.redo();
    ASSERT_EQ(set.layerStack.layers.size(), layersBefore + 1);
    // Comparing whole layers covers the ids, fills, states and records of the subtree in one go.
    EXPECT_EQ(set.layerStack.layers.back(), inserted);
    ASSERT_EQ(view.queue.size(), 1u);
    EXPECT_EQ(view.queue[0].layerId, inserted.children[0].id);
    EXPECT_EQ(view.count("replayAll"), 3);
    EXPECT_EQ(structureNotices, 3);
    EXPECT_EQ(project->importedImages.size(), 1u);
    test::expectTextureSetInvariants(set, "after redo");
    EXPECT_GT(project->undoStack.undoCommands.back()->approxBytes(), bytesBefore) << "the kept copy counts";
}

TEST(ApplySmartMaterialCommand, LaterStepsOnInsertedLayersSurviveUndoAndRedo)
{
    auto project = targetProject();
    FakeCommandView view;
    UndoStack& undo = project->undoStack;
    undo.push(std::make_unique<ApplySmartMaterialCommand>(project.get(), &view, 0, material()));
    TextureSet& set = project->textureSets[0];
    // The second child is the layer that is not baked, authored as 42 and renumbered on insertion.
    const uint32_t target = set.layerStack.layers.back().children[1].id;
    StrokeRecord stroke;
    stroke.channelKind = K::Roughness;
    stroke.channel = 1;
    stroke.strokeId = 77;
    undo.push(std::make_unique<AppendRecordCommand>(project.get(), target, stroke));

    // The record goes first and the inserted subtree second. On the way back the subtree has to
    // return under its old ids before the second redo looks its layer up.
    undo.undo();
    undo.undo();
    undo.redo();
    undo.redo();
    const Layer* layer = set.layerStack.findLayer(target);
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->strokes.size(), 1u);
    EXPECT_EQ(layer->strokes[0].strokeId, 77u);

    // A second application reuses the images and gets ids of its own.
    undo.push(std::make_unique<ApplySmartMaterialCommand>(project.get(), &view, 0, material()));
    EXPECT_EQ(project->importedImages.size(), 1u);
    // The two applications lie next to each other on top of the stack, so the last two root layers
    // are compared.
    EXPECT_NE(set.layerStack.layers.back().id, set.layerStack.layers[set.layerStack.layers.size() - 2].id);
    test::expectTextureSetInvariants(set, "after two applications");
}

TEST(ApplySmartMaterialCommand, WithoutViewOrSetItEditsTheModelOrNothing)
{
    auto project = targetProject();
    const size_t layersBefore = project->textureSets[0].layerStack.layers.size();
    // A null view still lets the model change, and undo must take that change back without a view
    // as well.
    project->undoStack.push(std::make_unique<ApplySmartMaterialCommand>(project.get(), nullptr, 0, material()));
    EXPECT_EQ(project->textureSets[0].layerStack.layers.size(), layersBefore + 1);
    project->undoStack.undo();
    EXPECT_EQ(project->textureSets[0].layerStack.layers.size(), layersBefore);

    FakeCommandView view;
    // The project has one texture set, so index 1 names none. Apply and undo must then leave both
    // the model and the view untouched.
    project->undoStack.push(std::make_unique<ApplySmartMaterialCommand>(project.get(), &view, 1, material()));
    project->undoStack.undo();
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(project->textureSets[0].layerStack.layers.size(), layersBefore);

    // The view is present but reports no renderer, so nothing could take the pixels.
    view.renderer = false;
    project->undoStack.push(std::make_unique<ApplySmartMaterialCommand>(project.get(), &view, 0, material()));
    EXPECT_TRUE(view.queue.empty()) << "no pixels are queued without a renderer";
}
