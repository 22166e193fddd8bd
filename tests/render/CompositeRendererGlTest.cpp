// The composite and composite_init passes against a CPU evaluation of the blend modes, the straight
// alpha "over", the source modes, the UV transform and the triplanar sample, on small textures.
#include "render/CompositeRenderer.h"

#include "CompositeOracle.h"
#include "SampledPassTestFixture.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace tsln::render {
namespace {

using test::readTight;
using test::TestRng;
using test::writeTight;
using Xform = CompositeRenderer::SourceXform;
using namespace test::oracle;

// Runs the renderer's passes on small textures and compares what they leave in the target with
// values worked out on the CPU. Most tests follow one path: build bytes, upload them, dispatch,
// read the target back, and evaluate the same texels from the same bytes. On the CPU side a sample
// becomes a paint colour according to the source mode, its alpha is scaled by opacity and mask,
// and the shared oracle blends it over the backdrop. The passes blend into their target, so each
// case starts from a freshly written backdrop. The fixture sets up the base class before the
// renderer and tears them down in reverse.
V4 paintOf(const V4& sample, int sourceMode, int channel)
{
    // A scalar source spreads one component over the colour and has full alpha, so its coverage
    // comes from opacity and mask alone. An index out of range is clamped: 7 reads alpha, -3 reads
    // red.
    if (sourceMode == 1) {
        const float v = sample[size_t(std::clamp(channel, 0, 3))];
        return {v, v, v, 1.0f};
    }
    // The sample's own alpha is dropped, so a transparent texel of an RGB source still paints.
    if (sourceMode == 2)
        return {sample[0], sample[1], sample[2], 1.0f};
    return sample;
}

// One texel of the composite: the paint over the backdrop e, straight colour.
V4 compositeOracle(int mode, V4 paint, float opacity, float mask, const V4& e)
{
    // Mode 23, Replace, ignores the paint's alpha, so a transparent source overwrites the backdrop
    // too; opacity and mask still scale it. The blend itself then takes the oracle's default
    // branch, which returns the paint colour.
    if (mode == 23)
        paint[3] = 1.0f;
    // The oracle's "over" expects coverage already within 0..1.
    const float a = std::clamp(paint[3] * opacity * mask, 0.0f, 1.0f);
    return overOracle(mode, {paint[0], paint[1], paint[2]}, a, e);
}

// The source transform of a layer as the shader include's mirror takes it.
Uv uvTransformOracle(float u, float v, const Xform& x, float sourceSize)
{
    // Only the fields that move a UV are passed on. The transform flag, the projection and the
    // triplanar hardness are dealt with by the tests that use them.
    UvXform t;
    t.scale[0] = x.scale[0];
    t.scale[1] = x.scale[1];
    t.offset[0] = x.offset[0];
    t.offset[1] = x.offset[1];
    t.rotation = x.rotation;
    t.wrap = x.wrap;
    t.filter = x.filter;
    return test::oracle::uvTransformOracle(u, v, t, sourceSize);
}

// Gives each test an initialised renderer with a sampler set, on top of the textures and readback
// helpers of the base fixture.
class CompositeRendererGlTest : public test::SampledPassTest
{
protected:
    void SetUp() override
    {
        SampledPassTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // tested here before any GL work.
        if (HasFatalFailure())
            return;
        m_renderer.initialize();
        m_renderer.setSampler(m_sampler);
    }
    void TearDown() override
    {
        // Deleting programs needs the GL context, so this must come before the base class tears
        // down. GoogleTest also calls TearDown when SetUp failed, so shutdown can run on a
        // renderer that was never initialised.
        m_renderer.shutdown();
        SampledPassTest::TearDown();
    }

