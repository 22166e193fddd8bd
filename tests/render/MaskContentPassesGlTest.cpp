// The layer-content passes of the mask renderer: pre-lit diffuse shading with each bake missing in
// turn, the content-fill blend over a running buffer, and the scalar seeding blit under a hostile
// GL state, against CPU versions of their formulas on 16 x 16 textures.
#include "MaskRendererTestFixture.h"

#include "render/MaskBlocks.h"

#include "model/Layer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace tsln::render {
namespace {

using namespace test::oracle;
using test::TestRng;

using test::kSize;

// Runs the renderer's content passes on random inputs from fixed seeds and reads the targets back
// to compare them with CPU results. The pre-lit oracle takes the same uniform block that
// makePreLitBlock gives for the case, so it checks the shading and leaves the block's own values
// to be tested elsewhere. Shaded and blended results may differ by a step or two of 8 bits, while
// the blits must match byte for byte. Tests that bind GL objects or set the renderer's world
// textures reset those bindings before they end.
V3 mix3(const V3& a, const V3& b, float t) { return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t}; }
// Leaves out the fourth component, which in the block's arrays holds a separate value, such as the
// shadow strength in shadowCol[3].
V3 rgb(const float* v) { return {v[0], v[1], v[2]}; }

// Sum of the light lobes fanned around the up axis.
float lobes(const V3& n, const float* light, float countValue)
{
    // The count arrives as a float, so it is rounded: 64.0 becomes int(64.5) = 64. The floor of 1
    // keeps the division by count below valid and gives at least one lobe.
    const int count = std::max(int(countValue + 0.5f), 1);
    float sum = 0;
    for (int i = 0; i < count; ++i) {
        // The lobes share one elevation and split the full turn evenly from the starting azimuth
        // light[0]; with a count of 4 they stand 90 degrees apart.
        const float az = light[0] + float(i) * 6.28318530718f / float(count), el = light[1];
        const V3 d{std::cos(el) * std::cos(az), std::sin(el), std::cos(el) * std::sin(az)};
        // A lobe facing away adds nothing. The max also keeps a negative base out of pow, which
        // would give NaN for a fractional exponent.
        sum += std::pow(std::max(n[0] * d[0] + n[1] * d[1] + n[2] * d[2], 0.0f), light[2]);
    }
    return sum;
}

