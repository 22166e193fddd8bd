// The main window from a new project to written texture files: a stroke in the 3D view and one in
// the UV view, Edit's Undo and Redo, Save As, Close and Open, and an export of the painted set, each
// step checked against the layer pixels the viewport reads back.
#include "AppTestSupport.h"
#include "WindowPaintFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"

#include "export/ExportPreset.h"
#include "export/Exporter.h"
#include "model/Project.h"
#include "renderer/Renderer.h"
#include "session/DocumentSession.h"
#include "viewport/ScreenRays.h"
#include "viewport/stroke/UvPlacement.h"
#include "viewport/UvViewport2D.h"
#include "viewport/UvViewport2DCanvas.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>

using namespace tsln;

namespace {

// Texture rows of the two strokes: the 3D one crosses the quad at height 0.75, which the OBJ's
// upward v puts a quarter down the texture; the UV one runs across the lower half.
constexpr float kRow3d = 0.25f;
constexpr float kRowUv = 0.75f;

// No paint texture yet, or one with nothing painted.
bool blank(const QImage& image)
{
    const QImage c = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < c.height(); ++y) {
        for (int x = 0; x < c.width(); ++x) {
            if (c.constScanLine(y)[4 * x + 3] != 0)
                return false;
        }
    }
    return true;
}

class WindowRoundTripGlWidgetTest : public test::PaintingWindowTest
{
protected:
    WindowRoundTripGlWidgetTest() : PaintingWindowTest(20000) {}

    // Shows the UV View dock the way the Window menu does and brings it to the front.
    UvViewport2DCanvas* openUvView()
    {
        QAction* toggle = nullptr;
        for (QAction* action : windowProbe(window).windowMenuWidget()->actions()) {
            if (action->text() == QStringLiteral("UV View"))
                toggle = action;
        }
        if (!toggle)
            return nullptr;
        if (!toggle->isChecked())
            toggle->trigger();
        auto* dock = qobject_cast<QDockWidget*>(windowProbe(window).uvView()->parentWidget());
        if (dock)
            dock->raise();
        UvViewport2DCanvas* canvas = windowProbe(window).uvView()->canvas();
        if (!QTest::qWaitFor([&] { return canvas->isVisible() && canvas->width() > 32 && canvas->height() > 32; },
                             5000))
            return nullptr;
        canvas->grabFramebuffer();
        QCoreApplication::sendPostedEvents();
        return canvas;
    }

    QImage paint() { return view().session().readbacks.readLayerPaint(0, layerId, channel); }

    std::uint32_t layerId = 0;
    int channel = 0;
};

