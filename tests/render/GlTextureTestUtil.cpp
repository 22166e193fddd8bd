/*
 * Creates, fills and reads back textures for the GL tests, and puts the pixel transfer state into
 * unusual values to show whether code under test disturbs it. The read and write helpers move
 * tightly packed rows: they change only the alignment and put it back, so row length, skips and
 * pixel buffer bindings must be at their defaults when they are called. HostilePixelStore sets all
 * of that state, keeps a text snapshot of it, and returns it to GL's defaults when destroyed.
 */
#include "GlTextureTestUtil.h"

#include <QOpenGLFunctions_4_5_Core>

#include <cstring>
#include <sstream>

namespace tsln::test {

// The storage is immutable with a single level, and its contents are undefined until written. The
// caller deletes the texture.
GLuint makeTexture(QOpenGLFunctions_4_5_Core* gl, GLenum internalFormat, int width, int height)
{
    GLuint tex = 0;
    gl->glCreateTextures(GL_TEXTURE_2D, 1, &tex);
    gl->glTextureStorage2D(tex, 1, internalFormat, width, height);
    return tex;
}

namespace {

// These are GL's initial values. A row length of 0 means that rows are as long as the image is
// wide.
void setDefaults(QOpenGLFunctions_4_5_Core* gl)
{
    for (GLenum name : {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_UNPACK_ROW_LENGTH,
                        GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS})
        gl->glPixelStorei(name, 0);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
}

} // namespace

std::vector<uint8_t> readTight(QOpenGLFunctions_4_5_Core* gl, GLuint tex, int width, int height, GLenum format,
                               GLenum type, int bytesPerTexel)
{
    // Filled with 0xCD so that bytes GL did not write are not mistaken for zero texels.
    std::vector<uint8_t> out(size_t(width) * height * bytesPerTexel, 0xCD);
    GLint alignment = 4;
    gl->glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // With the default alignment of 4, a row of 37 one-byte texels would take 40 bytes; with 1 it
    // takes 37, as the size above assumes.
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl->glGetTextureImage(tex, 0, format, type, GLsizei(out.size()), out.data());
    gl->glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    return out;
}

// Pass 4 components for RGBA; any other count reads the red channel alone, so it has to be 1. A 2
// by 2 RGBA texture gives 64 bytes, returned as 16 floats.
std::vector<float> readFloats(QOpenGLFunctions_4_5_Core* gl, GLuint tex, int res, int components)
{
    const GLenum format = components == 4 ? GL_RGBA : GL_RED;
    const std::vector<uint8_t> bytes = readTight(gl, tex, res, res, format, GL_FLOAT, 4 * components);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

void writeTight(QOpenGLFunctions_4_5_Core* gl, GLuint tex, int width, int height, GLenum format, GLenum type,
                const void* data)
{
    GLint alignment = 4;
    gl->glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl->glTextureSubImage2D(tex, 0, 0, 0, width, height, format, type, data);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
}

HostilePixelStore::HostilePixelStore(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl)
{
    gl->glCreateBuffers(1, &m_buffer);
    // While this buffer is bound, GL takes the data pointer of a pixel transfer as an offset into
    // it, so code that forgets to unbind it does not reach its own memory.
    gl->glNamedBufferData(m_buffer, 16, nullptr, GL_STREAM_DRAW);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 8);
    gl->glPixelStorei(GL_PACK_ROW_LENGTH, 3);
    gl->glPixelStorei(GL_PACK_SKIP_ROWS, 1);
    gl->glPixelStorei(GL_PACK_SKIP_PIXELS, 2);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 5);
    gl->glPixelStorei(GL_UNPACK_SKIP_ROWS, 2);
    gl->glPixelStorei(GL_UNPACK_SKIP_PIXELS, 1);
    gl->glBindBuffer(GL_PIXEL_PACK_BUFFER, m_buffer);
    gl->glBindBuffer(GL_PIXEL_UNPACK_BUFFER, m_buffer);
    // Has to come last, so that the snapshot holds the values set above as GL reports them.
    m_expected = describe();
}

// Goes back to GL's defaults, not to whatever was set before construction. The context must still
// be current here.
HostilePixelStore::~HostilePixelStore()
{
    setDefaults(m_gl);
    m_gl->glDeleteBuffers(1, &m_buffer);
}

std::string HostilePixelStore::describe() const
{
    std::ostringstream out;
    const std::pair<GLenum, const char*> names[] = {
        {GL_PACK_ALIGNMENT, "pack alignment"},      {GL_PACK_ROW_LENGTH, "pack row length"},
        {GL_PACK_SKIP_ROWS, "pack skip rows"},      {GL_PACK_SKIP_PIXELS, "pack skip pixels"},
        {GL_UNPACK_ALIGNMENT, "unpack alignment"},  {GL_UNPACK_ROW_LENGTH, "unpack row length"},
        {GL_UNPACK_SKIP_ROWS, "unpack skip rows"},  {GL_UNPACK_SKIP_PIXELS, "unpack skip pixels"},
        {GL_PIXEL_PACK_BUFFER_BINDING, "pack buffer"}, {GL_PIXEL_UNPACK_BUFFER_BINDING, "unpack buffer"},
    };
    for (const auto& [name, label] : names) {
        // A query that writes nothing shows up as -1, which none of these settings can hold.
        GLint value = -1;
        m_gl->glGetIntegerv(name, &value);
        out << label << "=" << value << " ";
    }
    return out.str();
}

} // namespace tsln::test
