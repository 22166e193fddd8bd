// The mask renderer's lifecycle and its generator side: every generator and the compose of painted
// entries against a CPU evaluation of their formulas, the mask blends and the gutter rule, Texture
// Sample through the source transform, and Color Selection, on 16 x 16 textures.
#include "MaskOracle.h"
#include "MaskRendererTestFixture.h"

#include "render/MaskBlocks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>

namespace tsln::render {
namespace {

using namespace test::oracle;
using test::TestRng;
using Program = MaskRenderer::Program;
using Params = std::array<float, 16>;

using test::kSize;

// Slots not named in the list stay 0, which is how the cases below leave a parameter out. The
// index is not range-checked, so it must lie in 0 to 15; if an index is listed twice, the later
// value wins.
Params P(std::initializer_list<std::pair<int, float>> values)
{
    Params p{};
    for (const auto& [index, value] : values)
        p[size_t(index)] = value;
    return p;
}

// ---- CPU oracle of the generator formulas -----------------------------------------------------------

using test::oracle::blendMask;
using test::oracle::histogramScan;
using test::oracle::softTail;

// Picks both the formula in generate and the dispatch call in GeneratorsMatchTheCpuFormulas, so a
// new enumerator needs a case in both switches.
enum class Gen { CurvatureWear, AoCavity, Thickness, Slope, Light, Position, Fill, ComposePaint };

// Returns the expected value of one texel before inversion, opacity and blending, which
// texelOracle adds. The meaning of a slot depends on the kind: the first argument pair of
// histogramScan comes from p[1] and p[0] for curvature, but from p[3] and p[4] for slope and
// light, whose axis fills slots 0 to 2.
float generate(Gen kind, const Params& p, const V4& s)
{
    switch (kind) {
    case Gen::CurvatureWear: {
        // Adding 0.5 before truncating rounds the float slot to the nearest mode, and the clamp
        // turns anything larger into 2: the case with p[5] = 7 takes the maximum of both sides.
        const int mode = std::clamp(int(p[5] + 0.5f), 0, 2);
        // 0.5 is the flat level, so at most one of the two is above 0: an input of 0.8 gives
        // convex 0.3 and concave 0.
        const float convex = std::max(s[0] - 0.5f, 0.0f), concave = std::max(0.5f - s[0], 0.0f);
        const float dev = mode == 0 ? convex : mode == 1 ? concave : std::max(convex, concave);
        // Only a range close to 0 is replaced. A negative one is kept, and then dev / range is 0
        // or below and clamps to 0, while 0.1 over a range of 0.25 gives 0.4.
        const float range = std::fabs(p[6]) < 1e-4f ? 1e-4f : p[6];
        return softTail(histogramScan(std::clamp(dev / range, 0.0f, 1.0f), p[1], p[0]), p[2]);
    }
    case Gen::AoCavity: {
        // The input is turned round, so dark occlusion gives a high signal. The exponent floor
        // matters at a base of 0: pow(0, 0) is 1 and a negative exponent gives infinity, while
        // pow(0, 0.001) stays 0.
        const float sig = std::pow(std::max(1.0f - std::clamp(s[0], 0.0f, 1.0f), 0.0f), std::max(p[2], 1e-3f));
        return softTail(histogramScan(sig, p[1], p[0]), p[5]);
    }
    case Gen::Thickness:
        return histogramScan(std::pow(std::clamp(s[0], 0.0f, 1.0f), std::max(p[2], 1e-3f)), p[1], p[0]);
    case Gen::Slope:
    case Gen::Light: {
        // Maps stored 0..1 components back to -1..1, so a texel of (0.5, 0.5, 0.5) becomes a zero
        // vector.
        const V3 v{s[0] * 2 - 1, s[1] * 2 - 1, s[2] * 2 - 1};
        const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        const float alen = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        // A zero normal has no direction and reads as the neutral 0.5. Otherwise the cosine is
        // mapped to 0..1: 1 along the axis, 0.5 across it and 0 against it. Dividing by alen makes
        // an axis of (2, 2, 0) act like its unit vector; it also means the axis must not be zero,
        // which holds for the cases here.
        const float sig = len < 1e-6f ? 0.5f : (v[0] * p[0] + v[1] * p[1] + v[2] * p[2]) / (len * alen) * 0.5f + 0.5f;
        return softTail(histogramScan(sig, p[3], p[4]), p[5]);
    }
    case Gen::Position:
        // The first slot is rounded to a component, 0 to 2. The second is subtracted from 1 before
        // the scan, so 0.8 in the slot arrives there as 0.2.
        return histogramScan(s[size_t(std::clamp(int(p[0] + 0.5f), 0, 2))], 1.0f - p[1], p[2]);
    case Gen::Fill:
        return std::clamp(p[0], 0.0f, 1.0f);
    case Gen::ComposePaint:
        return std::clamp(s[0], 0.0f, 1.0f);
    }
    return 0.0f;
}

// One texel of a generator pass: gutter texels carry the accumulated value, others blend the
// (possibly inverted) entry value onto it.
float texelOracle(float gen, float prev, float coverage, int mode, int flags, float opacity, bool allowLinearLight)
{
    // Coverage comes from a byte: 127 / 255 is 0.498 and counts as gutter, 128 / 255 is 0.502 and
    // does not. This test comes before the inversion, so an inverted entry leaves the gutter alone
    // too.
    if (coverage < 0.5f)
        return prev;
    // Inversion applies to the entry and not to the blended result: a fill of 0.25 enters a
    // multiply as 0.75, and opacity then fades that value.
    if (flags & MaskRenderer::MASK_FLAG_INVERT)
        gen = 1.0f - gen;
    return blendMask(prev, gen, mode, opacity, allowLinearLight);
}

// A test fills a GenInputs through inputs(), wraps the dispatch in a lambda and hands it to
// expectTexels with a CPU oracle. GoogleTest builds a new fixture object for each test, so the
// members start from the same seeded bytes every time.
class MaskGeneratorGlTest : public test::MaskRendererFixture
{
protected:
    // The inputs every generator case draws from: an accumulated mask, a coverage with about a
    // quarter of gutter texels (0 and 127 are gutter, 128 and 255 are not) and a target holding
    // other values, so that a texel the pass skips shows.
    void SetUp() override
    {
        MaskRendererFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked here before any texture is created.
        if (HasFatalFailure())
            return;
        // The fixed seed makes failures repeatable. The accumulated and stale bytes are drawn in
        // turn from this one generator, so another draw in between changes the stale data.
        TestRng rng(3);
        m_prev = randomBytes(rng, kSize * kSize);
        m_coverage.resize(kSize * kSize);
        const uint8_t levels[] = {0, 127, 128, 255, 255, 200, 128, 255};
        // The step of 5 shares no factor with 8, so any eight neighbours in a row meet all eight
        // levels, two of them gutter. The row term shifts the pattern: 16 * 5 is a multiple of 8,
        // so without it every row would be the same. Texel 0 gets level 0 and texel 16 gets level
        // 127.
        for (size_t i = 0; i < m_coverage.size(); ++i)
            m_coverage[i] = levels[(i * 5 + i / kSize) % 8];
        m_prevTex = r8(kSize, m_prev);
        m_coverageTex = r8(kSize, m_coverage);
        m_stale = randomBytes(rng, kSize * kSize);
        m_target = r8(kSize, m_stale);
    }