// One texel of the pre-lit pass from its block and bake samples (absent bakes are off in the block).
V4 preLitOracle(const maskblocks::PreLitUbo& b, float ao, const V4& normal, float curv, const V4& pos, float coverage)
{
    // The order of the steps matters: the occlusion, curvature and shadow tints replace part of
    // the albedo, the lights and the gradient are then added on top, and contrast, brightness and
    // saturation act on the sum.
    V3 albedo = rgb(b.baseColor);
    if (b.cfg[1]) {
        // The exponent floor matters where ao is 0: pow(0, 0) is 1 and would show a fully occluded
        // texel as open, while a small positive exponent keeps it at 0 and so at full tint.
        const float aoS = std::pow(std::clamp(ao, 0.0f, 1.0f), std::max(b.aoShape[0], 1e-3f));
        const V3 tinted{albedo[0] * b.aoColor[0], albedo[1] * b.aoColor[1], albedo[2] * b.aoColor[2]};
        albedo = mix3(albedo, tinted, (1 - aoS) * b.aoColor[3]);
    }
    // Curvature of 0.5 or less changes nothing; above it the weight rises twice as fast, so 0.75
    // gives half of aoShape[2].
    if (b.flags2[0])
        albedo = mix3(albedo, rgb(b.curvCol), std::clamp((curv - 0.5f) * 2, 0.0f, 1.0f) * b.aoShape[2]);
    if (b.cfg[2]) {
        // The map stores directions in 0..1, and this brings them back to -1..1.
        const V3 v{normal[0] * 2 - 1, normal[1] * 2 - 1, normal[2] * 2 - 1};
        const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // A stored grey of 0.5 unpacks to a zero vector, which has no direction. Such a texel gets
        // neither shadow nor lights, and the division by len is avoided.
        if (len > 1e-6f) {
            const V3 n{v[0] / len, v[1] / len, v[2] / len};
            // The shadow follows how far the normal points down: 1 for straight down, 0 for
            // sideways or up.
            const float sh = std::pow(std::max(-n[1], 0.0f), std::max(b.aoShape[1], 1e-3f));
            albedo = mix3(albedo, rgb(b.shadowCol), sh * b.shadowCol[3]);
            // baseLightCol[3] is the lobe count and baseLight[3] scales the finished sum; the
            // secondary light is laid out the same way.
            const float base = lobes(n, b.baseLight, b.baseLightCol[3]) * b.baseLight[3];
            const float sec = b.cfg[3] ? lobes(n, b.secLight, b.secLightCol[3]) * b.secLight[3] : 0.0f;
            for (size_t c = 0; c < 3; ++c)
                albedo[c] += b.baseLightCol[c] * base + b.secLightCol[c] * sec;
        }
    }
    if (b.flags2[2]) {
        // The gradient runs along the Y of the baked position, clamped so that positions outside
        // 0..1 take the end colours.
        float g = std::clamp(pos[1], 0.0f, 1.0f);
        if (b.flags2[3])
            g = 1 - g;
        // Each end colour is scaled by its own power before the blend: g = 0 adds gradDark times
        // gradDark[3], and g = 1 adds gradLight times gradLight[3].
        for (size_t c = 0; c < 3; ++c)
            albedo[c] += b.gradDark[c] * b.gradDark[3] + (b.gradLight[c] * b.gradLight[3] - b.gradDark[c] * b.gradDark[3]) * g;
    }
    // Contrast pivots on 0.5 and brightness is added after it. With contrast 0.2 and brightness
    // 0.05, a value of 0.75 becomes 0.25 * 1.2 + 0.5 + 0.05 = 0.85.
    for (float& c : albedo)
        c = (c - 0.5f) * (1 + b.post[0]) + 0.5f + b.post[1];
    // Luma is taken after contrast and brightness. A saturation of 0 leaves plain luma, 1 leaves
    // the colour as it is, and the weights sum to 1, so greys stay grey at any setting.
    const float luma = 0.2126f * albedo[0] + 0.7152f * albedo[1] + 0.0722f * albedo[2];
    V4 out{0, 0, 0, coverage};
    for (size_t c = 0; c < 3; ++c)
        out[c] = std::clamp(std::max(luma + (albedo[c] - luma) * b.post[2], 0.0f), 0.0f, 1.0f);
    return out;
}

using MaskContentGlTest = test::MaskRendererFixture;

