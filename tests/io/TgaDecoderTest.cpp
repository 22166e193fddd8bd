// TGA files as painting programs write them: every layout reads back its picture, Qt's reader
// agrees where it reads at all, and damaged files say why.
#include "io/TgaDecoder.h"

#include "support/TgaFixtures.h"

#include <QBuffer>
#include <QImageReader>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tsln;
using test::TgaLayout;
using Kind = TgaLayout::Kind;

// 5 x 3, runs of equal pixels within rows and across their ends, and four levels of alpha. The
// channel values survive 5 bits.
QImage picture()
{
    // Each channel is a 5-bit value widened by repeating its top bits: 16 gives 16 * 8 + 16 / 4 =
    // 132, and 8, 24 and 4 give 66, 198 and 33. A value such as 130 would come back changed from
    // the 15 and 16 bit layouts. The alpha of 128 in b sits on the threshold that kept() uses for
    // one bit of alpha.
    const QRgb a = qRgba(255, 0, 0, 255), b = qRgba(0, 132, 255, 128), c = qRgba(66, 198, 33, 0),
               d = qRgba(255, 255, 255, 64), e = qRgba(0, 0, 0, 255), f = qRgba(132, 66, 198, 200);
    // Read from the top left, c ends the first row and starts the second, a run of three over a
    // row's end. The six distinct colours also fix the size of the colour map that
    // DamagedFilesSayWhy counts on.
    const QRgb grid[3][5] = {{a, a, a, b, c}, {c, c, d, e, e}, {f, b, b, b, a}};
    // The format is not premultiplied, so c keeps its 66, 198, 33 under an alpha of 0; a
    // premultiplied one would store black there.
    QImage image(5, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.setPixel(x, y, grid[y][x]);
    return image;
}

// What a layout keeps of the picture.
QImage kept(const QImage& source, const TgaLayout& layout)
{
    // The image shares its pixels with the source until the first setPixel() detaches it, so the
    // caller's picture stays as it was.
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    // Alpha survives only if the layout declares alpha bits and its colours have room for them.
    // For a mapped file the depth of the map entries decides, since the pixels are mere indices:
    // depth 8 with a 32-bit map keeps alpha, while depth 32 with no alpha bits comes back opaque.
    const bool alpha =
        layout.alphaBits > 0 && (layout.kind == Kind::Mapped ? layout.mapDepth == 16 || layout.mapDepth == 32
                                                             : layout.depth == 16 || layout.depth == 32);
    const int depth = layout.kind == Kind::Mapped ? layout.mapDepth : layout.depth;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QRgb c = image.pixel(x, y);
            // Grey is expected to be the red channel, not a weighted brightness: b, with 0, 132,
            // 255, becomes 0, 0, 0.
            if (layout.kind == Kind::Grey)
                c = qRgba(qRed(c), qRed(c), qRed(c), qAlpha(c));
            // Opaque is the result without alpha. In 16-bit colour 128 and 200 become 255 while 64
            // becomes 0, but 16-bit grey is left out of that rounding and keeps its alpha exactly.
            int a = qAlpha(c);
            if (!alpha)
                a = 255;
            else if (depth == 16 && layout.kind != Kind::Grey)
                a = a >= 128 ? 255 : 0; // one bit of alpha
            image.setPixel(x, y, qRgba(qRed(c), qGreen(c), qBlue(c), a));
        }
    }
    return image;
}

// The first texel that differs, or an empty text.
std::string firstDifference(const QImage& got, const QImage& expected)
{
    // Sizes come first because the loops read both images at the same coordinates. A null image
    // has size 0 x 0, so a failed decode shows up here as well.
    if (got.size() != expected.size())
        return "size differs";
    const QImage g = got.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < g.height(); ++y) {
        for (int x = 0; x < g.width(); ++x) {
            // Alpha is compared too, and so is the colour under an alpha of 0. A lost alpha at the
            // first b would read "at 3,0: ff0084ff for 800084ff".
            if (g.pixel(x, y) != expected.pixel(x, y))
                return "at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                       QString::number(g.pixel(x, y), 16).toStdString() + " for " +
                       QString::number(expected.pixel(x, y), 16).toStdString();
        }
    }
    return {};
}

