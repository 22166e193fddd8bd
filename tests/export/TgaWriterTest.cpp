/*
 * Checks writeTga in two ways: byte for byte against files built by hand from header(), the pixel
 * bytes and footer(), and by reading written files back through Qt and ImageMagick. The fixture
 * gives a test its own temporary folder, and entries() lists it so that a stray temporary file
 * shows as an extra name. The refusal and disk-full tests put known files there first, run a write
 * that must fail, then compare names and contents with what was there before.
 */
#include "export/TgaWriter.h"

#include "support/FileTestUtil.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using namespace tsln;

// The 26 bytes after the pixels: extension-area and developer-directory offsets 0, then the
// signature with its NUL.
QByteArray footer()
{
    // The explicit length 18 takes in the literal's closing NUL after its 17 characters; without
    // it the array would stop at the full stop and the footer would be 25 bytes long.
    return QByteArray(8, '\0') + QByteArray("TRUEVISION-XFILE.", 18);
}

// Builds the 18-byte header of an uncompressed true-colour image (type 2), with the other fields
// zero. Sizes are little-endian 16-bit values, so a width of 256 gives the bytes 00 01 and 65535
// is the largest that fits. In the last byte 0x20 marks the top row as stored first, and the low
// bits count the alpha bits: 8 in 0x28, none in 0x20.
QByteArray header(int width, int height, bool alpha)
{
    QByteArray h(18, '\0');
    h[2] = 2;
    h[12] = static_cast<char>(width & 0xff);
    h[13] = static_cast<char>(width >> 8);
    h[14] = static_cast<char>(height & 0xff);
    h[15] = static_cast<char>(height >> 8);
    h[16] = static_cast<char>(alpha ? 32 : 24);
    h[17] = static_cast<char>(alpha ? 0x28 : 0x20);
    return h;
}

using tsln::test::fileBytes;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    return tsln::test::writeFileBytes(path, bytes);
}

class TgaWriterTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QStringList entries() const
    {
        // Hidden entries are included so that a temporary file with a leading dot would count as
        // well.
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
};

// Fills an image row by row from straight (not premultiplied) colours. The height is the pixel
// count divided by the width, so the count must be a multiple of a non-zero width: two pixels at
// width 2 give one row. Pixels are set in ARGB32, which holds them exactly, and the conversion to
// the wanted format comes last.
QImage rgbaPixels(std::initializer_list<QRgb> pixels, int width, QImage::Format format)
{
    QImage image(width, static_cast<int>(pixels.size()) / width, QImage::Format_ARGB32);
    int i = 0;
    for (QRgb p : pixels) {
        image.setPixel(i % width, i / width, p);
        ++i;
    }
    return image.convertToFormat(format);
}

TEST_F(TgaWriterTest, ByteLayoutsWithTheFooter)
{
    QImage opaqueWhite16(1, 1, QImage::Format_RGBX64);
    opaqueWhite16.fill(Qt::white);
    // Stored premultiplied (100, 50, 25) at alpha 128; the file holds Qt's straight reading of it.
    QImage premultiplied(1, 1, QImage::Format_ARGB32_Premultiplied);
    // For this format setPixel stores the value as given, without multiplying by alpha, so the
    // colour parts must not exceed the alpha of 128.
    premultiplied.setPixel(0, 0, qRgba(100, 50, 25, 128));
    const QRgb straight = premultiplied.convertToFormat(QImage::Format_RGBA8888).pixel(0, 0);
    // Red should come back near 100 * 255 / 128, about 199. A reading of 100 would mean that
    // nothing was unpremultiplied and that the case below proves nothing.
    ASSERT_GT(qRed(straight), 190);
    // TGA stores a pixel as blue, green, red, alpha; the last byte, 0x80, is the alpha of 128.
    const QByteArray straightBytes = QByteArray(1, static_cast<char>(qBlue(straight))) +
                                     QByteArray(1, static_cast<char>(qGreen(straight))) +
                                     QByteArray(1, static_cast<char>(qRed(straight))) + QByteArray(1, '\x80');
    struct Case
    {
        const char* name;
        QImage image;
        QByteArray pixelBytes;
        bool alpha;
    };
    // Pixel bytes carry explicit lengths because many contain zeros, at which a plain C string
    // would end. In the 2x1 case (10, 20, 30, 40) becomes 1e 14 0a 28, blue first. The depth
    // follows the image format and not the pixel values, which is why opaque ARGB32 pixels still
    // take four bytes. The last case has alpha 0 and green 255: the colour of a fully transparent
    // pixel must survive.
    const std::vector<Case> cases = {
        {"1x1 opaque red RGB", rgbaPixels({qRgb(255, 0, 0)}, 1, QImage::Format_RGB888),
         QByteArray("\x00\x00\xff", 3), false},
        {"1x1 red in RGB32", rgbaPixels({qRgb(255, 0, 0)}, 1, QImage::Format_RGB32),
         QByteArray("\x00\x00\xff", 3), false},
        {"2x1 RGBA", rgbaPixels({qRgba(10, 20, 30, 40), qRgba(50, 60, 70, 80)}, 2, QImage::Format_RGBA8888),
         QByteArray("\x1e\x14\x0a\x28\x46\x3c\x32\x50", 8), true},
        {"opaque pixels in a format with alpha keep 32 bits",
         rgbaPixels({qRgba(1, 2, 3, 255)}, 1, QImage::Format_ARGB32), QByteArray("\x03\x02\x01\xff", 4),
         true},
        {"premultiplied input is written straight", premultiplied, straightBytes, true},
        {"16-bit without alpha becomes 24 bits", opaqueWhite16, QByteArray("\xff\xff\xff", 3), false},
        {"16-bit with alpha becomes 32 bits", rgbaPixels({qRgba(0, 255, 0, 0)}, 1, QImage::Format_RGBA64),
         QByteArray("\x00\xff\x00\x00", 4), true},
    };
    for (const Case& c : cases) {
        const QByteArray expected =
            header(c.image.width(), c.image.height(), c.alpha) + c.pixelBytes + footer();
        // The cases share one path, so from the second on the write also has to replace a file,
        // sometimes a longer one.
        const QString file = path(QStringLiteral("layout.tga"));
        ASSERT_TRUE(writeTga(c.image, file)) << c.name;
        // Hex text makes a mismatch readable in the failure message.
        EXPECT_EQ(fileBytes(file).toHex().toStdString(), expected.toHex().toStdString()) << c.name;

        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(writeTga(c.image, buffer)) << c.name;
        EXPECT_EQ(buffer.data(), expected) << c.name << ": the device form writes the same bytes";
    }
    // Guards the helpers themselves: 18 header bytes, 3 pixel bytes and 26 footer bytes.
    EXPECT_EQ(header(1, 1, false).size() + 3 + footer().size(), 47);
}

