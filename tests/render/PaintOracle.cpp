/*
 * Works out on the CPU what one dab deposits at a texel, and how colours mix. A texel's centre is
 * turned into a distance measured in dab radii; coverageAt takes that distance at neighbouring
 * texels too, to find the width of the soft edge, then multiplies edge coverage by the hardness
 * and falloff curve. For the colours, decode brings stored components to straight linear colour,
 * coverageMix blends there and encode goes back, while perceptualMix takes and returns
 * sRGB-encoded values itself. The functions keep no state, so they can be called in any order.
 */
#include "PaintOracle.h"

#include <algorithm>

namespace tsln::test::oracle {

namespace {

float smoothstep(float e0, float e1, float x)
{
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Position relative to the dab's centre in units of its radius, so 1 lies on the edge of a square
// stamp.
struct Offset {
    float x, y;
};

Offset footprint(const Stamp& stamp, const DabInstance& dab, int n, float u, float v)
{
    Offset o;
    if (stamp.uvSpace) {
        const float r = std::max(dab.radiusUV, 1e-6f);
        o = {(u - dab.uv[0]) / r, (v - dab.uv[1]) / r};
    } else {
        // Under the rig's camera NDC = 2 * world - 1 and the view is n pixels wide.
        const float dx = (2.0f * u - 1.0f) - (2.0f * dab.currWorldPos[0] - 1.0f);
        const float dy = (2.0f * v - 1.0f) - (2.0f * dab.currWorldPos[1] - 1.0f);
        const float r = std::max(dab.radiusPx, 1.0f);
        // Half the NDC difference times n is a distance in pixels. With n = 64, a texel 0.25 to
        // the right of the centre has dx = 0.5, which is 16 pixels, or 1.0 for a radius of 16.
        o = {dx * 0.5f * float(n) / r, dy * 0.5f * float(n) / r};
    }
    if (dab.rotation != 0.0f) {
        const float c = std::cos(dab.rotation), s = std::sin(dab.rotation);
        o = {o.x * c - o.y * s, o.x * s + o.y * c};
    }
    return o;
}

// Distance from p to the segment a-b: h is the place of the nearest point along it, clamped to the
// ends. For a dab that did not move, a equals b, and the 1e-12 floor makes h 0 instead of dividing
// zero by zero, which leaves the distance to a point.
float capsule(const float p[3], const float a[3], const float b[3])
{
    float ab[3], ap[3];
    for (int i = 0; i < 3; ++i) {
        ab[i] = b[i] - a[i];
        ap[i] = p[i] - a[i];
    }
    const float abab = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    const float h = std::clamp((ap[0] * ab[0] + ap[1] * ab[1] + ap[2] * ab[2]) / std::max(abab, 1e-12f), 0.0f, 1.0f);
    float d2 = 0.0f;
    for (int i = 0; i < 3; ++i)
        d2 += (ap[i] - ab[i] * h) * (ap[i] - ab[i] * h);
    return std::sqrt(d2);
}

float preset(int falloff, float p)
{
    switch (falloff) {
    case 1: return p * p;
    case 2: return std::sqrt(std::max(0.0f, 2.0f * p - p * p));
    case 3: return std::sqrt(p);
    case 4: return p;
    case 5: return p > 0.0f ? 1.0f : 0.0f;
    case 6: return p * p * p * p;
    case 7: return p * (2.0f - p);
    default: return p * p * (3.0f - 2.0f * p);
    }
}

} // namespace

float distanceAt(const Stamp& stamp, const DabInstance& dab, int n, float x, float y)
{
    const float u = (x + 0.5f) / float(n), v = (y + 0.5f) / float(n);
    const Offset o = footprint(stamp, dab, n, u, v);
    switch (stamp.kind) {
    case 1:
    case 3: return std::max(std::abs(o.x), std::abs(o.y));
    // Distance to a regular hexagon with flat sides at y = -1 and 1; 0.8660254 is half the root of
    // 3. Its corners on the x axis lie at about 1.155.
    case 2: return std::max(0.8660254f * std::abs(o.x) + 0.5f * std::abs(o.y), std::abs(o.y));
    default: break;
    }
    if (stamp.uvSpace)
        return std::hypot(u - dab.uv[0], v - dab.uv[1]) / std::max(dab.radiusUV, 1e-6f);
    // Takes u and v as world coordinates at z = 0, which holds for a unit square in that plane.
    // Only this branch sweeps from the previous position; the others look at the current one
    // alone.
    const float p[3] = {u, v, 0.0f};
    return capsule(p, dab.prevWorldPos, dab.currWorldPos) / std::max(dab.radius3D, 1e-6f);
}

DabCoverage coverageAt(const Stamp& stamp, const DabInstance& dab, int n, int x, int y)
{
    const float t = distanceAt(stamp, dab, n, float(x), float(y));
    // Differences across the 2 x 2 quad, as the GPU takes its derivatives.
    const int qx = x & ~1, qy = y & ~1;
    const float dx = distanceAt(stamp, dab, n, float(qx + 1), float(y)) - distanceAt(stamp, dab, n, float(qx), float(y));
    const float dy = distanceAt(stamp, dab, n, float(x), float(qy + 1)) - distanceAt(stamp, dab, n, float(x), float(qy));
    const float w = std::abs(dx) + std::abs(dy);
    DabCoverage out;
    // Set before the early return, so texels just outside the dab with f = 0 are marked as well.
    out.edgeBand = std::abs(t - 1.0f) <= 2.0f * w + 1e-4f;
    const float coverage = 1.0f - smoothstep(1.0f - w, 1.0f + w, t);
    // When w is 0 both smoothstep edges coincide and t = 1 yields NaN; the negated test sends that
    // case out with f = 0 too.
    if (!(coverage > 0.0f))
        return out;
    // The cap keeps 1 - h above zero in the next division. With h = 0.5 and t = 0.75, tp is 0.5
    // and so is p; any t up to h gives p = 1.
    const float h = std::clamp(stamp.hardness, 0.0f, 0.999f);
    const float tp = t <= h ? 0.0f : (t - h) / (1.0f - h);
    const float p = 1.0f - std::clamp(tp, 0.0f, 1.0f);
    float f = 0.0f;
    if (stamp.kind == 1 || stamp.kind == 2) {
        f = p * p * (3.0f - 2.0f * p);
    } else if (stamp.kind == 3) {
        const float u = (float(x) + 0.5f) / float(n), v = (float(y) + 0.5f) / float(n);
        const Offset o = footprint(stamp, dab, n, u, v);
        // Maps offsets from -1..1 to 0..1 and flips y, so the upper edge reads t = 0. Hardness
        // plays no part here, and alpha must be set, since calling an empty std::function throws.
        f = stamp.alpha(o.x * 0.5f + 0.5f, -o.y * 0.5f + 0.5f);
    } else {
        f = preset(stamp.falloff, p);
    }
    out.f = f * coverage;
    return out;
}

float srgbToLinear(float c)
{
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float linearToSrgb(float c)
{
    c = std::clamp(c, 0.0f, 1.0f);
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

float quantise8(float v)
{
    // Rounds halves away from zero: 0.5 becomes 127.5, then 128, and returns as about 0.50196.
    return std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f;
}

Straight decode(const TargetFormat& format, const Texel& s)
{
    if (format.components == 2)
        return {s[0], s[0], s[0], s[1]};
    if (format.components == 1)
        return {s[0], s[0], s[0], 1.0f};
    if (format.srgb)
        return {srgbToLinear(s[0]), srgbToLinear(s[1]), srgbToLinear(s[2]), s[3]};
    return {s[0], s[1], s[2], s[3]};
}

// Only red survives in formats with one or two components. The unused ones are filled with 0, 0,
// 1, as GL does when it reads them.
Texel encode(const TargetFormat& format, const Straight& c)
{
    if (format.components == 2)
        return {c.r, c.a, 0.0f, 1.0f};
    if (format.components == 1)
        return {c.r, 0.0f, 0.0f, 1.0f};
    if (format.srgb)
        return {linearToSrgb(c.r), linearToSrgb(c.g), linearToSrgb(c.b), c.a};
    return {c.r, c.g, c.b, c.a};
}

Straight coverageMix(const Straight& x, const Straight& y, float k)
{
    // Premultiplied interpolation, then back to straight colour.
    const float a = x.a + (y.a - x.a) * k;
    // Without coverage there is nothing to divide by, so x's colour is kept. Otherwise, for x.a =
    // 1, y.a = 0.5 and k = 0.5, a is 0.75 and the colours weigh 2/3 and 1/3.
    if (!(a > 0.0f))
        return {x.r, x.g, x.b, a};
    auto channel = [&](float cx, float cy) { return (cx * x.a * (1.0f - k) + cy * y.a * k) / a; };
    return {channel(x.r, y.r), channel(x.g, y.g), channel(x.b, y.b), a};
}

std::array<float, 3> perceptualMix(std::array<float, 3> x, std::array<float, 3> y, float k)
{
    auto toLab = [](std::array<float, 3> c) {
        for (float& v : c)
            v = srgbToLinear(v);
        const double l = std::cbrt(std::max(0.0, 0.4122214708 * c[0] + 0.5363325363 * c[1] + 0.0514459929 * c[2]));
        const double m = std::cbrt(std::max(0.0, 0.2119034982 * c[0] + 0.6806995451 * c[1] + 0.1073969566 * c[2]));
        const double s = std::cbrt(std::max(0.0, 0.0883024619 * c[0] + 0.2817188376 * c[1] + 0.6299787005 * c[2]));
        return std::array<double, 3>{0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
                                     1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
                                     0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
    };
    const auto a = toLab(x), b = toLab(y);
    std::array<double, 3> lab;
    for (int i = 0; i < 3; ++i)
        lab[i] = a[i] + (b[i] - a[i]) * k;
    // Cubing undoes the cube roots taken in toLab; an exponent of 3 also keeps the sign of a
    // negative base.
    const double l = std::pow(lab[0] + 0.3963377774 * lab[1] + 0.2158037573 * lab[2], 3.0);
    const double m = std::pow(lab[0] - 0.1055613458 * lab[1] - 0.0638541728 * lab[2], 3.0);
    const double s = std::pow(lab[0] - 0.0894841775 * lab[1] - 1.2914855480 * lab[2], 3.0);
    const double rgb[3] = {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
                           -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
                           -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
    std::array<float, 3> out;
    // A mix can leave the sRGB gamut, so each channel is clamped before it is encoded.
    for (int i = 0; i < 3; ++i)
        out[size_t(i)] = linearToSrgb(float(std::clamp(rgb[i], 0.0, 1.0)));
    return out;
}

} // namespace tsln::test::oracle
