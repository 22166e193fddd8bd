// Images the user brings in: every format reads from bytes, from a device and from a file of any
// name, a TGA by its header however it is named, and a damaged TGA says why.
#include "io/UserImageReader.h"

#include "support/FileTestUtil.h"
#include "support/TgaFixtures.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace tsln;
using test::TgaLayout;

// 6 x 4 of distinct opaque colours.
QImage opaquePicture()
{
    QImage image(6, 4, QImage::Format_ARGB32);
    // Red rises by 40 a column (0 to 200), green by 60 a row (0 to 180) and blue falls by 30 a
    // column (255 to 105), so a flipped, mirrored or channel-swapped read differs from the
    // original.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            image.setPixel(x, y, qRgb(40 * x, 60 * y, 255 - 30 * x));
    return image;
}

QByteArray encodedPicture(const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // ASSERT_* needs a void function, so a failed save is only recorded, with the format's name,
    // and the function still returns its bytes.
    EXPECT_TRUE(opaquePicture().save(&buffer, format)) << format;
    return bytes;
}

struct ReaderSource
{
    const char* name;
    QByteArray bytes;
    // What format() must report, which need not be the name given to the encoder: saved as "jpg",
    // reported as "jpeg".
    QByteArray format;
    bool lossless;
};

std::vector<ReaderSource> sources()
{
    return {
        {"png", encodedPicture("png"), "png", true},
        {"jpeg", encodedPicture("jpg"), "jpeg", false},
        {"bmp", encodedPicture("bmp"), "bmp", true},
        {"tiff", encodedPicture("tiff"), "tiff", true},
        {"webp", encodedPicture("webp"), "webp", false},
        {"tga 24 from the bottom", test::tgaFile(opaquePicture(), {.depth = 24}), "tga", true},
        {"tga 32 from the top",
         test::tgaFile(opaquePicture(), {.depth = 32, .alphaBits = 8, .topDown = true}), "tga", true},
        {"tga run-length", test::tgaFile(opaquePicture(), {.depth = 24, .runLength = true}), "tga", true},
    };
}

// A null image fails for the lossy sources too, since its size is 0 x 0. The ASSERT leaves only
// this helper; the calling test goes on.
void expectPicture(const QImage& image, const ReaderSource& source)
{
    ASSERT_EQ(image.size(), opaquePicture().size());
    if (source.lossless) {
        // Images of different pixel formats do not compare equal, so a 24-bit result has to be
        // converted first.
        EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32), opaquePicture());
    }
}

TEST(UserImageReaderTest, EveryFormatFromBytesDeviceAndFile)
{
    QTemporaryDir dir;
    for (const ReaderSource& source : sources()) {
        SCOPED_TRACE(source.name);
        {
            UserImageReader reader(source.bytes);
            EXPECT_EQ(reader.format(), source.format);
            EXPECT_EQ(reader.size(), opaquePicture().size());
            expectPicture(reader.read(), source);
        }
        {
            QBuffer buffer;
            buffer.setData(source.bytes);
            ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
            // size() reads the header first, and read() must still deliver the whole picture from
            // the same device.
            UserImageReader reader(&buffer);
            EXPECT_EQ(reader.size(), opaquePicture().size());
            expectPicture(reader.read(), source);
        }
        // The content decides, whatever the name says.
        for (const char* name : {"picture.img", "picture.tga", "picture.png"}) {
            SCOPED_TRACE(name);
            const QString path = dir.filePath(name);
            // The three paths are rewritten for every source, so picture.png holds JPEG or TGA
            // bytes in some rounds.
            ASSERT_TRUE(test::writeFileBytes(path, source.bytes));
            UserImageReader reader(path);
            EXPECT_EQ(reader.size(), opaquePicture().size());
            expectPicture(reader.read(), source);
        }
    }
}

TEST(UserImageReaderTest, ATgaReadsScaledAndADamagedOneSaysWhy)
{
    const QByteArray tga = test::tgaFile(opaquePicture(), {.depth = 24});
    UserImageReader scaled(tga);
    EXPECT_FALSE(scaled.supportsScaledSize());
    // The reader reports no scaling support for a TGA, yet read() must still honour this size: 6 x
    // 4 comes back as 3 x 2.
    scaled.setScaledSize(QSize(3, 2));
    const QImage small = scaled.read();
    EXPECT_EQ(small.size(), QSize(3, 2));

    // Three bytes are one 24-bit pixel: the header stays whole and only the pixel data falls
    // short.
    UserImageReader cut(tga.left(tga.size() - 3));
    EXPECT_EQ(cut.format(), "tga");
    EXPECT_EQ(cut.size(), opaquePicture().size()) << "the header still reads";
    EXPECT_TRUE(cut.read().isNull());
    EXPECT_EQ(cut.errorString(), "its TGA pixel data is cut short");

    UserImageReader text(QByteArray("plain text, not a picture"));
    // A TGA has no signature at its start, so text like this must be turned down by the values its
    // header would have.
    EXPECT_EQ(text.format(), "");
    EXPECT_FALSE(text.size().isValid());
    EXPECT_TRUE(text.read().isNull());
}

} // namespace
