// Edits asked for in the window while long work runs. During a bake: Edit › Undo and Redo act on
// the earlier steps; Layer › Add Paint layer is refused with a word in the status bar; a press on
// the model neither paints nor turns the camera and says why, a refused straight line leaves no
// anchor, and a press beside the model still orbits.
// During the rebuild of every layer after File › Open: strokes in the 3D view and the UV view are
// refused with a word and leave nothing half begun, and a layer add waits and is made once the
// layers are rebuilt. After either, the next stroke paints.

#include "AppTestSupport.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "bake/BakeSliceWork.h"
#include "model/BakedMap.h"
#include "model/Project.h"
#include "panels/PanelContext.h"
#include "render/FrameState.h"
#include "session/DocumentSession.h"
#include "session/ViewportReadbacks.h"
#include "support/MouseDrags.h"
#include "support/RendererProbe.h"
#include "viewport/LinePreviewOverlay.h"
#include "viewport/OrbitCamera.h"
#include "viewport/ScreenRays.h"
#include "viewport/UvViewport2D.h"
#include "viewport/UvViewport2DCanvas.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>

namespace tsln {
namespace {

const QString kBaking = QStringLiteral("Baking: edits wait until the bake ends");
const QString kRebuilding = QStringLiteral("Rebuilding layers: edits wait until every layer is rebuilt");
const QString kHeldForRebuild = QStringLiteral("Rebuilding layers: the edit is made once every layer is rebuilt");

class EditsWhileBusyGlWidgetTest : public test::MainWindowFixture
{
protected:
    EditsWhileBusyGlWidgetTest() : MainWindowFixture(60000) {}

    std::size_t steps() const { return project().undoStack.undoCommands.size(); }
    std::size_t layers(int set) const { return project().textureSets[std::size_t(set)].layerStack.layers.size(); }
    QString notice() const { return window->statusBar()->currentMessage(); }

    void addPaintLayerFromTheMenu() const
    {
        QAction* entry = layerMenuEntry("Add Paint layer");
        ASSERT_NE(entry, nullptr);
        entry->trigger();
    }

