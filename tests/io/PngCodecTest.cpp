// Bounded PNG decoding: the header decides before any pixel memory is spent.
#include "io/PngCodec.h"

#include "model/Project.h"
#include "PngChunkFixtures.h"

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

using namespace tsln;
using PngCodec::DecodeStatus;

namespace {

using test::appendBe32;
using test::appendChunk;

// A well-formed header announcing an 8-bit RGBA image of width x height, followed by one row's
// worth of pixel data at most.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBe32(header, width);
    appendBe32(header, height);
    // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace methods 0. The
    // explicit length is needed because the literal holds NUL bytes.
    header.append("\x08\x06\x00\x00\x00", 5);
    appendChunk(out, "IHDR", header);
    // The 64 bytes compress to a valid zlib stream that is still far too short: even a 64 x 64
    // RGBA image needs 64 * (1 + 256) = 16448 bytes once inflated.
    const QByteArray row(64, '\0');
    uLongf size = compressBound(uLong(row.size()));
    QByteArray idat(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(row.constData()),
              uLong(row.size()), 6);
    // compress2 has replaced the upper bound in size with the real length, so the unused tail
    // goes.
    idat.truncate(qsizetype(size));
    appendChunk(out, "IDAT", idat);
    appendChunk(out, "IEND", {});
    return out;
}

// Offset of the chunk that holds byte `pos`; -1 for the signature or bytes past the chunks.
qsizetype chunkAt(const QByteArray& png, qsizetype pos)
{
    // Chunks start after the 8-byte signature; each adds 12 bytes (length, type, CRC) to its data.
    // The walk trusts the length fields it meets, so a damaged length makes its chunk claim
    // whatever follows.
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype end = at + 12 + qsizetype(qFromBigEndian<quint32>(png.constData() + at));
        if (pos < end)
            return at;
        at = end;
    }
    return -1;
}

qsizetype chunkOfType(const QByteArray& png, const char* type)
{
    for (qsizetype at = 8; at + 12 <= png.size();
         at += 12 + qsizetype(qFromBigEndian<quint32>(png.constData() + at))) {
        if (png.mid(at + 4, 4) == type)
            return at;
    }
    return -1;
}

// The bytes with the CRC of the chunk at `at` computed afresh, as damage that knows the format
// would leave them.
QByteArray crcMended(QByteArray png, qsizetype at)
{
    const quint32 length = qFromBigEndian<quint32>(png.constData() + at);
    // The CRC covers the type and the data but not the length field, hence the start at +4 and the
    // span of length + 4. The length field must be sound, since it also decides where the result
    // is written.
    const quint32 crc =
        quint32(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + at + 4), uInt(length + 4)));
    qToBigEndian(crc, png.data() + at + 8 + length);
    return png;
}

QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        // qRgba keeps the low eight bits of each value, so red wraps: x = 7 gives 259, stored as
        // 3. Alpha varies as well, so a decoder that drops or premultiplies it is noticed.
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x * 37, y * 11, x ^ y, 255 - x));
    }
    return image;
}

