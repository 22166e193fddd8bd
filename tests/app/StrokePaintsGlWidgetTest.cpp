// Strokes in the 3D view through the window's own input: each stroke that records an undo step
// changes the layer pixels it crossed, on a mesh wound either way and after the window replaced its
// project with one of another mesh; a stroke that reaches no texel says so once.
#include "AppTestSupport.h"
#include "WindowPaintFixtures.h"
#include "ProjectSessionFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "model/Project.h"
#include "support/MeshFixtures.h"
#include "session/DocumentSession.h"
#include "viewport/ScreenRays.h"
#include "viewport/Viewport3D.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QStatusBar>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

using namespace tsln;

namespace {

int paintedTexels(const QImage& image)
{
    const QImage c = image.convertToFormat(QImage::Format_RGBA8888);
    int count = 0;
    for (int y = 0; y < c.height(); ++y) {
        for (int x = 0; x < c.width(); ++x)
            count += c.constScanLine(y)[4 * x + 3] != 0 ? 1 : 0;
    }
    return count;
}

int greenTexels(const QImage& image)
{
    const QImage c = image.convertToFormat(QImage::Format_RGBA8888);
    int count = 0;
    for (int y = 0; y < c.height(); ++y) {
        const uchar* row = c.constScanLine(y);
        for (int x = 0; x < c.width(); ++x)
            count += row[4 * x + 1] > 128 && row[4 * x] < 64 && row[4 * x + 3] > 128 ? 1 : 0;
    }
    return count;
}

class StrokePaintsGlWidgetTest : public test::MainWindowFixture
{
protected:
    StrokePaintsGlWidgetTest() : MainWindowFixture(20000) {}

    QImage layerPaint(int set)
    {
        const TextureSet& s = windowProbe(window).currentProject()->textureSets[std::size_t(set)];
        const Layer* layer = s.layerStack.activeLayer();
        return layer ? view().session().readbacks.readLayerPaint(set, layer->id, s.activeChannelIndex) : QImage();
    }

    // The set of the box's +Z face ("Mat_B") made active, painting its base colour; its index.
    int useFrontSet()
    {
        Project* project = windowProbe(window).currentProject();
        const int set = test::setNamed(*project, "Mat_B");
        if (set < 0)
            return -1;
        windowProbe(window).onActiveSetChangeRequested(set);
        TextureSet& front = project->textureSets[std::size_t(set)];
        front.activeChannelIndex = test::channelOf(front, ChannelKind::BaseColor);
        return set;
    }