// identify's reading of every pixel as "r,g,b,a;" in row order, 0..255.
QString identifyPixels(const QString& file, int width, int height)
{
    QString format;
    // Builds one format expression per channel. fx yields values from 0 to 1, so scaling by 255
    // and adding 0.5 before int() rounds to the nearest: 10/255 gives 10.5 and then 10. The
    // separators match those of expectedPixels(), so the two texts compare directly.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (const char* c : {"r", "g", "b", "a"})
                format += QStringLiteral("%[fx:int(255*p{%1,%2}.%3+0.5)]%4")
                              .arg(x)
                              .arg(y)
                              .arg(QLatin1String(c))
                              .arg(QLatin1String(*c == 'a' ? ";" : ","));
    QProcess identify;
    // The arguments go to the process as a list with no shell between, so the brackets and percent
    // signs need no quoting.
    identify.start(QStringLiteral("identify"), {QStringLiteral("-format"), format, file});
    // If the program fails to start or prints nothing in 30 seconds, the text comes back empty and
    // the caller's comparison fails.
    identify.waitForFinished(30000);
    return QString::fromUtf8(identify.readAllStandardOutput());
}

// Asks for format, width, height, bits per channel and whether there is alpha, such as "TGA 3 5 8
// True".
QString identifySummary(const QString& file)
{
    QProcess identify;
    identify.start(QStringLiteral("identify"),
                   {QStringLiteral("-format"), QStringLiteral("%m %w %h %z %A"), file});
    identify.waitForFinished(30000);
    return QString::fromUtf8(identify.readAllStandardOutput());
}

QString expectedPixels(const QImage& image)
{
    QString text;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // pixel() gives straight colours, and alpha 255 for formats without alpha, so 24-bit
            // files are expected to read as opaque.
            const QRgb p = image.pixel(x, y);
            text += QStringLiteral("%1,%2,%3,%4;").arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p)).arg(qAlpha(p));
        }
    return text;
}

