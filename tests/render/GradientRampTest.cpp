// The gradient ramp builder against hand-worked values: default ramp, pure end colours, linear-light
// interpolation, sorting.
#include "render/GradientRamp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tsln::render {
namespace {

using Ramp = std::array<uint8_t, kGradientRampTexels * 4>;

// Four bytes per texel in RGBA order, widened to int so that a failed comparison prints numbers
// instead of characters.
std::array<int, 4> texel(const Ramp& ramp, int i)
{
    return {ramp[size_t(i) * 4], ramp[size_t(i) * 4 + 1], ramp[size_t(i) * 4 + 2], ramp[size_t(i) * 4 + 3]};
}

// The sRGB curve to linear light and, below it, its inverse, so the expected values are worked out
// apart from the builder.
float decode(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
float encode(float l) { return l <= 0.0031308f ? 12.92f * l : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f; }

TEST(GradientRampTest, FewerThanTwoStopsGiveBlackToWhiteInLinearLight)
{
    // A single stop counts as no gradient: neither its red nor its alpha of 0.3 may reach the
    // ramp, which stays opaque.
    const GradientStop lone{0.5f, 1.0f, 0.0f, 0.0f, 0.3f};
    for (const auto& stops : {std::vector<GradientStop>{}, std::vector<GradientStop>{lone}}) {
        const Ramp ramp = buildGradientRamp(stops);
        EXPECT_EQ(texel(ramp, 0), (std::array<int, 4>{0, 0, 0, 255}));
        EXPECT_EQ(texel(ramp, 255), (std::array<int, 4>{255, 255, 255, 255}));
        // Linear-light interpolation: the middle is encode(0.5 * 1) ~ 188, not 128.
        const int expected = int(encode(127.0f / 255.0f) * 255.0f + 0.5f);
        EXPECT_EQ(texel(ramp, 127)[0], expected);
        EXPECT_GT(texel(ramp, 127)[0], 180);
    }
}

TEST(GradientRampTest, EndColoursHoldAndStopsAreSortedFirst)
{
    // Texel i samples position i / 255, so the stops fall on texels 51 (0.2 * 255) and 204 (0.8 *
    // 255), and both belong to the flat ends. Blue's alpha of 0.5 gives 127.5, stored as 128.
    const GradientStop red{0.2f, 1.0f, 0.0f, 0.0f, 1.0f};
    const GradientStop blue{0.8f, 0.0f, 0.0f, 1.0f, 0.5f};
    const Ramp inOrder = buildGradientRamp({red, blue});
    EXPECT_EQ(inOrder, buildGradientRamp({blue, red}));
    for (int i = 0; i <= 51; ++i)
        EXPECT_EQ(texel(inOrder, i), (std::array<int, 4>{255, 0, 0, 255})) << i;
    for (int i = 204; i <= 255; ++i)
        EXPECT_EQ(texel(inOrder, i), (std::array<int, 4>{0, 0, 255, 128})) << i;
    for (int i = 52; i < 204; ++i) {
        // The fraction of the way from red to blue. Colour is mixed linearly and then encoded,
        // while alpha is mixed without encoding. The expected values are not rounded, hence the
        // tolerance of one step.
        const float f = (float(i) / 255.0f - 0.2f) / 0.6f;
        const auto t = texel(inOrder, i);
        EXPECT_NEAR(t[0], encode(1.0f - f) * 255.0f, 1.0) << i;
        EXPECT_NEAR(t[2], encode(f) * 255.0f, 1.0) << i;
        EXPECT_NEAR(t[3], (1.0f - 0.5f * f) * 255.0f, 1.0) << i;
    }
    // The middle texel is not the sRGB average of the two stops.
    EXPECT_GT(texel(inOrder, 128)[0], 150);
    EXPECT_GT(texel(inOrder, 128)[2], 150);
}

TEST(GradientRampTest, ThreeStopsUseTheirOwnSegmentAndOutOfRangeValuesClamp)
{
    // Given out of order, with 2.0, -1.0, 1.5 and -0.5 to be clamped to 0..1 in colour and alpha
    // alike.
    const Ramp ramp = buildGradientRamp({{1.0f, 2.0f, -1.0f, 0.5f, 1.5f},
                                         {0.0f, 0.0f, 0.0f, 0.0f, -0.5f},
                                         {0.5f, 0.5f, 0.5f, 0.5f, 1.0f}});
    EXPECT_EQ(texel(ramp, 0), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(texel(ramp, 255), (std::array<int, 4>{255, 0, 128, 255}));
    // t = 0.25 lies in the first segment, halfway in linear light between black and grey 0.5.
    const int quarter = int(encode(0.5f * decode(0.5f) * (64.0f / 255.0f) / 0.25f) * 255.0f + 0.5f);
    // Texel 64 sits at 0.251, just past halfway to the grey stop, which gives about 92; mixing the
    // encoded values directly would give 64.
    EXPECT_NEAR(texel(ramp, 64)[0], quarter, 1);
}

} // namespace
} // namespace tsln::render
