#pragma once

#include <array>
#include <vector>

namespace tsln {

// A user-editable response curve on 0..1: a Catmull-Rom spline through control points, sampled into
// a 257-entry table so that per-dab evaluation is one lookup and one lerp.
struct CubicCurve
{
    struct Point
    {
        float x = 0.0f;
        float y = 0.0f;
    };

    static constexpr int kLutSize = 257;

    std::vector<Point> controlPoints; // strictly increasing x, at least two points
    std::array<float, kLutSize> lut{}; // curve at x = i / 256, each in 0..1
    bool isIdentity = true; // every point lies on y = x: sensors bypass the table

    CubicCurve(); // (0, 0), (1, 1)

    // Sorts the points by x and pushes apart x values closer than 1e-6; fewer than two points give
    // the identity. Rebuilds the table.
    void setControlPoints(std::vector<Point> points);
    float evaluate(float x) const;
    void rebuildLut();

    static float catmullRom(float p0, float p1, float p2, float p3, float t);
};

} // namespace tsln
