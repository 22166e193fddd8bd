/*
 * Draws flat textures into a square of the bound framebuffer with one program and one four-vertex
 * strip. initialize builds the program, quad, uniform buffers and fallback texture once;
 * drawSquare then uploads the square's placement one time and, for each entry, its flags and three
 * textures before drawing. The program name doubles as the ready flag: drawSquare returns at once
 * while it is 0, and shutdown sets it back to 0 so that initialize can build everything again.
 */
#include "render/UvDisplayPass.h"

#include "render/GlShaderUtil.h"

#include <QOpenGLFunctions_4_5_Core>

namespace tsln::render {

namespace {

// Eight floats, the size of the `rect` array drawSquare uploads; the fragment block below is four
// 32-bit integers. The storage is immutable, so a change to either array must change its size
// here.
constexpr GLsizeiptr kVertexUboBytes = 32;
constexpr GLsizeiptr kFragmentUboBytes = 16;

} // namespace

bool UvDisplayPass::initialize()
{
    // A second call returns true without creating anything; without GL functions the result is
    // false.
    if (m_program || !m_gl)
        return m_program != 0;
    m_program = glutil::buildGraphicsProgram(m_gl, QStringLiteral(":/shaders/uv_display.vert"),
                                             QStringLiteral(":/shaders/uv_display.frag"), "uv_display");
    if (!m_program)
        return false;

    // Corners in strip order, so vertices 0-1-2 and 1-2-3 form the two triangles; two floats a
    // vertex give the stride of 8 bytes.
    const float quad[8] = {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    m_gl->glCreateBuffers(1, &m_quadBuffer);
    m_gl->glNamedBufferStorage(m_quadBuffer, sizeof(quad), quad, 0);
    m_gl->glCreateVertexArrays(1, &m_vao);
    m_gl->glVertexArrayVertexBuffer(m_vao, 0, m_quadBuffer, 0, 2 * sizeof(float));
    m_gl->glEnableVertexArrayAttrib(m_vao, 0);
    m_gl->glVertexArrayAttribFormat(m_vao, 0, 2, GL_FLOAT, GL_FALSE, 0);
    m_gl->glVertexArrayAttribBinding(m_vao, 0, 0);

    m_gl->glCreateBuffers(1, &m_vertexUbo);
    m_gl->glNamedBufferStorage(m_vertexUbo, kVertexUboBytes, nullptr, GL_DYNAMIC_STORAGE_BIT);
    m_gl->glCreateBuffers(1, &m_fragmentUbo);
    m_gl->glNamedBufferStorage(m_fragmentUbo, kFragmentUboBytes, nullptr, GL_DYNAMIC_STORAGE_BIT);

    m_gl->glCreateTextures(GL_TEXTURE_2D, 1, &m_fallbackTex);
    m_gl->glTextureStorage2D(m_fallbackTex, 1, GL_RGBA8, 1, 1);
    m_gl->glTextureSubImage2D(m_fallbackTex, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, kFallbackTexel.data());
    m_gl->glTextureParameteri(m_fallbackTex, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    m_gl->glTextureParameteri(m_fallbackTex, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return true;
}

void UvDisplayPass::shutdown()
{
    if (!m_gl)
        return;
    if (m_program)
        m_gl->glDeleteProgram(m_program);
    if (m_vao)
        m_gl->glDeleteVertexArrays(1, &m_vao);
    const GLuint buffers[3] = {m_quadBuffer, m_vertexUbo, m_fragmentUbo};
    for (GLuint buffer : buffers)
        if (buffer)
            m_gl->glDeleteBuffers(1, &buffer);
    if (m_fallbackTex)
        m_gl->glDeleteTextures(1, &m_fallbackTex);
    // With the names at 0 a second shutdown deletes nothing and isReady turns false.
    m_program = m_vao = m_quadBuffer = m_vertexUbo = m_fragmentUbo = m_fallbackTex = 0;
}

void UvDisplayPass::drawSquare(const QRectF& square, int framebufferWidth, int framebufferHeight,
                               const Draw* draws, int count)
{
    if (!m_program || framebufferWidth <= 0 || framebufferHeight <= 0 || !draws || count <= 0)
        return;
    // The square is wound clockwise on screen (its rows run down): culling, as a 3D pass of the
    // same context leaves it on, would drop it.
    const GLboolean depthWasOn = m_gl->glIsEnabled(GL_DEPTH_TEST);
    const GLboolean blendWasOn = m_gl->glIsEnabled(GL_BLEND);
    const GLboolean cullWasOn = m_gl->glIsEnabled(GL_CULL_FACE);
    m_gl->glDisable(GL_DEPTH_TEST);
    m_gl->glDisable(GL_BLEND);
    m_gl->glDisable(GL_CULL_FACE);

    // Two groups of four floats: left, top, width and height, then the framebuffer size padded
    // with two zeros to fill the block's 32 bytes.
    const float rect[8] = {float(square.left()),
                           float(square.top()),
                           float(square.width()),
                           float(square.height()),
                           float(framebufferWidth),
                           float(framebufferHeight),
                           0.0f,
                           0.0f};
    m_gl->glNamedBufferSubData(m_vertexUbo, 0, sizeof(rect), rect);
    m_gl->glUseProgram(m_program);
    m_gl->glBindBufferBase(GL_UNIFORM_BUFFER, 0, m_vertexUbo);
    m_gl->glBindBufferBase(GL_UNIFORM_BUFFER, 1, m_fragmentUbo);
    m_gl->glBindVertexArray(m_vao);
    for (int i = 0; i < count; ++i) {
        const Draw& d = draws[i];
        const GLint flags[4] = {d.flags.srgbGamma, d.flags.hasUvMask, d.flags.isScalarRed,
                                d.flags.hasSelection};
        // Rewritten between draws; GL keeps uploads and draws in order, so each draw reads its own
        // flags. With blending off, a later entry replaces the pixels of an earlier one.
        m_gl->glNamedBufferSubData(m_fragmentUbo, 0, sizeof(flags), flags);
        m_gl->glBindTextureUnit(0, d.source ? d.source : m_fallbackTex);
        m_gl->glBindTextureUnit(1, d.coverage ? d.coverage : m_fallbackTex);
        m_gl->glBindTextureUnit(2, d.selection ? d.selection : m_fallbackTex);
        m_gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    m_gl->glBindVertexArray(0);
    m_gl->glUseProgram(0);
    for (GLuint unit = 0; unit < 3; ++unit)
        m_gl->glBindTextureUnit(unit, 0);
    m_gl->glBindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
    m_gl->glBindBufferBase(GL_UNIFORM_BUFFER, 1, 0);
    if (depthWasOn)
        m_gl->glEnable(GL_DEPTH_TEST);
    if (blendWasOn)
        m_gl->glEnable(GL_BLEND);
    if (cullWasOn)
        m_gl->glEnable(GL_CULL_FACE);
}

} // namespace tsln::render
