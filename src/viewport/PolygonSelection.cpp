/*
 * Builds a byte mask of the texels that fall inside a polygon, measured either in widget pixels or
 * in UV units. The screen form walks the covered texels twice: unless select-through is on, a
 * first pass records the nearest camera distance per pixel, and a second tests each surface point
 * against the polygon and that record. Both passes project through the same code, so their pixel
 * indices and distances can be compared directly. Both forms reject points by bounding box before
 * the costlier even-odd test, and return an empty mask rather than a zeroed one for unusable
 * input.
 */
#include "viewport/PolygonSelection.h"

#include <algorithm>
#include <cmath>

namespace tsln::polygon_selection {

bool insideEvenOdd(float x, float y, const std::vector<QPointF>& polygon)
{
    bool inside = false;
    const size_t n = polygon.size();
    // Starting j at the last vertex brings in the closing edge. For an empty polygon n - 1 wraps
    // around, but the loop body never runs.
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const float xi = float(polygon[i].x()), yi = float(polygon[i].y());
        const float xj = float(polygon[j].x()), yj = float(polygon[j].y());
        // The strict comparison on both ends counts a vertex shared by two edges once, and it
        // rules out yi == yj, so the division is never by zero. In the unit square, the point
        // (0.5, 0.5) crosses the edge at x = 1 but not the one at x = 0: one flip, inside.
        if ((y < yi) != (y < yj) && x < (y - yi) * (xj - xi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

float depthToleranceForDiagonal(float diagonal)
{
    if (diagonal < 0.0f)
        return 0.001f;
    // A diagonal of 2 gives 0.008; a diagonal of 0.01 would give 0.00004 and is raised to 0.0001.
    return std::max(1e-4f, 0.004f * diagonal);
}

namespace {

struct Bounds
{
    float x0, y0, x1, y1;
    bool contains(float x, float y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// Reads the first vertex unconditionally, so the polygon must not be empty; both callers have
// already required three points.
Bounds boundsOf(const std::vector<QPointF>& polygon)
{
    Bounds b{float(polygon[0].x()), float(polygon[0].y()), float(polygon[0].x()), float(polygon[0].y())};
    for (const QPointF& p : polygon) {
        b.x0 = std::min(b.x0, float(p.x()));
        b.y0 = std::min(b.y0, float(p.y()));
        b.x1 = std::max(b.x1, float(p.x()));
        b.y1 = std::max(b.y1, float(p.y()));
    }
    return b;
}

// A surface point as the camera sees it.
struct Projected
{
    bool valid = false;
    float sx = 0.0f, sy = 0.0f; // widget pixels
    float distance = 0.0f;
    bool facing = true;
    int px = -1, py = -1; // truncated pixel, -1 when off screen
};

class Projector
{
public:
    explicit Projector(const ScreenInputs& in) : m_in(in) {}

    Projected project(const QVector3D& p, const QVector3D* normal) const
    {
        Projected out;
        const QVector4D clip = m_in.viewProj * QVector4D(p, 1.0f);
        // Rejects points at or behind the eye, where the divide would blow up or flip the image.
        // Written as a negation so that a NaN w is rejected too.
        if (!(clip.w() > 1e-6f))
            return out;
        const float nx = clip.x() / clip.w();
        const float ny = clip.y() / clip.w();
        out.valid = true;
        out.sx = (nx * 0.5f + 0.5f) * float(m_in.width);
        // Clip space has y up and the widget has y down, hence the flip. In an 800 x 600 widget,
        // (0.5, 0.5) after the divide lands at (600, 150).
        out.sy = (1.0f - (ny * 0.5f + 0.5f)) * float(m_in.height);
        out.distance = (p - m_in.eye).length();
        // Without a normal, a point counts as facing the camera.
        out.facing = !normal || QVector3D::dotProduct(m_in.eye - p, *normal) > 0.0f;
        // The range is checked while still in floats, because converting an out-of-range float to
        // int is undefined. With a width of 800, 799.6 becomes pixel 799 and 800.0 is off screen.
        const float tx = std::trunc(out.sx), ty = std::trunc(out.sy);
        if (tx >= 0.0f && ty >= 0.0f && tx <= float(m_in.width - 1) && ty <= float(m_in.height - 1)) {
            out.px = int(tx);
            out.py = int(ty);
        }
        return out;
    }

private:
    const ScreenInputs& m_in;
};

// Reflects one coordinate. A position is reflected about the plane (3 across a plane at 1 becomes
// -1), while a direction has no location and only changes sign.
QVector3D mirrored(QVector3D v, int axis, float plane, bool isDirection)
{
    v[axis] = isDirection ? -v[axis] : 2.0f * plane - v[axis];
    return v;
}

} // namespace

std::vector<std::uint8_t> screenPolygonMask(const std::vector<QPointF>& polygon, const ScreenInputs& in)
{
    const int res = in.resolution;
    if (polygon.size() < 3 || res <= 0 || !in.positions || !in.coverage || in.width < 1 || in.height < 1)
        return {};
    const size_t texels = size_t(res) * size_t(res);
    // Positions may be larger than needed, but coverage must match the resolution exactly.
    if (in.positions->size() < texels * 4 || in.coverage->size() != texels)
        return {};
    const bool useNormals = in.normals && in.normals->size() >= texels * 4;
    // Keeps the axis a valid component index for the vector access in mirrored().
    const int axis = std::clamp(in.mirrorAxis, 0, 2);
    const Projector projector(in);
    const std::vector<float>& pos = *in.positions;
    auto positionOf = [&](size_t t) { return QVector3D(pos[4 * t], pos[4 * t + 1], pos[4 * t + 2]); };
    auto normalOf = [&](size_t t) {
        const std::vector<float>& n = *in.normals;
        return QVector3D(n[4 * t], n[4 * t + 1], n[4 * t + 2]);
    };

    std::vector<float> depth;
    if (!in.selectThrough) {
        // 1e30 stands for a pixel that no surface point has reached.
        depth.assign(size_t(in.width) * size_t(in.height), 1e30f);
        for (size_t t = 0; t < texels; ++t) {
            if ((*in.coverage)[t] <= kMinCoverage)
                continue;
            const QVector3D n = useNormals ? normalOf(t) : QVector3D();
            const Projected pr = projector.project(positionOf(t), useNormals ? &n : nullptr);
            // Back-facing points must not hide the front, and an off-screen pixel of -1 would
            // index outside the buffer.
            if (!pr.valid || !pr.facing || pr.px < 0)
                continue;
            float& d = depth[size_t(pr.py) * size_t(in.width) + size_t(pr.px)];
            d = std::min(d, pr.distance);
        }
    }

    const Bounds box = boundsOf(polygon);
    auto selected = [&](const QVector3D& p, const QVector3D* n) {
        const Projected pr = projector.project(p, n);
        if (!pr.valid || !box.contains(pr.sx, pr.sy) || !insideEvenOdd(pr.sx, pr.sy, polygon))
            return false;
        // Select-through stops here, so back faces and points outside the widget still count when
        // the polygon encloses them.
        if (in.selectThrough)
            return true;
        if (!pr.facing || pr.px < 0)
            return false;
        // The tolerance lets neighbouring texels that share a pixel pass together. With 5.0
        // recorded and a tolerance of 0.008, a point at 5.006 is selected and one at 5.02 is
        // hidden.
        return pr.distance <= depth[size_t(pr.py) * size_t(in.width) + size_t(pr.px)] + in.depthTolerance;
    };

    std::vector<std::uint8_t> mask(texels, 0);
    for (size_t t = 0; t < texels; ++t) {
        if ((*in.coverage)[t] <= kMinCoverage)
            continue;
        const QVector3D p = positionOf(t);
        const QVector3D n = useNormals ? normalOf(t) : QVector3D();
        bool hit = selected(p, useNormals ? &n : nullptr);
        // The mirror image is tried only after the texel itself fails. It is tested at its own
        // pixel with its normal mirrored too, so facing and occlusion are judged on the other side
        // of the plane.
        if (!hit && in.mirror) {
            const QVector3D mn = mirrored(n, axis, 0.0f, true);
            hit = selected(mirrored(p, axis, in.mirrorPlane, false), useNormals ? &mn : nullptr);
        }
        if (hit)
            mask[t] = 255;
    }
    return mask;
}

std::vector<std::uint8_t> uvPolygonMask(const std::vector<QPointF>& polygon, const std::vector<std::uint8_t>& coverage,
                                        int resolution)
{
    const int res = resolution;
    if (polygon.size() < 3 || res <= 0 || coverage.size() != size_t(res) * size_t(res))
        return {};
    const Bounds box = boundsOf(polygon);
    std::vector<std::uint8_t> mask(coverage.size(), 0);
    for (int j = 0; j < res; ++j)
        for (int i = 0; i < res; ++i) {
            const size_t t = size_t(j) * size_t(res) + size_t(i);
            if (coverage[t] <= kMinCoverage)
                continue;
            // Sampling at the centre keeps u and v off the 0 and 1 borders: at resolution 4,
            // column 1 is tested at 0.375.
            const float u = (float(i) + 0.5f) / float(res);
            const float v = (float(j) + 0.5f) / float(res);
            if (box.contains(u, v) && insideEvenOdd(u, v, polygon))
                mask[t] = 255;
        }
    return mask;
}

} // namespace tsln::polygon_selection
