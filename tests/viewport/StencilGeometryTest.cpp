// Stencil placement and handles on the CPU: base size, handle order and reach, scale limits, snap.
#include "viewport/StencilGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tsln::stencil {
namespace {

TEST(StencilGeometry, BaseSizeIsFortyPercentOfTheShorterSideWithTheImagesAspect)
{
    struct Case
    {
        QSizeF viewport;
        QSize image;
        QSizeF expected;
    };
    const Case cases[] = {
        {{800, 600}, {}, {240, 240}},
        {{800, 600}, {400, 200}, {240, 120}},
        {{800, 600}, {100, 300}, {80, 240}},
        {{30, 30}, {}, {16, 16}},
        {{600, 800}, {50, 50}, {240, 240}},
    };
    for (const Case& c : cases) {
        const QSizeF got = baseSize(c.viewport, c.image);
        EXPECT_NEAR(got.width(), c.expected.width(), 1e-9) << c.viewport.width() << "x" << c.viewport.height();
        EXPECT_NEAR(got.height(), c.expected.height(), 1e-9);
    }
}

TEST(StencilGeometry, HandlesAreHitRotationFirstThenCornersThenCentre)
{
    Placement p{{400, 300}, 1.0f, 0.0f, {240, 120}};
    const auto c = p.corners();
    EXPECT_EQ(c[0], QPointF(280, 240));
    EXPECT_EQ(c[2], QPointF(520, 360));
    EXPECT_EQ(p.rotationHandle(), QPointF(400, 214));

    struct Case
    {
        const char* what;
        QPointF press;
        DragMode mode;
    };
    const Case cases[] = {
        {"corner at 11 px", QPointF(280 + 11, 240), DragMode::Scale},
        {"corner at 11.5 px inside", QPointF(280 + 11.5, 240), DragMode::None},
        {"rotation handle", QPointF(400, 214 + 10), DragMode::Rotate},
        {"centre", QPointF(405, 305), DragMode::Move},
        {"interior", QPointF(350, 330), DragMode::None},
    };
    for (const Case& k : cases)
        EXPECT_EQ(p.hitTest(k.press), k.mode) << k.what;

    // A small stencil puts corners and centre within reach of each other: the corner wins. The
    // rotation handle, 26 px out, can share reach with the centre only at scale 0.
    Placement tiny{{100, 100}, 0.05f, 0.0f, {240, 240}}; // 12 x 12 on screen
    EXPECT_EQ(tiny.hitTest(QPointF(106, 106)), DragMode::Scale); // ~8.5 px from the centre
    EXPECT_EQ(tiny.hitTest(QPointF(100, 100)), DragMode::Scale); // 8.5 px from every corner
    Placement flat{{100, 100}, 0.0f, 0.0f, {240, 240}};
    EXPECT_EQ(flat.rotationHandle(), QPointF(100, 74));
    EXPECT_EQ(flat.hitTest(QPointF(100, 84)), DragMode::Rotate); // 10 px from the handle, 16 from the centre
}

TEST(StencilGeometry, DragsScaleWithinLimitsRotateWithSnapAndMove)
{
    const QPointF centre(100, 100);
    DragStart scale = beginDrag(DragMode::Scale, QPointF(150, 100), centre, 1.0f, 0.0f);
    QPointF c = centre;
    float s = 1.0f, r = 0.0f;
    applyDrag(scale, QPointF(200, 100), false, c, s, r);
    EXPECT_FLOAT_EQ(s, 2.0f);
    applyDrag(scale, centre, false, c, s, r); // through the centre
    EXPECT_FLOAT_EQ(s, kMinScale);
    applyDrag(scale, QPointF(100000, 100), false, c, s, r);
    EXPECT_FLOAT_EQ(s, kMaxScale);

    DragStart rotate = beginDrag(DragMode::Rotate, QPointF(150, 100), centre, 1.0f, 0.0f);
    const double twenty = 20.0 * std::numbers::pi / 180.0;
    const QPointF at20(100 + 50 * std::cos(twenty), 100 + 50 * std::sin(twenty));
    applyDrag(rotate, at20, false, c, s, r);
    EXPECT_NEAR(r, twenty, 1e-5);
    applyDrag(rotate, at20, true, c, s, r);
    EXPECT_NEAR(r, 15.0 * std::numbers::pi / 180.0, 1e-5);

    DragStart move = beginDrag(DragMode::Move, QPointF(102, 98), centre, 1.0f, 0.0f);
    applyDrag(move, QPointF(132, 78), false, c, s, r);
    EXPECT_EQ(c, QPointF(130, 80));
}

} // namespace
} // namespace tsln::stencil
