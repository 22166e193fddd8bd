// The light panel's angle arithmetic: a light's direction as the azimuth and elevation the panel
// shows, and back.
#include "panels/LightEnvironmentPanel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tsln;

TEST(LightEnvironmentPanelTest, DirectionsShowAsAzimuthAndElevation)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        std::array<float, 3> direction;
        float azimuth, elevation;
    } cases[] = {
        {{0.5f, 1.0f, 0.7f}, 35.54f, 49.30f},   // the default key light, length 1.32
        {{0.0f, 0.0f, 0.0f}, 0.0f, 0.0f},       // no direction
        {{1e-5f, 0.0f, 0.0f}, 0.0f, 0.0f},      // below 1e-4 in length
        {{0.0f, 1.0f, 0.0f}, 0.0f, 90.0f},      // straight up
        {{0.0f, -3.0f, 0.0f}, 0.0f, -90.0f},
        {{0.0f, 0.0f, 1.0f}, 0.0f, 0.0f},       // +z is azimuth 0
        {{1.0f, 0.0f, 0.0f}, 90.0f, 0.0f},      // +x is 90
        {{0.0f, 0.0f, -1.0f}, 180.0f, 0.0f},
        {{-1.0f, 0.0f, 0.0f}, 270.0f, 0.0f},    // a negative x lies beyond 180
        {{-0.7f, 0.4f, -0.3f}, 246.80f, 27.71f}, // the default fill light
        {{3e30f, 3e30f, 0.0f}, 90.0f, 45.0f},   // would overflow when squared
        {{kNaN, 1.0f, 0.0f}, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.direction[0] << ", " << c.direction[1] << ", " << c.direction[2]);
        const LightAngles angles = lightAnglesFromDirection(c.direction);
        EXPECT_NEAR(angles.azimuth, c.azimuth, 0.01f);
        EXPECT_NEAR(angles.elevation, c.elevation, 0.01f);
        EXPECT_GE(angles.azimuth, 0.0f);
        EXPECT_LT(angles.azimuth, 360.0f);
    }
}

// Angles give a unit vector that reads back as the same angles (away from the poles, where the
// azimuth is lost).
TEST(LightEnvironmentPanelTest, AnglesGiveUnitDirectionsThatReadBack)
{
    for (float azimuth = 0.0f; azimuth < 360.0f; azimuth += 22.5f) {
        for (float elevation : {-80.0f, -30.0f, 0.0f, 12.0f, 49.0f, 85.0f}) {
            SCOPED_TRACE(testing::Message() << azimuth << " " << elevation);
            const std::array<float, 3> d = lightDirectionFromAngles(azimuth, elevation);
            EXPECT_NEAR(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1.0f, 1e-6f);
            const LightAngles back = lightAnglesFromDirection(d);
            EXPECT_NEAR(back.azimuth, azimuth, 1e-3f);
            EXPECT_NEAR(back.elevation, elevation, 1e-3f);
        }
    }
    const std::array<float, 3> flat = lightDirectionFromAngles(30.0f, 0.0f);
    EXPECT_NEAR(flat[0], 0.5f, 1e-6f);
    EXPECT_EQ(flat[1], 0.0f);
    EXPECT_NEAR(flat[2], std::sqrt(3.0f) / 2.0f, 1e-6f);
}
