// The tool rail, the tool options bar and the brush editor in the real window: clicks and tool keys,
// options that reach the next gesture, the gradient from its stops to the layer, and the brush from
// the Properties dock to a stroke.
#include "ProjectSessionFixtures.h"
#include "WindowPaintFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "model/Project.h"
#include "panels/BrushSettingsWidget.h"
#include "panels/PanelTestHelpers.h"
#include "panels/ToolOptionsBar.h"
#include "panels/ToolRail.h"
#include "panels/kit/ParamSlider.h"
#include "render/LayerTextures.h"
#include "renderer/Renderer.h"
#include "support/RendererProbe.h"
#include "session/DocumentSession.h"
#include "viewport/GradientTool.h"
#include "viewport/PaintStrokeLifecycle.h"
#include "viewport/ScreenRays.h"
#include "viewport/Viewport3D.h"
#include "viewport/ViewportToolContext.h"

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QInputDialog>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tsln;

namespace {

using Page = ToolOptionsBar::Page;

// Drives the real window with mouse and key events and reads the results back from the layer
// images, the selection and the project. The position helpers treat the quad as the unit square at
// z = 0, seen from the front, so a test opens the quad before it uses them.
class ToolsGlWidgetTest : public test::PaintingWindowTest
{
protected:
    ToolsGlWidgetTest() : PaintingWindowTest(20000) {}

    ToolRail& rail() { return *windowProbe(window).toolRail(); }
    ToolOptionsBar& bar() { return *windowProbe(window).toolOptionsBar(); }

