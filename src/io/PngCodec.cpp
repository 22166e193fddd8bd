#include "io/PngCodec.h"

#include <QBuffer>

#include <new>

namespace tsln::PngCodec {

QByteArray encode(const QImage& image)
{
    if (image.isNull())
        return {};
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
