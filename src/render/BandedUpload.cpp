/*
 * Uploads a square image or a block of raw texels to a texture in horizontal bands, so that a
 * caller can spread the work over several calls. ofImage and ofRaw check the input and fix the
 * layout, row count and line size. rowsFor turns a byte budget into a row count, and writeRows
 * sends rows from m_done on and then advances it. A band travels through a slot of the PBO ring
 * when one can be had, otherwise straight from client memory.
 */
#include "render/BandedUpload.h"

#include "render/PboRing.h"
#include "render/PixelStoreScope.h"
#include "render/TextureTransfer.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cstring>

namespace tsln::render {

namespace {

// A lost context keeps reporting an error; never spin on it.
constexpr int kMaxDrainedErrors = 64;

void drainErrors(QOpenGLFunctions_4_5_Core* gl)
{
    for (int i = 0; i < kMaxDrainedErrors && gl->glGetError() != GL_NO_ERROR; ++i) {
    }
}

} // namespace

BandedUpload BandedUpload::ofImage(const QImage& image, int res, bool grey)
{
    BandedUpload upload;
    const QImage square =
        TextureTransfer::toSquare(image, res, grey ? QImage::Format_Grayscale8 : QImage::Format_RGBA8888);
    if (square.isNull())
        return upload;
    upload.m_image = square;
    upload.m_layout = grey ? Layout::R8 : Layout::Rgba8;
    // The row count also serves as the band width in writeRows, so the content has to be square.
    upload.m_rows = res;
    upload.m_bytesPerLine = square.bytesPerLine();
    return upload;
}

BandedUpload BandedUpload::ofRaw(const QByteArray& texels, int res, Layout layout)
{
    BandedUpload upload;
    if (res <= 0 || (layout != Layout::R16Raw && layout != Layout::Rgba16fRaw))
        return upload;
    // Set before the size check, because bytesPerTexel reads the layout. For res 4 in R16Raw a
    // line is 8 bytes, and only exactly 32 bytes are accepted.
    upload.m_layout = layout;
    const qsizetype line = qsizetype(res) * upload.bytesPerTexel();
    if (texels.size() != line * res)
        return upload;
    upload.m_raw = texels;
    upload.m_rows = res;
    upload.m_bytesPerLine = line;
    return upload;
}

int BandedUpload::rowsFor(std::size_t bytes) const
{
    const std::size_t line = std::max<std::size_t>(rowBytes(), 1);
    // At least one row, so a tiny budget still makes progress. With 4096 bytes per row, a budget
    // of 10000 gives 2 rows and one of 100 gives 1.
    return int(std::clamp<std::size_t>(bytes / line, 1, std::size_t(std::max(m_rows, 1))));
}

GLenum BandedUpload::glFormat() const
{
    return m_layout == Layout::R8 || m_layout == Layout::R16Raw ? GL_RED : GL_RGBA;
}

GLenum BandedUpload::glType() const
{
    switch (m_layout) {
    case Layout::R16Raw: return GL_UNSIGNED_SHORT;
    case Layout::Rgba16fRaw: return GL_HALF_FLOAT;
    default: return GL_UNSIGNED_BYTE;
    }
}

int BandedUpload::bytesPerTexel() const
{
    switch (m_layout) {
    case Layout::Rgba8: return 4;
    case Layout::R8: return 1;
    case Layout::R16Raw: return 2;
    case Layout::Rgba16fRaw: return 8;
    }
    return 4;
}

const uchar* BandedUpload::rowData(int y) const
{
    return m_raw.isEmpty() ? m_image.constScanLine(y)
                           : reinterpret_cast<const uchar*>(m_raw.constData()) + qsizetype(y) * m_bytesPerLine;
}

bool BandedUpload::writeRows(QOpenGLFunctions_4_5_Core* gl, tiles::PboRing* ring, GLuint texture, int maxRows)
{
    // Having nothing to upload counts as success; false is returned only for a GL error.
    if (!gl || texture == 0 || done())
        return true;
    const int y = m_done;
    // The last band shrinks to what is left: 1000 rows in bands of 300 go out as 300, 300, 300 and
    // 100.
    const int rows = std::clamp(maxRows, 1, m_rows - y);
    const bool checked = !m_raw.isEmpty();
    // Errors left over from earlier GL calls would otherwise be blamed on this band.
    if (checked)
        drainErrors(gl);
    // The lines are copied with the image's padding; the row length says how far apart they are.
    const std::size_t bytes = std::size_t(m_bytesPerLine) * std::size_t(rows);
    const PixelStoreScope store(gl, PixelStoreScope::Direction::Unpack, 1,
                                PixelStoreScope::rowLengthOf(m_bytesPerLine, bytesPerTexel()));
    // A band larger than a slot, or a ring that yields no slot, takes the direct path below.
    void* slot = ring && bytes <= ring->slotSize ? ring->acquire(bytes) : nullptr;
    if (slot) {
        std::memcpy(slot, rowData(y), bytes);
        ring->submitUpload(texture, 0, y, m_rows, rows, glFormat(), glType());
    } else {
        gl->glTextureSubImage2D(texture, 0, 0, y, m_rows, rows, glFormat(), glType(), rowData(y));
    }
    // Advances before the error check, so a call after a false result goes on with the next band
    // and does not resend this one.
    m_done = y + rows;
    return !checked || gl->glGetError() == GL_NO_ERROR;
}

} // namespace tsln::render