    // Finds the button through the tool number stored in its action. Separators are skipped
    // explicitly because an action without data converts to 0, which is also a tool number. A
    // disabled button is clicked all the same and simply doesn't react, which the tests use.
    void clickRail(int tool)
    {
        for (QAction* action : rail().actions()) {
            if (!action->isSeparator() && action->data().toInt() == tool) {
                auto* button = qobject_cast<QToolButton*>(rail().widgetForAction(action));
                ASSERT_TRUE(button);
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        FAIL() << "no button for tool " << tool;
    }

    // Returns the first visible match, or null. Visibility matters because controls of pages not
    // shown are still children of the bar, so the wanted tool has to be active before the lookup.
    template <typename W>
    W* inBar(const QString& tooltip)
    {
        for (W* w : bar().findChildren<W*>()) {
            if (w->toolTip() == tooltip && w->isVisible())
                return w;
        }
        return nullptr;
    }

    // Reads one channel of the active layer of the first texture set. The conversion fixes the
    // byte order to red, green, blue, alpha, which the raw scan line access in the gradient check
    // relies on. A null image stays null and means there is nothing to read.
    QImage paint(int channel)
    {
        const Layer* layer = windowProbe(window).currentProject()->textureSets[0].layerStack.activeLayer();
        return layer ? view().session().readbacks.readLayerPaint(0, layer->id, channel).convertToFormat(QImage::Format_RGBA8888)
                     : QImage();
    }
    QPointF screenOf(double x, double y) { return worldToScreen(&view(), QVector3D(float(x), float(y), 0.0f)); }
    // The texel of the layer images under a point of the view (the quad's x and y are u and 1 - v).
    QPoint texelAt(QPointF screen, int res)
    {
        // A miss gives (-1, -1), which callers must test before reading a pixel. At 256 texels, a
        // hit at (0.25, 0.75) gives texel (64, 64); a hit at x = 1 would give 256 and is clamped
        // to 255.
        RayHit hit;
        if (!view().toolContext().castRayAtScreen(screen, hit) || !hit.hit)
            return {-1, -1};
        return {std::clamp(int(hit.position[0] * res), 0, res - 1),
                std::clamp(int((1.0f - hit.position[1]) * res), 0, res - 1)};
    }
    // Reads one byte of the selection mask, with v counted from the top and both coordinates below
    // 1. The store is brought up to date first so that a gesture just made is included. Zero also
    // stands for "no selection at all", so a test expecting 0 somewhere needs a point expected to
    // be 255 as well. With a side of 256, (0.5, 0.5) reads byte 128 × 256 + 128 = 32896.
    int selectedAt(double u, double vDown)
    {
        if (!view().toolContext().bringStoreUpToDate())
            return 0;
        render::LayerTextures& store = test::RendererProbe(*view().session().renderer()).layerTextures();
        std::vector<std::uint8_t> bytes;
        int side = 0;
        if (!store.hasSelection(0) || !store.selectionClip(0, 0, bytes, side) || side <= 0)
            return 0;
        return bytes[size_t(int(vDown * side) * side + int(u * side))];
    }
    // A hard brush of about `radius` of the quad, fully opaque.
    void hardBrush(double radius)
    {
        // Writes into the project's brush directly, bypassing the editor. The size is a diameter
        // in screen pixels, so it depends on the current camera: if the quad is 400 pixels wide, a
        // radius of 0.015 gives 12 pixels. Call it only once the view is set up.
        Brush& brush = windowProbe(window).currentProject()->brush;
        brush.hardness = 1.0f;
        brush.falloffPreset = BrushFalloff::Constant;
        brush.opacity = brush.flow = 1.0f;
        brush.spacing = 0.05f;
        const double perUnit = std::abs(screenOf(1.0, 0.5).x() - screenOf(0.0, 0.5).x());
        brush.sizePixels = float(2.0 * radius * perUnit);
    }
    // Answers the colour dialog the next action opens with `colour`.
    void answerColour(test::ModalAnswers& answers, QColor colour, const char* title)
    {
        // Has to be called before the click that opens the dialog. The handler runs after this
        // function has returned, so it captures by value; the title is kept as a bare pointer,
        // which is fine for string literals.
        answers.expect<QColorDialog>([colour, title](QColorDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(title));
            EXPECT_TRUE(dialog->testOption(QColorDialog::DontUseNativeDialog));
            EXPECT_FALSE(dialog->testOption(QColorDialog::ShowAlphaChannel));
            dialog->setCurrentColor(colour);
            dialog->accept();
        });
    }
    // The value of a ramp at t as 0..255 sRGB: the stops' colours mixed in linear light, as the
    // renderer's ramp does.
    static std::array<double, 3> rampAt(const std::vector<GradientStop>& stops, double t)
    {
        // The sRGB decoding and encoding curves. Mixing between them is what sets the result apart
        // from a plain average: halfway from 0 to 1 comes out at about 187.5 of 255, not 127.5.
        const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        const auto encoded = [](double l) { return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055; };
        t = std::clamp(t, 0.0, 1.0);
        // Looks for the segment that ends at or after t and stays on the last one if there is
        // none. It needs at least two stops, sorted by position.
        std::size_t i = 1;
        while (i + 1 < stops.size() && stops[i].pos < t)
            ++i;
        const GradientStop& a = stops[i - 1];
        const GradientStop& b = stops[i];
        // Two stops at the same position would divide by zero, so the earlier stop's colour is
        // taken. The clamp holds the end colours before the first stop and after the last.
        const double f = b.pos > a.pos ? std::clamp((t - a.pos) / (b.pos - a.pos), 0.0, 1.0) : 0.0;
        const auto mix = [&](float ca, float cb) {
            return 255.0 * encoded(linear(ca) + (linear(cb) - linear(ca)) * f);
        };
        return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
    }
    // No paint texture, or one with nothing painted.
    static bool blank(const QImage& image)
    {
        // A null image has no rows, so the loop never runs and it counts as blank.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) != 0)
                    return false;
            }
        }
        return true;
    }
    // Drags a gradient from world (x0, y0) to (x1, y1) and confirms it with the bar's button; the
    // base colour afterwards against the ramp at each texel's projection on the axis placed.
    void expectGradientFollows(const std::vector<GradientStop>& stops, double x0, double y0, double x1, double y1)
    {
        // Picks the channel and settles before the reference image and the step count are taken,
        // so that the one new step counted later belongs to the gradient.
        const int channel = useBaseColour();
        const int res = windowProbe(window).currentProject()->textureSets[0].resolution;
        ASSERT_TRUE(settle());
        const QImage before = paint(channel);
        const std::size_t steps = windowProbe(window).currentProject()->undoStack.undoCommands.size();
        test::mouseDragAcross(&view(), screenOf(x0, y0), screenOf(x1, y1));
        // The drag only places the axis. The gradient is still pending here and is baked by the
        // button, so the step count is compared after the click.
        ASSERT_TRUE(view().gradient().active);
        auto* confirm = inBar<QPushButton>(QStringLiteral("Bake the gradient into the active channel  (Enter)"));
        ASSERT_TRUE(confirm);
        QTest::mouseClick(confirm, Qt::LeftButton);
        ASSERT_TRUE(settle());
        ASSERT_EQ(windowProbe(window).currentProject()->undoStack.undoCommands.size(), steps + 1);
        const QImage after = paint(channel);
        ASSERT_EQ(after.size(), QSize(res, res));

        // The axis is read from the tool rather than from the arguments, so the comparison uses
        // the ends as the tool placed them. The length check keeps the division below meaningful:
        // it demands an axis longer than 0.1 of the quad.
        const QVector3D a = view().gradient().start;
        const QVector3D d = view().gradient().end - a;
        ASSERT_GT(d.lengthSquared(), 0.01f);
        int worst = 0;
        QPoint worstAt;
        for (int y = 0; y < res; ++y) {
            for (int x = 0; x < res; ++x) {
                // Goes from the texel's centre back to the quad, with y turned round because image
                // rows run downwards. The dot product divided by the squared length is the
                // position along the axis: for an axis from (0.2, 0.3) to (0.8, 0.7), the point
                // (0.5, 0.5) gives 0.26 / 0.52 = 0.5.
                const QVector3D p((x + 0.5f) / res, 1.0f - (y + 0.5f) / res, 0.0f);
                const std::array<double, 3> want = rampAt(stops, QVector3D::dotProduct(p - a, d) / d.lengthSquared());
                const uchar* got = after.constScanLine(y) + 4 * x;
                for (int c = 0; c < 3; ++c) {
                    // Only the largest error and its place are kept, so a wrong ramp gives one
                    // failure message instead of one for each texel.
                    const int error = int(std::lround(std::abs(got[c] - want[std::size_t(c)])));
                    if (error > worst) {
                        worst = error;
                        worstAt = {x, y};
                    }
                }
                // Texels beyond the ends of the axis have to be opaque too, since the ramp
                // continues there with its end colours.
                ASSERT_EQ(got[3], 255) << x << "," << y;
            }
        }
        EXPECT_LE(worst, 3) << "at texel " << worstAt.x() << "," << worstAt.y();

        windowProbe(window).undoMenuAction()->trigger();
        ASSERT_TRUE(settle());
        // If the layer had no image for this channel before, undo may leave an empty one behind,
        // so blankness is checked in place of equal texels.
        if (before.isNull()) {
            EXPECT_TRUE(blank(paint(channel)));
        } else {
            EXPECT_TRUE(test::sameTexels(paint(channel), before));
        }
    }
};

