// Image files entering the project or the library: the checked read, duplicates and ids, the batch
// rule of flags and stamp, library copies that never replace, and the names and counts the Images
// tab uses.
#include "shelf/ImageImport.h"
#include "shelf/LibraryFiles.h"

#include "io/AtomicFileWriter.h"
#include "io/UserImageReader.h"

#include "model/Project.h"
#include "shelf/LibrarySandbox.h"
#include "support/AddressSpaceCap.h"
#include "support/FileTestUtil.h"
#include "support/TgaFixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tsln;
using tsln::test::fileBytes;
using tsln::test::writeFileBytes;

// The one odd pixel keeps the picture from being a single flat colour. Tests that need files with
// different contents vary the size, because equal bytes count as the same image on import.
QByteArray encoded(const char* format, int w = 12, int h = 7, QRgb colour = qRgb(200, 40, 10))
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    image.setPixel(0, 0, qRgb(1, 2, 3));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

// An uncompressed 24-bit TGA, rows from the top, without the footer Qt's own reader needs.
QByteArray tga(int w, int h)
{
    QByteArray bytes = test::tgaHeader(w, h, 2, 24, 0x20);
    // Three bytes a pixel and no row padding: a 5 x 3 picture adds 45 bytes after the header. The
    // explicit length makes each piece exactly three bytes.
    for (int i = 0; i < w * h; ++i)
        bytes += QByteArray("\x10\x80\xf0", 3);
    return bytes;
}

// The CRC-32 that PNG chunks carry, worked out bit by bit: it starts from all ones, takes the low
// bit first and inverts the result at the end.
quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        // The cast to quint8 matters where char is signed: a byte of 0x80 or more would otherwise
        // be sign-extended and disturb the upper 24 bits.
        crc ^= quint8(c);
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is mixed in only when the bit shifted out is one.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A whole PNG whose header announces `side` x `side` over a tiny picture.
QByteArray pngAnnouncing(quint32 side)
{
    QByteArray png = encoded("png", 1, 1);
    // The header chunk follows the 8-byte signature, a 4-byte length and a 4-byte type, which puts
    // the width at offset 16 and the height at 20. Both are big-endian: 60000 is 0xEA60 and
    // becomes 00 00 EA 60.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = char((side >> (24 - 8 * i)) & 0xff);
        png[20 + i] = char((side >> (24 - 8 * i)) & 0xff);
    }
    // The checksum covers the chunk's type and its 13 body bytes, 17 bytes from offset 12, and is
    // stored right behind them at 29. Without mending it the file would be refused as corrupt, not
    // for its announced size.
    const quint32 crc = crc32(png.mid(12, 17));
    for (int i = 0; i < 4; ++i)
        png[29 + i] = char((crc >> (24 - 8 * i)) & 0xff);
    return png;
}

// Builds one PNG chunk: length, type, body, CRC. The length counts the body alone, while the CRC
// covers type and body together.
QByteArray chunk(const char* type, const QByteArray& body)
{
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char(uchar(quint32(body.size()) >> shift)));
    const QByteArray typed = QByteArray(type, 4) + body;
    const quint32 crc = crc32(typed);
    out += typed;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char(uchar(crc >> shift)));
    return out;
}

// A whole PNG whose image data fails its zlib check, every chunk's CRC mended. With `ownChunk`
// the check stands in an image-data chunk of its own after the rows, which Qt's reader only warns
// of while it takes the pixels.
QByteArray pngFailingItsCheck(bool ownChunk)
{
    const QByteArray png = encoded("png");
    // The four bytes before the type hold the chunk's length. The code works on the first
    // image-data chunk only, so it relies on the small picture fitting into a single one.
    const qsizetype type = png.indexOf("IDAT");
    const int length = int(quint32(uchar(png[type - 4])) << 24 | quint32(uchar(png[type - 3])) << 16
                           | quint32(uchar(png[type - 2])) << 8 | quint32(uchar(png[type - 1])));
    QByteArray data = png.mid(type + 4, length);
    // The zlib stream ends with its four checksum bytes; flipping one bit of the last breaks the
    // check while the compressed rows stay intact.
    data[length - 1] = char(data[length - 1] ^ 1);
    const QByteArray before = png.left(type - 4);
    // Skips the type, the body and the old four-byte CRC; chunk() writes a new CRC for the changed
    // data.
    const QByteArray after = png.mid(type + 4 + length + 4);
    // PNG lets a zlib stream be split between image-data chunks at any byte, so the four checksum
    // bytes may stand in a chunk of their own.
    return ownChunk ? before + chunk("IDAT", data.left(length - 4)) + chunk("IDAT", data.right(4)) + after
                    : before + chunk("IDAT", data) + after;
}