    // A stroke across the box's front face at height `y` as a hand makes it: a frame runs after the
    // press and after each move.
    void strokeWithFrames(float y)
    {
        const QPointF from = worldToScreen(&view(), QVector3D(-0.6f, y, 1.0f));
        const QPointF to = worldToScreen(&view(), QVector3D(0.6f, y, 1.0f));
        windowProbe(window).currentProject()->brush.sizePixels = float((to - from).manhattanLength() / 1.2 * 0.15);
        const std::size_t steps = windowProbe(window).currentProject()->undoStack.undoCommands.size();
        test::sendMouse(&view(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        frame();
        for (int i = 1; i <= 10; ++i) {
            test::sendMouse(&view(), QEvent::MouseMove, from + (to - from) * (i / 10.0), Qt::NoButton, Qt::LeftButton);
            frame();
        }
        test::sendMouse(&view(), QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        EXPECT_TRUE(settle());
        EXPECT_EQ(windowProbe(window).currentProject()->undoStack.undoCommands.size(), steps + 1);
    }

    // File › Open of `file`, discarding the open project's changes at the prompt.
    void openDiscarding(const QString& file)
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([](QMessageBox* box) { test::findButton(box, QStringLiteral("Discard"))->click(); });
        answers.expect<QFileDialog>([&](QFileDialog* files) { test::typeIntoFileDialog(files, file); });
        windowProbe(window).files().onOpenProject();
        EXPECT_TRUE(answers.allAnswered()) << answers.unexpected().join(',').toStdString();
    }
};

TEST_F(StrokePaintsGlWidgetTest, StrokesPaintMeshesWoundEitherWay)
{
    // The two-material box wound counter-clockwise and clockwise as seen from outside, its normals
    // pointing out either way: a stroke across its front face paints the set of that face.
    for (const bool clockwise : {false, true}) {
        SCOPED_TRACE(clockwise ? "clockwise" : "counter-clockwise");
        auto cube = test::makeTwoMaterialCube();
        if (clockwise)
            test::reverseWinding(*cube);
        const QString mesh = path(clockwise ? "cw.obj" : "ccw.obj");
        ASSERT_TRUE(test::writeBytes(mesh, test::meshObj(*cube)));
        test::newProjectThroughDialog(*window, mesh, clockwise ? std::vector<QString>{QStringLiteral("Discard")}
                                                               : std::vector<QString>{});
        ASSERT_TRUE(drained());
        const int set = useFrontSet();
        ASSERT_GE(set, 0);
        ASSERT_EQ(paintedTexels(layerPaint(set)), 0);
        ASSERT_TRUE(hardBrushHeadOn({1.0f, 0.0f, 0.0f, 1.0f}));
        strokeAcrossCubeFront(0.1f);
        EXPECT_GT(paintedTexels(layerPaint(set)), 100);
    }
}

TEST_F(StrokePaintsGlWidgetTest, StrokesPaintAfterOpenReplacedAProjectOfAnotherMesh)
{
    // A saved project of the two-material box, never painted.
    const QString boxMesh = path("box.obj");
    ASSERT_TRUE(test::writeBytes(boxMesh, test::meshObj(*test::makeTwoMaterialCube())));
    test::newProjectThroughDialog(*window, boxMesh);
    ASSERT_TRUE(drained());
    const int front = useFrontSet();
    ASSERT_GE(front, 0);
    ASSERT_TRUE(settle());
    const QString box = path("box.tsl");
    throughFileDialog([&] { windowProbe(window).files().onSaveProjectAs(); }, box);
    ASSERT_TRUE(QFileInfo(box).isFile());

    // New from another mesh, then Open of the box project, discarding the new one.
    const QString duck = path("duck.obj");
    ASSERT_TRUE(test::writeBytes(duck, test::meshObj(*test::makeUvSphere(80.0f, 32, 16))));
    test::SettingsSandbox::setValue(QStringLiteral("newproject/lastResolution"), 512);
    test::newProjectThroughDialog(*window, duck);
    ASSERT_TRUE(drained());
    ASSERT_TRUE(settle());
    openDiscarding(box);
    ASSERT_TRUE(drained());

    // Straight away, as a hand would, three strokes across the front face, whose set the project
    // keeps active.
    const int set = windowProbe(window).currentProject()->activeTextureSetIndex;
    ASSERT_EQ(set, front);
    windowProbe(window).currentProject()->brush = Brush{};
    windowProbe(window).currentProject()->brush.color = {0.0f, 1.0f, 0.0f, 1.0f};
    view().camera().setYawPitch(0.0f, 0.0f);
    const float heights[] = {0.5f, -0.2f, -0.6f};
    for (const float y : heights)
        strokeWithFrames(y);
    ASSERT_TRUE(settle());

    // Each shows in the view and lies in the layer: green where it crossed.
    const QImage shown = view().grabFramebuffer();
    for (const float y : heights) {
        const QPointF middle = worldToScreen(&view(), QVector3D(0.0f, y, 1.0f)) * shown.devicePixelRatio();
        const QRgb pixel = shown.pixel(middle.toPoint());
        EXPECT_GT(qGreen(pixel), 2 * qRed(pixel) + 10) << "the view shows no paint of the stroke at height " << y;
    }
    EXPECT_GT(greenTexels(layerPaint(set)), 3 * 40);
}

TEST_F(StrokePaintsGlWidgetTest, AStrokeThatReachesNoTexelSaysSoOnce)
{
    // A quad whose UVs lie inside the texture, and one whose UVs lie two tiles to the right of it:
    // a stroke across the second records its step but can reach no texel, and the status bar says
    // so once for the whole stroke.
    struct Row
    {
        const char* name;
        float u0;
        bool reaches;
    };
    const Row rows[] = {{"inside the texture", 0.0f, true}, {"outside the texture", 2.0f, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString mesh = path(row.reaches ? "inside.obj" : "outside.obj");
        ASSERT_TRUE(test::writeBytes(mesh, test::meshObj(*test::makeQuad(row.u0, 0.0f, row.u0 + 1.0f, 1.0f))));
        test::newProjectThroughDialog(*window, mesh, row.reaches ? std::vector<QString>{}
                                                                 : std::vector<QString>{QStringLiteral("Discard")});
        ASSERT_TRUE(drained());
        Project* project = windowProbe(window).currentProject();
        const int set = test::setNamed(*project, "Material_0");
        ASSERT_GE(set, 0);
        windowProbe(window).onActiveSetChangeRequested(set);
        TextureSet& quad = project->textureSets[std::size_t(set)];
        quad.activeChannelIndex = test::channelOf(quad, ChannelKind::BaseColor);
        ASSERT_TRUE(hardBrushHeadOn({1.0f, 0.0f, 0.0f, 1.0f}));

        QStringList messages;
        const QMetaObject::Connection heard = QObject::connect(
            window->statusBar(), &QStatusBar::messageChanged, [&](const QString& text) { messages.append(text); });
        const QPointF left = worldToScreen(&view(), QVector3D(0.2f, 0.5f, 0.0f));
        const QPointF right = worldToScreen(&view(), QVector3D(0.8f, 0.5f, 0.0f));
        project->brush.sizePixels = float((right - left).manhattanLength() / 0.6 * 0.06);
        const std::size_t steps = project->undoStack.undoCommands.size();
        test::mouseDragAcross(&view(), left, right);
        ASSERT_TRUE(settle());
        QObject::disconnect(heard);
        EXPECT_EQ(project->undoStack.undoCommands.size(), steps + 1);

        const QString said = QStringLiteral("Nothing was painted: the stroke reached no texel of texture set 'Material_0'");
        EXPECT_EQ(paintedTexels(layerPaint(set)) > 0, row.reaches);
        EXPECT_EQ(messages.count(said), row.reaches ? 0 : 1) << messages.join('|').toStdString();
    }
}

} // namespace