TEST_F(ToolsGlWidgetTest, RailClicksAndToolKeysMoveTheViewportTheCheckedButtonAndThePageTogether)
{
    ASSERT_TRUE(openQuad());
    EXPECT_EQ(view().tool(), ViewportTool::Paint);
    EXPECT_EQ(rail().checkedTool(), 0);
    EXPECT_EQ(bar().currentPage(), Page::Brush);
    EXPECT_TRUE(bar().isVisible());

    const auto key = [&](int k) { QTest::keyClick(&view(), Qt::Key(k)); };
    // The steps build on each other: each starts with the tool the previous one left. A click on a
    // disabled button therefore expects the previous tool, 2 after E and 0 after B, and reordering
    // the rows changes those expectations.
    struct Step
    {
        const char* what;
        std::function<void()> act;
        int tool;
        Page page;
    };
    const Step steps[] = {
        {"G in the viewport", [&] { key(Qt::Key_G); }, 11, Page::Gradient},
        {"E in the viewport", [&] { key(Qt::Key_E); }, 2, Page::Empty},
        {"a click on the disabled Clone", [&] { clickRail(5); }, 2, Page::Empty},
        {"S in the viewport", [&] { key(Qt::Key_S); }, 8, Page::Select},
        {"a click on Blend", [&] { clickRail(10); }, 10, Page::Smudge},
        {"A in the viewport", [&] { key(Qt::Key_A); }, 1, Page::Airbrush},
        {"F in the viewport", [&] { key(Qt::Key_F); }, 3, Page::Fill},
        {"a click on Eyedropper", [&] { clickRail(6); }, 6, Page::Empty},
        {"a click on Smudge", [&] { clickRail(4); }, 4, Page::Smudge},
        {"B in the viewport", [&] { key(Qt::Key_B); }, 0, Page::Brush},
        {"a click on the disabled Move", [&] { clickRail(7); }, 0, Page::Brush},
        {"a click on Gradient", [&] { clickRail(11); }, 11, Page::Gradient},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // The viewport, the rail and the bar are each asked on their own, so one that missed the
        // change shows up whichever of them started it.
        EXPECT_EQ(int(view().tool()), step.tool);
        EXPECT_EQ(rail().checkedTool(), step.tool);
        EXPECT_EQ(bar().currentPage(), step.page);
        EXPECT_EQ(bar().isVisible(), step.page != Page::Empty);
    }
}