std::vector<std::uint8_t> vec(const QByteArray& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Source files go into dir and library copies into the sandbox, so a test can tell what an import
// wrote. GoogleTest builds a new fixture for each test, so neither folder carries anything over.
class ImageImportTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    // Writes a source file and returns its full path, ready to hand to an import. Writing the same
    // name again replaces the contents, which the library copy test uses to offer a third
    // wall.png.
    QString file(const QString& name, const QByteArray& bytes)
    {
        EXPECT_TRUE(writeFileBytes(path(name), bytes));
        return path(name);
    }

    test::LibrarySandbox sandbox;
    QTemporaryDir dir;
};

TEST_F(ImageImportTest, EveryKindOfFileGivesAnIdOrItsReason)
{
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    // Checked first because a missing decoder would otherwise show up below as a wrong refusal
    // reason, which is harder to trace back to the installation.
    for (const char* needed : {"tga", "tiff", "webp"})
        ASSERT_TRUE(formats.contains(needed)) << needed << " is not readable: the plug-in is missing";

    struct Row
    {
        QString name;
        QByteArray bytes; // what the file holds; empty for the special files made below
        ImportRefusal refusal;
        // Marks files that must be refused before the costly step; their import runs with little
        // address space to spare.
        bool capped = false;
        QString readerReason = {}; // for Damaged
    };
    const QByteArray jpeg = encoded("jpg", 40, 30);
    // Varied pixels compress badly, so the JPEG is mostly scan data and a cut at two thirds falls
    // into the scan, leaving the header readable.
    QImage noisy(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            noisy.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x ^ y) & 0xff));
    QByteArray big;
    QBuffer bigBuffer(&big);
    bigBuffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(noisy.save(&bigBuffer, "jpg", 95));
    std::vector<Row> rows = {
        {"a.png", encoded("png"), ImportRefusal::None},
        {"b.JPG", jpeg, ImportRefusal::None},
        {"c.tga", tga(5, 3), ImportRefusal::None},
        {"d.tif", encoded("tiff"), ImportRefusal::None},
        {"e.webp", encoded("webp"), ImportRefusal::None},
        {"f.jpg", big.left(big.size() * 2 / 3), ImportRefusal::None}, // truncated in its scan: stored as is
        {"g.png", "plain text, not a picture", ImportRefusal::NotAnImage},
        {"h.png", QByteArray(), ImportRefusal::NotAnImage},
        // Damaged pixels: the header reads, the image does not.
        {"i.png", encoded("png", 64, 64).left(encoded("png", 64, 64).size() / 2), ImportRefusal::Damaged, false,
         "Unable to read image data"},
        {"j.png", pngFailingItsCheck(false), ImportRefusal::Damaged, false, "Unable to read image data"},
        {"k.png", pngFailingItsCheck(true), ImportRefusal::Damaged, false, "its PNG data fails its checks"},
        {"missing.png", QByteArray(), ImportRefusal::Unreadable},
        {"fifo.png", QByteArray(), ImportRefusal::NotRegularFile},
        {"fifolink.png", QByteArray(), ImportRefusal::NotRegularFile},
        {"folder.png", QByteArray(), ImportRefusal::NotRegularFile},
        {"sparse.png", QByteArray(), ImportRefusal::TooLarge, true},
        {"huge.png", pngAnnouncing(60000), ImportRefusal::TooManyPixels, true},
    };
    for (const Row& row : rows) {
        // Rows without bytes are skipped, because their files are made below or, for missing.png,
        // must not exist. The empty h.png is the exception: it has to be there with a length of
        // zero.
        if (!row.bytes.isEmpty() || row.name == "h.png")
            file(row.name, row.bytes);
    }
    // Opening a FIFO for reading normally blocks until a writer comes, so the import has to look
    // at the file type first; otherwise this test would hang. The link checks that the type of the
    // target counts.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.png")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path("fifo.png"), path("fifolink.png")));
    ASSERT_TRUE(QDir().mkpath(path("folder.png")));
    {
        QFile sparse(path("sparse.png"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // The file starts as a real PNG, so its size is the only thing wrong with it.
        ASSERT_TRUE(sparse.write(encoded("png")) > 0);
        ASSERT_TRUE(sparse.resize(kMaxImageFileBytes + 4096)); // a hole: nothing but the header on disk
    }

    // All rows share one project, so the count at the end also shows that the refused files left
    // no image behind.
    Project project;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        ImportRefusal why = ImportRefusal::None;
        QString readerReason;
        std::uint32_t id = 0;
        // The cap lasts only for this block, so the checks below run without it. The limit is 96
        // MiB, whereas 60000 x 60000 pixels at four bytes each would take 14.4 billion bytes.
        if (row.capped) {
            // A whole-file read or a full decode would need far more than this.
            test::AddressSpaceCap cap(qint64(96) << 20);
            ASSERT_TRUE(cap.active());
            id = importImageFile(project, path(row.name), &why, &readerReason);
        } else {
            id = importImageFile(project, path(row.name), &why, &readerReason);
        }
        EXPECT_EQ(why, row.refusal) << importRefusalText(why, readerReason).toStdString();
        EXPECT_EQ(readerReason, row.readerReason);
        if (row.refusal != ImportRefusal::None) {
            // An id of zero stands for no image, so callers can test the id alone and read the
            // reason only on failure.
            EXPECT_EQ(id, 0u);
            continue;
        }
        ASSERT_NE(id, 0u);
        const ImageAsset* image = findImage(project, id);
        ASSERT_NE(image, nullptr);
        // The stored bytes are the file's own and not a new encoding, which also holds for the
        // JPEG that is cut short.
        EXPECT_EQ(image->bytes, vec(row.bytes));
        EXPECT_EQ(image->name, QFileInfo(row.name).completeBaseName().toStdString());
        EXPECT_GT(image->width, 0);
        EXPECT_GT(image->height, 0);
        EXPECT_FALSE(image->alpha);
        EXPECT_FALSE(image->sessionOnly);
    }
    // One image for each accepted row, a.png to f.jpg; their contents all differ, so none is
    // merged with another.
    EXPECT_EQ(project.importedImages.size(), 6u);
}

