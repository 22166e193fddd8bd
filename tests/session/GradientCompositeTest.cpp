// The gradient merge against a double-precision straight-alpha "over", worked out independently
// of the implementation, for sRGB colour, linear colour and scalar (value + coverage) layouts.
#include "session/GradientComposite.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace tsln {
namespace {

using Texel = std::array<int, 4>;

// Bytes up to 10 fall on the straight segment of the sRGB curve (10.3 / 255 is about 0.04045) and
// the rest on the power segment. The result is linear light in 0 to 1.
double decode(int byte)
{
    const double x = byte / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

int encode(double lin)
{
    const double e = lin <= 0.0031308 ? lin * 12.92 : 1.055 * std::pow(lin, 1.0 / 2.4) - 0.055;
    // Clamping comes before rounding, so a mix that drifts slightly past 0 or 1 in floating point
    // still gives a byte value.
    return int(std::lround(std::clamp(e, 0.0, 1.0) * 255.0));
}

// out_a = a + b_a (1 - a); value = (g a + b b_a (1 - a)) / out_a, 0 where out_a is 0.
Texel oracle(const Texel& b, const Texel& g, GradientMergeLayout layout)
{
    const double a = g[3] / 255.0;
    // The texel comes back whole, stored colour included. The formula below would turn the colour
    // of a before texel with no coverage into 0.
    if (g[3] == 0)
        return b;
    // Scalar layouts keep the before texel's coverage in green, colour layouts in alpha. The
    // gradient's own coverage is read from alpha in both.
    const int covIndex = layout == GradientMergeLayout::Scalar ? 1 : 3;
    const double bc = b[size_t(covIndex)] / 255.0;
    const double out = a + bc * (1.0 - a);
    // The two weights sum to one after the division, so the result has the unit of its inputs:
    // linear light for sRGB colour, stored 0 to 255 values otherwise.
    auto mix = [&](double gv, double bv) { return out <= 0.0 ? 0.0 : (gv * a + bv * bc * (1.0 - a)) / out; };
    // The gradient's value is taken from red alone. Value 90 at coverage 60 under value 10 at
    // alpha 200 gives out = 0.784 + 0.235 * 0.216 = 0.835, so coverage 213 and value 12.41 /
    // 0.835, rounded to 15.
    if (layout == GradientMergeLayout::Scalar)
        return {int(std::lround(mix(g[0], b[0]))), int(std::lround(out * 255.0)), 0, 255};
    Texel t{};
    for (size_t c = 0; c < 3; ++c)
        t[c] = layout == GradientMergeLayout::SrgbColour ? encode(mix(decode(g[c]), decode(b[c])))
                                                         : int(std::lround(mix(g[c], b[c])));
    t[3] = int(std::lround(out * 255.0));
    return t;
}

QImage oneTexel(const Texel& t)
{
    // RGBA8888 stores its bytes in the order R, G, B, A on every platform, so a component's index
    // is also its byte offset.
    QImage image(1, 1, QImage::Format_RGBA8888);
    uchar* p = image.scanLine(0);
    for (size_t c = 0; c < 4; ++c)
        p[c] = uchar(t[c]);
    return image;
}

// Reads the top-left texel only, which speaks for a larger image just when that image is uniform.
Texel texelOf(const QImage& image)
{
    const uchar* p = image.constScanLine(0);
    return {p[0], p[1], p[2], p[3]};
}

TEST(GradientComposite, MatchesStraightAlphaOverForEveryLayout)
{
    struct Case
    {
        const char* what;
        GradientMergeLayout layout;
        Texel before, gradient;
    };
    const Case cases[] = {
        {"red half over unpainted keeps its colour", GradientMergeLayout::SrgbColour, {0, 0, 0, 0}, {255, 0, 0, 128}},
        {"black half over opaque white", GradientMergeLayout::SrgbColour, {255, 255, 255, 255}, {0, 0, 0, 128}},
        {"half over half", GradientMergeLayout::SrgbColour, {40, 200, 90, 100}, {220, 30, 160, 77}},
        {"opaque gradient replaces", GradientMergeLayout::SrgbColour, {40, 200, 90, 100}, {220, 30, 160, 255}},
        {"linear colour mixes stored values", GradientMergeLayout::LinearColour, {0, 0, 200, 255}, {200, 100, 0, 128}},
        {"linear over unpainted", GradientMergeLayout::LinearColour, {0, 0, 0, 0}, {128, 255, 64, 30}},
        {"scalar over painted", GradientMergeLayout::Scalar, {100, 255, 0, 255}, {200, 200, 200, 128}},
        {"scalar over unpainted", GradientMergeLayout::Scalar, {0, 0, 0, 255}, {200, 200, 200, 128}},
        {"scalar over partial coverage", GradientMergeLayout::Scalar, {90, 60, 0, 255}, {10, 10, 10, 200}},
        {"coverage 0 leaves colour", GradientMergeLayout::SrgbColour, {10, 20, 30, 40}, {255, 255, 255, 0}},
        {"coverage 0 leaves scalar", GradientMergeLayout::Scalar, {77, 33, 0, 255}, {255, 255, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QImage out = compositeGradientOver(oneTexel(c.before), oneTexel(c.gradient), c.layout);
        // Checked before any texel is read, because texelOf takes the byte order for granted.
        ASSERT_EQ(out.format(), QImage::Format_RGBA8888);
        const Texel got = texelOf(out);
        const Texel want = oracle(c.before, c.gradient, c.layout);
        // One step of tolerance leaves room for the implementation to round differently from the
        // double-precision oracle.
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(got[k], want[k], 1) << "component " << k;
    }
    // The figures the merge is known by, exactly.
    EXPECT_EQ(texelOf(compositeGradientOver(oneTexel({0, 0, 0, 0}), oneTexel({255, 0, 0, 128}),
                                            GradientMergeLayout::SrgbColour)),
              (Texel{255, 0, 0, 128}));
    // White keeps a weight of 1 - 128/255 = 0.498 in linear light, which encodes to 187. Mixing
    // the stored bytes would give 127 instead.
    EXPECT_EQ(texelOf(compositeGradientOver(oneTexel({255, 255, 255, 255}), oneTexel({0, 0, 0, 128}),
                                            GradientMergeLayout::SrgbColour)),
              (Texel{187, 187, 187, 255}));
}

TEST(GradientComposite, ChannelFormatChoosesTheLayoutAndOtherSizesMergeOverTransparent)
{
    EXPECT_EQ(gradientMergeLayout(makeDefaultChannel(ChannelKind::BaseColor)), GradientMergeLayout::SrgbColour);
    EXPECT_EQ(gradientMergeLayout(makeDefaultChannel(ChannelKind::Emissive)), GradientMergeLayout::SrgbColour);
    EXPECT_EQ(gradientMergeLayout(makeDefaultChannel(ChannelKind::Normal)), GradientMergeLayout::LinearColour);
    EXPECT_EQ(gradientMergeLayout(makeDefaultChannel(ChannelKind::Roughness)), GradientMergeLayout::Scalar);
    EXPECT_EQ(gradientMergeLayout(makeDefaultChannel(ChannelKind::Height)), GradientMergeLayout::Scalar);
    // Same channel kind as the first check with another format, so the differing result shows that
    // the kind alone does not decide.
    Channel linearBase = makeDefaultChannel(ChannelKind::BaseColor);
    linearBase.format = ChannelFormat::RGB8;
    EXPECT_EQ(gradientMergeLayout(linearBase), GradientMergeLayout::LinearColour);

    QImage gradient(4, 4, QImage::Format_RGBA8888);
    gradient.fill(QColor(200, 100, 50, 128));
    QImage before(8, 8, QImage::Format_RGBA8888);
    before.fill(Qt::white);
    // The sizes differ, so the result takes the gradient's size and the white is ignored. Had it
    // been merged, red would be about 227 and alpha 255.
    const QImage out = compositeGradientOver(before, gradient, GradientMergeLayout::LinearColour);
    ASSERT_EQ(out.size(), QSize(4, 4));
    EXPECT_EQ(texelOf(out), (Texel{200, 100, 50, 128}));
    EXPECT_TRUE(compositeGradientOver(before, QImage(), GradientMergeLayout::SrgbColour).isNull());
}

} // namespace
} // namespace tsln
