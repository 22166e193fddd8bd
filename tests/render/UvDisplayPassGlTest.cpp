// The UV display pass against a CPU statement of what each flag does, on a 2 x 2 texture drawn as
// an 8-pixel square into a 16 x 16 target.
#include "render/UvDisplayPass.h"

#include "render/GlTextureTestUtil.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cmath>
#include <string>

namespace tsln::render {
namespace {

using UvDisplayPassGlTest = test::GlTest;

constexpr int kTarget = 16;
// The square covers pixels 4 to 11 on both axes and leaves a border 4 pixels wide that must stay
// clear. Eight pixels over two texels make 4 pixels per texel, the divisor used in the comparison
// below.
constexpr int kSquareLeft = 4, kSquareTop = 4, kSquareSide = 8;

// format is the storage format, while layout describes the bytes in texels. Nearest filtering
// gives each pixel the value of a single texel, so the expected picture needs no interpolation.
GLuint texture2x2(QOpenGLFunctions_4_5_Core* gl, GLenum format, GLenum layout, const unsigned char* texels)
{
    const GLuint tex = test::makeTexture(gl, format, 2, 2);
    gl->glTextureParameteri(tex, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTextureParameteri(tex, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    test::writeTight(gl, tex, 2, 2, layout, GL_UNSIGNED_BYTE, texels);
    return tex;
}

struct Rgba
{
    double r, g, b, a;
};

TEST_F(UvDisplayPassGlTest, FlagsMatchTheirCpuStatement)
{
    // Texel (column, row) of each 2 x 2 input, row 0 shown at the top of the square.
    const unsigned char source[16] = {200, 10, 60, 255, 30, 220, 90, 255, 128, 128, 128, 255, 5, 250, 0, 255};
    // One byte per texel in the order of source: left to right, row 0 first.
    const unsigned char coverage[4] = {255, 0, 255, 255};
    const unsigned char selection[4] = {255, 0, 128, 255};
    const GLuint sourceTex = texture2x2(gl(), GL_RGBA8, GL_RGBA, source);
    const GLuint coverageTex = texture2x2(gl(), GL_R8, GL_RED, coverage);
    const GLuint selectionTex = texture2x2(gl(), GL_R8, GL_RED, selection);

    UvDisplayPass pass(gl());
    ASSERT_TRUE(pass.initialize());
    const GLuint target = test::makeTexture(gl(), GL_RGBA8, kTarget, kTarget);
    GLuint fbo = 0;
    gl()->glCreateFramebuffers(1, &fbo);
    gl()->glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, target, 0);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    gl()->glViewport(0, 0, kTarget, kTarget);
    // Enabled beforehand so that the check after each draw can tell a pass that restores blending
    // from one that leaves it off.
    gl()->glEnable(GL_BLEND);

    struct Case
    {
        const char* what;
        UvDisplayPass::Flags flags;
        bool withSource;
    };
    // The flags are given by position: srgbGamma, hasUvMask, isScalarRed, hasSelection. A change
    // to their order in the struct would need these rows changed too.
    const Case cases[] = {
        {"plain", {}, true},
        {"scalar", {false, false, true, false}, true},
        {"gamma", {true, false, false, false}, true},
        {"selection", {false, false, false, true}, true},
        {"coverage", {false, true, false, false}, true},
        {"all", {true, true, true, true}, true},
        {"empty square", {}, false},
    };
    // Each case also with culling on, as the 3D renderer leaves it in its context.
    for (const bool culling : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (culling ? " with culling on" : ""));
            if (culling)
                gl()->glEnable(GL_CULL_FACE);
            else
                gl()->glDisable(GL_CULL_FACE);
            // Everything outside the square is expected to be zero in all four components, so a
            // draw that spills over the border shows up.
            gl()->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            gl()->glClear(GL_COLOR_BUFFER_BIT);
            UvDisplayPass::Draw draw;
            // With no source texture the square is expected to show kFallbackTexel instead.
            draw.source = c.withSource ? sourceTex : 0;
            draw.coverage = c.flags.hasUvMask ? coverageTex : 0;
            draw.selection = c.flags.hasSelection ? selectionTex : 0;
            draw.flags = c.flags;
            pass.drawSquare(QRectF(kSquareLeft, kSquareTop, kSquareSide, kSquareSide), kTarget, kTarget,
                            &draw, 1);
            EXPECT_TRUE(gl()->glIsEnabled(GL_BLEND)) << "the pass restores blending";
            EXPECT_EQ(gl()->glIsEnabled(GL_CULL_FACE), GLboolean(culling)) << "the pass restores culling";
            const std::vector<uint8_t> pixels =
                test::readTight(gl(), target, kTarget, kTarget, GL_RGBA, GL_UNSIGNED_BYTE, 4);

            for (int glRow = 0; glRow < kTarget; ++glRow) {
                for (int x = 0; x < kTarget; ++x) {
                    // The pixels come back with the bottom row first, while the square is placed
                    // with y running down, so glRow 0 is y = 15.
                    const int y = kTarget - 1 - glRow; // widget rows run down
                    const uint8_t* got = &pixels[size_t(4 * (glRow * kTarget + x))];
                    const bool inside = x >= kSquareLeft && x < kSquareLeft + kSquareSide &&
                                        y >= kSquareTop && y < kSquareTop + kSquareSide;
                    Rgba want{0, 0, 0, 0};
                    if (inside) {
                        // Pixel (9, 5) gives row (5 - 4) / 4 = 0 and column (9 - 4) / 4 = 1, so
                        // texel 1 with the colour 30, 220, 90.
                        const int texel = ((y - kSquareTop) / 4) * 2 + (x - kSquareLeft) / 4;
                        const unsigned char* s =
                            c.withSource ? &source[4 * texel] : UvDisplayPass::kFallbackTexel.data();
                        // Alpha starts at 1 and not at the source's own alpha; only coverage
                        // changes it, in the last step.
                        want = {s[0] / 255.0, s[1] / 255.0, s[2] / 255.0, 1.0};
                        // The order of the steps counts when several flags are set: red is spread
                        // first, then gamma is applied, then the selection dims the result.
                        // Dimming before gamma would raise k to the power 1 / 2.2 as well and give
                        // a brighter pixel.
                        if (c.flags.isScalarRed)
                            want = {want.r, want.r, want.r, 1.0};
                        if (c.flags.srgbGamma)
                            want = {std::pow(want.r, 1 / 2.2), std::pow(want.g, 1 / 2.2),
                                    std::pow(want.b, 1 / 2.2), 1.0};
                        if (c.flags.hasSelection) {
                            // An unselected texel keeps 0.4 of its brightness and a fully selected
                            // one all of it; 128 gives 0.4 + 0.6 * 128 / 255, about 0.70.
                            const double k = 0.4 + 0.6 * selection[texel] / 255.0;
                            want = {want.r * k, want.g * k, want.b * k, 1.0};
                        }
                        // Coverage replaces alpha and leaves the colour alone: texel 1 has
                        // coverage 0 and still has to show its red, green and blue.
                        if (c.flags.hasUvMask)
                            want.a = coverage[texel] / 255.0;
                    }
                    const double wanted[4] = {want.r, want.g, want.b, want.a};
                    // The limit is 1.5 steps of 255, which leaves room for rounding to 8 bits and
                    // for small differences in the power function.
                    for (int k = 0; k < 4; ++k)
                        ASSERT_NEAR(got[k], wanted[k] * 255.0, 1.5)
                            << "pixel " << x << "," << y << " component " << k;
                }
            }
        }

    // Puts blending and culling back to GL's defaults, since the last round of the loop leaves
    // both enabled.
    gl()->glDisable(GL_BLEND);
    gl()->glDisable(GL_CULL_FACE);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl()->glDeleteFramebuffers(1, &fbo);
    const GLuint textures[4] = {sourceTex, coverageTex, selectionTex, target};
    gl()->glDeleteTextures(4, textures);
    pass.shutdown();
    EXPECT_FALSE(pass.isReady());
}

} // namespace
} // namespace tsln::render
