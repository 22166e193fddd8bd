// The CPU side of the mask passes' uniform blocks: the caps on document values that become shader
// loop bounds, and the pre-lit block built from a fill layer's parameters.
#include "render/MaskBlocks.h"

#include "model/Layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tsln::render::maskblocks {
namespace {

// Checks, with no GL context, the values the CPU puts into the mask passes' uniform blocks. Two
// tests walk tables of inputs and expected results, with negative, oversized and NaN inputs among
// them. The last test builds the pre-lit block twice from one parameter set, first with all four
// bakes and then with none, so a switch that differs between the two comes from the bake
// arguments.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(MaskBlocksTest, LoopBoundsAreCappedAndNonFiniteValuesTakeTheLowerBound)
{
    struct Case {
        float in, kuwahara, blur;
    };
    // The Kuwahara cap is 64 and the blur cap 256, so 65 tells them apart. Positive infinity gives
    // 0, not the cap, while the finite 1e6 gives the cap. Fractions such as 0.4 pass unrounded.
    const Case cases[] = {
        {4.0f, 4.0f, 4.0f},       {20.0f, 20.0f, 20.0f},     {64.0f, 64.0f, 64.0f}, {65.0f, 64.0f, 65.0f},
        {1e6f, 64.0f, 256.0f},    {300.0f, 64.0f, 256.0f},   {-3.0f, 0.0f, 0.0f},   {kInf, 0.0f, 0.0f},
        {-kInf, 0.0f, 0.0f},      {kNaN, 0.0f, 0.0f},        {0.4f, 0.4f, 0.4f},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(clampKuwaharaRadius(k.in), k.kuwahara) << k.in;
        EXPECT_EQ(clampBlurKernelRadius(k.in), k.blur) << k.in;
    }
    // The lower bound is 1, not 0, and the smallest int32_t must reach it without wrapping.
    const std::pair<int32_t, int32_t> lobes[] = {{-5, 1}, {0, 1}, {1, 1}, {8, 8}, {64, 64}, {65, 64}, {1000000, 64},
                                                 {std::numeric_limits<int32_t>::min(), 1}};
    for (const auto& [in, out] : lobes)
        EXPECT_EQ(clampLightLobes(in), out) << in;
}

TEST(MaskBlocksTest, ColoursAreClampedBeforeLinearisationAndExponentsFollowTheSlider)
{
    // 0.04045 is the end of sRGB's linear segment, value / 12.92; 0.5 takes the power curve.
    // Clamping first makes 3.0 give 1.0.
    const std::pair<float, float> linear[] = {{-0.5f, 0.0f},        {0.0f, 0.0f},  {0.04045f, 0.04045f / 12.92f},
                                              {0.5f, 0.2140411f},   {1.0f, 1.0f},  {3.0f, 1.0f},
                                              {kNaN, 0.0f}};
    for (const auto& [in, out] : linear)
        EXPECT_NEAR(srgbComponentToLinear(in), out, 1e-6f) << in;
    // The in-range points lie on 0.5 + 7.5 * slider: 0.2 gives 2.0.
    const std::pair<float, float> exponents[] = {{-0.1f, 0.5f}, {0.0f, 0.5f}, {0.2f, 2.0f}, {1.0f, 8.0f},
                                                 {1.5f, 8.0f},  {kNaN, 0.5f}};
    for (const auto& [in, out] : exponents)
        EXPECT_NEAR(lightLobeExponent(in), out, 1e-6f) << in;
}

TEST(MaskBlocksTest, PreLitBlockCarriesTheParametersAndSwitchesMissingBakesOff)
{
    PreLitDiffuseParams p;
    p.baseColor = {1.0f, 0.5f, -2.0f};
    p.baseLightAzimuth = 90.0f;
    p.baseLightElevation = 45.0f;
    p.baseLightExponent = 0.2f;
    p.baseLightCount = 1000000;
    p.secLightCount = -3;
    p.useSecondaryLight = true;
    p.useGradient = true;
    p.invertGradient = true;
    p.gradientDarkColor = {0.0f, 1.0f, 0.5f};
    p.darkGradientPower = 0.75f;
    p.contrast = 0.3f;
    p.brightness = -0.1f;
    p.saturation = 1.2f;

    const PreLitUbo all = makePreLitBlock(p, 32, true, true, true, true);
    EXPECT_EQ(all.cfg[0], 32);
    EXPECT_EQ(all.cfg[1], 1);
    EXPECT_EQ(all.cfg[2], 1);
    EXPECT_EQ(all.cfg[3], 1);
    EXPECT_FLOAT_EQ(all.baseColor[0], 1.0f);
    EXPECT_NEAR(all.baseColor[1], 0.2140411f, 1e-6f);
    EXPECT_FLOAT_EQ(all.baseColor[2], 0.0f);
    // Angles are given in degrees and stored in radians: 90 becomes pi / 2 and 45 becomes pi / 4.
    EXPECT_NEAR(all.baseLight[0], 1.5707963f, 1e-5f);
    EXPECT_NEAR(all.baseLight[1], 0.7853982f, 1e-5f);
    EXPECT_FLOAT_EQ(all.baseLight[2], 2.0f);
    // The lobe counts travel as floats in the fourth component of the light colours, already
    // capped: 1000000 becomes 64 and -3 becomes 1.
    EXPECT_FLOAT_EQ(all.baseLightCol[3], 64.0f);
    EXPECT_FLOAT_EQ(all.secLightCol[3], 1.0f);
    EXPECT_EQ(all.flags2[0], 1);
    EXPECT_EQ(all.flags2[1], 1);
    EXPECT_EQ(all.flags2[2], 1);
    EXPECT_EQ(all.flags2[3], 1);
    EXPECT_NEAR(all.gradDark[2], 0.2140411f, 1e-6f);
    EXPECT_FLOAT_EQ(all.gradDark[3], 0.75f);
    EXPECT_FLOAT_EQ(all.post[0], 0.3f);
    EXPECT_FLOAT_EQ(all.post[1], -0.1f);
    EXPECT_FLOAT_EQ(all.post[2], 1.2f);
    // The stored values stay as they were.
    EXPECT_EQ(p.baseLightCount, 1000000);

    // The secondary light goes with the world normal, the gradient with the position.
    const PreLitUbo none = makePreLitBlock(p, 8, false, false, false, false);
    // The parameters still ask for the secondary light and the gradient, so the zeros in cfg[3]
    // and flags2[2] come from the missing bakes.
    EXPECT_EQ(none.cfg[1], 0);
    EXPECT_EQ(none.cfg[2], 0);
    EXPECT_EQ(none.cfg[3], 0);
    EXPECT_EQ(none.flags2[0], 0);
    EXPECT_EQ(none.flags2[1], 0);
    EXPECT_EQ(none.flags2[2], 0);
}

} // namespace
} // namespace tsln::render::maskblocks
