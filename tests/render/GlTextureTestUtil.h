#pragma once

#include "support/GlTestContext.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QtGui/qopengl.h>

#include <cstdint>
#include <string>
#include <vector>

class QOpenGLFunctions_4_5_Core;

// Plain GL helpers for texture tests: an independent way in and out of a texture (tightly packed,
// explicit pixel-store state), and a pixel-store state that no transfer should rely on.
namespace tsln::test {

GLuint makeTexture(QOpenGLFunctions_4_5_Core* gl, GLenum internalFormat, int width, int height);

// Tightly packed level-0 read and write with explicit alignment 1 and no row length.
std::vector<uint8_t> readTight(QOpenGLFunctions_4_5_Core* gl, GLuint tex, int width, int height, GLenum format,
                               GLenum type, int bytesPerTexel);
void writeTight(QOpenGLFunctions_4_5_Core* gl, GLuint tex, int width, int height, GLenum format, GLenum type,
                const void* data);
// Level 0 of a square texture as floats: RGBA when `components` is 4, else red only.
std::vector<float> readFloats(QOpenGLFunctions_4_5_Core* gl, GLuint tex, int res, int components);

// Sets odd alignment, row length and skips for packing and unpacking and binds a pixel buffer to
// both targets; `describe` returns the current state and `reset` restores GL's defaults.
struct HostilePixelStore {
    explicit HostilePixelStore(QOpenGLFunctions_4_5_Core* gl);
    ~HostilePixelStore();
    std::string describe() const;
    std::string expected() const { return m_expected; }

private:
    QOpenGLFunctions_4_5_Core* m_gl;
    GLuint m_buffer = 0;
    std::string m_expected;
};

// GL test fixture that deletes the textures a test made through texture() when it ends, and reads
// texture parameters. Inline, as the helpers of this folder are also linked into its binary without
// a GL context.
class GlTextureTest : public GlTest
{
protected:
    void TearDown() override
    {
        for (GLuint tex : m_textures)
            gl()->glDeleteTextures(1, &tex);
        m_textures.clear();
        GlTest::TearDown();
    }
    GLuint texture(GLenum internalFormat, int res)
    {
        m_textures.push_back(makeTexture(gl(), internalFormat, res, res));
        return m_textures.back();
    }
    GLint param(GLuint texture, GLenum name)
    {
        GLint v = 0;
        gl()->glGetTextureParameteriv(texture, name, &v);
        return v;
    }
    // A parameter of level 0.
    GLint levelParam(GLuint texture, GLenum name)
    {
        GLint v = 0;
        gl()->glGetTextureLevelParameteriv(texture, 0, name, &v);
        return v;
    }

private:
    std::vector<GLuint> m_textures;
};

} // namespace tsln::test