// The formats the import offers, into the project and into the library; a TGA as painting
// programs write it (no signature, mostly no footer, often stored from the bottom row up or
// run-length encoded) decodes, from the stored bytes alone, to its picture; a damaged one is
// still refused, with the reason.
TEST_F(ImageImportTest, EveryFormatGoesIntoTheProjectAndIntoTheLibrary)
{
    QImage picture(9, 5, QImage::Format_ARGB32);
    // Red follows the column and green the row, so a mirrored or upside-down result cannot pass.
    // The largest values are 28 * 8 = 224 and 50 * 4 = 200, within a byte; alpha falls from 255 to
    // 95.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x)
            picture.setPixel(x, y, qRgba(28 * x, 50 * y, x < 4 ? 30 : 220, 255 - 40 * y));
    // Going through RGB32 drops the alpha and coming back sets it to 255, the result expected from
    // files that store no alpha.
    const QImage opaque = picture.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32);
    const QByteArray runs = test::tgaFile(picture, {.depth = 32, .alphaBits = 8, .runLength = true});
    const QByteArray plain = test::tgaFile(picture, {.depth = 24});
    QImage grey = opaque; // a grey file keeps the red channel
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            grey.setPixel(x, y, qRgb(qRed(opaque.pixel(x, y)), qRed(opaque.pixel(x, y)), qRed(opaque.pixel(x, y))));
    const auto saved = [&opaque](const char* format) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(opaque.save(&buffer, format)) << format;
        return bytes;
    };
    struct Row
    {
        QString name;
        QByteArray bytes;
        QImage decoded; // null for a refused file, or for a lossy one
        ImportRefusal refusal = ImportRefusal::None;
        QString readerReason = {};
    };
    // The TGA rows vary row order, run-length coding, depth and footer. The two cut files keep
    // their headers and lose only the end of the data, so they must count as damaged and not as no
    // image.
    const Row rows[] = {
        {"a.png", saved("png"), opaque},
        {"b.jpg", saved("jpg"), {}},
        {"c.bmp", saved("bmp"), opaque},
        {"d.tiff", saved("tiff"), opaque},
        {"e.webp", saved("webp"), {}},
        {"f.tga", plain, opaque},
        {"g.tga", test::tgaFile(picture, {.depth = 32, .alphaBits = 8, .topDown = true}), picture},
        {"h.tga", runs, picture},
        {"i.tga", test::tgaFile(picture, {.depth = 24, .topDown = true, .footer = true}), opaque},
        {"j.TGA", test::tgaFile(picture, {.kind = test::TgaLayout::Kind::Grey, .depth = 8, .runLength = true}), grey},
        {"cut.tga", plain.left(plain.size() - 5), {}, ImportRefusal::Damaged, "its TGA pixel data is cut short"},
        {"cut runs.tga", runs.left(runs.size() - 2), {}, ImportRefusal::Damaged, "its TGA pixel data is cut short"},
        {"text.tga", "plain text, not a picture", {}, ImportRefusal::NotAnImage},
    };
    for (const ImportScope scope : {ImportScope::Project, ImportScope::Library}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << row.name.toStdString() << (scope == ImportScope::Project ? " into the project" : " into the library"));
            // Starts each row with an empty library: a copy left from before could otherwise
            // satisfy the exists check or push the new one to a numbered name.
            QDir(sandbox.library()).removeRecursively();
            Project project;
            const ImportBatchResult result =
                importImageBatch(project, {file(row.name, row.bytes)}, {AssetKind::Texture, scope});
            const QString stored = QDir(sandbox.library()).filePath("Textures/" + row.name);
            if (row.refusal != ImportRefusal::None) {
                EXPECT_EQ(result.taken, 0);
                ASSERT_EQ(result.refused.size(), 1u);
                EXPECT_EQ(result.refused[0].reason, row.refusal);
                EXPECT_EQ(result.refused[0].readerReason, row.readerReason);
                // With a single refusal the report is one line, the file's name followed by the
                // reason.
                EXPECT_EQ(refusalReport(result.refused),
                          row.name + ": " + importRefusalText(row.refusal, row.readerReason));
                EXPECT_TRUE(project.importedImages.empty());
                EXPECT_FALSE(QFileInfo::exists(stored));
                continue;
            }
            EXPECT_EQ(result.taken, 1);
            // Notes the failure and goes on to the next row; an ASSERT here would end the whole
            // test at the first bad format.
            if (!result.refused.empty()) {
                ADD_FAILURE() << refusalReport(result.refused).toStdString();
                continue;
            }
            QByteArray kept;
            if (scope == ImportScope::Project) {
                ASSERT_EQ(project.importedImages.size(), 1u);
                const ImageAsset& image = project.importedImages[0];
                EXPECT_EQ(image.width, 9);
                EXPECT_EQ(image.height, 5);
                kept = QByteArray(reinterpret_cast<const char*>(image.bytes.data()), qsizetype(image.bytes.size()));
            } else {
                EXPECT_TRUE(project.importedImages.empty());
                kept = fileBytes(stored);
            }
            EXPECT_EQ(kept, row.bytes);
            // Read back as every consumer reads the stored bytes: without a name to go by.
            UserImageReader reader(kept);
            const QImage decoded = reader.read();
            // A failed read gives a null image of size 0 x 0, so this stops before the pixel
            // comparison and prints the reader's reason.
            ASSERT_EQ(decoded.size(), QSize(9, 5)) << reader.errorString().toStdString();
            if (!row.decoded.isNull()) {
                // Readers may return different pixel formats; converting to ARGB32 makes the
                // comparison one of pixels only.
                EXPECT_EQ(decoded.convertToFormat(QImage::Format_ARGB32), row.decoded);
            }
        }
    }
}

