// The CPU half of mask evaluation: generator flags and uniform values, the position axis rule, the
// level curve's exponent and the surface filter cache keys.
#include "render/MaskEvaluationRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace tsln::render::maskeval {
namespace {

// The flag needs the generator type and the held parameter alternative to agree. An inverted slope
// packs to 1, and the same entry relabelled as Position packs to 0 although its invert value is
// still stored.
TEST(MaskEvaluationRulesTest, GeneratorFlagsNeedTheMatchingParameters)
{
    MaskEntry slope = makeMaskGeneratorEntry(GeneratorType::Slope);
    std::get<GenSlopeParams>(slope.params).invert = true;
    EXPECT_EQ(packGeneratorFlags(slope), 1);
    MaskEntry mismatched = slope;
    mismatched.generatorType = GeneratorType::Position; // parameters of another type
    EXPECT_EQ(packGeneratorFlags(mismatched), 0);
    MaskEntry fill = makeMaskGeneratorEntry(GeneratorType::Fill);
    EXPECT_EQ(packGeneratorFlags(fill), 0);
    // Freshly made entries of every type must pack to 0, so a default that turns a flag on shows
    // up here with its type number.
    for (int type = 0; type < kGeneratorTypeCount; ++type)
        EXPECT_EQ(packGeneratorFlags(makeMaskGeneratorEntry(GeneratorType(type))), 0) << type;
}

TEST(MaskEvaluationRulesTest, AxisIndexLevelsGammaAndGatherRadius)
{
    struct Axis { std::array<float, 3> axis; int index; };
    // The component with the largest magnitude wins and its sign is ignored, so (-2, 1, 1) gives
    // X. Ties go to the later axis when X is involved: (1, 1, 0.5) gives Y and (1, 0, 1) gives Z.
    // A zero vector falls back to Y.
    for (const Axis& a : {Axis{{0, 0, 1}, 2}, Axis{{-2, 1, 1}, 0}, Axis{{1, 1, 0.5f}, 1}, Axis{{0.2f, -0.5f, 0.6f}, 2},
                          Axis{{0, 0, 0}, 1}, Axis{{1, 0, 1}, 2}}) {
        EXPECT_EQ(positionAxisIndex(a.axis), a.index) << a.axis[0] << "," << a.axis[1] << "," << a.axis[2];
    }
    // A midpoint of 0.5 leaves the curve linear, which means an exponent of 1.
    EXPECT_NEAR(levelsGamma(0.5f), 1.0f, 1e-6f);
    // Both ends of the range are limited: a midpoint of exactly 0 or 1 gives the same exponent as
    // one just inside it.
    EXPECT_FLOAT_EQ(levelsGamma(0.0f), levelsGamma(1e-4f));
    EXPECT_FLOAT_EQ(levelsGamma(1.0f), levelsGamma(0.9999f));
    EXPECT_FLOAT_EQ(surfaceGatherRadius(1.0f, 2048), 3.0f);
    EXPECT_FLOAT_EQ(surfaceGatherRadius(0.1f, 4096), 3.0f); // radius floored at half a texel
    // A large radius returns the maximum itself, which bounds how far a gather can reach.
    EXPECT_FLOAT_EQ(surfaceGatherRadius(8.0f, 2048), kMaxSurfaceGatherRadius);
}

TEST(MaskEvaluationRulesTest, GeneratorParamsFillTheirSlots)
{
    MaskEntry light = makeMaskGeneratorEntry(GeneratorType::Light);
    auto& lp = std::get<GenLightParams>(light.params);
    // Azimuth 90 at elevation 0 must come out as the direction (0, 0, 1) in slots 0 to 2, with the
    // balance in slot 3. The direction is compared with a tolerance because the sine and cosine of
    // a float angle are not exact.
    lp.azimuth = 90.0f;
    lp.elevation = 0.0f;
    lp.balance = 0.3f;
    const auto l = generatorParams(light);
    EXPECT_NEAR(l[0], 0.0f, 1e-6f);
    EXPECT_NEAR(l[1], 0.0f, 1e-6f);
    EXPECT_NEAR(l[2], 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(l[3], 0.3f);

    MaskEntry selection = makeMaskGeneratorEntry(GeneratorType::ColorSelection);
    auto& sp = std::get<GenColorSelectionParams>(selection.params);
    // Each pick carries its own index in its first two values, so a slot shows which pick it was
    // filled from.
    for (int i = 0; i < 6; ++i)
        sp.picked.push_back({float(i), float(i) + 0.5f, 0.25f});
    const auto s = generatorParams(selection);
    EXPECT_FLOAT_EQ(s[3], sp.tolerance);
    // Six picks were pushed but slot 7 reads 4, the number that fit.
    EXPECT_FLOAT_EQ(s[7], 4.0f);
    EXPECT_FLOAT_EQ(s[12], 3.0f); // the fourth pick; the fifth and sixth have no slot
    EXPECT_FLOAT_EQ(s[13], 3.5f);

    MaskEntry sample = makeMaskGeneratorEntry(GeneratorType::TextureSample);
    auto& tp = std::get<GenTextureSampleParams>(sample.params);
    // Channel 7 is beyond the four a texel has, and must arrive as the last one, 3.
    tp.texture.channel = 7;
    EXPECT_FLOAT_EQ(generatorParams(sample)[0], 3.0f);
    EXPECT_FLOAT_EQ(generatorParams(sample)[11], 0.0f); // identity sampling
    // Degrees are stored and radians are packed, so 90 becomes half of pi in slot 8. The same
    // change moves slot 11 from 0 to 1, because the sampling is no longer the identity.
    tp.sample.rotation = 90.0f;
    EXPECT_NEAR(generatorParams(sample)[8], 1.5707963f, 1e-6f);
    EXPECT_FLOAT_EQ(generatorParams(sample)[11], 1.0f);
}

TEST(MaskEvaluationRulesTest, InputHashSeesEveryFieldBelowAndOnlyBelow)
{
    // Entry 2, the blur, is the filter whose input is hashed. With a limit of 2 only the position
    // generator and the levels filter contribute.
    std::vector<MaskEntry> stack = {makeMaskGeneratorEntry(GeneratorType::Position),
                                    makeMaskFilterEntry(FilterType::Levels), makeMaskFilterEntry(FilterType::Blur),
                                    makeMaskGeneratorEntry(GeneratorType::Fill)};
    for (size_t i = 0; i < stack.size(); ++i)
        stack[i].id = uint32_t(i + 1);
    const uint64_t base = *hashMaskInputBelow(stack, 2, false);

    // The seed is folded with the initial-black byte once, before any entry.
    EXPECT_EQ(*hashMaskInputBelow(stack, 0, false), 1469598103934665603ull * 1099511628211ull);
    // False folds in as 0 and leaves the seed as it is, while true flips its lowest bit. The
    // product wraps at 64 bits, as unsigned arithmetic does.
    EXPECT_EQ(*hashMaskInputBelow(stack, 0, true), (1469598103934665603ull ^ 1ull) * 1099511628211ull);

    // Starting from the base hash makes every change prove itself against the unchanged stack and
    // against all changes before it.
    std::set<uint64_t> seen = {base};
    // Each change touches one field of entry 0 or 1. The last one empties the parameters
    // altogether, which must still give a hash, only a different one.
    const std::vector<std::function<void(std::vector<MaskEntry>&)>> changes = {
        [](auto& s) { s[0].id = 9; },
        [](auto& s) { s[0].opacity = 0.5f; },
        [](auto& s) { s[0].visible = false; },
        [](auto& s) { s[0].blend = MaskBlend::Screen; },
        [](auto& s) { s[1].filterType = FilterType::HSL; },
        [](auto& s) { std::get<GenPositionParams>(s[0].params).axis[2] = 0.5f; },
        [](auto& s) { std::get<FilterLevelsParams>(s[1].params).inMid = 0.4f; },
        [](auto& s) { s[0].params = std::monostate{}; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        std::vector<MaskEntry> changed = stack;
        changes[i](changed);
        const auto h = hashMaskInputBelow(changed, 2, false);
        // This has to stop the test, since the next line dereferences the optional.
        ASSERT_TRUE(h.has_value()) << i;
        EXPECT_TRUE(seen.insert(*h).second) << "change " << i << " not seen";
    }
    std::vector<MaskEntry> above = stack;
    std::get<FilterBlurParams>(above[2].params).radiusPx = 5.0f;
    above[3].opacity = 0.1f;
    EXPECT_EQ(*hashMaskInputBelow(above, 2, false), base); // the filter itself and what lies above
    // The starting colour is part of the input too, so the same entries over black hash
    // differently.
    EXPECT_NE(*hashMaskInputBelow(stack, 2, true), base);
    // A limit beyond the stack is cut to its size: 99 behaves like 4.
    EXPECT_EQ(*hashMaskInputBelow(stack, 99, false), *hashMaskInputBelow(stack, 4, false));

    // These entries yield no hash at all, so a stack with one of them below the filter has no key
    // to compare.
    for (MaskEntry unhashable : {makeMaskGeneratorEntry(GeneratorType::ColorSelection),
                                 makeMaskGeneratorEntry(GeneratorType::Sandbox), makeContentFillEntry({{1, 1, 1, 1}})}) {
        std::vector<MaskEntry> s = stack;
        // Inserting at the front moves the blur from index 2 to 3, hence the limit of 3 below. A
        // limit of 0 stops before the inserted entry, and the hash exists again.
        s.insert(s.begin(), unhashable);
        EXPECT_FALSE(hashMaskInputBelow(s, 3, false).has_value());
        EXPECT_TRUE(hashMaskInputBelow(s, 0, false).has_value());
    }
}

TEST(MaskEvaluationRulesTest, FilterKeyAndReuseRules)
{
    // Each following line changes a single argument, so dropping any of the five from the key
    // breaks one expectation.
    const uint64_t key = surfaceFilterKey(42, 1.0f, 1024, 7, 3);
    EXPECT_NE(surfaceFilterKey(43, 1.0f, 1024, 7, 3), key);
    EXPECT_NE(surfaceFilterKey(42, 1.5f, 1024, 7, 3), key);
    EXPECT_NE(surfaceFilterKey(42, 1.0f, 2048, 7, 3), key);
    EXPECT_NE(surfaceFilterKey(42, 1.0f, 1024, 8, 3), key);
    EXPECT_NE(surfaceFilterKey(42, 1.0f, 1024, 7, 4), key);

    struct Case { bool disabled, drag, hasResult, keyMatches, reuse; };
    // Without a stored result, or when disabled, there is nothing to reuse. During a drag an
    // outdated result is accepted, which is the third case; otherwise the key has to match.
    for (const Case& c : {Case{false, false, true, true, true}, Case{false, false, true, false, false},
                          Case{false, true, true, false, true}, Case{false, true, false, false, false},
                          Case{true, true, true, true, false}, Case{true, false, true, true, false}}) {
        EXPECT_EQ(mayReuseSurfaceFilter(c.disabled, c.drag, c.hasResult, c.keyMatches), c.reuse)
            << c.disabled << c.drag << c.hasResult << c.keyMatches;
    }
}

// Any cut of a canvas's blocks into slices covers every texel exactly once, in rectangles no wider
// or taller than asked and inside the canvas; the whole canvas in one slice is cut into tiles x
// inner, y outer.
TEST(MaskEvaluationRulesTest, GatherSlicesCoverTheCanvasOnce)
{
    struct Case { int size, most; std::vector<int> cuts; };
    // Blocks are 8 texels wide and counted row by row, so size 20 has 3 x 3 = 9 blocks and size
    // 100 has 13 x 13 = 169.
    const Case cases[] = {
        {1, 512, {}},
        {7, 8, {1}},
        {20, 8, {1, 2, 3, 5, 8}},          // rows of 3 blocks, the last block 4 texels wide
        {64, 16, {5, 10, 16, 17, 63}},     // partial rows, whole rows, a row's last block
        {100, 32, {13, 26, 52, 130, 169}}, // whole rows cut into 32-texel pieces, ragged edges
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const int total = gatherBlockCount(c.size);
        // The cuts become half-open slices from 0 to the total. At sizes 7 and 100 the last cut
        // equals the total, so the final slice is empty and must add no rectangle.
        std::vector<int> bounds = {0};
        bounds.insert(bounds.end(), c.cuts.begin(), c.cuts.end());
        bounds.push_back(total);
        std::vector<int> hits(size_t(c.size) * size_t(c.size), 0);
        for (size_t i = 0; i + 1 < bounds.size(); ++i)
            for (const auto& r : gatherRects(c.size, bounds[i], bounds[i + 1], c.most)) {
                // A rectangle is x, y, width, height. These checks come before the counting loop,
                // so one running past the right or bottom edge ends the test instead of being
                // counted.
                ASSERT_GT(r[2], 0);
                ASSERT_GT(r[3], 0);
                ASSERT_LE(r[2], c.most);
                ASSERT_LE(r[3], c.most);
                ASSERT_LE(r[0] + r[2], c.size);
                ASSERT_LE(r[1] + r[3], c.size);
                for (int y = r[1]; y < r[1] + r[3]; ++y)
                    for (int x = r[0]; x < r[0] + r[2]; ++x)
                        ++hits[size_t(y) * size_t(c.size) + size_t(x)];
            }
        // A gap leaves a 0 and an overlap leaves a 2 or more, so counting the ones catches both.
        EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), std::ptrdiff_t(hits.size()));
    }
    EXPECT_EQ(gatherBlockCount(0), 0);
    EXPECT_TRUE(gatherRects(0, 0, 5, 512).empty());
    // An empty block range gives no rectangles even on a real canvas.
    EXPECT_TRUE(gatherRects(64, 9, 9, 512).empty());

    // Vector equality also compares order: 16 tiles, the second being (512, 0), not (0, 512).
    std::vector<std::array<int, 4>> tiles;
    for (int y = 0; y < 2048; y += 512)
        for (int x = 0; x < 2048; x += 512)
            tiles.push_back({x, y, 512, 512});
    EXPECT_EQ(gatherRects(2048, 0, gatherBlockCount(2048), 512), tiles);
}

} // namespace
} // namespace tsln::render::maskeval
