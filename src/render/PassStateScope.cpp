/*
 * Reads GL state on construction and writes it back on destruction, so nested scopes must end in
 * reverse order. The capability helper handles five enable flags, but its restore is an explicit
 * call rather than a destructor.
 */
#include "render/PassStateScope.h"

#include <QOpenGLFunctions_4_5_Core>

namespace tsln::render {

EnabledCapabilities::EnabledCapabilities(QOpenGLFunctions_4_5_Core* gl)
{
    for (int i = 0; i < 5; ++i)
        m_on[i] = gl->glIsEnabled(kCaps[i]);
}

void EnabledCapabilities::restore(QOpenGLFunctions_4_5_Core* gl) const
{
    for (int i = 0; i < 5; ++i) {
        if (m_on[i])
            gl->glEnable(kCaps[i]);
        else
            gl->glDisable(kCaps[i]);
    }
}

PassStateScope::PassStateScope(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl), m_caps(gl)
{
    m_gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_drawFbo);
    m_gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_readFbo);
    m_gl->glGetIntegerv(GL_VIEWPORT, m_viewport);
}

PassStateScope::~PassStateScope()
{
    // Draw and read are rebound separately because GL_FRAMEBUFFER would force both onto one
    // framebuffer.
    m_gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(m_drawFbo));
    m_gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(m_readFbo));
    m_gl->glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    m_caps.restore(m_gl);
}

} // namespace tsln::render
