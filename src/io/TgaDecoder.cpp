/*
 * Decodes TGA bytes into a QImage, or gives a null image and, if asked, a reason. readHeader turns
 * away kinds the decoder does not handle, so decode can rely on the field ranges. decode then
 * checks the pixel limit, the colour map and the least possible data before it allocates the
 * image, and reads plain or run-length pixels through the same two helpers: one turns stored bytes
 * into a colour, the other places it.
 */
#include "io/TgaDecoder.h"

#include <QCoreApplication>
#include <QImageReader>

#include <vector>

namespace tsln::TgaDecoder {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("tsln::TgaDecoder", text);
}

int le16(const uchar* p)
{
    return p[0] | (p[1] << 8);
}

bool oneOf(int value, std::initializer_list<int> allowed)
{
    for (int a : allowed) {
        if (value == a)
            return true;
    }
    return false;
}

// The kind without its run-length bit: 1 colour-mapped, 2 true-colour, 3 greyscale.
int baseType(const Header& h)
{
    // The run-length kinds 9, 10 and 11 lose bit 3 here and become 1, 2 and 3.
    return h.imageType & 7;
}

// Whether a true-colour value (a pixel or a colour-map entry) of `depth` bits carries alpha.
bool colourHasAlpha(const Header& h, int depth)
{
    return h.alphaBits > 0 && (depth == 16 || depth == 32);
}

// One true-colour value, stored blue first; 15- and 16-bit ones as 5-5-5 with the alpha bit on top.
QRgb trueColour(const uchar* p, int depth, bool alpha)
{
    switch (depth) {
    case 15:
    case 16: {
        const int v = le16(p);
        // Repeats the top bits in the low ones so that the full range is reached: 31 becomes 248 |
        // 7 = 255, and 16 becomes 128 | 4 = 132.
        const auto five = [](int c) { return (c << 3) | (c >> 2); };
        return qRgba(five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31),
                     !alpha || (v & 0x8000) ? 255 : 0);
    }
    case 24:
        return qRgb(p[2], p[1], p[0]);
    default:
        return qRgba(p[2], p[1], p[0], alpha ? p[3] : 255);
    }
}

} // namespace

std::optional<Header> readHeader(const QByteArray& head)
{
    if (head.size() < kHeaderBytes)
        return std::nullopt;
    const auto* b = reinterpret_cast<const uchar*>(head.constData());
    Header h;
    h.idLength = b[0];
    h.mapType = b[1];
    h.imageType = b[2];
    h.mapFirst = le16(b + 3);
    h.mapLength = le16(b + 5);
    h.mapDepth = b[7];
    h.width = le16(b + 12);
    h.height = le16(b + 14);
    h.depth = b[16];
    h.alphaBits = b[17] & 0x0f;
    h.rightToLeft = (b[17] & 0x10) != 0;
    h.topDown = (b[17] & 0x20) != 0;
    const bool interleaved = (b[17] & 0xc0) != 0;
    if (h.mapType > 1 || !oneOf(h.imageType, {1, 2, 3, 9, 10, 11}) || h.width == 0 || h.height == 0 ||
        interleaved)
        return std::nullopt;
    // Asked of true-colour and grey images too, because decode needs the entry size to skip a map
    // it does not use.
    if (h.mapType == 1 && !oneOf(h.mapDepth, {15, 16, 24, 32}))
        return std::nullopt;
    switch (baseType(h)) {
    case 1:
        if (h.mapType != 1 || h.mapLength == 0 || !oneOf(h.depth, {8, 16}))
            return std::nullopt;
        break;
    case 2:
        if (!oneOf(h.depth, {15, 16, 24, 32}))
            return std::nullopt;
        break;
    default:
        if (!oneOf(h.depth, {8, 16}))
            return std::nullopt;
        break;
    }
    return h;
}