    // A left press on the cube's front at height y, as the window system delivers it; then a drag
    // across the front and the release. Whether the press began a stroke is told before the drag.
    bool pressAndDragAcrossFront(float y)
    {
        const QPointF left = worldToScreen(&view(), QVector3D(-0.6f, y, 1.0f));
        const QPointF right = worldToScreen(&view(), QVector3D(0.6f, y, 1.0f));
        return pressAndDrag(&view(), left, right, [&] { return view().strokeRunning(); });
    }
    static void send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
                     Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, modifiers);
        QApplication::sendEvent(w, &event);
    }
    static bool pressAndDrag(QWidget* w, QPointF from, QPointF to, const std::function<bool()>& begun)
    {
        send(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        const bool began = begun();
        for (int i = 1; i <= 20; ++i)
            send(w, QEvent::MouseMove, from + (to - from) * (i / 20.0), Qt::NoButton, Qt::LeftButton);
        send(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        return began;
    }

    UvViewport2DCanvas* openUvView()
    {
        if (!test::openDock(*window, "UV View"))
            return nullptr;
        UvViewport2DCanvas* canvas = windowProbe(window).uvView()->canvas();
        if (!QTest::qWaitFor([&] { return canvas->isVisible() && canvas->width() > 32; }, 5000))
            return nullptr;
        canvas->grabFramebuffer();
        QCoreApplication::sendPostedEvents();
        return canvas;
    }
};

TEST_F(EditsWhileBusyGlWidgetTest, ABakeLetsUndoRunAndRefusesOtherEditsWithAWord)
{
    const int set = paintTwoMaterialCube();
    ASSERT_GE(set, 0);
    const QImage oneStroke = activeLayerPaint(set);
    strokeAcrossCubeFront(-0.3f);
    ASSERT_EQ(steps(), 2u);
    const QImage twoStrokes = activeLayerPaint(set);
    ASSERT_FALSE(oneStroke.isNull());
    ASSERT_NE(oneStroke, twoStrokes);
    const std::size_t layersBefore = layers(set);
    for (int s = 0; s < int(project().textureSets.size()); ++s)
        view().session().setBakeResolution(s, 32);

    // Eight covered texels a frame: the map takes dozens of frames, and nothing below turns the
    // event loop until the bake is let go.
    render::Renderer* renderer = view().session().renderer();
    ASSERT_NE(renderer, nullptr);
    test::RendererProbe probe(*renderer);
    probe.bakeCoordinator().setFixedSliceWork(8 * render::BakeSliceWork::kCoveredWeight);
    const render::FrameState& frame = probe.frameState();
    view().session().requestBake(set, 1u << int(BakedMap::AO));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.bakeRunning; }, 60000));

    // Undo and Redo of the earlier steps go ahead, and the layer shows it while the bake runs.
    windowProbe(window).undoMenuAction()->trigger();
    EXPECT_EQ(steps(), 1u) << "Edit › Undo did nothing during the bake";
    EXPECT_EQ(project().undoStack.redoCommands.size(), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return activeLayerPaint(set) == oneStroke; }, 10000))
        << "the undone stroke stayed on the layer";
    ASSERT_TRUE(frame.bakeRunning) << "the bake ended before the test could act";
    windowProbe(window).redoMenuAction()->trigger();
    EXPECT_EQ(steps(), 2u);
    EXPECT_TRUE(project().undoStack.redoCommands.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return activeLayerPaint(set) == twoStrokes; }, 10000))
        << "the redone stroke did not come back";
    ASSERT_TRUE(frame.bakeRunning) << "the bake ended before the test could act";

    // A layer add is refused, and says why.
    window->statusBar()->clearMessage();
    addPaintLayerFromTheMenu();
    EXPECT_EQ(layers(set), layersBefore);
    EXPECT_EQ(notice(), kBaking);
    EXPECT_EQ(window->panels()->heldEdits(), 0u) << "only a layer rebuild holds edits";

    // A press on the model: no stroke, no half stroke, the camera where it was.
    window->statusBar()->clearMessage();
    const OrbitCamera camera = view().camera();
    EXPECT_FALSE(pressAndDragAcrossFront(0.5f)) << "a stroke began during the bake";
    EXPECT_FALSE(view().strokeRunning());
    EXPECT_EQ(view().camera().yaw, camera.yaw) << "the press on the model turned the camera";
    EXPECT_EQ(view().camera().pitch, camera.pitch);
    EXPECT_EQ(notice(), kBaking);
    EXPECT_EQ(steps(), 2u);

    // A straight line asked for on the model (a Ctrl+Shift click) is refused alike and leaves no
    // anchor behind: a hover with Ctrl+Shift held previews the line from where the last stroke
    // ended, not from the refused click.
    const QPoint lastStrokeEnd = worldToScreen(&view(), QVector3D(0.6f, -0.3f, 1.0f)).toPoint();
    window->statusBar()->clearMessage();
    const Qt::KeyboardModifiers line = Qt::ControlModifier | Qt::ShiftModifier;
    const QPointF anchor = worldToScreen(&view(), QVector3D(-0.5f, 0.3f, 1.0f));
    send(&view(), QEvent::MouseButtonPress, anchor, Qt::LeftButton, Qt::LeftButton, line);
    send(&view(), QEvent::MouseButtonRelease, anchor, Qt::LeftButton, Qt::NoButton, line);
    EXPECT_EQ(notice(), kBaking);
    EXPECT_EQ(steps(), 2u);
    send(&view(), QEvent::MouseMove, worldToScreen(&view(), QVector3D(0.5f, 0.3f, 1.0f)), Qt::NoButton, Qt::NoButton,
         line);
    const auto* preview = view().findChild<LinePreviewOverlay*>();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->a, QPointF(lastStrokeEnd)) << "the refused click left its line anchor";

    // A press beside the model turns the camera as ever.
    pressAndDrag(&view(), QPointF(4, 4), QPointF(64, 4), [] { return false; });
    EXPECT_NE(view().camera().yaw, camera.yaw);
    view().camera().setYawPitch(camera.yaw, camera.pitch);
    ASSERT_TRUE(frame.bakeRunning) << "the bake ended before the test could act";

    probe.bakeCoordinator().setFixedSliceWork(0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view().session().bakeRunOver() && !view().session().bakeUndoRecorder().hasPending(); }, 60000));
    ASSERT_TRUE(settle());
    ASSERT_EQ(steps(), 3u) << "the bake's own step";
    EXPECT_EQ(layers(set), layersBefore) << "the refused add was not made later";

    // Once the bake is over the same press paints and the same entry adds.
    strokeAcrossCubeFront(0.5f);
    addPaintLayerFromTheMenu();
    EXPECT_EQ(layers(set), layersBefore + 1);
}

