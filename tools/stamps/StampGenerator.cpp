// Draws the built-in brush alpha stamps and the shelf's procedural stamp previews.
//
//   tsln_stamp_generator <resources/stamps folder> [contact-sheet.png]
//
// Every stamp is drawn procedurally with a fixed seed, so running the program again reproduces the
// committed images exactly, as long as it is built against the same C++ and maths libraries (the
// standard leaves uniform_real_distribution and the results of sin, exp and pow to each of them). Output: 512 x 512 PNG with an 8-bit grey palette whose entry 0 is fully
// transparent; brightness is the stamp's coverage (white = full). It is not run by the build: run
// it by hand after changing a drawing and commit the images it writes.

#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Draws a library of greyscale brush stamps from maths alone and saves them as palette PNGs, with
// smaller previews and an optional contact sheet. A family function paints one numbered member
// into a 512 x 512 float canvas, using seeded noise, dots, tapered strokes and filled paths.
// drawAll gives each stamp a generator seeded from its id, runs the drawing, fades the border and
// collects the result; toPaletteImage then turns coverage into pixels. Random draws happen in
// sequence, so adding, removing or moving one inside a drawing changes everything drawn after it
// there.
constexpr int kSize = 512;
constexpr float kPi = 3.14159265358979f;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Eased ramp from 0 at e0 to 1 at e1, flat outside. The edges may be given in descending order,
// which makes a falling ramp, but they must differ because their difference is the divisor.
float smoothstep(float e0, float e1, float x)
{
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

float mix(float a, float b, float t) { return a + (b - a) * t; }

// ---------------------------------------------------------------------------------------------
// Seeded noise

uint32_t hash(int32_t x, int32_t y, uint32_t seed)
{
    // The casts to unsigned make negative cell numbers well defined, and the products wrap modulo
    // 2^32. Separate odd multipliers keep (x, y) and (y, x) from giving the same value as a rule.
    uint32_t h = seed * 0x9E3779B1u ^ static_cast<uint32_t>(x) * 0x85EBCA77u ^
                 static_cast<uint32_t>(y) * 0xC2B2AE3Du;
    // The alternating shifts and multiplications spread each input bit over the word, so
    // neighbouring cells get unrelated values. Changing a constant here would alter every stamp
    // that uses noise.
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

// Keeps the low 24 bits, which a float holds exactly, and divides by the largest such number, so
// both 0 and 1 can occur.
float lattice(int32_t x, int32_t y, uint32_t seed) { return (hash(x, y, seed) & 0xFFFFFF) / 16777215.0f; }

// Smooth value noise in [0, 1].
float noise(float x, float y, uint32_t seed)
{
    // Rounds down rather than towards zero, so cells stay one unit wide across the origin: x =
    // -0.3 lies in cell -1 at fraction 0.7, not in cell 0.
    const float fx = std::floor(x), fy = std::floor(y);
    const int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
    float tx = x - fx, ty = y - fy;
    // Eases the fractions so the slope is zero at cell borders; plain linear blending would show
    // the grid as creases.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const float a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
    const float c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
    // Blends along x on the upper and lower cell edges, then along y between the two. The result
    // cannot leave the range of the four corner values.
    return mix(mix(a, b, tx), mix(c, d, tx), ty);
}

// Fractal sum of octaves, normalised to [0, 1].
float fbm(float x, float y, uint32_t seed, int octaves = 5, float gain = 0.5f)
{
    float sum = 0, amp = 1, norm = 0;
    for (int i = 0; i < octaves; ++i) {
        // Shifting the seed per octave gives every layer its own lattice values, so the same
        // pattern does not repeat at smaller scale.
        sum += amp * noise(x, y, seed + i * 101u);
        norm += amp;
        amp *= gain;
        // Slightly more than doubling, plus an offset, keeps the lattice points of successive
        // octaves from lining up, which would otherwise leave visible grid marks near the origin.
        x = x * 2.03f + 17.1f;
        y = y * 2.03f + 5.3f;
    }
    // Dividing by the summed amplitudes restores the range: five octaves at gain 0.5 add up to
    // 1.9375. More octaves therefore add detail without adding brightness.
    return sum / norm;
}

// Noise along a circle, so that an outline perturbed by angle closes without a seam.
float angularNoise(float angle, float frequency, uint32_t seed, int octaves = 4)
{
    // Picks the radius whose circumference equals the frequency, so one full turn crosses about
    // that many noise cells: 28 gives a radius near 4.46. Angles of -pi and pi land on the same
    // point, which is why atan2's jump leaves no seam.
    const float r = frequency / (2 * kPi);
    return fbm(std::cos(angle) * r + 50, std::sin(angle) * r + 50, seed, octaves);
}

// ---------------------------------------------------------------------------------------------
// Canvas: coverage in [0, 1], coordinates either in pixels or normalised to [-1, 1]

struct Canvas
{
    // Row by row, 512 x 512 floats starting at zero coverage. Values may pass 1 while drawing;
    // they are clamped when the image is made.
    std::vector<float> v = std::vector<float>(static_cast<size_t>(kSize) * kSize, 0.0f);

    // There is no bounds check, so callers clip their loops to 0..kSize - 1 first.
    float& at(int x, int y) { return v[static_cast<size_t>(y) * kSize + x]; }

    // f(x, y) with x, y in [-1, 1] at pixel centres, y pointing down; combined by maximum.
    void paint(const std::function<float(float, float)>& f)
    {
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                // The half pixel samples centres and makes the grid symmetric: column 0 maps to
                // about -0.998 and column 511 to about 0.998.
                const float nx = (x + 0.5f) / kSize * 2 - 1, ny = (y + 0.5f) / kSize * 2 - 1;
                float& d = at(x, y);
                // Taking the maximum means overlapping shapes do not add up to a brighter patch,
                // and a negative result from f leaves the canvas as it was.
                d = std::max(d, f(nx, ny));
            }
    }
    // Scales what has been drawn so far, so masks and textures have to come after the shapes they
    // are meant to affect; later shapes escape them.
    void multiply(const std::function<float(float, float)>& f)
    {
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const float nx = (x + 0.5f) / kSize * 2 - 1, ny = (y + 0.5f) / kSize * 2 - 1;
                at(x, y) *= f(nx, ny);
            }
    }
    void add(const std::function<float(float, float)>& f)
    {
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const float nx = (x + 0.5f) / kSize * 2 - 1, ny = (y + 0.5f) / kSize * 2 - 1;
                at(x, y) += f(nx, ny);
            }
    }
};

// Converts a position: -1 becomes 0, 0 becomes 256 and 1 becomes 512. Lengths have no origin to
// shift, so they are multiplied by half of kSize instead: 0.1 is 25.6 pixels.
float toPx(float n) { return (n + 1) * 0.5f * kSize; }

// A soft dot at (cx, cy) (normalised) of radius r; hardness 1 gives a crisp edge.
void dot(Canvas& c, float cx, float cy, float r, float hardness, float intensity)
{
    const float px = toPx(cx), py = toPx(cy), pr = r * 0.5f * kSize;
    // Visits just the square around the dot, with 2 pixels to spare for the rim. Clipping leaves
    // an empty loop when the dot lies wholly outside the canvas.
    const int x0 = std::max(0, int(px - pr - 2)), x1 = std::min(kSize - 1, int(px + pr + 2));
    const int y0 = std::max(0, int(py - pr - 2)), y1 = std::min(kSize - 1, int(py + pr + 2));
    const float inner = pr * hardness;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const float d = std::hypot(x + 0.5f - px, y + 0.5f - py);
            // Full inside the inner radius, then fading to the outer one. The ramp is at least one
            // pixel wide: radius 0.004 with hardness 0.5 gives 0.51 and 1.51 pixels, which keeps
            // the ramp's edges apart and tiny grains from disappearing.
            float k = d <= inner ? 1.0f : 1.0f - smoothstep(inner, std::max(pr, inner + 1.0f), d);
            // A hard dot uses a one-pixel linear edge instead: coverage is 1 half a pixel inside
            // the radius, 0.5 on it and 0 half a pixel outside.
            if (hardness >= 1.0f)
                k = clamp01(pr - d + 0.5f);
            float& dst = c.at(x, y);
            dst = std::max(dst, k * intensity);
        }
}

// A polyline vertex in normalised coordinates; stroke() does the conversion to pixels.
struct Pt
{
    float x, y;
};

// A stroke along a polyline (normalised coordinates). width(t) and intensity(t) take t in [0, 1]
// along the stroke's length; width is a half-width in normalised units.
void stroke(Canvas& c, const std::vector<Pt>& pts, const std::function<float(float)>& width,
            const std::function<float(float)>& intensity, float softness = 0.0f)
{
    // A single point or an empty list has no segment to measure along, so nothing is drawn.
    if (pts.size() < 2)
        return;
    // Running length up to each vertex. With it, taper and brightness follow distance along the
    // line, not the vertex count, so unevenly spaced points do not distort them.
    std::vector<float> cum(pts.size(), 0.0f);
    for (size_t i = 1; i < pts.size(); ++i)
        cum[i] = cum[i - 1] + std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
    // The floor avoids dividing by zero when all the points coincide.
    const float total = std::max(cum.back(), 1e-6f);
    float maxW = 0;
    // Samples the width at 65 places to find how far the stroke can reach. A width function with a
    // narrow peak between samples would be cut off at the box edges, so it should vary smoothly.
    for (int i = 0; i <= 64; ++i)
        maxW = std::max(maxW, width(i / 64.0f));
    const float pw = maxW * 0.5f * kSize + 2;
    // Segments are drawn one at a time, each within its own clipped box, so the cost follows the
    // area near the line and not the whole canvas.
    for (size_t i = 1; i < pts.size(); ++i) {
        const float ax = toPx(pts[i - 1].x), ay = toPx(pts[i - 1].y);
        const float bx = toPx(pts[i].x), by = toPx(pts[i].y);
        const int x0 = std::max(0, int(std::min(ax, bx) - pw)), x1 = std::min(kSize - 1, int(std::max(ax, bx) + pw));
        const int y0 = std::max(0, int(std::min(ay, by) - pw)), y1 = std::min(kSize - 1, int(std::max(ay, by) + pw));
        const float dx = bx - ax, dy = by - ay;
        // Keeps the projection finite for a segment of zero length, which then simply draws a disc
        // around its point.
        const float len2 = std::max(dx * dx + dy * dy, 1e-6f);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const float px = x + 0.5f, py = y + 0.5f;
                // Position of the pixel's nearest point on the segment, as a fraction of it.
                // Clamping to the end points is what gives round caps and closes the joints
                // between segments.
                const float s = std::clamp(((px - ax) * dx + (py - ay) * dy) / len2, 0.0f, 1.0f);
                const float d = std::hypot(px - (ax + s * dx), py - (ay + s * dy));
                // Turns the position within this segment into a fraction of the whole stroke. For
                // lengths 1 and 3, the middle of the second segment is (1 + 0.5 * 3) / 4 = 0.625.
                const float t = (cum[i - 1] + s * (cum[i] - cum[i - 1])) / total;
                const float w = width(t) * 0.5f * kSize;
                // Without this test a width of zero would still leave a faint line, since the edge
                // formula below gives 0.5 at distance 0.
                if (w <= 0)
                    continue;
                float k;
                // Softness is the share of the half-width given to the fade: at 0.6 the stroke is
                // solid over the inner 40 percent. At 0 it gets a crisp edge one pixel wide.
                if (softness > 0)
                    k = 1.0f - smoothstep(w * (1 - softness), w + 0.5f, d);
                else
                    k = clamp01(w - d + 0.5f);
                float& dst = c.at(x, y);
                // The maximum keeps the overlap at joints from showing as brighter beads.
                dst = std::max(dst, k * intensity(t));
            }
    }
}

