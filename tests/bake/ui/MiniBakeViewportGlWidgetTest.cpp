// The bake window's preview under a real GL context: the camera fitted at the first showing, mouse
// and wheel, the aspect of a zero-height resize, and a frame read back from the widget against the
// bake preview renderer drawing the same meshes, camera and flags into a framebuffer of its own.
#include "BakeDialogFixtures.h"

#include "bake/BakePreviewRenderer.h"
#include "bake/ui/BakeDialog.h"
#include "bake/ui/MiniBakeViewport.h"
#include "model/Project.h"
#include "panels/kit/ParamSlider.h"
#include "support/FakeWindowContext.h"
#include "support/MeshFixtures.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QDir>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_4_5_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QPushButton>
#include <QtMath>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tsln {
namespace {

using test::child;

// Exposes the resize callback, which needs no context.
class ResizeProbe : public MiniBakeViewport
{
public:
    using MiniBakeViewport::resizeGL;
};

class MiniBakeViewportGlWidgetTest : public ::testing::Test
{
protected:
    MiniBakeViewportGlWidgetTest()
    {
        std::shared_ptr<Mesh> low = test::makeTwoMaterialCube();
        // Moved off the origin, so that the fitted target is not the default one.
        for (Mesh::Vertex& v : low->vertices)
            v.position[0] += 3.0f;
        low->boundsMin[0] += 3.0f;
        low->boundsMax[0] += 3.0f;
        viewport.setMesh(low);
        project->highPolyMesh = test::makeUvSphere(1.2f, 16, 8);
        viewport.session().setProject(project.get());
        context.shownProject = project.get();
        dialog = std::make_unique<BakeDialog>(context);
    }
    ~MiniBakeViewportGlWidgetTest() override
    {
        dialog.reset();
        viewport.session().setProject(nullptr);
    }

    void show()
    {
        dialog->resize(1400, 800);
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        preview()->grabFramebuffer();
        ASSERT_TRUE(preview()->isGlInitialised()) << "no OpenGL 4.5 core context for the preview";
    }
    MiniBakeViewport* preview() const { return dialog->previewView(); }

    // The same frame drawn by a renderer of the test's own into a framebuffer of the widget's size.
    QImage oracleFrame()
    {
        MiniBakeViewport& view = *preview();
        view.makeCurrent();
        auto* gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_4_5_Core>(view.context());
        const QSize size(int(view.width() * view.devicePixelRatioF()), int(view.height() * view.devicePixelRatioF()));
        QOpenGLFramebufferObject target(size, QOpenGLFramebufferObject::Depth);
        render::BakePreviewRenderer renderer(gl);
        renderer.initialize();
        renderer.setLowPolyMesh(view.lowPolyMesh());
        renderer.setHighPolyMesh(view.highPolyMesh());
        renderer.setCageOffset(view.cageOffset());
        render::BakePreviewRenderer::FrameInputs in;
        in.viewProjection = view.camera().projection(view.aspectRatio()) * view.camera().view();
        in.showLowPoly = view.lowPolyVisible();
        in.showCage = view.cageVisible();
        in.showHighPoly = view.highPolyVisible();
        in.targetFramebuffer = target.handle();
        in.width = size.width();
        in.height = size.height();
        renderer.render(in);
        QImage image = target.toImage();
        renderer.shutdown();
        view.doneCurrent();
        return image.convertToFormat(QImage::Format_RGB32);
    }
    QImage widgetFrame() { return preview()->grabFramebuffer().convertToFormat(QImage::Format_RGB32); }

