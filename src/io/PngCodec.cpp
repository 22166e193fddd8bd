#include "io/PngCodec.h"

#include "io/PngEncoder.h"

#include <QBuffer>
#include <QDebug>

#include <new>

namespace tsln::PngCodec {

QByteArray encode(const QImage& image)
{
    if (image.isNull())
        return {};
    PngEncoder::Layout layout;
    if (PngEncoder::layoutForFormat(image.format(), layout)) {
        QString error;
        QByteArray bytes = PngEncoder::encode(image, error);
        if (bytes.isEmpty())
            qWarning("PngCodec: %s", qUtf8Printable(error));
        return bytes;
    }
    // Runs on worker threads too, where an escaping exception would end the process: a lack of
    // memory is an encoding that failed.
    try {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            return {};
        return bytes;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

QImage decode(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    try {
        return QImage::fromData(bytes, "PNG");
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace tsln::PngCodec
