/*
 * Turns an image's encoded bytes into a small pixmap and remembers the outcome. On a miss,
 * thumbnail() has the static decodeSmall() read the bytes, then stores the result under the key it
 * searched for. Failures are stored as null pixmaps, so a bad image is not decoded again at each
 * repaint.
 */
#include "panels/ImageThumbnailCache.h"

#include "io/UserImageReader.h"
#include "model/ImageAsset.h"

#include <QByteArray>
#include <QHashFunctions>

#include <algorithm>
#include <limits>

namespace tsln {

QPixmap ImageThumbnailCache::thumbnail(const ImageAsset& image)
{
    // Hashing at most 4096 bytes bounds the cost of a lookup, which is paid on hits too.
    const std::size_t hashed = std::min<std::size_t>(image.bytes.size(), 4096);
    const Key key{image.id, image.bytes.size(),
                  qHashBits(image.bytes.data(), hashed)};
    auto found = pixmaps.find(key);
    if (found != pixmaps.end())
        return found->second;
    const QImage small = decodeSmall(image.bytes, kSide);
    QPixmap pixmap = small.isNull() ? QPixmap() : QPixmap::fromImage(small);
    pixmaps.emplace(key, pixmap);
    return pixmap;
}

QImage ImageThumbnailCache::decodeSmall(const std::vector<std::uint8_t>& bytes, int side)
{
    if (bytes.empty() || side <= 0 || bytes.size() > std::size_t(std::numeric_limits<int>::max()))
        return {};
    // fromRawData() does not copy, so `bytes` must outlive `data` and the reader.
    const QByteArray data =
        QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    UserImageReader reader(data);
    const QSize full = reader.size();
    const bool scaledDecode = reader.supportsScaledSize();
    if (full.isValid()) {
        if (full.isEmpty())
            return {};
        if (!scaledDecode && std::int64_t(full.width()) * full.height() > kMaxWholeDecodePixels)
            return {};
        // At side 24, 4000 × 10 scales to 24 × 0; expandedTo() makes that 24 × 1.
        reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Still needed when the size was unknown before reading, as no scaled size was set then.
    if (image.width() > side || image.height() > side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace tsln
