#include "render/ImageLibrary.h"

#include "io/UserImageReader.h"
#include "model/ImageAsset.h"
#include "render/MipLevels.h"
#include "render/PixelStoreScope.h"

#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <vector>

namespace tsln::render {

namespace {

// An image the driver cannot hold in one texture fails like an undecodable one, and so does one
// whose RGBA copy would exceed the allocation limit the decoder honoured: a small grey image file
// may decode within the limit and still ask for four times as much once converted.
bool fitsTexture(const QImage& image, QOpenGLFunctions_4_5_Core* gl)
{
    GLint maxSize = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (image.width() > maxSize || image.height() > maxSize)
        return false;
    const qint64 limitMb = QImageReader::allocationLimit(); // 0: no limit
    const qint64 rgbaBytes = qint64(image.width()) * image.height() * 4;
    return limitMb <= 0 || rgbaBytes <= limitMb * 1024 * 1024;
}

} // namespace

GLuint ImageLibrary::resolve(const ImageAsset& asset, const DecodeRecipe& recipe)
{
    if (!gl)
        return 0;
    const uint64_t key = cacheKey(asset.id, recipe);
    if (auto it = cache.find(key); it != cache.end())
        return it->second;

    // The format detected from the data, as the import detected it. The reader keeps Qt's image
    // allocation limit, so a hostile header announcing a huge image fails instead of exhausting memory.
    QImage image = UserImageReader::decode(asset.bytes);
    if (!image.isNull() && !fitsTexture(image, gl))
        image = QImage();
    if (!image.isNull())
        image = image.convertToFormat(QImage::Format_RGBA8888); // null when the copy cannot be allocated
    if (image.isNull()) {
        cache.emplace(key, 0);
        return 0;
    }

    const int width = image.width();
    const int height = image.height();
    if (recipe.flipGreen) {
        for (int y = 0; y < height; ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < width; ++x)
                row[x * 4 + 1] = static_cast<uchar>(255 - row[x * 4 + 1]);
        }
    }

    const int levels = mipLevels(width, height);
    GLuint texture = 0;
    gl->glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    gl->glTextureStorage2D(texture, levels, recipe.srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, width, height);
    {
        // Top row first; rows of four-byte texels are tightly packed.
        PixelStoreScope store(gl, PixelStoreScope::Direction::Unpack, 1);
        gl->glTextureSubImage2D(texture, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, image.constBits());
    }
    if (levels > 1)
        gl->glGenerateTextureMipmap(texture);
    gl->glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl->glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Images tile when sampled outside [0, 1].
    gl->glTextureParameteri(texture, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl->glTextureParameteri(texture, GL_TEXTURE_WRAP_T, GL_REPEAT);

    cache.emplace(key, texture);
    return texture;
}

void ImageLibrary::invalidate(uint32_t assetId)
{
    if (!gl)
        return;
    for (auto it = cache.begin(); it != cache.end();) {
        if ((it->first >> 8) == assetId) {
            if (it->second != 0)
                gl->glDeleteTextures(1, &it->second);
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
}

void ImageLibrary::invalidateAll()
{
    if (gl) {
        for (const auto& [key, texture] : cache) {
            if (texture != 0)
                gl->glDeleteTextures(1, &texture);
        }
    }
    cache.clear();
}

} // namespace tsln::render