    // Constructed together with the fixture, before SetUp runs; GL work waits for initialize().
    CompositeRenderer m_renderer{gl()};
};

TEST_F(CompositeRendererGlTest, ProgramsLinkWithTheHostBlockSizes)
{
    // Fatal, since the block sizes below are queried from these programs.
    ASSERT_NE(m_renderer.compositeProgram(), 0u);
    ASSERT_NE(m_renderer.initProgram(), 0u);
    // The host struct and the uniform block must take the same number of bytes; a difference means
    // the two layouts have drifted apart and the shader would read fields from the wrong place.
    EXPECT_EQ(test::uniformBlockSize(gl(), m_renderer.compositeProgram(), "Info"),
              GLint(sizeof(CompositeRenderer::InfoBlock)));
    EXPECT_EQ(test::uniformBlockSize(gl(), m_renderer.initProgram(), "PC"), GLint(sizeof(CompositeRenderer::InitBlock)));
}

// One texture enumerates source colours and alphas, backdrop colours and alphas and mask values;
// every blend mode, the source modes and the unknown indices run over it against the CPU oracle.
TEST_F(CompositeRendererGlTest, EveryBlendModeAndSourceModeMatchesTheCpuOracle)
{
    constexpr int n = 64;
    constexpr size_t texels = size_t(n) * n;
    // Component values around the branch points of the modes (0.25, 0.5) and at the ends.
    const uint8_t levels[] = {0, 1, 32, 63, 64, 100, 127, 128, 160, 191, 224, 254, 255};
    // The lengths 4, 3 and 3 fit the index arithmetic in the loop below; changing one of these
    // lists means changing the divisors and remainders there.
    const uint8_t sourceAlphas[] = {0, 64, 128, 255};
    const uint8_t backdropAlphas[] = {0, 90, 255};
    const uint8_t maskValues[] = {0, 100, 255};
    // A fixed seed, so that a failing texel can be met again in the next run.
    TestRng rng(7);
    std::vector<uint8_t> source(texels * 4), backdrop(texels * 4), mask(texels);
    for (size_t i = 0; i < texels; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            // About half of the components come from the 13 chosen levels and the rest are
            // arbitrary bytes, so branch points and ordinary values meet in the same texture.
            const bool level = rng.below(2) == 0;
            source[i * 4 + c] = level ? levels[rng.below(13)] : uint8_t(rng.below(256));
            backdrop[i * 4 + c] = rng.below(2) == 0 ? levels[rng.below(13)] : uint8_t(rng.below(256));
        }
        // Every combination of the alphas and the mask repeats every 36 texels.
        source[i * 4 + 3] = sourceAlphas[i % 4];
        // Mixed like the digits of a number. Texel 17 has source alpha 17 % 4 = 1, so 64; backdrop
        // alpha (17 / 4) % 3 = 1, so 90; and mask (17 / 12) % 3 = 1, so 100.
        backdrop[i * 4 + 3] = backdropAlphas[(i / 4) % 3];
        mask[i] = maskValues[(i / 12) % 3];
    }
    const GLuint sourceTex = rgba8(n, source);
    const GLuint maskTex = r8(n, mask);
    const GLuint target = texture(GL_RGBA8, n);

    struct Case {
        int blendMode, sourceMode, channel;
        float opacity;
        bool hasMask;
    };
    std::vector<Case> cases;
    // Goes past the last mode the oracle knows: 24 and 25 have no branch of their own there and
    // are expected to act as Normal.
    for (int mode = 0; mode <= 25; ++mode)
        cases.push_back({mode, 0, 0, 0.7f, true});
    for (int mode : {0, 3, 13, 19, 23})
        cases.push_back({mode, 0, 0, 1.0f, false}); // the mask texture is bound but must be ignored
    for (int mode : {31, 1000})
        cases.push_back({mode, 0, 0, 0.7f, true}); // unknown indices behave as Normal
    cases.push_back({2, 1, 1, 0.8f, true});        // scalar broadcast of green
    cases.push_back({0, 1, 7, 1.0f, false});       // channel clamped to alpha
    cases.push_back({0, 1, -3, 1.0f, false});      // channel clamped to red
    cases.push_back({8, 2, 0, 0.9f, true});        // RGB with full coverage
    cases.push_back({23, 2, 0, 0.5f, true});       // Replace of an RGB source

    for (const Case& k : cases) {
        // The pass reads the backdrop from the target and writes its result there, so without this
        // reset every case would blend over the output of the one before.
        writeTight(gl(), target, n, n, GL_RGBA, GL_UNSIGNED_BYTE, backdrop.data());
        m_renderer.dispatch(target, sourceTex, maskTex, 0, k.opacity, k.hasMask, n, k.blendMode, k.sourceMode,
                            k.channel, Xform{});
        const std::vector<uint8_t> out = readRgba8(target, n);
        int failures = 0;
        std::string first;
        for (size_t i = 0; i < texels; ++i) {
            const V4 paint = paintOf(toFloat(&source[i * 4]), k.sourceMode, k.channel);
            // Without a mask the factor is 1 even though the mask texture is still passed to the
            // dispatch.
            const float m = k.hasMask ? mask[i] / 255.0f : 1.0f;
            const V4 expected = compositeOracle(k.blendMode, paint, k.opacity, m, toFloat(&backdrop[i * 4]));
            // Storing to 8 bits already costs up to half a step; the rest of the tolerance covers
            // float differences between GPU and CPU.
            if (stepsOff(&out[i * 4], expected) > 1.5f) {
                // Counts every bad texel but describes only the first, which keeps one broken mode
                // from printing thousands of lines.
                if (failures++ == 0)
                    first = "texel " + std::to_string(i) + " src " + texelText(&source[i * 4]) + " dst " +
                            texelText(&backdrop[i * 4]) + " mask " + std::to_string(mask[i]) + ": got " +
                            texelText(&out[i * 4]) + " expected " + valueText(expected);
            }
        }
        EXPECT_EQ(failures, 0) << "mode " << k.blendMode << " source mode " << k.sourceMode << " channel "
                               << k.channel << " opacity " << k.opacity << " mask " << k.hasMask << "; first: "
                               << first;
    }
}

