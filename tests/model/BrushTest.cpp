/*
 * Checks the default values of a Brush and the functions that turn its settings into what a stroke
 * uses: spacing in percent, radius, fill mode, mapped pressure and the indices of the channels to
 * paint. These functions take the brush as it is and clamp or replace out-of-range settings
 * themselves, so many rows set values beyond the normal range on purpose. The last test checks
 * that a copied brush shares no state with its source, down to the curves inside the dynamics.
 */
#include "model/Brush.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace tsln;

// Stroke records carry the falloff as its number; the stroke drivers switch on the mode number.
static_assert(int(BrushFalloff::Smooth) == 0 && int(BrushFalloff::Sharp) == 1 && int(BrushFalloff::Sphere) == 2
              && int(BrushFalloff::Root) == 3 && int(BrushFalloff::Linear) == 4 && int(BrushFalloff::Constant) == 5
              && int(BrushFalloff::Pow4) == 6 && int(BrushFalloff::InvSquare) == 7 && sizeof(BrushFalloff) == 4);
// Inserting a mode in the middle would shift the later numbers and send the switches to the wrong
// case, so the build stops here first.
static_assert(int(StrokeMode::Custom) == 0 && int(StrokeMode::Inking) == 1 && int(StrokeMode::Painting) == 2
              && int(StrokeMode::Both) == 3 && int(StrokeMode::Droplet) == 4 && int(StrokeMode::Constant) == 5
              && sizeof(StrokeMode) == 4);

TEST(BrushTest, NewBrushHasTheDocumentedDefaults)
{
    const Brush b;
    // Holding the values as double lets one table cover floats, integers, flags and enumerations.
    // The last three need the explicit double(), because brace initialisation rejects an implicit
    // narrowing conversion.
    struct Field
    {
        const char* name;
        double value;
        double expected;
    };
    const std::vector<Field> fields = {
        {"sizePixels", b.sizePixels, 38},        {"hardness", b.hardness, 0.65},
        {"opacity", b.opacity, 1},               {"flow", b.flow, 0.75},
        {"spacing", b.spacing, 0.15},            {"rotation", b.rotation, 0},
        {"rotationScatter", b.rotationScatter, 0}, {"sizeScatter", b.sizeScatter, 0},
        {"flowScatter", b.flowScatter, 0},       {"scatterAxis", double(b.scatterAxis), 0},
        {"scatterDistribution", double(b.scatterDistribution), 0},
        {"smoothStrength", b.smoothStrength, 1}, {"smudgeStrength", b.smudgeStrength, 1},
        {"smudgeMixMode", double(b.smudgeMixMode), 0},
        {"color r", b.color[0], 1},              {"color g", b.color[1], 1},
        {"color b", b.color[2], 1},              {"color a", b.color[3], 1},
        {"roughness", b.roughness, 0.45},        {"metallic", b.metallic, 0.05},
        {"emissive r", b.emissive[0], 0},        {"emissive g", b.emissive[1], 0},
        {"emissive b", b.emissive[2], 0},        {"emissive a", b.emissive[3], 1},
        {"aoValue", b.aoValue, 1},               {"opacityValue", b.opacityValue, 1},
        {"heightValue", b.heightValue, 0.5},     {"maskValue", b.maskValue, 1},
        {"scatter", b.scatter, 0},               {"pressureSoftness", b.pressureSoftness, 0},
        {"pressureThresholdMax", b.pressureThresholdMax, 1},
        {"stabilizerEnabled", double(b.stabilizerEnabled), 0},
        {"stabilizerRadius", b.stabilizerRadius, 8}, {"stabilizerStrength", b.stabilizerStrength, 0.5},
        {"airbrushRate", b.airbrushRate, 0.1},   {"falloffPreset", double(b.falloffPreset), 0},
        {"strokeMode", double(b.strokeMode), 0}, {"zeroPressureRadius", b.zeroPressureRadius, 0},
        {"constrainToUvIsland", double(b.constrainToUvIsland), 0},
        {"fillMode", double(b.fillMode), 0},     {"angleSnapEnabled", double(b.angleSnapEnabled), 0},
        {"angleSnapDegrees", double(b.angleSnapDegrees), 45},
        {"selectMode", double(b.selectMode), 0}, {"selectThrough", double(b.selectThrough), 0},
    };
    // The tolerance is needed because most fractions differ between float and double: 0.65f
    // widened to double is not equal to 0.65, but lies well within 1e-6 of it.
    for (const Field& f : fields)
        EXPECT_NEAR(f.value, f.expected, 1e-6) << f.name;
    EXPECT_EQ(b.stampRef, "procedural/circle");
    EXPECT_TRUE(b.channelMask.empty());
    // The dynamics are the defaults: pressure drives the size.
    EXPECT_TRUE(b.dynamics.size.sensors.at(0).enabled);
    // Index 0 is the pressure sensor. Using at() makes a missing sensor throw, which fails the
    // test, where operator[] would read out of bounds.
    EXPECT_FALSE(b.dynamics.opacity.sensors.at(0).enabled);
}

