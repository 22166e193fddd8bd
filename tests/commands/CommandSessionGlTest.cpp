// The document session as the port of the command tests and the standard fixture they stand on:
// the fixture holds what it claims (uploaded baked pixels, replayed dabs), a reopened project shows
// the same pixels, and a restore queued before the renderer exists lands in its first frame.
#include "commands/gl/CommandPropertyHarness.h"

#include "commands/CommandFrame.h"
#include "commands/GradientCommand.h"
#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

namespace tsln::test {
namespace {

using F = StandardFixture;

class CommandSessionGlTest : public GlTest
{
};

bool allZero(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width() * image.depth() / 8; ++x) {
            if (line[x] != 0)
                return false;
        }
    }
    return true;
}

TEST_F(CommandSessionGlTest, TheStandardFixtureHoldsItsUploadsAndReplayedDabsAndReopensUnchanged)
{
    HeadlessSessionHost view(makeTwoMaterialCube());
    auto project = buildStandardFixture(view);
    expectProjectInvariants(*project, "fixture");

    EXPECT_EQ(view.session().readLayerPaint(0, F::kBaked, 0),
              fixtureRgba(1).convertToFormat(QImage::Format_RGBA8888));
    EXPECT_EQ(view.session().readLayerPaint(0, F::kBaked, 1).isNull(), false);
    EXPECT_EQ(view.session().readLayerMask(0, F::kBaked), fixtureGrey(3));
    EXPECT_EQ(view.session().readMaskEntryPaint(0, F::kBaked, F::kBakedEntry), fixtureGrey(4));
    EXPECT_FALSE(allZero(view.session().readLayerPaint(0, F::kPainted, 0)))
        << "the replayed dabs left no paint";
    EXPECT_FALSE(allZero(view.session().readLayerPaint(1, F::kPainted, 1)))
        << "the second set's dabs left no paint";
    EXPECT_FALSE(allZero(view.session().readLayerPaint(0, F::kChild, 0)));
    EXPECT_TRUE(view.session().pendingUploads().empty());

    const DocumentState state = captureDocumentState(*project, view, true);
    QString error;
    HeadlessSessionHost::Reopened reopened = view.reopen(error);
    ASSERT_TRUE(reopened.project) << error.toStdString();
    expectSameState(captureDocumentState(*reopened.project, *reopened.view, true), state, "reopened fixture");
}

TEST_F(CommandSessionGlTest, ARestoreQueuedBeforeTheRendererExistsIsAppliedByItsFirstFrame)
{
    HeadlessSessionHost view(makeTwoMaterialCube(), false);
    auto project = std::make_unique<Project>();
    project->textureSets.push_back(TextureSet::makeWithChannels("Front", F::kRes, {ChannelKind::BaseColor}));
    view.setProject(project.get());

    queueDeferredTextureRestore(
        &view.session(), PendingTextureUpload(DocTextureKey::layerPaint(0, F::kPainted, 0), fixtureRgba(7)));
    view.frame();
    EXPECT_EQ(view.session().pendingUploads().size(), 1u) << "without a renderer the queue is kept";
    EXPECT_TRUE(view.session().readLayerPaint(0, F::kPainted, 0).isNull());

    view.initializeGpu();
    view.session().mark(render::FrameDirtyMarks::layers());
    view.frame();
    EXPECT_TRUE(view.session().pendingUploads().empty());
    EXPECT_EQ(view.session().readLayerPaint(0, F::kPainted, 0),
              fixtureRgba(7).convertToFormat(QImage::Format_RGBA8888));
}

TEST_F(CommandSessionGlTest, AReadBackRightAfterAnUndoThatQueuedPixelsSeesThemBeforeAnyFrame)
{
    // The rule every view implementation keeps: a snapshot read between an undo and the next frame
    // holds what the document shows, not the pixels the queued restore is about to replace.
    HeadlessSessionHost view(makeTwoMaterialCube());
    auto project = buildStandardFixture(view);
    const QImage original = view.session().readLayerPaint(0, F::kBaked, 0);
    project->undoStack.push(std::make_unique<GradientCommand>(&view.session(), project.get(), 0, F::kBaked, 0,
                                                              original, fixtureRgba(30), "Gradient Fill"));
    EXPECT_EQ(view.session().readLayerPaint(0, F::kBaked, 0),
              fixtureRgba(30).convertToFormat(QImage::Format_RGBA8888));
    project->undoStack.undo();
    EXPECT_EQ(view.session().readLayerPaint(0, F::kBaked, 0), original);
}

} // namespace
} // namespace tsln::test
