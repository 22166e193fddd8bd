#pragma once

#include <QtGui/qopengl.h>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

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
    GLboolean m_blend = GL_FALSE;
    GLboolean m_depthTest = GL_FALSE;
    GLboolean m_scissor = GL_FALSE;
    GLboolean m_srgb = GL_FALSE;
    GLboolean m_cull = GL_FALSE;
};

} // namespace tsln::render