// Covers the small conversions from brush settings to stroke values; all of them must return
// something usable for any setting tried here.
TEST(BrushTest, StrokeSpacingRadiusAndFillMode)
{
    struct Case
    {
        float spacing;
        const char* tip;
        int percent;
    };
    // The percentage is spacing * 100, rounded and held to 1..100, with an upper limit of 5 for
    // the square tip. So 0.125 gives 12.5 and rounds to 13, while 0.001 gives 0.1 and is raised to
    // 1. The limit has to be applied before the conversion to int: 3.0e7 * 100 is 3e9, more than a
    // 32-bit int holds, and converting such a float is undefined.
    for (const Case& c : {Case{0.15f, "procedural/circle", 15}, Case{0.15f, "procedural/square", 5},
                          Case{0.001f, "procedural/circle", 1}, Case{0.001f, "procedural/square", 1},
                          Case{0.125f, "procedural/circle", 13}, Case{3.0f, "procedural/circle", 100},
                          Case{0.03f, "alpha/grunge", 3}, Case{-1.0f, "image/4", 1},
                          // Values far outside the slider's range, as a damaged file may hold them.
                          Case{3.0e7f, "procedural/circle", 100}, Case{1.0e30f, "procedural/circle", 100},
                          Case{3.0e7f, "procedural/square", 5}, Case{-1.0e30f, "procedural/circle", 1}}) {
        Brush b;
        b.spacing = c.spacing;
        b.stampRef = c.tip;
        EXPECT_EQ(strokeSpacingPercent(b), c.percent) << c.spacing << " " << c.tip;
    }

    Brush b;
    // Half of the default size of 38 pixels.
    EXPECT_FLOAT_EQ(strokeRadius(b), 19.0f);
    b.sizePixels = 0.4f;
    // Half of 0.4 would be 0.2; the radius never goes below half a pixel.
    EXPECT_FLOAT_EQ(strokeRadius(b), 0.5f);

    // 0, 1 and 3 pass through unchanged. Mode 2 falls back to 0 just like -4 and 9, so a plain
    // range check from 0 to 3 would not be enough.
    for (const auto& [mode, effective] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 0}, {3, 3}, {-4, 0}, {9, 0}}) {
        b.fillMode = mode;
        EXPECT_EQ(effectiveFillMode(b), effective) << mode;
    }
}

