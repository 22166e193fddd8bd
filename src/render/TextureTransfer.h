#pragma once

#include <QByteArray>
#include <QImage>
#include <QtGui/qopengl.h>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

struct NativeTexelLayout;

// Synchronous whole-level transfers of square textures between GPU and CPU in the four layouts the
// system stores: 8-bit RGBA and 8-bit grey as QImage, raw 16-bit integers and raw RGBA half floats
// as tightly packed little-endian byte arrays. Row 0 of every image or array is texture row 0
// (v = 0); nothing is flipped. Every call sets the pixel-store state its buffer needs and restores
// the previous state. An 8-bit read of a 16-bit or float texture gives the bytes GL's own conversion
// gives (clamped to [0, 1], times 255, rounded to nearest with ties to even; NaN reads as 0), but
// copies the texels out in their own type and converts them here, as some drivers convert texel by
// texel. A read that raises a GL error returns an empty result, never zeros. `res` must be the width
// and height of the texture's level 0: any other value is refused (null, empty, false or nothing
// done).
class TextureTransfer
{
public:
    explicit TextureTransfer(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl) {}

    void initialize() { m_initialized = true; }
    void shutdown() { m_initialized = false; }
    bool isInitialized() const { return m_initialized; }

    // `into`, when it is an image of the read's size and format, receives the texels and is returned:
    // a caller that had its pages faulted in beforehand (off the window thread) spares the read the
    // first write into fresh memory, which at 4096 costs more than the copy. Otherwise the read makes
    // an image of its own.
    QImage readTextureRGBA8(GLuint tex, int res, QImage into = {}) const;
    QImage readTextureR8(GLuint tex, int res, QImage into = {}) const;
    // The image is stretched to res x res (aspect ratio ignored) and converted when it differs.
    void uploadTextureRGBA8(GLuint tex, int res, const QImage& image) const;
    void uploadTextureR8(GLuint tex, int res, const QImage& image) const;

    // Raw arrays must be exactly res x res; nothing is scaled. False when refused or GL failed.
    bool uploadTextureR16Raw(GLuint tex, int res, const QByteArray& data, int width, int height) const;
    bool uploadTextureRgba16fRaw(GLuint tex, int res, const QByteArray& data, int width, int height) const;
    QByteArray readTextureR16Raw(GLuint tex, int res) const;
    QByteArray readTextureRgba16fRaw(GLuint tex, int res) const;

    // `image` as exactly res x res (stretched with bilinear filtering when its size differs) in
    // `format`; the image itself when it already is. Null when the image is null or too large.
    static QImage toSquare(const QImage& image, int res, QImage::Format format);

private:
    bool canRun(GLuint tex, int res) const;
    QImage readImage(GLuint tex, int res, QImage::Format format, GLenum glFormat, QImage into) const;
    bool readConverted(GLuint tex, const NativeTexelLayout& layout, QImage& image) const;
    void uploadImage(GLuint tex, int res, const QImage& image, QImage::Format format, GLenum glFormat) const;
    bool uploadRaw(GLuint tex, int res, const QByteArray& data, int width, int height, int bytesPerTexel,
                   GLenum glFormat, GLenum glType) const;
    QByteArray readRaw(GLuint tex, int res, int bytesPerTexel, GLenum glFormat, GLenum glType) const;
    void drainErrors() const;

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    bool m_initialized = false;
};

} // namespace tsln::render
