#include "model/CubicCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using tsln::CubicCurve;
using Points = std::vector<CubicCurve::Point>;

namespace {

// Reference sampler written apart from the curve: the segment is found by counting interior points
// left of t, and the spline is evaluated in Hermite form with Catmull-Rom tangents, in double.
double referenceSample(const Points& p, double t)
{
    const std::size_t n = p.size();
    std::size_t j = 0;
    for (std::size_t k = 1; k + 1 < n; ++k)
        if (p[k].x < t)
            j = k;
    const double y1 = p[j].y;
    const double y2 = p[j + 1].y;
    const double y0 = j > 0 ? p[j - 1].y : 2.0 * y1 - y2;
    const double y3 = j + 2 < n ? p[j + 2].y : 2.0 * y2 - y1;
    const double u = (t - p[j].x) / std::max<double>(p[j + 1].x - p[j].x, 1e-9);
    const double m1 = (y2 - y0) / 2.0;
    const double m2 = (y3 - y1) / 2.0;
    const double u2 = u * u;
    const double u3 = u2 * u;
    const double v = (2 * u3 - 3 * u2 + 1) * y1 + (u3 - 2 * u2 + u) * m1 + (-2 * u3 + 3 * u2) * y2 +
                     (u3 - u2) * m2;
    return std::clamp(v, 0.0, 1.0);
}

CubicCurve curveOf(const Points& points)
{
    CubicCurve curve;
    curve.setControlPoints(points);
    return curve;
}

} // namespace

TEST(CubicCurveTest, TableMatchesAnIndependentSplineForSeveralCurves)
{
    const std::vector<Points> curves = {
        {{0.0f, 0.0f}, {1.0f, 1.0f}},
        {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}},
        {{0.0f, 1.0f}, {0.3f, 0.2f}, {0.7f, 0.9f}, {1.0f, 0.1f}},
        {{0.2f, 0.5f}, {0.6f, 0.8f}, {0.9f, 0.3f}}, // extrapolates on both ends
        {{0.0f, 0.0f}, {0.1f, 1.3f}, {0.2f, -0.4f}, {1.0f, 1.0f}}, // overshoots: clamped
        {{-0.5f, 0.2f}, {0.25f, 0.6f}, {0.75f, 0.65f}, {1.5f, 0.9f}}, // points outside 0..1
    };
    for (const Points& points : curves) {
        SCOPED_TRACE(::testing::Message() << points.size() << " points starting at x=" << points[0].x);
        const CubicCurve curve = curveOf(points);
        for (int i = 0; i < CubicCurve::kLutSize; ++i)
            ASSERT_NEAR(curve.lut[i], referenceSample(points, i / 256.0), 2e-6) << "entry " << i;
    }
}

TEST(CubicCurveTest, TableHoldsHandComputedValues)
{
    // Identity with mirrored ends is linear: every entry is i / 256.
    const CubicCurve identity;
    for (int i = 0; i < CubicCurve::kLutSize; ++i)
        ASSERT_FLOAT_EQ(identity.lut[i], i / 256.0f);

    // A peak at 0.5: halfway up the first segment the spline reads 0.625.
    const CubicCurve peak = curveOf({{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}});
    EXPECT_FLOAT_EQ(peak.lut[64], 0.625f);
    EXPECT_FLOAT_EQ(peak.lut[128], 1.0f);

    // First point at x = 0.2: the first segment extrapolates leftwards, then clamps.
    EXPECT_FLOAT_EQ(curveOf({{0.2f, 0.5f}, {1.0f, 1.0f}}).lut[0], 0.375f);
    EXPECT_FLOAT_EQ(curveOf({{0.2f, 0.0f}, {1.0f, 1.0f}}).lut[0], 0.0f);
}

TEST(CubicCurveTest, TableStaysWithinZeroToOneForUnboundedPoints)
{
    // Points are not clamped, and a stored value too large for a float reads as infinite. The
    // spline then yields inf - inf; the table and every evaluation must still stay in 0..1.
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Points> curves = {
        {{0.0f, 0.0f}, {0.5f, inf}, {1.0f, 1.0f}},
        {{0.0f, -inf}, {0.5f, inf}, {1.0f, 0.5f}},
        {{-inf, 0.2f}, {1.0f, 1.0f}},
        {{0.0f, 0.3f}, {inf, 0.7f}},
    };
    for (const Points& points : curves) {
        const CubicCurve curve = curveOf(points);
        for (int i = 0; i < CubicCurve::kLutSize; ++i) {
            ASSERT_GE(curve.lut[i], 0.0f) << "entry " << i;
            ASSERT_LE(curve.lut[i], 1.0f) << "entry " << i;
        }
        for (float x : {0.1f, 0.5f, 0.9f}) {
            const float y = curve.evaluate(x);
            EXPECT_TRUE(y >= 0.0f && y <= 1.0f) << x << " gives " << y;
        }
    }
}

