// Proves the GL harness: a real 4.5 core context runs a compute shader and reads back its output.
#include "support/GlTestContext.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_4_5_Core>

#include <string>
#include <vector>

namespace tsln::test {
namespace {

// Each texel stores its own coordinates, divided by 255 so that rgba8 turns them back into whole
// bytes: texel (3, 5) reads back as 3, 5, 8, 255.
const char* kFillShader = R"(#version 450 core
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba8, binding = 0) uniform writeonly image2D outImage;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    imageStore(outImage, p, vec4(float(p.x) / 255.0, float(p.y) / 255.0, float(p.x + p.y) / 255.0, 1.0));
}
)";

// Returns a linked program the caller must delete, or 0 with the driver's message in `log`. `log`
// is written only on failure and must not be null.
GLuint buildCompute(QOpenGLFunctions_4_5_Core* gl, const char* source, std::string* log)
{
    GLuint shader = gl->glCreateShader(GL_COMPUTE_SHADER);
    gl->glShaderSource(shader, 1, &source, nullptr);
    gl->glCompileShader(shader);
    GLint ok = 0;
    gl->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char buffer[2048] = {};
        gl->glGetShaderInfoLog(shader, sizeof(buffer), nullptr, buffer);
        *log = buffer;
        gl->glDeleteShader(shader);
        return 0;
    }
    GLuint program = gl->glCreateProgram();
    gl->glAttachShader(program, shader);
    gl->glLinkProgram(program);
    // The shader is still attached, so this only marks it; GL frees it together with the program.
    gl->glDeleteShader(shader);
    gl->glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buffer[2048] = {};
        gl->glGetProgramInfoLog(program, sizeof(buffer), nullptr, buffer);
        *log = buffer;
        gl->glDeleteProgram(program);
        return 0;
    }
    return program;
}

using GlHarnessTest = GlTest;

// Checks the format the context was really given, not the one asked for. The version is folded
// into one number, so 4.5 gives 45 and 4.6 gives 46, and both pass.
TEST_F(GlHarnessTest, ContextIsFourFiveCore)
{
    const QSurfaceFormat format = GlTestContext::instance().context()->format();
    EXPECT_GE(format.majorVersion() * 10 + format.minorVersion(), 45);
    EXPECT_EQ(format.profile(), QSurfaceFormat::CoreProfile);
}

// Runs the whole path once: compile, dispatch, barrier, read back. The largest value expected in a
// colour channel is 15 + 15 = 30, so no channel clamps.
TEST_F(GlHarnessTest, ComputeShaderWritesRgba8TextureReadBackTexelForTexel)
{
    constexpr int kSize = 16;
    std::string log;
    GLuint program = buildCompute(gl(), kFillShader, &log);
    ASSERT_NE(program, 0u) << log;

    GLuint texture = 0;
    gl()->glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    gl()->glTextureStorage2D(texture, 1, GL_RGBA8, kSize, kSize);
    gl()->glBindImageTexture(0, texture, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
    gl()->glUseProgram(program);
    // 16 / 8 gives 2 by 2 groups of 8 by 8 invocations, one for each of the 256 texels. kSize has
    // to stay a multiple of 8, or the division would leave the last rows and columns unwritten.
    gl()->glDispatchCompute(kSize / 8, kSize / 8, 1);
    // Image writes from a shader are not ordered before a texture read by themselves; this bit
    // makes them visible to glGetTextureImage.
    gl()->glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);

    // The filler 0xCD is 205, which no channel expects, so a readback that wrote nothing fails at
    // the first texel.
    std::vector<unsigned char> pixels(kSize * kSize * 4, 0xCD);
    gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl()->glGetTextureImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(pixels.size()), pixels.data());
    gl()->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl()->glUseProgram(0);
    gl()->glDeleteProgram(program);
    gl()->glDeleteTextures(1, &texture);

    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Rows are packed without gaps, four bytes a texel: texel (3, 5) starts at byte (5 *
            // 16 + 3) * 4 = 332.
            const unsigned char* p = &pixels[(y * kSize + x) * 4];
            ASSERT_EQ(p[0], x) << "texel " << x << "," << y;
            ASSERT_EQ(p[1], y) << "texel " << x << "," << y;
            ASSERT_EQ(p[2], x + y) << "texel " << x << "," << y;
            ASSERT_EQ(p[3], 255) << "texel " << x << "," << y;
        }
    }
}

// What one test leaves in the shared context is put back before the next: the capabilities, masks,
// bindings and pixel store a later draw, upload or read would otherwise run on.
TEST_F(GlHarnessTest, StateATestLeavesIsPutBackForTheNext)
{
    // The glCreate calls make the objects without binding them, so the only bindings that change
    // are the ones made below.
    GLuint sampler = 0, buffer = 0, framebuffer = 0;
    gl()->glCreateSamplers(1, &sampler);
    gl()->glCreateBuffers(1, &buffer);
    gl()->glCreateFramebuffers(1, &framebuffer);
    gl()->glEnable(GL_CULL_FACE);
    gl()->glEnable(GL_SCISSOR_TEST);
    gl()->glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
    gl()->glFrontFace(GL_CW);
    gl()->glBlendFuncSeparate(GL_ZERO, GL_ONE, GL_ZERO, GL_ONE);
    gl()->glPixelStorei(GL_UNPACK_ROW_LENGTH, 7);
    gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl()->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    gl()->glBindSampler(3, sampler);
    // Only the draw target is bound, which is why the read framebuffer is missing from the
    // expected names.
    gl()->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    gl()->glActiveTexture(GL_TEXTURE5);

    // The names come back in the order of the harness's state list, not in the order of the calls
    // above, so reordering that list means reordering `expected`.
    const std::vector<std::string> named = GlTestContext::instance().restoreFreshState();
    const std::vector<std::string> expected = {"GL_CULL_FACE",
                                               "GL_SCISSOR_TEST",
                                               "GL_COLOR_WRITEMASK",
                                               "GL_FRONT_FACE",
                                               "blend function",
                                               "draw framebuffer",
                                               "pixel unpack buffer",
                                               "active texture unit",
                                               "GL_PACK_ALIGNMENT",
                                               "GL_UNPACK_ROW_LENGTH",
                                               "sampler bound to texture unit 3"};
    EXPECT_EQ(named, expected);
    EXPECT_TRUE(GlTestContext::instance().restoreFreshState().empty()) << "all of it was put back";
    // Asks GL directly, so the check does not rest on the harness's own reading of the state.
    EXPECT_FALSE(gl()->glIsEnabled(GL_CULL_FACE));
    // Starting at -1 keeps a query that writes nothing from passing as the expected 0.
    GLint rowLength = -1, unpackBuffer = -1;
    gl()->glGetIntegerv(GL_UNPACK_ROW_LENGTH, &rowLength);
    gl()->glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer);
    EXPECT_EQ(rowLength, 0);
    EXPECT_EQ(unpackBuffer, 0);

    // Deleted only after the checks: deleting a bound object resets its binding to 0, which would
    // hide a binding the harness had failed to restore.
    gl()->glDeleteSamplers(1, &sampler);
    gl()->glDeleteBuffers(1, &buffer);
    gl()->glDeleteFramebuffers(1, &framebuffer);
}

} // namespace
} // namespace tsln::test