// Every bake present, each one missing in turn and none at all, plus lobe counts a document can
// hold (0, negative, a million, which is capped); alpha is the coverage everywhere.
TEST_F(MaskContentGlTest, PreLitShadingMatchesTheCpuFormulaWithEachBakeMissing)
{
    TestRng rng(31);
    CpuImage ao{kSize, 1, {}}, curv{kSize, 1, {}}, normal{kSize, 4, {}}, pos{kSize, 4, {}};
    for (int i = 0; i < kSize * kSize; ++i) {
        ao.values.push_back(rng.uniform(0, 1));
        curv.values.push_back(rng.uniform(0, 1));
        V3 n{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
        // The floor keeps the division below from blowing up on a random vector of almost no
        // length.
        const float len = std::max(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1e-3f);
        // Every 31st texel holds a grey that unpacks to a zero vector and so takes the branch
        // without shadow and lights. The others are unit vectors packed into 0..1.
        for (float& c : n)
            c = i % 31 == 0 ? 0.5f : c / len * 0.5f + 0.5f;
        normal.values.insert(normal.values.end(), {n[0], n[1], n[2], 1});
        pos.values.insert(pos.values.end(), {rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0, 1), 1});
    }
    const std::vector<uint8_t> coverage = randomBytes(rng, kSize * kSize);
    const GLuint aoTex = upload(ao), curvTex = upload(curv), normalTex = upload(normal), posTex = upload(pos);
    const GLuint coverageTex = r8(kSize, coverage);

    PreLitDiffuseParams defaults;
    defaults.useSecondaryLight = true;
    defaults.secLightOpacity = 0.4f;
    defaults.secLightElevation = 20.0f;
    defaults.shadowPower = 2.0f;
    defaults.contrast = 0.2f;
    defaults.brightness = 0.05f;
    defaults.saturation = 0.8f;
    PreLitDiffuseParams lobesOutOfRange = defaults;
    lobesOutOfRange.baseLightCount = 0;
    lobesOutOfRange.secLightCount = -4;
    PreLitDiffuseParams manyLobes = defaults;
    manyLobes.baseLightCount = 1000000;
    // A lobe adds at most 1, so 64 lobes at this opacity add at most 0.64 of the light colour. A
    // larger opacity could clip the sum to white and hide a wrong count.
    manyLobes.baseLightOpacity = 0.01f;
    PreLitDiffuseParams inverted = defaults;
    inverted.invertGradient = true;
    // Red and green lie outside 0..1 and are clamped when the block is built, so both the shader
    // and the oracle see 1 and 0.
    inverted.baseColor = {1.4f, -0.2f, 0.5f};

    // A texture id of 0 means that the bake is missing. The same ids go to the dispatch and,
    // compared with 0, to makePreLitBlock, which keeps shader and oracle on the same branches. The
    // order is ao, normal, curvature, position, as in the dispatch.
    struct Case {
        const char* what;
        GLuint ao, normal, curvature, position;
        const PreLitDiffuseParams* params;
    };
    const Case cases[] = {
        {"every bake", aoTex, normalTex, curvTex, posTex, &defaults},
        {"no AO", 0, normalTex, curvTex, posTex, &defaults},
        {"no world normal, so no shadow or lights", aoTex, 0, curvTex, posTex, &defaults},
        {"no curvature", aoTex, normalTex, 0, posTex, &defaults},
        {"no position, so no gradient", aoTex, normalTex, curvTex, 0, &defaults},
        {"no bakes", 0, 0, 0, 0, &defaults},
        {"lobe counts below 1 act as 1", aoTex, normalTex, curvTex, posTex, &lobesOutOfRange},
        {"a million lobes are capped", aoTex, normalTex, curvTex, posTex, &manyLobes},
        {"inverted gradient, colour outside 0..1", aoTex, normalTex, curvTex, posTex, &inverted},
    };
    for (const Case& k : cases) {
        // A new target for each case, so that pixels of the case before cannot pass for a result.
        const GLuint target = texture(GL_RGBA8, kSize);
        m_renderer.dispatchPreLitDiffuse(target, k.ao, k.normal, k.curvature, k.position, coverageTex, kSize, *k.params);
        const std::vector<uint8_t> out = readRgba8(target, kSize);
        const maskblocks::PreLitUbo block = maskblocks::makePreLitBlock(*k.params, kSize, k.ao != 0, k.normal != 0,
                                                                        k.curvature != 0, k.position != 0);
        int failures = 0;
        std::string first;
        for (int i = 0; i < kSize * kSize; ++i) {
            const size_t s = size_t(i);
            // The samples are passed in even when their bake is missing, because the switches in
            // the block make the oracle ignore them. The components given as constants here are
            // ones it does not read.
            const V4 expected = preLitOracle(block, ao.values[s], {normal.values[s * 4], normal.values[s * 4 + 1],
                                                                   normal.values[s * 4 + 2], 1},
                                             curv.values[s], {pos.values[s * 4], pos.values[s * 4 + 1], 0, 1},
                                             coverage[s] / 255.0f);
            // The count goes up only for texels that are off, and the post-increment is 0 just
            // once, so the message describes the first bad texel while failures counts them all.
            if (stepsOff(&out[s * 4], expected) > 1.5f && failures++ == 0)
                first = "texel " + std::to_string(i) + ": got " + texelText(&out[s * 4]) + " expected " +
                        valueText(expected);
        }
        EXPECT_EQ(failures, 0) << k.what << "; first: " << first;
    }
    // The stored count is left as the document has it.
    EXPECT_EQ(manyLobes.baseLightCount, 1000000);
}

