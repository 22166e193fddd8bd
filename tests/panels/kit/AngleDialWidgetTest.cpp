/*
 * Drives a round angle control with synthetic mouse events and checks the angles it reports and
 * the pixels it paints. Angles are in degrees, 0 at the top and growing clockwise, measured from
 * the middle of the widget. Presses and drags are judged by the emitted signals. setAngle emits
 * nothing, so its effect is judged by looking for the knob's colour where the tip should be.
 */
#include "panels/kit/AngleDial.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace tsln;

namespace {

// The angle the dial reports for one left press.
float angleOfPress(AngleDial& dial, QPoint at)
{
    // The spy also covers the release, so a second value sent there would count. Anything but
    // exactly one signal gives -1, which lies far from the expected angles and fails the caller's
    // comparison.
    QSignalSpy changed(&dial, &AngleDial::valueChanged);
    QTest::mousePress(&dial, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(&dial, Qt::LeftButton, Qt::NoModifier, at);
    return changed.size() == 1 ? changed.at(0).at(0).toFloat() : -1.0f;
}

// grab() renders the widget on demand, so it need not be shown. The coordinates index the image
// and match widget coordinates at a device pixel ratio of 1.
QRgb pixel(AngleDial& dial, int x, int y)
{
    return dial.grab().toImage().pixelColor(x, y).rgb();
}

// Compared for exact equality, so sample points must lie inside the knob and not on a blended
// edge.
const QRgb kKnob = QColor(0xff, 0x99, 0x33).rgb();

} // namespace

TEST(AngleDialWidgetTest, APressPointsTheDialFromTheCentre)
{
    struct Case
    {
        const char* what;
        QSize size;
        QPoint at;
        float angle;
    };
    // With dx to the right and dy downwards from the centre, (80, 90) gives dx 30 and dy 40, so
    // 180 - atan(30/40) = 143.13. In the 40 x 100 widget the centre is (20, 50), so (40, 10) gives
    // atan(20/40) = 26.57. The centre itself has no direction; 180 is the fixed answer there.
    const Case cases[] = {
        {"top edge above the centre", {100, 100}, {50, 0}, 0.0f},
        {"right edge", {100, 100}, {100, 50}, 90.0f},
        {"bottom edge", {100, 100}, {50, 99}, 180.0f},
        {"left edge", {100, 100}, {0, 50}, 270.0f},
        {"the exact centre", {100, 100}, {50, 50}, 180.0f},
        {"outside the circle, up and right", {100, 100}, {98, 2}, 45.0f},
        {"30 right of and 40 below the centre", {100, 100}, {80, 90}, 143.130102f},
        {"a narrow widget: the centre is half its width and half its height",
         {40, 100},
         {40, 10},
         26.565051f},
        {"a narrow widget, left and down", {40, 100}, {0, 90}, 206.565051f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AngleDial dial;
        dial.resize(c.size);
        EXPECT_NEAR(angleOfPress(dial, c.at), c.angle, 1e-3f);
    }
}

TEST(AngleDialWidgetTest, SetAngleWrapsAndEmitsNothing)
{
    AngleDial dial;
    dial.resize(100, 100);
    QSignalSpy changed(&dial, &AngleDial::valueChanged);
    QSignalSpy finished(&dial, &AngleDial::editingFinished);
    // The knob sits on the circle of radius 45 around (50, 50).
    const struct
    {
        float set;
        QPoint tip;
    } cases[] = {
        {-90.0f, {5, 50}}, {360.0f, {50, 5}}, {720.0f, {50, 5}}, {450.0f, {95, 50}}, {180.0f, {50, 95}}};
    // -90 wraps to 270, whose tip is at x = 50 - 45 = 5; 450 wraps to 90, at x = 95; 360 and 720
    // both come back to the top.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        dial.setAngle(c.set);
        EXPECT_EQ(pixel(dial, c.tip.x(), c.tip.y()), kKnob);
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(finished.count(), 0);
}

TEST(AngleDialWidgetTest, ADragReportsEveryMoveAndFinishesOnceOnTheLeftRelease)
{
    AngleDial dial;
    dial.resize(100, 100);
    // Both signals write to one list, so their order relative to each other is checked too, which
    // two separate spies would not show.
    QStringList order;
    QObject::connect(&dial, &AngleDial::valueChanged,
                     [&](float deg) { order << QStringLiteral("value %1").arg(std::lround(deg)); });
    QObject::connect(&dial, &AngleDial::editingFinished, [&] { order << QStringLiteral("finished"); });

    QTest::mouseMove(&dial, QPoint(100, 50)); // idle: ignored
    QTest::mousePress(&dial, Qt::RightButton, Qt::NoModifier, QPoint(100, 50));
    QTest::mouseRelease(&dial, Qt::RightButton, Qt::NoModifier, QPoint(100, 50));
    QTest::mouseRelease(&dial, Qt::LeftButton, Qt::NoModifier, QPoint(100, 50)); // no drag: nothing
    QTest::mousePress(&dial, Qt::LeftButton, Qt::NoModifier, QPoint(50, 0));
    QTest::mouseMove(&dial, QPoint(100, 50));
    QTest::mousePress(&dial, Qt::RightButton, Qt::NoModifier, QPoint(100, 50));
    // This point would read as 180, so the absence of "value 180" below shows that the right
    // button neither moves nor ends the drag.
    QTest::mouseRelease(&dial, Qt::RightButton, Qt::NoModifier, QPoint(50, 100)); // the drag runs on
    QTest::mouseMove(&dial, QPoint(0, 50));
    QTest::mouseRelease(&dial, Qt::LeftButton, Qt::NoModifier, QPoint(0, 50));
    // The drag has already ended, so a second left release must not add another "finished".
    QTest::mouseRelease(&dial, Qt::LeftButton, Qt::NoModifier, QPoint(0, 50));

    EXPECT_EQ(order, (QStringList{"value 0", "value 90", "value 270", "finished"}));
    EXPECT_EQ(pixel(dial, 5, 50), kKnob) << "the dial shows the last angle";
}

TEST(AngleDialWidgetTest, TheKnobSitsAtTheTipAndTheRadiusNeverFallsBelowFour)
{
    AngleDial dial;
    EXPECT_EQ(dial.sizeHint(), QSize(54, 54));
    EXPECT_EQ(dial.minimumSizeHint(), QSize(44, 44));

    // 60 x 40: centre (30, 20), radius 15; the knob leaves the other angle's tip.
    dial.resize(60, 40);
    // The shorter side sets the radius: half of 40 less 5 is 15, so 90 degrees puts the tip at (30
    // + 15, 20).
    dial.setAngle(90.0f);
    EXPECT_EQ(pixel(dial, 45, 20), kKnob);
    EXPECT_NE(pixel(dial, 30, 5), kKnob);
    dial.setAngle(0.0f);
    EXPECT_EQ(pixel(dial, 30, 5), kKnob);
    EXPECT_NE(pixel(dial, 45, 20), kKnob);

    // 12 pixels wide: half the width less 5 would be 1, the floor keeps 4. Pointing down, the knob
    // is centred 4 pixels below the centre (6, 30), where a radius of 1 would leave background.
    dial.resize(12, 60);
    dial.setAngle(180.0f);
    // The tip is at (6, 34); the samples lie one pixel to its left and one pixel below it.
    EXPECT_EQ(pixel(dial, 5, 34), kKnob);
    EXPECT_EQ(pixel(dial, 6, 35), kKnob);
}
