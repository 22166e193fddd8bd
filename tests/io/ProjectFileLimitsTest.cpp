// The limits of project and smart-material files: textures of the largest side reopen whole,
// texture entries of any other size are refused from their header, and the deepest layer tree
// a save allows opens again.
#include "io/ProjectFile.h"

#include "io/PngCodec.h"
#include "io/ProjectIO.h"
#include "io/SmartMaterial.h"
#include "io/TslArchive.h"

#include "ProjectFixtures.h"
#include "support/LogCapture.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tsln;
using tsln::test::channelPaint;
using tsln::test::LogCapture;
using tsln::test::meshMap;
using tsln::test::noise;
using tsln::test::record;
using Kind = ProjectTexture::Kind;

namespace {

class ProjectFileLimitsTest : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

// Every texel distinct from its neighbours in some channel and alpha far from opaque, yet quick
// to compress, so that the one image of this size stays affordable.
QImage largestImage()
{
    const int side = kMaxTextureResolution;
    QImage image(side, side, QImage::Format_RGBA8888);
    for (int y = 0; y < side; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < side; ++x) {
            line[4 * x + 0] = uchar(x);
            line[4 * x + 1] = uchar(y);
            line[4 * x + 2] = uchar((x >> 8) + 32 * (y >> 8));
            line[4 * x + 3] = uchar(64 + ((x + y) & 127));
        }
    }
    return image;
}

// Above 128 MB of pixels, where the image reader stops by default: one layout, run once, for a
// project texture and a smart-material blob alike.
TEST_F(ProjectFileLimitsTest, TexturesOfTheLargestSideReopenByteForByte)
{
    const QImage image = largestImage();
    Project source;
    source.textureSets = {
        TextureSet::makeWithChannels("Large", kMaxTextureResolution, {ChannelKind::BaseColor})};
    const uint32_t layer = source.textureSets[0].layerStack.layers[0].id;
    QString error;
    ASSERT_TRUE(ProjectFile::save(source, {channelPaint(0, layer, 0, ChannelKind::BaseColor, image)},
                                  path("large.tsl"), error))
        << error.toStdString();
    {
        Project loaded;
        std::vector<ProjectTexture> back;
        ASSERT_TRUE(ProjectFile::load(loaded, back, path("large.tsl"), error)) << error.toStdString();
        ASSERT_EQ(back.size(), 1u) << "the texture is not dropped";
        EXPECT_TRUE(back[0].image == image);
    }

    const Layer& root = source.textureSets[0].layerStack.layers[0];
    ASSERT_TRUE(SmartMaterial::write(path("large.tsmat"), "Large", root, {ChannelKind::BaseColor},
                                     {{root.id, 0, image}}, QImage(), error, {}))
        << error.toStdString();
    SmartMaterial::Loaded material;
    ASSERT_TRUE(SmartMaterial::read(path("large.tsmat"), material, error)) << error.toStdString();
    ASSERT_EQ(material.paintBlobs.size(), 1u) << "the blob is not dropped";
    EXPECT_TRUE(material.paintBlobs[0].image.convertToFormat(QImage::Format_RGBA8888) == image);
}

// Sizes are read from each PNG's header and checked before its pixels are decoded: against the
// set's resolution, the bake resolution for mesh maps, and the largest side for a set that the
// document does not hold.
TEST_F(ProjectFileLimitsTest, TextureEntriesOfAnotherSizeAreDroppedBeforeDecoding)
{
    Project source;
    source.textureSets = {TextureSet::makeWithChannels("S", 4, {ChannelKind::BaseColor})};
    source.textureSets[0].bakeResolution = 2;
    const uint32_t layer = source.textureSets[0].layerStack.layers[0].id;
    ASSERT_EQ(layer, 1u);
    TslArchive archive;
    archive.addEntry("document.json", QJsonDocument(ProjectIO::projectToJson(source)).toJson());
    const QImage tooWide(kMaxTextureResolution + 1, 1, QImage::Format_RGBA8888);
    struct Case
    {
        const char* name;
        QImage image;
        const char* warning; // null: kept
    };
    const Case cases[] = {
        {"tex/s0/l1/ch_baseColor.png", noise(4, QImage::Format_RGBA8888, 1), nullptr},
        {"tex/s0/l1/mask.png", noise(8, QImage::Format_RGBA8888, 2),
         "ProjectFile: dropping texture entry 'tex/s0/l1/mask.png' \u2014 its PNG is 8 x 8 where texture set "
         "0 holds 4 x 4 "
         "textures; its pixels are lost."},
        {"tex/s0/l1/me1.png", noise(4, QImage::Format_RGBA8888, 3).copy(0, 0, 4, 2),
         "ProjectFile: dropping texture entry 'tex/s0/l1/me1.png' \u2014 its PNG is 4 x 2 where texture set "
         "0 holds 4 x 4 "
         "textures; its pixels are lost."},
        {"bake/s0/m2.png", noise(2, QImage::Format_RGBA8888, 4), nullptr},
        {"bake/s0/m3.png", noise(4, QImage::Format_RGBA8888, 5),
         "ProjectFile: dropping texture entry 'bake/s0/m3.png' \u2014 its PNG is 4 x 4 where texture set 0 "
         "holds 2 x 2 "
         "mesh maps; its pixels are lost."},
        {"tex/s0/l1/c0.png", tooWide,
         "ProjectFile: dropping texture entry 'tex/s0/l1/c0.png' \u2014 its PNG is 8193 x 1, above the "
         "largest texture side "
         "8192; its pixels are lost."},
        {"tex/s7/l1/ch_height.png", noise(8, QImage::Format_RGBA8888, 6),
         nullptr}, // no set: the largest side bounds it
    };
    for (const Case& c : cases)
        archive.addEntry(c.name, PngCodec::encode(c.image));
    QString error;
    ASSERT_TRUE(archive.writeToFile(path("sizes.tsl"), error)) << error.toStdString();

    LogCapture log;
    Project loaded;
    std::vector<ProjectTexture> back;
    ASSERT_TRUE(ProjectFile::load(loaded, back, path("sizes.tsl"), error)) << error.toStdString();
    QStringList kept;
    for (const ProjectTexture& t : back)
        kept << QStringLiteral("%1:%2x%3").arg(int(t.kind)).arg(t.image.width()).arg(t.image.height());
    EXPECT_EQ(kept, (QStringList{"0:4x4", "2:2x2", "0:8x8"}));
    QStringList expected;
    for (const Case& c : cases) {
        if (c.warning)
            expected << QString::fromUtf8(c.warning);
    }
    EXPECT_EQ(log.warnings(), expected);
}