TEST_F(EditsWhileBusyGlWidgetTest, TheRebuildAfterOpenRefusesStrokesWithAWordAndMakesALayerAddAfter)
{
    const int set = paintTwoMaterialCube();
    ASSERT_GE(set, 0);
    for (const float y : {0.5f, 0.3f, -0.1f, -0.3f, -0.5f})
        strokeAcrossCubeFront(y);
    UvViewport2DCanvas* canvas = openUvView();
    ASSERT_NE(canvas, nullptr);
    ASSERT_TRUE(settle());
    // The replay paints one stroke a frame, and nothing below turns the event loop until it is let go.
    ASSERT_TRUE(reopenMidReplay(path("painted.tsl"))) << "the replay never stopped inside the painted layer";
    ASSERT_EQ(project().activeTextureSetIndex, set);
    const std::size_t layersBefore = layers(set);
    ASSERT_EQ(steps(), 0u);

    // The layer add waits for the rebuild.
    window->statusBar()->clearMessage();
    addPaintLayerFromTheMenu();
    EXPECT_EQ(layers(set), layersBefore);
    EXPECT_EQ(notice(), kHeldForRebuild);
    EXPECT_EQ(window->panels()->heldEdits(), 1u);

    // A stroke in the 3D view: refused with a word, nothing begun, the camera where it was.
    window->statusBar()->clearMessage();
    const OrbitCamera camera = view().camera();
    EXPECT_FALSE(pressAndDragAcrossFront(0.1f)) << "a stroke began during the rebuild";
    EXPECT_FALSE(view().strokeRunning());
    EXPECT_EQ(view().camera().yaw, camera.yaw) << "the press on the model turned the camera";
    EXPECT_EQ(notice(), kRebuilding);

    // A stroke in the UV view: the same.
    window->statusBar()->clearMessage();
    const QPointF middle(canvas->width() / 2.0, canvas->height() / 2.0);
    EXPECT_FALSE(pressAndDrag(canvas, middle - QPointF(20, 0), middle + QPointF(20, 0),
                              [&] { return canvas->strokeActive() || view().strokeRunning(); }))
        << "a UV stroke began during the rebuild";
    EXPECT_EQ(notice(), kRebuilding);
    EXPECT_EQ(steps(), 0u);
    ASSERT_TRUE(midReplay()) << "the rebuild ended before the test could act";

    releaseFrameBudget();
    ASSERT_TRUE(drained());
    ASSERT_TRUE(settle());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->panels()->heldEdits() == 0; }, 5000));
    EXPECT_EQ(layers(set), layersBefore + 1) << "the held add was not made after the rebuild";
    ASSERT_EQ(steps(), 1u) << "the held add is the one step, the refused strokes left none";
    EXPECT_EQ(project().undoStack.undoText(), QByteArray("Add Paint Layer"));

    // The next stroke paints, into the added layer.
    strokeAcrossCubeFront(0.1f);
}

} // namespace
} // namespace tsln
