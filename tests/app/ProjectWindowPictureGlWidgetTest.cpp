// The whole main window with an opened project, pictured for a person to look at.
#include "AppTestSupport.h"
#include "ProjectSessionFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "app/ProjectTextureCollector.h"

#include "mesh/MeshLoader.h"
#include "model/Project.h"
#include "support/MeshFixtures.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace tsln;

namespace {

TEST(ProjectWindowPictureGlWidgetTest, AnOpenedPaintedCubeFillsTheViewport)
{
    test::SettingsSandbox settings;
    QTemporaryDir dir;
    const QString meshPath = dir.filePath(QStringLiteral("cube.obj"));
    ASSERT_TRUE(test::writeBytes(meshPath, test::meshObj(*test::makeTwoMaterialCube())));
    const QString file = dir.filePath(QStringLiteral("cube.tsl"));
    const QColor colours[] = {QColor(220, 120, 40), QColor(40, 140, 220), QColor(90, 200, 90)};

    // The project: one set per material with its base colour painted on a baked layer (a
    // stroke replay leaves baked pixels alone).
    {
        MainWindow source;
        windowProbe(source).files().resetProjectState();
        std::string error;
        std::shared_ptr<const Mesh> mesh = MeshLoader::load(meshPath.toStdString(), error);
        ASSERT_TRUE(mesh) << error;
        Project& project = *windowProbe(source).currentProject();
        project.rebuildTextureSetsFromMesh(*mesh, 64, {ChannelKind::BaseColor});
        project.meshPath = meshPath.toStdString();
        for (size_t s = 0; s < project.textureSets.size(); ++s) {
            LayerStack& stack = project.textureSets[s].layerStack;
            Layer* paint = stack.findLayer(stack.layers.back().id);
            paint->baked = true;
            QImage base(64, 64, QImage::Format_RGBA8888);
            base.fill(colours[s % 3]);
            windowProbe(source).view3d()->session().queuePendingUpload(
                PendingTextureUpload(DocTextureKey::layerPaint(int(s), paint->id, 0), base));
        }
        windowProbe(source).files().setProjectPath(file);
        ASSERT_TRUE(windowProbe(source).files().onSaveProject());
    }

    // Started as the program starts its window, then opened.
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    windowProbe(window).files().loadProjectFromPath(file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !windowProbe(window).files().isLoadDraining(); }, 20000));
    QTest::qWait(200);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("cube.tsl — Tessaline  ·  v0.4 ALPHA"));
    ASSERT_TRUE(windowProbe(window).view3d()->mesh());

    ASSERT_TRUE(QDir().mkpath(QStringLiteral(TSLN_TEST_OUTPUT_DIR "/app")));
    EXPECT_TRUE(window.grab().save(QStringLiteral(TSLN_TEST_OUTPUT_DIR "/app/opened_project_window.png")));

    // More than the background: the cube covers a good part of the view.
    const QImage frame = windowProbe(window).view3d()->grabFramebuffer();
    ASSERT_FALSE(frame.isNull());
    const QRgb background = frame.pixel(0, 0);
    qint64 covered = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x)
            covered += frame.pixel(x, y) != background ? 1 : 0;
    }
    EXPECT_GT(covered, qint64(frame.width()) * frame.height() / 50);
    // The painted colours came back: at least two of them (the view shows three faces of two
    // materials at least) each cover part of it. Shading keeps their hue and saturation.
    int coloursSeen = 0;
    for (const QColor& colour : colours) {
        qint64 near = 0;
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                const QColor seen = QColor::fromRgb(frame.pixel(x, y));
                const int hueGap = std::abs(seen.hsvHue() - colour.hsvHue());
                near += seen.hsvSaturationF() > 0.4f && std::min(hueGap, 360 - hueGap) < 15 ? 1 : 0;
            }
        }
        coloursSeen += near > qint64(frame.width()) * frame.height() / 100 ? 1 : 0;
    }
    EXPECT_GE(coloursSeen, 2);
}

} // namespace