// Worked texels that pin the meaning of the "over", independent of the oracle above.
TEST_F(CompositeRendererGlTest, WorkedTexelsOfTheStraightAlphaOver)
{
    struct Case {
        const char* what;
        int mode;
        float opacity;
        std::array<uint8_t, 4> source, backdrop, expected;
    };
    // In the first case coverage is 1 * 0.5, so red is 200 * 0.5 + 0 * 0.5 = 100 and blue is 0 *
    // 0.5 + 200 * 0.5 = 100. In the second, backdrop alpha 0 removes the Multiply, and dividing by
    // the resulting alpha gives back the straight source colour. In the last, the resulting alpha
    // is 0, so the colour must be zero and not the outcome of a division by zero.
    const Case cases[] = {
        {"Normal at half opacity averages", 0, 0.5f, {200, 100, 0, 255}, {0, 100, 200, 255}, {100, 100, 100, 255}},
        {"Multiply on a transparent backdrop is the source", 1, 1.0f, {200, 100, 50, 128}, {10, 10, 10, 0},
         {200, 100, 50, 128}},
        {"Replace writes a transparent source's colour", 23, 1.0f, {30, 60, 90, 0}, {250, 250, 250, 255},
         {30, 60, 90, 255}},
        {"nothing over nothing is zero", 0, 1.0f, {200, 200, 200, 0}, {50, 60, 70, 0}, {0, 0, 0, 0}},
    };
    for (const Case& k : cases) {
        // A 1 x 1 source and target: every sample hits the same texel, so only the blend
        // arithmetic is tested.
        const GLuint source = rgba8(1, {k.source.begin(), k.source.end()});
        const GLuint target = rgba8(1, {k.backdrop.begin(), k.backdrop.end()});
        m_renderer.dispatch(target, source, 0, 0, k.opacity, false, 1, k.mode, 0, 0, Xform{});
        const std::vector<uint8_t> out = readRgba8(target, 1);
        for (size_t c = 0; c < 4; ++c)
            EXPECT_NEAR(out[c], k.expected[c], 1) << k.what << " component " << c;
    }
}

