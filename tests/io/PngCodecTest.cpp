// Bounded PNG decoding: the header decides before any pixel memory is spent.
#include "io/PngCodec.h"

#include "model/Project.h"

#include <QImageReader>

#include <gtest/gtest.h>
#include <zlib.h>

using namespace tsln;
using PngCodec::DecodeStatus;

namespace {

void appendBe32(QByteArray& out, quint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char(uchar(v >> shift)));
}

void appendChunk(QByteArray& out, const char* type, const QByteArray& body)
{
    appendBe32(out, quint32(body.size()));
    const QByteArray typed = QByteArray(type, 4) + body;
    out += typed;
    appendBe32(out, quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
}

// A well-formed header announcing an 8-bit RGBA image of width x height, followed by one row's
// worth of pixel data at most.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBe32(header, width);
    appendBe32(header, height);
    header.append("\x08\x06\x00\x00\x00", 5);
    appendChunk(out, "IHDR", header);
    const QByteArray row(64, '\0');
    uLongf size = compressBound(uLong(row.size()));
    QByteArray idat(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(idat.data()), &size, reinterpret_cast<const Bytef*>(row.constData()),
              uLong(row.size()), 6);
    idat.truncate(qsizetype(size));
    appendChunk(out, "IDAT", idat);
    appendChunk(out, "IEND", {});
    return out;
}

QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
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
            EXPECT_EQ(d.image.convertToFormat(QImage::Format_RGBA8888), pattern(4, 4));
        }
    }
    EXPECT_TRUE(PngCodec::decode(tooWide).isNull()) << "the plain decode keeps the same bound";
}

TEST(PngCodecTest, TheLargeImageScopeRaisesTheReaderLimitAndPutsItBack)
{
    const int before = QImageReader::allocationLimit();
    ASSERT_GT(before, 0);
    {
        const PngCodec::LargeImageScope outer;
        const int raised = QImageReader::allocationLimit();
        EXPECT_GE(qint64(raised) << 20, qint64(kMaxTextureResolution) * kMaxTextureResolution * 8);
        {
            const PngCodec::LargeImageScope inner;
            EXPECT_EQ(QImageReader::allocationLimit(), raised);
        }
        EXPECT_EQ(QImageReader::allocationLimit(), raised);
    }
    EXPECT_EQ(QImageReader::allocationLimit(), before);

    // A limit already switched off stays off.
    QImageReader::setAllocationLimit(0);
    {
        const PngCodec::LargeImageScope scope;
        EXPECT_EQ(QImageReader::allocationLimit(), 0);
    }
    QImageReader::setAllocationLimit(before);
}

} // namespace