// Each resize of the viewport redraws it at once, and a large set's first frame is costly: the bar
// keeps one height through tool switches and the page rebuild of every project wiring.
TEST_F(ToolsGlWidgetTest, ToolSwitchesAndProjectWiringsLeaveTheViewportsSizeAlone)
{
    ASSERT_TRUE(openQuad());
    // A layout pass can post further layout requests, so the queue is flushed several times with a
    // short wait in between; a single pass could read a size that is still changing.
    const auto settleLayout = [] {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QTest::qWait(20);
        }
    };
    settleLayout();
    const QSize size = view().size();
    // Every tool here has a page with controls. Tools with an empty page hide the bar, which is a
    // different case from the constant height checked here.
    for (int tool : {11, 8, 10, 1, 3, 4, 0}) {
        SCOPED_TRACE(tool);
        clickRail(tool);
        settleLayout();
        EXPECT_EQ(view().size(), size);
        windowProbe(window).wireProject();
        settleLayout();
        EXPECT_EQ(view().size(), size);
    }
}

TEST_F(ToolsGlWidgetTest, RectangleChosenInTheBarSelectsWithTheViewportsGesture)
{
    ASSERT_TRUE(openQuad());
    clickRail(8);
    auto* mode = inBar<QComboBox>(QString());
    // Picks the combo by its fourth item, since that entry is what the test needs. An index past
    // the end gives an empty text, so shorter combos don't match.
    for (QComboBox* combo : bar().findChildren<QComboBox*>()) {
        if (combo->isVisible() && combo->itemText(3) == QStringLiteral("Rectangle"))
            mode = combo;
    }
    ASSERT_TRUE(mode);
    mode->setFocus();
    // End moves to the last item through the combo's own key handling, so the change reaches the
    // viewport as a user's choice would. The text check catches an entry added after Rectangle.
    QTest::keyClick(mode, Qt::Key_End);
    ASSERT_EQ(mode->currentText(), QStringLiteral("Rectangle"));
    EXPECT_EQ(view().selectMode(), 3);

    test::mouseDragAcross(&view(), screenOf(0.3, 0.3), screenOf(0.7, 0.7));
    ASSERT_TRUE(settle());
    // The dragged square covers 0.3 to 0.7 both ways, the same range whether v is counted from the
    // top or the bottom. The first point lies inside, the second to its right and the third above
    // it.
    EXPECT_EQ(selectedAt(0.5, 0.5), 255);
    EXPECT_EQ(selectedAt(0.9, 0.5), 0);
    EXPECT_EQ(selectedAt(0.5, 0.1), 0);
}

