// The final-normal, gradient and capture passes on the real driver, each against a CPU evaluation of
// the same formula on a small canvas; the ramp texture; size limits; GL state left behind.
#include "render/CanvasPasses.h"

#include "GlTextureTestUtil.h"
#include "PassTestRig.h"
#include "render/GradientRamp.h"
#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <QImage>
#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <array>
#include <cmath>

namespace tsln::test {
namespace {

using render::CanvasPasses;
using render::MeshRenderer;
using V3 = std::array<float, 3>;

// The tests share one pattern: a rig sets up a project with a single quad, bytes the test keeps
// are uploaded into its textures, a pass runs, and the read-back is compared texel by texel with a
// C++ formula fed the same bytes. NormalRig pairs with composeAt for normals, GradientRig with
// GradientOracle and uvT for gradients. Settings are changed on the rig's project between runs, so
// one rig also shows that a pass picks up the new values. The last tests render through the mesh
// renderer and check image orientation, restored bindings and refused sizes.
constexpr int kCanvasRes = 32;

using CanvasPassesGlTest = GlTest;

// ---- CPU mirror of the normal composition -------------------------------------------------------

V3 normalized(V3 v)
{
    // The input must not be the zero vector, since its length is the divisor.
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / len, v[1] / len, v[2] / len};
}

// Reoriented blending: the detail normal is rotated into the frame of the base normal instead of
// being added to it. A base of (0, 0, 1) gives t = (0, 0, 2) and d = 2 * detail.z, which returns
// the detail itself; a detail of (0, 0, 1) returns the base. The order of arguments matters, and
// base z must stay above -1 because t[2] is a divisor.
V3 rnm(V3 base, V3 detail)
{
    const V3 t = {base[0], base[1], base[2] + 1.0f};
    const V3 u = {-detail[0], -detail[1], detail[2]};
    const float d = t[0] * u[0] + t[1] * u[1] + t[2] * u[2];
    return normalized({t[0] * d / t[2] - u[0], t[1] * d / t[2] - u[1], t[2] * d / t[2] - u[2]});
}

// Maps bytes 0..255 to -1..1 without normalizing. No byte decodes to exactly 0: 128 gives about
// 0.0039, so the mirror has to decode real bytes to reproduce that small tilt. Alpha is ignored.
V3 decodeNormal(const uint8_t* texel)
{
    return {texel[0] / 255.0f * 2.0f - 1.0f, texel[1] / 255.0f * 2.0f - 1.0f, texel[2] / 255.0f * 2.0f - 1.0f};
}

// Final normal of texel (c, r) from RGBA8 planes of kCanvasRes x kCanvasRes; an empty plane is the stand-in texel.
V3 composeAt(const std::vector<uint8_t>& painted, const std::vector<uint8_t>& height, float depth, int c, int r)
{
    // Decodes to about (0.004, 0.004, 1). It stands for the baked normal, and for the painted one
    // when that plane is empty.
    const uint8_t flat[4] = {128, 128, 255, 255};
    const V3 baked = decodeNormal(flat);
    const V3 p = painted.empty() ? decodeNormal(flat) : decodeNormal(&painted[size_t(r * kCanvasRes + c) * 4]);
    // Height of a texel as 0..1, read from the red byte. An empty plane is constant, so its slopes
    // are zero at any depth.
    auto h = [&](int x, int y) {
        if (height.empty())
            return 128.0f / 255.0f;
        // Clamping repeats the edge texel, so at column 0 the slope is h(1) - h(0) rather than a
        // wrap to the far side.
        x = std::clamp(x, 0, kCanvasRes - 1);
        y = std::clamp(y, 0, kCanvasRes - 1);
        return height[size_t(y * kCanvasRes + x) * 4] / 255.0f;
    };
    // The slope is the plain difference of the two neighbours, not halved. With a left height of
    // 0.4, a right height of 0.6 and depth 2, x is -0.4 before normalizing. A rising height tilts
    // the normal away from the rise.
    const V3 hn = normalized({-(h(c + 1, r) - h(c - 1, r)) * depth, -(h(c, r + 1) - h(c, r - 1)) * depth, 1.0f});
    // Baked first, painted on top, height last. Swapping the layers would change the result,
    // because rnm is not symmetric.
    return normalized(rnm(rnm(baked, p), hn));
}

struct NormalRig
{
    PassTestRig rig;
    CanvasPasses passes;
    // Stays -1 when the set has no channel of that kind; tests that write to the channel assert on
    // it first.
    int normalChannel = -1;
    int heightChannel = -1;

