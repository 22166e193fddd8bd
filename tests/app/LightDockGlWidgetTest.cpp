// The "Light / Environment" dock in the real window: the key light's dial turned with the mouse
// reaches the stored direction and the next frame, the key light turned in the viewport reaches
// the dock, and a colour picked in the real colour dialog reaches the background.
#include "WindowPaintFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "model/Project.h"
#include "panels/LightEnvironmentPanel.h"
#include "panels/kit/AngleDial.h"
#include "panels/kit/ParamSlider.h"
#include "viewport/Viewport3D.h"

#include <QColorDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace tsln;

namespace {

class LightDockGlWidgetTest : public test::PaintingWindowTest
{
protected:
    LightDockGlWidgetTest() : PaintingWindowTest(20000) {}

    void SetUp() override
    {
        PaintingWindowTest::SetUp();
        ASSERT_TRUE(openQuad());
        ASSERT_TRUE(test::openDock(*window, "Light / Environment"));
        windowProbe(window).files().setDirty(false);
    }

    LightEnvironmentPanel& lights() { return *windowProbe(window).lightPanel(); }
    LightingConfig& lighting() { return windowProbe(window).currentProject()->lighting; }

    // The shaded frame, after the work the last edit asked for.
    QImage shadedFrame()
    {
        frame();
        return view().grabFramebuffer().convertToFormat(QImage::Format_RGBA8888);
    }

    static double length(const std::array<float, 3>& d)
    {
        return std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
    }
};

TEST_F(LightDockGlWidgetTest, TurningTheKeyLightsDialWritesItsDirectionAndShadesTheNextFrame)
{
    const QImage before = shadedFrame();
    AngleDial* dial = lights().azimuthDial(0);
    ParamSlider* elevation = lights().elevationSlider(0);
    ASSERT_TRUE(dial && elevation);
    ASSERT_TRUE(dial->isVisible());
    const double elevationShown = elevation->value();
    // From the top (0°, towards +z) round to the left (270°, towards -x).
    test::mouseDragAcross(dial, QPointF(dial->width() / 2.0, 1.0), QPointF(1.0, dial->height() / 2.0));
    EXPECT_NEAR(dial->value(), 270.0f, 3.0f);
    EXPECT_EQ(elevation->value(), elevationShown);
    const std::array<float, 3> expected = lightDirectionFromAngles(dial->value(), float(elevation->value()));
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(lighting().lights[0].direction[i], expected[i]) << i;
    EXPECT_NEAR(length(lighting().lights[0].direction), 1.0, 1e-6);
    EXPECT_TRUE(windowProbe(window).files().isDirty());
    EXPECT_TRUE(windowProbe(window).currentProject()->undoStack.undoCommands.empty());
    EXPECT_FALSE(test::sameTexels(shadedFrame(), before)) << "the key light moved from the right to the left";
}

// A Shift+right drag in the viewport turns the key light; the dock then shows the new direction.
TEST_F(LightDockGlWidgetTest, TurningTheKeyLightInTheViewportMovesTheDocksControls)
{
    const std::array<float, 3> before = lighting().lights[0].direction;
    const QPointF start(view().width() / 2.0, view().height() / 2.0);
    test::sendMouse(&view(), QEvent::MouseButtonPress, start, Qt::RightButton, Qt::RightButton, Qt::ShiftModifier);
    for (int i = 1; i <= 10; ++i)
        test::sendMouse(&view(), QEvent::MouseMove, start + QPointF(8.0 * i, -4.0 * i), Qt::NoButton, Qt::RightButton,
                        Qt::ShiftModifier);
    EXPECT_FALSE(window->statusBar()->currentMessage().isEmpty()) << "the rotation readout";
    test::sendMouse(&view(), QEvent::MouseButtonRelease, start + QPointF(80, -40), Qt::RightButton, Qt::NoButton,
                    Qt::ShiftModifier);
    const std::array<float, 3> after = lighting().lights[0].direction;
    ASSERT_NE(after, before);
    const LightAngles angles = lightAnglesFromDirection(after);
    EXPECT_NEAR(lights().azimuthDial(0)->value(), angles.azimuth, 1e-3f);
    EXPECT_NEAR(lights().elevationSlider(0)->value(), angles.elevation, 1e-3);
    EXPECT_EQ(lighting().lights[0].direction, after) << "showing writes nothing";
    EXPECT_TRUE(windowProbe(window).files().isDirty());
}

// The background swatch opens the real colour dialog; the picked colour clears the next frame.
TEST_F(LightDockGlWidgetTest, ABackgroundColourPickedInTheDialogClearsTheFrame)
{
    QPushButton* swatch = lights().swatch(LightEnvironmentPanel::ColorSlot::Background);
    ASSERT_TRUE(swatch);
    test::ModalAnswers answers(window.get());
    answers.expect<QColorDialog>([](QColorDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Pick color"));
        EXPECT_TRUE(dialog->testOption(QColorDialog::DontUseNativeDialog));
        dialog->setCurrentColor(QColor(0, 0, 255));
        dialog->accept();
    });
    QTest::mouseClick(swatch, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.allAnswered(); }, 10000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers.unexpected().isEmpty());
    EXPECT_EQ(lighting().backgroundColor, (std::array<float, 3>{0.0f, 0.0f, 1.0f}));
    EXPECT_TRUE(windowProbe(window).files().isDirty());
    // A corner of the view, away from the quad.
    const QColor corner = shadedFrame().pixelColor(2, 2);
    EXPECT_LT(corner.red(), 40);
    EXPECT_GT(corner.blue(), 150);
}

} // namespace
