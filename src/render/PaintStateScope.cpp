/*
 * Reads the pass-related GL state from the context when the scope opens and writes it back when
 * the scope closes, so a pass may return early from its block without restoring anything itself.
 */
#include "render/PaintStateScope.h"
#include "render/GlShaderUtil.h"

#include <QOpenGLFunctions_4_5_Core>

namespace tsln::render {

PaintStateScope::PaintStateScope(QOpenGLFunctions_4_5_Core* gl, GLuint exitFramebuffer, GLint exitViewportW,
                                 GLint exitViewportH)
    : m_gl(gl), m_exitFramebuffer(exitFramebuffer), m_exitViewportW(exitViewportW), m_exitViewportH(exitViewportH),
      m_caps(gl)
{
    // The unindexed query reports draw buffer 0, and glColorMask on exit sets that mask for every
    // draw buffer.
    gl->glGetBooleanv(GL_COLOR_WRITEMASK, m_colorMask);
    gl->glGetBooleanv(GL_DEPTH_WRITEMASK, &m_depthMask);
    gl->glGetIntegerv(GL_BLEND_SRC_RGB, &m_blendSrcRgb);
    gl->glGetIntegerv(GL_BLEND_DST_RGB, &m_blendDstRgb);
    gl->glGetIntegerv(GL_BLEND_SRC_ALPHA, &m_blendSrcAlpha);
    gl->glGetIntegerv(GL_BLEND_DST_ALPHA, &m_blendDstAlpha);
    gl->glGetIntegerv(GL_BLEND_EQUATION_RGB, &m_blendEqRgb);
    gl->glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &m_blendEqAlpha);
    gl->glGetIntegerv(GL_CURRENT_PROGRAM, &m_program);
    gl->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &m_vao);
    gl->glGetIntegerv(GL_VIEWPORT, m_viewport);
    gl->glGetIntegerv(GL_SCISSOR_BOX, m_scissor);
}

PaintStateScope::~PaintStateScope()
{
    QOpenGLFunctions_4_5_Core* gl = m_gl;
    m_caps.restore(gl);
    gl->glScissor(m_scissor[0], m_scissor[1], m_scissor[2], m_scissor[3]);
    gl->glColorMask(m_colorMask[0], m_colorMask[1], m_colorMask[2], m_colorMask[3]);
    gl->glDepthMask(m_depthMask);
    gl->glBlendFuncSeparate(GLenum(m_blendSrcRgb), GLenum(m_blendDstRgb), GLenum(m_blendSrcAlpha),
                            GLenum(m_blendDstAlpha));
    gl->glBlendEquationSeparate(GLenum(m_blendEqRgb), GLenum(m_blendEqAlpha));
    glutil::restoreProgram(gl, GLuint(m_program));
    gl->glBindVertexArray(GLuint(m_vao));
    // The binding found on entry is not queried, so the caller must name the one to leave bound;
    // GL_FRAMEBUFFER sets the read binding as well as the draw binding.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, m_exitFramebuffer);
    // One side alone is not enough: 1920 by 0 falls back to the viewport remembered on entry,
    // including its x and y offset.
    if (m_exitViewportW > 0 && m_exitViewportH > 0)
        gl->glViewport(0, 0, m_exitViewportW, m_exitViewportH);
    else
        gl->glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
}

} // namespace tsln::render