// Constant and sampled sources over a running buffer whose texels include fully transparent ones,
// blended with layer modes at several opacities, opacity 0 included.
TEST_F(MaskContentGlTest, ContentFillMatchesTheStraightAlphaOver)
{
    // Half the target's size, so an untransformed lookup falls between source texels and has to be
    // interpolated.
    constexpr int sourceSize = 8;
    TestRng rng(47);
    std::vector<uint8_t> running = randomBytes(rng, kSize * kSize * 4);
    // Every third texel gets alpha 0 but keeps its random colour, which tests how the blend treats
    // colour under a fully transparent texel.
    for (size_t i = 0; i < size_t(kSize * kSize); i += 3)
        running[i * 4 + 3] = 0;
    const std::vector<uint8_t> sourceBytes = randomBytes(rng, sourceSize * sourceSize * 4);
    const CpuImage source = CpuImage::fromRgba8(sourceSize, sourceBytes);
    const GLuint sourceTex = rgba8(sourceSize, sourceBytes);
    const GLuint runningTex = rgba8(kSize, running);

    // Triplanar world textures: normals along +Y at full hardness read the (x, z) plane, at texel
    // centres of the source.
    std::vector<float> pos, up, storedPos, storedUp;
    for (int i = 0; i < kSize * kSize; ++i) {
        // A draw of 3 gives (3 + 0.5) / 8 = 0.4375, the centre of the fourth source texel. Y is
        // random and must not affect the result, since the projection reads x and z.
        pos.insert(pos.end(), {(rng.below(sourceSize) + 0.5f) / sourceSize, rng.uniform(0, 1),
                               (rng.below(sourceSize) + 0.5f) / sourceSize, 1});
        up.insert(up.end(), {0, 1, 0, 1});
    }
    // The oracle later samples at storedPos and not at pos, so rounding to half floats does not
    // count as an error of the pass.
    m_renderer.gWorldPos = rgba16f(kSize, pos, storedPos);
    m_renderer.gWorldNormal = rgba16f(kSize, up, storedUp);

    // Source mode 0 uses the constant fill, 1 spreads one channel of the source over the three
    // colours, and 2 takes its rgb. Projection 1 replaces the texel's UV with world position. The
    // oracle applies xform only where hasXform is set.
    struct Case {
        const char* what;
        int sourceMode, channel, blendMode;
        float opacity;
        UvXform xform;
        bool hasXform;
        int projection;
    };
    UvXform repeatNearest;
    repeatNearest.scale[0] = 2.0f;
    repeatNearest.scale[1] = 1.5f;
    repeatNearest.offset[0] = 0.1f;
    repeatNearest.filter = 1;
    UvXform clip = repeatNearest;
    // Copied from repeatNearest, so scale, offset and filter stay the same and only the wrap mode
    // differs. Texels that fall outside the source must keep the running colour.
    clip.wrap = 5;
    UvXform nearest;
    nearest.filter = 1;
    const Case cases[] = {
        {"constant, normal", 0, 0, 0, 0.7f, {}, false, 0},
        {"constant, multiply", 0, 0, 1, 1.0f, {}, false, 0},
        {"constant, hue", 0, 0, 19, 0.6f, {}, false, 0},
        {"constant at opacity 0", 0, 0, 3, 0.0f, {}, false, 0},
        {"constant at opacity above 1", 0, 0, 2, 1.7f, {}, false, 0},
        {"scalar broadcast of blue, repeated and snapped", 1, 2, 13, 0.8f, repeatNearest, true, 0},
        {"scalar channel clamped to alpha", 1, 200, 0, 1.0f, {}, false, 0},
        {"rgb, resampled, overlay", 2, 0, 3, 0.9f, {}, false, 0},
        {"rgb clipped outside the source", 2, 0, 8, 1.0f, clip, true, 0},
        {"rgb triplanar", 2, 0, 0, 1.0f, nearest, true, 1},
    };
    const std::array<float, 4> fill = {0.9f, 0.3f, 0.55f, 1.0f};
    for (const Case& k : cases) {
        const GLuint target = texture(GL_RGBA8, kSize);
        MaskRenderer::ContentFillInputs in;
        in.outputTex = target;
        in.srcColor = runningTex;
        in.sourceTex = sourceTex;
        in.textureSize = kSize;
        in.sourceMode = k.sourceMode;
        // 200 fits in a uint8_t, so it reaches the pass unchanged and the pass itself has to bring
        // it down to 3, the alpha channel. An opacity of 1.7 is likewise handed over without
        // clamping.
        in.sourceChannel = uint8_t(k.channel);
        in.blendMode = k.blendMode;
        in.opacity = k.opacity;
        in.fillColor = fill;
        in.scale = {k.xform.scale[0], k.xform.scale[1]};
        in.offset = {k.xform.offset[0], k.xform.offset[1]};
        in.rotation = k.xform.rotation;
        in.wrap = k.xform.wrap;
        in.filterMode = k.xform.filter;
        in.hasXform = k.hasXform;
        in.projection = k.projection;
        in.triplanarHardness = 1.0f;
        m_renderer.dispatchContentFill(in);
        const std::vector<uint8_t> out = readRgba8(target, kSize);

        int failures = 0;
        std::string first;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const size_t i = size_t(y) * kSize + x;
                // This is the expected result for texels the source does not cover; the branches
                // below replace it where something is blended.
                const V4 existing = toFloat(&running[i * 4]);
                V4 expected = existing;
                if (k.sourceMode == 0) {
                    expected = overOracle(k.blendMode, {fill[0], fill[1], fill[2]}, std::clamp(k.opacity, 0.0f, 1.0f),
                                          existing);
                } else {
                    // Sampling happens at texel centres. For x = 0, u is 0.5 / 16 = 0.03125, a
                    // quarter of a texel into the 8 texel source.
                    float u = (x + 0.5f) / kSize, v = (y + 0.5f) / kSize;
                    bool clipped = false;
                    if (k.projection == 1) {
                        u = storedPos[i * 4];
                        v = storedPos[i * 4 + 2];
                    }
                    // The transform comes after the projection has chosen u and v, so it acts on
                    // world coordinates in the triplanar case.
                    if (k.hasXform) {
                        const Uv t = uvTransformOracle(u, v, k.xform, float(sourceSize));
                        u = t.u;
                        v = t.v;
                        clipped = t.clipped;
                    }
                    if (!clipped) {
                        const V4 s = source.sampleLinear(u, v);
                        const float b = s[size_t(std::clamp(k.channel, 0, 3))];
                        const V3 src = k.sourceMode == 1 ? V3{b, b, b} : V3{s[0], s[1], s[2]};
                        expected = overOracle(k.blendMode, src, std::clamp(k.opacity, 0.0f, 1.0f), existing);
                    }
                }
                // Two steps are allowed here, against one and a half in the pre-lit test.
                if (stepsOff(&out[i * 4], expected) > 2.0f && failures++ == 0)
                    first = "texel (" + std::to_string(x) + "," + std::to_string(y) + ") over " +
                            texelText(&running[i * 4]) + ": got " + texelText(&out[i * 4]) + " expected " +
                            valueText(expected);
            }
        EXPECT_EQ(failures, 0) << k.what << "; first: " << first;
    }
    // The renderer keeps these ids between calls, so they are cleared before the test ends.
    m_renderer.gWorldPos = m_renderer.gWorldNormal = 0;
}