TEST_F(ImageImportTest, TheSameBytesKeepTheirFirstImageAndIdsKeepRising)
{
    Project project;
    const QByteArray png = encoded("png");
    const std::uint32_t first = importImageFile(project, file("first.png", png));
    ASSERT_EQ(first, 1u);
    // Duplicates are found by content: another file name with the same bytes returns the first id,
    // and the image keeps the name it was first imported under.
    EXPECT_EQ(importImageFile(project, file("second name.png", png)), first);
    EXPECT_EQ(importImageFile(project, path("first.png")), first);
    ASSERT_EQ(project.importedImages.size(), 1u);
    EXPECT_EQ(project.importedImages[0].name, "first");

    const std::uint32_t other = importImageFile(project, file("other.png", encoded("png", 3, 3)));
    EXPECT_EQ(other, 2u);
    // Drops the image with id 2, which leaves 1 as the highest id in use. The next import must
    // still get 3, since a reused 2 would make old references show a different picture.
    project.importedImages.erase(project.importedImages.begin() + 1);
    EXPECT_EQ(importImageFile(project, file("third.png", encoded("png", 5, 5))), 3u) << "an id came back";
    EXPECT_TRUE(isImageAlreadyImported(project, path("second name.png")));
    // The file is still on disk, but its image was erased above, so only the project's present
    // images count. A file that cannot be found counts as not imported.
    EXPECT_FALSE(isImageAlreadyImported(project, path("other.png")));
    EXPECT_FALSE(isImageAlreadyImported(project, path("nothing here.png")));
}

