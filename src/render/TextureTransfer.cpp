#include "render/TextureTransfer.h"

#include "render/PixelStoreScope.h"
#include "render/ReadbackConversion.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace tsln::render {

namespace {

// A lost context keeps reporting an error; never spin on it.
constexpr int kMaxDrainedErrors = 64;

// Rows of a native read are copied out and converted a strip at a time: the strip stays in cache
// between the copy and the conversion, and a large float texture needs no second full-size buffer.
constexpr int kStripRows = 32;

} // namespace

QImage TextureTransfer::toSquare(const QImage& image, int res, QImage::Format format)
{
    if (image.isNull() || res <= 0)
        return {};
    QImage out = image;
    if (out.width() != res || out.height() != res)
        out = out.scaled(res, res, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (!out.isNull() && out.format() != format)
        out = out.convertToFormat(format);
    return out;
}

// Without a current context every GL call is lost and glGetError reports nothing, which would make
// a zero-filled read look like success. A `res` other than the texture's own size would read a
// buffer laid out for the wrong rows, or write only a corner of the texture, without any GL error.
bool TextureTransfer::canRun(GLuint tex, int res) const
{
    if (!m_gl || tex == 0 || res <= 0 || QOpenGLContext::currentContext() == nullptr)
        return false;
    GLint width = 0;
    GLint height = 0;
    m_gl->glGetTextureLevelParameteriv(tex, 0, GL_TEXTURE_WIDTH, &width);
    m_gl->glGetTextureLevelParameteriv(tex, 0, GL_TEXTURE_HEIGHT, &height);
    if (width == res && height == res)
        return true;
    // A name that is no texture leaves the sizes at 0 and an error of ours behind.
    drainErrors();
    return false;
}

void TextureTransfer::drainErrors() const
{
    for (int i = 0; i < kMaxDrainedErrors && m_gl->glGetError() != GL_NO_ERROR; ++i) {
    }
}

QImage TextureTransfer::readImage(GLuint tex, int res, QImage::Format format, GLenum glFormat, QImage into) const
{
    if (!canRun(tex, res))
        return {};
    const bool fits = into.width() == res && into.height() == res && into.format() == format;
    QImage image = fits ? std::move(into) : QImage(res, res, format);
    if (image.isNull() || image.sizeInBytes() > qsizetype(std::numeric_limits<GLsizei>::max()))
        return {};
    const int bytesPerTexel = format == QImage::Format_Grayscale8 ? 1 : 4;
    drainErrors();
    GLint internalFormat = 0;
    m_gl->glGetTextureLevelParameteriv(tex, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    if (const std::optional<NativeTexelLayout> native = nativeTexelLayout(GLenum(internalFormat)))
        return readConverted(tex, *native, image) ? image : QImage();
    GLenum error = GL_NO_ERROR;
    {
        PixelStoreScope store(m_gl, PixelStoreScope::Direction::Pack, 1,
                              PixelStoreScope::rowLengthOf(image.bytesPerLine(), bytesPerTexel));
        m_gl->glGetTextureImage(tex, 0, glFormat, GL_UNSIGNED_BYTE, GLsizei(image.sizeInBytes()), image.bits());
        error = m_gl->glGetError();
    }
    return error == GL_NO_ERROR ? image : QImage();
}

// Copies the level out in its own layout, a strip of rows at a time, and converts each strip into
// the image's rows as GL would have converted it into unsigned bytes.
bool TextureTransfer::readConverted(GLuint tex, const NativeTexelLayout& layout, QImage& image) const
{
    const int res = image.width();
    const qsizetype rowBytes = qsizetype(res) * layout.bytesPerTexel();
    const int stripRows = std::min(kStripRows, res);
    const size_t stripComponents = size_t(stripRows) * size_t(res) * size_t(layout.components);
    // Storage of the component type itself, so that the converter reads floats from floats.
    std::vector<float> floats;
    std::vector<uint16_t> shorts;
    std::optional<Unorm8RowConverter> converter;
    try {
        if (layout.type == NativeTexelLayout::Type::Float)
            floats.resize(stripComponents);
        else
            shorts.resize(stripComponents);
        converter.emplace(layout, res, image.format() == QImage::Format_Grayscale8 ? 1 : 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint8_t* strip = floats.empty() ? reinterpret_cast<uint8_t*>(shorts.data())
                                    : reinterpret_cast<uint8_t*>(floats.data());
    PixelStoreScope store(m_gl, PixelStoreScope::Direction::Pack, 1);
    for (int y0 = 0; y0 < res; y0 += stripRows) {
        const int rows = std::min(stripRows, res - y0);
        m_gl->glGetTextureSubImage(tex, 0, 0, y0, 0, res, rows, 1, layout.glFormat(), layout.glType(),
                                   GLsizei(rowBytes * rows), strip);
        if (m_gl->glGetError() != GL_NO_ERROR)
            return false;
        for (int r = 0; r < rows; ++r)
            converter->convert(strip + r * rowBytes, image.scanLine(y0 + r));
    }
    return true;
}

QImage TextureTransfer::readTextureRGBA8(GLuint tex, int res, QImage into) const
{
    return readImage(tex, res, QImage::Format_RGBA8888, GL_RGBA, std::move(into));
}

QImage TextureTransfer::readTextureR8(GLuint tex, int res, QImage into) const
{
    return readImage(tex, res, QImage::Format_Grayscale8, GL_RED, std::move(into));
}

void TextureTransfer::uploadImage(GLuint tex, int res, const QImage& image, QImage::Format format,
                                  GLenum glFormat) const
{
    if (!canRun(tex, res) || image.isNull())
        return;
    const QImage square = toSquare(image, res, format);
    if (square.isNull())
        return;
    const int bytesPerTexel = format == QImage::Format_Grayscale8 ? 1 : 4;
    PixelStoreScope store(m_gl, PixelStoreScope::Direction::Unpack, 1,
                          PixelStoreScope::rowLengthOf(square.bytesPerLine(), bytesPerTexel));
    m_gl->glTextureSubImage2D(tex, 0, 0, 0, res, res, glFormat, GL_UNSIGNED_BYTE, square.constBits());
}

void TextureTransfer::uploadTextureRGBA8(GLuint tex, int res, const QImage& image) const
{
    uploadImage(tex, res, image, QImage::Format_RGBA8888, GL_RGBA);
}

void TextureTransfer::uploadTextureR8(GLuint tex, int res, const QImage& image) const
{
    uploadImage(tex, res, image, QImage::Format_Grayscale8, GL_RED);
}

bool TextureTransfer::uploadRaw(GLuint tex, int res, const QByteArray& data, int width, int height,
                                int bytesPerTexel, GLenum glFormat, GLenum glType) const
{
    if (!canRun(tex, res) || width != res || height != res)
        return false;
    if (data.size() != qsizetype(res) * res * bytesPerTexel)
        return false;
    drainErrors();
    PixelStoreScope store(m_gl, PixelStoreScope::Direction::Unpack, 1);
    m_gl->glTextureSubImage2D(tex, 0, 0, 0, res, res, glFormat, glType, data.constData());
    return m_gl->glGetError() == GL_NO_ERROR;
}

bool TextureTransfer::uploadTextureR16Raw(GLuint tex, int res, const QByteArray& data, int width, int height) const
{
    return uploadRaw(tex, res, data, width, height, 2, GL_RED, GL_UNSIGNED_SHORT);
}

bool TextureTransfer::uploadTextureRgba16fRaw(GLuint tex, int res, const QByteArray& data, int width,
                                              int height) const
{
    return uploadRaw(tex, res, data, width, height, 8, GL_RGBA, GL_HALF_FLOAT);
}

QByteArray TextureTransfer::readRaw(GLuint tex, int res, int bytesPerTexel, GLenum glFormat, GLenum glType) const
{
    if (!canRun(tex, res))
        return {};
    const qsizetype size = qsizetype(res) * res * bytesPerTexel;
    if (size > qsizetype(std::numeric_limits<GLsizei>::max()))
        return {};
    QByteArray data;
    try {
        data = QByteArray(size, '\0');
    } catch (const std::bad_alloc&) {
        return {};
    }
    drainErrors();
    GLenum error = GL_NO_ERROR;
    {
        PixelStoreScope store(m_gl, PixelStoreScope::Direction::Pack, 1);
        m_gl->glGetTextureImage(tex, 0, glFormat, glType, GLsizei(size), data.data());
        error = m_gl->glGetError();
    }
    // A failed read must not pass for a black texture: a save would write the zeros over real data.
    return error == GL_NO_ERROR ? data : QByteArray();
}

QByteArray TextureTransfer::readTextureR16Raw(GLuint tex, int res) const
{
    return readRaw(tex, res, 2, GL_RED, GL_UNSIGNED_SHORT);
}

QByteArray TextureTransfer::readTextureRgba16fRaw(GLuint tex, int res) const
{
    return readRaw(tex, res, 8, GL_RGBA, GL_HALF_FLOAT);
}

} // namespace tsln::render
