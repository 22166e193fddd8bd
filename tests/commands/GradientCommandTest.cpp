// The gradient step without a GPU: baked flag, uploads, marks, the dropped texture on undo of a
// channel that had no texture, and its byte count.
#include "DefaultSetIds.h"
#include "FakeCommandView.h"

#include "commands/GradientCommand.h"
#include "model/Project.h"

#include <gtest/gtest.h>

namespace tsln::test {
namespace {

// RGBA8888 takes four bytes a pixel, which the byte counts further down rely on.
QImage filled(int side, int grey)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    image.fill(QColor(grey, grey, grey, 255));
    return image;
}

class GradientCommandTest : public ::testing::Test
{
protected:
    // The first test also calls this by hand at the start of each pass, to get a new project with
    // an empty undo stack.
    void SetUp() override
    {
        project = Project::makeDefault();
        project->textureSets.push_back(TextureSet::makeDefault("Front", 16));
    }
    // Looked up on each use, since a pointer kept across SetUp would refer to a layer of the
    // replaced project.
    Layer* layer() { return project->textureSets[0].layerStack.findLayer(kLayer); }

    std::unique_ptr<Project> project;
    FakeCommandView view;
};

TEST_F(GradientCommandTest, RedoBakesAndUploadsAfterUndoRestoresTheFlagAndBefore)
{
    // Redo sets the flag from either start, so only the undo can show that the old value was
    // remembered.
    for (bool wasBaked : {false, true}) {
        SetUp();
        view = FakeCommandView();
        layer()->baked = wasBaked;
        const QImage before = filled(16, 10), after = filled(16, 200);
        project->undoStack.push(
            std::make_unique<GradientCommand>(&view, project.get(), 0, kLayer, 1, before, after, "Gradient Fill"));
        EXPECT_TRUE(layer()->baked);
        EXPECT_STREQ(project->undoStack.undoCommands.back()->name(), "Gradient Fill");
        // The log fixes the order: the renderer's layers are marked dirty, the upload is queued,
        // then the layers and the composite of all sets are marked.
        EXPECT_EQ(view.calls, (std::vector<std::string>{"rendererLayersDirty", "queue 0", "markLayersChanged",
                                                         "markCompositeDirty -1 1 1"}));
        ASSERT_EQ(view.queue.size(), 1u);
        EXPECT_EQ(view.queue[0].image.cacheKey(), after.cacheKey()) << "handed on by sharing, not copied";
        EXPECT_EQ(view.queue[0].channel, 1);

        project->undoStack.undo();
        EXPECT_EQ(layer()->baked, wasBaked);
        // The queue is not emptied between push and undo, so the before image is its second item.
        ASSERT_EQ(view.queue.size(), 2u);
        EXPECT_EQ(view.queue[1].image.cacheKey(), before.cacheKey());
    }
}

TEST_F(GradientCommandTest, UndoOfAChannelThatHadNoTextureDropsTheTextureTheStepMade)
{
    project->undoStack.push(
        std::make_unique<GradientCommand>(&view, project.get(), 0, kLayer, 0, QImage(), filled(16, 90), "Gradient"));
    // Only the call log is cleared. The one upload still in the queue is the one from the push.
    view.calls.clear();
    project->undoStack.undo();
    EXPECT_EQ(view.queue.size(), 1u) << "nothing is uploaded for the undo";
    // The numbers are set 0, layer 2, which is kLayer, and channel 0.
    EXPECT_EQ(view.count("dropLayerPaint 0 2 0"), 1);
    EXPECT_EQ(view.count("markCompositeDirty -1 1 1"), 1);
    EXPECT_FALSE(layer()->baked);
}

TEST_F(GradientCommandTest, AMissingLayerStillUploadsAndNoViewOnlyChangesTheFlag)
{
    // No layer has id 99, so there is no flag to read and it counts as not baked. The pixels are
    // queued all the same.
    GradientCommand missing(&view, project.get(), 0, 99, 0, filled(16, 1), filled(16, 2), "Gradient");
    EXPECT_FALSE(missing.wasBaked());
    missing.redo();
    EXPECT_EQ(view.queue.size(), 1u);
    EXPECT_EQ(view.count("markCompositeDirty"), 1);

    GradientCommand noView(nullptr, project.get(), 0, kLayer, 0, filled(16, 1), filled(16, 2), "Gradient");
    noView.redo();
    EXPECT_TRUE(layer()->baked);
    noView.undo();
    EXPECT_FALSE(layer()->baked);
}

TEST_F(GradientCommandTest, BytesAreBothImagesAsHeld)
{
    GradientCommand command(&view, project.get(), 0, kLayer, 0, filled(2048, 1), filled(2048, 2), "Gradient");
    // One image is 2048 * 2048 * 4 = 16777216 bytes, and both make 33554432.
    EXPECT_EQ(command.approxBytes(), 33554432u);
    GradientCommand oneSided(&view, project.get(), 0, kLayer, 0, QImage(), filled(64, 2), "Gradient");
    // The null before image adds nothing: 64 * 64 * 4 = 16384 bytes for the after image alone.
    EXPECT_EQ(oneSided.approxBytes(), 64u * 64u * 4u);
}

} // namespace
} // namespace tsln::test