TEST_F(MaskContentGlTest, MissingProgramTableTargetOrSizeLeavesTheTargetUntouched)
{
    TestRng rng(3);
    // The calls below share this target and it is read once at the end, so a mismatch says that
    // one of them wrote to it but not which.
    const std::vector<uint8_t> stale = randomBytes(rng, kSize * kSize * 4);
    const GLuint target = rgba8(kSize, stale);
    const GLuint other = rgba8(kSize, randomBytes(rng, kSize * kSize * 4));
    const PreLitDiffuseParams params;
    m_renderer.dispatchPreLitDiffuse(target, 0, 0, 0, 0, other, 0, params);
    // Here the size is valid and the output is missing, the reverse of the call before.
    m_renderer.dispatchPreLitDiffuse(0, 0, 0, 0, 0, other, kSize, params);
    MaskRenderer::ContentFillInputs fill;
    fill.outputTex = target;
    fill.srcColor = other;
    fill.textureSize = 0;
    m_renderer.dispatchContentFill(fill);
    m_renderer.seedRgba8FromScalar(other, target, 0);
    m_renderer.seedRgba8FromScalar(0, target, kSize);
    m_renderer.seedRgba8FromScalar(other, 0, kSize);
    // Constructed but not initialised. The size is put back to kSize below, so these calls are
    // turned away for the renderer's state and not for their arguments.
    MaskRenderer uninitialised(gl());
    fill.textureSize = kSize;
    uninitialised.dispatchContentFill(fill);
    uninitialised.dispatchPreLitDiffuse(target, 0, 0, 0, 0, other, kSize, params);
    uninitialised.seedRgba8FromScalar(other, target, kSize);
    EXPECT_EQ(readRgba8(target, kSize), stale);
}