TEST_F(WindowRoundTripGlWidgetTest, NewStrokesUndoRedoSaveReopenAndExport)
{
    // New project from the quad.
    ASSERT_TRUE(openQuad());
    Project* project = windowProbe(window).currentProject();
    ASSERT_FALSE(project->textureSets.empty());
    TextureSet& set = project->textureSets[0];
    const int res = set.resolution;
    ASSERT_EQ(res, 256);
    const Layer* active = set.layerStack.activeLayer();
    ASSERT_TRUE(active);
    layerId = active->id;
    channel = channelOf(ChannelKind::BaseColor);
    ASSERT_GE(channel, 0);
    set.activeChannelIndex = channel;

    // A hard red brush, the quad seen head-on.
    ASSERT_TRUE(hardBrushHeadOn({1.0f, 0.0f, 0.0f, 1.0f}));
    Brush& brush = project->brush;
    const QPointF left = worldToScreen(&view(), QVector3D(0.3f, 0.75f, 0.0f));
    const QPointF right = worldToScreen(&view(), QVector3D(0.7f, 0.75f, 0.0f));
    // About 0.05 of the quad in radius.
    brush.sizePixels = float((right - left).manhattanLength() / 0.4 * 0.05);
    ASSERT_GT(brush.sizePixels, 2.0f);

    ASSERT_TRUE(blank(paint()));
    const auto alphaAt = [&](const QImage& image, float u, float v) {
        return qAlpha(image.pixel(int(u * res), int(v * res)));
    };

    // A stroke in the 3D view paints the band it crossed, as one step.
    const size_t steps = project->undoStack.undoCommands.size();
    test::mouseDragAcross(&view(), left, right);
    ASSERT_TRUE(settle());
    ASSERT_EQ(project->undoStack.undoCommands.size(), steps + 1);
    const QImage after3d = paint();
    ASSERT_EQ(after3d.size(), QSize(res, res));
    EXPECT_GT(alphaAt(after3d, 0.5f, kRow3d), 200);
    EXPECT_EQ(alphaAt(after3d, 0.5f, kRowUv), 0);
    EXPECT_EQ(qRed(after3d.pixel(res / 2, int(kRow3d * res))), 255);
    EXPECT_EQ(qGreen(after3d.pixel(res / 2, int(kRow3d * res))), 0);

    // A stroke in the UV view paints the other band, as one more step.
    UvViewport2DCanvas* canvas = openUvView();
    ASSERT_TRUE(canvas);
    brush.color = {0.0f, 0.0f, 1.0f, 1.0f};
    brush.sizePixels = float(0.05 * canvas->zoom());
    test::mouseDragAcross(canvas, uvToWidget(canvas->placement(), QPointF(0.3, kRowUv)),
         uvToWidget(canvas->placement(), QPointF(0.7, kRowUv)));
    ASSERT_FALSE(canvas->strokeActive());
    ASSERT_TRUE(settle());
    ASSERT_EQ(project->undoStack.undoCommands.size(), steps + 2);
    const QImage afterUv = paint();
    EXPECT_GT(alphaAt(afterUv, 0.5f, kRowUv), 200);
    EXPECT_EQ(qBlue(afterUv.pixel(res / 2, int(kRowUv * res))), 255);
    EXPECT_EQ(qRed(afterUv.pixel(res / 2, int(kRowUv * res))), 0);
    EXPECT_TRUE(test::sameTexels(afterUv.copy(0, 0, res, res / 2), after3d.copy(0, 0, res, res / 2)));

    // Edit › Undo twice gives back each earlier state exactly; Redo twice the painted one.
    QAction* undo = windowProbe(window).undoMenuAction();
    QAction* redo = windowProbe(window).redoMenuAction();
    ASSERT_TRUE(undo->isEnabled());
    undo->trigger();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(test::sameTexels(paint(), after3d));
    ASSERT_TRUE(undo->isEnabled());
    undo->trigger();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(blank(paint()));
    ASSERT_TRUE(redo->isEnabled());
    redo->trigger();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(test::sameTexels(paint(), after3d));
    ASSERT_TRUE(redo->isEnabled());
    redo->trigger();
    ASSERT_TRUE(settle());
    const QImage painted = paint();
    EXPECT_TRUE(test::sameTexels(painted, afterUv));
    EXPECT_FALSE(redo->isEnabled());

    // Save As, Close, Open: the reopened layer holds the same pixels.
    const QString file = path("round.tsl");
    throughFileDialog([&] { windowProbe(window).files().onSaveProjectAs(); }, file);
    ASSERT_TRUE(QFileInfo(file).isFile());
    EXPECT_FALSE(windowProbe(window).files().isDirty());
    windowProbe(window).files().onCloseProject();
    ASSERT_TRUE(drained());
    throughFileDialog([&] { windowProbe(window).files().onOpenProject(); }, file);
    ASSERT_TRUE(drained());
    ASSERT_TRUE(view().mesh());
    ASSERT_TRUE(settle());
    project = windowProbe(window).currentProject();
    ASSERT_FALSE(project->textureSets.empty());
    ASSERT_TRUE(project->textureSets[0].layerStack.findLayer(layerId));
    EXPECT_TRUE(test::sameTexels(paint(), painted));

    // Export: the written base colour holds the composite's colour at each painted texel.
    const QImage composite = view().session().readbacks.readChannelComposite(0, channel);
    ASSERT_EQ(composite.size(), QSize(res, res));
    Exporter exporter;
    exporter.channelImageProvider = [&](int s, int c) { return view().session().readbacks.readChannelComposite(s, c); };
    exporter.bakedMapProvider = [&](int s, int m) { return view().session().readbacks.readBakeOutput(s, m); };
    const QString out = path("out");
    ASSERT_TRUE(QDir().mkpath(out));
    const Exporter::Result result =
        exporter.run(*project, ExportPresets::perChannelRaw(), {0}, out, windowProbe(window).files().meshName(), Exporter::Options{});
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    QString written;
    for (const QString& p : result.writtenPaths) {
        if (p.endsWith(QStringLiteral("_basecolor.png")))
            written = p;
    }
    ASSERT_FALSE(written.isEmpty());
    const QImage exported(written);
    ASSERT_EQ(exported.size(), QSize(res, res));
    for (float v : {kRow3d, kRowUv}) {
        const QPoint texel(res / 2, int(v * res));
        EXPECT_EQ(exported.pixel(texel) & 0xffffff, composite.pixel(texel) & 0xffffff) << v;
    }
    EXPECT_EQ(qRed(exported.pixel(res / 2, int(kRow3d * res))), 255);
    EXPECT_EQ(qBlue(exported.pixel(res / 2, int(kRowUv * res))), 255);
}

} // namespace