    std::unique_ptr<Project> project = test::projectWithSets({"Box", "Lid"});
    Viewport3D viewport;
    test::FakeWindowContext context{&viewport.session()};
    std::unique_ptr<BakeDialog> dialog;
};

TEST_F(MiniBakeViewportGlWidgetTest, FirstShowingFitsTheCameraToTheLowPoly)
{
    show();
    const OrbitCamera& camera = preview()->camera();
    EXPECT_FLOAT_EQ(camera.yaw, 0.6f);
    EXPECT_FLOAT_EQ(camera.pitch, 0.35f);
    EXPECT_NEAR(camera.target.x(), 3.0f, 1e-5f);
    EXPECT_NEAR(camera.target.y(), 0.0f, 1e-5f);
    // Far enough that the sphere around the 2-unit cube fits the vertical field of view, and at
    // least twice its largest extent.
    const float enclosing = 0.5f * std::sqrt(12.0f) / std::sin(qDegreesToRadians(camera.fovDegrees) / 2.0f);
    EXPECT_NEAR(camera.distance, std::max(4.0f, enclosing), 1e-4f);
    EXPECT_FALSE(preview()->raysVisible());
    EXPECT_FALSE(child<QPushButton>(*dialog, "previewRays")->isChecked());
    for (const char* toggle : {"previewLowPoly", "previewCage", "previewHighPoly"})
        EXPECT_TRUE(child<QPushButton>(*dialog, toggle)->isChecked()) << toggle;
    EXPECT_TRUE(preview()->lowPolyVisible() && preview()->cageVisible() && preview()->highPolyVisible());
}

TEST_F(MiniBakeViewportGlWidgetTest, MouseAndWheelMoveTheCamera)
{
    show();
    MiniBakeViewport& view = *preview();
    OrbitCamera& camera = view.camera();
    const float yaw = camera.yaw, pitch = camera.pitch;
    const QPoint start(100, 100);
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, start);
    QTest::mouseMove(&view, start + QPoint(50, 0));
    QTest::mouseMove(&view, start + QPoint(100, 0));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, start + QPoint(100, 0));
    EXPECT_NEAR(camera.yaw, yaw - 0.8f, 1e-5f);
    EXPECT_FLOAT_EQ(camera.pitch, pitch);
    // After the release a move changes nothing.
    QTest::mouseMove(&view, start);
    EXPECT_NEAR(camera.yaw, yaw - 0.8f, 1e-5f);

    // A middle drag pans: the target moves, the angles stay.
    const QVector3D target = camera.target;
    QTest::mousePress(&view, Qt::MiddleButton, Qt::NoModifier, start);
    QTest::mouseMove(&view, start + QPoint(40, 20));
    QTest::mouseRelease(&view, Qt::MiddleButton, Qt::NoModifier, start + QPoint(40, 20));
    EXPECT_GT((camera.target - target).length(), 0.01f);
    EXPECT_NEAR(camera.yaw, yaw - 0.8f, 1e-5f);

    camera.distance = 5.0f;
    QWheelEvent notch(QPointF(100, 100), view.mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &notch);
    EXPECT_NEAR(camera.distance, 4.5f, 1e-5f);

    ResizeProbe probe;
    probe.resizeGL(300, 150);
    EXPECT_FLOAT_EQ(probe.aspectRatio(), 2.0f);
    probe.resizeGL(300, 0);
    EXPECT_FLOAT_EQ(probe.aspectRatio(), 1.0f);
}

// The widget's frame is the renderer's frame, for the flags the toggles set and for the cage the
// cage-offset slider moves.
TEST_F(MiniBakeViewportGlWidgetTest, WidgetFrameEqualsTheRendererFrame)
{
    show();
    QImage first = widgetFrame();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first, oracleFrame());

    child<ParamSlider>(*dialog, "cageOffset")->setValue(0.2);
    EXPECT_FLOAT_EQ(preview()->cageOffset(), 0.2f);
    const QImage wider = widgetFrame();
    EXPECT_FLOAT_EQ(preview()->renderer()->cageOffset(), 0.2f);
    EXPECT_NE(wider, first) << "the cage moved";
    EXPECT_EQ(wider, oracleFrame());

    child<QPushButton>(*dialog, "previewLowPoly")->click();
    child<QPushButton>(*dialog, "previewHighPoly")->click();
    EXPECT_FALSE(preview()->lowPolyVisible());
    EXPECT_FALSE(preview()->highPolyVisible());
    const QImage cageOnly = widgetFrame();
    EXPECT_NE(cageOnly, wider);
    EXPECT_EQ(cageOnly, oracleFrame());

}

// A picture of the window with a cube, its cage and a high poly around it, for a person to look at.
TEST_F(MiniBakeViewportGlWidgetTest, PictureOfTheWindow)
{
    viewport.setMesh(test::makeTwoMaterialCube());
    project->highPolyMesh = test::makeUvSphere(1.45f, 24, 12);
    dialog->refreshMiniViewportMeshes();
    show();
    child<ParamSlider>(*dialog, "cageOffset")->setValue(0.08);
    // Out far enough to see all three.
    preview()->camera().distance = 7.0f;
    ASSERT_FALSE(widgetFrame().isNull());
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(TSLN_TEST_OUTPUT_DIR "/bake")));
    EXPECT_TRUE(dialog->grab().save(QStringLiteral(TSLN_TEST_OUTPUT_DIR "/bake/bake_window_preview.png")));
}

// Turning the high-poly switch on loads an assigned file that is not loaded; Rays only flips its flag.
TEST_F(MiniBakeViewportGlWidgetTest, HighPolySwitchStartsTheLoadOfAnUnloadedFile)
{
    show();
    auto* high = child<QPushButton>(*dialog, "previewHighPoly");
    high->click();
    EXPECT_FALSE(preview()->highPolyVisible());
    project->highPolyMesh.reset();
    project->highPolyPath = "/nowhere/sculpt.obj";
    dialog->loadHighPolyFile = [](const std::string&, std::string& error) {
        error = "held";
        return std::shared_ptr<const Mesh>();
    };
    high->click();
    EXPECT_TRUE(preview()->highPolyVisible());
    EXPECT_TRUE(dialog->highPolyLoadPending());
    child<QPushButton>(*dialog, "previewRays")->click();
    EXPECT_TRUE(preview()->raysVisible());
}

} // namespace
} // namespace tsln
