#pragma once

#include <QtGui/qopengl.h>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// The on/off state of the capabilities passes toggle: blending, depth test, scissor test, framebuffer
// sRGB and face culling. The state scopes of the passes share it.
class EnabledCapabilities
{
public:
    explicit EnabledCapabilities(QOpenGLFunctions_4_5_Core* gl);
    void restore(QOpenGLFunctions_4_5_Core* gl) const;

private:
    static constexpr GLenum kCaps[5] = {GL_BLEND, GL_DEPTH_TEST, GL_SCISSOR_TEST, GL_FRAMEBUFFER_SRGB,
                                        GL_CULL_FACE};
    GLboolean m_on[5] = {GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE};
};

// Remembers what the renderer's own full-canvas and capture passes change and puts it back when it
// goes: the draw and read framebuffer bindings, the viewport, and whether blending, depth test,
// scissor test, framebuffer sRGB and face culling are enabled. The passes bind and disable freely
// inside it.
class PassStateScope
{
public:
    explicit PassStateScope(QOpenGLFunctions_4_5_Core* gl);
    ~PassStateScope();
    PassStateScope(const PassStateScope&) = delete;
    PassStateScope& operator=(const PassStateScope&) = delete;

    GLuint drawFramebuffer() const { return GLuint(m_drawFbo); }
    const GLint* viewport() const { return m_viewport; }

private:
    QOpenGLFunctions_4_5_Core* m_gl;
    GLint m_drawFbo = 0;
    GLint m_readFbo = 0;
    GLint m_viewport[4] = {0, 0, 0, 0};
    EnabledCapabilities m_caps;
};

} // namespace tsln::render