// The GL state a caller may have set around the blit.
struct BlitState {
    // The draw and read framebuffers are kept apart because GL binds them separately, and
    // restoring one to both would lose the other.
    GLint draw = 0, read = 0, program = 0, vertexArray = 0, activeUnit = 0, texture0 = 0, sampler0 = 0;
    std::array<GLint, 4> viewport{};
    std::array<GLboolean, 4> caps{};

    static BlitState capture(QOpenGLFunctions_4_5_Core* gl)
    {
        BlitState s;
        gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.draw);
        gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.read);
        gl->glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
        gl->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertexArray);
        // Has to be read before the switch to unit 0 below, or the caller's active unit would be
        // lost.
        gl->glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeUnit);
        gl->glGetIntegerv(GL_VIEWPORT, s.viewport.data());
        const GLenum caps[] = {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_FRAMEBUFFER_SRGB};
        for (size_t i = 0; i < 4; ++i)
            s.caps[i] = gl->glIsEnabled(caps[i]);
        // Texture and sampler bindings belong to the active unit, so unit 0 is made active just
        // for these two queries.
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture0);
        gl->glGetIntegerv(GL_SAMPLER_BINDING, &s.sampler0);
        // Puts the caller's unit back, so capturing changes nothing. Without this the first
        // capture would leave unit 0 active and the blit would no longer run under the unit the
        // test chose.
        gl->glActiveTexture(GLenum(s.activeUnit));
        return s;
    }
    // Compares member by member, so a field added to the struct joins the check once capture fills
    // it.
    bool operator==(const BlitState&) const = default;
};

// A value-and-coverage texture sampled as (R, R, R, G) lands as (value, value, value, coverage),
// under every combination of the four enables, with different read and draw framebuffers, an odd
// viewport, a blend that would zero the output and a one-texel scissor box; every piece of that
// state is as it was afterwards.
TEST_F(MaskContentGlTest, SeedingExpandsAScalarTextureAndRestoresAHostileState)
{
    TestRng rng(61);
    const std::vector<uint8_t> rg = randomBytes(rng, kSize * kSize * 2);
    const GLuint src = texture(GL_RG8, kSize);
    test::writeTight(gl(), src, kSize, kSize, GL_RG, GL_UNSIGNED_BYTE, rg.data());
    // Reading the texture gives red three times and then green, so a texel (10, 200) is sampled as
    // (10, 10, 10, 200).
    const GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, GL_GREEN};
    gl()->glTextureParameteriv(src, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < rg.size(); i += 2)
        expected.insert(expected.end(), {rg[i], rg[i], rg[i], rg[i + 1]});

    GLuint framebuffers[2] = {};
    // Two framebuffers with their own attachments, so that a restore that mixes up draw and read
    // shows in the comparison.
    gl()->glCreateFramebuffers(2, framebuffers);
    const GLuint drawTarget = texture(GL_RGBA8, 4), readTarget = texture(GL_RGBA8, 4);
    gl()->glNamedFramebufferTexture(framebuffers[0], GL_COLOR_ATTACHMENT0, drawTarget, 0);
    gl()->glNamedFramebufferTexture(framebuffers[1], GL_COLOR_ATTACHMENT0, readTarget, 0);
    GLuint vertexArray = 0, sampler = 0;
    gl()->glCreateVertexArrays(1, &vertexArray);
    gl()->glCreateSamplers(1, &sampler);
    const GLuint unrelated = texture(GL_RGBA8, 2);
    const GLenum caps[] = {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_FRAMEBUFFER_SRGB};

    // Bit i of the mask turns on caps[i]: mask 5 enables blending and the scissor test and
    // disables the other two.
    for (int mask = 0; mask < 16; ++mask) {
        const GLuint dst = texture(GL_RGBA8, kSize);
        gl()->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[0]);
        gl()->glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[1]);
        // Smaller than the 16 x 16 target and offset from its corner, so a blit that kept this
        // viewport would leave texels unwritten.
        gl()->glViewport(3, 5, 7, 9);
        gl()->glBlendFunc(GL_ZERO, GL_ZERO);
        gl()->glScissor(0, 0, 1, 1);
        for (int i = 0; i < 4; ++i)
            (mask >> i) & 1 ? gl()->glEnable(caps[i]) : gl()->glDisable(caps[i]);
        gl()->glUseProgram(m_renderer.program(MaskRenderer::Program::GenFill));
        gl()->glBindVertexArray(vertexArray);
        gl()->glBindTextureUnit(0, unrelated);
        gl()->glBindSampler(0, sampler);
        // A unit other than 0, where the texture and the sampler were bound, so a blit that leaves
        // unit 0 active is noticed.
        gl()->glActiveTexture(GL_TEXTURE3);
        const BlitState before = BlitState::capture(gl());

        m_renderer.seedRgba8FromScalar(src, dst, kSize);

        // The state is compared before dst is read back, so the readback cannot disturb what is
        // being checked.
        EXPECT_TRUE(BlitState::capture(gl()) == before) << "enable mask " << mask;
        EXPECT_EQ(readRgba8(dst, kSize), expected) << "enable mask " << mask;
    }
    // The last mask is 15, so all four enables are still on when the loop ends.
    for (const GLenum cap : caps)
        gl()->glDisable(cap);
    gl()->glBlendFunc(GL_ONE, GL_ZERO);
    // The bindings are released before their objects are deleted below.
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl()->glUseProgram(0);
    gl()->glBindVertexArray(0);
    gl()->glBindTextureUnit(0, 0);
    gl()->glBindSampler(0, 0);
    gl()->glActiveTexture(GL_TEXTURE0);
    gl()->glDeleteSamplers(1, &sampler);
    gl()->glDeleteVertexArrays(1, &vertexArray);
    gl()->glDeleteFramebuffers(2, framebuffers);
}

