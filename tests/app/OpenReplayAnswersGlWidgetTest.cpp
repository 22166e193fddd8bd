// The window during the rebuild that follows File › Open: the layers are replayed over frames,
// and between two of those frames a menu opens and a dock repaints.

#include "AppTestSupport.h"

#include "app/MainWindow.h"
#include "model/Project.h"
#include "render/FrameState.h"
#include "session/DocumentSession.h"
#include "support/RendererProbe.h"
#include "viewport/Viewport3D.h"

#include <QImage>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>

namespace tsln {
namespace {

class OpenReplayAnswersGlWidgetTest : public test::MainWindowFixture
{
protected:
    OpenReplayAnswersGlWidgetTest() : MainWindowFixture(60000) {}
};

TEST_F(OpenReplayAnswersGlWidgetTest, AMenuOpensAndADockRepaintsBetweenTwoFramesOfTheReplay)
{
    const int set = paintCubeWithSixStrokes();
    ASSERT_GE(set, 0);
    const QImage live = activeLayerPaint(set);
    ASSERT_FALSE(live.isNull());
    // A frame or a step of the event loop may spend no time on long work: the replay paints one
    // stroke a step, six steps for the painted layer.
    ASSERT_TRUE(reopenMidReplay(path("painted.tsl"))) << "the replay never stopped inside the painted layer";
    const render::FrameState& frame = test::RendererProbe(*view().session().renderer()).frameState();

    QMenu* fileMenu = test::openFileMenuAndRepaintADock(*window);
    ASSERT_NE(fileMenu, nullptr);
    EXPECT_TRUE(frame.fullReplayActive) << "the menu and the dock waited for the whole replay";
    // The replay goes on with the menu open.
    const uint64_t stepsAtDock = frame.work.replaySteps;
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.work.replaySteps > stepsAtDock; }, 10000));
    fileMenu->hide();

    releaseFrameBudget();
    ASSERT_TRUE(drained());
    ASSERT_TRUE(settle());
    EXPECT_TRUE(activeLayerPaint(set) == live) << "the replayed layer differs from the one painted live";
}

} // namespace
} // namespace tsln
