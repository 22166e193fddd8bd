// The reprojection falloff cosines across the normal-angle ranges.
#include "render/UvProjectionPasses.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tsln::render {
namespace {

TEST(UvProjectionPassesTest, FalloffCosinesFadeOverTheLastTwentyDegrees)
{
    const float rad = 0.017453292f;
    struct Case
    {
        float angle, inner, outer;
    };
    const Case cases[] = {
        {0.5f, 0.99984771f, 1.0f},                          // below 1 degree
        {20.0f, std::cos(20.0f * rad), 1.0f},               // no full-coverage zone
        {15.0f, std::cos(15.0f * rad), 1.0f},
        {80.0f, std::cos(80.0f * rad), std::cos(60.0f * rad)},
        {90.0f, std::cos(90.0f * rad), std::cos(70.0f * rad)},
        {120.0f, -4.371139e-8f, std::cos(100.0f * rad)},    // beyond 90: inner stays at 90 degrees
    };
    for (const Case& c : cases) {
        const auto f = UvProjectionPasses::falloffCosines(c.angle);
        EXPECT_NEAR(f.inner, c.inner, 1e-6f) << c.angle;
        EXPECT_NEAR(f.outer, c.outer, 1e-6f) << c.angle;
    }
}

} // namespace
} // namespace tsln::render