    // Only inputA and the arguments change between cases. The accumulator is read from m_prevTex
    // and the result goes to m_target, so a pass never reads the texture it writes, and the unused
    // slots B and C hold a valid texture.
    MaskRenderer::GenInputs inputs(GLuint inputA, const Params& params, int mode, int flags, float opacity)
    {
        MaskRenderer::GenInputs in;
        in.outputTex = m_target;
        in.inputA = inputA;
        in.inputB = in.inputC = m_prevTex;
        in.uvCoverage = m_coverageTex;
        in.prevMask = m_prevTex;
        in.textureSize = kSize;
        in.blendMode = mode;
        in.flags = flags;
        in.opacity = opacity;
        in.params = params;
        return in;
    }

    // Runs `dispatch` into a target full of stale values and compares every texel with `oracle`,
    // which gets the texel's UV centre, accumulated value and coverage and returns every value that
    // counts as right (a texel near a step of the formula may land on either side).
    void expectTexels(const std::string& what, const std::function<void()>& dispatch,
                      const std::function<std::vector<float>(float u, float v, float prev, float coverage)>& oracle)
    {
        // The previous case left its result in the target, so the stale bytes are written again;
        // otherwise a dispatch that does nothing could pass on old output.
        test::writeTight(gl(), m_target, kSize, kSize, GL_RED, GL_UNSIGNED_BYTE, m_stale.data());
        dispatch();
        const std::vector<uint8_t> out = readR8(m_target, kSize);
        int failures = 0;
        std::string first;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const size_t i = size_t(y) * kSize + x;
                // The bytes are laid out row by row from v = 0. Texel centres are half a texel in,
                // so x = 0 is at u = 0.03125.
                const std::vector<float> allowed =
                    oracle((x + 0.5f) / kSize, (y + 0.5f) / kSize, m_prev[i] / 255.0f, m_coverage[i] / 255.0f);
                // One byte level of slack covers rounding into the 8-bit target: an expected 0.5
                // is 127.5, which accepts 127 and 128. An empty list fails the texel, and the
                // message below reads allowed.front(), so an oracle must return at least one
                // value.
                const bool ok = std::any_of(allowed.begin(), allowed.end(),
                                            [&](float e) { return std::fabs(out[i] - e * 255.0f) <= 1.0f; });
                // The counter rises for every bad texel, but only the first is described, so a
                // broken formula gives one message instead of up to 256.
                if (!ok && failures++ == 0)
                    first = "texel (" + std::to_string(x) + "," + std::to_string(y) + ") coverage " +
                            std::to_string(m_coverage[i]) + " prev " + std::to_string(m_prev[i]) + ": got " +
                            std::to_string(out[i]) + " expected " + std::to_string(allowed.front() * 255.0f);
            }
        EXPECT_EQ(failures, 0) << what << "; first: " << first;
    }