TEST(PngCodecTest, TheHeaderDecidesBeforeAnyPixelIsDecoded)
{
    const QByteArray square = PngCodec::encode(pattern(4, 4));
    const QByteArray wide = PngCodec::encode(pattern(4, 2));
    // Small enough to decode at once, so only the bound refuses it.
    const QByteArray tooWide = PngCodec::encode(pattern(kMaxTextureResolution + 1, 1));
    ASSERT_FALSE(QImage::fromData(tooWide, "PNG").isNull());

    struct Case
    {
        const char* label;
        QByteArray bytes;
        int exactSide;
        DecodeStatus status;
        QSize size;
    };
    // An exactSide of 0 accepts any size within the bound. Cutting 20 bytes removes the 12-byte
    // end chunk and the last 8 bytes of the image data chunk, so the header stays readable and its
    // size is still reported. The 60000 case breaks both the bound and the expected side, and the
    // bound must win.
    const Case cases[] = {
        {"empty", QByteArray(), 0, DecodeStatus::Empty, QSize()},
        {"not a PNG", "not a png at all", 0, DecodeStatus::Corrupt, QSize()},
        {"truncated pixels", square.left(square.size() - 20), 4, DecodeStatus::Corrupt, QSize(4, 4)},
        {"any side", square, 0, DecodeStatus::Ok, QSize(4, 4)},
        {"the side asked for", square, 4, DecodeStatus::Ok, QSize(4, 4)},
        {"another side", square, 8, DecodeStatus::WrongSize, QSize(4, 4)},
        {"not square", wide, 4, DecodeStatus::WrongSize, QSize(4, 2)},
        {"one texel too wide", tooWide, 0, DecodeStatus::TooLarge, QSize(kMaxTextureResolution + 1, 1)},
        // Decoding these would allocate gigabytes; the header alone refuses them.
        {"huge claim", pngClaiming(kMaxTextureResolution + 1, kMaxTextureResolution + 1), 0,
         DecodeStatus::TooLarge, QSize(kMaxTextureResolution + 1, kMaxTextureResolution + 1)},
        {"huge claim, wrong size first", pngClaiming(60000, 60000), 64, DecodeStatus::TooLarge,
         QSize(60000, 60000)},
        {"claim of the expected size without data", pngClaiming(64, 64), 64, DecodeStatus::Corrupt,
         QSize(64, 64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const PngCodec::Decoded d = PngCodec::decodeBounded(c.bytes, kMaxTextureResolution, c.exactSide);
        EXPECT_EQ(int(d.status), int(c.status));
        EXPECT_EQ(d.size, c.size);
        EXPECT_EQ(d.image.isNull(), c.status != DecodeStatus::Ok);
        if (c.status == DecodeStatus::Ok) {
            // Each case expected to succeed uses the 4 x 4 file, so one expected picture serves
            // them.
            EXPECT_EQ(d.image.convertToFormat(QImage::Format_RGBA8888), pattern(4, 4));
        }
    }
    EXPECT_TRUE(PngCodec::decode(tooWide).isNull()) << "the plain decode keeps the same bound";
}

// Qt's reader alone takes some damaged data for pixels; nothing that fails a CRC, the zlib check
// or the size the header announces may pass for an image.
TEST(PngCodecTest, DamagedDataNeverPassesForAnImage)
{
    const QImage original = pattern(64, 64);
    const QByteArray png = PngCodec::encode(original);
    ASSERT_EQ(int(PngCodec::decodeBounded(png, kMaxTextureResolution, 64).status), int(DecodeStatus::Ok));
    const qsizetype header = chunkOfType(png, "IHDR");
    const qsizetype data = chunkOfType(png, "IDAT");
    const qsizetype end = chunkOfType(png, "IEND");
    // The offsets below count on this layout: the header chunk straight after the signature, then
    // image data, then the end chunk.
    ASSERT_TRUE(header == 8 && data > 0 && end > data);
    const quint32 dataLength = qFromBigEndian<quint32>(png.constData() + data);

    auto flipped = [](QByteArray bytes, qsizetype pos, int bit) {
        bytes[pos] = char(bytes[pos] ^ (1 << bit));
        return bytes;
    };
    auto withHeaderByte = [&](int offset, char value) {
        QByteArray bytes = png;
        // The offset counts within the header's data, past the 8 bytes of length and type: 9 is
        // the colour type, 12 the interlace method.
        bytes[header + 8 + offset] = value;
        return crcMended(bytes, header);
    };
    struct Case
    {
        const char* label;
        QByteArray bytes;
    };
    // The cases with a mended CRC get past the chunk check, so a later check must refuse them. The
    // last data byte belongs to zlib's Adler-32. Read as RGB, 64 x 64 needs 64 * (1 + 192) = 12352
    // bytes; interlaced RGBA needs 16504, as its passes have 120 rows in total. The stream holds
    // 16448, so neither fits.
    const Case cases[] = {
        {"image data bit flipped", flipped(png, data + 8 + dataLength / 2, 3)},
        {"image data bit flipped, CRC mended", crcMended(flipped(png, data + 8 + dataLength / 2, 3), data)},
        {"zlib check broken, CRC mended", crcMended(flipped(png, data + 8 + dataLength - 1, 0), data)},
        {"header bit flipped", flipped(png, header + 8 + 9, 0)},
        {"signature broken", flipped(png, 1, 0)},
        {"colour type RGB, CRC mended", withHeaderByte(9, 2)},
        {"interlaced, CRC mended", withHeaderByte(12, 1)},
        {"image data cut short", png.left(data + 8 + dataLength / 2)},
        {"no end chunk", png.left(end)},
        {"chunk longer than the file",
         [&] {
             QByteArray bytes = png;
             // The end chunk's length field now claims as many bytes as the whole file has, which
             // must run past the end from any chunk.
             qToBigEndian(quint32(png.size()), bytes.data() + end);
             return bytes;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const PngCodec::Decoded d = PngCodec::decodeBounded(c.bytes, kMaxTextureResolution);
        EXPECT_EQ(int(d.status), int(DecodeStatus::Corrupt));
        EXPECT_TRUE(d.image.isNull());
    }
    // One row fewer in the header, CRC mended: a well-formed file of 64 x 63 whose data holds 64 rows.
    QByteArray shorter = png;
    // Eight bytes of length and type and four of width come before the height field.
    qToBigEndian(quint32(63), shorter.data() + header + 12);
    EXPECT_EQ(int(PngCodec::decodeBounded(crcMended(shorter, header), kMaxTextureResolution).status),
              int(DecodeStatus::Corrupt));

    // Every single bit flipped, with the chunk's CRC left or mended: refused, or the very pixels.
    // The encoder's file goes through the project's reader, a 16-bit RGBA file written by Qt
    // through Qt's reader after the checks.
    QImage wide(16, 16, QImage::Format_RGBA64);
    for (int y = 0; y < 16; ++y) {
        // The largest product is 15 * 4000 = 60000, so the values fit 16 bits without wrapping.
        for (int x = 0; x < 16; ++x)
            wide.setPixelColor(x, y, QColor::fromRgba64(x * 4000, y * 4000, 9000, x < 8 ? 65535 : 30000));
    }
    QByteArray widePng;
    {
        QBuffer buffer(&widePng);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(wide.save(&buffer, "PNG"));
    }
    // The reference is what Qt reads back from the sound file, not the image that was saved, so a
    // format change made by saving does not count as damage.
    const QImage wideDecoded = QImage::fromData(widePng, "PNG");
    ASSERT_FALSE(wideDecoded.isNull());
    const struct
    {
        QByteArray png;
        QImage pixels;
        int side;
    } sound[] = {{png, original, 64}, {widePng, wideDecoded, 16}};
    for (const auto& [file, pixels, side] : sound) {
        for (qsizetype pos = 0; pos < file.size(); ++pos) {
            for (int bit = 0; bit < 8; ++bit) {
                const QByteArray damaged = flipped(file, pos, bit);
                // A flip inside a length field changes only where its own chunk ends, so the chunk
                // that holds the byte is still found.
                const qsizetype chunk = chunkAt(damaged, pos);
                // Only a flip in the type or data can be mended. In the CRC field, mending would
                // just restore the original file; in the length field, the CRC would be computed
                // over, and written to, the wrong place, possibly past the buffer.
                const bool mendable =
                    chunk >= 0 && pos >= chunk + 4 &&
                    pos < chunk + 8 + qsizetype(qFromBigEndian<quint32>(file.constData() + chunk));
                for (const QByteArray& bytes : mendable
                                                   ? QList<QByteArray>{damaged, crcMended(damaged, chunk)}
                                                   : QList<QByteArray>{damaged}) {
                    const PngCodec::Decoded d = PngCodec::decodeBounded(bytes, kMaxTextureResolution, side);
                    // Refusal is always acceptable. Some flips do no harm to the picture, and
                    // those may decode, but then the pixels must match exactly.
                    if (d.status != DecodeStatus::Ok)
                        continue;
                    ASSERT_TRUE(d.image.convertToFormat(pixels.format()) == pixels)
                        << "side " << side << ", byte " << pos << ", bit " << bit
                        << (bytes == damaged ? "" : ", CRC mended");
                }
            }
        }
    }
}

TEST(PngCodecTest, TheLargeImageScopeRaisesTheReaderLimitAndPutsItBack)
{
    const int before = QImageReader::allocationLimit();
    ASSERT_GT(before, 0);
    {
        const PngCodec::LargeImageScope outer;
        const int raised = QImageReader::allocationLimit();
        // The limit is in megabytes, so the shift by 20 turns it into bytes. Eight bytes a texel
        // is 16-bit RGBA; a side of 1024, for example, would need 8 MB. The 64-bit casts keep the
        // products from overflowing.
        EXPECT_GE(qint64(raised) << 20, qint64(kMaxTextureResolution) * kMaxTextureResolution * 8);
        {
            // Ending a nested scope must leave the outer one's raised limit in force, not drop
            // back to the first value.
            const PngCodec::LargeImageScope inner;
            EXPECT_EQ(QImageReader::allocationLimit(), raised);
        }
        EXPECT_EQ(QImageReader::allocationLimit(), raised);
    }
    EXPECT_EQ(QImageReader::allocationLimit(), before);

    // A limit already switched off stays off.
    QImageReader::setAllocationLimit(0);
    {
        // Zero means no limit in Qt, so "raising" it to a number would in fact impose one.
        const PngCodec::LargeImageScope scope;
        EXPECT_EQ(QImageReader::allocationLimit(), 0);
    }
    // The limit is shared by the whole process, so tests that run later depend on it being put
    // back.
    QImageReader::setAllocationLimit(before);
}

} // namespace