// The blit shader's second layout, which the layer merge uses: an RGBA texel (value, _, _, coverage)
// is repacked as (value, coverage) into a two-channel target.
TEST_F(MaskContentGlTest, MergeBlitRepacksValueAndCoverageForLayoutOne)
{
    TestRng rng(83);
    const std::vector<uint8_t> rgba = randomBytes(rng, kSize * kSize * 4);
    const GLuint src = rgba8(kSize, rgba);
    const GLuint dst = texture(GL_RG8, kSize);
    const GLuint program = m_renderer.program(MaskRenderer::Program::ContentScalarSeed);
    // Stops before any GL object is created, so an early return leaves nothing to delete.
    ASSERT_NE(program, 0u);
    GLuint framebuffer = 0, vertexArray = 0;
    gl()->glCreateFramebuffers(1, &framebuffer);
    // The vertex array has no attributes, so the vertex shader must derive its three positions by
    // itself; the core profile still needs a vertex array bound to draw.
    gl()->glCreateVertexArrays(1, &vertexArray);
    gl()->glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, dst, 0);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl()->glViewport(0, 0, kSize, kSize);
    gl()->glUseProgram(program);
    // glUniform1i acts on the program in use, so it has to follow glUseProgram.
    gl()->glUniform1i(gl()->glGetUniformLocation(program, "outLayout"), 1);
    gl()->glBindTextureUnit(0, src);
    gl()->glBindVertexArray(vertexArray);
    // One triangle has to cover the whole viewport. Blending, scissor and depth test are not set
    // here, so the draw relies on their being off.
    gl()->glDrawArrays(GL_TRIANGLES, 0, 3);
    gl()->glBindVertexArray(0);
    gl()->glBindTextureUnit(0, 0);
    gl()->glUseProgram(0);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl()->glDeleteVertexArrays(1, &vertexArray);
    gl()->glDeleteFramebuffers(1, &framebuffer);

    const std::vector<uint8_t> out = test::readTight(gl(), dst, kSize, kSize, GL_RG, GL_UNSIGNED_BYTE, 2);
    std::vector<uint8_t> expected;
    // Bytes 0 and 3 of a texel are kept: (10, 20, 30, 40) becomes (10, 40). The random middle
    // bytes would show up if the shader took the wrong channel.
    for (size_t i = 0; i < rgba.size(); i += 4)
        expected.insert(expected.end(), {rgba[i], rgba[i + 3]});
    EXPECT_EQ(out, expected);
}

} // namespace
} // namespace tsln::render
