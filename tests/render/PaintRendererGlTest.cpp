// The paint renderer against a CPU reference of the brush: a quad whose UVs equal its x and y under
// an orthographic camera, 64 x 64 targets in every paint layout, both deposit paths.
#include "PaintOracle.h"
#include "PaintTestRig.h"

#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cmath>
#include <string>

namespace tsln::test {
namespace {

// Paints a flat quad through the renderer and compares the texels with a brush model computed on
// the CPU. A case names a target layout, a deposit path, a stamp and its dabs; the same starting
// texels and dabs go to the GPU and to the reference, and a tolerant comparison judges the result.
// Texels near a stamp's edge are marked by the reference and held to a looser limit. A second test
// sends one very large batch, to check that splitting it up neither loses, repeats nor reorders
// dabs.
constexpr int kTargetSize = 64;

using PaintRendererGlTest = GlTest;

// On this quad world x and y equal UV, so one radius serves both spaces, and the pixel radius is
// that times the target size: 0.3 gives 19.2. Previous and current positions coincide, so a caller
// wanting a sweep moves the previous one afterwards.
DabInstance dabAt(float u, float v, float radius, float opacity, float rotation = 0.0f)
{
    DabInstance d;
    d.prevWorldPos[0] = d.currWorldPos[0] = u;
    d.prevWorldPos[1] = d.currWorldPos[1] = v;
    d.radius3D = radius;
    d.radiusUV = radius;
    d.radiusPx = radius * float(kTargetSize);
    d.uv[0] = u;
    d.uv[1] = v;
    d.opacity = opacity;
    d.rotation = rotation;
    return d;
}

// Left half fresh (nothing painted), lower right fully covered, upper right half covered; values
// quantised as an 8-bit target stores them.
std::vector<Texel> startingTexels(const TargetFormat& format)
{
    std::vector<Texel> texels(size_t(kTargetSize * kTargetSize));
    for (int y = 0; y < kTargetSize; ++y) {
        for (int x = 0; x < kTargetSize; ++x) {
            // The texture set's three states side by side, so a dab near the middle crosses all of
            // them: x below 32 gives coverage 0, and the rest gives 1 where y is below 32 and 0.5
            // above.
            const float a = x < kTargetSize / 2 ? 0.0f : (y < kTargetSize / 2 ? 1.0f : 0.5f);
            // Colour is zero wherever coverage is zero, as in a target nobody has painted. The
            // two-component layout keeps its coverage in the second channel, and the one-component
            // layout has none, so it starts at 0.3 everywhere.
            Texel t{0.0f, 0.0f, 0.0f, 0.0f};
            if (format.components == 4)
                t = {a > 0.0f ? 0.2f : 0.0f, a > 0.0f ? 0.5f : 0.0f, a > 0.0f ? 0.7f : 0.0f, a};
            else if (format.components == 2)
                t = {a > 0.0f ? 0.3f : 0.0f, a, 0.0f, 1.0f};
            else
                t = {0.3f, 0.0f, 0.0f, 1.0f};
            // The half-float target keeps values between the 8-bit steps. Rounding its start as
            // well would make the reference begin from texels the target does not hold.
            if (format.internalFormat != GL_RG16F)
                for (float& c : t)
                    c = oracle::quantise8(c);
            texels[size_t(y * kTargetSize + x)] = t;
        }
    }
    return texels;
}

// Four-component layouts take an RGB colour, the others a single value in red. Red is well away
// from the starting 0.2 or 0.3 in both, so a deposit is easy to tell from the background.
std::array<float, 4> depositColour(const TargetFormat& format)
{
    if (format.components == 4)
        return {0.9f, 0.2f, 0.1f, 1.0f};
    return {0.8f, 1.0f, 0.0f, 1.0f};
}

struct Expectation {
    std::vector<Texel> texels;
    // True where any dab's edge passes close to the texel; there the reference and the rasteriser
    // may rightly differ.
    std::vector<bool> band;
};

// Brush path: per texel the accumulation saturates toward each dab's opacity, and the result is
// the colour laid over the snapshot at that accumulation. Airbrush: the union of the coverages.
Expectation expected(const TargetFormat& format, const std::vector<Texel>& start, const oracle::Stamp& stamp,
                     const std::vector<DabInstance>& dabs, bool brushPath, const std::array<float, 4>& colour)
{
    // Starts as a copy of the target, so texels no dab touches are expected back unchanged,
    // without a decode and encode that might alter them.
    Expectation e{start, std::vector<bool>(start.size(), false)};
    for (int y = 0; y < kTargetSize; ++y) {
        for (int x = 0; x < kTargetSize; ++x) {
            const size_t i = size_t(y * kTargetSize + x);
            float accum = 0.0f, keep = 1.0f;
            bool touched = false;
            for (const DabInstance& d : dabs) {
                const oracle::DabCoverage c = oracle::coverageAt(stamp, d, kTargetSize, x, y);
                // Recorded before the coverage check, so that a texel just outside a dab still
                // counts as an edge texel.
                e.band[i] = e.band[i] || c.edgeBand;
                if (!(c.f > 0.0f))
                    continue;
                touched = true;
                // Two dabs of opacity 0.6 and 0.7 at full coverage give 0.6 and then 0.7, so
                // overlap within a stroke does not build up beyond the dab's opacity. On the
                // airbrush path the same two leave 0.4 * 0.3 = 0.12 uncovered, so the deposit is
                // 0.88.
                accum = std::clamp(accum + (std::clamp(d.opacity, 0.0f, 1.0f) - accum) * c.f, 0.0f, 1.0f);
                keep *= 1.0f - std::clamp(c.f * d.opacity, 0.0f, 1.0f);
            }
            if (!touched)
                continue;
            const float k = brushPath ? accum : 1.0f - keep;
            const oracle::Straight s = oracle::decode(format, start[i]);
            const oracle::Straight dep{colour[0], colour[1], colour[2], 1.0f};
            e.texels[i] = oracle::encode(format, oracle::coverageMix(s, dep, k));
        }
    }
    return e;
}

// Compares the stored components; away from the edge band within 1/255 plus rounding, in the band
// within a fifth and with colours weighted by their coverage (a barely covered texel may take any
// colour). Returns the number of texels that the dabs changed.
int compare(const TargetFormat& format, const std::vector<Texel>& got, const Expectation& want,
            const std::vector<Texel>& start, const std::string& label)
{
    int changed = 0, failures = 0;
    // Index of the channel holding coverage, or -1 when the layout has none and nothing can be
    // weighted.
    const int coverage = format.components == 4 ? 3 : format.components == 2 ? 1 : -1;
    for (int y = 0; y < kTargetSize; ++y) {
        for (int x = 0; x < kTargetSize; ++x) {
            const size_t i = size_t(y * kTargetSize + x);
            const bool band = want.band[i];
            const float tolerance = band ? 0.2f : 1.6f / 255.0f;
            bool moved = false;
            for (int c = 0; c < format.components; ++c) {
                float g = got[i][size_t(c)], w = want.texels[i][size_t(c)];
                // At coverage 0.01, colours of 0.9 and 0.2 differ by only 0.007 once weighted, so
                // an almost invisible texel cannot fail the test. The coverage channel itself is
                // compared unweighted.
                if (band && coverage >= 0 && c != coverage) {
                    g *= got[i][size_t(coverage)];
                    w *= want.texels[i][size_t(coverage)];
                }
                // Counts from the expected texels and not from those read back, so the result says
                // whether the case is worth running, whatever the renderer did.
                moved = moved || std::abs(want.texels[i][size_t(c)] - start[i][size_t(c)]) > 2.0f / 255.0f;
                // The counter only advances on a mismatch, because of the short circuit; the first
                // six are reported and the rest stay silent.
                if (std::abs(g - w) > tolerance && failures++ < 6)
                    ADD_FAILURE() << label << " texel (" << x << ", " << y << ") component " << c << ": got "
                                  << got[i][size_t(c)] << ", want " << want.texels[i][size_t(c)]
                                  << (band ? " (edge band)" : "");
            }
            changed += moved ? 1 : 0;
        }
    }
    return changed;
}

// An 8 x 8 ramp that differs along x and y and under flips: red = (i + 3 j) / 28 at texel (i, j).
float rampTexel(int i, int j)
{
    // The clamp repeats the border texels, like a texture clamped to its edge. The largest value
    // is (7 + 21) / 28 = 1, so the ramp fills the range without leaving it.
    return float(std::clamp(i, 0, 7) + 3 * std::clamp(j, 0, 7)) / 28.0f;
}

// Repeats bilinear texture filtering by hand. Texel centres lie at half steps, so s = 0.0625 falls
// exactly on texel 0 and s = 0.5 lies halfway between texels 3 and 4. floor matters near the
// border: s = 0 gives -0.5, which a plain cast would turn into 0 with a negative weight.
float rampBilinear(float s, float t)
{
    const float x = s * 8.0f - 0.5f, y = t * 8.0f - 0.5f;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float fx = x - float(x0), fy = y - float(y0);
    const float top = rampTexel(x0, y0) * (1.0f - fx) + rampTexel(x0 + 1, y0) * fx;
    const float bottom = rampTexel(x0, y0 + 1) * (1.0f - fx) + rampTexel(x0 + 1, y0 + 1) * fx;
    return top * (1.0f - fy) + bottom * fy;
}

struct OracleCase {
    const char* name;
    TargetFormat format;
    bool brushPath;
    oracle::Stamp stamp;
    std::vector<DabInstance> dabs;
};

// Builds the table run by the comparison test. Falloffs, stamp shapes, layouts and paths are
// spread over the rows instead of being fully multiplied, so removing a row may drop the only use
// of a preset or shape.
std::vector<OracleCase> oracleCases()
{
    auto circle = [](int falloff, float hardness) {
        oracle::Stamp s;
        s.falloff = falloff;
        s.hardness = hardness;
        return s;
    };
    auto kind = [](int k, bool uvSpace) {
        oracle::Stamp s;
        s.kind = k;
        s.hardness = 0.25f;
        s.uvSpace = uvSpace;
        // Only the image stamp reads a picture. The reference samples this function where the
        // shader samples the texture that the test fills from the same ramp.
        if (k == 3)
            s.alpha = rampBilinear;
        return s;
    };
    auto uvCircle = [](int falloff) {
        oracle::Stamp s;
        s.falloff = falloff;
        s.uvSpace = true;
        return s;
    };
    // The world path runs from (0.3, 0.4) to (0.6, 0.55), which makes the stamp a capsule; the UV
    // centre stays at the end point.
    DabInstance swept = dabAt(0.6f, 0.55f, 0.12f, 0.9f);
    swept.prevWorldPos[0] = 0.3f;
    swept.prevWorldPos[1] = 0.4f;
    const std::vector<DabInstance> one{dabAt(0.5f, 0.5f, 0.3f, 0.8f)};
    // The dabs overlap near the middle with different opacities, so the two deposit rules give
    // clearly different results there.
    const std::vector<DabInstance> three{dabAt(0.42f, 0.45f, 0.25f, 0.6f), dabAt(0.55f, 0.5f, 0.25f, 0.7f),
                                         dabAt(0.6f, 0.62f, 0.2f, 0.9f)};
    return {
        {"rgba8 brush smooth", kRgba8, true, circle(0, 0.3f), three},
        {"rgba8 airbrush linear", kRgba8, false, circle(4, 0.0f), three},
        {"srgb brush sphere", kSrgb8Alpha8, true, circle(2, 0.2f), three},
        {"srgb airbrush root", kSrgb8Alpha8, false, circle(3, 0.0f), three},
        {"rg8 brush sharp", kRg8, true, circle(1, 0.5f), three},
        {"rg8 airbrush pow4", kRg8, false, circle(6, 0.0f), three},
        {"rg16f brush inverse square", kRg16f, true, circle(7, 0.1f), three},
        {"rg16f airbrush constant", kRg16f, false, circle(5, 0.0f), one},
        {"r8 brush smooth", kR8, true, circle(0, 0.0f), three},
        {"r8 airbrush sharp", kR8, false, circle(1, 0.4f), three},
        {"rgba8 brush hardness one", kRgba8, true, circle(0, 1.0f), one},
        {"square rotated 3d", kRgba8, true, kind(1, false), {dabAt(0.5f, 0.5f, 0.3f, 0.8f, 0.7853982f)}},
        {"square rotated uv", kRg8, false, kind(1, true), {dabAt(0.5f, 0.5f, 0.3f, 0.8f, 0.7853982f)}},
        {"hexagon 3d", kSrgb8Alpha8, false, kind(2, false), {dabAt(0.5f, 0.5f, 0.3f, 1.0f, 0.3f)}},
        {"alpha image 3d", kRgba8, true, kind(3, false), {dabAt(0.5f, 0.5f, 0.35f, 1.0f)}},
        {"alpha image rotated uv", kR8, false, kind(3, true), {dabAt(0.5f, 0.5f, 0.35f, 1.0f, 0.5f)}},
        {"swept capsule", kRgba8, true, circle(0, 0.2f), {swept}},
        {"uv-space circle", kRgba8, false, uvCircle(4), three},
    };
}

TEST_F(PaintRendererGlTest, DepositsMatchCpuReferenceInEveryLayoutAndPath)
{
    PaintRig rig(gl());
    rig.setMesh(makeQuad());
    ASSERT_NE(rig.paint.paintProgram, 0u);
    rig.prepass();
    std::vector<float> ramp(64);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
            ramp[size_t(j * 8 + i)] = rampTexel(i, j);
    const GLuint alpha = rig.makeFloatTexture(GL_R8, 8, ramp);
    // The stored texture has one channel. The swizzle makes it sample as a grey picture with alpha
    // 1, whichever channel is read.
    const GLint rrr1[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
    gl()->glTextureParameteriv(alpha, GL_TEXTURE_SWIZZLE_RGBA, rrr1);

    for (const OracleCase& c : oracleCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<Texel> start = startingTexels(c.format);
        const GLuint target = rig.makeTarget(c.format, kTargetSize, start);
        PaintRenderer::PaintInputs in = rig.inputs(target, kTargetSize, c.dabs);
        in.color = depositColour(c.format);
        in.hardness = c.stamp.hardness;
        in.falloffPreset = c.stamp.falloff;
        in.stampKind = c.stamp.kind;
        in.brushAlphaTex = c.stamp.kind == 3 ? alpha : 0;
        in.useUvDistance = c.stamp.uvSpace;
        if (c.brushPath) {
            in.doMasking = true;
            // Holds the same texels as the target did before the paint, because the brush path
            // mixes from this copy; any other content would become the base of the result.
            in.snapshotTex = rig.makeTarget(c.format, kTargetSize, start, false);
            in.maskAccumTex = rig.makeFloatTexture(GL_R16F, kTargetSize, std::vector<float>(size_t(kTargetSize * kTargetSize), 0.0f));
        }
        rig.paint.dispatchPaint(in);
        const Expectation want = expected(c.format, start, c.stamp, c.dabs, c.brushPath, in.color);
        const int changed = compare(c.format, rig.read(c.format, target, kTargetSize), want, start, c.name);
        EXPECT_GT(changed, 40) << "the case must paint something to be a test";
    }
}

TEST_F(PaintRendererGlTest, AirbrushBatchOfTwentyThousandDabsEqualsTheirOverInOrder)
{
    PaintRig rig(gl());
    rig.setMesh(makeQuad());
    // A few places, many faint dabs each; the last chunk alone paints the last place, so a lost or
    // repeated chunk shows there.
    const std::vector<DabInstance> places{dabAt(0.35f, 0.4f, 0.2f, 1.0f), dabAt(0.6f, 0.45f, 0.2f, 1.0f),
                                          dabAt(0.5f, 0.65f, 0.15f, 1.0f), dabAt(0.75f, 0.25f, 0.12f, 1.0f)};
    // Runs parallel to dabs: entry i tells which of the four places dab i lies on, so the
    // reference can reuse that place's coverage.
    std::vector<int> placeOf;
    std::vector<DabInstance> dabs;
    for (int i = 0; i < 20000; ++i) {
        // The first 16384 dabs cycle through three places and the remaining 3616 all go to the
        // fourth.
        const int place = i < 16384 ? i % 3 : 3;
        placeOf.push_back(place);
        dabs.push_back(places[size_t(place)]);
        // Opacities run from 0.0005 to 0.0065. The weakest dab moves a channel by much less than
        // one 8-bit step of 0.0039, so a result rounded after each dab would lose it; the sum has
        // to be formed at higher precision. As 7 and 3 share no factor, each of the first three
        // places gets all seven strengths.
        dabs.back().opacity = 0.0005f + 0.001f * float(i % 7);
    }
    oracle::Stamp stamp;
    // Has to name the same falloff as the preset passed to the renderer below.
    stamp.falloff = 4;
    {
        const TargetFormat& format = kRgba8;
        const std::vector<Texel> start = startingTexels(format);
        const GLuint target = rig.makeTarget(format, kTargetSize, start);
        PaintRenderer::PaintInputs in = rig.inputs(target, kTargetSize, dabs);
        in.color = depositColour(format);
        in.falloffPreset = 4;
        rig.paint.dispatchPaint(in);

        // Straight "over" of each dab in order, texel by texel.
        Expectation want{start, std::vector<bool>(start.size(), false)};
        for (int y = 0; y < kTargetSize; ++y) {
            for (int x = 0; x < kTargetSize; ++x) {
                const size_t i = size_t(y * kTargetSize + x);
                // Coverage depends on the place and not on the dab's strength, so four evaluations
                // per texel serve all 20000 dabs.
                std::vector<float> f;
                for (const DabInstance& p : places) {
                    const oracle::DabCoverage c = oracle::coverageAt(stamp, p, kTargetSize, x, y);
                    want.band[i] = want.band[i] || c.edgeBand;
                    f.push_back(c.f);
                }
                // Stays in floating point through all the dabs and is encoded once at the end, so
                // no rounding gathers up in the reference.
                oracle::Straight s = oracle::decode(format, start[i]);
                bool touched = false;
                for (size_t d = 0; d < dabs.size(); ++d) {
                    const float a = std::clamp(f[size_t(placeOf[d])] * dabs[d].opacity, 0.0f, 1.0f);
                    if (!(a > 0.0f))
                        continue;
                    touched = true;
                    if (format.components == 1) // no coverage: plain interpolation toward the colour
                        s.r = s.r + (in.color[0] - s.r) * a;
                    else
                        s = oracle::coverageMix(s, {in.color[0], in.color[1], in.color[2], 1.0f}, a);
                }
                if (touched)
                    want.texels[i] = oracle::encode(format, s);
            }
        }
        EXPECT_GT(compare(format, rig.read(format, target, kTargetSize), want, start, format.name), 400);
    }
}

} // namespace
} // namespace tsln::test