TEST_F(ToolsGlWidgetTest, AGradientFromStopsPickedInTheBarIsBakedAlongItsAxisAndUndone)
{
    ASSERT_TRUE(openQuad());
    clickRail(11);
    std::vector<QPushButton*> stops;
    for (int i = 1; i <= 2; ++i)
        stops.push_back(inBar<QPushButton>(QStringLiteral("Stop %1 — click to pick its colour").arg(i)));
    ASSERT_TRUE(stops[0] && stops[1]);
    {
        // Both answers are queued before the first click and are used in order, blue for the first
        // stop and orange for the second.
        test::ModalAnswers answers(window.get());
        answerColour(answers, QColor(0, 0, 255), "Gradient Stop Colour");
        answerColour(answers, QColor(255, 200, 0), "Gradient Stop Colour");
        QTest::mouseClick(stops[0], Qt::LeftButton);
        QTest::mouseClick(stops[1], Qt::LeftButton);
        EXPECT_TRUE(answers.allAnswered()) << answers.unexpected().join(',').toStdString();
    }
    // Each stop is its position followed by red, green, blue and alpha. The comparison is exact,
    // so 200 has to be written as 200 / 255, the value the picked colour converts to.
    const std::vector<GradientStop> ramp = {{0.0f, 0.0f, 0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 200 / 255.0f, 0.0f, 1.0f}};
    ASSERT_EQ(bar().gradientRamp(), ramp);
    expectGradientFollows(ramp, 0.2, 0.3, 0.8, 0.7);
}

// The window hands its ramp over while it is built, before its viewport has a renderer. A mesh that
// arrives over the live link before the first frame is wired before the renderer exists too, so the
// first gradient only follows the red-to-white ramp the stop buttons show when the viewport kept
// the ramp for its renderer.
TEST_F(ToolsGlWidgetTest, TheFirstGradientAfterStartFollowsTheRampTheStopButtonsShow)
{
    const QString mesh = path("quad.obj");
    ASSERT_TRUE(test::writeBytes(mesh, test::quadObj()));
    // The fixture's window is destroyed before the new one is built, so the two never exist side
    // by side.
    window.reset();
    window = std::make_unique<MainWindow>();
    window->onLinkMeshReceived(mesh, 256);
    // Makes sure the case is really the one meant: if a renderer already existed here, the ramp
    // could reach it directly and the test would prove nothing.
    ASSERT_FALSE(view().session().renderer());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_TRUE(drained());
    ASSERT_TRUE(view().mesh());
    ASSERT_NE(view().session().renderer(), nullptr) << "no OpenGL 4.5 core context for the viewport";
    // Turns the camera to face the quad, which the position helpers need, as this test doesn't go
    // through openQuad().
    view().camera().setYawPitch(0.0f, 0.0f);
    ASSERT_TRUE(settle());

    clickRail(11);
    auto* first = inBar<QPushButton>(QStringLiteral("Stop 1 — click to pick its colour"));
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->styleSheet().contains(QStringLiteral("#ff0000")));
    // The axis is horizontal from 0.25 to 0.75. In its middle the red-to-white ramp expects about
    // (255, 187.5, 187.5), and left of 0.25 pure red.
    expectGradientFollows({{0.0f, 1.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}}, 0.25, 0.5, 0.75, 0.5);
}

