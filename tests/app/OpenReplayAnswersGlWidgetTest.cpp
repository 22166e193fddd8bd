// The window during the rebuild that follows File › Open: the layers are replayed over frames,
// and between two of those frames a menu opens and a dock repaints; the view shows the mesh shaded
// in what is ready, never black, and the status bar says how far the rebuild is.

#include "AppTestSupport.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "model/Project.h"
#include "render/FrameState.h"
#include "session/DocumentSession.h"
#include "support/RendererProbe.h"
#include "support/SessionProbe.h"
#include "viewport/Viewport3D.h"

#include <QImage>
#include <QCoreApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>

namespace tsln {
namespace {

class OpenReplayAnswersGlWidgetTest : public test::MainWindowFixture
{
protected:
    OpenReplayAnswersGlWidgetTest() : MainWindowFixture(60000) {}

    // The mean of red, green and blue over the middle of the view (the cube's front face), 0 to 255.
    double centreBrightness()
    {
        const QImage frame = view().grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        const int cx = frame.width() / 2, cy = frame.height() / 2;
        double sum = 0;
        int n = 0;
        for (int y = cy - 6; y <= cy + 6; ++y) {
            for (int x = cx - 6; x <= cx + 6; ++x) {
                const QRgb p = frame.pixel(x, y);
                sum += qRed(p) + qGreen(p) + qBlue(p);
                n += 3;
            }
        }
        return n > 0 ? sum / n : 0.0;
    }
    QString statusMessage() const { return window->statusBar()->currentMessage(); }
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

// Until the rebuild after Open has composited the layers, the view shows the mesh lit in the
// channels' base values rather than black, and once the "Opened" message has gone, the status bar
// says that the layers are being rebuilt and how far; that message goes when the rebuild ends.
TEST_F(OpenReplayAnswersGlWidgetTest, TheViewIsShadedAndTheStatusBarShowsTheRebuildBeforeItEnds)
{
    const int set = paintTwoMaterialCube();
    ASSERT_GE(set, 0);
    // Strokes enough for the rebuild to outlast the second after which long work says how far it
    // is, with the steps 150 ms apart (each replays a stroke), so that the replay is inside the
    // painted layer well within that second.
    for (int i = 0; i < 14; ++i)
        strokeAcrossCubeFront(0.55f - 0.08f * float(i));
    ASSERT_TRUE(settle());
    const double settled = centreBrightness();
    ASSERT_TRUE(reopenMidReplay(path("painted.tsl"), 150))
        << "the replay never stopped inside the painted layer";

    const double during = centreBrightness();
    ASSERT_TRUE(midReplay());
    EXPECT_GT(during, 40.0) << "the mesh is drawn black while its layers are rebuilt (settled: " << settled << ")";

    const render::FrameState& frame = test::RendererProbe(*view().session().renderer()).frameState();
    const auto rebuilding = [&] { return frame.replayRequested || frame.fullReplayActive; };
    const QRegularExpression progress(QStringLiteral("^Rebuilding layers: \\d+%$"));
    // The "Opened" message goes (as it does after its time) and leaves the bar to the rebuild.
    ASSERT_TRUE(statusMessage().startsWith(QStringLiteral("Opened "))) << statusMessage().toStdString();
    window->statusBar()->clearMessage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return progress.match(statusMessage()).hasMatch() || !rebuilding(); }, 30000));
    EXPECT_TRUE(progress.match(statusMessage()).hasMatch()) << statusMessage().toStdString();
    EXPECT_TRUE(rebuilding()) << "the rebuild ended before the status bar named it";

    releaseFrameBudget();
    ASSERT_TRUE(drained());
    ASSERT_TRUE(settle());
    const test::SessionProbe probe(view().session());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !probe.workScheduler().longWorkRunning(); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(statusMessage().startsWith(QStringLiteral("Rebuilding"))) << statusMessage().toStdString();
    EXPECT_FALSE(statusMessage().startsWith(QStringLiteral("Compositing"))) << statusMessage().toStdString();
}

} // namespace
} // namespace tsln