TEST(BrushTest, PressureMappingAppliesThresholdSoftnessAndFloor)
{
    struct Case
    {
        float softness;
        float threshold;
        float raw;
        double expected;
    };
    // Rows vary one setting and keep the other neutral: softness 0 gives exponent 1 and threshold
    // 1 divides by 1. Softness 0.5 gives exponent 0.5, so 0.25 becomes 0.5; softness -1 gives
    // exponent 4, so 0.5 becomes 0.0625.
    const std::vector<Case> cases = {
        {0.0f, 1.0f, 0.3f, 0.3},
        {0.0f, 0.5f, 0.3f, 0.6}, // divided by the threshold
        {0.0f, 0.5f, 0.8f, 1.0}, // saturates
        {0.0f, 0.02f, 0.05f, 0.5}, // threshold below 0.1 counts as 0.1
        {0.0f, 3.0f, 0.5f, 0.5}, // threshold above 1 counts as 1
        {0.5f, 1.0f, 0.25f, std::pow(0.25, 0.5)}, // exponent 4^-0.5
        {-1.0f, 1.0f, 0.5f, std::pow(0.5, 4.0)},
        {7.0f, 1.0f, 0.5f, std::pow(0.5, 0.25)}, // softness clamped to 1
        {0.0f, 1.0f, 0.0f, 0.0002}, // never below the floor
        {0.0f, 1.0f, -2.0f, 0.0002},
    };
    for (const Case& c : cases) {
        Brush b;
        b.pressureSoftness = c.softness;
        b.pressureThresholdMax = c.threshold;
        EXPECT_NEAR(mapStrokePressure(b, c.raw), c.expected, 1e-6)
            << "softness " << c.softness << " threshold " << c.threshold << " raw " << c.raw;
    }
}

// The result holds positions in the given channel vector, not kinds, so it is valid just for that
// vector in that order.
TEST(BrushTest, ChannelFanOutFollowsTheMaskInKindOrder)
{
    auto channel = [](ChannelKind kind) {
        Channel c;
        c.kind = kind;
        return c;
    };
    const std::vector<Channel> baseAndMetal = {channel(ChannelKind::Metallic), channel(ChannelKind::BaseColor)};
    const std::vector<Channel> four = {channel(ChannelKind::Height), channel(ChannelKind::Roughness),
                                       channel(ChannelKind::BaseColor), channel(ChannelKind::Emissive)};
    struct Case
    {
        const char* what;
        // A std::set iterates by kind number, whatever order the row lists the kinds in.
        std::set<ChannelKind> mask;
        // Rows point at the vectors above, which have to outlive the table.
        const std::vector<Channel>* channels;
        int active;
        bool paintingMask;
        std::vector<int> expected;
    };
    // In the third row the kinds in rising order are BaseColor, Roughness, Height and Emissive,
    // found at positions 2, 1, 0 and 3 of the vector. An active index of -1 stands for no active
    // channel and must give an empty list, not a list holding -1.
    const std::vector<Case> cases = {
        {"empty mask paints the active channel", {}, &four, 3, false, {3}},
        {"kinds the set lacks are skipped", {ChannelKind::Roughness, ChannelKind::BaseColor}, &baseAndMetal, 0,
         false, {1}},
        {"increasing kind order, not channel order",
         {ChannelKind::Emissive, ChannelKind::Height, ChannelKind::BaseColor, ChannelKind::Roughness}, &four,
         0, false, {2, 1, 0, 3}},
        {"painting a mask ignores the channel mask", {ChannelKind::BaseColor}, &four, 1, true, {1}},
        {"no active channel paints nothing", {}, &four, -1, false, {}},
    };
    for (const Case& c : cases) {
        Brush b;
        b.channelMask = c.mask;
        EXPECT_EQ(strokeChannelIndices(b, *c.channels, c.active, c.paintingMask), c.expected) << c.what;
    }
}

TEST(BrushTest, CopiesAreIndependentOfLaterEdits)
{
    // A running stroke keeps a copy; edits of the live brush must not reach it.
    Brush live;
    // The copy is taken before the edits. They reach a nested curve, a set and a string, the
    // places where shared storage would let a change leak through.
    const Brush strokeCopy = live;
    live.dynamics.size.sensors[0].curve.setControlPoints({{0.0f, 1.0f}, {1.0f, 0.0f}});
    live.channelMask.insert(ChannelKind::Height);
    live.stampRef = "procedural/square";
    EXPECT_TRUE(strokeCopy.dynamics.size.sensors[0].curve.isIdentity);
    EXPECT_TRUE(strokeCopy.channelMask.empty());
    EXPECT_EQ(strokeCopy.stampRef, "procedural/circle");
}
