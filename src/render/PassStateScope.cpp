#include "render/PassStateScope.h"

#include <QOpenGLFunctions_4_5_Core>

namespace tsln::render {
namespace {

void setEnabled(QOpenGLFunctions_4_5_Core* gl, GLenum cap, GLboolean on)
{
    if (on)
        gl->glEnable(cap);
    else
        gl->glDisable(cap);
}

} // namespace

PassStateScope::PassStateScope(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl)
{
    m_gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_drawFbo);
    m_gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_readFbo);
    m_gl->glGetIntegerv(GL_VIEWPORT, m_viewport);
    m_blend = m_gl->glIsEnabled(GL_BLEND);
    m_depthTest = m_gl->glIsEnabled(GL_DEPTH_TEST);
    m_scissor = m_gl->glIsEnabled(GL_SCISSOR_TEST);
    m_srgb = m_gl->glIsEnabled(GL_FRAMEBUFFER_SRGB);
    m_cull = m_gl->glIsEnabled(GL_CULL_FACE);
}

PassStateScope::~PassStateScope()
{
    m_gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(m_drawFbo));
    m_gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(m_readFbo));
    m_gl->glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    setEnabled(m_gl, GL_BLEND, m_blend);
    setEnabled(m_gl, GL_DEPTH_TEST, m_depthTest);
    setEnabled(m_gl, GL_SCISSOR_TEST, m_scissor);
    setEnabled(m_gl, GL_FRAMEBUFFER_SRGB, m_srgb);
    setEnabled(m_gl, GL_CULL_FACE, m_cull);
}

} // namespace tsln::render
