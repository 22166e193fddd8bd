#include "model/CubicCurve.h"

#include <algorithm>
#include <cmath>

namespace tsln {

namespace {

constexpr float kMinXGap = 0.000001f;
constexpr float kIdentityTolerance = 0.00001f;

// Points are not bounded, so the spline can meet inf - inf; NaN lands on 0 so that every table
// entry and every evaluation stays within 0..1.
float clamp01(float v)
{
    return v > 0.0f ? std::min(v, 1.0f) : 0.0f;
}

} // namespace

CubicCurve::CubicCurve() : controlPoints{{0.0f, 0.0f}, {1.0f, 1.0f}}
{
    rebuildLut();
}

void CubicCurve::setControlPoints(std::vector<Point> points)
{
    if (points.size() < 2) {
        points = {{0.0f, 0.0f}, {1.0f, 1.0f}};
    } else {
        std::stable_sort(points.begin(), points.end(),
                         [](const Point& a, const Point& b) { return a.x < b.x; });
        for (std::size_t i = 1; i < points.size(); ++i) {
            if (points[i].x - points[i - 1].x < kMinXGap)
                points[i].x = points[i - 1].x + kMinXGap;
        }
    }
    controlPoints = std::move(points);
    rebuildLut();
}

float CubicCurve::evaluate(float x) const
{
    // Written so that NaN lands on the first entry rather than indexing with it.
    if (!(x > 0.0f))
        return lut[0];
    if (x >= 1.0f)
        return lut[kLutSize - 1];
    const float s = 256.0f * x;
    const int k = std::clamp(static_cast<int>(std::floor(s)), 0, 255);
    const float f = s - static_cast<float>(k);
    return clamp01(lut[k] * (1.0f - f) + lut[k + 1] * f);
}

void CubicCurve::rebuildLut()
{
    const std::vector<Point>& p = controlPoints;
    isIdentity = std::all_of(p.begin(), p.end(), [](const Point& pt) {
        return std::fabs(pt.y - pt.x) <= kIdentityTolerance;
    });

    const std::size_t n = p.size();
    if (n < 2) {
        // Only reachable by editing the points directly; behave as the identity.
        for (int i = 0; i < kLutSize; ++i)
            lut[i] = static_cast<float>(i) / 256.0f;
        return;
    }
    for (int i = 0; i < kLutSize; ++i) {
        const float t = static_cast<float>(i) / 256.0f;
        std::size_t j = 0;
        while (j + 1 < n - 1 && t > p[j + 1].x)
            ++j;
        const float u = (t - p[j].x) / std::max(p[j + 1].x - p[j].x, 0.000000001f);
        const float p1 = p[j].y;
        const float p2 = p[j + 1].y;
        const float p0 = j > 0 ? p[j - 1].y : 2.0f * p1 - p2;
        const float p3 = j + 2 < n ? p[j + 2].y : 2.0f * p2 - p1;
        lut[i] = clamp01(catmullRom(p0, p1, p2, p3, u));
    }
}

float CubicCurve::catmullRom(float p0, float p1, float p2, float p3, float t)
{
    const float t2 = t * t;
    const float t3 = t2 * t;
    return 0.5f * (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * t2 +
                   (3.0f * p1 - p0 - 3.0f * p2 + p3) * t3);
}

} // namespace tsln