// Each layout is written by the fixtures, read by the decoder and compared with what kept() says
// that layout can hold. A new layout needs a row here and, if it loses something new, a rule in
// kept().
TEST(TgaDecoderTest, EveryLayoutReadsBackItsPicture)
{
    struct Row
    {
        const char* name;
        TgaLayout layout;
        QImage::Format format;
    };
    // The expected format is ARGB32 in just those rows where kept() keeps alpha. Fields not named
    // in a row take the defaults of TgaLayout.
    const Row rows[] = {
        {"24 bits from the bottom", {.depth = 24}, QImage::Format_RGB32},
        {"24 bits from the top", {.depth = 24, .topDown = true}, QImage::Format_RGB32},
        {"32 bits from the top with alpha",
         {.depth = 32, .alphaBits = 8, .topDown = true},
         QImage::Format_ARGB32},
        {"32 bits from the bottom with alpha and an id",
         {.depth = 32, .alphaBits = 8, .id = "written by a tool"},
         QImage::Format_ARGB32},
        {"32 bits without alpha bits", {.depth = 32}, QImage::Format_RGB32},
        {"24 bits run-length", {.depth = 24, .runLength = true}, QImage::Format_RGB32},
        {"32 bits run-length from the top",
         {.depth = 32, .alphaBits = 8, .topDown = true, .runLength = true},
         QImage::Format_ARGB32},
        {"right to left", {.depth = 24, .rightToLeft = true}, QImage::Format_RGB32},
        {"right to left from the top, run-length",
         {.depth = 24, .topDown = true, .rightToLeft = true, .runLength = true},
         QImage::Format_RGB32},
        {"16 bits with an alpha bit", {.depth = 16, .alphaBits = 1}, QImage::Format_ARGB32},
        {"15 bits", {.depth = 15}, QImage::Format_RGB32},
        {"grey", {.kind = Kind::Grey, .depth = 8}, QImage::Format_Grayscale8},
        {"grey run-length from the top",
         {.kind = Kind::Grey, .depth = 8, .topDown = true, .runLength = true},
         QImage::Format_Grayscale8},
        {"grey with alpha", {.kind = Kind::Grey, .depth = 16, .alphaBits = 8}, QImage::Format_ARGB32},
        {"mapped", {.kind = Kind::Mapped, .depth = 8}, QImage::Format_RGB32},
        {"mapped run-length with an alpha map",
         {.kind = Kind::Mapped, .depth = 8, .alphaBits = 8, .runLength = true, .mapDepth = 32},
         QImage::Format_ARGB32},
        {"24 bits with the footer", {.depth = 24, .footer = true}, QImage::Format_RGB32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray bytes = test::tgaFile(picture(), row.layout);
        const std::optional<TgaDecoder::Header> header = TgaDecoder::readHeader(bytes);
        ASSERT_TRUE(header.has_value());
        EXPECT_EQ(header->width, 5);
        EXPECT_EQ(header->height, 3);
        QString error;
        const QImage image = TgaDecoder::decode(bytes, &error);
        ASSERT_FALSE(image.isNull()) << error.toStdString();
        // firstDifference() converts before it compares, so a wrong format would go unseen without
        // this check.
        EXPECT_EQ(image.format(), row.format);
        EXPECT_EQ(firstDifference(image, kept(picture(), row.layout)), "");
    }
}

// An oracle the fixtures do not share: hand-written files with their pixels spelled out.
TEST(TgaDecoderTest, HandWrittenFilesGiveTheirPixels)
{
    // 2 x 2, 24 bits, bottom row first: blue, green / red, white.
    const QByteArray bottomUp = QByteArray::fromHex("000002000000000000000000020002001800"
                                                    "ff0000"
                                                    "00ff00"
                                                    "0000ff"
                                                    "ffffff");
    // The 18 header bytes give type 2, width 2, height 2, depth 0x18 = 24 and a descriptor of 0.
    // Pixels are stored blue, green, red, so ff0000 is blue, and as the first stored pixel it
    // lands at the bottom left, 0,1.
    QImage image = TgaDecoder::decode(bottomUp);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(image.pixel(0, 1), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(1, 1), qRgb(0, 255, 0));

    // 3 x 2, 32 bits from the top, run-length: a run of four half-transparent reds over the first
    // row's end, then a raw packet of two.
    const QByteArray runs = QByteArray::fromHex("00000a000000000000000000030002002028"
                                                "83"
                                                "0000ff80"
                                                "01"
                                                "00ff00ff"
                                                "ff000010");
    // Type 10 is run-length true colour, and descriptor 0x28 means 8 alpha bits with the top row
    // first. In 0x83 the high bit marks a run and the low bits hold the length less one, so 3
    // means four pixels; 0x01 is a raw packet of two. Together they fill the 3 x 2 = 6 pixels.
    image = TgaDecoder::decode(runs);
    ASSERT_FALSE(image.isNull());
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(image.pixel(x, 0), qRgba(255, 0, 0, 128)) << x;
    EXPECT_EQ(image.pixel(0, 1), qRgba(255, 0, 0, 128));
    EXPECT_EQ(image.pixel(1, 1), qRgba(0, 255, 0, 255));
    EXPECT_EQ(image.pixel(2, 1), qRgba(0, 0, 255, 16));
}

// Qt's reader takes only uncompressed true-colour files with the footer, and reads files stored
// from the top right: there it must agree.
TEST(TgaDecoderTest, QtsReaderAgreesWhereItReads)
{
    for (int depth : {24, 32}) {
        SCOPED_TRACE(depth);
        const QByteArray bytes = test::tgaFile(
            picture(), {.depth = depth, .alphaBits = depth == 32 ? 8 : 0, .topDown = true, .footer = true});
        QBuffer buffer;
        buffer.setData(bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        // The format is named because a TGA file has no signature at its start to be recognised
        // by. The test needs Qt's TGA plugin; without one the read gives a null image and the
        // assertion prints Qt's reason.
        QImageReader qt(&buffer, "tga");
        const QImage theirs = qt.read();
        ASSERT_FALSE(theirs.isNull()) << qt.errorString().toStdString();
        EXPECT_EQ(firstDifference(TgaDecoder::decode(bytes), theirs.convertToFormat(QImage::Format_ARGB32)),
                  "");
    }
}

TEST(TgaDecoderTest, DamagedFilesSayWhy)
{
    const QByteArray plain = test::tgaFile(picture(), {.depth = 24});
    const QByteArray runs = test::tgaFile(picture(), {.depth = 32, .alphaBits = 8, .runLength = true});
    const QByteArray mapped = test::tgaFile(picture(), {.kind = Kind::Mapped, .depth = 8});
    QByteArray badIndex = mapped;
    // The file has no footer, so its last byte is the index of the last stored pixel.
    badIndex[badIndex.size() - 1] = char(40); // the map has six entries
    QByteArray badDepth = plain;
    // Byte 16 of the header is the pixel depth.
    badDepth[16] = char(20);
    QByteArray huge = plain;
    // Bytes 12 to 15 are width and height, two bytes each. The file still holds only 15 pixels, so
    // the expected reason also shows that the size is judged before the missing data.
    huge[12] = huge[13] = huge[14] = huge[15] = char(0xff);
    // The 18-byte header and six map entries of 3 bytes end at 36, so a file cut to 35 bytes lacks
    // one byte of its map.
    const int mapEnd = 18 + 6 * 3;
    struct Row
    {
        const char* name;
        QByteArray bytes;
        QString reason;
    };
    // Taking 2 bytes off the run-length file leaves half of its last 4-byte pixel. The text is 25
    // bytes long, more than a header, so it has to be refused for its content and not for its
    // length.
    const Row rows[] = {
        {"cut in its pixels", plain.left(plain.size() - 1), "its TGA pixel data is cut short"},
        {"only its header", plain.left(18), "its TGA pixel data is cut short"},
        {"cut in a run-length packet", runs.left(runs.size() - 2), "its TGA pixel data is cut short"},
        {"cut after a packet", runs.left(runs.size() - 5), "its TGA pixel data is cut short"},
        {"cut in its colour map", mapped.left(mapEnd - 1), "its TGA colour map is cut short"},
        {"an index past its map", badIndex, "its TGA pixels name colours outside its colour map"},
        {"a depth no TGA has", badDepth, "not a TGA image that can be read"},
        {"less than a header", plain.left(17), "not a TGA image that can be read"},
        {"text", "plain text, not a picture", "not a TGA image that can be read"},
        {"65535 x 65535", huge, "more pixels than can be read"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        EXPECT_TRUE(TgaDecoder::decode(row.bytes, &error).isNull());
        EXPECT_EQ(error, row.reason);
    }
}

} // namespace
