// The PNG reader of project entries: PngDecoder's own decoding against Qt's reader as the oracle,
// its integrity check, and the bounded decoding every entry goes through. Each input is also read
// with every chunk's CRC made right, so that mutations reach the decoding behind the checks.
#include "FuzzSupport.h"

#include "io/PngCodec.h"
#include "io/PngDecoder.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

#include <zlib.h>

namespace {

QByteArray withTrueCrcs(QByteArray png)
{
    qsizetype at = 8;
    while (at + 12 <= png.size()) {
        const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
        if (length > quint32(png.size() - at - 12))
            break;
        const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.constData() + at + 4), uInt(length + 4));
        qToBigEndian<quint32>(quint32(crc), png.data() + at + 8 + length);
        at += 12 + qsizetype(length);
    }
    return png;
}

void checkPng(const QByteArray& png)
{
    using namespace tsln;
    // The decoder allocates what the header announces: the callers bound it first, and so does this.
    QBuffer buffer;
    buffer.setData(png);
    QImageReader reader(&buffer, "png");
    const QSize announced = reader.size();
    const bool small = announced.isValid() && announced.width() <= 512 && announced.height() <= 512;

    const bool intact = PngDecoder::intact(png);
    if (small) {
        QImage image;
        const PngDecoder::Result result = PngDecoder::decode(png, image);
        if (result == PngDecoder::Result::Decoded) {
            fuzz::check(intact, "a decoded PNG is intact");
            fuzz::check(!image.isNull() && image.size() == announced, "a decoded PNG has its header's size");
            QImage qt;
            fuzz::check(qt.loadFromData(png, "png"), "Qt reads what the decoder reads");
            fuzz::check(qt.format() == image.format(), "the decoder gives Qt's pixel format",
                        QStringLiteral("%1 / %2").arg(int(image.format())).arg(int(qt.format())));
            fuzz::check(qt == image, "the decoder gives Qt's pixels");
        } else {
            fuzz::check(image.isNull(), "a refused PNG gives no image");
            // The integrity check reads the stream, not the rows: a row of an unknown filter type
            // passes it. Every caller reads such a file with Qt's reader after the check, and that
            // refuses it.
            QImage qt;
            if (result == PngDecoder::Result::Damaged)
                fuzz::check(!intact || !qt.loadFromData(png, "png"),
                            "damage the decoder sees, the integrity check or Qt's reader sees too");
        }
    }

    const PngCodec::Decoded decoded = PngCodec::decodeBounded(png, 64);
    switch (decoded.status) {
    case PngCodec::DecodeStatus::Ok:
        fuzz::check(intact, "a decoded entry is intact");
        fuzz::check(!decoded.image.isNull() && decoded.image.size() == decoded.size, "an entry has its header's size");
        fuzz::check(decoded.size.width() <= 64 && decoded.size.height() <= 64, "an entry within the bound");
        break;
    case PngCodec::DecodeStatus::TooLarge:
        fuzz::check(decoded.size.width() > 64 || decoded.size.height() > 64, "too large means above the bound");
        [[fallthrough]];
    default:
        fuzz::check(decoded.image.isNull(), "a refused entry gives no image");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray png = tsln::fuzz::bytes(data, size);
    checkPng(png);
    const QByteArray fixed = withTrueCrcs(png);
    if (fixed != png)
        checkPng(fixed);
    return 0;
}