    // CPU copies of the bytes in the textures below. The oracle reads these and the shader reads
    // the textures, so a test that changes one must change the other.
    std::vector<uint8_t> m_prev, m_coverage, m_stale;
    GLuint m_prevTex = 0, m_coverageTex = 0, m_target = 0;
};

TEST_F(MaskGeneratorGlTest, ProgramsBuildAndLinkWithTheHostBlockSizes)
{
    ASSERT_TRUE(m_renderer.isInitialized());
    EXPECT_TRUE(m_renderer.ready());
    for (int i = 0; i < MaskRenderer::kProgramCount; ++i) {
        const auto which = Program(i);
        const GLuint program = m_renderer.program(which);
        ASSERT_NE(program, 0u) << MaskRenderer::programName(which);
        // This program is checked through its plain outLayout uniform after the loop, not through
        // a block size.
        if (which == Program::ContentScalarSeed)
            continue;
        // The expected block follows the enumeration order: programs from FilterLevels onwards use
        // the filter block and earlier ones the generator block. PreLitDiffuse is tested first, so
        // its place in the order does not matter. A program inserted on the wrong side of
        // FilterLevels would be compared with the wrong struct.
        GLint expected = GLint(sizeof(maskblocks::MaskGenUbo));
        if (which == Program::PreLitDiffuse)
            expected = GLint(sizeof(maskblocks::PreLitUbo));
        else if (i >= int(Program::FilterLevels))
            expected = GLint(sizeof(maskblocks::MaskFilterUbo));
        // A field added only in the shader or only in the host struct shows up as a size
        // difference. Two swapped fields of equal size would not.
        EXPECT_EQ(test::uniformBlockSize(gl(), program, "PC"), expected) << MaskRenderer::programName(which);
    }
    // GL returns -1 for a name that is not an active uniform; 0 is a valid location.
    EXPECT_GE(gl()->glGetUniformLocation(m_renderer.program(Program::ContentScalarSeed), "outLayout"), 0);
}

TEST_F(MaskGeneratorGlTest, ShutdownReleasesEverythingAndInitializeRunsAgain)
{
    // A local renderer, so that shutting it down leaves the fixture's own renderer alone.
    MaskRenderer renderer(gl());
    renderer.initialize();
    // The GL name is kept because the renderer reports 0 after shutdown, and the deletion is then
    // checked with GL itself.
    const GLuint program = renderer.program(Program::GenSlope);
    ASSERT_NE(program, 0u);
    renderer.shutdown();
    EXPECT_FALSE(renderer.isInitialized());
    EXPECT_FALSE(renderer.ready());
    // GL keeps reporting a deleted program as a program while it is still current, so this also
    // requires that it is no longer in use.
    EXPECT_FALSE(gl()->glIsProgram(program));
    for (int i = 0; i < MaskRenderer::kProgramCount; ++i)
        EXPECT_EQ(renderer.program(Program(i)), 0u);
    renderer.initialize();
    EXPECT_TRUE(renderer.ready());
    renderer.shutdown();

    // Without a function table initialize has to return without a GL call and leave the renderer
    // uninitialised.
    MaskRenderer noTable(nullptr);
    noTable.initialize();
    EXPECT_FALSE(noTable.isInitialized());
}

// Every generator over shared bakes, with the blends, opacities and inversions that change its
// result; every case also checks that gutter texels keep the accumulated value.
TEST_F(MaskGeneratorGlTest, GeneratorsMatchTheCpuFormulas)
{
    TestRng rng(17);
    // The full-size images match the target, so linear sampling at a texel centre returns that
    // texel. The 8 x 8 one does not: target column 1 mixes source columns 0 and 1 at 0.75 and
    // 0.25.
    CpuImage scalar{kSize, 1, {}}, smallScalar{kSize / 2, 1, {}}, normal{kSize, 4, {}}, position{kSize, 4, {}};
    for (int i = 0; i < kSize * kSize; ++i) {
        scalar.values.push_back(rng.uniform(0.0f, 1.0f));
        V3 n{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
        // The floor keeps a random vector near zero from being divided by zero.
        const float len = std::max(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1e-3f);
        for (float& c : n)
            c = c / len * 0.5f + 0.5f;
        // With 256 texels this happens nine times. Texel 29 has coverage level 128, so the
        // zero-normal branch is tested on a covered texel and not only in the gutter.
        if (i % 29 == 0)
            n = {0.5f, 0.5f, 0.5f}; // the gutter of a world-normal bake: a zero normal
        normal.values.insert(normal.values.end(), {n[0], n[1], n[2], 1.0f});
        position.values.insert(position.values.end(),
                               {rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0, 1), 1.0f});
    }
    for (int i = 0; i < kSize * kSize / 4; ++i)
        smallScalar.values.push_back(rng.uniform(0.0f, 1.0f));
    const GLuint scalarTex = upload(scalar), smallTex = upload(smallScalar), normalTex = upload(normal),
                 positionTex = upload(position);

    // Light's axis as its coordinator sends it: azimuth 30 degrees, elevation 45 degrees.
    const float az = 30.0f * 0.017453292f, el = 45.0f * 0.017453292f;
    // This works out to about (0.612, 0.707, 0.354), a unit vector with Y up. The remaining slots
    // are the two scan arguments and the softness.
    const Params lightAxis =
        P({{0, std::cos(el) * std::cos(az)}, {1, std::sin(el)}, {2, std::cos(el) * std::sin(az)}, {3, 0.4f},
           {4, 0.7f}, {5, 0.3f}});
    // The CPU image and the texture must hold the same data, since the oracle samples one and the
    // shader the other. A null input gives the oracle a zero sample.
    struct Case {
        const char* what;
        Gen kind;
        const CpuImage* input;
        GLuint inputTex;
        Params params;
        int mode, flags;
        float opacity;
    };
    constexpr int inv = MaskRenderer::MASK_FLAG_INVERT;
    // The last three values of a row are blend mode, flags and opacity. As the labels show, 1 is
    // multiply, 2 screen, 3 overlay, 4 replace and 5 linear light, which generators treat as
    // normal. Slots missing from P are 0, so a row without a softness slot has none.
    const Case cases[] = {
        {"curvature convex", Gen::CurvatureWear, &scalar, scalarTex, P({{0, 0.5f}, {1, 0.3f}, {5, 0}, {6, 0.25f}}), 0, 0, 1},
        {"curvature concave, soft, multiply", Gen::CurvatureWear, &scalar, scalarTex,
         P({{0, 0.2f}, {1, 0.6f}, {2, 0.7f}, {5, 1}, {6, 0.3f}}), 1, 0, 0.8f},
        {"curvature both ways, range 0 is 1e-4, hard step, inverted, screen", Gen::CurvatureWear, &scalar, scalarTex,
         P({{0, 1.0f}, {1, 0.5f}, {5, 2}, {6, 0.0f}}), 2, inv, 1},
        {"curvature negative range reads 0, contrast above 1", Gen::CurvatureWear, &scalar, scalarTex,
         P({{0, 1.5f}, {1, 0.2f}, {5, 2}, {6, -0.2f}}), 0, 0, 1},
        {"curvature mode out of range is both", Gen::CurvatureWear, &scalar, scalarTex,
         P({{0, 0.4f}, {1, 0.1f}, {5, 7}, {6, 0.4f}}), 0, 0, 1},
        {"ao cavity, gamma 0 is 1e-3, soft", Gen::AoCavity, &scalar, scalarTex,
         P({{0, 0.6f}, {1, 0.4f}, {2, 0.0f}, {5, 0.5f}}), 0, 0, 1},
        {"ao cavity gamma 2.2, overlay at half opacity", Gen::AoCavity, &scalar, scalarTex,
         P({{0, 0.3f}, {1, 0.5f}, {2, 2.2f}}), 3, 0, 0.5f},
        {"ao cavity from a bake at half the resolution", Gen::AoCavity, &smallScalar, smallTex,
         P({{0, 0.2f}, {1, 0.5f}, {2, 1.0f}}), 0, 0, 1},
        {"thickness gamma 1.7", Gen::Thickness, &scalar, scalarTex, P({{0, 0.3f}, {1, 0.5f}, {2, 1.7f}}), 0, 0, 1},
        {"thickness negative gamma, inverted, replace", Gen::Thickness, &scalar, scalarTex,
         P({{0, 0.5f}, {1, 0.5f}, {2, -1.0f}}), 4, inv, 0.6f},
        {"slope up, soft", Gen::Slope, &normal, normalTex,
         P({{0, 0}, {1, 1}, {2, 0}, {3, 0.5f}, {4, 0.5f}, {5, 0.4f}}), 0, 0, 1},
        {"slope along an unnormalised axis, hard, inverted", Gen::Slope, &normal, normalTex,
         P({{0, 2}, {1, 2}, {2, 0}, {3, 0.6f}, {4, 1.0f}}), 2, inv, 1},
        {"light", Gen::Light, &normal, normalTex, lightAxis, 1, 0, 0.9f},
        {"position x", Gen::Position, &position, positionTex, P({{0, 0}, {1, 0.3f}, {2, 0.5f}}), 0, 0, 1},
        {"position z, hard step", Gen::Position, &position, positionTex, P({{0, 2}, {1, 0.8f}, {2, 1.0f}}), 0, 0, 1},
        {"position y, overlay", Gen::Position, &position, positionTex, P({{0, 1}, {1, 0.5f}, {2, 0.2f}}), 3, 0, 1},
        {"fill", Gen::Fill, nullptr, 0, P({{0, 0.3f}}), 0, 0, 1},
        {"fill above 1, linear light acts as normal", Gen::Fill, nullptr, 0, P({{0, 2.0f}}), 5, 0, 0.7f},
        {"fill inverted, multiply, opacity above 1", Gen::Fill, nullptr, 0, P({{0, 0.25f}}), 1, inv, 1.5f},
        {"fill at negative opacity keeps the accumulated value", Gen::Fill, nullptr, 0, P({{0, 1.0f}}), 0, 0, -0.3f},
    };
    for (const Case& k : cases) {
        // Fill reads no input; its slots hold the accumulator.
        const GLuint inputTex = k.kind == Gen::Fill ? m_prevTex : k.inputTex;
        const MaskRenderer::GenInputs in = inputs(inputTex, k.params, k.mode, k.flags, k.opacity);
        // Captures in and k by reference, which is fine because expectTexels runs it before this
        // iteration ends.
        const std::function<void()> dispatch = [&] {
            switch (k.kind) {
            case Gen::CurvatureWear: m_renderer.dispatchGenCurvatureWear(in); break;
            case Gen::AoCavity: m_renderer.dispatchGenAOCavity(in); break;
            case Gen::Thickness: m_renderer.dispatchGenThickness(in); break;
            case Gen::Slope: m_renderer.dispatchGenSlope(in); break;
            case Gen::Light: m_renderer.dispatchGenLight(in); break;
            case Gen::Position: m_renderer.dispatchGenPosition(in); break;
            case Gen::Fill: m_renderer.dispatchGenFill(in); break;
            case Gen::ComposePaint: m_renderer.dispatchComposePaint(in); break;
            }
        };
        expectTexels(k.what, dispatch, [&](float u, float v, float prev, float coverage) {
            std::vector<float> allowed;
            const V4 s = k.input ? k.input->sampleLinear(u, v) : V4{};
            // The nudge is about half a byte level (1 / 255 is 0.0039). With a hard step or the
            // 1e-4 range, a tiny sampling difference flips the result from 0 to 1, so the values
            // just above and below are accepted too. The fourth component is left alone because no
            // formula reads it.
            for (float d : {0.0f, 2e-3f, -2e-3f}) {
                const V4 nudged{s[0] + d, s[1] + d, s[2] + d, s[3]};
                const float gen = generate(k.kind, k.params, nudged);
                allowed.push_back(texelOracle(gen, prev, coverage, k.mode, k.flags, k.opacity, false));
            }
            return allowed;
        });
    }
}

// The compose of a painted entry over the six mask blends (Linear Light only here), an unknown
// blend, the opacity clamp and inversion.
TEST_F(MaskGeneratorGlTest, ComposePaintBlendsOverEveryMaskBlend)
{
    TestRng rng(29);
    const std::vector<uint8_t> paint = randomBytes(rng, kSize * kSize);
    const GLuint paintTex = r8(kSize, paint);
    struct Case {
        int mode, flags;
        float opacity;
    };
    // Modes 0 to 5 run at opacity 0.75, where both the blend and the mix with the accumulated
    // value affect the result. Mode 9 is the unknown blend and opacity 2 tests the clamp.
    const Case cases[] = {{0, 0, 0.75f}, {1, 0, 0.75f}, {2, 0, 0.75f}, {3, 1, 0.75f}, {4, 0, 0.75f},
                          {5, 0, 0.75f}, {5, 1, 1.0f},  {9, 0, 1.0f},  {3, 0, 2.0f}};
    for (const Case& k : cases) {
        const MaskRenderer::GenInputs in = inputs(paintTex, Params{}, k.mode, k.flags, k.opacity);
        expectTexels("compose, blend " + std::to_string(k.mode) + " flags " + std::to_string(k.flags) +
                         " opacity " + std::to_string(k.opacity),
                     [&] { m_renderer.dispatchComposePaint(in); },
                     [&](float u, float v, float prev, float coverage) {
                         // Undoes the texel centre: u * 16 is x + 0.5, which truncates to x.
                         const int x = int(u * kSize), y = int(v * kSize);
                         const float gen = paint[size_t(y) * kSize + x] / 255.0f;
                         // One value is enough here, as the compose has no steep step. The last
                         // argument lets mode 5 act as real linear light, unlike in the generator
                         // tests.
                         return std::vector<float>{texelOracle(gen, prev, coverage, k.mode, k.flags, k.opacity, true)};
                     });
    }
}

// Texture Sample: component choice, gain and offset, the bilinear resample of a smaller source, the
// source transform (with the clip wrap leaving texels outside at the accumulated value) and the
// triplanar projection reading the world textures.
TEST_F(MaskGeneratorGlTest, TextureSampleMatchesTheCpuEvaluation)
{
    // Half the target size, so even the untransformed cases need filtering between source texels.
    constexpr int sourceSize = 8;
    TestRng rng(41);
    const std::vector<uint8_t> sourceBytes = randomBytes(rng, sourceSize * sourceSize * 4);
    const CpuImage source = CpuImage::fromRgba8(sourceSize, sourceBytes);
    const GLuint sourceTex = rgba8(sourceSize, sourceBytes);

    struct Case {
        const char* what;
        float channel, gain, offset;
        UvXform xform;
        bool hasXform;
        int mode, flags;
    };
    auto xf = [](float su, float sv, float ou, float ov, float rot, int wrap, int filter) {
        UvXform x;
        x.scale[0] = su;
        x.scale[1] = sv;
        x.offset[0] = ou;
        x.offset[1] = ov;
        x.rotation = rot;
        x.wrap = wrap;
        x.filter = filter;
        return x;
    };
    // The arguments of xf end with wrap and filter. By the labels, wrap 0 repeats, 4 mirrors and 5
    // clips, and filter 1 snaps to the nearest texel.
    const Case cases[] = {
        {"red, untransformed, resampled", 0, 1.0f, 0.0f, {}, false, 0, 0},
        {"alpha with gain and offset, inverted", 3, 1.5f, -0.2f, {}, false, 0, MaskRenderer::MASK_FLAG_INVERT},
        {"channel clamped to alpha", 9, 1.0f, 0.0f, {}, false, 1, 0},
        {"green repeated and snapped", 1, 1.0f, 0.0f, xf(2.0f, 3.0f, 0.13f, -0.27f, 0.0f, 0, 1), true, 0, 0},
        {"blue mirrored and rotated", 2, 0.8f, 0.1f, xf(1.5f, 2.5f, 0.1f, 0.05f, 0.4f, 4, 1), true, 2, 0},
        {"clip leaves the outside at the accumulated value", 0, 1.0f, 0.0f, xf(2.0f, 2.0f, 0.0f, 0.0f, 0.0f, 5, 1),
         true, 0, MaskRenderer::MASK_FLAG_INVERT},
    };
    for (const Case& k : cases) {
        // This slot layout must match what the shader reads. Slot 11 switches the transform on,
        // and slots 12 and 13 stay 0 here, which leaves the triplanar projection off.
        Params p{};
        p[0] = k.channel;
        p[1] = k.gain;
        p[2] = k.offset;
        p[4] = k.xform.scale[0];
        p[5] = k.xform.scale[1];
        p[6] = k.xform.offset[0];
        p[7] = k.xform.offset[1];
        p[8] = k.xform.rotation;
        p[9] = float(k.xform.wrap);
        p[10] = float(k.xform.filter);
        p[11] = k.hasXform ? 1.0f : 0.0f;
        const MaskRenderer::GenInputs in = inputs(sourceTex, p, k.mode, k.flags, 1.0f);
        expectTexels(k.what, [&] { m_renderer.dispatchGenTextureSample(in); },
                     [&](float u, float v, float prev, float coverage) {
                         std::vector<float> allowed;
                         const int channel = std::clamp(int(k.channel + 0.5f), 0, 3);
                         // Near a wrap or snap boundary rounding may pick either side.
                         for (const float d : {0.0f, 1e-4f, -1e-4f}) {
                             Uv t{u + d, v + d, false};
                             // The transform gets the size of the source, 8, and not that of the
                             // target, because snapping works on source texels.
                             if (k.hasXform)
                                 t = uvTransformOracle(u + d, v + d, k.xform, float(sourceSize));
                             // A clipped texel skips the inversion as well: sent through
                             // texelOracle, the inverted case would blend in 1 - gen instead of
                             // keeping the accumulated value. Gutter texels can go on below, since
                             // texelOracle returns prev for them anyway.
                             if (t.clipped && coverage >= 0.5f) {
                                 allowed.push_back(prev);
                                 continue;
                             }
                             // The filtering unit weighs the taps with a few bits less than float.
                             const float s = source.sampleLinear(t.u, t.v)[size_t(channel)];
                             // The slack is about one byte level and is added before the gain, so
                             // it grows with it: at a gain of 1.5 it becomes 0.006.
                             for (const float e : {0.0f, 0.004f, -0.004f}) {
                                 // Clamped after gain and offset: with 1.5 and -0.2, a sample of
                                 // 0.9 gives 1.15 and becomes 1, and 0.1 gives -0.05 and becomes
                                 // 0.
                                 const float gen = std::clamp((s + e) * k.gain + k.offset, 0.0f, 1.0f);
                                 allowed.push_back(texelOracle(gen, prev, coverage, k.mode, k.flags, 1.0f, false));
                             }
                         }
                         return allowed;
                     });
    }

    // Triplanar: normals along +Y at full hardness read the (x, z) plane; world positions sit on
    // texel centres of the source, so nearest snapping is unambiguous.
    CpuImage pos{kSize, 4, {}}, up{kSize, 4, {}};
    for (int i = 0; i < kSize * kSize; ++i) {
        // Y is random and off the texel centres, so reading a plane that includes it would show as
        // wrong colours.
        pos.values.insert(pos.values.end(), {(rng.below(sourceSize) + 0.5f) / sourceSize, rng.uniform(0, 1),
                                             (rng.below(sourceSize) + 0.5f) / sourceSize, 1.0f});
        // Stored as the plain vector (0, 1, 0), not in the 0.5-biased form used for the slope and
        // light normals.
        up.values.insert(up.values.end(), {0.0f, 1.0f, 0.0f, 1.0f});
    }
    // The world textures are set on the renderer itself rather than passed in GenInputs, so they
    // have to be in place before the dispatch.
    m_renderer.gWorldPos = upload(pos);
    m_renderer.gWorldNormal = upload(up);
    // Unit gain and scale with zero offset and rotation let the world position serve directly as
    // the source UV; channel 0 is red.
    Params p{};
    p[1] = 1.0f;
    p[4] = p[5] = 1.0f;
    p[10] = 1.0f; // nearest
    p[11] = 1.0f;
    p[12] = 1.0f; // triplanar
    p[13] = 1.0f; // hardness
    const MaskRenderer::GenInputs in = inputs(sourceTex, p, 0, 0, 1.0f);
    expectTexels("triplanar", [&] { m_renderer.dispatchGenTextureSample(in); },
                 [&](float u, float v, float prev, float coverage) {
                     // Four floats per texel, so i is the world X and i + 2 the world Z of the
                     // texel, the two coordinates used as u and v.
                     const size_t i = (size_t(v * kSize) * kSize + size_t(u * kSize)) * 4;
                     const float s = source.sampleLinear(pos.values[i], pos.values[i + 2])[0];
                     return std::vector<float>{texelOracle(s, prev, coverage, 0, 0, 1.0f, false)};
                 });
    // The renderer holds on to these names between dispatches, so they are cleared once the case
    // is done.
    m_renderer.gWorldPos = m_renderer.gWorldNormal = 0;
}

// Color Selection against the raw colours of an ID map: no picks select nothing (everything when
// inverted), and of five picks the fifth is never read.
TEST_F(MaskGeneratorGlTest, ColorSelectionMatchesUpToFourPickedColours)
{
    const std::array<std::array<uint8_t, 3>, 6> palette = {
        {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}, {128, 128, 128}}};
    std::vector<uint8_t> ids;
    for (int i = 0; i < kSize * kSize; ++i) {
        // Gives runs of three equal texels, shifted by one palette entry per row, so that each
        // colour falls on both covered and gutter texels.
        const auto& c = palette[size_t((i / 3 + i / kSize) % 6)];
        ids.insert(ids.end(), {c[0], c[1], c[2], 255});
    }
    const GLuint idTex = rgba8(kSize, ids);