    explicit NormalRig(QOpenGLFunctions_4_5_Core* gl, const std::vector<ChannelKind>& kinds)
        : rig(gl, makeQuad(), kCanvasRes, kinds), passes(gl)
    {
        passes.initialize();
        const auto& channels = rig.project.textureSets[0].channels;
        for (size_t i = 0; i < channels.size(); ++i) {
            if (channels[i].kind == ChannelKind::Normal)
                normalChannel = int(i);
            if (channels[i].kind == ChannelKind::Height)
                heightChannel = int(i);
        }
    }
    // The destructor body runs before the members are destroyed, so the passes shut down while the
    // rig they worked on still exists.
    ~NormalRig() { passes.shutdown(); }

    // Writes straight into the channel's composite texture, so the test controls the pass input
    // without running any layer compositing. The mipmaps are rebuilt so that the smaller levels
    // agree with level 0.
    void writeComposite(int channel, const std::vector<uint8_t>& bytes)
    {
        const GLuint tex = rig.store.compositeTex(0, channel);
        ASSERT_NE(tex, 0u);
        writeTight(rig.gl, tex, kCanvasRes, kCanvasRes, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        rig.gl->glGenerateTextureMipmap(tex);
    }

    // On failure it returns an empty vector, which the size assertion in expectNormals then
    // reports instead of texture 0 being read.
    std::vector<float> compose()
    {
        const GLuint tex = passes.composeFinalNormal(rig.sources(), 0, kCanvasRes);
        EXPECT_NE(tex, 0u);
        return tex != 0 ? readFloats(rig.gl, tex, kCanvasRes, 4) : std::vector<float>{};
    }
};

// Compares in the stored encoding, n * 0.5 + 0.5. The tolerance of 0.002 is about half an 8-bit
// step (1/255 is roughly 0.0039). A bad texel counts once, at its first wrong component, and the
// loops stop after five so that a broken pass does not flood the log.
void expectNormals(const std::vector<float>& gpu, const std::function<V3(int, int)>& expected, const char* what)
{
    ASSERT_EQ(gpu.size(), size_t(kCanvasRes * kCanvasRes * 4)) << what;
    int failures = 0;
    for (int r = 0; r < kCanvasRes && failures < 5; ++r) {
        for (int c = 0; c < kCanvasRes && failures < 5; ++c) {
            const V3 n = expected(c, r);
            const float* t = &gpu[size_t(r * kCanvasRes + c) * 4];
            for (int k = 0; k < 3; ++k) {
                if (std::abs(t[k] - (n[k] * 0.5f + 0.5f)) > 2e-3f) {
                    ADD_FAILURE() << what << " texel (" << c << ", " << r << ") component " << k << ": " << t[k]
                                  << " expected " << n[k] * 0.5f + 0.5f;
                    ++failures;
                    break;
                }
            }
            EXPECT_EQ(t[3], 1.0f);
        }
    }
}

TEST_F(CanvasPassesGlTest, FinalNormalWithoutInputsIsTheComposedFlatNormal)
{
    NormalRig n(gl(), {ChannelKind::BaseColor});
    auto expected = [](int c, int r) { return composeAt({}, {}, 2.0f, c, r); };
    const V3 flat = expected(0, 0);
    EXPECT_NEAR(flat[2], 1.0f, 1e-4f);
    expectNormals(n.compose(), expected, "no inputs");
    // Depth only scales height differences, and without a Height channel those are zero, so even a
    // large depth must change nothing.
    n.rig.project.textureSets[0].heightDepth = 50.0f;
    expectNormals(n.compose(), expected, "no inputs, deep height");
}

TEST_F(CanvasPassesGlTest, FinalNormalMatchesTheCpuCompositionOfPaintedNormalAndHeight)
{
    NormalRig n(gl(), {ChannelKind::BaseColor, ChannelKind::Normal, ChannelKind::Height});
    ASSERT_GE(n.normalChannel, 0);
    ASSERT_GE(n.heightChannel, 0);
    std::vector<uint8_t> painted = randomBytes(size_t(kCanvasRes * kCanvasRes * 4), 7);
    // Blue ends up in 200..255, which decodes to z between about 0.57 and 1 and keeps rnm far from
    // its z = -1 limit.
    for (size_t i = 2; i < painted.size(); i += 4)
        painted[i] = uint8_t(200 + painted[i] % 56); // normals pointing out of the surface
    const std::vector<uint8_t> height = randomBytes(size_t(kCanvasRes * kCanvasRes * 4), 8);
    n.writeComposite(n.normalChannel, painted);
    n.writeComposite(n.heightChannel, height);

    // Each depth is set on the same rig, so a pass that kept the previous depth or result would
    // fail from the second round on.
    for (float depth : {0.0f, 0.7f, 3.0f}) {
        n.rig.project.textureSets[0].heightDepth = depth;
        const std::string what = "depth " + std::to_string(depth);
        expectNormals(n.compose(), [&](int c, int r) { return composeAt(painted, height, depth, c, r); },
                      what.c_str());
    }
    // With depth 0 the Height channel has no say at all.
    n.rig.project.textureSets[0].heightDepth = 0.0f;
    expectNormals(n.compose(), [&](int c, int r) { return composeAt(painted, {}, 0.0f, c, r); }, "depth 0");

    // The read-back for export carries the same values in 16 bits.
    const QImage image = n.passes.readFinalNormal(n.rig.sources(), 0, kCanvasRes);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.format(), QImage::Format_RGBA64);
    const V3 e = composeAt(painted, {}, 0.0f, 5, 9);
    const auto* px = reinterpret_cast<const uint16_t*>(image.constScanLine(9)) + 5 * 4;
    EXPECT_NEAR(px[0] / 65535.0f, e[0] * 0.5f + 0.5f, 2e-3f);
    EXPECT_NEAR(px[2] / 65535.0f, e[2] * 0.5f + 0.5f, 2e-3f);
    EXPECT_EQ(px[3], 65535);
}

TEST_F(CanvasPassesGlTest, FinalNormalUsesTheBakedNormalOnlyWhileItIsLinked)
{
    NormalRig n(gl(), {ChannelKind::BaseColor});
    const GLuint baked = n.rig.store.ensureBakeTex(0, BakedMap::Normal);
    ASSERT_NE(baked, 0u);
    // Decodes to (0.4, -0.3, 0.8), a clear tilt that cannot be mistaken for the flat normal.
    const float texel[4] = {0.7f, 0.35f, 0.9f, 1.0f};
    // One value over the whole texture makes the expected normal the same at every texel, whatever
    // filtering the sampling applies.
    gl()->glClearTexImage(baked, 0, GL_RGBA, GL_FLOAT, texel);
    gl()->glGenerateTextureMipmap(baked);
    n.rig.project.textureSets[0].heightDepth = 0.0f;

    const V3 flat = composeAt({}, {}, 0.0f, 0, 0);
    const V3 bakedN = {texel[0] * 2.0f - 1.0f, texel[1] * 2.0f - 1.0f, texel[2] * 2.0f - 1.0f};
    // The flat painted normal on top of the baked one leaves (very nearly) the baked one.
    const uint8_t flatBytes[4] = {128, 128, 255, 255};
    // At depth 0 the height normal is exactly (0, 0, 1), so this last step keeps the direction and
    // only mirrors the order of composeAt.
    const V3 linked = normalized(rnm(rnm(bakedN, decodeNormal(flatBytes)), {0.0f, 0.0f, 1.0f}));
    expectNormals(n.compose(), [&](int, int) { return linked; }, "linked");
    // Linked x is about 0.42 and flat x about 0.008, so the linked and unlinked checks cannot both
    // pass on the same output.
    EXPECT_GT(linked[0], 0.3f);
    // Only the flag changes. The tilted texture stays in the store, so a flat result shows that
    // the pass obeys the flag and not merely the texture's presence.
    n.rig.project.textureSets[0].linked[size_t(BakedMap::Normal)] = false;
    expectNormals(n.compose(), [&](int, int) { return flat; }, "unlinked");
}

TEST_F(CanvasPassesGlTest, FinalNormalSizeFollowsTheSetAndFailsOutsideTheProject)
{
    NormalRig n(gl(), {ChannelKind::BaseColor});
    // A requested size of 0 means the set's own resolution.
    const GLuint own = n.passes.composeFinalNormal(n.rig.sources(), 0, 0);
    EXPECT_EQ(own, n.passes.finalNormalTex());
    EXPECT_EQ(n.passes.finalNormalSize(), kCanvasRes);
    // With neither a requested size nor a set resolution, the pass falls back to 1024.
    n.rig.project.textureSets[0].resolution = 0;
    EXPECT_NE(n.passes.composeFinalNormal(n.rig.sources(), 0, 0), 0u);
    EXPECT_EQ(n.passes.finalNormalSize(), 1024);
    EXPECT_EQ(n.passes.composeFinalNormal(n.rig.sources(), 1, kCanvasRes), 0u);
    EXPECT_EQ(n.passes.composeFinalNormal(n.rig.sources(), -1, kCanvasRes), 0u);
    // Beyond what a texture can hold: no texture, never one that was not written.
    EXPECT_EQ(n.passes.composeFinalNormal(n.rig.sources(), 0, 1 << 20), 0u);
    // The accessor must also drop the texture of the earlier successful call, or a caller could
    // show a stale normal.
    EXPECT_EQ(n.passes.finalNormalTex(), 0u);
    // A refused size must not block later calls with a usable one.
    EXPECT_NE(n.passes.composeFinalNormal(n.rig.sources(), 0, kCanvasRes), 0u);
}

// ---- Gradient -----------------------------------------------------------------------------------

float decode(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
// Inverse of decode: linear 0.5 encodes to about 0.735. Negative input is raised to 0 first,
// because a fractional power of a negative number is NaN.
float encode(float l)
{
    l = std::max(l, 0.0f);
    return l <= 0.0031308f ? 12.92f * l : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f;
}

float blendChannel(int mode, float d, float s)
{
    switch (mode) {
    case 1: return d * s;
    case 2: return d + s - d * s;
    case 3: return d < 0.5f ? 2.0f * d * s : 1.0f - 2.0f * (1.0f - d) * (1.0f - s);
    case 4: return std::min(d + s, 1.0f);
    case 5: return std::max(d - s, 0.0f);
    case 6: return std::min(d, s);
    case 7: return std::max(d, s);
    default: return s;
    }
}

struct GradientOracle
{
    std::array<uint8_t, render::kGradientRampTexels * 4> ramp;
    std::vector<uint8_t> dest;      // RGBA8 kCanvasRes x kCanvasRes
    std::vector<uint8_t> selection; // R8, empty for none

    // Texel (c, r) for a gradient parameter t, blended over the destination.
    std::array<float, 4> at(const CanvasPasses::GradientPreviewParams& p, float t, int c, int r) const
    {
        t = std::clamp(t, 0.0f, 1.0f);
        const float x = t * 255.0f;
        // The cap keeps i0 + 1 inside the ramp. At t = 1, x is 255, i0 is 254 and f is 1, which
        // selects texel 255 exactly; at t = 0.5 texels 127 and 128 are averaged.
        const int i0 = std::min(int(x), 254);
        const float f = x - float(i0);
        std::array<float, 4> out{};
        for (int k = 0; k < 3; ++k) {
            // The ramp bytes are interpolated while still sRGB-encoded and decoded afterwards.
            // Decoding first would give different colours between two texels.
            const float s = decode((ramp[size_t(i0) * 4 + size_t(k)] * (1 - f) + ramp[size_t(i0 + 1) * 4 + size_t(k)] * f) / 255.0f);
            const float d = decode(dest[size_t(r * kCanvasRes + c) * 4 + size_t(k)] / 255.0f);
            out[size_t(k)] = encode(blendChannel(p.blendMode, d, s));
        }
        const float sel = selection.empty() ? 1.0f : selection[size_t(r * kCanvasRes + c)] / 255.0f;
        // Coverage is reported in alpha and not mixed into the colour: a selection byte of 128 at
        // opacity 0.5 gives about 0.25 while the RGB stays fully blended.
        out[3] = sel * p.opacity;
        return out;
    }
};

// Position of (x, y) relative to the points a and b, not yet clamped; the oracle does that. Type 0
// projects onto the line, type 1 divides the distance from a by the length of ab, and type 2 takes
// the absolute projection, so a point half a length behind a gets 0.5 instead of -0.5.
float uvT(const CanvasPasses::GradientPreviewParams& p, float x, float y)
{
    const float dx = p.b[0] - p.a[0], dy = p.b[1] - p.a[1];
    const float rx = x - p.a[0], ry = y - p.a[1];
    if (p.type == 1)
        return std::sqrt(rx * rx + ry * ry) / std::max(std::sqrt(dx * dx + dy * dy), 1e-5f);
    // The divisor is the squared length, floored so that a = b yields 0 / 1e-5 = 0 instead of NaN.
    const float proj = (rx * dx + ry * dy) / std::max(dx * dx + dy * dy, 1e-5f);
    return p.type == 2 ? std::abs(proj) : proj;
}

struct GradientRig
{
    PassTestRig rig;
    CanvasPasses passes;
    GradientOracle oracle;

    explicit GradientRig(QOpenGLFunctions_4_5_Core* gl) : rig(gl, makeQuad(), kCanvasRes, {ChannelKind::BaseColor}), passes(gl)
    {
        passes.initialize();
        const std::vector<GradientStop> stops = {{0.1f, 0.9f, 0.1f, 0.2f, 1.0f}, {0.6f, 0.2f, 0.5f, 1.0f, 1.0f},
                                                 {0.95f, 1.0f, 0.9f, 0.1f, 1.0f}};
        passes.setGradientRamp(stops);
        // The oracle takes its ramp from the renderer's own builder, so these tests judge sampling
        // and blending, not how stops become texels.
        oracle.ramp = render::buildGradientRamp(stops);
        const TextureSet& ts = rig.project.textureSets[0];
        // The preview blends over the paint of the active layer in the active channel, so the
        // known random bytes have to go into exactly that texture.
        const GLuint dest = rig.store.ensurePaintTex(0, ts.layerStack.activeLayerId, ts.activeChannelIndex);
        EXPECT_NE(dest, 0u);
        oracle.dest = randomBytes(size_t(kCanvasRes * kCanvasRes * 4), 21);
        writeTight(gl, dest, kCanvasRes, kCanvasRes, GL_RGBA, GL_UNSIGNED_BYTE, oracle.dest.data());
    }
    ~GradientRig() { passes.shutdown(); }

    std::vector<uint8_t> run(const CanvasPasses::GradientPreviewParams& p)
    {
        const GLuint tex = passes.applyGradientPreview(rig.sources(), 0, p);
        EXPECT_NE(tex, 0u);
        return tex != 0 ? readTight(rig.gl, tex, kCanvasRes, kCanvasRes, GL_RGBA, GL_UNSIGNED_BYTE, 4) : std::vector<uint8_t>{};
    }

    // t supplies the gradient parameter per texel, so each test states only its geometry and the
    // oracle does the colour work.
    void expectMatches(const std::vector<uint8_t>& gpu, const CanvasPasses::GradientPreviewParams& p,
                       const std::function<float(int, int)>& t, const std::string& what)
    {
        ASSERT_EQ(gpu.size(), size_t(kCanvasRes * kCanvasRes * 4)) << what;
        int failures = 0;
        for (int r = 0; r < kCanvasRes && failures < 4; ++r) {
            for (int c = 0; c < kCanvasRes && failures < 4; ++c) {
                const auto e = oracle.at(p, t(c, r), c, r);
                for (int k = 0; k < 4; ++k) {
                    const int got = gpu[size_t(r * kCanvasRes + c) * 4 + size_t(k)];
                    // Near black the sRGB curve magnifies filtering error: judge colour in linear light too.
                    const bool nearLinear = k < 3 && std::abs(decode(got / 255.0f) - decode(e[size_t(k)])) < 0.0065f;
                    // A colour passes if either measure is close; alpha is judged by byte steps
                    // alone. Bytes 10 and 5 are five steps apart, yet only about 0.0015 apart in
                    // linear light, and so pass.
                    if (std::abs(got - e[size_t(k)] * 255.0f) > 2.6f && !nearLinear) {
                        ADD_FAILURE() << what << " texel (" << c << ", " << r << ") component " << k << ": " << got
                                      << " expected " << e[size_t(k)] * 255.0f;
                        ++failures;
                        break;
                    }
                }
            }
        }
    }
};

TEST_F(CanvasPassesGlTest, GradientInUvModeMatchesTheCpuFormulaForEveryTypeAndBlendMode)
{
    GradientRig g(gl());
    g.oracle.selection = randomBytes(size_t(kCanvasRes * kCanvasRes), 33);
    g.rig.store.ensureSelectionTex(0);
    ASSERT_TRUE(g.rig.store.writeSelection(0, g.oracle.selection, kCanvasRes));
    // The flag is separate from the texture's content. Clearing it later leaves the bytes in
    // place, and the pass must then act as if everything were selected.
    g.rig.store.setHasSelection(0, true);
    for (int type = 0; type < 3; ++type) {
        for (int blend = 0; blend < 8; ++blend) {
            CanvasPasses::GradientPreviewParams p;
            p.mode = 0;
            p.a[0] = 0.25f;
            p.a[1] = 0.3f;
            p.b[0] = 0.7f;
            p.b[1] = 0.8f;
            p.type = type;
            p.blendMode = blend;
            p.opacity = 0.5f;
            g.expectMatches(g.run(p), p,
                            [&](int c, int r) { return uvT(p, (c + 0.5f) / kCanvasRes, (r + 0.5f) / kCanvasRes); },
                            "type " + std::to_string(type) + " blend " + std::to_string(blend));
        }
    }
    // Without a selection the alpha is the opacity alone; P0 = P1 gives t = 0 in linear mode.
    g.rig.store.setHasSelection(0, false);
    // An empty selection makes the oracle use 1, matching the cleared flag.
    g.oracle.selection.clear();
    CanvasPasses::GradientPreviewParams same;
    same.a[0] = same.b[0] = 0.5f;
    same.a[1] = same.b[1] = 0.5f;
    same.opacity = 0.5f;
    g.expectMatches(g.run(same), same, [](int, int) { return 0.0f; }, "P0 = P1");

    const QImage image = g.passes.renderGradientImage(g.rig.sources(), 0, same);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(kCanvasRes, kCanvasRes));
    image.save(testOutputDir() + "/canvas_passes_gradient_uv.png");
}

TEST_F(CanvasPassesGlTest, GradientInWorldModeFollowsThePlaneAndMirrorsOnlyThere)
{
    GradientRig g(gl());
    CanvasPasses::GradientPreviewParams p;
    // Mode 1 places the points in world space; mode 0 uses texture coordinates.
    p.mode = 1;
    p.a[0] = 0.1f;
    p.a[1] = 0.2f;
    p.b[0] = 0.4f;
    p.b[1] = 0.2f;
    // The quad lies at z = 0 with world x, y equal to u, v: a world gradient is the UV one.
    for (int type = 0; type < 3; ++type) {
        p.type = type;
        g.expectMatches(g.run(p), p, [&](int c, int r) { return uvT(p, (c + 0.5f) / kCanvasRes, (r + 0.5f) / kCanvasRes); },
                        "world type " + std::to_string(type));
    }
    p.type = 0;
    g.rig.project.symmetry.enabled = true;
    g.rig.project.symmetry.type = 0;
    g.rig.project.symmetry.axis = 0; // plane x = 0.5, the middle of the quad's bounds
    const std::vector<uint8_t> mirrored = g.run(p);
    g.expectMatches(mirrored, p,
                    [&](int c, int r) {
                        // The right half is folded onto the left. Column 25 has x = 0.797, which
                        // becomes 0.203 and gives t = 0.34; without the fold t would be 2.32,
                        // clamped to 1.
                        float x = (c + 0.5f) / kCanvasRes;
                        if (x > 0.5f)
                            x = 1.0f - x;
                        return uvT(p, x, (r + 0.5f) / kCanvasRes);
                    },
                    "world mirrored");
    // QImage only wraps the vector's memory here, which is enough because the image is saved
    // within the same statement.
    QImage(mirrored.data(), kCanvasRes, kCanvasRes, QImage::Format_RGBA8888)
        .save(testOutputDir() + "/canvas_passes_gradient_world_mirrored.png");

    // Symmetry stays enabled, so only the change of mode can bring back the unmirrored result.
    p.mode = 0;
    g.expectMatches(g.run(p), p, [&](int c, int r) { return uvT(p, (c + 0.5f) / kCanvasRes, (r + 0.5f) / kCanvasRes); },
                    "uv ignores symmetry");
}

TEST_F(CanvasPassesGlTest, PassesPutBackTheFramebuffersViewportAndEnables)
{
    GradientRig g(gl());
    // Created after the rig, so the rig's own uploads cannot disturb the state it sets up.
    // Checking after each pass lets a failure name the pass that caused it.
    HostileDrawState hostile(gl());
    EXPECT_NE(g.passes.composeFinalNormal(g.rig.sources(), 0, kCanvasRes), 0u);
    hostile.check("final normal");
    EXPECT_NE(g.passes.applyGradientPreview(g.rig.sources(), 0, {}), 0u);
    hostile.check("gradient");
    MeshRenderer::FrameInputs inputs;
    EXPECT_FALSE(g.passes.captureView(&g.rig.meshRenderer, inputs, 4, 4).isNull());
    hostile.check("capture");
}

// ---- Capture ------------------------------------------------------------------------------------

// The unit quad seen from +Z through an orthographic camera that puts it in the lower half of the view.
MeshRenderer::FrameInputs lowerHalfView(int width, int height)
{
    MeshRenderer::FrameInputs in;
    QMatrix4x4 proj;
    // The view spans y from 0 to 2 while the quad covers 0 to 1, so the quad fills only the bottom
    // half. An image with its rows in the wrong order is then easy to tell apart.
    proj.ortho(0.0f, 1.0f, 0.0f, 2.0f, 0.1f, 10.0f);
    QMatrix4x4 view;
    view.lookAt(QVector3D(0, 0, 5), QVector3D(0, 0, 0), QVector3D(0, 1, 0));
    in.viewProj = proj * view;
    // Has to be derived from the finished viewProj; change the camera above and both matrices
    // follow.
    in.invViewProj = in.viewProj.inverted();
    in.cameraPos = QVector3D(0.5f, 0.5f, 5.0f);
    in.viewportWidth = width;
    in.viewportHeight = height;
    in.viewMode = MeshRenderer::kViewFlat;
    return in;
}

TEST_F(CanvasPassesGlTest, CaptureIsTopRowFirstAndLeavesTheOnScreenFrameAlone)
{
    GradientRig g(gl());
    // The on-screen frame: 8 x 8 into a framebuffer of its own.
    const GLuint screenTex = makeTexture(gl(), GL_RGBA8, 8, 8);
    const GLuint screenDepth = makeTexture(gl(), GL_DEPTH_COMPONENT24, 8, 8);
    GLuint screen = 0;
    gl()->glCreateFramebuffers(1, &screen);
    gl()->glNamedFramebufferTexture(screen, GL_COLOR_ATTACHMENT0, screenTex, 0);
    gl()->glNamedFramebufferTexture(screen, GL_DEPTH_ATTACHMENT, screenDepth, 0);
    MeshRenderer::FrameInputs in = lowerHalfView(8, 8);
    in.targetFramebuffer = screen;
    g.rig.meshRenderer.render(in);
    gl()->glViewport(0, 0, 8, 8);
    // Taken after the on-screen render and before the capture, as the reference for the frame that
    // must survive.
    const std::vector<uint8_t> before = readTight(gl(), screenTex, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, 4);

    // The inputs still name the 8 x 8 framebuffer and viewport, so the capture has to substitute
    // its own target and the 16 x 16 size.
    const QImage capture = g.passes.captureView(&g.rig.meshRenderer, in, 16, 16);
    ASSERT_FALSE(capture.isNull());
    EXPECT_EQ(capture.size(), QSize(16, 16));
    EXPECT_EQ(capture.format(), QImage::Format_RGBA8888);
    capture.save(testOutputDir() + "/canvas_passes_capture.png");
    // Transparent background above, the quad below.
    EXPECT_EQ(qAlpha(capture.pixel(8, 2)), 0);
    // Row 13 of 16 lies in the lower half and row 2 in the upper. With the rows bottom first, the
    // two alpha values would be swapped.
    EXPECT_EQ(qAlpha(capture.pixel(8, 13)), 255);
    EXPECT_GT(qRed(capture.pixel(8, 13)), 0);

    EXPECT_EQ(readTight(gl(), screenTex, 8, 8, GL_RGBA, GL_UNSIGNED_BYTE, 4), before);
    GLint draw = 0;
    gl()->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    // The framebuffer bound before the capture must be bound again afterwards.
    EXPECT_EQ(GLuint(draw), screen);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl()->glDeleteFramebuffers(1, &screen);
    gl()->glDeleteTextures(1, &screenTex);
    gl()->glDeleteTextures(1, &screenDepth);
}

TEST_F(CanvasPassesGlTest, CaptureSizesOutsideTheLimitsGiveNull)
{
    GradientRig g(gl());
    const MeshRenderer::FrameInputs in = lowerHalfView(1, 1);
    // The smallest accepted size, just inside the lower limit that the zero sizes below fall
    // under.
    const QImage one = g.passes.captureView(&g.rig.meshRenderer, in, 1, 1);
    EXPECT_EQ(one.size(), QSize(1, 1));
    GLint maxRenderbuffer = 0;
    gl()->glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderbuffer);
    // The upper limit is asked of the driver, and each side is exceeded alone with the other at 1,
    // so the refusal must come from checking both dimensions and not from the total area.
    const std::pair<int, int> refused[] = {{0, 4}, {4, 0}, {-1, 4}, {maxRenderbuffer + 1, 1}, {1, maxRenderbuffer + 1}};
    for (const auto& [w, h] : refused)
        EXPECT_TRUE(g.passes.captureView(&g.rig.meshRenderer, in, w, h).isNull()) << w << " x " << h;
    // A missing mesh renderer is answered with a null image as well.
    EXPECT_TRUE(g.passes.captureView(nullptr, in, 4, 4).isNull());
}

} // namespace
} // namespace tsln::test
