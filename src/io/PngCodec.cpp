#include "io/PngCodec.h"

#include "io/PngDecoder.h"
#include "io/PngEncoder.h"
#include "model/Project.h"

#include <QBuffer>
#include <QDebug>
#include <QImageReader>

#include <new>

namespace tsln::PngCodec {

namespace {

// The largest image the reader may have to hold for a texture of the largest side: 16-bit RGBA.
constexpr qint64 kLargestDecodeBytes = qint64(kMaxTextureResolution) * kMaxTextureResolution * 8;
constexpr int kLargestDecodeMb = int(kLargestDecodeBytes >> 20) + 1;

} // namespace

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

Decoded decodeBounded(const QByteArray& bytes, int maxSide, int exactSide)
{
    Decoded out;
    if (bytes.isEmpty())
        return out;
    out.status = DecodeStatus::Corrupt;
    try {
        QBuffer buffer;
        buffer.setData(bytes);
        if (!buffer.open(QIODevice::ReadOnly))
            return out;
        QImageReader reader(&buffer, "PNG");
        reader.setAutoTransform(false);
        out.size = reader.size(); // the header alone
        if (!out.size.isValid() || out.size.isEmpty()) {
            out.size = QSize();
            return out;
        }
        if (out.size.width() > maxSide || out.size.height() > maxSide) {
            out.status = DecodeStatus::TooLarge;
            return out;
        }
        if (exactSide > 0 && (out.size.width() != exactSide || out.size.height() != exactSide)) {
            out.status = DecodeStatus::WrongSize;
            return out;
        }
        // Files of the layouts the project's own encoder writes are decoded here, checks and all;
        // others by Qt's reader once their checks passed.
        switch (PngDecoder::decode(bytes, out.image)) {
        case PngDecoder::Result::Decoded:
            break;
        case PngDecoder::Result::Damaged:
            return out;
        case PngDecoder::Result::NotHandled:
            if (!PngDecoder::intact(bytes))
                return out;
            out.image = reader.read();
            break;
        }
        // A decoder that disagrees with its own header is not trusted either.
        if (out.image.isNull() || out.image.size() != out.size) {
            out.image = QImage();
            return out;
        }
        out.status = DecodeStatus::Ok;
        return out;
    } catch (const std::bad_alloc&) {
        out.image = QImage();
        out.status = DecodeStatus::Corrupt;
        return out;
    }
}

QImage decode(const QByteArray& bytes)
{
    return decodeBounded(bytes, kMaxTextureResolution).image;
}

LargeImageScope::LargeImageScope() : m_previousMb(QImageReader::allocationLimit())
{
    if (m_previousMb > 0 && m_previousMb < kLargestDecodeMb)
        QImageReader::setAllocationLimit(kLargestDecodeMb);
}

LargeImageScope::~LargeImageScope()
{
    QImageReader::setAllocationLimit(m_previousMb);
}

} // namespace tsln::PngCodec