TEST_F(ToolsGlWidgetTest, LayoutsRestoredUnderAnotherToolLeaveTheBarToTheActiveTool)
{
    // Saving asks for a name in a modal dialog, so the answer is queued before the call. The
    // references captured stay valid because the dialog is finished before this returns.
    const auto save = [&](const QString& name) {
        test::ModalAnswers answers(window.get());
        answers.expect<QInputDialog>([&](QInputDialog* dialog) {
            dialog->setTextValue(name);
            dialog->accept();
        });
        windowProbe(window).workspaces().saveCurrentWorkspace();
        EXPECT_TRUE(answers.allAnswered());
    };
    clickRail(2);
    ASSERT_FALSE(bar().isVisible());
    save(QStringLiteral("Erasing"));
    clickRail(0);
    ASSERT_TRUE(bar().isVisible());
    save(QStringLiteral("Painting"));

    // Each stored layout is applied under the tool whose bar state is the opposite of the stored
    // one. Applying it under its own tool would pass even if the layout decided the visibility.
    ASSERT_TRUE(windowProbe(window).workspaces().applyCustomWorkspace(QStringLiteral("Erasing")));
    EXPECT_TRUE(bar().isVisible()) << "a workspace stored under Eraser hid the bar under Paint";
    EXPECT_EQ(bar().currentPage(), Page::Brush);
    clickRail(2);
    ASSERT_TRUE(windowProbe(window).workspaces().applyCustomWorkspace(QStringLiteral("Painting")));
    EXPECT_FALSE(bar().isVisible()) << "a workspace stored under Paint showed an empty bar under Eraser";
    ASSERT_TRUE(windowProbe(window).workspaces().applyBuiltinWorkspace(0));
    EXPECT_FALSE(bar().isVisible());
    clickRail(0);
    ASSERT_TRUE(windowProbe(window).workspaces().applyDefaultWorkspace());
    EXPECT_TRUE(bar().isVisible());

    // The layout stored at exit under Eraser, and the next start under Paint.
    clickRail(2);
    window->close();
    // The new window is constructed before the assignment destroys the old one, so whatever it
    // restores must have been stored by close().
    window = std::make_unique<MainWindow>();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_EQ(rail().checkedTool(), 0);
    EXPECT_TRUE(bar().isVisible());
}

