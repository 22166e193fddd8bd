/*
 * Gives renderer tests an off-screen framebuffer whose attachments are made and attached by name,
 * without binding them. Call create once with a current context, and destroy while that context is
 * still current: there is no destructor, and a second create would overwrite the names of the
 * first objects. The function table is borrowed and must outlive the target.
 */
#pragma once

#include <QOpenGLFunctions_4_5_Core>

namespace tsln::test {

// An RGBA8 colour texture with a depth-stencil buffer, size x size, that renderer frames draw into.
struct RendererTestTarget
{
    void create(QOpenGLFunctions_4_5_Core* functions, int side)
    {
        gl = functions;
        size = side;
        gl->glCreateFramebuffers(1, &fbo);
        gl->glCreateTextures(GL_TEXTURE_2D, 1, &color);
        gl->glTextureStorage2D(color, 1, GL_RGBA8, size, size);
        gl->glCreateRenderbuffers(1, &depth);
        gl->glNamedRenderbufferStorage(depth, GL_DEPTH24_STENCIL8, size, size);
        gl->glNamedFramebufferTexture(fbo, GL_COLOR_ATTACHMENT0, color, 0);
        gl->glNamedFramebufferRenderbuffer(fbo, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    }

    void destroy()
    {
        if (!gl)
            return;
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl->glDeleteFramebuffers(1, &fbo);
        gl->glDeleteTextures(1, &color);
        gl->glDeleteRenderbuffers(1, &depth);
        // Zeroed names make a second destroy harmless, since GL ignores deletes of name 0.
        fbo = color = depth = 0;
    }

    QOpenGLFunctions_4_5_Core* gl = nullptr;
    int size = 0;
    GLuint fbo = 0, color = 0, depth = 0;
};

} // namespace tsln::test
