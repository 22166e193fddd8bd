// The "Symmetry" window behind the "Main" toolbar's gear in the real window: shown at the cursor
// and hidden again by clicks, settings made in it mirror the next dab, its axis positions span the
// mesh, and it follows project replacements.
#include "AppTestSupport.h"
#include "ProjectSessionFixtures.h"
#include "WindowPaintFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "model/Project.h"
#include "panels/SymmetryPanel.h"
#include "panels/kit/ParamSlider.h"
#include "session/DocumentSession.h"
#include "viewport/ScreenRays.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QMessageBox>
#include <QRadioButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace tsln;

namespace {

class SymmetryWindowGlWidgetTest : public test::PaintingWindowTest
{
protected:
    SymmetryWindowGlWidgetTest() : PaintingWindowTest(20000) {}

    QToolButton* toolbarButton(QAction* action)
    {
        auto* bar = window->findChild<QToolBar*>(QStringLiteral("mainToolbar"));
        return bar ? qobject_cast<QToolButton*>(bar->widgetForAction(action)) : nullptr;
    }

    // A click on the gear with the pointer over it.
    void clickGear()
    {
        QToolButton* gear = test::mainToolbarButton(*window, QStringLiteral("Symmetry settings"));
        ASSERT_TRUE(gear);
        QTest::mouseClick(gear, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    // The axis-position slider's range, found at its two ends.
    static std::pair<double, double> range(ParamSlider* slider)
    {
        const QSignalBlocker block(slider);
        const double value = slider->value();
        slider->setValue(-1e9);
        const double low = slider->value();
        slider->setValue(1e9);
        const double high = slider->value();
        slider->setValue(value);
        return {low, high};
    }

    // The alpha of the active layer's paint after one dab at (x, y) of the quad, taken back again.
    QImage dabAt(double x, double y, int channel)
    {
        const QPointF at = worldToScreen(&view(), QVector3D(float(x), float(y), 0.0f));
        test::sendMouse(&view(), QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
        test::sendMouse(&view(), QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
        EXPECT_TRUE(settle());
        Project& project = *windowProbe(window).currentProject();
        const Layer* layer = project.textureSets[0].layerStack.activeLayer();
        QImage paint = view().session().readbacks.readLayerPaint(0, layer->id, channel).convertToFormat(QImage::Format_RGBA8888);
        project.undoStack.undo();
        EXPECT_TRUE(settle());
        return paint;
    }
};

TEST_F(SymmetryWindowGlWidgetTest, TheGearShowsTheWindowAtTheCursorAndHidesItAgain)
{
    EXPECT_EQ(windowProbe(window).symmetryWindow(), nullptr);
    clickGear();
    SymmetryPanel* popup = windowProbe(window).symmetryWindow();
    ASSERT_TRUE(popup);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, 2000));
    EXPECT_TRUE(popup->isWindow());
    EXPECT_EQ(popup->parentWidget(), window.get());
    EXPECT_EQ(popup->pos(), QCursor::pos());
    clickGear();
    EXPECT_FALSE(popup->isVisible());
    clickGear();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(windowProbe(window).symmetryWindow(), popup) << "one window, kept";
}

// Opened for the first time after a mesh 10 units wide was imported, the axis positions span it.
TEST_F(SymmetryWindowGlWidgetTest, OpenedAfterTheMeshItsAxisPositionsSpanTheMesh)
{
    const QString mesh = path("wide.obj");
    ASSERT_TRUE(test::writeBytes(mesh, "v -5 0 0\nv 5 0 0\nv 5 1 0\nv -5 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                       "vn 0 0 1\nf 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\n"));
    test::newProjectThroughDialog(*window, mesh);
    ASSERT_TRUE(drained());
    clickGear();
    SymmetryPanel* popup = windowProbe(window).symmetryWindow();
    ASSERT_TRUE(popup);
    for (int k = 0; k < 3; ++k) {
        const auto [low, high] = range(popup->offsetSlider(k));
        EXPECT_FLOAT_EQ(float(low), -5.0f) << k;
        EXPECT_FLOAT_EQ(float(high), 5.0f) << k;
    }
    // A mesh shown while the window exists sets it again.
    windowProbe(window).files().setDirty(false);
    ASSERT_TRUE(openQuad());
    EXPECT_FLOAT_EQ(float(range(popup->offsetSlider(0)).second), 0.5f);
}

// Radial symmetry of two copies about the axis normal to the quad puts a second mark at the first
// turned by 180° about the quad's centre; mirror symmetry across the plane normal to X mirrors u.
// The oracle: the plain dab's paint joined with its own transformed image.
TEST_F(SymmetryWindowGlWidgetTest, SettingsMadeInTheWindowMirrorTheNextDab)
{
    ASSERT_TRUE(openQuad());
    ASSERT_TRUE(hardBrushHeadOn({1.0f, 1.0f, 1.0f, 1.0f}));
    const int channel = useBaseColour();
    windowProbe(window).currentProject()->brush.sizePixels = 30.0f;
    clickGear();
    SymmetryPanel* popup = windowProbe(window).symmetryWindow();
    ASSERT_TRUE(popup);

    const QImage plain = dabAt(0.3, 0.25, channel);
    const auto alpha = [](const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); };
    int painted = 0;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
            painted += alpha(plain, x, y) > 128 ? 1 : 0;
    ASSERT_GT(painted, 20);

    const struct
    {
        const char* name;
        std::function<void()> choose;
        std::function<QPoint(QPoint, int)> image; // where a texel's copy lands in a square of side n
    } cases[] = {
        {"radial, two copies about Z",
         [&] {
             QTest::keyClick(popup->typeBox(), Qt::Key_Down); // "Radial symmetry"
             QTest::mouseClick(popup->axisButton(2), Qt::LeftButton);
             ParamSlider* count = popup->countControl();
             QTest::mouseClick(count, Qt::LeftButton, Qt::NoModifier,
                               QPoint(int(std::lround(count->width() / 63.0)), count->height() / 2));
         },
         [](QPoint p, int n) { return QPoint(n - 1 - p.x(), n - 1 - p.y()); }},
        {"mirror across the plane normal to X",
         [&] {
             QTest::keyClick(popup->typeBox(), Qt::Key_Up); // "Mirror symmetry"
             QTest::mouseClick(popup->axisButton(0), Qt::LeftButton);
         },
         [](QPoint p, int n) { return QPoint(n - 1 - p.x(), p.y()); }},
    };
    QToolButton* toggle = toolbarButton(windowProbe(window).symmetryToggle());
    ASSERT_TRUE(toggle);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        windowProbe(window).files().setDirty(false);
        c.choose();
        EXPECT_TRUE(windowProbe(window).files().isDirty()) << "the window's edits";
        if (!windowProbe(window).symmetryToggle()->isChecked()) {
            windowProbe(window).files().setDirty(false);
            QTest::mouseClick(toggle, Qt::LeftButton);
            EXPECT_TRUE(windowProbe(window).files().isDirty()) << "the switch, saved with the project";
        }
        const SymmetrySettings& s = windowProbe(window).currentProject()->symmetry;
        ASSERT_TRUE(s.enabled);
        if (s.type == 1) {
            ASSERT_EQ(s.radialCount, 2);
        }

        const QImage mirrored = dabAt(0.3, 0.25, channel);
        const int n = mirrored.width();
        int wrong = 0, copies = 0;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                const QPoint from = c.image(QPoint(x, y), n);
                const int expected = std::max(alpha(plain, x, y), alpha(plain, from.x(), from.y()));
                const int got = alpha(mirrored, x, y);
                wrong += std::abs(got - expected) > 64 ? 1 : 0;
                copies += got > 128 && alpha(plain, x, y) <= 128 ? 1 : 0;
            }
        }
        EXPECT_GT(copies, painted / 2) << "the copy is there";
        EXPECT_LE(wrong, painted / 10) << "and nothing else";
    }
}

// New and Open hide the window; opened again, it shows the new project's settings.
TEST_F(SymmetryWindowGlWidgetTest, ReplacingTheProjectHidesTheWindowWhichThenShowsTheNewSettings)
{
    ASSERT_TRUE(openQuad());
    SymmetrySettings& saved = windowProbe(window).currentProject()->symmetry;
    saved.type = 1;
    saved.radialCount = 9;
    saved.axis = 1;
    const QString file = path("radial.tsl");
    windowProbe(window).files().setProjectPath(file);
    ASSERT_TRUE(windowProbe(window).files().onSaveProject());

    clickGear();
    SymmetryPanel* popup = windowProbe(window).symmetryWindow();
    ASSERT_TRUE(popup && popup->isVisible());
    EXPECT_EQ(popup->countControl()->displayText(), QStringLiteral("9"));

    ASSERT_TRUE(openQuad()); // New
    EXPECT_FALSE(popup->isVisible());
    clickGear();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->typeBox()->currentIndex(), 0);
    EXPECT_TRUE(popup->radialSettings()->isHidden());

    windowProbe(window).files().setDirty(false);
    windowProbe(window).files().loadProjectFromPath(file); // Open
    ASSERT_TRUE(drained());
    EXPECT_FALSE(popup->isVisible());
    clickGear();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->typeBox()->currentIndex(), 1);
    EXPECT_TRUE(popup->axisButton(1)->isChecked());
    EXPECT_EQ(popup->countControl()->displayText(), QStringLiteral("9"));
    EXPECT_FALSE(popup->radialSettings()->isHidden());
    popup->countControl()->setValue(12.0);
    EXPECT_EQ(windowProbe(window).currentProject()->symmetry.radialCount, 12);
    EXPECT_TRUE(windowProbe(window).files().isDirty());
}

} // namespace