// Every wrap, mirror, clip, nearest snapping, rotation and the untransformed paths, sampled onto a
// larger target, against the CPU transform and a CPU linear clamp-to-edge sampler. Near a wrap or snap
// boundary float rounding may pick either side, so a texel passes when it matches the CPU result at
// its UV or at a UV nudged by 1e-4.
TEST_F(CompositeRendererGlTest, SourceTransformsMatchTheCpuEvaluation)
{
    constexpr int n = 16;
    // Opaque and known, so that a clipped texel can be recognised by its unchanged colour.
    const std::vector<uint8_t> backdropTexel{10, 20, 30, 255};
    std::vector<uint8_t> backdrop;
    for (int i = 0; i < n * n; ++i)
        backdrop.insert(backdrop.end(), backdropTexel.begin(), backdropTexel.end());

    auto xf = [](float su, float sv, float ou, float ov, float rot, int wrap, int filter, bool has, int proj = 0) {
        Xform x;
        x.scale[0] = su;
        x.scale[1] = sv;
        x.offset[0] = ou;
        x.offset[1] = ov;
        x.rotation = rot;
        x.wrap = wrap;
        x.filter = filter;
        x.hasTransform = has;
        x.projection = proj;
        return x;
    };
    struct Case {
        const char* what;
        int sourceSize, sourceMode;
        Xform xform;
    };
    // Scaling is about the centre of the UV square. In the clip case with scale 2, texel 3 has u =
    // 0.21875, which maps to (0.21875 - 0.5) * 2 + 0.5 = -0.0625 and is clipped; texel 4 maps to
    // 0.0625 and is painted, so only the middle 8 x 8 of the 16 x 16 target changes. The last four
    // cases check when the transform must be skipped, and that projections 3 and 5 use the plain
    // UV path.
    const Case cases[] = {
        {"repeat", 8, 2, xf(2.0f, 3.0f, 0.13f, -0.27f, 0.0f, 0, 1, true)},
        {"repeat U only", 8, 2, xf(1.5f, 1.5f, 0.3f, 0.4f, 0.4f, 1, 1, true)},
        {"repeat V only", 8, 2, xf(1.5f, 1.5f, 0.3f, 0.4f, 0.4f, 2, 1, true)},
        {"no wrap, the sampler clamps", 8, 2, xf(1.7f, 1.7f, -0.2f, 0.1f, 0.7f, 3, 1, true)},
        {"mirror", 8, 2, xf(3.0f, 2.5f, 0.1f, 0.05f, -0.3f, 4, 1, true)},
        {"clip leaves a border untouched", 8, 2, xf(2.0f, 2.0f, 0.0f, 0.0f, 0.0f, 5, 1, true)},
        {"clip with rotation, scalar source", 8, 1, xf(1.3f, 1.3f, 0.05f, 0.0f, 0.5f, 5, 1, true)},
        {"nearest on a 4 x 4 source", 4, 2, xf(1.0f, 1.0f, 0.0f, 0.0f, 0.2f, 0, 1, true)},
        {"bilinear repeat", 8, 2, xf(1.3f, 0.7f, 0.11f, 0.23f, 1.1f, 0, 0, true)},
        {"bilinear mirror", 8, 2, xf(2.2f, 1.6f, 0.07f, 0.31f, 0.0f, 4, 0, true)},
        {"transform flag off", 8, 2, xf(2.0f, 2.0f, 0.3f, 0.3f, 0.5f, 0, 1, false)},
        {"paint sources are never transformed", 8, 0, xf(2.0f, 2.0f, 0.3f, 0.3f, 0.5f, 5, 1, true)},
        {"spherical is sampled like UV", 8, 2, xf(2.0f, 1.0f, 0.1f, 0.0f, 0.3f, 4, 1, true, 3)},
        {"warp is sampled like UV", 8, 2, xf(1.0f, 2.0f, 0.0f, 0.1f, 0.0f, 0, 1, true, 5)},
    };
    TestRng rng(11);
    for (const Case& k : cases) {
        // The same bytes feed the CPU image and the GL texture, so both sides sample identical
        // data.
        const std::vector<uint8_t> sourceBytes = randomBytes(rng, size_t(k.sourceSize) * k.sourceSize * 4);
        const CpuImage src = CpuImage::fromRgba8(k.sourceSize, sourceBytes);
        const GLuint sourceTex = rgba8(k.sourceSize, sourceBytes);
        const GLuint target = rgba8(n, backdrop);
        m_renderer.dispatch(target, sourceTex, 0, 0, 1.0f, false, n, 0, k.sourceMode, 0, k.xform);
        const std::vector<uint8_t> out = readRgba8(target, n);

        // Source mode 0 ignores the transform even when its flag is set, and the other modes
        // ignore it when the flag is off; in both cases the plain UV is expected.
        const bool transformed = k.sourceMode != 0 && k.xform.hasTransform;
        int failures = 0;
        std::string first;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const uint8_t* got = &out[(size_t(y) * n + x) * 4];
                // Samples are taken at texel centres: on 16 texels, x = 0 gives u = 0.03125. In
                // the "repeat" case this becomes -0.4375 + 0.13 = -0.3075, wraps to 0.6925, and
                // snaps to texel 5 of 8, that is 5.5 / 8 = 0.6875.
                const float u = (x + 0.5f) / n, v = (y + 0.5f) / n;
                // The exact UV is tried first, then one step either way along each axis.
                const float nudges[][2] = {{0, 0}, {1e-4f, 0}, {-1e-4f, 0}, {0, 1e-4f}, {0, -1e-4f}};
                bool matched = false;
                V4 expected{};
                for (const auto& d : nudges) {
                    const Uv t = transformed ? uvTransformOracle(u + d[0], v + d[1], k.xform, float(k.sourceSize))
                                             : Uv{u, v, false};
                    // A clipped sample writes nothing, so the backdrop itself is expected, not a
                    // blend with a transparent colour.
                    expected = t.clipped ? toFloat(backdropTexel.data())
                                         : compositeOracle(0, paintOf(src.sampleLinear(t.u, t.v), k.sourceMode, 0),
                                                           1.0f, 1.0f, toFloat(backdropTexel.data()));
                    if (stepsOff(got, expected) <= 2.0f) {
                        matched = true;
                        break;
                    }
                }
                // The count rises only for a texel that matched at no nudge, because the first
                // operand short-circuits. The expected value in the message then belongs to the
                // last nudge tried, not to the exact UV.
                if (!matched && failures++ == 0)
                    first = "texel (" + std::to_string(x) + "," + std::to_string(y) + "): got " + texelText(got) +
                            " expected " + valueText(expected);
            }
        EXPECT_EQ(failures, 0) << k.what << "; first: " << first;
    }
}