// Every existing state of the image (none, ordinary, scratch, alpha) under every kind and scope.
TEST_F(ImageImportTest, TheBatchFlagsTable)
{
    enum Existing { None, Ordinary, Scratch, Alpha };
    // The flags are those expected after the import. For a library import with no existing image
    // they are not compared, because the project then gains no image.
    struct Row
    {
        Existing existing;
        AssetKind kind;
        ImportScope scope;
        bool alpha;
        bool scratch;
        bool stamp; // the brush stamp becomes this image
    };
    using K = AssetKind;
    using S = ImportScope;
    // Session scope makes only a new image scratch and never turns an ordinary one back; project
    // scope clears scratch. Both set the alpha flag to match the kind, so a texture import takes
    // it away. Library scope leaves an existing image as it was and never touches the stamp.
    const Row rows[] = {
        {None, K::Texture, S::Session, false, true, false},   {None, K::Texture, S::Project, false, false, false},
        {None, K::Texture, S::Library, false, false, false},  {None, K::Alpha, S::Session, true, true, true},
        {None, K::Alpha, S::Project, true, false, true},      {None, K::Alpha, S::Library, false, false, false},
        {Ordinary, K::Texture, S::Session, false, false, false}, {Ordinary, K::Texture, S::Project, false, false, false},
        {Ordinary, K::Texture, S::Library, false, false, false}, {Ordinary, K::Alpha, S::Session, true, false, true},
        {Ordinary, K::Alpha, S::Project, true, false, true},  {Ordinary, K::Alpha, S::Library, false, false, false},
        {Scratch, K::Texture, S::Session, false, true, false}, {Scratch, K::Texture, S::Project, false, false, false},
        {Scratch, K::Texture, S::Library, false, true, false}, {Scratch, K::Alpha, S::Session, true, true, true},
        {Scratch, K::Alpha, S::Project, true, false, true},   {Scratch, K::Alpha, S::Library, false, true, false},
        {Alpha, K::Texture, S::Session, false, false, false}, {Alpha, K::Texture, S::Project, false, false, false},
        {Alpha, K::Texture, S::Library, true, false, false},  {Alpha, K::Alpha, S::Session, true, false, true},
        {Alpha, K::Alpha, S::Project, true, false, true},     {Alpha, K::Alpha, S::Library, true, false, false},
    };
    const QByteArray png = encoded("png");
    const QString source = file("stone.png", png);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "existing " << row.existing << ", kind " << int(row.kind) << ", scope "
                                        << int(row.scope));
        QDir(sandbox.library()).removeRecursively();
        Project project;
        // An unrelated image takes id 1, so the image under test has id 2 whether it was there
        // before or is created now. Images are pushed in directly, so nextImageId has to be moved
        // on by hand.
        project.importedImages.push_back(ImageAsset{1, "other", 1, 1, {1, 2, 3}, false, false});
        project.nextImageId = 2;
        if (row.existing != None) {
            // Holds the same bytes as the source file, which is how the import recognises it; the
            // different name shows below that an existing image is not renamed.
            project.importedImages.push_back(
                ImageAsset{2, "kept name", 12, 7, vec(png), row.existing == Alpha, row.existing == Scratch});
            project.nextImageId = 3;
        }
        const ImportBatchResult result = importImageBatch(project, {source}, {row.kind, row.scope});
        EXPECT_EQ(result.taken, 1);
        EXPECT_TRUE(result.refused.empty());
        // Library scope only copies the file: it counts as taken, yet the project must not be
        // reported as changed.
        const bool intoProject = row.scope != S::Library;
        EXPECT_EQ(result.projectChanged, intoProject); // announced and marked unsaved
        EXPECT_EQ(result.stampChanged, row.stamp);
        EXPECT_EQ(QFileInfo::exists(QDir(sandbox.library())
                                        .filePath(row.kind == K::Alpha ? "Alphas/stone.png" : "Textures/stone.png")),
                  !intoProject);
        const ImageAsset* image = findImage(project, 2);
        if (row.existing == None && !intoProject) {
            EXPECT_EQ(image, nullptr);
            EXPECT_EQ(project.importedImages.size(), 1u);
        } else {
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(project.importedImages.size(), 2u);
            EXPECT_EQ(image->alpha, row.alpha);
            EXPECT_EQ(image->sessionOnly, row.scratch);
            EXPECT_EQ(image->name, row.existing == None ? "stone" : "kept name");
        }
        // Where the stamp is not to change, the brush must still have its default circle.
        EXPECT_EQ(project.brush.stampRef, row.stamp ? "image/2" : kCircleStampRef);
    }
}

