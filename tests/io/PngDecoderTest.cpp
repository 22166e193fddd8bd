// The project's own PNG reader against Qt's: the same pixels in the same format for every file the
// project's encoder writes, every row filter included; other PNGs are left to Qt's reader.
#include "io/PngDecoder.h"

#include "io/PngEncoder.h"
#include "PngChunkFixtures.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

using namespace tsln;
using PngDecoder::Result;

namespace {

using test::appendBe32;
using test::appendChunk;

// A PNG written the slow, obvious way: row y filtered with filter y % 5, zlib at level 9 in one
// IDAT chunk, or split into chunks of `split` bytes.
QByteArray referencePng(int width, int height, int depth, int colorType, const QByteArray& texels,
                        int split = 0)
{
    const int channels = colorType == 0 ? 1 : colorType == 2 ? 3 : colorType == 4 ? 2 : 4;
    // Filters reach back one whole texel, counted in bytes: 16-bit grey gives 1 * 16 / 8 = 2.
    const int bpp = channels * depth / 8;
    const int rowBytes = width * bpp;
    QByteArray filtered;
    for (int y = 0; y < height; ++y) {
        // Rows cycle through None, Sub, Up, Average and Paeth, so an image needs at least five
        // rows to meet all of them.
        const int filter = y % 5;
        filtered.append(char(filter));
        // Neighbours left of the row or above the image count as 0, as the PNG format lays down.
        auto at = [&](int yy, int i) { return yy < 0 || i < 0 ? 0 : int(uchar(texels[yy * rowBytes + i])); };
        for (int i = 0; i < rowBytes; ++i) {
            // Left, above and above left, taken from the unfiltered texels; the decoder has the
            // same values at hand once it has undone the earlier bytes.
            const int a = at(y, i - bpp), b = at(y - 1, i), c = at(y - 1, i - bpp);
            int predicted = 0;
            if (filter == 1)
                predicted = a;
            else if (filter == 2)
                predicted = b;
            else if (filter == 3)
                predicted = (a + b) / 2;
            else if (filter == 4) {
                // Paeth picks the neighbour nearest to a + b - c, with ties going to a, then b.
                // For a = 10, b = 20, c = 12: p = 18, the distances are 8, 2 and 6, so b is
                // chosen.
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            // The difference is kept modulo 256: 5 - 10 is stored as 251, and the decoder's 251 +
            // 10 wraps back to 5.
            filtered.append(char(at(y, i) - predicted));
        }
    }
    uLongf size = compressBound(uLong(filtered.size()));
    QByteArray compressed(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
              reinterpret_cast<const Bytef*>(filtered.constData()), uLong(filtered.size()), 9);
    compressed.truncate(qsizetype(size));

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray header;
    appendBe32(header, quint32(width));
    appendBe32(header, quint32(height));
    header.append(char(depth));
    header.append(char(colorType));
    header.append(QByteArray(3, '\0'));
    appendChunk(png, "IHDR", header);
    // Without a split the single step covers the whole stream. With a split of 7, a 20-byte stream
    // becomes chunks of 7, 7 and 6 bytes, since mid() stops at the end.
    const int step = split > 0 ? split : int(compressed.size());
    for (int at = 0; at < compressed.size(); at += step)
        appendChunk(png, "IDAT", compressed.mid(at, step));
    appendChunk(png, "IEND", {});
    return png;
}

void expectSameAsQt(const QByteArray& png)
{
    const QImage qt = QImage::fromData(png, "PNG");
    ASSERT_FALSE(qt.isNull());
    QImage ours;
    // The result must be Decoded, not NotHandled: matching pixels mean little if the project's
    // reader passed the file on. The format is compared as well, because callers get the image as
    // it is.
    ASSERT_EQ(int(PngDecoder::decode(png, ours)), int(Result::Decoded));
    EXPECT_EQ(ours.format(), qt.format());
    EXPECT_TRUE(ours == qt);
    EXPECT_TRUE(PngDecoder::intact(png));
}

TEST(PngDecoderTest, EveryLayoutAndFilterDecodesAsQtsReaderDoes)
{
    struct Layout
    {
        const char* label;
        int depth;
        int colorType;
        int bytesPerTexel;
    };
    const Layout layouts[] = {
        {"grey", 8, 0, 1}, {"grey and alpha", 8, 4, 2}, {"RGB", 8, 2, 3},
        {"RGBA", 8, 6, 4}, {"16-bit grey", 16, 0, 2},
    };
    // The fixed seed gives the same texels on each run, so a failure can be repeated.
    QRandomGenerator rng(7);
    for (const Layout& layout : layouts) {
        for (const QSize size : {QSize(1, 1), QSize(3, 7), QSize(17, 5), QSize(40, 11)}) {
            SCOPED_TRACE(std::string(layout.label) + " " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            // Noise with runs of repeated texels, so that every filter meets large and small steps.
            QByteArray texels(size.width() * size.height() * layout.bytesPerTexel, '\0');
            // About one byte in three is drawn afresh and the others repeat the byte before them;
            // the first byte has none before it and may fall back to 0x80.
            for (qsizetype i = 0; i < texels.size(); ++i)
                texels[i] = rng.bounded(3) == 0 ? char(rng.bounded(256)) : (i > 0 ? texels[i - 1] : '\x80');
            expectSameAsQt(referencePng(size.width(), size.height(), layout.depth, layout.colorType, texels));
            // The same image again with its zlib stream cut every 7 bytes, so the reader has to
            // carry its state across chunk borders.
            expectSameAsQt(
                referencePng(size.width(), size.height(), layout.depth, layout.colorType, texels, 7));
        }
    }

    // And what the encoder writes, in each pixel format it takes.
    for (const QImage::Format format :
         {QImage::Format_Grayscale8, QImage::Format_Grayscale16, QImage::Format_RGB888, QImage::Format_RGB32,
          QImage::Format_RGBA8888, QImage::Format_ARGB32}) {
        SCOPED_TRACE(int(format));
        QImage image(37, 23, format);
        for (int y = 0; y < image.height(); ++y) {
            // The bytes are filled without regard to the format, row padding included: 37 RGB
            // texels take 111 bytes of a 112-byte line. The padding must not reach the file.
            for (qsizetype i = 0; i < image.bytesPerLine(); ++i)
                image.scanLine(y)[i] = uchar((y * 7 + i / 5) ^ (i % 3 == 0 ? rng.bounded(4) : 0));
        }
        QString error;
        const QByteArray png = PngEncoder::encode(image, error);
        ASSERT_FALSE(png.isEmpty()) << error.toStdString();
        expectSameAsQt(png);
    }
}

TEST(PngDecoderTest, OtherPngsAreLeftToQtsReader)
{
    // Saves through Qt, which writes palettes and 16-bit RGBA, two layouts this reader leaves
    // alone.
    auto qtWritten = [](const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    QImage indexed(4, 4, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(255, 0, 0), qRgb(0, 0, 255)});
    indexed.fill(1);
    QImage wide(4, 4, QImage::Format_RGBA64);
    wide.fill(QColor(10, 20, 30, 40));
    QByteArray withText = referencePng(2, 2, 8, 0, QByteArray(4, '\x10'));
    {
        // A text chunk after the header: ancillary chunks are Qt's business.
        QByteArray text;
        appendChunk(text, "tEXt", "Comment\0hi");
        // The header chunk is 25 bytes long (4 length, 4 type, 13 data, 4 CRC), so offset 33 is
        // the first place after it.
        withText.insert(8 + 25, text);
    }
    for (const QByteArray& png : {qtWritten(indexed), qtWritten(wide), withText}) {
        QImage image;
        // NotHandled is not a verdict on the file: the image stays null, intact() still accepts
        // the bytes, and Qt can read them.
        EXPECT_EQ(int(PngDecoder::decode(png, image)), int(Result::NotHandled));
        EXPECT_TRUE(image.isNull());
        EXPECT_TRUE(PngDecoder::intact(png));
        EXPECT_FALSE(QImage::fromData(png, "PNG").isNull());
    }
}

// Sides up to the 32-bit field's largest value: the bytes such a header announces are far beyond
// any stream, and counting them must not overflow.
TEST(PngDecoderTest, HeadersOfTheLargestSidesAreNotIntact)
{
    // One filter byte and one 16-bit RGBA texel of 8 bytes: a valid stream, but only for a 1 x 1
    // image.
    const QByteArray row(9, '\0');
    uLongf size = compressBound(uLong(row.size()));
    QByteArray compressed(qsizetype(size), '\0');
    compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(row.constData()),
              uLong(row.size()), 9);
    compressed.truncate(qsizetype(size));
    // At 8 bytes a texel, a side of 0x7fffffff already announces about 2^65 bytes, more than a
    // 64-bit integer can count. A wrapped total could look small enough to match a short stream.
    for (const quint32 side : {0x7fffffffu, 0xffffffffu}) {
        // Interlaced images are counted as seven passes, each with its own row and filter bytes,
        // so that sum has to hold out against overflow too.
        for (const char interlace : {'\0', '\1'}) {
            QByteArray png("\x89PNG\r\n\x1a\n", 8);
            QByteArray header;
            appendBe32(header, side);
            appendBe32(header, side);
            header.append(char(16)); // 16-bit RGBA: 64 bits a texel
            header.append(char(6));
            header.append(QByteArray(2, '\0'));
            header.append(interlace);
            appendChunk(png, "IHDR", header);
            appendChunk(png, "IDAT", compressed);
            appendChunk(png, "IEND", {});
            EXPECT_FALSE(PngDecoder::intact(png)) << side << " interlaced " << int(interlace);
        }
    }
}

} // namespace
