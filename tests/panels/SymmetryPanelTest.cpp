// The symmetry window's arithmetic: where the radial diagram puts its dots, and the extent of the
// axis positions for a mesh.
#include "panels/SymmetryPanel.h"

#include "mesh/Mesh.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <numbers>
#include <vector>

using namespace tsln;

TEST(SymmetryPanelTest, RadialDotsFollowCountAndSpanClockwiseFromTheTop)
{
    const struct
    {
        int count;
        float span;
        std::vector<double> angles; // degrees, screen y down
    } cases[] = {
        {1, 360.0f, {-90}},
        {0, 360.0f, {-90}},
        {-4, 90.0f, {-90}},
        {6, 360.0f, {-90, -30, 30, 90, 150, 210}},
        {4, 180.0f, {-90, -45, 0, 45}},
        {2, 0.0f, {-90, -89.5}},     // the span clamps to 1..360
        {2, 720.0f, {-90, 90}},
        {3, std::nanf(""), {-90, 30, 150}},
    };
    const QPointF centre(48, 48);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " over " << c.span);
        const std::vector<QPointF> dots = radialDotCentres(c.count, c.span, centre, 36.0);
        ASSERT_EQ(dots.size(), c.angles.size());
        for (std::size_t i = 0; i < dots.size(); ++i) {
            const double a = c.angles[i] * std::numbers::pi / 180.0;
            EXPECT_NEAR(dots[i].x(), 48 + 36 * std::cos(a), 1e-9) << i;
            EXPECT_NEAR(dots[i].y(), 48 + 36 * std::sin(a), 1e-9) << i;
        }
    }
    // The first dot is always at the top.
    EXPECT_NEAR(radialDotCentres(6, 360.0f, centre, 36.0)[0].y(), 12.0, 1e-9);
}

TEST(SymmetryPanelTest, TheSceneExtentIsTheLargestHalfSizeOfTheBounds)
{
    const struct
    {
        std::array<float, 3> min, max;
        float extent;
    } cases[] = {
        {{-5, -1, 0}, {5, 1, 0.5f}, 5.0f},
        {{0, 0, -2}, {0, 0, 2}, 2.0f},            // flat in x and y, deep in z
        {{1, 1, 1}, {1, 1, 1}, 1.0f},             // no extent
        {{-0.005f, 0, 0}, {0.005f, 0.002f, 0}, 0.005f},
        {{FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX}, 1.0f}, // empty mesh
        {{3, -1, 0}, {1, 1, 0}, 1.0f},            // a negative x half-size counts as 0
        {{-FLT_MAX, 0, 0}, {FLT_MAX, 0.5f, 0}, 0.25f}, // an infinite size is not used
    };
    for (const auto& c : cases) {
        Mesh mesh;
        for (int k = 0; k < 3; ++k) {
            mesh.boundsMin[k] = c.min[std::size_t(k)];
            mesh.boundsMax[k] = c.max[std::size_t(k)];
        }
        EXPECT_FLOAT_EQ(symmetrySceneExtent(mesh), c.extent) << c.extent;
    }
}
