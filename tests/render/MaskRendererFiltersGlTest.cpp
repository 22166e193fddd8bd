// The scalar and colour filter passes of the mask renderer against CPU versions of their formulas,
// on a 16 x 16 fixture of two UV islands side by side (ids 0 and 1, no gutter between them) with a
// few gutter texels.
#include "MaskRendererTestFixture.h"

#include "support/ColourGradeOracle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace tsln::render {
namespace {

using namespace test::oracle;
using test::TestRng;
using FilterParams = std::array<float, 12>;

using test::kSize;
constexpr int kClamp = MaskRenderer::MASK_FILTER_FLAG_CLAMP;
constexpr int kApplyOpacity = MaskRenderer::MASK_FILTER_FLAG_APPLY_OPACITY;
// Differs from both island ids, so a gutter texel never matches an island in the blur's id test.
constexpr uint16_t kGutterId = 0xFFFF;

// A texture's content as floats per texel, four channels.
using Image = std::vector<V4>;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float mixf(float a, float b, float t) { return a + (b - a) * t; }
V4 mix4(const V4& a, const V4& b, float t) { return {mixf(a[0], b[0], t), mixf(a[1], b[1], t), mixf(a[2], b[2], t), mixf(a[3], b[3], t)}; }
// Rec. 709 weights, applied to the stored values without converting them to linear light first.
float luma(const V4& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

// What every filter shares: the square, the island fixture and the flags.
struct FilterContext {
    // The context only refers to its images and fixture vectors, so they must outlive it. check()
    // builds one per case from locals and members.
    const Image& src;
    // The second input: sharpening reads the original from here while src holds the blurred
    // version, and blurs mix over it when asked to apply opacity.
    const Image& aux;
    const std::vector<uint8_t>& coverage;
    const std::vector<uint16_t>& ids;
    bool island;
    int flags;
    float opacity;
    // The meaning of a slot depends on the filter: slot 0 is the low input for levels, sigma for a
    // blur and the radius for Kuwahara.
    const FilterParams& p;

    const V4& at(const Image& img, int x, int y) const { return img[size_t(y) * kSize + x]; }
    // The threshold sits between 127 and 128, and the fixture uses both values so that a
    // comparison off by one shows.
    bool covered(int x, int y) const { return coverage[size_t(y) * kSize + x] >= 128; }
    float op() const { return clamp01(opacity); }
};

// Slots 0 and 1 are the input range, 2 and 3 the output range, 4 the exponent. With {0.3, 0.6,
// 0.2, 0.8, 1} and no clamping, 0.75 gives t = 1.5 and a result of 1.1.
float levelsCurve(const FilterContext& f, float x)
{
    // An empty input range divides by 1e-6 instead of 0, which turns the curve into a near step at
    // the low input.
    float t = (x - f.p[0]) / std::max(f.p[1] - f.p[0], 1e-6f);
    if (f.flags & kClamp)
        t = clamp01(t);
    // Raising a negative number to a fractional power gives NaN, so values under the low input
    // stop at 0 even without the clamp flag. Extrapolation therefore only happens above the high
    // input.
    t = std::pow(std::max(t, 0.0f), std::max(f.p[4], 1e-6f));
    return mixf(f.p[2], f.p[3], t);
}

V4 scalarLevels(const FilterContext& f, int x, int y)
{
    const float v = f.at(f.src, x, y)[0];
    const float r = mixf(v, levelsCurve(f, v), f.op());
    return {r, r, r, 1};
}

V4 scalarHsl(const FilterContext& f, int x, int y)
{
    const float v = f.at(f.src, x, y)[0];
    // Slot 0 scales and slot 1 offsets. With 1.6 and -0.2, 0.5 becomes 0.6, and opacity 0.8 brings
    // that to 0.58.
    const float r = mixf(v, clamp01(f.p[0] * v + f.p[1]), f.op());
    return {r, r, r, 1};
}

// One pass of a separable Gaussian: slots 2 and 3 select the axis to step along. With islands on,
// an uncovered texel returns its source value before any blur or opacity mix.
V4 scalarBlur(const FilterContext& f, int x, int y)
{
    if (f.island && !f.covered(x, y))
        return f.at(f.src, x, y);
    const float sigma = std::max(f.p[0], 1e-3f);
    // The radius is capped before it becomes a loop bound; a value such as 1e9 would otherwise
    // mean billions of taps. The added 0.5 rounds to the nearest whole radius.
    const int kr = int(std::min(std::max(f.p[1], 0.0f), 256.0f) + 0.5f);
    const int ax = int(f.p[2] + 0.5f), ay = int(f.p[3] + 0.5f);
    const uint16_t centreId = f.ids[size_t(y) * kSize + x];
    float sum = 0, wsum = 0;
    for (int i = -kr; i <= kr; ++i) {
        // Taps beyond the border read the edge texel again and keep their own weight, so the edge
        // counts more than once.
        const int qx = std::clamp(x + ax * i, 0, kSize - 1), qy = std::clamp(y + ay * i, 0, kSize - 1);
        // Ids are compared rather than coverage because the two islands touch: a covered texel
        // across the border still belongs to the other one.
        if (f.island && f.ids[size_t(qy) * kSize + qx] != centreId)
            continue;
        // With sigma 2, a tap two texels away weighs exp(-4 / 8), about 0.61, against 1 for the
        // centre.
        const float w = std::exp(-float(i * i) / (2 * sigma * sigma));
        sum += w * f.at(f.src, qx, qy)[0];
        wsum += w;
    }
    // The tap at i = 0 has the centre's own id and weight 1, so the sum of weights does not reach
    // 0 here.
    const float blurred = wsum > 0 ? sum / wsum : 0.0f;
    const float r = (f.flags & kApplyOpacity) ? mixf(f.at(f.aux, x, y)[0], blurred, f.op()) : blurred;
    return {r, r, r, 1};
}

// Unsharp masking: the difference between original and blurred is scaled by slot 0 and added back.
// Original 0.7, blurred 0.5 and amount 1.5 give 1.0, which opacity 0.9 brings to 0.97.
V4 scalarSharpen(const FilterContext& f, int x, int y)
{
    const float orig = f.at(f.aux, x, y)[0];
    float d = orig - f.at(f.src, x, y)[0];
    // Differences under the threshold count as none, which leaves faint noise unsharpened.
    if (std::fabs(d) < f.p[1])
        d = 0;
    const float r = mixf(orig, clamp01(orig + d * f.p[0]), f.op());
    return {r, r, r, 1};
}

V4 colorLevels(const FilterContext& f, int x, int y)
{
    const V4 c = f.at(f.src, x, y);
    // Selects what the curve acts on: 2 to 4 are red, green and blue alone, 5 is luminance, and
    // other values treat the three channels separately. The selector travels as a float, hence the
    // rounding.
    const int component = int(f.p[5] + 0.5f);
    V4 out = c;
    if (component >= 2 && component <= 4) {
        out[size_t(component - 2)] = levelsCurve(f, c[size_t(component - 2)]);
    } else if (component == 5) {
        // Scaling all channels by l2 / l keeps their ratios, so a luminance going from 0.5 to 0.25
        // halves each channel. Near black there is no usable ratio, and the new luminance is
        // written as grey.
        const float l = luma(c), l2 = levelsCurve(f, l);
        for (size_t i = 0; i < 3; ++i)
            out[i] = l > 1e-5f ? c[i] * (l2 / l) : l2;
    } else {
        for (size_t i = 0; i < 3; ++i)
            out[i] = levelsCurve(f, c[i]);
    }
    V4 r = mix4(c, out, f.op());
    r[3] = c[3];
    return r;
}

V4 colorHsl(const FilterContext& f, int x, int y)
{
    const V4 c = f.at(f.src, x, y);
    // The grading itself comes from the shared colour oracle. Only the three colour channels are
    // mixed by opacity; alpha stays that of the source.
    const V3 rgb = test::colourGraded({c[0], c[1], c[2]}, f.p[0], f.p[1], f.p[2], f.p[3]);
    V4 out = c;
    for (size_t i = 0; i < 3; ++i)
        out[i] = mixf(c[i], rgb[i], f.op());
    return out;
}

// Unlike the scalar blur, this one tests taps by coverage and not by island id, so colour may
// cross between two touching islands. Its taps are also weighted by alpha.
V4 colorBlur(const FilterContext& f, int x, int y)
{
    const V4 centre = f.at(f.src, x, y);
    if (f.island && !f.covered(x, y))
        return centre;
    const float sigma = std::max(f.p[0], 1e-3f);
    const int kr = int(std::min(std::max(f.p[1], 0.0f), 256.0f) + 0.5f);
    const int ax = int(f.p[2] + 0.5f), ay = int(f.p[3] + 0.5f);
    V3 csum{};
    float cwsum = 0, wsum = 0;
    for (int i = -kr; i <= kr; ++i) {
        const int qx = std::clamp(x + ax * i, 0, kSize - 1), qy = std::clamp(y + ay * i, 0, kSize - 1);
        if (f.island && !f.covered(qx, qy))
            continue;
        const float w = std::exp(-float(i * i) / (2 * sigma * sigma));
        const V4& t = f.at(f.src, qx, qy);
        // Weighting by alpha keeps the hidden colour of transparent texels out of the result. An
        // opaque red and a transparent green tap of equal weight give pure red at alpha 0.5.
        for (size_t c = 0; c < 3; ++c)
            csum[c] += w * t[3] * t[c];
        cwsum += w * t[3];
        // Counts transparent taps as well, so dividing by it gives the average alpha; the colour
        // is divided by cwsum instead.
        wsum += w;
    }
    // With no visible tap there is no colour to average, and the centre texel is kept.
    const V4 blurred = cwsum > 1e-6f ? V4{csum[0] / cwsum, csum[1] / cwsum, csum[2] / cwsum, cwsum / std::max(wsum, 1e-6f)}
                                     : centre;
    return (f.flags & kApplyOpacity) ? mix4(f.at(f.aux, x, y), blurred, f.op()) : blurred;
}

// The threshold is applied to each channel on its own, so one channel may sharpen while another
// stays put. Alpha comes from the unblurred input.
V4 colorSharpen(const FilterContext& f, int x, int y)
{
    const V4 orig = f.at(f.aux, x, y), blurred = f.at(f.src, x, y);
    V4 out = orig;
    for (size_t c = 0; c < 3; ++c) {
        float d = orig[c] - blurred[c];
        if (std::fabs(d) < f.p[1])
            d = 0;
        out[c] = mixf(orig[c], clamp01(orig[c] + d * f.p[0]), f.op());
    }
    return out;
}

// Every quadrant whose variance ties with the lowest within float noise may be the GPU's choice.
std::vector<V4> kuwahara(const FilterContext& f, int x, int y)
{
    const V4 centre = f.at(f.src, x, y);
    // A radius of 0.4 rounds to 0 and takes the copy path below, while 0.5 would round to 1. The
    // cap of 64 bounds the work for each texel.
    const int r = int(std::min(std::max(f.p[0], 0.0f), 64.0f) + 0.5f);
    if (r < 1 || (f.island && !f.covered(x, y)))
        return {centre};
    // The four quadrants all include the centre texel and share its row and column. At radius 2
    // each one spans 3 x 3 texels.
    const int dirs[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    std::vector<std::pair<float, V3>> quadrants;
    for (const auto& d : dirs) {
        V3 csum{};
        float lsum = 0, l2sum = 0, wsum = 0;
        for (int j = 0; j <= r; ++j)
            for (int i = 0; i <= r; ++i) {
                const int qx = x + d[0] * i, qy = y + d[1] * j;
                // Taps outside the image are dropped, not clamped as in the blurs, so quadrants
                // near an edge average fewer texels.
                if (qx < 0 || qy < 0 || qx >= kSize || qy >= kSize || (f.island && !f.covered(qx, qy)))
                    continue;
                const V4& t = f.at(f.src, qx, qy);
                if (t[3] <= 0)
                    continue;
                const float l = luma(t);
                for (size_t c = 0; c < 3; ++c)
                    csum[c] += t[3] * t[c];
                lsum += t[3] * l;
                l2sum += t[3] * l * l;
                wsum += t[3];
            }
        // A quadrant with no visible tap is left out; it would divide by zero and has no colour to
        // offer.
        if (wsum <= 0)
            continue;
        const float mean = lsum / wsum;
        // Variance is the mean of squares minus the square of the mean: luminances 0.2 and 0.4
        // give 0.1 - 0.09 = 0.01. Rounding can push a flat quadrant slightly below zero, so it is
        // floored.
        quadrants.push_back({std::max(l2sum / wsum - mean * mean, 0.0f), {csum[0] / wsum, csum[1] / wsum, csum[2] / wsum}});
    }
    // Happens when all reachable taps are transparent, the centre included.
    if (quadrants.empty())
        return {centre};
    float best = 1e30f;
    for (const auto& q : quadrants)
        best = std::min(best, q.first);
    std::vector<V4> out;
    for (const auto& q : quadrants)
        if (q.first <= best + 1e-5f) {
            // Starts from the centre so that its alpha is kept; only the colour moves towards the
            // quadrant's mean.
            V4 v = centre;
            for (size_t c = 0; c < 3; ++c)
                v[c] = mixf(centre[c], q.second[c], f.op());
            out.push_back(v);
        }
    return out;
}

// The order matters: isColour() treats everything from ColorLevels on as a four-channel filter, so
// scalar kinds must stay in front of it.
enum class Filter { Levels, Hsl, Blur, Sharpen, ColorLevels, ColorHsl, ColorBlur, ColorSharpen, Kuwahara };

bool isColour(Filter f) { return f >= Filter::ColorLevels; }

// Returns a list because kuwahara() may allow several answers for a texel; the other filters give
// exactly one.
std::vector<V4> filterOracle(Filter kind, const FilterContext& f, int x, int y)
{
    switch (kind) {
    case Filter::Levels: return {scalarLevels(f, x, y)};
    case Filter::Hsl: return {scalarHsl(f, x, y)};
    case Filter::Blur: return {scalarBlur(f, x, y)};
    case Filter::Sharpen: return {scalarSharpen(f, x, y)};
    case Filter::ColorLevels: return {colorLevels(f, x, y)};
    case Filter::ColorHsl: return {colorHsl(f, x, y)};
    case Filter::ColorBlur: return {colorBlur(f, x, y)};
    case Filter::ColorSharpen: return {colorSharpen(f, x, y)};
    case Filter::Kuwahara: return kuwahara(f, x, y);
    }
    return {};
}

// Slots after the given values are zero. The list may hold at most twelve values, the size of the
// array.
FilterParams F(std::initializer_list<float> values)
{
    FilterParams p{};
    std::copy(values.begin(), values.end(), p.begin());
    return p;
}

// Keeps coverage and island ids both as vectors and as textures, so the oracle and the GPU work
// from the same data.
class MaskFilterGlTest : public test::MaskRendererFixture
{
protected:
    void SetUp() override
    {
        MaskRendererFixture::SetUp();
        // A fatal assertion in the base set-up only leaves that function, so it has to be checked
        // here before textures are created.
        if (HasFatalFailure())
            return;
        m_coverage.assign(kSize * kSize, 255);
        m_ids.resize(kSize * kSize);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const size_t i = size_t(y) * kSize + x;
                // Gutters are rows 0 and 11, column 5 below row 6 and the right end of row 3. They
                // cut the islands along both axes, so taps meet them in U and in V.
                const bool gutter = y == 0 || y == 11 || (x == 5 && y > 6) || (x >= 12 && y == 3);
                // Gutter texels hold 0 or 127 and island texels 128 or 255, which puts values
                // right on both sides of the coverage threshold.
                m_coverage[i] = gutter ? (x % 2 ? 127 : 0) : (x % 3 ? 255 : 128);
                m_ids[i] = gutter ? kGutterId : (x < kSize / 2 ? 0 : 1);
            }
        m_coverageTex = r8(kSize, m_coverage);
        m_idTex = r16ui(kSize, m_ids);
    }

    // Uploads `bytes` (one or four per texel) and returns the texture and its float image.
    GLuint image(bool colour, const std::vector<uint8_t>& bytes, Image& out)
    {
        out.resize(kSize * kSize);
        // A single-channel texel reads as (r, 0, 0, 1), which is what a shader gets from an R8
        // texture.
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = colour ? toFloat(&bytes[i * 4]) : V4{bytes[i] / 255.0f, 0, 0, 1};
        return colour ? rgba8(kSize, bytes) : r8(kSize, bytes);
    }

    // A new filter kind needs a case here and in filterOracle(), or the pass and its expected
    // values no longer pair up.
    void dispatch(Filter kind, const MaskRenderer::FilterInputs& in)
    {
        switch (kind) {
        case Filter::Levels: m_renderer.dispatchFilterLevels(in); break;
        case Filter::Hsl: m_renderer.dispatchFilterHSL(in); break;
        case Filter::Blur: m_renderer.dispatchFilterBlur(in); break;
        case Filter::Sharpen: m_renderer.dispatchFilterSharpen(in); break;
        case Filter::ColorLevels: m_renderer.dispatchColorFilterLevels(in); break;
        case Filter::ColorHsl: m_renderer.dispatchColorFilterHSL(in); break;
        case Filter::ColorBlur: m_renderer.dispatchColorFilterBlur(in); break;
        case Filter::ColorSharpen: m_renderer.dispatchColorFilterSharpen(in); break;
        case Filter::Kuwahara: m_renderer.dispatchColorFilterKuwahara(in); break;
        }
    }

    struct Case {
        std::string what;
        Filter kind;
        FilterParams params;
        int flags = 0;
        float opacity = 1.0f;
        bool island = true;
        std::vector<uint8_t> src = {}; // random when empty
    };

    // Runs one filter pass over `k.src` (or random texels) and compares every texel with the oracle;
    // scalar targets are read as R8 and compared on red.
    void check(const Case& k, TestRng& rng)
    {
        const bool colour = isColour(k.kind);
        const size_t bytesPerTexel = colour ? 4 : 1;
        // The generator is shared by all cases of a test, so adding or reordering cases changes
        // the random texels of the later ones.
        std::vector<uint8_t> srcBytes = k.src.empty() ? randomBytes(rng, kSize * kSize * bytesPerTexel) : k.src;
        // Drawn separately from the source, so a pass that reads the wrong one of its two inputs
        // does not match the oracle.
        const std::vector<uint8_t> auxBytes = randomBytes(rng, kSize * kSize * bytesPerTexel);
        Image src, aux;
        const GLuint srcTex = image(colour, srcBytes, src), auxTex = image(colour, auxBytes, aux);
        const GLuint target = colour ? texture(GL_RGBA8, kSize) : texture(GL_R8, kSize);

        MaskRenderer::FilterInputs in;
        in.outputTex = target;
        in.srcMask = srcTex;
        in.auxMask = auxTex;
        // Coverage texture 0 is how island clamping is switched off; the id texture is passed
        // either way. The oracle gets the same choice through its island flag.
        in.uvCoverage = k.island ? m_coverageTex : 0;
        in.islandId = m_idTex;
        in.textureSize = kSize;
        in.flags = k.flags;
        in.opacity = k.opacity;
        in.params = k.params;
        dispatch(k.kind, in);

        const std::vector<uint8_t> out = colour ? readRgba8(target, kSize) : readR8(target, kSize);
        const FilterContext f{src, aux, m_coverage, m_ids, k.island, k.flags, k.opacity, k.params};
        int failures = 0;
        std::string first;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const size_t i = size_t(y) * kSize + x;
                const std::vector<V4> allowed = filterOracle(k.kind, f, x, y);
                const uint8_t* got = &out[i * bytesPerTexel];
                bool ok = false;
                // Taken by copy, so clamping leaves the list as the oracle gave it; the failure
                // text prints the value before the clamp.
                for (V4 e : allowed) {
                    for (float& c : e)
                        c = clamp01(c); // the 8-bit store clamps
                    float worst = 0;
                    // Compares in 8-bit steps and only over the channels the target has, so scalar
                    // results are judged on red.
                    for (size_t c = 0; c < bytesPerTexel; ++c)
                        worst = std::max(worst, std::fabs(got[c] - e[c] * 255.0f));
                    // A texel passes when one allowed value fits in all channels. The 1.5 step
                    // margin leaves room for rounding: for an expected 100.4, a stored 101 passes
                    // and 102 fails.
                    ok = ok || worst <= 1.5f;
                }
                // The counter only advances for a failed texel, and the text is built for the
                // first of them.
                if (!ok && failures++ == 0) {
                    std::string gotText = std::to_string(got[0]);
                    if (colour)
                        gotText = texelText(got);
                    first = "texel (" + std::to_string(x) + "," + std::to_string(y) + "): got " + gotText +
                            " expected " + valueText(allowed.front());
                }
            }
        // One expectation per case, so a broken filter reports a count and one example, not a
        // message for each texel.
        EXPECT_EQ(failures, 0) << k.what << "; first: " << first;
    }

    std::vector<uint8_t> m_coverage;
    std::vector<uint16_t> m_ids;
    GLuint m_coverageTex = 0, m_idTex = 0;
};

TEST_F(MaskFilterGlTest, ScalarFiltersMatchTheCpuFormulas)
{
    // A fixed seed makes a failing texel reproducible.
    TestRng rng(5);
    // Blur parameters are sigma, radius and the axis: {2, 4, 1, 0} means nine taps along U. The
    // capped case runs at radius 256, far beyond the image, so most of its taps fall on edge
    // texels or outside the island.
    const Case cases[] = {
        {"levels clamped with gamma", Filter::Levels, F({0.1f, 0.9f, 0.0f, 1.0f, 0.7f}), kClamp, 1.0f},
        {"levels unclamped extrapolates, half opacity", Filter::Levels, F({0.3f, 0.6f, 0.2f, 0.8f, 1.0f}), 0, 0.5f},
        {"levels with inHigh equal to inLow", Filter::Levels, F({0.5f, 0.5f, 0.0f, 1.0f, 1.0f}), 0, 1.0f},
        {"levels inverted output range", Filter::Levels, F({0.0f, 1.0f, 1.0f, 0.0f, 2.0f}), kClamp, 1.0f},
        {"hsl brightness and contrast", Filter::Hsl, F({1.6f, -0.2f}), 0, 0.8f},
        {"blur across U within islands", Filter::Blur, F({2.0f, 4.0f, 1.0f, 0.0f}), 0, 1.0f},
        {"blur across V within islands, opacity mix", Filter::Blur, F({1.5f, 3.0f, 0.0f, 1.0f}), kApplyOpacity, 0.6f},
        {"blur without island clamping clamps taps to the edge", Filter::Blur, F({3.0f, 6.0f, 1.0f, 0.0f}), 0, 1.0f,
         false},
        {"blur radius 0 with opacity mixes source over aux", Filter::Blur, F({1.0f, 0.0f, 1.0f, 0.0f}), kApplyOpacity,
         0.35f},
        {"blur radius from a document is capped", Filter::Blur, F({4.0f, 1e9f, 1.0f, 0.0f}), 0, 1.0f},
        {"sharpen with threshold", Filter::Sharpen, F({1.5f, 0.1f}), 0, 0.9f},
    };
    for (const Case& k : cases)
        check(k, rng);
}

// With island clamping a tap from the neighbouring island never counts, even right across the
// border: an island of 0 beside an island of 255 blurs to exactly 0 and 255.
TEST_F(MaskFilterGlTest, ScalarBlurNeverMixesNeighbouringIslands)
{
    std::vector<uint8_t> halves(kSize * kSize);
    for (size_t i = 0; i < halves.size(); ++i)
        halves[i] = (i % kSize) < kSize / 2 ? 0 : 255;
    const GLuint src = r8(kSize, halves);
    const GLuint target = texture(GL_R8, kSize);
    MaskRenderer::FilterInputs in;
    in.outputTex = target;
    in.srcMask = src;
    in.uvCoverage = m_coverageTex;
    in.islandId = m_idTex;
    in.textureSize = kSize;
    // Radius 8 spans a whole island, so every texel has taps on the far side of the border that
    // must be rejected.
    in.params = F({4.0f, 8.0f, 1.0f, 0.0f});
    m_renderer.dispatchFilterBlur(in);
    // Averaging equal values gives the value back, and gutter texels keep their source, so the
    // whole image must be unchanged.
    EXPECT_EQ(readR8(target, kSize), halves);
}

TEST_F(MaskFilterGlTest, ColourFiltersMatchTheCpuFormulas)
{
    TestRng rng(9);
    // Texels with no coverage among opaque ones, and a row where every texel is transparent.
    std::vector<uint8_t> sparse = randomBytes(rng, kSize * kSize * 4);
    // The wholly transparent row 7 leaves a blur along U without any visible tap, which exercises
    // the fallback to the centre texel.
    for (size_t i = 0; i < size_t(kSize * kSize); ++i)
        if (i % 3 == 0 || i / kSize == 7)
            sparse[i * 4 + 3] = 0;
    // A hard edge: a flat dark left half beside a noisy bright right half.
    std::vector<uint8_t> edge(kSize * kSize * 4);
    for (size_t i = 0; i < size_t(kSize * kSize); ++i) {
        // The edge lies at x = 7, one texel left of the island border, so the noise starts inside
        // the first island.
        const bool left = int(i % kSize) < 7;
        for (size_t c = 0; c < 3; ++c)
            edge[i * 4 + c] = left ? 40 : uint8_t(128 + rng.below(128));
        edge[i * 4 + 3] = 255;
    }
    // For colour levels the sixth value selects the component. The Kuwahara oracle reads only its
    // first slot, so the two 8s in the radius 2 case must have no effect. Its capped case uses 64,
    // larger than the image, so each quadrant runs to the borders.
    const Case cases[] = {
        {"levels on colours", Filter::ColorLevels, F({0.1f, 0.8f, 0.05f, 0.95f, 0.8f, 0.0f}), kClamp, 1.0f},
        {"levels on RGB at half opacity", Filter::ColorLevels, F({0.2f, 0.7f, 0.0f, 1.0f, 1.3f, 1.0f}), kClamp, 0.5f},
        {"levels on red", Filter::ColorLevels, F({0.0f, 0.5f, 0.0f, 1.0f, 1.0f, 2.0f}), kClamp, 1.0f},
        {"levels on green", Filter::ColorLevels, F({0.0f, 1.0f, 0.0f, 1.0f, 0.5f, 3.0f}), kClamp, 1.0f},
        {"levels on blue, inverted", Filter::ColorLevels, F({0.0f, 1.0f, 1.0f, 0.0f, 1.0f, 4.0f}), kClamp, 1.0f},
        {"levels on luminance", Filter::ColorLevels, F({0.1f, 0.9f, 0.0f, 1.0f, 0.6f, 5.0f}), kClamp, 1.0f},
        {"hsl neutral", Filter::ColorHsl, F({0.5f, 0.5f, 0.5f, 0.5f}), 0, 1.0f},
        {"hsl shifted", Filter::ColorHsl, F({0.8f, 0.7f, 0.4f, 0.65f}), 0, 0.9f},
        {"hsl desaturated, lower contrast", Filter::ColorHsl, F({0.1f, 0.0f, 0.6f, 0.2f}), 0, 1.0f},
        {"blur weighted by coverage", Filter::ColorBlur, F({2.0f, 4.0f, 1.0f, 0.0f}), 0, 1.0f, true, sparse},
        {"blur along V without islands, opacity mix", Filter::ColorBlur, F({1.0f, 3.0f, 0.0f, 1.0f}), kApplyOpacity,
         0.7f, false, sparse},
        {"sharpen per channel", Filter::ColorSharpen, F({2.0f, 0.05f}), 0, 1.0f},
        {"kuwahara radius 2", Filter::Kuwahara, F({2.0f, 8.0f, 8.0f}), 0, 1.0f},
        {"kuwahara radius 3 at an edge, part opacity", Filter::Kuwahara, F({3.0f}), 0, 0.75f, true, edge},
        {"kuwahara skips transparent taps", Filter::Kuwahara, F({2.0f}), 0, 1.0f, false, sparse},
        {"kuwahara radius 0.4 copies the source", Filter::Kuwahara, F({0.4f}), 0, 1.0f},
        {"kuwahara radius from a document is capped", Filter::Kuwahara, F({1e7f}), 0, 1.0f, false},
    };
    for (const Case& k : cases)
        check(k, rng);
}

// Next to a flat region the texel takes the flat quadrant's colour, not a noisy one's.
TEST_F(MaskFilterGlTest, KuwaharaTakesTheQuadrantWithTheLowestVariance)
{
    std::vector<uint8_t> bytes(kSize * kSize * 4);
    TestRng rng(77);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            // Flat only above and to the left of (8, 8), inclusive.
            const bool flat = x <= 8 && y <= 8;
            uint8_t* t = &bytes[(size_t(y) * kSize + x) * 4];
            for (int c = 0; c < 3; ++c)
                t[c] = flat ? uint8_t(60 + 40 * c) : uint8_t(rng.below(256));
            t[3] = 255;
        }
    const GLuint src = rgba8(kSize, bytes);
    const GLuint target = texture(GL_RGBA8, kSize);
    MaskRenderer::FilterInputs in;
    in.outputTex = target;
    in.srcMask = src;
    // No coverage texture is set, so the quadrants are limited by the image borders alone.
    in.textureSize = kSize;
    // At radius 3 the upper-left quadrant of (8, 8) covers 5 to 8 on both axes, 16 flat texels
    // with no variance. The other three reach into the noise.
    in.params = F({3.0f});
    m_renderer.dispatchColorFilterKuwahara(in);
    const std::vector<uint8_t> out = readRgba8(target, kSize);
    const uint8_t* centre = &out[(size_t(8) * kSize + 8) * 4];
    EXPECT_EQ(int(centre[0]), 60);
    EXPECT_EQ(int(centre[1]), 100);
    EXPECT_EQ(int(centre[2]), 140);
}