// World positions near texel centres of an 8 x 8 source, so that nearest snapping is unambiguous;
// random normals plus the three axes; each hardness against the CPU weights and taps.
TEST_F(CompositeRendererGlTest, TriplanarSampleMatchesTheCpuEvaluation)
{
    constexpr int n = 16, sourceSize = 8;
    TestRng rng(23);
    const std::vector<uint8_t> sourceBytes = randomBytes(rng, size_t(sourceSize) * sourceSize * 4);
    const CpuImage src = CpuImage::fromRgba8(sourceSize, sourceBytes);
    const GLuint sourceTex = rgba8(sourceSize, sourceBytes);

    std::vector<float> pos(size_t(n) * n * 4), normal(size_t(n) * n * 4);
    for (int i = 0; i < n * n; ++i) {
        for (int c = 0; c < 3; ++c) {
            // With 8 source texels, index 3 gives the centre 0.4375, and the jitter of at most 0.1
            // / 8 = 0.0125 stays well inside its texel, which spans 0.375 to 0.5. The offset by
            // whole units leads outside 0..1, where repeat and clip differ.
            const float centre = (rng.below(sourceSize) + 0.5f) / sourceSize;
            pos[size_t(i) * 4 + c] = centre + float(rng.below(3) - 1) + rng.uniform(-0.1f, 0.1f) / sourceSize;
            normal[size_t(i) * 4 + c] = rng.uniform(-1.0f, 1.0f);
        }
        pos[size_t(i) * 4 + 3] = normal[size_t(i) * 4 + 3] = 1.0f;
    }
    // These replace the random normals of the first three texels. Texel 0 gets +Y, which the check
    // inside the loop relies on; the negative X axis shows that only the size of a component
    // counts.
    const float axes[3][3] = {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c)
            normal[size_t(i) * 4 + c] = axes[i][c];
    // The textures hold half floats, so the expected values are computed from the stored positions
    // and normals and not from the full-precision input.
    std::vector<float> storedPos, storedNormal;
    const GLuint posTex = rgba16f(n, pos, storedPos);
    const GLuint normalTex = rgba16f(n, normal, storedNormal);
    m_renderer.setWorldTextures(posTex, normalTex);

    const std::vector<uint8_t> backdrop(size_t(n) * n * 4, 255);
    // Wrap 0 repeats and wrap 5 clips, each with the softest, a middle and the hardest blend
    // between the planes.
    for (int wrap : {0, 5})
        for (float hardness : {0.0f, 0.5f, 1.0f}) {
            Xform x;
            x.projection = 1;
            x.filter = 1;
            x.wrap = wrap;
            x.triplanarHardness = hardness;
            const GLuint target = rgba8(n, backdrop);
            // Full opacity, no mask and an RGB source give full coverage, so the target shows the
            // triplanar colour without any of the backdrop.
            m_renderer.dispatch(target, sourceTex, 0, 0, 1.0f, false, n, 0, 2, 0, x);
            const std::vector<uint8_t> out = readRgba8(target, n);
            int failures = 0;
            std::string first;
            for (int i = 0; i < n * n; ++i) {
                const float* p = &storedPos[size_t(i) * 4];
                const float* nn = &storedNormal[size_t(i) * 4];
                // Hardness 0..1 becomes an exponent 1..16; 0.5 gives 8.5. A higher exponent lets
                // the dominant axis take over.
                const float k = 1.0f + 15.0f * hardness;
                float w[3], sum = 0.0f;
                // The small addend keeps the sum above zero when a normal has zero components,
                // since the weights are divided by it.
                for (int c = 0; c < 3; ++c)
                    sum += (w[c] = std::pow(std::fabs(nn[c]) + 1e-5f, k));
                // Each plane is sampled with the two coordinates across its axis: (z, y) for X,
                // (x, z) for Y and (x, y) for Z. The order within a pair matters, as swapping it
                // would mirror the image along its diagonal.
                const float planes[3][2] = {{p[2], p[1]}, {p[0], p[2]}, {p[0], p[1]}};
                V4 expected{0, 0, 0, 1};
                V4 taps[3];
                for (int plane = 0; plane < 3; ++plane) {
                    const Uv t = uvTransformOracle(planes[plane][0], planes[plane][1], x, float(sourceSize));
                    // A clipped tap adds black, yet its weight stays in the sum: the other planes
                    // are not scaled up to fill the gap, and the result gets darker.
                    taps[plane] = t.clipped ? V4{} : src.sampleLinear(t.u, t.v);
                    for (size_t c = 0; c < 3; ++c)
                        expected[c] += taps[plane][c] * w[plane] / sum;
                }
                const uint8_t* got = &out[size_t(i) * 4];
                if (stepsOff(got, expected) > 2.0f && failures++ == 0)
                    first = "texel " + std::to_string(i) + ": got " + texelText(got) + " expected " + valueText(expected);
                // A normal along +Y with full hardness reads the (x, z) plane alone.
                if (i == 0 && hardness == 1.0f) {
                    // The other two weights are about 1e-5 to the power of 16, which is nothing in
                    // float, so the texel must equal the single tap. Nearest snapping lands on
                    // texel centres, which is why half a step is enough tolerance. The output is
                    // opaque, hence the alpha of 1.
                    V4 yPlane = taps[1];
                    yPlane[3] = 1.0f;
                    EXPECT_LE(stepsOff(got, yPlane), 0.5f) << "wrap " << wrap;
                }
            }
            EXPECT_EQ(failures, 0) << "wrap " << wrap << " hardness " << hardness << "; first: " << first;
        }
    m_renderer.setWorldTextures(0, 0);
}