// An odd size with distinct pixels, read back by Qt's TGA reader (which needs the footer) and by
// ImageMagick.
TEST_F(TgaWriterTest, OddSizedFilesReadBackPixelForPixel)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("identify")).isEmpty())
        << "ImageMagick's identify is needed (scripts/install-deps.sh installs it)";
    for (bool alpha : {false, true}) {
        // Three RGB888 pixels take 9 bytes, while QImage pads its rows to 12, so padding copied
        // into the file would shift later rows. Unequal sides expose swapped dimensions.
        QImage image(3, 5, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 3; ++x)
                image.setPixel(x, y,
                               qRgba(40 * x + 7, 50 * y + 3, 255 - 17 * (x + 3 * y),
                                     alpha ? 20 * (x + 3 * y) + 1 : 255));
        const QString file = path(alpha ? QStringLiteral("odd32.tga") : QStringLiteral("odd24.tga"));
        ASSERT_TRUE(writeTga(image, file));

        QImageReader reader(file, "tga");
        const QImage back = reader.read();
        ASSERT_FALSE(back.isNull()) << "Qt: " << reader.errorString().toStdString();
        EXPECT_EQ(back.size(), image.size());
        EXPECT_EQ(expectedPixels(back).toStdString(), expectedPixels(image).toStdString())
            << "Qt, alpha " << alpha;

        EXPECT_EQ(identifySummary(file).toStdString(), alpha ? "TGA 3 5 8 True" : "TGA 3 5 8 False");
        EXPECT_EQ(identifyPixels(file, 3, 5).toStdString(), expectedPixels(image).toStdString())
            << "identify, alpha " << alpha;
    }
}

// Every refusal touches nothing: no file appears and what was at the path stays byte for byte.
TEST_F(TgaWriterTest, RefusalsLeaveThePathAsItWas)
{
    QImage ok(2, 2, QImage::Format_RGB888);
    ok.fill(Qt::blue);
    // One more than a 16-bit size field can hold: both of its bytes would be zero in the header.
    QImage wide(65536, 1, QImage::Format_RGB888);
    wide.fill(Qt::red);
    QImage tall(1, 65536, QImage::Format_RGBA8888);
    tall.fill(Qt::red);
    ASSERT_TRUE(writeFile(path(QStringLiteral("plain.txt")), "not a folder"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.tga")));
    const QByteArray previous = "previous file contents";
    ASSERT_TRUE(writeFile(path(QStringLiteral("kept.tga")), previous));
    // Taken after the setup, so it holds the three names that must remain and no new.tga.
    const QStringList before = entries();

    struct Case
    {
        const char* name;
        QImage image;
        QString file;
    };
    const std::vector<Case> cases = {
        {"null image, new path", QImage(), path(QStringLiteral("new.tga"))},
        {"null image, existing file", QImage(), path(QStringLiteral("kept.tga"))},
        {"zero width", QImage(0, 3, QImage::Format_RGB888), path(QStringLiteral("kept.tga"))},
        {"65536 wide, new path", wide, path(QStringLiteral("new.tga"))},
        {"65536 wide, existing file", wide, path(QStringLiteral("kept.tga"))},
        {"65536 tall", tall, path(QStringLiteral("kept.tga"))},
        {"a folder", ok, path(QStringLiteral("folder.tga"))},
        {"under a regular file", ok, path(QStringLiteral("plain.txt/out.tga"))},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(writeTga(c.image, c.file)) << c.name;
        EXPECT_EQ(entries(), before) << c.name;
        EXPECT_EQ(fileBytes(path(QStringLiteral("kept.tga"))), previous) << c.name;
        EXPECT_TRUE(QFileInfo(path(QStringLiteral("folder.tga"))).isDir()) << c.name;
        EXPECT_EQ(fileBytes(path(QStringLiteral("plain.txt"))), QByteArray("not a folder")) << c.name;

        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // QImage(0, 3) is null too. The last two cases fail because of their path alone, and their
        // image would be fine for a buffer, so they skip the device check.
        if (c.image.isNull() || c.image.width() > 65535 || c.image.height() > 65535) {
            EXPECT_FALSE(writeTga(c.image, buffer)) << c.name;
            EXPECT_TRUE(buffer.data().isEmpty()) << c.name;
        }
    }

    // A device that takes no bytes is a failed write.
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    EXPECT_FALSE(writeTga(ok, readOnly));
}

// A disk that fills part way through the pixels: the old file survives whole and no temporary
// file is left beside it.
TEST_F(TgaWriterTest, DiskFullPartWayKeepsTheOldFile)
{
    QImage image(256, 256, QImage::Format_RGBA8888);
    image.fill(qRgba(1, 2, 3, 4));
    const QString file = path(QStringLiteral("texture.tga"));
    const QByteArray previous(1000, 'p');
    ASSERT_TRUE(writeFile(file, previous));

    bool written = false;
    {
        // The pixels take 256 * 256 * 4 = 262144 bytes, so the limit of 65536 is hit during the
        // pixel data and not at the header. The block ends the limit's life before the checks and
        // the second write.
        const tsln::test::FileSizeLimit limit(64 * 1024); // a quarter of the pixel data
        ASSERT_TRUE(limit.active());
        written = writeTga(image, file);
    }

    EXPECT_FALSE(written);
    EXPECT_EQ(fileBytes(file), previous);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("texture.tga")}) << "no temporary file remains";

    // The same write without the limit replaces the file.
    ASSERT_TRUE(writeTga(image, file));
    EXPECT_EQ(fileBytes(file).size(), 18 + 256 * 256 * 4 + 26);
}

} // namespace
