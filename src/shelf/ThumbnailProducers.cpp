/*
 * Decodes one image file for a thumbnail, judging it by its header size before any pixels are
 * decoded.
 */
#include "ThumbnailProducers.h"

#include "io/UserImageReader.h"

#include <QImageReader>

namespace tsln {

QImage readScaledImage(const QString& path, int edge)
{
    if (edge <= 0)
        return {};
    UserImageReader reader(path);
    const QSize full = reader.size();
    if (!full.isValid() || full.isEmpty())
        return {};
    const qint64 limitBytes = qint64(QImageReader::allocationLimit()) << 20;
    // A 10000 x 10000 image needs 400000000 bytes, above a limit of 256 MiB (268435456); a limit
    // of 0 turns the check off.
    if (limitBytes > 0 && qint64(full.width()) * full.height() * 4 > limitBytes)
        return {};
    if (full.width() > edge || full.height() > edge)
        reader.setScaledSize(full.scaled(edge, edge, Qt::KeepAspectRatio));
    return reader.read();
}

} // namespace tsln
