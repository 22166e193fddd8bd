/*
 * Queries the pixel-store state, sets it for one transfer and writes the saved values back on
 * destruction. A lookup by direction picks the pack or unpack enums, so both directions run the
 * same code. A null gl makes constructor and destructor do nothing.
 */
#include "render/PixelStoreScope.h"

#include <QOpenGLFunctions_4_5_Core>

namespace tsln::render {

namespace {

struct Names {
    GLenum alignment, rowLength, skipRows, skipPixels, bufferTarget, bufferBinding;
};

Names namesOf(PixelStoreScope::Direction direction)
{
    if (direction == PixelStoreScope::Direction::Pack)
        return {GL_PACK_ALIGNMENT, GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS,
                GL_PIXEL_PACK_BUFFER, GL_PIXEL_PACK_BUFFER_BINDING};
    return {GL_UNPACK_ALIGNMENT, GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
            GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING};
}

} // namespace

PixelStoreScope::PixelStoreScope(QOpenGLFunctions_4_5_Core* gl, Direction direction, GLint alignment,
                                 GLint rowLength)
    : m_gl(gl), m_direction(direction)
{
    if (!m_gl)
        return;
    const Names n = namesOf(direction);
    m_gl->glGetIntegerv(n.alignment, &m_alignment);
    m_gl->glGetIntegerv(n.rowLength, &m_rowLength);
    m_gl->glGetIntegerv(n.skipRows, &m_skipRows);
    m_gl->glGetIntegerv(n.skipPixels, &m_skipPixels);
    m_gl->glGetIntegerv(n.bufferBinding, &m_buffer);
    m_gl->glPixelStorei(n.alignment, alignment);
    m_gl->glPixelStorei(n.rowLength, rowLength);
    m_gl->glPixelStorei(n.skipRows, 0);
    m_gl->glPixelStorei(n.skipPixels, 0);
    if (m_buffer != 0)
        m_gl->glBindBuffer(n.bufferTarget, 0);
}

PixelStoreScope::~PixelStoreScope()
{
    if (!m_gl)
        return;
    const Names n = namesOf(m_direction);
    m_gl->glPixelStorei(n.alignment, m_alignment);
    m_gl->glPixelStorei(n.rowLength, m_rowLength);
    m_gl->glPixelStorei(n.skipRows, m_skipRows);
    m_gl->glPixelStorei(n.skipPixels, m_skipPixels);
    // Rebound even when it was 0, because code inside the scope may have bound a buffer of its
    // own.
    m_gl->glBindBuffer(n.bufferTarget, GLuint(m_buffer));
}

// Rows 52 bytes apart give 52 at one byte per texel, and 200 bytes give 50 at four. The division
// drops any remainder, so the pitch has to be a whole number of texels; a result of 0 makes GL use
// the transfer's width.
GLint PixelStoreScope::rowLengthOf(qsizetype bytesPerLine, int bytesPerTexel)
{
    return bytesPerTexel > 0 ? GLint(bytesPerLine / bytesPerTexel) : 0;
}

} // namespace tsln::render
