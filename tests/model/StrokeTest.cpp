#include "model/Stroke.h"

#include <gtest/gtest.h>

using tsln::Stroke;

TEST(StrokeTest, InactiveStrokeProducesNothingAndKeepsItsPosition)
{
    Stroke stroke;
    EXPECT_FALSE(stroke.active);
    EXPECT_TRUE(stroke.addSample({100.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 1.0f, 1.0f).empty());
    EXPECT_EQ(stroke.lastScreen, (Stroke::ScreenPos{0.0f, 0.0f}));

    stroke.begin({5.0f, 6.0f}, {1.0f, 2.0f, 3.0f});
    stroke.end();
    EXPECT_FALSE(stroke.active);
    EXPECT_EQ(stroke.lastScreen, (Stroke::ScreenPos{5.0f, 6.0f}));
    EXPECT_EQ(stroke.lastSurface, (Stroke::SurfacePos{1.0f, 2.0f, 3.0f}));
    EXPECT_TRUE(stroke.addSample({100.0f, 0.0f}, {}, 1.0f, 1.0f).empty());
    EXPECT_EQ(stroke.lastScreen, (Stroke::ScreenPos{5.0f, 6.0f}));

    // A later begin overwrites both positions; firstDab and setLast leave `active` alone.
    stroke.begin({7.0f, 8.0f}, {0.0f, 0.0f, 1.0f});
    EXPECT_EQ(stroke.lastScreen, (Stroke::ScreenPos{7.0f, 8.0f}));
    stroke.end();
    const Stroke::Dab first = stroke.firstDab({1.0f, 1.0f}, {2.0f, 2.0f, 2.0f});
    EXPECT_FALSE(stroke.active);
    EXPECT_EQ(first.screen, stroke.lastScreen);
    EXPECT_EQ(first.surface, (Stroke::SurfacePos{2.0f, 2.0f, 2.0f}));
}

TEST(StrokeTest, SamplesAreSpacedFromTheLastDabWithoutCarryingTheRemainder)
{
    Stroke stroke;
    stroke.begin({0.0f, 0.0f}, {0.0f, 0.0f, 0.0f});
    auto dabs = stroke.addSample({10.0f, 0.0f}, {0.0f, 10.0f, 20.0f}, 2.0f, 2.0f);
    ASSERT_EQ(dabs.size(), 2u);
    EXPECT_FLOAT_EQ(dabs[0].screen[0], 4.0f);
    EXPECT_FLOAT_EQ(dabs[1].screen[0], 8.0f);
    // The surface point follows the straight line in world space.
    EXPECT_FLOAT_EQ(dabs[0].surface[1], 4.0f);
    EXPECT_FLOAT_EQ(dabs[1].surface[2], 16.0f);
    EXPECT_EQ(stroke.lastScreen, dabs[1].screen);
    EXPECT_EQ(stroke.lastSurface, dabs[1].surface);

    dabs = stroke.addSample({12.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 4.0f, 1.0f);
    ASSERT_EQ(dabs.size(), 1u);
    EXPECT_FLOAT_EQ(dabs[0].screen[0], 12.0f);

    // Closer than one step: nothing, and the last position stays.
    EXPECT_TRUE(stroke.addSample({14.0f, 0.0f}, {}, 4.0f, 1.0f).empty());
    EXPECT_EQ(stroke.lastScreen, (Stroke::ScreenPos{12.0f, 0.0f}));

    // Diagonal: the step is measured along the line.
    stroke.begin({0.0f, 0.0f}, {});
    dabs = stroke.addSample({3.0f, 4.0f}, {}, 2.5f, 1.0f);
    ASSERT_EQ(dabs.size(), 2u);
    EXPECT_FLOAT_EQ(dabs[0].screen[0], 1.5f);
    EXPECT_FLOAT_EQ(dabs[0].screen[1], 2.0f);
}

TEST(StrokeTest, ZeroStepBecomesTheSmallestStepAndStaysBounded)
{
    Stroke stroke;
    stroke.begin({0.0f, 0.0f}, {});
    auto dabs = stroke.addSample({0.05f, 0.0f}, {}, 0.0f, 3.0f);
    EXPECT_NEAR(static_cast<double>(dabs.size()), 5000.0, 1.0);
    EXPECT_NEAR(dabs.front().screen[0], 0.00001f, 1e-9f);

    // A long segment at that step would need a billion dabs; the sample is cut at the bound.
    stroke.begin({0.0f, 0.0f}, {});
    dabs = stroke.addSample({10000.0f, 0.0f}, {}, 0.0f, 0.0f);
    EXPECT_EQ(dabs.size(), Stroke::kMaxDabsPerSample);
    EXPECT_EQ(stroke.lastScreen, dabs.back().screen);
}