TEST_F(ImageImportTest, ABatchGoesOnPastRefusedFilesAndReportsThem)
{
    Project project;
    QStringList files;
    const QByteArray whole = encoded("png", 64, 64);
    const QByteArray cut = whole.left(whole.size() / 2);
    // The first bad file is a PNG cut in half and the others are plain text, so the report has
    // both kinds of reason to show.
    for (int i = 0; i < 12; ++i)
        files.append(file(QStringLiteral("bad%1.png").arg(i), i == 0 ? cut : QByteArray("not an image")));
    files.insert(5, file("good.png", encoded("png")));
    // A different size from good.png gives different bytes; equal ones would be found as a
    // duplicate and yield the same id twice.
    files.append(file("last.png", encoded("png", 4, 4)));
    const ImportBatchResult result = importImageBatch(project, files, {AssetKind::Alpha, ImportScope::Project});
    EXPECT_EQ(result.taken, 2);
    EXPECT_EQ(result.ids, (std::vector<std::uint32_t>{1, 2}));
    // Each alpha taken sets the stamp in turn, so the last one in the batch remains.
    EXPECT_EQ(project.brush.stampRef, "image/2");
    ASSERT_EQ(result.refused.size(), 12u);
    const QStringList lines = refusalReport(result.refused).split('\n');
    // The report lists ten files and sums up the rest: 12 refusals give ten lines and "and 2
    // more", 11 in all.
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[0], "bad0.png: damaged: Unable to read image data") << "with the reader's reason";
    EXPECT_EQ(lines[1], "bad1.png: not an image that can be read");
    EXPECT_EQ(lines[10], "and 2 more");
}

