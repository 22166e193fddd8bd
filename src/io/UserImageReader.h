#pragma once

#include "io/TgaDecoder.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QIODevice;
class QImageReader;

namespace tsln {

// Reads an image the user brought in (a file to import, a project image's stored bytes, a library
// file) as QImageReader does, with one difference: a TGA, which has no signature and whose header
// Qt's content detection takes for a cursor, is recognised by its header and read by TgaDecoder.
// The choice goes by the content alone, never by a file name, so a project image's bytes decode
// later exactly as they did when they were imported. Everything else is QImageReader's.
class UserImageReader
{
public:
    // Over the bytes (shared, not copied).
    explicit UserImageReader(const QByteArray& bytes);
    // From the device's current position; the device must outlive the reader.
    explicit UserImageReader(QIODevice* device);
    // As QImageReader(path) for what is not a TGA: the file's suffix first, then its content.
    explicit UserImageReader(const QString& path);
    ~UserImageReader();
    UserImageReader(const UserImageReader&) = delete;
    UserImageReader& operator=(const UserImageReader&) = delete;

    // QImageReader's option of the same name; call it before anything else.
    void setDecideFormatFromContent(bool ignoresSuffix);
    // "tga", or the name Qt's reader gives; empty when nothing can read the image.
    QByteArray format();
    // From the header alone; invalid when it cannot be read.
    QSize size();
    // Whether a scaled read decodes at the smaller size (otherwise the whole image is decoded and
    // then scaled).
    bool supportsScaledSize();
    void setScaledSize(const QSize& size);
    // Null on failure, with errorString() saying why.
    QImage read();
    QString errorString() const;

    // The whole image of a project image's stored bytes; null when they do not decode.
    static QImage decode(const std::vector<std::uint8_t>& bytes);

private:
    QByteArray m_bytes;
    std::unique_ptr<QIODevice> m_ownDevice;
    QIODevice* m_device = nullptr;
    std::optional<TgaDecoder::Header> m_tga;
    std::unique_ptr<QImageReader> m_qt; // null for a TGA
    QSize m_scaledSize;
    QString m_error;
};

} // namespace tsln
