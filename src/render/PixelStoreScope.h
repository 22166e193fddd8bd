#pragma once

#include <QtGui/qopengl.h>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// Sets the pack or unpack pixel-store state that one client-memory transfer needs and puts back
// whatever was set before: alignment, row length, skipped rows and pixels, and the pixel buffer
// binding (a bound pixel buffer would turn the client pointer into a buffer offset).
class PixelStoreScope
{
public:
    enum class Direction { Pack, Unpack };

    // `rowLength` is the buffer's row pitch in texels, 0 for rows as wide as the transfer.
    PixelStoreScope(QOpenGLFunctions_4_5_Core* gl, Direction direction, GLint alignment, GLint rowLength = 0);
    ~PixelStoreScope();
    PixelStoreScope(const PixelStoreScope&) = delete;
    PixelStoreScope& operator=(const PixelStoreScope&) = delete;

    // Row length in texels of a buffer whose rows lie `bytesPerLine` apart (QImage pads each line
    // to 32 bits, so a grey image 37 texels wide has rows 40 bytes apart).
    static GLint rowLengthOf(qsizetype bytesPerLine, int bytesPerTexel);

private:
    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    Direction m_direction;
    GLint m_alignment = 4;
    GLint m_rowLength = 0;
    GLint m_skipRows = 0;
    GLint m_skipPixels = 0;
    GLint m_buffer = 0;
};

} // namespace tsln::render