// The value is captured by copy, so the returned function stays valid after this call ends.
std::function<float(float)> constant(float v)
{
    return [v](float) { return v; };
}

// Fills a path given in normalised coordinates with antialiasing, combined by maximum.
void fillPath(Canvas& c, const QPainterPath& path, float intensity = 1.0f)
{
    // Qt rasterises the path into a scratch picture, white on black, and the red channel is then
    // read as coverage. Antialiased edges come out as intermediate greys.
    QImage img(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::black);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        QTransform t;
        // The scale reaches the points first and the shift second, so -1 goes to -256 and then to
        // 0. Swapping the two calls would scale the shift as well.
        t.translate(kSize / 2.0, kSize / 2.0);
        t.scale(kSize / 2.0, kSize / 2.0);
        p.setTransform(t);
        p.drawPath(path);
    }
    for (int y = 0; y < kSize; ++y) {
        // In this format a pixel is one 32-bit QRgb, so the row can be read as an array of them.
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < kSize; ++x) {
            float& d = c.at(x, y);
            d = std::max(d, qRed(row[x]) / 255.0f * intensity);
        }
    }
}

// Separable box blur repeated three times (close to a Gaussian), radius in pixels.
void blur(Canvas& c, int radius)
{
    // The horizontal half reads the canvas and writes here; the vertical half reads here and
    // writes the canvas. Working in place would feed already blurred samples back into the running
    // sum.
    std::vector<float> tmp(c.v.size());
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < kSize; ++y) {
            float sum = 0;
            // Fills the window for the first pixel, 2 * radius + 1 samples. Positions off the
            // canvas repeat the border pixel, so the blur does not darken towards the edges.
            for (int x = -radius; x <= radius; ++x)
                sum += c.at(std::clamp(x, 0, kSize - 1), y);
            for (int x = 0; x < kSize; ++x) {
                tmp[static_cast<size_t>(y) * kSize + x] = sum / (2 * radius + 1);
                // Slides the window one step by adding the sample that enters and removing the one
                // that leaves, so the cost does not grow with the radius.
                sum += c.at(std::min(x + radius + 1, kSize - 1), y) - c.at(std::max(x - radius, 0), y);
            }
        }
        for (int x = 0; x < kSize; ++x) {
            float sum = 0;
            // The same sliding window, now down the columns of the intermediate buffer.
            for (int y = -radius; y <= radius; ++y)
                sum += tmp[static_cast<size_t>(std::clamp(y, 0, kSize - 1)) * kSize + x];
            for (int y = 0; y < kSize; ++y) {
                c.at(x, y) = sum / (2 * radius + 1);
                sum += tmp[static_cast<size_t>(std::min(y + radius + 1, kSize - 1)) * kSize + x] -
                       tmp[static_cast<size_t>(std::max(y - radius, 0)) * kSize + x];
            }
        }
    }
}