TEST_F(ToolsGlWidgetTest, ACtrlShiftLineEndsOnTheRaySnappedToTheStepSetInTheBar)
{
    ASSERT_TRUE(openQuad());
    const int channel = useBaseColour();
    const int res = windowProbe(window).currentProject()->textureSets[0].resolution;
    // The brush has to be much thinner than the gap between the two possible lines. They are 10°
    // apart, so the middle of the unsnapped line lies about 0.305 × sin 10° = 0.053 from the
    // snapped one, well beyond the radius of 0.015.
    hardBrush(0.015);
    auto* snap = inBar<QCheckBox>(QStringLiteral("Constrain Ctrl+Shift straight lines to fixed angle increments."));
    auto* step = inBar<ParamSlider>(QStringLiteral("Angle increment (5°–90°, steps of 5°)."));
    ASSERT_TRUE(snap && step);
    QTest::mouseClick(snap, Qt::LeftButton);
    // 5 + 85 × 0.47 = 45 after the snap to steps of five.
    QTest::mouseClick(step, Qt::LeftButton, {}, QPoint(int(0.47 * step->width()), step->height() / 2));
    EXPECT_NEAR(step->value(), 45.0, 0.5);
    ASSERT_TRUE(windowProbe(window).currentProject()->brush.angleSnapEnabled);
    ASSERT_EQ(windowProbe(window).currentProject()->brush.angleSnapDegrees, 45);

    // A Ctrl+Shift click sets the line's start, the next one draws the line towards a point 35°
    // off the horizontal, which the 45° step turns onto the diagonal.
    const QPointF from = screenOf(0.25, 0.25);
    const QPointF towards = screenOf(0.75, 0.25 + 0.5 * std::tan(35.0 * M_PI / 180.0));
    const Qt::KeyboardModifiers line = Qt::ControlModifier | Qt::ShiftModifier;
    for (QPointF at : {from, towards}) {
        test::sendMouse(&view(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, line);
        test::sendMouse(&view(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, line);
    }
    ASSERT_TRUE(settle());
    // The same snap the tool offers is asked for the expected end, and the angle check below pins
    // it to 45° independently. Screen y grows downwards, hence the minus sign in the angle.
    const QPointF end = view().toolContext().strokes().applyLineAngleSnap(from, towards);
    const double angle = std::atan2(-(end.y() - from.y()), end.x() - from.x()) * 180.0 / M_PI;
    ASSERT_NEAR(angle, 45.0, 1e-6);

    const QImage painted = paint(channel);
    const auto alphaAt = [&](QPointF screen) {
        // A point that misses the quad gives -1, which fails the checks for paint as well as those
        // for no paint.
        const QPoint t = texelAt(screen, res);
        return t.x() < 0 ? -1 : qAlpha(painted.pixel(t));
    };
    EXPECT_GT(alphaAt(end), 200) << "the line reaches the snapped end";
    EXPECT_GT(alphaAt((from + end) / 2), 200) << "along the snapped ray";
    EXPECT_EQ(alphaAt(towards), 0) << "not towards the point clicked";
    EXPECT_EQ(alphaAt((from + towards) / 2), 0);
}

TEST_F(ToolsGlWidgetTest, TheBrushSetInThePropertiesDockPaintsTheTickedChannelsWithoutAnUndoStep)
{
    ASSERT_TRUE(openQuad());
    Project* project = windowProbe(window).currentProject();
    const int baseColour = useBaseColour();
    const int roughness = channelOf(ChannelKind::Roughness);
    ASSERT_GE(roughness, 0);
    const int res = project->textureSets[0].resolution;
    hardBrush(0.05);
    BrushSettingsWidget* editor = windowProbe(window).brushEditor();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(editor->isVisible()) << "the Properties dock shows the brush editor";
    // Both are noted before the first edit, so that every change made through the editor falls
    // between these values and the checks after the slider.
    const std::size_t steps = project->undoStack.undoCommands.size();
    const bool dirty = windowProbe(window).files().isDirty();

    // The base colour through the swatch's colour dialog.
    auto* swatch = test::labelledControl<QFrame>(editor, QStringLiteral("Base Color"));
    ASSERT_TRUE(swatch);
    {
        test::ModalAnswers answers(window.get());
        answerColour(answers, QColor(200, 40, 90), "Base Color");
        QTest::mouseClick(swatch, Qt::LeftButton);
        // The answer may come only after the click has returned, so the test waits for it and then
        // lets the remaining events run before the brush is read.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.allAnswered(); }, 5000));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(project->brush.color, (std::array<float, 4>{200 / 255.0f, 40 / 255.0f, 90 / 255.0f, 1.0f}));

    // Base Color and Roughness ticked in "Channels Affected".
    for (const char* name : {"Base Color", "Roughness"}) {
        QCheckBox* box = nullptr;
        for (QCheckBox* b : editor->findChildren<QCheckBox*>()) {
            if (b->text() == QString::fromUtf8(name))
                box = b;
        }
        ASSERT_TRUE(box) << name;
        // A click toggles, so the exact set expected below also requires both boxes to start
        // unticked and no other channel to be ticked.
        QTest::mouseClick(box, Qt::LeftButton);
    }
    EXPECT_EQ(project->brush.channelMask, (std::set<ChannelKind>{ChannelKind::BaseColor, ChannelKind::Roughness}));

    // Roughness with a click on its slider.
    auto* rough = test::labelledControl<ParamSlider>(editor, QStringLiteral("Roughness"));
    ASSERT_TRUE(rough);
    QTest::mouseClick(rough, Qt::LeftButton, {}, QPoint(int(0.3 * rough->width()), rough->height() / 2));
    // The slider's own value is read back and used from here on, because a click on a whole pixel
    // seldom hits 0.3 exactly.
    const double picked = rough->value();
    ASSERT_NEAR(picked, 0.3, 0.02);
    EXPECT_FLOAT_EQ(project->brush.roughness, float(picked));
    EXPECT_EQ(project->undoStack.undoCommands.size(), steps) << "brush edits are no undo steps";
    EXPECT_EQ(windowProbe(window).files().isDirty(), dirty) << "brush edits leave the unsaved mark";

    // The stroke runs through the middle of the quad, so the centre texel lies under the brush in
    // each ticked channel.
    test::mouseDragAcross(&view(), screenOf(0.3, 0.5), screenOf(0.7, 0.5));
    ASSERT_TRUE(settle());
    EXPECT_EQ(project->undoStack.undoCommands.size(), steps + 1);
    const QImage colour = paint(baseColour);
    const QImage rougher = paint(roughness);
    const QPoint centre(res / 2, res / 2);
    EXPECT_EQ(QColor::fromRgba(colour.pixel(centre)), QColor(200, 40, 90));
    // For this channel red holds the value and green the coverage: a picked value of 0.3 expects
    // red near 76.5.
    EXPECT_NEAR(qRed(rougher.pixel(centre)), picked * 255.0, 1.0);
    EXPECT_GT(qGreen(rougher.pixel(centre)), 250) << "the roughness texel is covered";
    // Metallic, not ticked, stays unpainted.
    const QImage metal = paint(channelOf(ChannelKind::Metallic));
    // An unticked channel may have no image at all or one without coverage at this texel; both
    // count as unpainted.
    EXPECT_TRUE(metal.isNull() || qGreen(metal.pixel(centre)) == 0);
}

TEST_F(ToolsGlWidgetTest, BracketKeysInTheViewportShowInTheSizeRowAtOnce)
{
    ASSERT_TRUE(openQuad());
    Project* project = windowProbe(window).currentProject();
    // The row is looked up anew each time and widgets waiting for deletion are removed first, so a
    // row replaced by a rebuild is neither found nor kept as a dangling pointer.
    const auto sizeRow = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return test::labelledControl<ParamSlider>(windowProbe(window).brushEditor(), QStringLiteral("Size"));
    };
    ASSERT_EQ(sizeRow()->value(), double(project->brush.sizePixels));
    const float before = project->brush.sizePixels;
    QTest::keyClick(&view(), Qt::Key_BracketRight);
    ASSERT_GT(project->brush.sizePixels, before);
    EXPECT_EQ(sizeRow()->value(), double(project->brush.sizePixels));
    // Two steps down, because the first only makes up for the step up before it and the size has
    // to end below where it started.
    QTest::keyClick(&view(), Qt::Key_BracketLeft);
    QTest::keyClick(&view(), Qt::Key_BracketLeft);
    ASSERT_LT(project->brush.sizePixels, before);
    EXPECT_EQ(sizeRow()->value(), double(project->brush.sizePixels));
    // Beyond the row's end the row shows its end, and nothing is written back.
    project->brush.sizePixels = 250.0f;
    // One step from 250 goes past 256, the end of the row's range. The size is checked again after
    // the row has been read, since a row that reported its clamped value as an edit would have set
    // the brush to 256.
    QTest::keyClick(&view(), Qt::Key_BracketRight);
    EXPECT_GT(project->brush.sizePixels, 256.0f);
    EXPECT_EQ(sizeRow()->value(), 256.0);
    EXPECT_GT(project->brush.sizePixels, 256.0f);
}

} // namespace