TEST(CubicCurveTest, ControlPointsAreNormalised)
{
    struct Case
    {
        const char* what;
        Points in;
        Points out;
    };
    const std::vector<Case> cases = {
        {"no point", {}, {{0.0f, 0.0f}, {1.0f, 1.0f}}},
        {"one point", {{0.3f, 0.9f}}, {{0.0f, 0.0f}, {1.0f, 1.0f}}},
        {"equal x pushed apart", {{0.5f, 0.2f}, {0.5f, 0.9f}}, {{0.5f, 0.2f}, {0.5f + 0.000001f, 0.9f}}},
        {"three equal x step from the adjusted one",
         {{0.5f, 0.1f}, {0.5f, 0.1f}, {0.5f, 0.1f}},
         {{0.5f, 0.1f}, {0.5f + 0.000001f, 0.1f}, {(0.5f + 0.000001f) + 0.000001f, 0.1f}}},
        {"out of order sorted", {{1.0f, 1.0f}, {0.0f, 0.3f}}, {{0.0f, 0.3f}, {1.0f, 1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CubicCurve curve = curveOf(c.in);
        ASSERT_EQ(curve.controlPoints.size(), c.out.size());
        for (std::size_t i = 0; i < c.out.size(); ++i) {
            EXPECT_EQ(curve.controlPoints[i].x, c.out[i].x) << i;
            EXPECT_EQ(curve.controlPoints[i].y, c.out[i].y) << i;
        }
    }
    // The sorted curve's table is built from the sorted points: it starts at 0.3.
    EXPECT_FLOAT_EQ(curveOf({{1.0f, 1.0f}, {0.0f, 0.3f}}).lut[0], 0.3f);
}

TEST(CubicCurveTest, IdentityFlagUsesTheTolerance)
{
    struct Case
    {
        Points points;
        bool identity;
    };
    const std::vector<Case> cases = {
        {{{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}}, true},
        {{{0.0f, 0.0f}, {0.5f, 0.500008f}, {1.0f, 1.0f}}, true},
        {{{0.0f, 0.0f}, {0.5f, 0.50002f}, {1.0f, 1.0f}}, false},
        {{{0.0f, 1.0f}, {1.0f, 0.0f}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(curveOf(c.points).isIdentity, c.identity) << c.points[1].y;
    EXPECT_TRUE(CubicCurve().isIdentity);
}

TEST(CubicCurveTest, EvaluateInterpolatesTheTableAndClampsItsInput)
{
    const CubicCurve curve = curveOf({{0.0f, 0.9f}, {0.4f, 0.1f}, {1.0f, 0.6f}});
    EXPECT_EQ(curve.evaluate(-1.0f), curve.lut[0]);
    EXPECT_EQ(curve.evaluate(0.0f), curve.lut[0]);
    EXPECT_EQ(curve.evaluate(2.0f), curve.lut[256]);
    EXPECT_EQ(curve.evaluate(1.0f), curve.lut[256]);
    EXPECT_EQ(curve.evaluate(0.5f), curve.lut[128]);
    EXPECT_EQ(curve.evaluate(std::numeric_limits<float>::quiet_NaN()), curve.lut[0]);
    for (int k : {0, 17, 100, 255}) {
        const float x = (k + 0.25f) / 256.0f;
        EXPECT_NEAR(curve.evaluate(x), 0.75f * curve.lut[k] + 0.25f * curve.lut[k + 1], 1e-6f) << k;
    }
}

TEST(CubicCurveTest, CatmullRomFormula)
{
    // Hits its two middle values at the ends and follows the Hermite form between them.
    EXPECT_FLOAT_EQ(CubicCurve::catmullRom(3.0f, 1.0f, 2.0f, 7.0f, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(CubicCurve::catmullRom(3.0f, 1.0f, 2.0f, 7.0f, 1.0f), 2.0f);
    // u = 0.5: 0.5*y1 + 0.125*m1 + 0.5*y2 - 0.125*m2 with m1 = (2-3)/2, m2 = (7-1)/2.
    EXPECT_FLOAT_EQ(CubicCurve::catmullRom(3.0f, 1.0f, 2.0f, 7.0f, 0.5f),
                    0.5f + 0.125f * -0.5f + 1.0f - 0.125f * 3.0f);
}