// Builds the outline from alternating outer and inner corners, two per point. The default rotation
// of -pi / 2 puts the first tip at the top, because y points down.
QPainterPath starPath(int points, float outer, float inner, float rotation = -kPi / 2, float cx = 0, float cy = 0)
{
    QPainterPath path;
    for (int i = 0; i < points * 2; ++i) {
        // Corners are half a point apart: a five-point star has ten of them at 36 degree steps.
        const float a = rotation + i * kPi / points;
        const float r = (i % 2 == 0) ? outer : inner;
        const QPointF p(cx + r * std::cos(a), cy + r * std::sin(a));
        if (i == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    path.closeSubpath();
    return path;
}

// Distance from the canvas centre, where 1 reaches the middle of an edge and the corners lie near
// 1.41.
float radius(float x, float y) { return std::hypot(x, y); }

// ---------------------------------------------------------------------------------------------
// Families. Each function draws one member into a cleared canvas.

using Rng = std::mt19937;

// Builds a new distribution for every call, so no state is kept outside the generator. Each call
// advances the generator, which makes the order of calls part of the drawing.
float uni(Rng& rng, float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); }

// A number without a case leaves the canvas blank, and this holds for the other numbered families
// too. Of these members just the spray uses the generator.
void circle(Canvas& c, int n, Rng& rng)
{
    switch (n) {
    case 1: // hard disc
        dot(c, 0, 0, 0.9f, 1.0f, 1.0f);
        break;
    case 2: // disc with a soft rim
        c.paint([](float x, float y) { return 1.0f - smoothstep(0.55f, 0.9f, radius(x, y)); });
        break;
    case 3: // very soft, Gaussian-like
        c.paint([](float x, float y) {
            const float r = radius(x, y);
            // With a spread of 0.3 the bell is still about 0.04 at radius 0.75, so the second
            // factor brings the tail smoothly to zero by 0.95.
            return std::exp(-r * r / (2 * 0.3f * 0.3f)) * (1.0f - smoothstep(0.75f, 0.95f, r));
        });
        break;
    case 4: // ring
        c.paint([](float x, float y) {
            // Distance from the ring's centre line. The ring is solid from radius 0.64 to 0.80 and
            // gone at 0.56 and 0.88.
            const float d = std::abs(radius(x, y) - 0.72f);
            return 1.0f - smoothstep(0.08f, 0.16f, d);
        });
        break;
    case 5: { // airbrush spray: fine dots thinning out towards the rim
        for (int i = 0; i < 9000; ++i) {
            // An exponent of 0.5 would spread the dots evenly over the disc; 0.75 draws them
            // towards the centre.
            const float r = 0.88f * std::pow(uni(rng, 0, 1), 0.75f);
            const float a = uni(rng, 0, 2 * kPi);
            const float keep = 1.0f - smoothstep(0.2f, 0.88f, r);
            // Thins the dots by radius: inside 0.2 the limit is 1 and all stay, while at the rim
            // it is 0.1 and about one in ten does. Rejected dots skip the size and brightness
            // draws below.
            if (uni(rng, 0, 1) > keep * 0.9f + 0.1f)
                continue;
            dot(c, r * std::cos(a), r * std::sin(a), uni(rng, 0.006f, 0.016f), 0.4f, uni(rng, 0.6f, 1.0f));
        }
        break;
    }
    }
}

void dirt(Canvas& c, int n, Rng& rng)
{
    // The first draw seeds the noise, and the grains use the draws that follow. The painted
    // functions capture the seed by value.
    const uint32_t seed = rng();
    switch (n) {
    case 1: { // speckle of small grains, denser in the middle
        for (int i = 0; i < 2600; ++i) {
            // The square root spreads points evenly by area; a plain uniform radius would crowd
            // them at the centre.
            const float r = 0.85f * std::sqrt(uni(rng, 0, 1));
            const float a = uni(rng, 0, 2 * kPi);
            // Keeps everything inside radius 0.3, where the limit is 1.15, and about 15 percent at
            // the rim.
            if (uni(rng, 0, 1) > 1.0f - smoothstep(0.3f, 0.85f, r) + 0.15f)
                continue;
            // Cubing makes small grains common and large ones rare: a draw of 0.5 gives 0.0075,
            // while the largest possible is 0.032.
            const float size = std::pow(uni(rng, 0, 1), 3.0f) * 0.028f + 0.004f;
            dot(c, r * std::cos(a), r * std::sin(a), size, uni(rng, 0.3f, 0.8f), uni(rng, 0.4f, 1.0f));
        }
        break;
    }
    case 2: // blotchy grime patches
        c.paint([seed](float x, float y) {
            const float f = fbm(x * 3.2f + 7, y * 3.2f + 3, seed, 6);
            const float fall = 1.0f - smoothstep(0.35f, 0.9f, radius(x, y));
            // The falloff scales the noise before the threshold, so patches shrink and break up
            // outwards instead of just dimming. At the centre noise above about 0.39 shows; at the
            // rim it has to exceed about 0.82. The second factor adds fine grain.
            return smoothstep(0.45f, 0.62f, f * (0.55f + 0.6f * fall)) * (0.7f + 0.3f * fbm(x * 20, y * 20, seed + 9));
        });
        break;
    case 3: // fine grunge: high-frequency noise gated by broad patches, with scattered grains
        c.paint([seed](float x, float y) {
            const float broad = fbm(x * 2.0f + 1, y * 2.0f + 9, seed, 4);
            const float fine = fbm(x * 28, y * 28, seed + 3, 3);
            const float fall = 1.0f - smoothstep(0.4f, 0.92f, radius(x, y));
            // Multiplying means fine specks appear only where the broad patches and the radial
            // falloff allow them.
            return smoothstep(0.52f, 0.7f, fine) * smoothstep(0.4f, 0.6f, broad) * fall;
        });
        for (int i = 0; i < 500; ++i) {
            const float r = 0.8f * std::sqrt(uni(rng, 0, 1));
            const float a = uni(rng, 0, 2 * kPi);
            dot(c, r * std::cos(a), r * std::sin(a), uni(rng, 0.004f, 0.012f), 0.5f, uni(rng, 0.5f, 1.0f));
        }
        break;
    }
}

// One flame tongue: bottom at baseY, height h, maximum half width w, leaning by `sway`.
float flameTongue(float x, float y, float cx, float baseY, float h, float w, float sway, float phase, uint32_t seed,
                  float turbulence)
{
    // y grows downwards, so height is measured back from the base: with base 0.8 and height 1.6, y
    // = 0 is t = 0.5 and y = -0.8 is the tip.
    const float t = (baseY - y) / h; // 0 at the base, 1 at the tip
    // Skips pixels well outside the tongue. The range starts at -0.2 to leave room for the rounded
    // bottom below the base line.
    if (t <= -0.2f || t >= 1.05f)
        return 0;
    const float tc = std::max(t, 0.0f);
    // The sideways swing and the turbulence are both multiplied by the height, so the root stays
    // at cx and the bending grows towards the tip.
    const float centre = cx + sway * std::sin(tc * kPi * 1.2f + phase) * tc +
                         turbulence * (noise(tc * 4 + 3, phase * 3, seed) - 0.5f) * tc;
    // Teardrop: round at the bottom, pointed at the tip.
    float half = w * std::sqrt(std::max(0.0f, tc + 0.12f)) * std::pow(std::max(0.0f, 1.0f - tc), 1.4f) * 1.45f;
    // Noise varies the outline by up to 20 percent either way. Before that, the formula above
    // gives about 0.5 w at the base and its widest, about 0.6 w, near t = 0.17.
    half *= 0.8f + 0.4f * fbm(y * 6 + phase, x * 2, seed + 7, 3);
    const float dx = std::abs(x - centre);
    // At the tip the half-width reaches zero; leaving here avoids dividing by it further down.
    if (half <= 0)
        return 0;
    const float edge = 1.0f - smoothstep(half * 0.7f, half, dx);
    const float bottom = smoothstep(-0.2f, 0.05f, t);
    // Brightness falls from 1 on the axis to 0.65 at the edge. Beyond the edge this term could go
    // negative, but the edge factor is zero there.
    const float core = 0.65f + 0.35f * (1.0f - dx / half);
    return edge * bottom * core;
}

// Both variants combine tongues by maximum, so overlapping flames merge into one body without
// brightening, and both end with the same light texture pass.
void fire(Canvas& c, int n, Rng& rng)
{
    const uint32_t seed = rng();
    if (n == 1) { // a bonfire: many overlapping tongues rising from one bed of embers
        struct Tongue
        {
            float cx, h, w, sway, phase;
        };
        std::vector<Tongue> tongues;
        for (int i = 0; i < 11; ++i) {
            // Eleven roots from -0.6 to 0.6 at steps of 0.12, each nudged by up to 0.03 so the
            // spacing does not look regular.
            const float cx = -0.6f + i * 0.12f + uni(rng, -0.03f, 0.03f);
            // Makes the middle tongues tall and the outer ones short: 1 at the centre and about
            // 0.14 at 0.6, so heights reach up to 1.5 in the middle but only about 0.5 at the
            // sides.
            const float bell = std::exp(-cx * cx / 0.18f);
            tongues.push_back({cx, 0.35f + 1.15f * bell * uni(rng, 0.7f, 1.0f), uni(rng, 0.13f, 0.2f) * (0.6f + 0.5f * bell),
                               uni(rng, -0.15f, 0.15f), uni(rng, 0, 6.28f)});
        }
        // Capturing by reference is fine here because paint() calls the function before it returns
        // and does not keep it.
        c.paint([&](float x, float y) {
            float v = 0;
            for (const Tongue& t : tongues)
                v = std::max(v, flameTongue(x, y, t.cx, 0.78f, t.h, t.w, t.sway, t.phase, seed, 0.2f));
            // A horizontal bar around y = 0.68 that ties the roots together; it fades at both ends
            // and above and below.
            const float bed = (1.0f - smoothstep(0.45f, 0.7f, std::abs(x))) * (1.0f - smoothstep(0.04f, 0.12f, std::abs(y - 0.68f)));
            return std::max(v, bed * 0.9f);
        });
    } else { // a tall fire of separate flames with flying embers of flame above
        struct Tongue
        {
            float cx, h, w, sway, phase;
        };
        // Fixed shapes, in the order centre, height, half-width, sway, phase. Their turbulence
        // still depends on the seed.
        const Tongue tongues[] = {{-0.32f, 1.05f, 0.26f, 0.10f, 0.3f}, {0.0f, 1.55f, 0.34f, -0.12f, 1.7f},
                                  {0.3f, 1.2f, 0.27f, 0.14f, 2.9f},    {-0.15f, 0.8f, 0.2f, -0.08f, 4.1f},
                                  {0.52f, 0.7f, 0.16f, -0.06f, 5.3f},  {-0.55f, 0.6f, 0.15f, 0.07f, 0.9f}};
        c.paint([&](float x, float y) {
            float v = 0;
            for (const Tongue& t : tongues)
                v = std::max(v, flameTongue(x, y, t.cx, 0.8f, t.h, t.w, t.sway, t.phase, seed, 0.25f));
            return v;
        });
        // Six small tongues in the upper part of the canvas. Using cx in the phase makes them lean
        // differently.
        for (int i = 0; i < 6; ++i) {
            const float cx = uni(rng, -0.35f, 0.35f), cy = uni(rng, -0.85f, -0.55f);
            c.paint([&](float x, float y) {
                return 0.8f * flameTongue(x, y, cx, cy + 0.1f, 0.16f, 0.05f, 0.02f, cx * 9, seed + 31, 0.05f);
            });
        }
    }
    // Dims the finished fire by up to 15 percent with fine noise, so it runs after both branches.
    c.multiply([seed](float x, float y) { return 0.85f + 0.15f * fbm(x * 9, y * 9, seed + 99, 3); });
}

// The members are built from flameTongue with fixed parameters; the generator supplies just the
// noise seed.
void flame(Canvas& c, int n, Rng& rng)
{
    const uint32_t seed = rng();
    switch (n) {
    case 1: // a calm candle flame
        c.paint([seed](float x, float y) { return flameTongue(x, y, 0, 0.8f, 1.6f, 0.38f, 0.04f, 0.5f, seed, 0.02f); });
        break;
    case 2: // a leaning, flickering flame
        c.paint([seed](float x, float y) { return flameTongue(x, y, -0.05f, 0.82f, 1.6f, 0.42f, 0.28f, 1.2f, seed, 0.25f); });
        break;
    case 3: // twin flame
        c.paint([seed](float x, float y) {
            // A different seed and phase for the second tongue keep the two from wavering in step.
            return std::max(flameTongue(x, y, -0.2f, 0.82f, 1.55f, 0.33f, -0.15f, 0.4f, seed, 0.18f),
                            flameTongue(x, y, 0.22f, 0.82f, 1.15f, 0.28f, 0.16f, 2.2f, seed + 1, 0.18f));
        });
        break;
    case 4: // a cluster of three
        c.paint([seed](float x, float y) {
            return std::max({flameTongue(x, y, 0.0f, 0.82f, 1.6f, 0.36f, 0.1f, 0.9f, seed, 0.2f),
                             flameTongue(x, y, -0.36f, 0.82f, 1.0f, 0.26f, -0.14f, 2.4f, seed + 1, 0.2f),
                             flameTongue(x, y, 0.38f, 0.82f, 1.15f, 0.27f, 0.16f, 4.0f, seed + 2, 0.2f)});
        });
        break;
    case 5: // a broad flame whose body splits into three licking tips
        c.paint([seed](float x, float y) {
            // The three tips are rooted at 0.45, inside the body that starts at 0.82, so the
            // maximum joins them without a gap. The body ends near y = -0.23 and the middle tip
            // rises to about -0.85.
            const float body = flameTongue(x, y, 0, 0.82f, 1.05f, 0.62f, 0.05f, 3.0f, seed, 0.12f);
            const float left = flameTongue(x, y, -0.24f, 0.45f, 1.05f, 0.26f, -0.16f, 1.0f, seed + 1, 0.15f);
            const float mid = flameTongue(x, y, 0.02f, 0.45f, 1.3f, 0.3f, 0.1f, 2.0f, seed + 2, 0.15f);
            const float right = flameTongue(x, y, 0.27f, 0.45f, 0.95f, 0.24f, 0.18f, 4.0f, seed + 3, 0.15f);
            return std::max({body, left, mid, right});
        });
        break;
    case 6: // a flame outline with a hollow heart
        c.paint([seed](float x, float y) {
            const float outer = flameTongue(x, y, 0, 0.82f, 1.6f, 0.44f, 0.12f, 2.0f, seed, 0.1f);
            const float inner = flameTongue(x, y, 0.0f, 0.66f, 1.0f, 0.24f, 0.08f, 2.0f, seed, 0.05f);
            // Subtracts a smaller tongue from a larger one. Both share phase and seed, so the
            // hollow follows the bend of the outline. The 0.85 leaves a faint glow inside.
            return clamp01(outer - inner * 0.85f);
        });
        break;
    }
}

// Sums the light contributions and clamps once at the end, so the centre saturates while the
// fainter parts still add to each other.
void flare(Canvas& c)
{
    c.paint([](float x, float y) {
        const float r = radius(x, y);
        const float a = std::atan2(y, x);
        const float core = std::exp(-r * r / (2 * 0.07f * 0.07f));
        const float glow = 0.45f * std::exp(-r * 5.0f);
        // A thin horizontal line: the spread of 0.008 is about 2 pixels. The second factor ends it
        // before the border.
        const float streakH = std::exp(-y * y / (2 * 0.008f * 0.008f)) * (1.0f - smoothstep(0.1f, 0.92f, std::abs(x)));
        const float streakV = 0.6f * std::exp(-x * x / (2 * 0.006f * 0.006f)) * (1.0f - smoothstep(0.05f, 0.6f, std::abs(y)));
        // The cosine of four times the angle, taken as absolute value, peaks eight times per turn,
        // and the power of 40 narrows those peaks to thin rays at 45 degree steps.
        const float rays = std::pow(std::abs(std::cos(a * 4)), 40.0f) * 0.4f * (1.0f - smoothstep(0.0f, 0.55f, r));
        // A sharp ring at radius 0.55 over a wider, fainter one at 0.5.
        const float halo = 0.35f * std::exp(-std::pow((r - 0.55f) / 0.025f, 2.0f)) + 0.12f * std::exp(-std::pow((r - 0.5f) / 0.09f, 2.0f));
        return clamp01(core + glow + streakH + streakV + rays + halo);
    });
    // Small ghost discs along the diagonal, as a lens would reflect them.
    const float ghosts[][3] = {{0.3f, 0.3f, 0.05f}, {0.45f, 0.45f, 0.03f}, {-0.32f, -0.32f, 0.08f}};
    // dot() combines by maximum, so a ghost shows only where the flare beneath it is darker than
    // the ghost.
    for (const auto& g : ghosts)
        dot(c, g[0], g[1], g[2], 0.6f, 0.35f);
}

void light(Canvas& c, int n, Rng& rng)
{
    const uint32_t seed = rng();
    switch (n) {
    case 1: // a soft round glow with a bright centre
        c.paint([](float x, float y) {
            const float r = radius(x, y);
            // The curve 1 / (1 + r²) has a long tail. Subtracting 0.05 lowers it, and the last
            // factor closes it by 0.95: at radius 0.3 the value is 0.45.
            return clamp01(1.0f / (1.0f + std::pow(r / 0.3f, 2.0f)) - 0.05f) * (1.0f - smoothstep(0.55f, 0.95f, r));
        });
        break;
    case 2: // glow with a four-point glint
        c.paint([](float x, float y) {
            const float r = radius(x, y);
            const float glow = 0.8f / (1.0f + std::pow(r / 0.12f, 2.0f));
            // Each arm falls off exponentially across its width, to about a third within 4 pixels,
            // and fades along its length. Where the two cross they add up and the clamp caps them.
            const float cross = std::exp(-std::abs(x) * 60) * (1.0f - smoothstep(0.0f, 0.9f, std::abs(y))) +
                                std::exp(-std::abs(y) * 60) * (1.0f - smoothstep(0.0f, 0.9f, std::abs(x)));
            return clamp01(glow + cross) * (1.0f - smoothstep(0.7f, 0.95f, r));
        });
        break;
    case 3: // rays fanning out from a bright centre
        c.paint([seed](float x, float y) {
            const float r = radius(x, y);
            const float a = std::atan2(y, x);
            // The power raises the contrast so that isolated rays stand out: noise of 0.5 becomes
            // about 0.27 and 0.9 becomes about 1.15.
            const float rays = std::pow(angularNoise(a, 28, seed, 2), 2.5f) * 1.5f;
            const float fall = std::exp(-r * 3.2f) * (1.0f - smoothstep(0.6f, 0.95f, r));
            const float core = std::exp(-r * r / (2 * 0.08f * 0.08f));
            return clamp01(core + rays * fall);
        });
        break;
    }
}

// A four-point glint: two thin tapered lines and a dot.
void glint(Canvas& c, float cx, float cy, float size, float intensity, float rotation = 0)
{
    // Two strokes at right angles. Each passes through the centre as a middle point, where the
    // width function peaks; the extra 0.002 leaves about half a pixel of half-width at the tips.
    for (int k = 0; k < 2; ++k) {
        const float a = rotation + k * kPi / 2;
        const float dx = std::cos(a) * size, dy = std::sin(a) * size;
        stroke(c, {{cx - dx, cy - dy}, {cx, cy}, {cx + dx, cy + dy}},
               [size](float t) { return size * 0.09f * (1.0f - std::abs(t * 2 - 1)) + 0.002f; }, constant(intensity));
    }
    dot(c, cx, cy, size * 0.25f, 0.2f, intensity);
}

// Takes no noise seed, so the drawings here start with the generator's first value. Drawing one up
// front would change the random members.
void magic(Canvas& c, int n, Rng& rng)
{
    switch (n) {
    case 1: { // a cloud of glints of many sizes
        for (int i = 0; i < 60; ++i) {
            const float r = 0.75f * std::sqrt(uni(rng, 0, 1));
            const float a = uni(rng, 0, 2 * kPi);
            // Mostly small glints with a few large ones: sizes run from 0.03 to 0.25 and a draw of
            // 0.5 gives about 0.07.
            const float s = std::pow(uni(rng, 0, 1), 2.5f) * 0.22f + 0.03f;
            glint(c, r * std::cos(a), r * std::sin(a), s, uni(rng, 0.5f, 1.0f), uni(rng, -0.2f, 0.2f));
        }
        break;
    }
    case 2: { // a spiral of fading particles
        for (int arm = 0; arm < 2; ++arm)
            for (int i = 0; i < 260; ++i) {
                const float t = i / 260.0f;
                // The arms start half a turn apart and wind 1.6 turns while the radius grows from
                // 0.05 to 0.85.
                const float a = arm * kPi + t * 3.2f * kPi;
                const float r = 0.05f + 0.8f * t;
                // Scatter grows outwards, from half the drawn offset at the centre to one and a
                // half times at the end, so the arms loosen as they fade.
                const float jx = uni(rng, -0.04f, 0.04f) * (0.5f + t), jy = uni(rng, -0.04f, 0.04f) * (0.5f + t);
                dot(c, r * std::cos(a) + jx, r * std::sin(a) + jy, uni(rng, 0.012f, 0.032f) * (1.4f - t), 0.4f,
                    (1.0f - 0.6f * t) * uni(rng, 0.6f, 1.0f));
            }
        c.paint([](float x, float y) { return 0.8f * std::exp(-radius(x, y) * 9.0f); });
        break;
    }
    case 3: { // a rune circle: rings, a hexagram and small marks between the rings
        c.paint([](float x, float y) {
            const float r = radius(x, y);
            // Two thin rings at radius 0.86 and 0.7; the triangles touch the inner one and the
            // marks sit between them.
            return std::max(1.0f - smoothstep(0.012f, 0.022f, std::abs(r - 0.86f)),
                            1.0f - smoothstep(0.008f, 0.016f, std::abs(r - 0.7f)));
        });
        QPainterPath tri1, tri2;
        for (int k = 0; k < 2; ++k) {
            QPainterPath& p = k ? tri2 : tri1;
            for (int i = 0; i < 3; ++i) {
                // Three corners 120 degrees apart, with the second triangle turned by 60 degrees,
                // which together make the six-pointed figure.
                const float a = -kPi / 2 + k * kPi / 3 + i * 2 * kPi / 3;
                const QPointF q(0.7f * std::cos(a), 0.7f * std::sin(a));
                i == 0 ? p.moveTo(q) : p.lineTo(q);
            }
            p.closeSubpath();
        }
        QPainterPathStroker stroker;
        // This is the full line width, about 5.6 pixels, in normalised units because fillPath
        // scales the result. The widths passed to stroke() are half-widths.
        stroker.setWidth(0.022);
        fillPath(c, stroker.createStroke(tri1));
        fillPath(c, stroker.createStroke(tri2));
        for (int i = 0; i < 12; ++i) {
            // Twelve marks at 30 degree steps, shifted by 15 degrees. Radius 0.78 is halfway
            // between the rings.
            const float a = i * 2 * kPi / 12 + kPi / 12;
            const float cx = 0.78f * std::cos(a), cy = 0.78f * std::sin(a);
            // Marks 0, 3, 6 and 9 are dots; the others are short dashes.
            if (i % 3 == 0)
                dot(c, cx, cy, 0.03f, 1.0f, 1.0f);
            else {
                // A quarter turn from the radius, so the dash runs along the ring.
                const float ta = a + kPi / 2;
                stroke(c, {{cx - 0.035f * std::cos(ta), cy - 0.035f * std::sin(ta)}, {cx + 0.035f * std::cos(ta), cy + 0.035f * std::sin(ta)}},
                       constant(0.008f), constant(1.0f));
            }
        }
        dot(c, 0, 0, 0.1f, 0.85f, 1.0f);
        break;
    }
    case 4: { // comet trails orbiting a centre
        for (int k = 0; k < 5; ++k) {
            const float r = 0.3f + 0.12f * k + uni(rng, -0.03f, 0.03f);
            const float a0 = uni(rng, 0, 2 * kPi), sweep = uni(rng, 1.6f, 2.6f);
            std::vector<Pt> pts;
            for (int i = 0; i <= 80; ++i) {
                const float a = a0 + sweep * i / 80.0f;
                // The vertical squash turns the circle into a flattened orbit.
                pts.push_back({r * std::cos(a), r * std::sin(a) * 0.85f});
            }
            // The stroke grows wider and brighter towards its last point, where the glint is set
            // as the comet's head, so the order of the points decides the direction of flight.
            stroke(c, pts, [](float t) { return 0.003f + 0.022f * t * t; }, [](float t) { return 0.15f + 0.85f * t; }, 0.6f);
            glint(c, pts.back().x, pts.back().y, 0.09f, 1.0f, 0.3f);
        }
        c.paint([](float x, float y) { return 0.5f * std::exp(-radius(x, y) * 7.0f); });
        break;
    }
    case 5: { // a burst of sparkling dots thrown from a glowing centre
        for (int i = 0; i < 320; ++i) {
            const float a = uni(rng, 0, 2 * kPi);
            const float r = 0.12f + 0.75f * std::pow(uni(rng, 0, 1), 0.8f);
            // Dots shrink and dim with distance. The radius is at most 0.87, so the size factor
            // 1.1 - r stays positive.
            dot(c, r * std::cos(a), r * std::sin(a), uni(rng, 0.006f, 0.024f) * (1.1f - r), 0.4f, 1.0f - 0.7f * r);
        }
        for (int i = 0; i < 8; ++i) {
            const float a = uni(rng, 0, 2 * kPi), r = uni(rng, 0.2f, 0.7f);
            glint(c, r * std::cos(a), r * std::sin(a), uni(rng, 0.05f, 0.1f), 0.9f);
        }
        c.paint([](float x, float y) { return std::exp(-std::pow(radius(x, y) / 0.12f, 2.0f)); });
        break;
    }
    }
}

// A straight spike from the centre: tapered stroke with a bright root.
void spike(Canvas& c, float angle, float length, float width, float intensity, float startR = 0.0f)
{
    const float dx = std::cos(angle), dy = std::sin(angle);
    // The power of 0.8 keeps the spike thick near the root and narrows it to about half a pixel at
    // the tip, while brightness drops to half.
    stroke(c, {{dx * startR, dy * startR}, {dx * length, dy * length}},
           [width](float t) { return width * std::pow(1.0f - t, 0.8f) + 0.002f; },
           [intensity](float t) { return intensity * (1.0f - 0.5f * t); }, 0.5f);
}

void muzzle(Canvas& c, int n, Rng& rng)
{
    const uint32_t seed = rng();
    // Paints a round glow that merges by maximum. It reaches 1 at its centre and falls to about
    // 0.37 at distance r; cx moves it sideways.
    auto core = [&c](float r, float cx = 0.0f) {
        c.paint([r, cx](float x, float y) { return std::exp(-std::pow(radius(x - cx, y) / r, 2.0f)); });
    };
    switch (n) {
    case 1: // front view: five petals around a bright core
        for (int i = 0; i < 5; ++i) {
            // Petals sit 72 degrees apart with the first pointing up, each turned by up to 0.1
            // radian so the flash is not perfectly regular.
            const float a = -kPi / 2 + i * 2 * kPi / 5 + uni(rng, -0.1f, 0.1f);
            spike(c, a, uni(rng, 0.7f, 0.9f), 0.16f, 1.0f);
        }
        core(0.3f);
        break;
    case 2: { // side view: a long forward jet with side flares
        c.paint([seed](float x, float y) {
            if (x < -0.85f)
                return 0.0f;
            const float t = (x + 0.85f) / 1.7f;
            // Taking t to the power 0.6 moves the widest point forward of the middle towards the
            // muzzle, to about t = 0.31 or x = -0.31. Noise varies the width along the jet.
            const float half = 0.2f * std::sin(kPi * std::pow(t, 0.6f)) * (0.8f + 0.4f * fbm(x * 6, y * 2, seed));
            // Past x = 0.85 the sine turns negative, so this test also ends the jet at its far
            // end.
            if (half <= 0.005f)
                return 0.0f;
            return (1.0f - smoothstep(half * 0.5f, half + 0.01f, std::abs(y))) * smoothstep(0.0f, 0.05f, t);
        });
        spike(c, -kPi / 4, 0.5f, 0.09f, 0.9f);
        spike(c, kPi / 4, 0.5f, 0.09f, 0.9f);
        spike(c, -kPi / 2.6f, 0.35f, 0.06f, 0.7f);
        spike(c, kPi / 2.6f, 0.35f, 0.06f, 0.7f);
        core(0.22f, -0.55f);
        break;
    }
    case 3: // four-prong cross flash
        // Four long prongs on the diagonals; the loop after it sets four shorter, dimmer ones on
        // the axes.
        for (int i = 0; i < 4; ++i)
            spike(c, i * kPi / 2 + kPi / 4, 0.88f, 0.12f, 1.0f);
        for (int i = 0; i < 4; ++i)
            spike(c, i * kPi / 2, 0.4f, 0.05f, 0.7f);
        core(0.25f);
        break;
    case 4: // many thin ragged spikes
        for (int i = 0; i < 22; ++i)
            spike(c, uni(rng, 0, 2 * kPi), uni(rng, 0.35f, 0.9f), uni(rng, 0.02f, 0.06f), uni(rng, 0.7f, 1.0f));
        core(0.22f);
        break;
    case 5: // a ragged burst with a noisy fiery edge
        c.paint([seed](float x, float y) {
            const float a = std::atan2(y, x);
            const float r = radius(x, y);
            // The reach depends on the angle through seamless noise: a value of 0.5 gives a radius
            // of about 0.58. The power makes long tongues rarer than short ones.
            const float edge = 0.35f + 0.5f * std::pow(angularNoise(a, 9, seed, 3), 1.8f) * 1.6f;
            const float body = 1.0f - smoothstep(edge * 0.6f, edge, r);
            return body * (0.7f + 0.3f * fbm(x * 8, y * 8, seed + 1, 3));
        });
        core(0.2f);
        break;
    }
}

// All three are made from noise seeded by the one draw below; the rest of the generator's sequence
// is unused.
void scorch(Canvas& c, int n, Rng& rng)
{
    const uint32_t seed = rng();
    switch (n) {
    case 1: // a round burn, darkest in the middle
        c.paint([seed](float x, float y) {
            const float a = std::atan2(y, x), r = radius(x, y);
            // The outline varies between about 0.38 and 0.83 with the angle.
            const float edge = 0.6f + 0.45f * (angularNoise(a, 11, seed, 5) - 0.5f);
            // Noise is added to the radius before the threshold, which frays the edge locally by
            // up to 0.06 on top of the slower variation by angle.
            const float body = 1.0f - smoothstep(edge * 0.7f, edge * 1.05f, r + 0.12f * (fbm(x * 9, y * 9, seed + 4, 4) - 0.5f));
            const float char_ = smoothstep(0.3f, 0.7f, fbm(x * 6, y * 6, seed + 1, 6));
            return body * (0.45f + 0.55f * char_);
        });
        break;
    case 2: // blast mark with streaks thrown outwards
        c.paint([seed](float x, float y) {
            const float a = std::atan2(y, x), r = radius(x, y);
            const float streaks = std::pow(angularNoise(a, 40, seed, 2), 3.0f) * 2.2f;
            // The reach is at least 0.35, so it stays above the ramp's start of 0.15 and the ramp
            // keeps its direction.
            const float reach = 0.35f + 0.5f * clamp01(streaks);
            const float body = 1.0f - smoothstep(0.15f, reach, r);
            const float centre = 1.0f - smoothstep(0.1f, 0.4f, r);
            // The solid centre is merged in by maximum, so gaps between streaks do not cut into
            // the middle.
            return clamp01(std::max(body * 0.8f, centre)) * (0.7f + 0.3f * fbm(x * 7, y * 7, seed + 2, 4));
        });
        break;
    case 3: // patchy soot with a ragged outline
        c.paint([seed](float x, float y) {
            const float r = radius(x, y);
            const float f = fbm(x * 2.6f + 4, y * 2.6f + 1, seed, 6);
            const float fall = 1.0f - smoothstep(0.2f, 0.9f, r);
            // Falloff and noise share one threshold. At the centre the falloff alone gives 0.55
            // and saturates the patch; at the rim noise has to exceed about 0.58 to show at all.
            const float v = smoothstep(0.35f, 0.55f, f * 0.6f + fall * 0.55f);
            return v * (0.55f + 0.45f * fbm(x * 12, y * 12, seed + 3, 3));
        });
        break;
    }
}

void scratch(Canvas& c, Rng& rng)
{
    // Thin, slightly curved scratches running mostly one way.
    for (int i = 0; i < 46; ++i) {
        const float a = -0.6f + uni(rng, -0.25f, 0.25f);
        const float len = uni(rng, 0.25f, 1.2f);
        const float cx = uni(rng, -0.5f, 0.5f), cy = uni(rng, -0.5f, 0.5f);
        const float bend = uni(rng, -0.08f, 0.08f);
        std::vector<Pt> pts;
        for (int k = 0; k <= 24; ++k) {
            const float t = k / 24.0f - 0.5f;
            // Builds the scratch along its own axis first. The sideways offset is a parabola: zero
            // at both ends and equal to bend in the middle.
            const float along = t * len, across = bend * (1 - 4 * t * t);
            // Rotates that shape by the scratch's angle and moves it to its centre.
            pts.push_back({cx + along * std::cos(a) - across * std::sin(a), cy + along * std::sin(a) + across * std::cos(a)});
        }
        const float w = uni(rng, 0.002f, 0.007f);
        const float intensity = uni(rng, 0.5f, 1.0f);
        stroke(c, pts, [w](float t) { return w * std::sin(kPi * t) + 0.0015f; }, constant(intensity));
    }
    // Applied once after all the scratches, so those that run long fade out towards the rim
    // together.
    c.multiply([](float x, float y) { return 1.0f - smoothstep(0.55f, 0.92f, radius(x, y)); });
}

// A claw-like slash: a curved stroke that swells in the middle and tapers to points.
void slashStroke(Canvas& c, float x0, float y0, float x1, float y1, float bulge, float width, uint32_t seed)
{
    std::vector<Pt> pts;
    // Perpendicular to the chord and of the same length, so bulge is a fraction of the chord and a
    // slash keeps its shape at other sizes. A negative value bends it the other way.
    const float nx = -(y1 - y0), ny = x1 - x0;
    for (int i = 0; i <= 64; ++i) {
        const float t = i / 64.0f;
        // The factor 4 t (1 - t) is 0 at the ends and 1 in the middle. From (-0.8, 0.65) to (0.8,
        // -0.65) with bulge 0.12, the middle point moves to about (0.156, 0.192).
        const float b = bulge * 4 * t * (1 - t);
        pts.push_back({x0 + (x1 - x0) * t + nx * b, y0 + (y1 - y0) * t + ny * b});
    }
    stroke(c, pts,
           [width, seed](float t) {
               // Noise along the length varies the width by up to 15 percent either way, which
               // roughens the edge.
               return width * std::pow(std::sin(kPi * t), 1.4f) * (0.85f + 0.3f * noise(t * 9, 0.5f, seed)) + 0.001f;
           },
           constant(1.0f));
}

void slash(Canvas& c, int n, Rng& rng)
{
    const uint32_t seed = rng();
    switch (n) {
    case 1:
        slashStroke(c, -0.8f, 0.65f, 0.8f, -0.65f, 0.12f, 0.09f, seed);
        break;
    case 2:
        for (int i = 0; i < 2; ++i)
            slashStroke(c, -0.8f + 0.2f * i, 0.55f + 0.15f * i, 0.6f + 0.2f * i, -0.75f + 0.15f * i, 0.1f, 0.06f, seed + i);
        break;
    case 3: // three claw marks
        for (int i = 0; i < 3; ++i) {
            // Offsets of -0.26, 0 and 0.26 space the claws sideways with a slight vertical
            // stagger; the middle one is a little wider.
            const float o = (i - 1) * 0.26f;
            slashStroke(c, -0.7f + o, 0.72f + o * 0.3f, 0.55f + o, -0.72f + o * 0.3f, 0.08f, 0.05f + (i == 1 ? 0.012f : 0.0f), seed + i);
        }
        break;
    case 4: // crossed slashes
        slashStroke(c, -0.8f, 0.7f, 0.8f, -0.7f, 0.06f, 0.07f, seed);
        // The negative bulge curves this slash opposite to the first, and its own seed gives it
        // another edge.
        slashStroke(c, -0.75f, -0.7f, 0.78f, 0.66f, -0.06f, 0.06f, seed + 1);
        slashStroke(c, -0.55f, 0.85f, 0.5f, -0.35f, 0.1f, 0.035f, seed + 2);
        break;
    }
    // Texture goes over the finished strokes and takes away at most a fifth of their brightness.
    c.multiply([seed](float x, float y) { return 0.8f + 0.2f * fbm(x * 14, y * 14, seed + 9, 3); });
}

// Most members follow one pattern: fractal noise gives the body, a threshold gives the contrast
// and a falloff keeps the shape off the border. They differ in how coordinates are stretched, bent
// or warped before the noise is read.
void smoke(Canvas& c, int n, Rng& rng)
{
    const uint32_t seed = rng();
    switch (n) {
    case 1: // a round soft puff
        c.paint([seed](float x, float y) {
            const float r = radius(x, y);
            const float f = fbm(x * 2.5f, y * 2.5f, seed, 6);
            // Noise shifts the radius by up to 0.175 before the fade, so the rim billows; the same
            // value also shades the inside, which keeps bulges and brightness in step.
            return (1.0f - smoothstep(0.15f, 0.85f, r + 0.35f * (f - 0.5f))) * (0.5f + 0.5f * f);
        });
        break;
    case 2: { // billowing clumps
        std::vector<std::array<float, 3>> blobs;
        for (int i = 0; i < 9; ++i)
            blobs.push_back({uni(rng, -0.4f, 0.4f), uni(rng, -0.35f, 0.35f), uni(rng, 0.22f, 0.38f)});
        c.paint([seed, blobs](float x, float y) {
            float v = 0;
            // Moves the sampling point by up to 0.075 before measuring distance to the clumps,
            // which breaks up their circular edges.
            const float wx = x + 0.15f * (fbm(x * 3, y * 3, seed, 4) - 0.5f);
            const float wy = y + 0.15f * (fbm(x * 3 + 9, y * 3, seed + 1, 4) - 0.5f);
            for (const auto& b : blobs)
                v = std::max(v, 1.0f - smoothstep(b[2] * 0.3f, b[2], radius(wx - b[0], wy - b[1])));
            return v * (0.55f + 0.45f * fbm(x * 4, y * 4, seed + 2, 5));
        });
        break;
    }
    case 3: // horizontal wisps
        c.paint([seed](float x, float y) {
            // Reading noise about six times faster along y than along x stretches it into
            // horizontal bands, and the inner noise makes those bands wave.
            const float f = fbm(x * 1.2f, y * 7.0f + 3 * fbm(x * 2, y * 2, seed + 1, 3), seed, 6);
            const float env = (1.0f - smoothstep(0.3f, 0.9f, std::abs(x))) * (1.0f - smoothstep(0.15f, 0.6f, std::abs(y)));
            return smoothstep(0.4f, 0.75f, f) * env;
        });
        break;
    case 4: // a rising plume that widens and bends
        c.paint([seed](float x, float y) {
            const float t = clamp01((0.85f - y) / 1.7f); // 0 at the bottom
            const float centre = 0.25f * std::sin(t * 3.0f) * t + 0.12f * (fbm(t * 3, 0.3f, seed, 3) - 0.5f);
            // The plume widens from 0.08 at the bottom to 0.53 at the top.
            const float half = 0.08f + 0.45f * t;
            const float f = fbm(x * 3, y * 3 + 5, seed + 2, 5);
            // Distance from the bent axis measured in half-widths, so one threshold fits the
            // narrow foot and the wide top alike.
            const float d = std::abs(x - centre) / half + 0.5f * (f - 0.5f);
            // The first ramp has its edges in descending order and so falls as y grows: 1 at 0.7
            // and 0 at 0.92. The second closes the top.
            const float ends = smoothstep(0.92f, 0.7f, y) * smoothstep(-0.95f, -0.55f, y);
            return (1.0f - smoothstep(0.3f, 1.0f, d)) * ends * (0.5f + 0.5f * f);
        });
        break;
    case 5: // a smoke ring
        c.paint([seed](float x, float y) {
            // Scaling y flattens the ring: its centre line lies 0.55 out sideways but 0.44 up and
            // down.
            const float r = radius(x, y * 1.25f);
            const float f = fbm(x * 4, y * 4, seed, 5);
            const float d = std::abs(r - 0.55f) + 0.12f * (f - 0.5f);
            return (1.0f - smoothstep(0.04f, 0.25f, d)) * (0.5f + 0.5f * f);
        });
        break;
    case 6: // a dense, contrasty puff
        c.paint([seed](float x, float y) {
            const float f = fbm(x * 3.5f, y * 3.5f, seed, 7);
            const float fall = 1.0f - smoothstep(0.2f, 0.88f, radius(x, y));
            // Falloff raises the noise above the threshold near the centre and lets it sink at the
            // rim. With noise of 0.5 the sum is 0.8 in the middle, which is full, and 0.2 at the
            // rim, which is nothing.
            return smoothstep(0.3f, 0.7f, f * 0.7f + fall * 0.6f - 0.15f) * (0.6f + 0.4f * f);
        });
        break;
    case 7: // turbulent, folded smoke (warped noise)
        c.paint([seed](float x, float y) {
            // Two noise fields displace the coordinates of a third by up to four cells. This folds
            // the pattern into swirls that plain noise does not have.
            const float qx = fbm(x * 2 + 1, y * 2, seed, 4), qy = fbm(x * 2 + 5.2f, y * 2 + 1.3f, seed + 1, 4);
            const float f = fbm(x * 2.5f + 4 * qx, y * 2.5f + 4 * qy, seed + 2, 6);
            const float fall = 1.0f - smoothstep(0.3f, 0.9f, radius(x, y));
            return smoothstep(0.35f, 0.75f, f) * fall;
        });
        break;
    case 8: // patchy mist
        c.paint([seed](float x, float y) {
            const float f = fbm(x * 1.8f, y * 1.8f, seed, 5);
            const float fall = 1.0f - smoothstep(0.4f, 0.92f, radius(x, y));
            return smoothstep(0.38f, 0.7f, f) * fall * 0.85f;
        });
        break;
    case 9: // curling wisps around a centre
        c.paint([seed](float x, float y) {
            // Turning the angle in proportion to the radius winds the pattern into a spiral. The
            // angle is used only through sine and cosine, so its jump at the left side leaves no
            // seam.
            const float r = radius(x, y), a = std::atan2(y, x) + 2.5f * r;
            const float sx = r * std::cos(a), sy = r * std::sin(a);
            const float f = fbm(sx * 2.2f, sy * 6.0f, seed, 6);
            return smoothstep(0.45f, 0.75f, f) * (1.0f - smoothstep(0.4f, 0.9f, r));
        });
        break;
    case 10: // a broad fog bank with holes
        c.paint([seed](float x, float y) {
            const float f = fbm(x * 1.3f, y * 1.3f, seed, 6);
            // The holes dim the fog to 40 percent at the deepest instead of cutting it out.
            const float holes = smoothstep(0.35f, 0.55f, fbm(x * 4, y * 4, seed + 1, 3));
            const float fall = (1.0f - smoothstep(0.5f, 0.93f, std::abs(x))) * (1.0f - smoothstep(0.3f, 0.85f, std::abs(y)));
            return (0.35f + 0.65f * f) * (0.4f + 0.6f * holes) * fall;
        });
        break;
    }
}

void spark(Canvas& c, int n, Rng& rng)
{
    // Drawn for every member, including those that do not use it. It advances the generator by one
    // step, so moving it into one case would change the random members.
    const uint32_t seed = rng();
    switch (n) {
    case 1: // four-point glint
        glint(c, 0, 0, 0.88f, 1.0f);
        c.paint([](float x, float y) { return 0.7f * std::exp(-radius(x, y) * 10.0f); });
        break;
    case 2: // six-point glint
        for (int i = 0; i < 3; ++i) {
            // Three lines through the centre, 60 degrees apart, make six points. The first is
            // vertical and is drawn wider than the others.
            const float a = i * kPi / 3 + kPi / 2;
            const float dx = std::cos(a) * 0.85f, dy = std::sin(a) * 0.85f;
            stroke(c, {{-dx, -dy}, {0, 0}, {dx, dy}}, [i](float t) { return (i == 0 ? 0.05f : 0.035f) * (1 - std::abs(2 * t - 1)) + 0.002f; },
                   constant(1.0f));
        }
        c.paint([](float x, float y) { return std::exp(-std::pow(radius(x, y) / 0.12f, 2.0f)); });
        break;
    case 3: // welding sparks: thin streaks flying out of a point
        for (int i = 0; i < 70; ++i) {
            const float a = uni(rng, 0, 2 * kPi);
            const float r0 = uni(rng, 0.05f, 0.5f), r1 = r0 + uni(rng, 0.08f, 0.35f);
            if (r1 > 0.9f)
                continue;
            const float w = uni(rng, 0.004f, 0.01f);
            stroke(c, {{r0 * std::cos(a), r0 * std::sin(a)}, {r1 * std::cos(a), r1 * std::sin(a)}},
                   [w](float t) { return w * (0.3f + 0.7f * t); }, [](float t) { return 0.4f + 0.6f * t; });
        }
        c.paint([](float x, float y) { return std::exp(-std::pow(radius(x, y) / 0.1f, 2.0f)); });
        break;
    case 4: // a shower of sparks falling in arcs
        for (int i = 0; i < 40; ++i) {
            const float vx = uni(rng, -1.0f, 1.0f), vy = uni(rng, -1.6f, -0.4f);
            const float t0 = uni(rng, 0.05f, 0.6f), t1 = t0 + uni(rng, 0.1f, 0.3f);
            std::vector<Pt> pts;
            for (int k = 0; k <= 20; ++k) {
                const float t = t0 + (t1 - t0) * k / 20.0f;
                // A thrown particle starting at (0, -0.5): negative vy sends it up and the squared
                // term pulls it down. With vy = -1 at t = 0.5, y is -0.4625, just below the start
                // again.
                pts.push_back({0.75f * vx * t, -0.5f + 0.75f * (vy * t + 2.2f * t * t)});
            }
            // Drops a whole arc if one point leaves the area, so no spark is cut off at the
            // border. A dropped arc also skips the width draw.
            const bool inside = std::all_of(pts.begin(), pts.end(), [](const Pt& p) { return std::abs(p.x) < 0.9f && std::abs(p.y) < 0.9f; });
            if (!inside)
                continue;
            const float w = uni(rng, 0.004f, 0.009f);
            stroke(c, pts, [w](float t) { return w * (0.3f + 0.7f * t); }, [](float t) { return 0.3f + 0.7f * t; });
            dot(c, pts.back().x, pts.back().y, w * 2.2f, 0.3f, 1.0f);
        }
        // Adding 0.5 to y centres the glow on the point the arcs start from.
        c.paint([](float x, float y) { return std::exp(-std::pow(radius(x, y + 0.5f) / 0.1f, 2.0f)); });
        break;
    case 5: // a handful of scattered glints
        for (int i = 0; i < 7; ++i) {
            const float r = 0.6f * std::sqrt(uni(rng, 0, 1)), a = uni(rng, 0, 2 * kPi);
            glint(c, r * std::cos(a), r * std::sin(a), uni(rng, 0.08f, 0.3f), uni(rng, 0.7f, 1.0f));
        }
        break;
    case 6: { // an electric arc with branches
        // Draws one bolt as a jagged walk and calls itself for branches. A std::function captured
        // by reference lets the lambda name itself. The depth test limits the nesting to the main
        // bolt, its branches and their branches.
        std::function<void(Pt, float, float, float, int)> bolt = [&](Pt p, float angle, float len, float width, int depth) {
            std::vector<Pt> pts{p};
            Pt q = p;
            const int steps = 14;
            for (int k = 0; k < steps; ++k) {
                // Jitter is applied to the bolt's fixed heading, not to the previous step's, so
                // errors do not accumulate and the bolt keeps its general direction.
                const float a = angle + uni(rng, -0.6f, 0.6f);
                q = {q.x + std::cos(a) * len / steps, q.y + std::sin(a) * len / steps};
                // Holds the walk inside the border; a bolt that reaches the limit runs along it.
                q.x = std::clamp(q.x, -0.88f, 0.88f);
                q.y = std::clamp(q.y, -0.88f, 0.88f);
                pts.push_back(q);
                // With 14 steps at 18 percent each, a bolt gets about two or three branches, each
                // 40 percent as long and 60 percent as wide.
                if (depth < 2 && uni(rng, 0, 1) < 0.18f)
                    bolt(q, angle + uni(rng, -1.0f, 1.0f), len * 0.4f, width * 0.6f, depth + 1);
            }
            stroke(c, pts, [width](float t) { return width * (1.0f - 0.7f * t); }, constant(1.0f - 0.2f * depth), 0.5f);
        };
        bolt({-0.1f, -0.85f}, kPi / 2 + 0.1f, 1.65f, 0.035f, 0);
        // Works on a copy so the blurred version can be laid under the sharp bolt. Blurring the
        // canvas itself would lose the crisp line.
        Canvas glow = c;
        blur(glow, 10);
        // Blurring a thin line dims it strongly, so the glow is raised by 1.6 before the maximum,
        // and the clamp holds the sum of overlaps at 1.
        for (size_t i = 0; i < c.v.size(); ++i)
            c.v[i] = clamp01(std::max(c.v[i], glow.v[i] * 1.6f));
        (void)seed;
        break;
    }
    case 7: // a starburst of many rays of different lengths
        c.paint([seed](float x, float y) {
            const float r = radius(x, y), a = std::atan2(y, x);
            // Ray length varies with the angle but is at least 0.25, which keeps the fade below
            // from having equal edges.
            const float len = 0.25f + 0.65f * std::pow(angularNoise(a, 60, seed, 2), 2.0f) * 1.4f;
            // The absolute cosine of 18 times the angle gives 36 evenly spaced rays, 10 degrees
            // apart; the noise above makes their lengths uneven.
            const float ray = std::pow(std::abs(std::cos(a * 18)), 4.0f);
            const float along = 1.0f - smoothstep(0.0f, len, r);
            return clamp01(std::max(1.6f * ray * along, std::exp(-std::pow(r / 0.14f, 2.0f))) + 0.25f * std::exp(-r * 6.0f));
        });
        break;
    }
}

void star(Canvas& c, int n)
{
    switch (n) {
    case 1:
        // A five-point star reaches 0.9 up but only about 0.73 down, so it is moved down by 0.06
        // to look centred.
        fillPath(c, starPath(5, 0.9f, 0.36f, -kPi / 2, 0, 0.06f));
        break;
    case 2: {
        QPainterPathStroker s;
        s.setWidth(0.07);
        // Mitred joins keep the outline's tips pointed.
        s.setJoinStyle(Qt::MiterJoin);
        s.setMiterLimit(6);
        fillPath(c, s.createStroke(starPath(5, 0.82f, 0.33f, -kPi / 2, 0, 0.06f)));
        break;
    }
    case 3:
        fillPath(c, starPath(4, 0.9f, 0.22f, -kPi / 2));
        break;
    case 4:
        fillPath(c, starPath(6, 0.88f, 0.5f, -kPi / 2));
        break;
    case 5:
        fillPath(c, starPath(8, 0.9f, 0.45f, -kPi / 2));
        break;
    case 6: // glowing five-point star
        fillPath(c, starPath(5, 0.7f, 0.28f, -kPi / 2, 0, 0.05f));
        // The blurred star forms the halo; the smaller one is filled in afterwards so that its
        // edges stay sharp. In the other order both would be blurred.
        blur(c, 14);
        fillPath(c, starPath(5, 0.62f, 0.25f, -kPi / 2, 0, 0.05f));
        break;
    case 7: // soft rounded star
        fillPath(c, starPath(5, 0.92f, 0.42f, -kPi / 2, 0, 0.05f));
        blur(c, 9);
        // Blurring rounds the corners and leaves about 0.5 along straight edges. A steep ramp
        // centred on 0.5 then restores a firm edge in nearly the same place, with the rounding
        // kept.
        for (float& v : c.v)
            v = smoothstep(0.35f, 0.65f, v);
        break;
    case 8: { // star fading from a bright centre
        fillPath(c, starPath(5, 0.9f, 0.36f, -kPi / 2, 0, 0.06f));
        // Dims to a quarter at the rim. The same 0.06 shift as the star puts the brightest spot at
        // the star's own centre.
        c.multiply([](float x, float y) { return 1.0f - 0.75f * smoothstep(0.0f, 0.9f, radius(x, y - 0.06f)); });
        break;
    }
    case 9: // twelve-point sunburst
        fillPath(c, starPath(12, 0.9f, 0.55f, -kPi / 2));
        break;
    }
}

void symbol(Canvas& c)
{
    // A heart.
    QPainterPath heart;
    // Runs from the bottom tip up the left side to the notch and back down the right. The
    // right-hand curves mirror the left in x, so a change to one side has to be repeated on the
    // other.
    heart.moveTo(0, 0.82);
    heart.cubicTo(-0.35, 0.55, -0.9, 0.25, -0.86, -0.25);
    heart.cubicTo(-0.82, -0.72, -0.2, -0.86, 0, -0.42);
    heart.cubicTo(0.2, -0.86, 0.82, -0.72, 0.86, -0.25);
    heart.cubicTo(0.9, 0.25, 0.35, 0.55, 0, 0.82);
    fillPath(c, heart);
}

void trace(Canvas& c, int n, Rng& rng)
{
    const uint32_t seed = rng();
    switch (n) {
    case 1: { // tyre track: a band of chevron treads
        c.paint([seed](float x, float y) {
            if (std::abs(x) > 0.42f)
                return 0.0f;
            // Using the distance from the middle line bends the bars into a V. The sine below
            // repeats whenever this value grows by 2, which puts the bars about 0.29 apart in y.
            const float phase = y * 7.0f + std::abs(x) * 4.0f;
            const float tread = smoothstep(0.35f, 0.5f, 0.5f + 0.5f * std::sin(phase * 2 * kPi * 0.5f));
            const float edge = 1.0f - smoothstep(0.38f, 0.42f, std::abs(x));
            // Cuts a narrow gap down the middle, so left and right treads do not touch.
            const float groove = smoothstep(0.02f, 0.05f, std::abs(x));
            const float ends = 1.0f - smoothstep(0.75f, 0.9f, std::abs(y));
            return tread * edge * groove * ends * (0.75f + 0.25f * fbm(x * 10, y * 10, seed, 3));
        });
        break;
    }
    case 2: { // footprints: a left and a right shoe sole
        for (int k = 0; k < 2; ++k) {
            // The left foot is placed lower and the right one higher, as in a step.
            const float side = k ? 1.0f : -1.0f;
            const float cx = side * 0.28f, cy = k ? -0.32f : 0.32f;
            QPainterPath sole;
            // The front of the sole ends at cy + 0.1 and the heel starts at cy + 0.18, which
            // leaves a small gap for the arch.
            sole.addEllipse(QPointF(cx, cy - 0.18f), 0.17, 0.28);
            QPainterPath heel;
            heel.addEllipse(QPointF(cx, cy + 0.32f), 0.13, 0.14);
            fillPath(c, sole);
            fillPath(c, heel);
        }
        c.multiply([seed](float x, float y) {
            // Cross grooves about 0.1 apart. They dim the sole to 55 percent instead of cutting
            // through it.
            const float grip = smoothstep(0.3f, 0.6f, 0.5f + 0.5f * std::sin(y * 60.0f));
            return (0.55f + 0.45f * grip) * (0.8f + 0.2f * fbm(x * 12, y * 12, seed, 3));
        });
        break;
    }
    case 3: // paint drips running down from a top edge
        c.paint([](float x, float y) {
            const float top = 1.0f - smoothstep(-0.62f, -0.5f, y);
            return top * (1.0f - smoothstep(0.75f, 0.85f, std::abs(x))) * smoothstep(-0.9f, -0.8f, y);
        });
        for (int i = 0; i < 9; ++i) {
            const float x = -0.7f + i * 0.175f + uni(rng, -0.04f, 0.04f);
            const float end = uni(rng, -0.3f, 0.75f);
            const float w = uni(rng, 0.018f, 0.04f);
            // Starts at -0.6, just inside the fading lower edge of the band, so drip and band
            // join. The wider dot at the end forms the hanging drop.
            stroke(c, {{x, -0.6f}, {x + uni(rng, -0.01f, 0.01f), end}}, [w](float t) { return w * (1.0f - 0.3f * t); }, constant(1.0f));
            dot(c, x, end, w * 2.6f, 0.8f, 1.0f);
        }
        break;
    case 4: { // a dotted trail along a curve
        const int count = 20;
        for (int i = 0; i < count; ++i) {
            // Dividing by one less than the count makes the last dot land exactly on the end of
            // the curve.
            const float t = i / float(count - 1);
            const float x = -0.8f + 1.6f * t, y = 0.35f * std::sin(t * 2 * kPi);
            dot(c, x, y, 0.045f - 0.02f * t, 0.8f, 1.0f - 0.4f * t);
        }
        break;
    }
    case 5: { // a dry-brush stroke: many bristle lines in a band
        for (int i = 0; i < 60; ++i) {
            const float off = uni(rng, -0.22f, 0.22f);
            // Bristles further from the middle end earlier, by up to about 0.18, which rounds the
            // end of the stroke.
            const float start = uni(rng, -0.85f, -0.65f), end = uni(rng, 0.3f, 0.85f) - std::abs(off) * 0.8f;
            std::vector<Pt> pts;
            for (int k = 0; k <= 40; ++k) {
                const float x = start + (end - start) * k / 40.0f;
                pts.push_back({x, off + 0.06f * std::sin(x * 2.5f)});
            }
            const float w = uni(rng, 0.004f, 0.012f);
            // A random starting place in a shared line of noise, so the bristles thin out at
            // different points along the stroke.
            const float gap = uni(rng, 0, 100);
            stroke(c, pts, [w](float t) { return w * (1.0f - 0.6f * t); },
                   [gap, seed](float t) { return (0.5f + 0.5f * smoothstep(0.3f, 0.5f, noise(t * 12 + gap, 0.0f, seed))) * (1.0f - 0.5f * t); });
        }
        break;
    }
    case 6: { // a wavy line that tapers away
        std::vector<Pt> pts;
        for (int k = 0; k <= 200; ++k) {
            const float t = k / 200.0f;
            // One and a half waves whose height shrinks to half by the end.
            pts.push_back({-0.85f + 1.7f * t, 0.4f * std::sin(t * 3 * kPi) * (1.0f - 0.5f * t)});
        }
        stroke(c, pts, [](float t) { return 0.055f * (1.0f - 0.8f * t) + 0.005f; }, [](float t) { return 1.0f - 0.5f * t; });
        break;
    }
    case 7: // drag marks: parallel streaks fading out
        for (int i = 0; i < 7; ++i) {
            const float y = -0.45f + i * 0.15f + uni(rng, -0.02f, 0.02f);
            const float w = uni(rng, 0.012f, 0.03f);
            const float len = uni(rng, 0.9f, 1.6f);
            stroke(c, {{-0.85f, y}, {-0.85f + len, y + uni(rng, -0.03f, 0.03f)}}, [w](float t) { return w * (1.0f - 0.7f * t); },
                   [](float t) { return 1.0f - t; });
        }
        // Noise that changes ten times faster across the marks than along them gives streaks in
        // the direction of the drag.
        c.multiply([seed](float x, float y) { return 0.6f + 0.4f * fbm(x * 3, y * 30, seed, 4); });
        break;
    }
}

void twirl(Canvas& c, int n, Rng& rng)
{
    const uint32_t seed = rng();
    switch (n) {
    case 1: { // a spiral line
        std::vector<Pt> pts;
        for (int k = 0; k <= 600; ++k) {
            const float t = k / 600.0f;
            // Three full turns in 600 steps, under 2 degrees each, so the straight pieces look
            // like a smooth curve.
            const float a = t * 6 * kPi, r = 0.05f + 0.8f * t;
            pts.push_back({r * std::cos(a), r * std::sin(a)});
        }
        stroke(c, pts, [](float t) { return 0.012f + 0.02f * t; }, constant(1.0f));
        break;
    }
    case 2: // a three-armed swirl
        c.paint([](float x, float y) {
            const float r = radius(x, y), a = std::atan2(y, x);
            // Adding the radius to the angle winds the arms. The factor in front must be a whole
            // number: three arms match up where atan2 jumps by a full turn, while 2.5 would leave
            // a visible cut.
            const float arms = 0.5f + 0.5f * std::cos(3 * (a + 4.0f * r));
            // The arms are faded out towards the middle, where they would crowd together, and a
            // small glow fills the hole.
            return smoothstep(0.45f, 0.75f, arms) * (1.0f - smoothstep(0.55f, 0.9f, r)) * smoothstep(0.0f, 0.12f, r) +
                   std::exp(-std::pow(r / 0.08f, 2.0f));
        });
        break;
    case 3: // a vortex of many thin, fading arms
        c.paint([seed](float x, float y) {
            const float r = radius(x, y), a = std::atan2(y, x);
            // The logarithm makes the arms wind faster towards the centre. The added 0.05 keeps it
            // finite there.
            const float arms = 0.5f + 0.5f * std::cos(9 * (a + 2.2f * std::log(r + 0.05f)));
            const float f = fbm(x * 6, y * 6, seed, 3);
            return smoothstep(0.55f, 0.9f, arms) * (1.0f - smoothstep(0.35f, 0.9f, r)) * (0.7f + 0.3f * f);
        });
        break;
    }
}

void window(Canvas& c, int n)
{
    // Bright panes between dark frames, as light falls through a window.
    auto panes = [&c](float left, float top, float right, float bottom, int cols, int rows, float bar, float frame) {
        // Copies its arguments into the painted function. Everything outside the frame is zero, so
        // panes can be laid over the canvas by maximum.
        c.paint([=](float x, float y) {
            if (x < left + frame || x > right - frame || y < top + frame || y > bottom - frame)
                return 0.0f;
            // Divides the inside of the frame evenly: from -0.8 to 0.8 with a frame of 0.03, two
            // columns are 0.77 wide each.
            const float cw = (right - left - 2 * frame) / cols, ch = (bottom - top - 2 * frame) / rows;
            const float fx = std::fmod(x - left - frame, cw), fy = std::fmod(y - top - frame, ch);
            // Distance to the nearest pane border. Half a bar is dark on either side of a border,
            // so a bar has its full width between panes and half of it along the frame.
            const float dx = std::min(fx, cw - fx), dy = std::min(fy, ch - fy);
            const float inside = smoothstep(bar * 0.5f - 0.004f, bar * 0.5f + 0.004f, std::min(dx, dy));
            return inside;
        });
    };
    switch (n) {
    case 1:
        panes(-0.8f, -0.8f, 0.8f, 0.8f, 2, 2, 0.08f, 0.03f);
        break;
    case 2:
        panes(-0.8f, -0.8f, 0.8f, 0.8f, 3, 3, 0.05f, 0.03f);
        break;
    case 3: { // an arched window with mullions
        // The arch is drawn on its own canvas and used as a mask. Filling it into c would merge by
        // maximum and cover the bars.
        Canvas arch;
        QPainterPath shape;
        shape.moveTo(-0.55, 0.85);
        shape.lineTo(-0.55, -0.25);
        // A half circle of radius 0.55 around (0, -0.25), from the left end over the top to the
        // right. The negative sweep runs clockwise.
        shape.arcTo(QRectF(-0.55, -0.8, 1.1, 1.1), 180, -180);
        shape.lineTo(0.55, 0.85);
        shape.closeSubpath();
        fillPath(arch, shape);
        panes(-0.55f, -0.8f, 0.55f, 0.85f, 2, 4, 0.05f, 0.0f);
        for (size_t i = 0; i < c.v.size(); ++i)
            c.v[i] *= arch.v[i];
        // The frame of the arch itself.
        Canvas inner;
        QTransform shrink;
        // A slightly smaller arch as a second mask leaves a dark rim, which is needed because the
        // panes above were drawn with no frame. The shift reaches the points before the scale.
        shrink.scale(0.92, 0.96);
        shrink.translate(0, 0.02);
        fillPath(inner, shrink.map(shape));
        for (size_t i = 0; i < c.v.size(); ++i)
            c.v[i] *= inner.v[i];
        break;
    }
    case 4: // venetian blinds: light in slanted slats
        c.paint([](float x, float y) {
            // Skews both axes, so the slats and the outline slant together.
            const float sx = x * 0.9f + y * 0.3f, sy = y - x * 0.25f;
            if (std::abs(sx) > 0.65f || std::abs(sy) > 0.7f)
                return 0.0f;
            // Slats repeat about every 0.22 of the skewed height.
            const float slat = smoothstep(0.25f, 0.4f, 0.5f + 0.5f * std::sin(sy * 28.0f));
            const float edge = (1.0f - smoothstep(0.6f, 0.65f, std::abs(sx))) * (1.0f - smoothstep(0.66f, 0.7f, std::abs(sy)));
            return slat * edge * (0.85f + 0.15f * (1.0f - std::abs(sx)));
        });
        blur(c, 2);
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Output

// Keeps every stamp clear of its border, so a stamp never shows a hard square edge.
void fadeBorder(Canvas& c)
{
    // The larger of the two distances gives a square falloff that follows the border. It starts
    // about 20 pixels from the edge and reaches zero about 4 pixels from it. It has to run after
    // the drawing, or later shapes would miss it.
    c.multiply([](float x, float y) { return 1.0f - smoothstep(0.92f, 0.985f, std::max(std::abs(x), std::abs(y))); });
}

QImage toPaletteImage(const Canvas& c, int size)
{
    // Coverage is clamped, then rounded to the nearest of 256 levels. This is where values above 1
    // are finally cut.
    QImage grey(kSize, kSize, QImage::Format_Grayscale8);
    for (int y = 0; y < kSize; ++y) {
        uchar* row = grey.scanLine(y);
        for (int x = 0; x < kSize; ++x)
            row[x] = static_cast<uchar>(std::lround(clamp01(const_cast<Canvas&>(c).at(x, y)) * 255.0f));
    }
    // Scaling is done on the grey picture, so neighbouring levels are averaged as brightness
    // before the palette is attached.
    if (size != kSize)
        grey = grey.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage indexed(size, size, QImage::Format_Indexed8);
    // Entry i is grey level i, so the grey bytes can serve directly as palette indices.
    QList<QRgb> palette(256);
    palette[0] = qRgba(0, 0, 0, 0); // untouched texels are transparent
    for (int i = 1; i < 256; ++i)
        palette[i] = qRgb(i, i, i);
    indexed.setColorTable(palette);
    // Copied a row at a time, since Qt pads scan lines and the two images need not be one
    // continuous block.
    for (int y = 0; y < size; ++y)
        std::copy_n(grey.constScanLine(y), size, indexed.scanLine(y));
    return indexed;
}

// A finished drawing and its id. The id names the output file and, for the brush stamps, also
// seeds the drawing.
struct Stamp
{
    std::string id;
    Canvas canvas;
};

std::string idOf(const char* family, int number)
{
    char buf[32];
    // Pads the number to two digits, so ("smoke", 3) gives smoke_03. A name longer than the buffer
    // would be cut off, not overrun it.
    std::snprintf(buf, sizeof buf, "%s_%02d", family, number);
    return buf;
}

// Keeps every canvas in memory until the images are written: 79 stamps at 1 MiB each.
std::vector<Stamp> drawAll()
{
    std::vector<Stamp> stamps;
    // The shared steps for one stamp: build the id, seed a generator, draw, fade the border,
    // store. The function is called at once, so the lambdas below may use their captured numbers
    // freely.
    auto add = [&stamps](const char* family, int number, const std::function<void(Canvas&, Rng&)>& draw) {
        Stamp s{idOf(family, number), Canvas()};
        // Seeded from the id's bytes (FNV-1a), the same on every platform and library version.
        uint32_t h = 2166136261u;
        // Each byte is mixed in by exclusive or and then spread by the multiplication. Renaming a
        // family or changing a number therefore gives a different random drawing.
        for (char ch : s.id)
            h = (h ^ static_cast<uint8_t>(ch)) * 16777619u;
        // A new generator per stamp keeps them independent: adding, dropping or reordering stamps
        // leaves the others unchanged.
        Rng rng(h);
        draw(s.canvas, rng);
        fadeBorder(s.canvas);
        stamps.push_back(std::move(s));
        // Reads the id from the stored stamp because s has just been moved from.
        std::printf("drew %s\n", stamps.back().id.c_str());
        // Flushed so that progress appears at once, even when the output goes to a pipe.
        std::fflush(stdout);
    };
    for (int i = 1; i <= 5; ++i)
        add("circle", i, [i](Canvas& c, Rng& r) { circle(c, i, r); });
    for (int i = 1; i <= 3; ++i)
        add("dirt", i, [i](Canvas& c, Rng& r) { dirt(c, i, r); });
    for (int i = 1; i <= 2; ++i)
        add("fire", i, [i](Canvas& c, Rng& r) { fire(c, i, r); });
    for (int i = 1; i <= 6; ++i)
        add("flame", i, [i](Canvas& c, Rng& r) { flame(c, i, r); });
    add("flare", 1, [](Canvas& c, Rng&) { flare(c); });
    for (int i = 1; i <= 3; ++i)
        add("light", i, [i](Canvas& c, Rng& r) { light(c, i, r); });
    for (int i = 1; i <= 5; ++i)
        add("magic", i, [i](Canvas& c, Rng& r) { magic(c, i, r); });
    for (int i = 1; i <= 5; ++i)
        add("muzzle", i, [i](Canvas& c, Rng& r) { muzzle(c, i, r); });
    for (int i = 1; i <= 3; ++i)
        add("scorch", i, [i](Canvas& c, Rng& r) { scorch(c, i, r); });
    add("scratch", 1, [](Canvas& c, Rng& r) { scratch(c, r); });
    for (int i = 1; i <= 4; ++i)
        add("slash", i, [i](Canvas& c, Rng& r) { slash(c, i, r); });
    for (int i = 1; i <= 10; ++i)
        add("smoke", i, [i](Canvas& c, Rng& r) { smoke(c, i, r); });
    for (int i = 1; i <= 7; ++i)
        add("spark", i, [i](Canvas& c, Rng& r) { spark(c, i, r); });
    for (int i = 1; i <= 9; ++i)
        add("star", i, [i](Canvas& c, Rng&) { star(c, i); });
    // The single symbol is numbered 2, so its file is symbol_02.png.
    add("symbol", 2, [](Canvas& c, Rng&) { symbol(c); });
    for (int i = 1; i <= 7; ++i)
        add("trace", i, [i](Canvas& c, Rng& r) { trace(c, i, r); });
    for (int i = 1; i <= 3; ++i)
        add("twirl", i, [i](Canvas& c, Rng& r) { twirl(c, i, r); });
    for (int i = 1; i <= 4; ++i)
        add("window", i, [i](Canvas& c, Rng&) { window(c, i); });
    return stamps;
}

// Previews of the analytic tips the paint shader draws itself (soft circle, square, hexagon).
std::vector<Stamp> drawPreviews()
{
    // These skip the generator and the border fade: the shapes involve no randomness and end at
    // 0.85 or less.
    std::vector<Stamp> previews;
    Canvas circleC;
    circleC.paint([](float x, float y) { return 1.0f - smoothstep(0.45f, 0.85f, radius(x, y)); });
    previews.push_back({"circle", circleC});
    Canvas squareC;
    // The larger of the two distances gives a square: solid up to 0.66 and gone at 0.7.
    squareC.paint([](float x, float y) { return 1.0f - smoothstep(0.66f, 0.7f, std::max(std::abs(x), std::abs(y))); });
    previews.push_back({"square", squareC});
    Canvas hexC;
    QPainterPath hex;
    for (int i = 0; i < 6; ++i) {
        // Six corners at 60 degree steps with the first at the top, so the hexagon stands on a
        // point.
        const float a = -kPi / 2 + i * kPi / 3;
        const QPointF p(0.8f * std::cos(a), 0.8f * std::sin(a));
        i == 0 ? hex.moveTo(p) : hex.lineTo(p);
    }
    hex.closeSubpath();
    fillPath(hexC, hex);
    previews.push_back({"hexagon", hexC});
    return previews;
}

} // namespace

int main(int argc, char** argv)
{
    // Only raster painting and the sheet's labels are needed: no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Created after the platform variable is set, because Qt reads it here. It also removes the
    // options it recognises from argc, so the argument check comes afterwards.
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <resources/stamps folder> [contact-sheet.png]\n", argv[0]);
        return 2;
    }
    const QDir root(QString::fromLocal8Bit(argv[1]));
    // Folders that already exist count as success, so the program can be run again over its
    // earlier output.
    if (!root.mkpath("alphas") || !root.mkpath("preview")) {
        std::fprintf(stderr, "cannot create the output folders under %s\n", argv[1]);
        return 1;
    }
    const std::vector<Stamp> stamps = drawAll();
    for (const Stamp& s : stamps) {
        const QString path = root.filePath(QStringLiteral("alphas/%1.png").arg(QString::fromStdString(s.id)));
        // PNG is lossless, so the final 0 affects file size and not the pixels: it asks Qt for the
        // smallest file. A failure stops the run and leaves the stamps written so far.
        if (!toPaletteImage(s.canvas, kSize).save(path, "PNG", 0)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    for (const Stamp& s : drawPreviews()) {
        const QString path = root.filePath(QStringLiteral("preview/%1.png").arg(QString::fromStdString(s.id)));
        // Previews are drawn at full size like the stamps and reduced to 128 pixels here.
        if (!toPaletteImage(s.canvas, 128).save(path, "PNG", 0)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    if (argc >= 3) { // a labelled contact sheet for looking the set over
        const int cell = 128, cols = 10;
        // Rounds up so that a partly filled last row is counted: 79 stamps in 10 columns need 8
        // rows. Each row is 16 pixels taller than its picture, to hold the label.
        const int rows = (static_cast<int>(stamps.size()) + cols - 1) / cols;
        QImage sheet(cols * cell, rows * (cell + 16), QImage::Format_RGB32);
        sheet.fill(QColor(40, 40, 40));
        QPainter p(&sheet);
        p.setPen(Qt::white);
        for (size_t i = 0; i < stamps.size(); ++i) {
            // The remainder gives the column and the quotient the row, so stamp 23 goes to column
            // 3 of row 2.
            const int cx = static_cast<int>(i % cols) * cell, cy = static_cast<int>(i / cols) * (cell + 16);
            QImage img = toPaletteImage(stamps[i].canvas, cell).convertToFormat(QImage::Format_RGB32);
            p.drawImage(cx, cy, img);
            p.drawText(QRect(cx, cy + cell, cell, 16), Qt::AlignCenter, QString::fromStdString(stamps[i].id));
        }
        // Painting is closed before the sheet is saved.
        p.end();
        sheet.save(QString::fromLocal8Bit(argv[2]));
    }
    return 0;
}
