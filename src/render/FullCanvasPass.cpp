/*
 * Creates clamp-to-edge textures and renders a single three-vertex triangle into them, mostly
 * through direct state access, which leaves the context's bindings alone. createTexture empties
 * the GL error queue first and reads it again at the end, so a refused allocation becomes name 0
 * instead of a half-made texture. ensureSquareTexture relies on that 0 to keep its caller's name
 * and size in step. draw owns a framebuffer and a vertex array for one call and changes context
 * state inside a PassStateScope.
 */
#include "render/FullCanvasPass.h"

#include "render/PassStateScope.h"

#include <QOpenGLFunctions_4_5_Core>

namespace tsln::render::fullcanvas {

GLint maxTextureSize(QOpenGLFunctions_4_5_Core* gl)
{
    GLint limit = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    return limit;
}

GLuint createTexture(QOpenGLFunctions_4_5_Core* gl, GLenum internalFormat, int width, int height, GLenum filter)
{
    if (!gl || width <= 0 || height <= 0)
        return 0;
    const GLint limit = maxTextureSize(gl);
    if (width > limit || height > limit)
        return 0;
    // Errors left by earlier GL calls would otherwise be taken for a failed allocation below and
    // cost a good texture.
    drainErrors(gl);
    GLuint tex = 0;
    gl->glCreateTextures(GL_TEXTURE_2D, 1, &tex);
    if (tex == 0)
        return 0;
    gl->glTextureStorage2D(tex, 1, internalFormat, width, height);
    gl->glTextureParameteri(tex, GL_TEXTURE_MIN_FILTER, GLint(filter));
    gl->glTextureParameteri(tex, GL_TEXTURE_MAG_FILTER, GLint(filter));
    gl->glTextureParameteri(tex, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTextureParameteri(tex, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (!noErrors(gl)) {
        gl->glDeleteTextures(1, &tex);
        return 0;
    }
    return tex;
}

GLuint ensureSquareTexture(QOpenGLFunctions_4_5_Core* gl, GLuint& tex, int& size, int wanted, GLenum format,
                           GLenum filter)
{
    if (tex != 0 && size == wanted)
        return tex;
    if (tex != 0)
        gl->glDeleteTextures(1, &tex);
    // Zeroed before the attempt: after a failure the next call finds tex 0 and tries again, even
    // for the same wanted size.
    size = 0;
    tex = createTexture(gl, format, wanted, wanted, filter);
    if (tex != 0)
        size = wanted;
    return tex;
}

void drainErrors(QOpenGLFunctions_4_5_Core* gl)
{
    // Bounded: a lost context keeps reporting an error forever.
    for (int i = 0; i < 64 && gl->glGetError() != GL_NO_ERROR; ++i) {
    }
}

bool noErrors(QOpenGLFunctions_4_5_Core* gl)
{
    bool clean = true;
    for (int i = 0; i < 64 && gl->glGetError() != GL_NO_ERROR; ++i)
        clean = false;
    return clean;
}

bool draw(QOpenGLFunctions_4_5_Core* gl, GLuint target, int width, int height, int units,
          const std::function<void()>& bind)
{
    if (!gl || target == 0 || width <= 0 || height <= 0 || !bind)
        return false;
    GLuint fbo = 0;
    GLuint vao = 0;
    gl->glCreateFramebuffers(1, &fbo);
    gl->glCreateVertexArrays(1, &vao);
    // Skips names that are 0, so it also serves the exit where just one of the two objects was
    // made.
    auto release = [&] {
        if (fbo != 0)
            gl->glDeleteFramebuffers(1, &fbo);
        if (vao != 0)
            gl->glDeleteVertexArrays(1, &vao);
    };
    if (fbo == 0 || vao == 0) {
        release();
        return false;
    }
    gl->glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, target, 0);
    gl->glNamedFramebufferDrawBuffer(fbo, GL_COLOR_ATTACHMENT0);
    if (gl->glCheckNamedFramebufferStatus(fbo, GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        release();
        return false;
    }
    {
        // Has its own block so that the previous framebuffer is bound again before release deletes
        // this one.
        PassStateScope state(gl);
        gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        gl->glViewport(0, 0, width, height);
        gl->glDisable(GL_BLEND);
        gl->glDisable(GL_DEPTH_TEST);
        gl->glDisable(GL_SCISSOR_TEST);
        gl->glDisable(GL_FRAMEBUFFER_SRGB);
        gl->glDisable(GL_CULL_FACE);
        for (int unit = 0; unit < units; ++unit)
            gl->glBindSampler(GLuint(unit), 0);
        bind();
        // A core profile draw needs a bound vertex array even without attributes. It is bound
        // after the callback, which may have bound another.
        gl->glBindVertexArray(vao);
        gl->glDrawArrays(GL_TRIANGLES, 0, 3);
        gl->glBindVertexArray(0);
        for (int unit = 0; unit < units; ++unit) {
            gl->glBindTextureUnit(GLuint(unit), 0);
            gl->glBindSampler(GLuint(unit), 0);
        }
        gl->glUseProgram(0);
    }
    release();
    return true;
}

} // namespace tsln::render::fullcanvas