// A chain of folders as deep as a save allows, whose deepest layer holds the most deeply nested
// objects a layer can (a mask entry's per-channel state with its texture reference): the project
// and the smart material open again whole. One level more is refused when writing.
TEST_F(ProjectFileLimitsTest, TheDeepestLayerTreeASaveAllowsOpensAgain)
{
    auto chain = [](int depth) {
        Layer deepest;
        deepest.id = uint32_t(depth);
        deepest.name = "deepest";
        deepest.channelFills = {{0.1f, 0.2f, 0.3f, 1.0f}};
        deepest.channelStates.resize(1);
        MaskEntry fill;
        fill.id = 1;
        fill.kind = MaskEntryKind::ContentFill;
        ContentFillParams params;
        params.channelFills = {{1.0f, 0.0f, 0.0f, 1.0f}};
        params.channelStates.resize(1);
        params.channelStates[0].source = ChannelLayerState::Texture;
        params.channelStates[0].texture.kind = TextureRef::Kind::Image;
        params.channelStates[0].texture.imageAssetId = 3;
        fill.params = params;
        deepest.mask = LayerMask{true, {MaskEntry(), fill}, 2, 3};
        deepest.mask->stack[0].id = 2;
        deepest.mask->stack[0].kind = MaskEntryKind::Paint;
        Layer tree = deepest;
        for (int level = depth - 1; level >= 1; --level) {
            Layer folder;
            folder.id = uint32_t(level);
            folder.kind = LayerKind::Folder;
            folder.children.push_back(std::move(tree));
            tree = std::move(folder);
        }
        return tree;
    };
    const Layer deepest = chain(ProjectIO::kMaxLayerDepth);
    ASSERT_EQ(ProjectIO::layerDepth(deepest), ProjectIO::kMaxLayerDepth);

    Project source;
    source.textureSets = {TextureSet::makeWithChannels("Deep", 4, {ChannelKind::BaseColor})};
    source.textureSets[0].layerStack.layers = {deepest};
    source.textureSets[0].layerStack.recomputeNextIdAfterLoad();
    QString error;
    ASSERT_TRUE(ProjectFile::save(source, {}, path("deep.tsl"), error)) << error.toStdString();
    Project loaded;
    std::vector<ProjectTexture> back;
    ASSERT_TRUE(ProjectFile::load(loaded, back, path("deep.tsl"), error)) << error.toStdString();
    ASSERT_EQ(loaded.textureSets.size(), 1u);
    EXPECT_TRUE(loaded.textureSets[0].layerStack.layers == source.textureSets[0].layerStack.layers);

    ASSERT_TRUE(SmartMaterial::write(path("deep.tsmat"), "Deep", deepest, {ChannelKind::BaseColor}, {},
                                     QImage(), error, {}))
        << error.toStdString();
    SmartMaterial::Loaded material;
    ASSERT_TRUE(SmartMaterial::read(path("deep.tsmat"), material, error)) << error.toStdString();
    EXPECT_TRUE(material.root == deepest);

    error.clear();
    EXPECT_FALSE(SmartMaterial::write(path("deeper.tsmat"), "Deeper", chain(ProjectIO::kMaxLayerDepth + 1),
                                      {ChannelKind::BaseColor}, {}, QImage(), error, {}));
    EXPECT_EQ(error.toStdString(),
              "The layers are nested 257 levels deep; a smart material holds at most 256.");
    EXPECT_FALSE(QFile::exists(path("deeper.tsmat")));
}

} // namespace