TEST_F(ImageImportTest, LibraryCopiesNeverReplaceAFile)
{
    const QByteArray png = encoded("png");
    const QString textures = QDir(sandbox.library()).filePath("Textures");
    // The Textures folder does not exist yet; the import has to create it.
    ASSERT_TRUE(importToLibrary(file("wall.png", png), "Textures"));
    EXPECT_EQ(fileBytes(textures + "/wall.png"), png);

    // The same bytes under that name: taken, nothing copied.
    ASSERT_TRUE(importToLibrary(path("wall.png"), "Textures"));
    EXPECT_EQ(QDir(textures).entryList(QDir::Files), QStringList{"wall.png"});

    // Different bytes: the first free name; the old file stays.
    QDir().mkpath(path("other"));
    const QByteArray other = encoded("png", 9, 9);
    QString stored;
    // The last argument receives the path actually used, which callers need because it can differ
    // from the source's name.
    ASSERT_TRUE(importToLibrary(file("other/wall.png", other), "Textures", nullptr, &stored));
    EXPECT_EQ(stored, textures + "/wall (2).png");
    EXPECT_EQ(fileBytes(textures + "/wall.png"), png);
    EXPECT_EQ(fileBytes(stored), other);
    // The source now holds a third content that matches neither wall.png nor "wall (2).png", so
    // the numbering moves on to 3.
    ASSERT_TRUE(importToLibrary(file("other/wall.png", encoded("png", 8, 8)), "Textures", nullptr, &stored));
    EXPECT_EQ(stored, textures + "/wall (3).png");

    // A file that appears between the check and the rename is never replaced.
    QString error;
    const QString raced = textures + "/raced.png";
    // Stands in for the race: the file is put there first and the writer is called directly, past
    // the check for a free name.
    ASSERT_TRUE(writeFileBytes(raced, "theirs"));
    EXPECT_EQ(writeNewFileAtomically(raced, other, error), NewFileWrite::Exists);
    EXPECT_EQ(fileBytes(raced), QByteArray("theirs"));
    // Temporary names start with a dot, so the hidden filter is needed to see them at all.
    EXPECT_EQ(QDir(textures).entryList({".tsl_*"}, QDir::Files | QDir::Hidden), QStringList())
        << "a temporary file was left behind";

    // A refused file is not copied.
    ImportRefusal why = ImportRefusal::None;
    EXPECT_FALSE(importToLibrary(file("note.png", "text"), "Textures", &why));
    EXPECT_EQ(why, ImportRefusal::NotAnImage);
    EXPECT_FALSE(QFileInfo::exists(textures + "/note.png"));
    QString readerReason;
    const QByteArray big = encoded("png", 64, 64);
    // A damaged file passes the header check, so this shows that the pixels are decoded before
    // anything is copied.
    EXPECT_FALSE(importToLibrary(file("cut.png", big.left(big.size() / 2)), "Textures", &why, nullptr, &readerReason));
    EXPECT_EQ(why, ImportRefusal::Damaged);
    EXPECT_EQ(readerReason, "Unable to read image data");
    EXPECT_FALSE(QFileInfo::exists(textures + "/cut.png"));
}

