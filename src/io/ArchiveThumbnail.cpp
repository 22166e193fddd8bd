/*
 * Walks the archive front to back: magic, version and entry count, then for each entry a name
 * length, name, payload length and payload. The first entry with the thumbnail's name decides the
 * result, even when it fails to decode. A short read or a length out of bounds ends the walk with
 * a null image.
 */
#include "io/ArchiveThumbnail.h"

#include "io/ArchiveRead.h"
#include "io/PngCodec.h"
#include "io/TslArchive.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace tsln {

QImage readArchiveThumbnail(const QString& path)
{
    // A folder, FIFO or device is no archive, and opening a FIFO would wait for a writer.
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    char magic[4];
    quint32 version = 0;
    quint32 count = 0;
    if (file.read(magic, 4) != 4 || std::memcmp(magic, TslArchive::kMagic, 4) != 0 || !readArchiveU32(file, version) ||
        version > TslArchive::kVersion || !readArchiveU32(file, count))
        return {};
    static const QByteArray kThumbnailName = QByteArrayLiteral("thumbnail.png");
    const qint64 size = file.size();
    // A count larger than the file holds does no harm, since the first header read past the end
    // returns.
    for (quint32 i = 0; i < count; ++i) {
        quint32 nameLength = 0;
        if (!readArchiveU32(file, nameLength) || nameLength > quint32(TslArchive::kMaxNameBytes))
            return {};
        const QByteArray name = file.read(nameLength);
        quint32 payloadLength = 0;
        // Compared in 64 bits with the bytes left: at position 40 of a 100-byte file, 60 passes
        // and 61 fails. The seek below could succeed beyond the end, so it can't replace this
        // test.
        if (name.size() != qsizetype(nameLength) || !readArchiveU32(file, payloadLength) ||
            qint64(payloadLength) > size - file.pos())
            return {};
        if (name != kThumbnailName) {
            if (!file.seek(file.pos() + payloadLength))
                return {};
            continue;
        }
        // Checked before the read, which would allocate the whole payload.
        if (qint64(payloadLength) > kMaxArchiveThumbnailBytes)
            return {};
        const QByteArray png = file.read(payloadLength);
        if (png.size() != qsizetype(payloadLength))
            return {};
        const PngCodec::Decoded decoded = PngCodec::decodeBounded(png, kMaxArchiveThumbnailSide);
        return decoded.status == PngCodec::DecodeStatus::Ok ? decoded.image : QImage();
    }
    return {};
}

} // namespace tsln
