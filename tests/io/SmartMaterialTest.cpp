// Smart-material files: a layer subtree with its pixels, images and thumbnail.
#include "io/SmartMaterial.h"

#include "io/PngCodec.h"
#include "io/TslArchive.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tsln;

namespace {

// Colours depend on position and seed, so flipped, shifted or exchanged images compare unequal.
// With seed 1 the pixel at (1, 0) is (38, 1, 2) with alpha 254. Alpha is 255 - x, so the width
// must not exceed 256.
QImage pattern(int w, int h, QImage::Format format, int seed)
{
    QImage image(w, h, format);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, QColor((x * 37 + seed) % 256, (y * 59 + seed) % 256, (x + y + seed) % 256, 255 - x));
    }
    return image;
}

// Returns an equal tree on each call, so the test can write one copy and compare the loaded root
// with another. It covers nesting, a mask, a stroke and a channel that refers to an image.
Layer subtree()
{
    Layer root;
    root.id = 40;
    root.name = "Rust";
    root.kind = LayerKind::Folder;
    root.blendMode = BlendMode::PassThrough;
    Layer paint;
    paint.id = 41;
    // Two fills and two channel states, one of each per channel slot.
    paint.channelFills = {{1, 0, 0, 1}, {0.5f, 0, 0, 1}};
    paint.channelStates.resize(2);
    paint.channelStates[0].source = ChannelLayerState::Texture;
    paint.channelStates[0].texture.kind = TextureRef::Kind::Image;
    // The id of the image that the write test supplies with bytes, so the reference has a target
    // in the file.
    paint.channelStates[0].texture.imageAssetId = 9;
    paint.mask = LayerMask();
    StrokeRecord r;
    r.strokeId = 3;
    paint.strokes.push_back(r);
    // Copies the layer, so paint has to be complete before this line; later changes to it would
    // not reach the tree.
    root.children.push_back(paint);
    return root;
}

// Sets alpha and sessionOnly, which a read does not give back, so the write test can show that
// both return as false.
ImageAsset imageAsset(uint32_t id, std::vector<uint8_t> bytes)
{
    ImageAsset a;
    a.id = id;
    a.name = "image " + std::to_string(id);
    a.width = 4;
    a.height = 2;
    a.bytes = std::move(bytes);
    a.alpha = true;
    a.sessionOnly = true;
    return a;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own temporary folder,
// which is deleted with the object. Tests can reuse file names without seeing each other's files.
class SmartMaterialTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    // Writes an archive by hand, for entries the writer never produces.
    QString writeArchive(const QList<QPair<QString, QByteArray>>& entries, const QString& name = "hand.tsmat") const
    {
        TslArchive a;
        for (const auto& e : entries)
            a.addEntry(e.first, e.second);
        QString error;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. On failure the path is still returned, and the test's own read then
        // fails too.
        EXPECT_TRUE(a.writeToFile(path(name), error)) << error.toStdString();
        return path(name);
    }

    // Declared after its users, which is fine inside a class; it has to live as long as the test
    // reads or writes its files.
    QTemporaryDir dir;
};

