// The bounded smart-material thumbnail reader: it finds the thumbnail entry past large payloads
// without reading them, refuses damaged or oversized entries, and never changes the process-wide
// image allocation limit.
#include "io/ArchiveThumbnail.h"

#include "io/PngCodec.h"
#include "io/SmartMaterial.h"
#include "io/TslArchive.h"

#include "support/AddressSpaceCap.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

using namespace tsln;

QByteArray u32(quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    return QByteArray(b, 4);
}

// The length is only announced here and the payload is appended by the caller, which lets the
// sparse archive below claim a payload that is never built in memory.
QByteArray entryHeader(const QByteArray& name, quint32 length)
{
    return u32(quint32(name.size())) + name + u32(length);
}

// Colours depend on the position, so shifted or swapped pixels show up in a comparison; PNG is
// lossless, so equality can be exact.
QImage picture()
{
    QImage image(192, 120, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x, y, (x * y) & 0xff, 255));
    return image;
}

// A PNG whose header announces `side` x `side` (the CRC made to match).
QByteArray pngAnnouncing(quint32 side)
{
    QByteArray png = PngCodec::encode(picture().copy(0, 0, 1, 1));
    // A PNG starts with 8 signature bytes, a 4-byte length and a 4-byte type, which puts the width
    // at 16 and the height at 20. The checksum covers type and header data, 4 + 13 = 17 bytes from
    // offset 12, and so is stored at 29. The pixel data stays that of a single pixel.
    qToBigEndian(side, png.data() + 16);
    qToBigEndian(side, png.data() + 20);
    quint32 crc = 0xffffffffu;
    for (const char c : png.mid(12, 17)) {
        crc ^= quint8(c);
        // One step per bit: the subtraction gives an all-ones mask when the low bit is set and
        // zero otherwise, so the polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    qToBigEndian(~crc, png.data() + 29);
    return png;
}

TEST(ArchiveThumbnail, FindsTheThumbnailAndRefusesEveryBadArchive)
{
    QTemporaryDir dir;
    const QByteArray good = PngCodec::encode(picture());
    const auto archive = [&](const char* name, const QList<QPair<QByteArray, QByteArray>>& entries) {
        QByteArray bytes = QByteArray("TSLN") + u32(1) + u32(quint32(entries.size()));
        for (const auto& [entry, payload] : entries)
            bytes += entryHeader(entry, quint32(payload.size())) + payload;
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return dir.filePath(name);
    };
    const QString whole = archive("whole.tsmat", {{"material.json", "{}"}, {"thumbnail.png", good}});
    QByteArray damaged = good;
    // XOR with a nonzero value is certain to change the byte, and the file keeps its length, so
    // only the content is wrong.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x55);
    // A thumbnail behind 1.5 GiB of paint that is never on disk: only seeking gets past it.
    const QString sparse = dir.filePath("sparse.tsmat");
    {
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const quint32 paint = 1536u << 20;
        file.write(QByteArray("TSLN") + u32(1) + u32(2) + entryHeader("paint/0.png", paint));
        // The resize extends the file without writing the payload and leaves the position behind
        // the entry header; without the seek the thumbnail entry would land inside the paint.
        ASSERT_TRUE(file.resize(file.pos() + paint));
        ASSERT_TRUE(file.seek(file.size()));
        file.write(entryHeader("thumbnail.png", quint32(good.size())) + good);
    }
    // The archive calls write their files while this table is built, which is before the address
    // space is capped.
    const struct
    {
        QString path;
        bool found;
    } rows[] = {
        {whole, true},
        {sparse, true},
        {archive("none.tsmat", {{"material.json", "{}"}}), false},
        {archive("damaged.tsmat", {{"thumbnail.png", damaged}}), false},
        {archive("huge.tsmat", {{"thumbnail.png", pngAnnouncing(60000)}}), false},
        {archive("text.tsmat", {{"thumbnail.png", "not a png"}}), false},
        {dir.filePath("missing.tsmat"), false},
        {dir.path(), false},
    };
    {
        QFile cut(dir.filePath("truncated.tsmat"));
        QFile source(whole);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly) && cut.open(QIODevice::WriteOnly));
        // The thumbnail is the last entry, so dropping 10 bytes cuts into its payload while its
        // header still announces the full length. Both files close with this block, before
        // anything reads the copy.
        cut.write(source.readAll().chopped(10));
    }
    const int limit = QImageReader::allocationLimit();
    const QImage expected = picture().convertToFormat(QImage::Format_ARGB32);
    // The cap is 256 MiB, against 1536 MiB of paint in the sparse archive and 60000 x 60000 x 4 =
    // 14.4 billion bytes for the huge picture at four bytes a pixel. Fixtures and the expected
    // image are made first, so their memory is not what is tested.
    test::AddressSpaceCap cap(qint64(256) << 20);
    ASSERT_TRUE(cap.active());
    for (const auto& row : rows) {
        const QImage image = readArchiveThumbnail(row.path);
        EXPECT_EQ(!image.isNull(), row.found) << row.path.toStdString();
        if (row.found)
            EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32), expected) << row.path.toStdString();
        // Compared after every row, since a refusal could leave the limit changed just as a
        // success could.
        EXPECT_EQ(QImageReader::allocationLimit(), limit);
    }
    EXPECT_TRUE(readArchiveThumbnail(dir.filePath("truncated.tsmat")).isNull());
}

} // namespace