    struct Case {
        const char* what;
        std::vector<int> picks; // palette indices
        float tolerance;
        int flags;
    };
    // In the five-pick case the fifth is cyan, at least 1.0 away from the other picks, so reading
    // it would select cyan texels. In the last case grey lies about 0.867 from red, inside 0.92,
    // while yellow at 1.0 stays outside.
    const Case cases[] = {
        {"no picks select nothing", {}, 0.4f, 0},
        {"no picks inverted select everything", {}, 0.4f, MaskRenderer::MASK_FLAG_INVERT},
        {"five picks, the fifth unread", {0, 1, 2, 3, 4}, 0.1f, 0},
        {"a tolerance reaching the grey from red", {0}, 0.92f, 0},
    };
    for (const Case& k : cases) {
        Params p{};
        // Each pick takes the first three of four slots, so pick 1 sits in 4 to 6. That leaves
        // slot 3 free for the tolerance and slot 7 for the count.
        for (size_t i = 0; i < k.picks.size() && i < 4; ++i)
            for (size_t c = 0; c < 3; ++c)
                p[i * 4 + c] = palette[size_t(k.picks[i])][c] / 255.0f;
        p[3] = k.tolerance;
        // The real count is sent, 5 in the third case, so the limit of four has to come from the
        // shader.
        p[7] = float(k.picks.size());
        const MaskRenderer::GenInputs in = inputs(idTex, p, 0, k.flags, 1.0f);
        expectTexels(k.what, [&] { m_renderer.dispatchGenColorSelection(in); },
                     [&](float u, float v, float prev, float coverage) {
                         const size_t i = (size_t(v * kSize) * kSize + size_t(u * kSize)) * 4;
                         float gen = 0.0f;
                         for (size_t j = 0; j < k.picks.size() && j < 4; ++j) {
                             float d2 = 0.0f;
                             for (size_t c = 0; c < 3; ++c) {
                                 const float d = ids[i + c] / 255.0f - palette[size_t(k.picks[j])][c] / 255.0f;
                                 d2 += d * d;
                             }
                             // The distance is Euclidean over RGB and the limit is inclusive. With
                             // no picks the loop never runs and gen stays 0, which the invert flag
                             // turns into 1.
                             if (std::sqrt(d2) <= k.tolerance)
                                 gen = 1.0f;
                         }
                         return std::vector<float>{texelOracle(gen, prev, coverage, 0, k.flags, 1.0f, false)};
                     });
    }
}

