#pragma once

#include <QByteArray>
#include <QImage>
#include <QtGui/qopengl.h>

#include <cstddef>
#include <cstdint>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

namespace tiles {
class PboRing;
} // namespace tiles

// Level 0 of one square texture written from the CPU in bands of rows, row 0 first, over as many
// calls as the caller likes, so that no single call pays for a whole large texture. The texels are
// taken once, in the layout a whole upload writes: an 8-bit RGBA or grey image stretched and
// converted as TextureTransfer does, or raw 16-bit grey or half-float RGBA texels, tightly packed.
// A band goes through the upload ring when the ring takes it, else straight from the texels. Bands
// of any height write what one whole upload writes.
class BandedUpload
{
public:
    enum class Layout : std::uint8_t
    {
        Rgba8,
        R8,
        R16Raw,
        Rgba16fRaw,
    };

    BandedUpload() = default;
    // Nothing to write (isNull) for a null image, a size below 1, or one that cannot be converted.
    static BandedUpload ofImage(const QImage& image, int res, bool grey);
    // Nothing to write unless `texels` hold exactly res x res texels of a raw layout.
    static BandedUpload ofRaw(const QByteArray& texels, int res, Layout layout);

    bool isNull() const { return m_rows == 0; }
    Layout layout() const { return m_layout; }
    int rows() const { return m_rows; }
    int rowsDone() const { return m_done; }
    bool done() const { return m_done >= m_rows; }
    // Bytes of one row of the texels held.
    std::size_t rowBytes() const { return std::size_t(m_bytesPerLine); }
    // The rows of a band of about `bytes`: at least one, at most all.
    int rowsFor(std::size_t bytes) const;

    // Writes the next rows, at most `maxRows` and at least one, into level 0 of `texture` (whose
    // size must be the upload's). A raw layout checks GL's error state: false when the band raised
    // an error (its rows may be partly written); an image's band is not checked, as whole image
    // uploads are not.
    bool writeRows(QOpenGLFunctions_4_5_Core* gl, tiles::PboRing* ring, GLuint texture, int maxRows);

private:
    GLenum glFormat() const;
    GLenum glType() const;
    int bytesPerTexel() const;
    const uchar* rowData(int y) const;

    QImage m_image;   // the image layouts, already res x res in the format written
    QByteArray m_raw; // the raw layouts
    Layout m_layout = Layout::Rgba8;
    int m_rows = 0;
    int m_done = 0;
    qsizetype m_bytesPerLine = 0;
};

} // namespace tsln::render