TEST_F(SmartMaterialTest, WritesAndReadsBackTheWholeMaterial)
{
    const QImage thumb = pattern(16, 16, QImage::Format_ARGB32, 1);
    const QImage grey = pattern(8, 8, QImage::Format_Grayscale8, 2);
    const std::vector<SmartMaterial::PaintBlob> blobs = {
        {41, 0, pattern(8, 8, QImage::Format_RGBA8888, 3)},
        {41, 1, pattern(8, 8, QImage::Format_RGBA8888, 4)},
        {41, 1, grey},     // same entry: the later pixels win
        {42, 0, QImage()}, // nothing to store
    };
    // Image 10 has no bytes, so neither an archive entry nor a place in the image list is expected
    // for it.
    const std::vector<ImageAsset> images = {imageAsset(9, {1, 2, 3, 4}), imageAsset(10, {})};
    const std::vector<ChannelKind> kinds = {ChannelKind::BaseColor, ChannelKind::Height};
    QString error;
    ASSERT_TRUE(SmartMaterial::write(path("m.tsmat"), "Rust \xc3\xa9", subtree(), kinds, blobs, thumb, error, images))
        << error.toStdString();

    TslArchive archive;
    ASSERT_TRUE(archive.readFromFile(path("m.tsmat"), error));
    // Checks the order as well as the names. The four blobs leave two paint entries: both blobs
    // for layer 41, slot 1 share one name, and the null image of layer 42 leaves nothing.
    EXPECT_EQ(archive.entryNames(), (QStringList{"image/9", "material.json", "thumbnail.png", "paint/41/0.png", "paint/41/1.png"}));
    const QJsonObject doc = QJsonDocument::fromJson(archive.entry("material.json")).object();
    EXPECT_EQ(doc["images"].toArray().size(), 1) << "an image without bytes is not listed";
    EXPECT_FALSE(archive.entry("material.json").contains('\n')) << "compact JSON";

    SmartMaterial::Loaded loaded;
    ASSERT_TRUE(SmartMaterial::read(path("m.tsmat"), loaded, error)) << error.toStdString();
    EXPECT_EQ(loaded.schemaVersion, 1);
    EXPECT_EQ(loaded.name, QString::fromUtf8("Rust \xc3\xa9"));
    EXPECT_EQ(loaded.authoredChannels, kinds);
    EXPECT_EQ(loaded.root, subtree());
    ASSERT_EQ(loaded.images.size(), 1u);
    // Only the flags differ from what was written; id, name, size and bytes must match the first
    // image.
    ImageAsset expectedImage = images[0];
    expectedImage.alpha = false;
    expectedImage.sessionOnly = false;
    EXPECT_EQ(loaded.images[0], expectedImage);
    // Decoding a PNG may yield another pixel format than the source had, so the image is converted
    // back before pixels are compared.
    EXPECT_EQ(loaded.thumbnail.convertToFormat(QImage::Format_ARGB32), thumb);
    ASSERT_EQ(loaded.paintBlobs.size(), 2u);
    EXPECT_EQ(loaded.paintBlobs[0].layerId, 41u);
    EXPECT_EQ(loaded.paintBlobs[0].channelSlot, 0);
    EXPECT_EQ(loaded.paintBlobs[0].image.convertToFormat(QImage::Format_RGBA8888), blobs[0].image);
    EXPECT_EQ(loaded.paintBlobs[1].channelSlot, 1);
    // No conversion here: the format is itself under test, and it also shows that the grey image
    // replaced the earlier RGBA one.
    EXPECT_EQ(loaded.paintBlobs[1].image.format(), QImage::Format_Grayscale8) << "stored in its own pixel format";
    EXPECT_EQ(loaded.paintBlobs[1].image, grey);
    EXPECT_EQ(SmartMaterial::readThumbnail(path("m.tsmat")).convertToFormat(QImage::Format_ARGB32), thumb);

    // The bare material: one entry, no image list.
    ASSERT_TRUE(SmartMaterial::write(path("bare.tsmat"), "", Layer(), {}, {}, QImage(), error, {}));
    // Reuses the archive object; the single name expected next also shows that reading replaced
    // the entries of the first file.
    ASSERT_TRUE(archive.readFromFile(path("bare.tsmat"), error));
    EXPECT_EQ(archive.entryNames(), QStringList{"material.json"});
    EXPECT_FALSE(QJsonDocument::fromJson(archive.entry("material.json")).object().contains("images"));
    SmartMaterial::Loaded bare;
    ASSERT_TRUE(SmartMaterial::read(path("bare.tsmat"), bare, error));
    EXPECT_TRUE(bare.paintBlobs.empty() && bare.images.empty() && bare.authoredChannels.empty());
    EXPECT_TRUE(bare.thumbnail.isNull());
}