// Texels whose coverage is below one half keep their content in both programs, and a 13 x 9 extent
// writes exactly its 13 x 9 texels.
TEST_F(CompositeRendererGlTest, GutterTexelsAndTexelsOutsideTheExtentAreUntouched)
{
    constexpr int n = 32, rx = 5, ry = 3, rw = 13, rh = 9;
    // 127 and 128 lie on either side of one half: 127 / 255 is about 0.498 and 128 / 255 about
    // 0.502.
    const uint8_t coverageLevels[] = {0, 127, 128, 255};
    std::vector<uint8_t> coverage(size_t(n) * n);
    // Adding the row number shifts the pattern by one level per row. Without it each column would
    // hold a single level, because the width of 32 is a multiple of 4.
    for (size_t i = 0; i < coverage.size(); ++i)
        coverage[i] = coverageLevels[(i * 7 + i / n) % 4];
    const GLuint uvMask = r8(n, coverage);
    // The value 40 differs from both the source's 200 and the fill's 255, so the red byte alone
    // tells whether a texel was written.
    const std::vector<uint8_t> backdrop(size_t(n) * n * 4, 40);
    const std::vector<uint8_t> sourceBytes(size_t(n) * n * 4, 200);
    const GLuint source = rgba8(n, sourceBytes);
    const float fill[4] = {1.0f, 1.0f, 1.0f, 1.0f};

    for (int program = 0; program < 2; ++program)
        for (bool withMask : {true, false}) {
            const GLuint target = rgba8(n, backdrop);
            const GLuint mask = withMask ? uvMask : 0;
            // The UV mask goes in the fourth argument; the third is the layer's own mask, which is
            // not used here.
            if (program == 0)
                m_renderer.dispatchSubRect(target, source, 0, mask, 1.0f, false, rx, ry, rw, rh, 0, 0, 0, Xform{});
            else
                m_renderer.dispatchInitRect(target, mask, fill, rx, ry, rw, rh, 0);
            const std::vector<uint8_t> out = readRgba8(target, n);
            int written = 0, wrong = 0;
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const size_t i = size_t(y) * n + x;
                    const bool inside = x >= rx && x < rx + rw && y >= ry && y < ry + rh;
                    const bool covered = !withMask || coverage[i] >= 128;
                    const bool changed = out[i * 4] != 40;
                    written += changed;
                    // Counts errors both ways: a texel that should have changed and did not, and
                    // one that changed although it lies outside the extent or is not covered.
                    wrong += changed != (inside && covered);
                }
            const char* name = program == 0 ? "composite" : "composite_init";
            EXPECT_EQ(wrong, 0) << name << (withMask ? " with" : " without") << " a UV mask";
            // Only without a mask is every texel of the extent written, so only then must the
            // count be 13 * 9 = 117.
            if (!withMask) {
                EXPECT_EQ(written, rw * rh) << name;
            }
        }
}