// Bad input leaves the target as it was: sizes of 0 or below, a missing program and a renderer
// without its programs or table.
TEST_F(MaskGeneratorGlTest, MissingSizeProgramOrTableLeavesTheTargetUntouched)
{
    // A full white fill at full opacity: if one of the fills below did run, covered texels would
    // turn 255 and differ from the stale bytes.
    const MaskRenderer::GenInputs good = inputs(m_prevTex, P({{0, 1.0f}}), 0, 0, 1.0f);
    auto sized = [&](int size) {
        MaskRenderer::GenInputs in = good;
        in.textureSize = size;
        return in;
    };
    m_renderer.dispatchGenFill(sized(0));
    m_renderer.dispatchGenFill(sized(-8));
    m_renderer.dispatchGenTextureSample(sized(0));
    m_renderer.dispatchGenColorSelection(sized(0));
    m_renderer.dispatchComposePaint(sized(0));
    // Program 0 stands for a missing program, with otherwise valid inputs.
    m_renderer.dispatchGen(0, 4, GL_R8, false, good);
    m_renderer.dispatchGenSandbox(0, good, 0, 0);

    // Has a function table but never calls initialize, so its programs do not exist.
    MaskRenderer uninitialised(gl());
    uninitialised.dispatchGenFill(good);
    uninitialised.dispatchGenTextureSample(good);
    uninitialised.dispatchGenColorSelection(good);
    MaskRenderer noTable(nullptr);
    // Borrows a valid program from the fixture's renderer, so the null table is the only thing
    // missing.
    noTable.dispatchGen(m_renderer.program(Program::GenFill), 4, GL_R8, false, good);
    // One exact comparison covers all the calls above. No tolerance is needed, because the target
    // still holds the bytes it was created with in SetUp.
    EXPECT_EQ(readR8(m_target, kSize), m_stale);
}

TEST_F(MaskGeneratorGlTest, SampledGeneratorsLeaveNoSamplerBound)
{
    const MaskRenderer::GenInputs in = inputs(m_prevTex, P({{0, 0.5f}, {6, 0.5f}}), 0, 0, 1.0f);
    m_renderer.dispatchGenCurvatureWear(in);
    m_renderer.dispatchGenTextureSample(in);
    // GL reports the sampler binding of the active unit, so unit 1 has to be selected first. A
    // sampler left bound would override the filter and wrap settings of whatever texture uses that
    // unit next.
    gl()->glActiveTexture(GL_TEXTURE1);
    // Starts at -1 so that a failed query cannot pass for an unbound sampler.
    GLint bound = -1;
    gl()->glGetIntegerv(GL_SAMPLER_BINDING, &bound);
    gl()->glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(bound, 0);
}

} // namespace
} // namespace tsln::render
