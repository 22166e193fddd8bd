/*
 * Writes an image as uncompressed TGA, to an open device or to a path. Both entry points first
 * normalise the pixels to RGBA8888 or RGB888, which also decides between 32 and 24 bits, and then
 * share one routine for header, rows and footer. The path version wraps that routine in an atomic
 * file and commits only after the last byte.
 */
#include "export/TgaWriter.h"

#include "io/AtomicFileWriter.h"

#include <QIODevice>
#include <QtEndian>

#include <array>
#include <cstring>
#include <new>
#include <vector>

namespace tsln {

namespace {

// The largest side the header's 16-bit size fields can hold.
constexpr int kMaxSide = 65535;
constexpr int kHeaderSize = 18;
constexpr char kFooterSignature[] = "TRUEVISION-XFILE."; // followed by its NUL
// Two 4-byte offsets plus the 18 bytes of the signature, its terminating NUL included.
constexpr int kFooterSize = 8 + static_cast<int>(sizeof(kFooterSignature));
static_assert(kFooterSize == 26);

// The image as 8-bit RGBA with straight alpha or as RGB888; null when it cannot be written.
QImage tgaPixels(const QImage& image)
{
    if (image.isNull() || image.width() < 1 || image.width() > kMaxSide || image.height() < 1 ||
        image.height() > kMaxSide)
        return {};
    // Premultiplied formats have an alpha channel too and become straight alpha here. An image
    // already in the target format is returned as a shared copy without conversion.
    const QImage::Format target = image.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    return image.format() == target ? image : image.convertToFormat(target);
}

bool writeAll(QIODevice& device, const char* data, qint64 size)
{
    // A short write counts as a failure.
    return device.write(data, size) == size;
}

bool writePixels(const QImage& pixels, QIODevice& device)
{
    const bool alpha = pixels.format() == QImage::Format_RGBA8888;
    const int width = pixels.width();
    const int height = pixels.height();
    const int bytesPerPixel = alpha ? 4 : 3;

    std::array<char, kHeaderSize> header{};
    header[2] = 2; // uncompressed true-colour
    qToLittleEndian<quint16>(static_cast<quint16>(width), header.data() + 12);
    qToLittleEndian<quint16>(static_cast<quint16>(height), header.data() + 14);
    // Bits per pixel; must agree with the alpha-bit count in the next byte.
    header[16] = static_cast<char>(alpha ? 32 : 24);
    header[17] = static_cast<char>(alpha ? 0x28 : 0x20); // origin top-left, 8 or 0 alpha bits
    if (!writeAll(device, header.data(), kHeaderSize))
        return false;

    std::vector<char> row(static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel));
    for (int y = 0; y < height; ++y) {
        // Read line by line because QImage pads RGB888 lines to 4 bytes: 5 pixels use 15 of 16.
        // The output row is tight.
        const uchar* src = pixels.constScanLine(y);
        char* dst = row.data();
        for (int x = 0; x < width; ++x, src += bytesPerPixel, dst += bytesPerPixel) {
            dst[0] = static_cast<char>(src[2]);
            dst[1] = static_cast<char>(src[1]);
            dst[2] = static_cast<char>(src[0]);
            if (alpha)
                dst[3] = static_cast<char>(src[3]);
        }
        if (!writeAll(device, row.data(), static_cast<qint64>(row.size())))
            return false;
    }

    // Extension-area and developer-directory offsets 0, then the signature.
    std::array<char, kFooterSize> footer{};
    std::memcpy(footer.data() + 8, kFooterSignature, sizeof(kFooterSignature));
    return writeAll(device, footer.data(), kFooterSize);
}

} // namespace

bool writeTga(const QImage& image, QIODevice& device)
{
    try {
        const QImage pixels = tgaPixels(image);
        return !pixels.isNull() && writePixels(pixels, device);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool writeTga(const QImage& image, const QString& path)
{
    try {
        // Converted before the file is opened, so a refused image leaves the disk untouched.
        const QImage pixels = tgaPixels(image);
        if (pixels.isNull())
            return false;
        // A failed write must not cost the user the file it was meant to replace.
        AtomicFileWriter file(path);
        QString reason;
        if (!file.open(reason))
            return false;
        if (!writePixels(pixels, file.device())) {
            file.cancel();
            return false;
        }
        return file.commit(reason);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace tsln
