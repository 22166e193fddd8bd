#pragma once

#include "render/PassStateScope.h"

#include <QtGui/qopengl.h>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// Remembers the fixed-function state a paint pass sets and puts it back when it goes: face culling,
// depth test, blending with its functions and equations, framebuffer sRGB, the scissor test, the
// scissor box, the colour and depth write masks, the bound program and vertex array, and the viewport. On exit the
// draw framebuffer becomes `exitFramebuffer` and, when both sides are above 0, the viewport becomes
// (0, 0, exitViewportW, exitViewportH) instead of the remembered one.
class PaintStateScope
{
public:
    PaintStateScope(QOpenGLFunctions_4_5_Core* gl, GLuint exitFramebuffer, GLint exitViewportW, GLint exitViewportH);
    ~PaintStateScope();
    PaintStateScope(const PaintStateScope&) = delete;
    PaintStateScope& operator=(const PaintStateScope&) = delete;

private:
    QOpenGLFunctions_4_5_Core* m_gl;
    GLuint m_exitFramebuffer;
    GLint m_exitViewportW;
    GLint m_exitViewportH;
    EnabledCapabilities m_caps;
    GLboolean m_colorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLboolean m_depthMask = GL_TRUE;
    GLint m_blendSrcRgb = GL_ONE;
    GLint m_blendDstRgb = GL_ZERO;
    GLint m_blendSrcAlpha = GL_ONE;
    GLint m_blendDstAlpha = GL_ZERO;
    GLint m_blendEqRgb = GL_FUNC_ADD;
    GLint m_blendEqAlpha = GL_FUNC_ADD;
    GLint m_program = 0;
    GLint m_vao = 0;
    GLint m_viewport[4] = {0, 0, 0, 0};
    GLint m_scissor[4] = {0, 0, 0, 0};
};

} // namespace tsln::render
