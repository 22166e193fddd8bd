/*
 * Checks the conversion between widget pixels and UV coordinates for a UV square drawn in a
 * widget. A placement holds the widget size, the square's side in pixels and a pan from the
 * widget's centre; the tests map points both ways, build a first placement from a widget size and
 * zoom one about a cursor.
 */
#include "viewport/stroke/UvPlacement.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tsln {
namespace {

TEST(UvPlacementTest, WidgetAndUvPointsMapBothWays)
{
    const UvPlacement p{300.0, 200.0, 128.0, 10.0, -6.0};
    // The square's corners: top-left (150 + 10 - 64, 100 - 6 - 64).
    EXPECT_EQ(uvToWidget(p, {0.0, 0.0}), QPointF(96.0, 30.0));
    EXPECT_EQ(uvToWidget(p, {1.0, 1.0}), QPointF(224.0, 158.0));
    EXPECT_EQ(uvSquareRect(p), QRectF(96.0, 30.0, 128.0, 128.0));
    for (const QPointF uv : {QPointF(0.25, 0.75), QPointF(-0.5, 2.0), QPointF(0.999, 0.0)}) {
        const QPointF back = widgetToUv(p, uvToWidget(p, uv));
        EXPECT_NEAR(back.x(), uv.x(), 1e-12);
        EXPECT_NEAR(back.y(), uv.y(), 1e-12);
    }
    // The right and bottom edges belong to no texel.
    EXPECT_TRUE(insideUvSquare({0.0, 0.999999}));
    EXPECT_FALSE(insideUvSquare(widgetToUv(p, {224.0, 100.0}))); // u = 1.0 exactly
    EXPECT_FALSE(insideUvSquare({0.5, 1.0}));
    EXPECT_FALSE(insideUvSquare({-1e-9, 0.5}));
}

TEST(UvPlacementTest, TheFirstFitCentresASquareInsideTheShorterSide)
{
    struct Case
    {
        double w, h, side;
    };
    // The side is the shorter widget side less 32, but at least 64: 150 gives 118, while 90 would
    // give 58 and is raised to 64. In the 40 wide widget the square therefore overhangs, and it is
    // still centred.
    for (const Case& c : {Case{200, 150, 118}, Case{90, 90, 64}, Case{40, 300, 64}, Case{1000, 800, 768}}) {
        const UvPlacement p = fittedPlacement(c.w, c.h);
        EXPECT_EQ(p.zoom, c.side) << c.w << "x" << c.h;
        const QRectF square = uvSquareRect(p);
        EXPECT_EQ(square.center(), QPointF(c.w / 2, c.h / 2));
    }
}

TEST(UvPlacementTest, WheelZoomKeepsThePointUnderTheCursor)
{
    struct Case
    {
        double zoom;
        int delta;
        double expectedZoom;
    };
    // A delta of 120 scales by 1.15, other deltas by a power of it: -480 takes 40 to about 22.9,
    // which the lower clamp lifts to 32.
    const Case cases[] = {
        {512.0, 120, 512.0 * 1.15},
        {512.0, -240, 512.0 / (1.15 * 1.15)},
        {512.0, 60, 512.0 * std::sqrt(1.15)}, // a high-resolution wheel's half notch
        {60000.0, 1200, 65536.0},             // clamped at the top
        {40.0, -480, 32.0},                   // and at the bottom
        {32.0, -120, 32.0},                   // already at the clamp: nothing moves
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        const UvPlacement before{256.0, 256.0, c.zoom, 17.0, -9.0};
        const QPointF cursor(201.0, 44.5);
        const UvPlacement after = zoomedAt(before, cursor, c.delta);
        EXPECT_NEAR(after.zoom, c.expectedZoom, 1e-9 * c.expectedZoom);
        const QPointF uvBefore = widgetToUv(before, cursor);
        const QPointF uvAfter = widgetToUv(after, cursor);
        // This holds in the clamped cases too, so the pan has to follow the zoom really reached,
        // not the one asked for.
        EXPECT_NEAR(uvAfter.x(), uvBefore.x(), 1e-9);
        EXPECT_NEAR(uvAfter.y(), uvBefore.y(), 1e-9);
        EXPECT_EQ(after.width, before.width);
    }
}

} // namespace
} // namespace tsln
