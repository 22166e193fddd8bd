// Proves the GL harness: a real 4.5 core context runs a compute shader and reads back its output.
#include "support/GlTestContext.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_4_5_Core>

#include <vector>

namespace tsln::test {
namespace {

const char* kFillShader = R"(#version 450 core
layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba8, binding = 0) uniform writeonly image2D outImage;
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    imageStore(outImage, p, vec4(float(p.x) / 255.0, float(p.y) / 255.0, float(p.x + p.y) / 255.0, 1.0));
}
)";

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

TEST_F(GlHarnessTest, ContextIsFourFiveCore)
{
    const QSurfaceFormat format = GlTestContext::instance().context()->format();
    EXPECT_GE(format.majorVersion() * 10 + format.minorVersion(), 45);
    EXPECT_EQ(format.profile(), QSurfaceFormat::CoreProfile);
}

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
    gl()->glDispatchCompute(kSize / 8, kSize / 8, 1);
    gl()->glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT);

    std::vector<unsigned char> pixels(kSize * kSize * 4, 0xCD);
    gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl()->glGetTextureImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, GLsizei(pixels.size()), pixels.data());
    gl()->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl()->glUseProgram(0);
    gl()->glDeleteProgram(program);
    gl()->glDeleteTextures(1, &texture);

    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            const unsigned char* p = &pixels[(y * kSize + x) * 4];
            ASSERT_EQ(p[0], x) << "texel " << x << "," << y;
            ASSERT_EQ(p[1], y) << "texel " << x << "," << y;
            ASSERT_EQ(p[2], x + y) << "texel " << x << "," << y;
            ASSERT_EQ(p[3], 255) << "texel " << x << "," << y;
        }
    }
}

} // namespace
} // namespace tsln::test
