#pragma once

#include <QImage>
#include <QPixmap>

#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

namespace tsln {

struct ImageAsset;

// Small thumbnails of imported images, decoded once per image. An image's bytes never change once
// it is imported, so a thumbnail is kept per image id and bytes (their size and a hash of their
// start) until clear(); the owner clears it when the project is replaced. A damaged image, or one
// too large to decode without stalling the window, gets a null pixmap, which is kept as well.
class ImageThumbnailCache
{
public:
    static constexpr int kSide = 24;
    // Images whose format cannot decode straight to a small size are decoded whole; above this many
    // pixels they get no thumbnail.
    static constexpr std::int64_t kMaxWholeDecodePixels = 8192LL * 4096LL;

    // The image within kSide × kSide, keeping its aspect ratio.
    QPixmap thumbnail(const ImageAsset& image);
    void clear() { pixmaps.clear(); }
    std::size_t size() const { return pixmaps.size(); }

    // Decodes file bytes of any format the image reader knows (detected from the bytes) into
    // `side` × `side` or less, keeping the aspect ratio; a null image when they do not decode, or
    // when the format decodes only whole and the image has more than kMaxWholeDecodePixels pixels.
    static QImage decodeSmall(const std::vector<std::uint8_t>& bytes, int side);

private:
    using Key = std::tuple<std::uint32_t, std::size_t, std::size_t>; // id, byte count, hash of the start
    std::map<Key, QPixmap> pixmaps;
};

} // namespace tsln
