#include "io/PngCodec.h"

#include <QBuffer>

namespace tsln::PngCodec {

QByteArray encode(const QImage& image)
{
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return bytes;
}

QImage decode(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    return QImage::fromData(bytes, "PNG");
}

} // namespace tsln::PngCodec