// Library copies are files of the user's: the mode a new file gets under the umask, and a file
// replaced in the library keeps its own.
TEST_F(ImageImportTest, LibraryFilesTakeTheUmaskModeOrKeepTheReplacedOnes)
{
    const QString textures = QDir(sandbox.library()).filePath("Textures");
    struct Row
    {
        mode_t umask;
        int oldMode; // -1: a copy into the library; else replaceFile over a file of that mode
        int expected;
    };
    // New files get 0666 less the umask: 022 gives 0644, 077 gives 0600 and 002 gives 0664.
    // Replaced files keep their mode even where the umask would narrow it: 0644 under 077 must not
    // become 0600.
    const Row rows[] = {{022, -1, 0644}, {077, -1, 0600}, {002, -1, 0664}, {022, 0640, 0640}, {077, 0644, 0644}};
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(QStringLiteral("umask %1, old mode %2").arg(int(row.umask), 0, 8).arg(row.oldMode, 0, 8).toStdString());
        const QString name = QStringLiteral("copy%1.png").arg(n++);
        // n was already raised on the line above, so widths run from 6 upwards and each row has
        // different bytes.
        const QByteArray png = encoded("png", 5 + n, 5);
        QString stored = QDir(textures).filePath(name);
        if (row.oldMode >= 0) {
            ASSERT_TRUE(QDir().mkpath(textures));
            ASSERT_TRUE(writeFileBytes(stored, "old"));
            // chmod is not subject to the umask, so the old file has exactly the row's mode
            // whatever the test process started with.
            ASSERT_EQ(::chmod(QFile::encodeName(stored).constData(), mode_t(row.oldMode)), 0);
        }
        {
            // The umask belongs to the whole process, so it is changed only for the write under
            // test and is back before the next row prepares its old file.
            test::UmaskScope mask(row.umask);
            QString error;
            if (row.oldMode >= 0)
                ASSERT_TRUE(replaceFile(stored, png, error)) << error.toStdString();
            else
                ASSERT_TRUE(importToLibrary(file(name, png), "Textures", nullptr, &stored));
        }
        EXPECT_EQ(fileBytes(stored), png);
        EXPECT_EQ(test::fileMode(stored), row.expected) << "as octal: " << std::oct << test::fileMode(stored);
    }
    EXPECT_EQ(QDir(textures).entryList({".tsl_*"}, QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(ImageImportTest, LibraryFileNamesAndFormats)
{
    // Characters that are not allowed become one underscore each, with no merging, and outer
    // spaces are trimmed. Dots are replaced too, so a typed name cannot bring a suffix of its own.
    // A blank name comes out empty.
    const struct
    {
        QString typed;
        QString cleaned;
    } names[] = {
        {"wall/old.final", "wall_old_final"},
        {"  Straße Ω 1  ", "Straße Ω 1"},
        {"   ", ""},
        {"a:b\\c*?\"<>|", "a_b_c______"},
        {"___", "___"},
        {QString::fromUtf8("x\xF0\x9F\x98\x80y"), "x__y"}, // a surrogate pair: two units, neither a letter
        {"tab\there", "tab_here"},
    };
    for (const auto& row : names)
        EXPECT_EQ(cleanLibraryFileName(row.typed), row.cleaned) << row.typed.toStdString();
    // The suffix comes from the content and not from a file name, hence "jpeg" for data encoded as
    // "jpg". Data that is no known image falls back to "png".
    EXPECT_EQ(imageFormatSuffix(encoded("jpg")), "jpeg");
    EXPECT_EQ(imageFormatSuffix(encoded("png")), "png");
    EXPECT_EQ(imageFormatSuffix("no image"), "png");
    // Not the cursor Qt's detection takes a TGA for.
    EXPECT_EQ(imageFormatSuffix(tga(5, 3)), "tga");
}

TEST_F(ImageImportTest, SourcesCountChannelsMaskAndEffectEntriesAndStrokeStamps)
{
    Project project;
    project.textureSets.resize(2);
    TextureRef image7;
    image7.kind = TextureRef::Kind::Image;
    image7.imageAssetId = 7;
    // Copied before the kind changes, so the bake reference carries the same asset id 7. A count
    // that looked only at the id would include it.
    TextureRef bake7 = image7;
    bake7.kind = TextureRef::Kind::Bake;

    Layer paint;
    paint.channelStates.resize(3);
    paint.channelStates[0].texture = image7;
    paint.channelStates[1].texture = image7;
    paint.channelStates[2].texture = bake7; // a bake reference is no image source
    paint.mask.emplace();
    MaskEntry sample;
    // The variant must hold this alternative before std::get asks for it, or std::get throws.
    sample.params = GenTextureSampleParams{};
    std::get<GenTextureSampleParams>(sample.params).texture = image7;
    paint.mask->stack.push_back(sample);
    StrokeRecord stamped;
    stamped.stampRef = "image/7";
    StrokeRecord other;
    // Shares its beginning with "image/7", so matching by prefix would count this stroke for the
    // wrong image.
    other.stampRef = "image/71";
    paint.strokes = {stamped, other, stamped};
    // The folder holds no image itself; its child is reached only if the count goes down into
    // nested layers. The child is filled before it is pushed, because push_back stores a copy.
    Layer folder;
    folder.kind = LayerKind::Folder;
    Layer child;
    child.effects.emplace();
    MaskEntry fill;
    ContentFillParams content;
    content.channelStates.resize(1);
    content.channelStates[0].texture = image7;
    fill.params = content;
    child.effects->stack.push_back(fill);
    folder.children.push_back(child);
    project.textureSets[0].layerStack.layers.push_back(paint);
    project.textureSets[1].layerStack.layers.push_back(folder);
    project.brush.stampRef = "image/7"; // not a source
    // Two channels, one mask entry, two strokes and one effect entry make 6. The repeated stroke
    // counts twice, and both texture sets are searched.
    EXPECT_EQ(imageSourceCount(project, 7), 2 + 1 + 2 + 1);
    // Only the one stroke stamped with "image/71" counts here. No image is ever added to the
    // project, so the count rests on the references alone, and an id nobody uses gives zero.
    EXPECT_EQ(imageSourceCount(project, 71), 1);
    EXPECT_EQ(imageSourceCount(project, 8), 0);
}

} // namespace