QImage decode(const QByteArray& bytes, QString* error)
{
    const auto fail = [error](const char* why) {
        if (error)
            *error = tr(why);
        return QImage();
    };
    const std::optional<Header> header = readHeader(bytes);
    if (!header)
        return fail("not a TGA image that can be read");
    const Header& h = *header;
    // In 64 bits, as 65535 x 65535 is 4294836225 and would overflow an int.
    const qint64 total = qint64(h.width) * h.height;
    // The same bound Qt's readers keep, so a header announcing a huge image costs no memory.
    const qint64 limitMb = QImageReader::allocationLimit();
    // At four bytes a pixel, a limit of 256 MB allows 67108864 pixels; a limit of 0 means none.
    if (limitMb > 0 && total * 4 > (limitMb << 20))
        return fail("more pixels than can be read");

    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 size = bytes.size();
    qint64 at = kHeaderBytes + h.idLength;
    const int type = baseType(h);

    std::vector<QRgb> map;
    if (h.mapType == 1) {
        // Rounds up to whole bytes, so a 15-bit entry takes 2.
        const int entryBytes = (h.mapDepth + 7) / 8;
        const qint64 mapBytes = qint64(h.mapLength) * entryBytes;
        if (at + mapBytes > size)
            return fail("its TGA colour map is cut short");
        if (type == 1) {
            map.resize(std::size_t(h.mapLength));
            const bool alpha = colourHasAlpha(h, h.mapDepth);
            for (int i = 0; i < h.mapLength; ++i)
                map[std::size_t(i)] = trueColour(data + at + qint64(i) * entryBytes, h.mapDepth, alpha);
        }
        at += mapBytes; // a map beside true-colour or grey pixels is skipped
    }

    // Checked before the image is made: a packet holds at most 128 pixels.
    const int pixelBytes = (h.depth + 7) / 8;
    // 300 run-length pixels of 24 bits need at least 3 packets of 1 + 3 bytes, 12 in all, against
    // 900 bytes uncompressed. For run-length data this is just a lower bound, so the packet loop
    // checks again.
    const qint64 leastData = h.runLength() ? (total + 127) / 128 * (1 + pixelBytes) : total * pixelBytes;
    if (size - at < leastData)
        return fail("its TGA pixel data is cut short");

    bool alpha = false;
    // A colour-mapped pixel is an index, so its alpha comes from the depth of the map entries, not
    // of the pixel.
    switch (type) {
    case 1:
        alpha = colourHasAlpha(h, h.mapDepth);
        break;
    case 2:
        alpha = colourHasAlpha(h, h.depth);
        break;
    default:
        alpha = h.depth == 16 && h.alphaBits > 0;
        break;
    }
    const bool grey = type == 3 && !alpha;

    bool badIndex = false;
    const auto colourOf = [&](const uchar* p) -> QRgb {
        switch (type) {
        case 1: {
            // A map may start above 0: with mapFirst 16, pixel value 18 is entry 2. An index
            // outside the map only sets the flag, and the image is refused after the loops.
            const int index = (h.depth == 16 ? le16(p) : p[0]) - h.mapFirst;
            if (index < 0 || index >= h.mapLength) {
                badIndex = true;
                return 0;
            }
            return map[std::size_t(index)];
        }
        case 2:
            return trueColour(p, h.depth, alpha);
        default:
            return qRgba(p[0], p[0], p[0], alpha ? p[1] : 255);
        }
    };

    QImage image(h.width, h.height,
                 grey    ? QImage::Format_Grayscale8
                 : alpha ? QImage::Format_ARGB32
                         : QImage::Format_RGB32);
    if (image.isNull())
        return fail("not enough memory to read it");

    // Pixels follow one another across rows (a run may cross a row's end); the descriptor says at
    // which corner the first one stands.
    qint64 done = 0;
    const auto store = [&](QRgb colour, int count) {
        // Stops at the last pixel, so a run reaching past the image is cut off. In a 4 by 4 image
        // stored bottom-up and left to right, pixel 5 is row 1, column 1 and lands at y 2, x 1.
        for (; count > 0 && done < total; --count, ++done) {
            const int row = int(done / h.width);
            const int column = int(done % h.width);
            const int y = h.topDown ? row : h.height - 1 - row;
            const int x = h.rightToLeft ? h.width - 1 - column : column;
            if (grey)
                image.scanLine(y)[x] = uchar(qRed(colour));
            else
                reinterpret_cast<QRgb*>(image.scanLine(y))[x] = colour;
        }
    };

    if (!h.runLength()) {
        // No check per pixel is needed, as the test above made sure that total * pixelBytes bytes
        // are left.
        for (qint64 i = 0; i < total; ++i)
            store(colourOf(data + at + i * pixelBytes), 1);
    } else {
        while (done < total) {
            if (at >= size)
                return fail("its TGA pixel data is cut short");
            // The top bit tells the packet's kind and the low seven the count less one: 0x83
            // repeats one colour 4 times, 0x03 is followed by 4 separate pixels.
            const int packet = data[at++];
            const int count = (packet & 0x7f) + 1;
            if (packet & 0x80) {
                if (size - at < pixelBytes)
                    return fail("its TGA pixel data is cut short");
                store(colourOf(data + at), count);
                at += pixelBytes;
            } else {
                if (size - at < qint64(count) * pixelBytes)
                    return fail("its TGA pixel data is cut short");
                for (int k = 0; k < count; ++k)
                    store(colourOf(data + at + qint64(k) * pixelBytes), 1);
                at += qint64(count) * pixelBytes;
            }
        }
    }
    if (badIndex)
        return fail("its TGA pixels name colours outside its colour map");
    return image;
}

} // namespace tsln::TgaDecoder