TEST_F(MaskFilterGlTest, MissingSizeOrProgramLeavesTheTargetUntouched)
{
    TestRng rng(2);
    // Random content makes a stray write visible, whatever single colour it might leave.
    const std::vector<uint8_t> stale = randomBytes(rng, kSize * kSize * 4);
    const GLuint target = rgba8(kSize, stale);
    const GLuint src = rgba8(kSize, randomBytes(rng, kSize * kSize * 4));
    MaskRenderer::FilterInputs in;
    in.outputTex = target;
    in.srcMask = in.auxMask = src;
    // Zero and then a negative size must end the dispatch before it writes.
    in.textureSize = 0;
    in.params = F({0.0f, 1.0f, 0.0f, 1.0f, 1.0f});
    m_renderer.dispatchColorFilterLevels(in);
    in.textureSize = -1;
    m_renderer.dispatchColorFilterKuwahara(in);
    in.textureSize = kSize;
    // The size is valid again here, so only the zero arguments can hold the pass back.
    m_renderer.dispatchFilter(0, 0, in, GL_RGBA8);
    // Constructed but never initialised, so it has no programs to run.
    MaskRenderer uninitialised(gl());
    uninitialised.dispatchColorFilterBlur(in);
    // One readback covers all four calls, because none of them may change a texel.
    EXPECT_EQ(readRgba8(target, kSize), stale);
}

} // namespace
} // namespace tsln::render