TEST_F(SmartMaterialTest, RefusesFilesThatAreNotUsableMaterials)
{
    // A fragment without outer braces, put between them by the "no version" case below.
    const QByteArray root = R"("root": {"id": 1})";
    struct Case
    {
        const char* label;
        QList<QPair<QString, QByteArray>> entries;
        // Compared as a whole with the error text, so a changed wording has to be changed here
        // too.
        const char* message; // nullptr: read succeeds
    };
    // Versions above 1 are refused, and 1e12, far beyond a 32-bit int, must not wrap into an
    // accepted one. A missing or negative version is read, and the negative case shows that a
    // missing root is no error either.
    const Case cases[] = {
        {"project file", {{"document.json", "{}"}}, "Not a smart material (no material.json)."},
        {"empty material", {{"material.json", ""}}, "Not a smart material (no material.json)."},
        {"newer", {{"material.json", R"({"schemaVersion": 2})"}},
         "Smart material was written by a newer version (file v2 > app v1)."},
        {"far newer", {{"material.json", R"({"schemaVersion": 1e12})"}},
         "Smart material was written by a newer version (file v1e+12 > app v1)."},
        {"no version", {{"material.json", "{" + root + "}"}}, nullptr},
        {"negative version", {{"material.json", R"({"schemaVersion": -3})"}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A refused file leaves what the caller handed in as it was.
        SmartMaterial::Loaded loaded;
        // Values that a new object would not hold, so a refused read that clears or partly fills
        // the result is noticed. They are checked only in the cases that must fail.
        loaded.schemaVersion = 7;
        loaded.name = "kept";
        loaded.authoredChannels = {ChannelKind::Height};
        loaded.root.id = 42;
        loaded.paintBlobs.resize(1);
        QString error;
        // Each call writes the same hand.tsmat again, so the file read is the one for the current
        // case.
        const bool ok = SmartMaterial::read(writeArchive(c.entries), loaded, error);
        if (c.message) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error.toStdString(), c.message);
            EXPECT_EQ(loaded.schemaVersion, 7);
            EXPECT_EQ(loaded.name, "kept");
            EXPECT_EQ(loaded.authoredChannels, std::vector<ChannelKind>{ChannelKind::Height});
            EXPECT_EQ(loaded.root.id, 42u);
            EXPECT_EQ(loaded.paintBlobs.size(), 1u);
        } else {
            EXPECT_TRUE(ok) << error.toStdString();
        }
    }

    SmartMaterial::Loaded loaded;
    QString error;
    // The object breaks off after "name", so the parser fails. The array further down is valid
    // JSON but not an object, and it gets the same error prefix.
    EXPECT_FALSE(SmartMaterial::read(writeArchive({{"material.json", "{\"name\": "}}), loaded, error));
    EXPECT_TRUE(error.startsWith("Corrupt smart material JSON: ")) << error.toStdString();
    EXPECT_FALSE(SmartMaterial::read(writeArchive({{"material.json", "[1, 2]"}}), loaded, error));
    EXPECT_TRUE(error.startsWith("Corrupt smart material JSON: ")) << error.toStdString();

    QFile junk(path("junk.tsmat"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // Begins with the ZIP signature, so the file looks like an archive but lacks the TSLN one. The
    // error comes from the archive layer and passes through unchanged.
    junk.write("PK\x03\x04 not an archive");
    // Closed first so that buffered bytes reach the disk before the reader opens the file.
    junk.close();
    EXPECT_FALSE(SmartMaterial::read(path("junk.tsmat"), loaded, error));
    EXPECT_EQ(error.toStdString(), "Not a Tessaline project (missing TSLN magic).");
    // readThumbnail reports no error; a null image is the only sign of failure.
    EXPECT_TRUE(SmartMaterial::readThumbnail(path("junk.tsmat")).isNull());
}

TEST_F(SmartMaterialTest, ReadsDamagedPartsLeniently)
{
    const QByteArray png = PngCodec::encode(pattern(4, 4, QImage::Format_RGBA8888, 5));
    // Of the ten paint entries two survive: "paint/41/1", without an extension, and
    // "paint/41/-1.png". The others fail on corrupt pixels, an extra, empty or non-numeric part,
    // upper case in the name, or a layer id of 4294967296, one more than 32 bits hold.
    const QString p = writeArchive({
        {"material.json", R"({"schemaVersion": 1, "authoredChannels": [4, "x", 99],
            "images": [{"id": 9, "name": "kept", "width": 4, "height": 2}, {"id": 10}, 5],
            "root": {"id": 41, "channelFills": [[1]],
                     "channelStates": [{"source": "Texture", "texture": {"kind": "Image", "imageAssetId": 10}}]}})"},
        {"image/9", "bytes"},
        {"image/10", ""},
        {"thumbnail.png", "not a png"},
        {"paint/41/1", png},
        {"paint/41/-1.png", png},
        {"paint/41/2.png", "corrupt"},
        {"paint/41/1/x.png", png},
        {"paint//1.png", png},
        {"paint/x/1.png", png},
        {"paint/41/3.PNG", png},
        {"paint/41/.png", png},
        {"Paint/41/4.png", png},
        {"paint/4294967296/1.png", png},
    });
    SmartMaterial::Loaded loaded;
    QString error;
    ASSERT_TRUE(SmartMaterial::read(p, loaded, error)) << error.toStdString();
    // Channel numbers are converted without a range check: 4 is Height, the text reads as 0, and
    // 99 is kept although it names no channel. Code that uses the list cannot assume known kinds.
    EXPECT_EQ(loaded.authoredChannels, (std::vector<ChannelKind>{ChannelKind::Height, ChannelKind(0), ChannelKind(99)}));
    // Only image 9 has both a list entry and bytes. Image 10 has an empty entry, and the bare 5 is
    // no object.
    ASSERT_EQ(loaded.images.size(), 1u);
    EXPECT_EQ(loaded.images[0].name, "kept");
    EXPECT_EQ(loaded.root.channelStates[0].texture.imageAssetId, 10u) << "references to dropped images stay";
    EXPECT_TRUE(loaded.thumbnail.isNull());
    EXPECT_TRUE(SmartMaterial::readThumbnail(p).isNull());
    ASSERT_EQ(loaded.paintBlobs.size(), 2u);
    EXPECT_EQ(loaded.paintBlobs[0].channelSlot, 1);
    // The slot is not range-checked either, so -1 reaches the caller, who must test it before
    // using it as an index.
    EXPECT_EQ(loaded.paintBlobs[1].channelSlot, -1);
    EXPECT_EQ(loaded.paintBlobs[1].layerId, 41u);
}

// Writes a good file first and keeps its bytes, then compares them after a failed write to the
// same path.
TEST_F(SmartMaterialTest, PaintThatDoesNotEncodeFailsTheWriteAndKeepsTheOldFile)
{
    QString error;
    ASSERT_TRUE(SmartMaterial::write(path("m.tsmat"), "old", subtree(), {}, {}, QImage(), error, {}));
    QFile f(path("m.tsmat"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    // Closed before the next write and reopened after it, so the second read sees what is on disk
    // then.
    f.close();

    // Wider than the PNG encoder accepts.
    QImage tooWide(1000001, 1, QImage::Format_RGBA8888);
    // A new QImage has undefined pixels, so they are filled before use.
    tooWide.fill(Qt::red);
    // The first blob encodes and the second does not, so the failure comes when part of the
    // material is already prepared.
    const std::vector<SmartMaterial::PaintBlob> blobs = {{41, 0, pattern(4, 4, QImage::Format_RGBA8888, 1)}, {41, 1, tooWide}};
    EXPECT_FALSE(SmartMaterial::write(path("m.tsmat"), "new", subtree(), {}, blobs, QImage(), error, {}));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Byte equality shows that the failed write neither emptied nor partly replaced the old file.
    EXPECT_EQ(f.readAll(), before);
    f.close();

    // The thumbnail is optional: one that does not encode is left out.
    ASSERT_TRUE(SmartMaterial::write(path("m.tsmat"), "new", subtree(), {}, {}, tooWide, error, {})) << error.toStdString();
    SmartMaterial::Loaded loaded;
    ASSERT_TRUE(SmartMaterial::read(path("m.tsmat"), loaded, error));
    // The new name proves that this write did replace the file, unlike the failed one before it.
    EXPECT_EQ(loaded.name, "new");
    EXPECT_TRUE(loaded.thumbnail.isNull());
}

} // namespace