// A rectangle pass reads source and mask at the same texels as the whole pass: inside the rectangle
// both give the same texels, outside it the rectangle pass changes nothing.
TEST_F(CompositeRendererGlTest, RectanglePassMatchesTheWholePassInsideItsRectangle)
{
    constexpr int n = 32, rx = 6, ry = 11, rw = 19, rh = 14;
    TestRng rng(31);
    const std::vector<uint8_t> backdrop = randomBytes(rng, size_t(n) * n * 4);
    const GLuint source = rgba8(n, randomBytes(rng, size_t(n) * n * 4));
    const GLuint mask = r8(n, randomBytes(rng, size_t(n) * n));
    // Scale and rotation make the sampled place depend on the full target size. Were the UV taken
    // relative to the rectangle, texel (6, 11) would use u = 0.5 / 19 instead of 6.5 / 32, and the
    // two results would differ.
    Xform x;
    x.hasTransform = true;
    x.scale[0] = 1.5f;
    x.rotation = 0.3f;
    x.filter = 1;
    const GLuint whole = rgba8(n, backdrop), rect = rgba8(n, backdrop);
    // Both targets start from the same random backdrop and get the same opacity, mask and mode.
    // Mode 13 depends on the backdrop as well as on the source, so a shift in either would show.
    m_renderer.dispatch(whole, source, mask, 0, 0.8f, true, n, 13, 2, 0, x);
    m_renderer.dispatchSubRect(rect, source, mask, 0, 0.8f, true, rx, ry, rw, rh, 13, 2, 0, x);
    const std::vector<uint8_t> wholeOut = readRgba8(whole, n), rectOut = readRgba8(rect, n);
    int wrong = 0;
    for (int y = 0; y < n; ++y)
        for (int x0 = 0; x0 < n; ++x0) {
            const size_t i = (size_t(y) * n + x0) * 4;
            const bool inside = x0 >= rx && x0 < rx + rw && y >= ry && y < ry + rh;
            const uint8_t* expected = inside ? &wholeOut[i] : &backdrop[i];
            // Compared byte for byte without tolerance: both passes do the same arithmetic for a
            // texel, so even a difference of one step counts.
            wrong += !std::equal(expected, expected + 4, &rectOut[i]);
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(CompositeRendererGlTest, InitRectSeedsFromTheFillOrFromBelowInsideTheTarget)
{
    constexpr int n = 16;
    TestRng rng(5);
    const std::vector<uint8_t> belowBytes = randomBytes(rng, size_t(n) * n * 4);
    const GLuint below = rgba8(n, belowBytes);
    const std::vector<uint8_t> backdrop(size_t(n) * n * 4, 9);
    const float fill[4] = {0.2f, 0.4f, 0.6f, 0.8f};
    // The fill in bytes: 0.2 * 255 = 51, and likewise 102, 153 and 204. They are whole steps,
    // which allows the exact comparison below.
    const uint8_t fillBytes[4] = {51, 102, 153, 204};

    struct Case {
        const char* what;
        int x, y, w, h;
        bool fromBelow;
    };
    // Rectangles over an edge are cut, not moved. {12, 13, 10, 10} on 16 texels writes columns 12
    // to 15 and rows 13 to 15; {-3, -2, 6, 5} writes columns and rows 0 to 2.
    const Case cases[] = {
        {"fill", 2, 3, 5, 4, false},
        {"copy from below", 1, 1, 9, 6, true},
        {"rectangle past the right and bottom edges", 12, 13, 10, 10, false},
        {"rectangle before the left and top edges", -3, -2, 6, 5, true},
    };
    for (const Case& k : cases) {
        const GLuint target = rgba8(n, backdrop);
        // A texture in the last argument takes precedence over the fill, which is passed in every
        // case; 0 selects the fill.
        m_renderer.dispatchInitRect(target, 0, fill, k.x, k.y, k.w, k.h, k.fromBelow ? below : 0);
        const std::vector<uint8_t> out = readRgba8(target, n);
        int wrong = 0;
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const size_t i = (size_t(y) * n + x) * 4;
                const bool inside = x >= k.x && x < k.x + k.w && y >= k.y && y < k.y + k.h;
                // The copy reads the texel at the same position in the lower texture, with no
                // shift to the rectangle's origin, even when that origin is negative.
                const uint8_t* expected = !inside ? &backdrop[i] : k.fromBelow ? &belowBytes[i] : fillBytes;
                wrong += !std::equal(expected, expected + 4, &out[i]);
            }
        EXPECT_EQ(wrong, 0) << k.what;
    }
}

// Bad input changes nothing and raises no GL error (the fixture checks the error state).
TEST_F(CompositeRendererGlTest, EmptyExtentsMissingTexturesAndMissingProgramsAreNoOps)
{
    constexpr int n = 8;
    const std::vector<uint8_t> backdrop(size_t(n) * n * 4, 77);
    const GLuint source = rgba8(n, std::vector<uint8_t>(size_t(n) * n * 4, 200));
    const GLuint target = rgba8(n, backdrop);
    const float fill[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    const Xform id;
    // The calls up to the dispatch on target 0 cover zero and negative extents, a missing source
    // and a missing target, each with the other arguments valid so that one reason alone has to
    // stop the pass.
    m_renderer.dispatch(target, source, 0, 0, 1.0f, false, 0, 0, 0, 0, id);
    m_renderer.dispatch(target, source, 0, 0, 1.0f, false, -4, 0, 0, 0, id);
    m_renderer.dispatch(target, 0, 0, 0, 1.0f, false, n, 0, 0, 0, id);
    m_renderer.dispatchSubRect(target, source, 0, 0, 1.0f, false, 0, 0, 0, n, 0, 0, 0, id);
    m_renderer.dispatchSubRect(target, source, 0, 0, 1.0f, false, 0, 0, n, -1, 0, 0, 0, id);
    m_renderer.dispatchInitRect(target, 0, fill, 0, 0, n, 0, 0);
    m_renderer.dispatchInitRect(0, 0, fill, 0, 0, n, n, 0);
    m_renderer.dispatch(0, source, 0, 0, 1.0f, false, n, 0, 0, 0, id);

    // Never initialised, so it has no programs, and both passes must return without touching the
    // valid target.
    CompositeRenderer uninitialised(gl());
    uninitialised.dispatch(target, source, 0, 0, 1.0f, false, n, 0, 0, 0, id);
    uninitialised.dispatchInitRect(target, 0, fill, 0, 0, n, n, 0);
    // Without a GL function table initialize() must leave the renderer uninitialised, and a later
    // dispatch must not call through the null pointer.
    CompositeRenderer noTable(nullptr);
    noTable.initialize();
    EXPECT_FALSE(noTable.isInitialized());
    noTable.dispatch(target, source, 0, 0, 1.0f, false, n, 0, 0, 0, id);

    // One readback at the end covers all the calls above: a single write of the source's 200 or of
    // the red fill would show against 77.
    EXPECT_EQ(readRgba8(target, n), backdrop);
}

// A sampler object bound to a unit overrides the filter and wrap settings of whatever texture is
// bound there later, so one left behind would change how following passes sample.
TEST_F(CompositeRendererGlTest, BlendPassLeavesNoSamplerBoundToItsSourceUnit)
{
    constexpr int n = 8;
    const GLuint source = rgba8(n, std::vector<uint8_t>(size_t(n) * n * 4, 200));
    const GLuint target = texture(GL_RGBA8, n);
    m_renderer.dispatch(target, source, 0, 0, 1.0f, false, n, 0, 0, 0, Xform{});
    // The sampler binding is queried for the active unit, so unit 1, where the pass binds its
    // source, has to be selected first.
    gl()->glActiveTexture(GL_TEXTURE1);
    // Starts at -1, so that a query that writes nothing is not taken for "no sampler".
    GLint bound = -1;
    gl()->glGetIntegerv(GL_SAMPLER_BINDING, &bound);
    gl()->glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(bound, 0);
}

TEST_F(CompositeRendererGlTest, ShutdownReleasesThePrograms)
{
    // A renderer of its own, so that the fixture's stays intact for its TearDown.
    CompositeRenderer renderer(gl());
    renderer.initialize();
    // The name is kept because the accessor returns 0 after shutdown, while the last check still
    // needs the old program.
    const GLuint program = renderer.compositeProgram();
    ASSERT_NE(program, 0u);
    renderer.shutdown();
    EXPECT_FALSE(renderer.isInitialized());
    EXPECT_EQ(renderer.compositeProgram(), 0u);
    EXPECT_EQ(renderer.initProgram(), 0u);
    // GL keeps a deleted program alive while it is the current one, so this also shows that
    // shutdown does not leave it in use.
    EXPECT_FALSE(gl()->glIsProgram(program));
}

} // namespace
} // namespace tsln::render
