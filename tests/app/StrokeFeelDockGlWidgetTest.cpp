// The "Stroke Feel" dock in the real window: a response curve shaped with the mouse fades a
// stroke, and a click on "Constrain to UV island" keeps a UV-view stroke on its island.
#include "ProjectSessionFixtures.h"
#include "WindowPaintFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "model/Project.h"
#include "panels/BrushDynamicsPanel.h"
#include "panels/StrokeFeelPanel.h"
#include "panels/kit/CubicCurveEditor.h"
#include "support/MeshFixtures.h"
#include "session/DocumentSession.h"
#include "viewport/ScreenRays.h"
#include "viewport/UvViewport2D.h"
#include "viewport/UvViewport2DCanvas.h"
#include "viewport/Viewport3D.h"
#include "viewport/stroke/UvPlacement.h"

#include <QCheckBox>
#include <QDockWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace tsln;

namespace {

class StrokeFeelDockGlWidgetTest : public test::PaintingWindowTest
{
protected:
    StrokeFeelDockGlWidgetTest() : PaintingWindowTest(20000) {}

    StrokeFeelPanel& feel() { return *windowProbe(window).strokeFeelPanel(); }
    Layer& layer() { return *windowProbe(window).currentProject()->textureSets[0].layerStack.activeLayer(); }

    QCheckBox* feelBox(const char* text)
    {
        for (QCheckBox* box : feel().findChildren<QCheckBox*>()) {
            if (box->text() == QString::fromUtf8(text))
                return box;
        }
        ADD_FAILURE() << "no box " << text;
        return nullptr;
    }

    // A point on a box's text, where a click toggles it (a wide box's middle may lie beyond it).
    static QPoint textOf(QCheckBox* box) { return QPoint(box->height() + 10, box->height() / 2); }

    // Mean alpha of the paint over a band of u at v = 0.5.
    double meanAlpha(const QImage& paint, double u0, double u1)
    {
        const int res = paint.width();
        double sum = 0.0;
        int n = 0;
        for (int x = int(u0 * res); x < int(u1 * res); ++x, ++n)
            sum += paint.pixelColor(x, res / 2).alpha();
        return n ? sum / n : 0.0;
    }
};

// Opacity driven by the distance sensor through a curve from (0, 1) to (1, 0), both points dragged
// into place with the mouse: a long stroke starts opaque and fades out.
TEST_F(StrokeFeelDockGlWidgetTest, ADistanceCurveShapedWithTheMouseFadesTheStroke)
{
    ASSERT_TRUE(openQuad());
    ASSERT_TRUE(hardBrushHeadOn({1.0f, 1.0f, 1.0f, 1.0f}));
    const int channel = useBaseColour();
    ASSERT_TRUE(test::openDock(*window, "Stroke Feel"));
    windowProbe(window).files().setDirty(false);

    BrushDynamicsPanel* opacity = feel().dynamicsPanel(1);
    ASSERT_TRUE(opacity);
    QCheckBox* distance = opacity->sensorBox(3);
    QTest::mouseClick(distance, Qt::LeftButton, Qt::NoModifier, textOf(distance));
    ASSERT_TRUE(distance->isChecked());
    ui::CubicCurveEditor* graph = opacity->sensorEditor(3);
    ASSERT_TRUE(graph->isVisible());
    test::mouseDragAcross(graph, graph->normToWidget({0.0f, 0.0f}), graph->normToWidget({0.0f, 1.0f}));
    test::mouseDragAcross(graph, graph->normToWidget({1.0f, 1.0f}), graph->normToWidget({1.0f, 0.0f}));
    const DynamicSensor& sensor = windowProbe(window).currentProject()->brush.dynamics.opacity.sensors[3];
    EXPECT_TRUE(sensor.enabled);
    ASSERT_EQ(sensor.curve.controlPoints.size(), 2u);
    EXPECT_NEAR(sensor.curve.evaluate(0.0f), 1.0f, 0.02f);
    EXPECT_NEAR(sensor.curve.evaluate(1.0f), 0.0f, 0.02f);
    EXPECT_FALSE(windowProbe(window).files().isDirty()) << "stroke feel is a setting";
    const std::size_t steps = windowProbe(window).currentProject()->undoStack.undoCommands.size();

    // Long enough in pixels for the distance to reach its full reading before the end.
    const QPointF from = worldToScreen(&view(), QVector3D(0.05f, 0.5f, 0.0f));
    const QPointF to = worldToScreen(&view(), QVector3D(0.95f, 0.5f, 0.0f));
    ASSERT_GT(to.x() - from.x(), 260.0);
    windowProbe(window).currentProject()->brush.sizePixels = 16.0f;
    test::mouseDragAcross(&view(), from, to);
    ASSERT_TRUE(settle());
    EXPECT_EQ(windowProbe(window).currentProject()->undoStack.undoCommands.size(), steps + 1);
    const QImage paint = view().session().readbacks.readLayerPaint(0, layer().id, channel);
    ASSERT_FALSE(paint.isNull());
    const double start = meanAlpha(paint, 0.08, 0.18);
    const double end = meanAlpha(paint, 0.8, 0.9);
    EXPECT_GT(start, 150.0);
    EXPECT_LT(end, 0.25 * start);
}

// A click ticks "Constrain to UV island", and a UV-view stroke from one island towards the other
// stops at the first; a second click clears it, and the stroke crosses.
TEST_F(StrokeFeelDockGlWidgetTest, ConstrainToUvIslandTickedInTheDockKeepsAUvStrokeOnItsIsland)
{
    const QString mesh = path("islands.obj");
    // Without a material name, so that one texture set holds both islands.
    QByteArray obj;
    for (const QByteArray& line : test::meshObj(*test::makeTwoIslandQuads()).split('\n'))
        obj += line.startsWith("usemtl") ? QByteArray() : line + '\n';
    ASSERT_TRUE(test::writeBytes(mesh, obj));
    test::newProjectThroughDialog(*window, mesh);
    ASSERT_TRUE(drained());
    ASSERT_TRUE(settle());
    ASSERT_TRUE(hardBrushHeadOn({1.0f, 1.0f, 1.0f, 1.0f}));
    const int channel = useBaseColour();
    Brush& brush = windowProbe(window).currentProject()->brush;

    for (const bool constrain : {true, false}) {
        SCOPED_TRACE(constrain);
        ASSERT_TRUE(test::openDock(*window, "Stroke Feel"));
        QCheckBox* box = feelBox("Constrain to UV island");
        ASSERT_TRUE(box);
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, textOf(box));
        EXPECT_EQ(brush.constrainToUvIsland, constrain);

        ASSERT_TRUE(test::openDock(*window, "UV View"));
        UvViewport2DCanvas* canvas = windowProbe(window).uvView()->canvas();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(canvas));
        canvas->grabFramebuffer();
        brush.sizePixels = float(0.06 * canvas->zoom());
        const double v = constrain ? 0.5 : 0.3;
        const auto at = [&](double u) { return uvToWidget(canvas->placement(), {u, v}); };
        test::mouseDragAcross(canvas, at(0.3), at(0.8));
        ASSERT_TRUE(settle());
        const QImage paint = view().session().readbacks.readLayerPaint(0, layer().id, channel);
        ASSERT_FALSE(paint.isNull());
        const int res = paint.width();
        const auto alphaAt = [&](double u) { return paint.pixelColor(int(u * res), int(v * res)).alpha(); };
        EXPECT_GT(alphaAt(0.4), 200);
        if (constrain)
            EXPECT_EQ(alphaAt(0.7), 0);
        else
            EXPECT_GT(alphaAt(0.7), 200);
    }
}

} // namespace
