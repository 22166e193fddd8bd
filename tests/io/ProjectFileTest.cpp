// Project files: the document, texture entries and image bytes in one archive, saved atomically.
#include "io/ProjectFile.h"

#include "io/PngCodec.h"
#include "io/ProjectDamage.h"
#include "io/ProjectIO.h"
#include "io/TslArchive.h"
#include "model/StampRef.h"

#include "ArchiveFixtures.h"
#include "ProjectFixtures.h"
#include "support/FileTestUtil.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <mutex>
#include <utility>
#include <vector>
#include <sys/resource.h>
#include <unistd.h>

using namespace tsln;
using tsln::test::channelPaint;
using tsln::test::expectSameSet;
using tsln::test::fileBytes;
using tsln::test::fillProject;
using tsln::test::LogCapture;
using tsln::test::meshMap;
using tsln::test::noise;
using tsln::test::record;
using Kind = ProjectTexture::Kind;

namespace {

// Gives each test a fresh temporary directory, made when the test's fixture object is built and
// removed with its contents when that object goes, so files named alike in two tests never meet.
// The tests here share a pattern: fill a project, save it or hand-build an archive through path(),
// then look at the archive's entries, at what a load hands back, at the logged warnings or at the
// bytes left on disk. fixtureTextures() supplies the records for the tests that need every kind of
// stored texture.
class ProjectFileTest : public ::testing::Test
{
protected:
    // Joins the name to the temporary directory without checking that anything exists there, so it
    // serves for files to be written as well as for ones meant to be absent.
    QString path(const QString& name) const { return dir.filePath(name); }

    // The texture records of the fixture project: paint of both sets, mask bases (grey), a mask
    // entry, a raw AO map and a PNG material-ID map.
    std::vector<ProjectTexture> fixtureTextures(const Project& p) const
    {
        // The project must come from fillProject: set 0 needs a second layer, and set 1 a folder
        // with exactly one child whose mask has at least one entry. The records are pushed in a
        // fixed order, and the round-trip test compares them with the loaded ones index by index.
        std::vector<ProjectTexture> out;
        const TextureSet& crate = p.textureSets[0];
        const uint32_t crateLayer = crate.layerStack.layers[1].id;
        // One image for each channel of the layer, each made with a different last argument (slot
        // + 1), so that two channels swapped on the way through the file would show up as unequal
        // pixels.
        for (int slot = 0; slot < int(crate.channels.size()); ++slot)
            out.push_back(channelPaint(0, crateLayer, slot, crate.channels[size_t(slot)].kind,
                                       noise(32, QImage::Format_RGBA8888, quint32(slot + 1))));
        const TextureSet& lid = p.textureSets[1];
        const Layer* folder = nullptr;
        // Keeps the last folder among the top-level layers. The records below then belong to a
        // layer inside a folder, so the round trip also covers layers that are not at the top of
        // the tree.
        for (const Layer& l : lid.layerStack.layers)
            folder = l.isFolder() ? &l : folder;
        EXPECT_TRUE(folder && folder->children.size() == 1);
        const Layer& painted = folder->children[0];
        out.push_back(channelPaint(1, painted.id, 1, ChannelKind::Emissive, noise(16, QImage::Format_RGBA8888, 20)));
        ProjectTexture mask = record(Kind::LayerMaskPaint, 1, painted.id);
        mask.image = noise(16, QImage::Format_Grayscale8, 21);
        out.push_back(mask);
        ProjectTexture entry = record(Kind::MaskEntryPaint, 1, painted.id);
        // The id is taken from the last entry of the real mask stack, so the record names an entry
        // that the document also lists.
        entry.maskEntryId = painted.mask->stack.back().id;
        entry.image = noise(16, QImage::Format_Grayscale8, 22);
        out.push_back(entry);
        const QImage ao = noise(8, QImage::Format_Grayscale16, 23); // 16-bit texels, rows unpadded at 8 wide
        // 8 texels of 2 bytes make a 16-byte row, already a multiple of the 4 bytes QImage aligns
        // rows to, so the 8 * 8 * 2 = 128 bytes can be taken in one run. At an odd width the
        // padding would have to be skipped row by row. This QByteArray constructor copies, so the
        // record does not depend on ao staying alive.
        out.push_back(meshMap(1, int(BakedMap::AO), QImage(), QByteArray(reinterpret_cast<const char*>(ao.constBits()), 8 * 8 * 2)));
        // The counterpart of the AO record above: an image with no raw bytes, which is stored as a
        // PNG entry.
        out.push_back(meshMap(1, int(BakedMap::MaterialID), noise(8, QImage::Format_RGBA8888, 24), QByteArray()));
        return out;
    }

    QTemporaryDir dir;
};

// Round trip in three stages: save, read the archive directly to pin the entry names, then load
// and compare. Checking the names apart from the load matters because a renaming done on both the
// saving and the loading side would still round-trip, yet older files would no longer open.
TEST_F(ProjectFileTest, SavedProjectsOpenIdenticallyWithEveryTexture)
{
    Project source;
    fillProject(source);
    // Neither byte list is a whole image. They come back unchanged further down, which shows that
    // image bytes are stored as given and not decoded or encoded again.
    source.importedImages[0].bytes = {0x89, 'P', 'N', 'G', 1, 2, 3};
    source.importedImages[1].bytes = {'J', 'P', 'G'};
    const std::vector<ProjectTexture> textures = fixtureTextures(source);
    QString error;
    ASSERT_TRUE(ProjectFile::save(source, textures, path("p.tsl"), error)) << error.toStdString();

    TslArchive archive;
    ASSERT_TRUE(archive.readFromFile(path("p.tsl"), error));
    const QStringList names = archive.entryNames();
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.first(), "document.json");
    // Entry names are built from the set index, the layer id and the channel's name: s0 is the
    // first set and l2 the layer with id 2, which is an id and not a position in the list.
    EXPECT_TRUE(names.contains("tex/s0/l2/ch_baseColor.png")) << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains("tex/s0/l2/ch_height.png"));
    // The number is the BakedMap value and the extension tells how the map was handed in: AO came
    // as raw bytes and gives m2.raw, MaterialID came as an image and gives m6.png.
    EXPECT_TRUE(names.contains("bake/s1/m2.raw"));
    EXPECT_TRUE(names.contains("bake/s1/m6.png"));
    // Both images get a .png name, although the second one's bytes begin with JPG. The extension
    // says nothing about the format of the bytes.
    EXPECT_TRUE(names.contains("image/3.png") && names.contains("image/4.png"));
    EXPECT_TRUE(archive.entry("document.json").contains("\n    ")) << "indented JSON";

    Project loaded;
    std::vector<ProjectTexture> back;
    // The progress counts every texture the open hands back, raw mesh maps included.
    std::vector<std::pair<int, int>> reports;
    // The lock lets the progress callback be called from more than one thread at once. Since
    // reports may then arrive in any order, the checks below look at the highest count seen and
    // not at the last one.
    std::mutex reportsMutex;
    // The document is told once, before any texture is decoded (the caller imports the mesh beside).
    int documentsRead = 0;
    // Set inside the document callback to the number of progress reports so far. Zero afterwards
    // proves the order: document first, textures later.
    size_t reportsBeforeDocument = 0;
    ASSERT_TRUE(ProjectFile::load(
        loaded, back, path("p.tsl"), error,
        [&](int done, int total) {
            const std::lock_guard lock(reportsMutex);
            reports.emplace_back(done, total);
        },
        nullptr,
        [&](const Project& read) {
            ++documentsRead;
            reportsBeforeDocument = reports.size();
            EXPECT_EQ(read.meshPath, source.meshPath);
            EXPECT_EQ(read.textureSets.size(), source.textureSets.size());
        }))
        << error.toStdString();
    EXPECT_EQ(documentsRead, 1);
    EXPECT_EQ(reportsBeforeDocument, 0u);
    ASSERT_FALSE(reports.empty());
    int highest = 0;
    for (const auto& [done, total] : reports) {
        EXPECT_EQ(total, int(textures.size()));
        EXPECT_LE(done, total);
        highest = std::max(highest, done);
    }
    // Reaching the total matters to a progress display: if some kind of texture went uncounted,
    // the highest value would stay below the number of records.
    EXPECT_EQ(highest, int(textures.size()));
    ASSERT_EQ(loaded.textureSets.size(), 2u);
    expectSameSet(loaded.textureSets[0], source.textureSets[0]);
    expectSameSet(loaded.textureSets[1], source.textureSets[1]);
    EXPECT_EQ(loaded.meshPath, source.meshPath);
    ASSERT_EQ(loaded.importedImages.size(), 2u);
    EXPECT_EQ(loaded.importedImages[0].bytes, source.importedImages[0].bytes);
    EXPECT_EQ(loaded.importedImages[1].bytes, source.importedImages[1].bytes);

    // The loaded records must come back in the order they were saved in, since each is compared
    // with the one at the same index.
    ASSERT_EQ(back.size(), textures.size());
    for (size_t i = 0; i < textures.size(); ++i) {
        SCOPED_TRACE(i);
        const ProjectTexture& want = textures[i];
        const ProjectTexture& got = back[i];
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.setIndex, want.setIndex);
        EXPECT_EQ(got.layerId, want.layerId);
        EXPECT_EQ(got.maskEntryId, want.maskEntryId);
        // Slot and channel kind are compared just for channel paint, and the map number just for
        // mesh maps, because the other kinds are identified by set, layer and mask entry alone.
        if (want.kind == Kind::LayerChannelPaint) {
            EXPECT_EQ(got.channelSlot, want.channelSlot);
            EXPECT_EQ(got.channelKind, want.channelKind);
        }
        if (want.kind == Kind::MeshMap) {
            EXPECT_EQ(got.bakeMap, want.bakeMap);
        }
        EXPECT_EQ(got.raw, want.raw);
        if (!want.image.isNull()) {
            // The format is asserted first because QImage equality depends on it. A Grayscale8
            // mask therefore has to be converted to RGBA8888 before it can equal what the load
            // returns.
            ASSERT_EQ(got.image.format(), QImage::Format_RGBA8888);
            // Byte for byte against the pixels handed in, grey stored as RGBA.
            EXPECT_EQ(got.image, want.image.convertToFormat(QImage::Format_RGBA8888));
        } else {
            EXPECT_TRUE(got.image.isNull());
        }
    }
}

// A set whose file holds the largest layer id could never grow again; it opens numbered afresh,
// and every id that named its layers (active layer, anchors, texture entries) follows.
TEST_F(ProjectFileTest, ASetHoldingTheLargestLayerIdOpensNumberedAfresh)
{
    // The largest value of a 32-bit unsigned integer. One more wraps round to 0, and 0 is what a
    // reference that names nothing holds, so no next id could follow it.
    constexpr uint32_t kLargest = 4294967295u;
    Project source;
    fillProject(source);
    TextureSet worn =
        TextureSet::makeWithChannels("Worn", 4, {ChannelKind::BaseColor, ChannelKind::Roughness});
    worn.layerStack.layers.clear();
    // Builds a layer whose name records its original id, such as "L20", so it can still be
    // recognised once the ids have changed. The set has two channels, so paint layers get two
    // fills and two states; folders get none.
    auto layer = [&](uint32_t id, LayerKind kind) {
        Layer l;
        l.id = id;
        l.name = "L" + std::to_string(id);
        l.kind = kind;
        if (kind != LayerKind::Folder) {
            l.channelFills.assign(2, {0.0f, 0.0f, 0.0f, 0.0f});
            l.channelStates.assign(2, ChannelLayerState());
        }
        return l;
    };
    auto anchor = [](uint32_t id, uint32_t target) {
        MaskEntry e;
        e.id = id;
        e.kind = MaskEntryKind::AnchorPoint;
        e.anchorTargetLayer = target;
        return e;
    };
    Layer child = layer(9, LayerKind::Paint);
    // One anchor names the folder that holds this child, which tests a reference to a layer whose
    // id changes. The other names 999, which no layer has, and must come back as 0.
    child.mask = LayerMask{true, {anchor(1, kLargest), anchor(2, 999)}, 1, 3};
    // Effect stacks hold anchors as well as masks do, so this one checks that the renumbering
    // reaches them too.
    child.effects = EffectStack{{anchor(1, 20)}, 1, 2};
    Layer folder = layer(kLargest, LayerKind::Folder);
    folder.children.push_back(child);
    // The new ids follow the tree from the top, a folder before its children: 20 becomes 1,
    // 4294967295 becomes 2, and the child 9 becomes 3. The expectations after the load rest on
    // this mapping.
    worn.layerStack.layers = {layer(20, LayerKind::Paint), folder};
    worn.layerStack.activeLayerId = kLargest;
    source.textureSets.push_back(worn);
    // Five records are saved and four come back. The one for layer 2 of set 2 has to be judged by
    // the ids in the file: checked against the new ids, it would wrongly land on the folder, which
    // has become 2. The last record also names layer 2, but in set 0, whose ids do not change, so
    // it stays.
    const std::vector<ProjectTexture> textures = {
        channelPaint(2, 9, 1, ChannelKind::Roughness, noise(4, QImage::Format_RGBA8888, 1)),
        channelPaint(2, 20, 0, ChannelKind::BaseColor, noise(4, QImage::Format_RGBA8888, 2)),
        [&] {
            ProjectTexture t = record(Kind::LayerMaskPaint, 2, kLargest);
            t.image = noise(4, QImage::Format_Grayscale8, 3);
            return t;
        }(),
        // Names no layer of the set, but the number its folder gets once renumbered.
        channelPaint(2, 2, 0, ChannelKind::BaseColor, noise(4, QImage::Format_RGBA8888, 4)),
        channelPaint(0, 2, 0, ChannelKind::BaseColor, noise(32, QImage::Format_RGBA8888, 5)),
    };
    QString error;
    ASSERT_TRUE(ProjectFile::save(source, textures, path("largest.tsl"), error)) << error.toStdString();

    // Created after the save, so the warnings counted at the end come from the load alone.
    LogCapture log;
    Project loaded;
    std::vector<ProjectTexture> back;
    ASSERT_TRUE(ProjectFile::load(loaded, back, path("largest.tsl"), error)) << error.toStdString();
    ASSERT_EQ(loaded.textureSets.size(), 3u);
    expectSameSet(loaded.textureSets[0], source.textureSets[0]); // other sets keep their ids
    expectSameSet(loaded.textureSets[1], source.textureSets[1]);

    // Not const, because a layer is added to this stack further down.
    LayerStack& stack = loaded.textureSets[2].layerStack;
    ASSERT_EQ(stack.layers.size(), 2u);
    ASSERT_EQ(stack.layers[1].children.size(), 1u);
    const Layer& newChild = stack.layers[1].children[0];
    EXPECT_EQ(stack.layers[0].name, "L20");
    EXPECT_EQ(stack.layers[0].id, 1u);
    EXPECT_EQ(stack.layers[1].id, 2u);
    EXPECT_EQ(newChild.id, 3u);
    // The active layer was the folder, so it moves from 4294967295 to 2 along with it.
    EXPECT_EQ(stack.activeLayerId, 2u);
    EXPECT_EQ(newChild.mask->stack[0].anchorTargetLayer, 2u);
    EXPECT_EQ(newChild.mask->stack[1].anchorTargetLayer, 0u) << "an anchor that named nothing names nothing";
    EXPECT_EQ(newChild.effects->stack[0].anchorTargetLayer, 1u);
    // Three layers now hold 1, 2 and 3, so the next free id is 4, and the new layer added on the
    // line after receives exactly that.
    EXPECT_EQ(stack.nextLayerId, 4u);
    EXPECT_EQ(stack.addPaintLayer("new", 2), 4u) << "the set can grow again";

    // back[3] is the record saved as textures[4], because the dropped one no longer takes a place
    // in the list.
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].layerId, 3u);
    EXPECT_EQ(back[0].image, textures[0].image);
    EXPECT_EQ(back[1].layerId, 1u);
    EXPECT_EQ(back[2].kind, Kind::LayerMaskPaint);
    EXPECT_EQ(back[2].layerId, 2u);
    EXPECT_EQ(back[3].setIndex, 0) << "other sets' entries keep their layer ids";
    EXPECT_EQ(back[3].layerId, 2u);

    const QString warnings = log.warnings().join("\n");
    // One warning tells of the renumbering and one of the dropped entry. The exact count makes
    // sure that the three entries moved to new ids are not reported as losses.
    EXPECT_EQ(log.warnings().size(), 2) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains("ProjectFile: texture set 2 (\"Worn\") holds layer id 4294967295")) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains("ProjectFile: dropping texture entry 'tex/s2/l2/ch_baseColor.png'")) << warnings.toStdString();
}

// Likewise a project holding the largest image id: the next import would take an id in use and a
// later save would keep one image's bytes for both. The images open numbered afresh in list order
// and every reference follows; one that named no listed image names none.
TEST_F(ProjectFileTest, ImagesHoldingTheLargestIdOpenNumberedAfresh)
{
    Project source;
    fillProject(source);
    // The two highest ids there are, in list order. They become 1 and 2, and the one-letter bytes
    // show whether each image kept its own content.
    source.importedImages = {tsln::test::image(4294967294u, false), tsln::test::image(4294967295u, false)};
    source.importedImages[0].bytes = {'A'};
    source.importedImages[1].bytes = {'B'};
    Layer& fill = source.textureSets[0].layerStack.layers[0];
    fill.channelStates[0].texture.imageAssetId = 4294967295u;
    fill.channelStates[1].source = ChannelLayerState::Texture;
    fill.channelStates[1].texture.kind = TextureRef::Kind::Image;
    // The reference must come back as 0 and must not stay 77, a number that a later import could
    // one day be given.
    fill.channelStates[1].texture.imageAssetId = 77; // lists no image
    TextureSet& lid = source.textureSets[1];
    Layer* painted = nullptr;
    // Picks the first child of the last folder. The same loop runs on the loaded project, so both
    // pointers mean the same layer.
    for (Layer& l : lid.layerStack.layers)
        painted = l.isFolder() ? &l.children[0] : painted;
    ASSERT_NE(painted, nullptr);
    painted->channelStates[0].texture.imageAssetId = 4294967294u; // inside a folder
    painted->strokes[0].stampKind = 3;
    // Stamps name images by text and not by number, so the renumbering has to rewrite the string:
    // "image/4294967295" becomes "image/2".
    painted->strokes[0].stampRef = "image/4294967295";
    StrokeRecord alpha = painted->strokes[0];
    // A stamp reference without the "image/" prefix holds no image id and must pass through
    // untouched.
    alpha.stampRef = "alpha/grain";
    painted->strokes.push_back(alpha);
    lid.meshMapImageId[4] = 4294967295u;
    // No listed image has id 2 in the file, but the second image is given 2 when the ids are
    // renumbered. The result must be 0: a lookup against the new ids would attach that image to a
    // slot that never named it.
    lid.meshMapImageId[1] = 2; // lists no image
    QString error;
    ASSERT_TRUE(ProjectFile::save(source, {}, path("images.tsl"), error)) << error.toStdString();

    LogCapture log;
    Project loaded;
    std::vector<ProjectTexture> back;
    ASSERT_TRUE(ProjectFile::load(loaded, back, path("images.tsl"), error)) << error.toStdString();
    ASSERT_EQ(loaded.importedImages.size(), 2u);
    // The ids change while the bytes stay with their position in the list: "A" was stored under
    // 4294967294 and is now image 1.
    EXPECT_EQ(loaded.importedImages[0].id, 1u);
    EXPECT_EQ(loaded.importedImages[0].bytes, std::vector<uint8_t>{'A'});
    EXPECT_EQ(loaded.importedImages[1].id, 2u);
    EXPECT_EQ(loaded.importedImages[1].bytes, std::vector<uint8_t>{'B'});
    EXPECT_EQ(loaded.nextImageId, 3u);
    const Layer& loadedFill = loaded.textureSets[0].layerStack.layers[0];
    EXPECT_EQ(loadedFill.channelStates[0].texture.imageAssetId, 2u);
    EXPECT_EQ(loadedFill.channelStates[1].texture.imageAssetId, 0u);
    const TextureSet& loadedLid = loaded.textureSets[1];
    const Layer* loadedPainted = nullptr;
    for (const Layer& l : loadedLid.layerStack.layers)
        loadedPainted = l.isFolder() ? &l.children[0] : loadedPainted;
    ASSERT_NE(loadedPainted, nullptr);
    EXPECT_EQ(loadedPainted->channelStates[0].texture.imageAssetId, 1u);
    ASSERT_EQ(loadedPainted->strokes.size(), 2u);
    EXPECT_EQ(loadedPainted->strokes[0].stampRef, "image/2");
    EXPECT_EQ(loadedPainted->strokes[1].stampRef, "alpha/grain");
    EXPECT_EQ(loadedLid.meshMapImageId[4], 2u);
    EXPECT_EQ(loadedLid.meshMapImageId[1], 0u);
    EXPECT_EQ(log.warnings().size(), 1);
    EXPECT_TRUE(log.warnings().join("").contains("ProjectFile: imported image id 4294967295 leaves no id"));

    // What the next import takes is free, and saving again keeps both images.
    EXPECT_EQ(std::count_if(loaded.importedImages.begin(), loaded.importedImages.end(),
                            [&](const ImageAsset& i) { return i.id == loaded.nextImageId; }),
              0);
    ASSERT_TRUE(ProjectFile::save(loaded, {}, path("again.tsl"), error));
    TslArchive again;
    ASSERT_TRUE(again.readFromFile(path("again.tsl"), error));
    // The entry names follow the new ids, so the second save writes two separate entries and
    // neither image overwrites the other.
    EXPECT_EQ(again.entry("image/1.png"), QByteArray("A"));
    EXPECT_EQ(again.entry("image/2.png"), QByteArray("B"));
}

// A scratch image travels with the file while something would name nothing without it: a recorded
// stroke's stamp (the layer replays with it on reopening) or a mesh-map slot. One nothing names is
// left out, bytes included.
TEST_F(ProjectFileTest, ScratchImagesStayWhileAStrokeStampOrAMeshMapNamesThem)
{
    Project source;
    fillProject(source);
    source.importedImages.clear();
    // Each image gets one byte derived from its id: 'a' + 7 is 'h', 'a' + 8 is 'i' and 'a' + 9 is
    // 'j'. The content then tells which image it was, even after a reopen gives it another id.
    for (uint32_t id : {7u, 8u, 9u}) {
        ImageAsset scratch = tsln::test::image(id, true);
        scratch.bytes = {uint8_t('a' + id)};
        source.importedImages.push_back(scratch);
    }
    // Kept above the highest id in use, 9, so that the renumbering for exhausted ids plays no part
    // in this test.
    source.nextImageId = 10;
    TextureSet& lid = source.textureSets[1];
    Layer* painted = nullptr;
    for (Layer& l : lid.layerStack.layers)
        painted = l.isFolder() ? &l.children[0] : painted;
    ASSERT_NE(painted, nullptr);
    ASSERT_FALSE(painted->strokes.empty());
    painted->strokes.back().stampKind = 3;
    // The stroke names image 7 and the mesh-map slot below names image 8. Nothing names image 9,
    // so it is the one that must be left out.
    painted->strokes.back().stampRef = "image/7"; // inside a folder, named by nothing else
    lid.meshMapSource[4] = 1;
    lid.meshMapImageId[4] = 8;
    QString error;
    ASSERT_TRUE(ProjectFile::save(source, {}, path("scratch.tsl"), error)) << error.toStdString();

    TslArchive archive;
    ASSERT_TRUE(archive.readFromFile(path("scratch.tsl"), error));
    EXPECT_EQ(archive.entry("image/7.png"), QByteArray("h"));
    EXPECT_EQ(archive.entry("image/8.png"), QByteArray("i"));
    EXPECT_FALSE(archive.hasEntry("image/9.png")) << "a dropped scratch image's bytes were written";

    Project loaded;
    std::vector<ProjectTexture> back;
    ASSERT_TRUE(ProjectFile::load(loaded, back, path("scratch.tsl"), error)) << error.toStdString();
    // Compared by name and bytes, not by id, so the test does not demand that scratch images keep
    // their numbers across a reopen.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
    for (const ImageAsset& image : loaded.importedImages)
        images.emplace_back(image.name, image.bytes);
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> expected = {{"img7", {'h'}}, {"img8", {'i'}}};
    EXPECT_EQ(images, expected);
    const Layer* loadedPainted = nullptr;
    for (const Layer& l : loaded.textureSets[1].layerStack.layers)
        loadedPainted = l.isFolder() ? &l.children[0] : loadedPainted;
    ASSERT_NE(loadedPainted, nullptr);
    // Reads the image id back out of the stamp text. The test accepts any number except 0,
    // provided that the image with this id holds the byte 'h' that image 7 was saved with.
    const uint32_t stampId = imageTipId(loadedPainted->strokes.back().stampRef);
    ASSERT_NE(stampId, 0u);
    EXPECT_TRUE(std::any_of(loaded.importedImages.begin(), loaded.importedImages.end(),
                            [&](const ImageAsset& i) { return i.id == stampId && i.bytes == std::vector<uint8_t>{'h'}; }));
}

// A damaged file that gives two layers, two entries of one mask or effect stack, or two images one
// id would lose pixels or bytes on the next save. Later holders get fresh ids and take the later
// entries of their name, what names the id by reference keeps the first holder, and the project
// saves and reopens without repair.
TEST_F(ProjectFileTest, SharedIdsOpenRenumberedWithTheirEntries)
{
    // Runs in two rounds. The first opens a hand-built archive with repeated ids and checks who
    // keeps an id and who gets a new one; the second saves that result and opens it again, to
    // prove that nothing is left to renumber.
    Project source;
    source.textureSets = {TextureSet::makeWithChannels("S", 4, {ChannelKind::BaseColor})};
    // The set has one channel, so the layer needs exactly one fill and one channel state.
    auto paint = [](uint32_t id, const char* name) {
        Layer l;
        l.id = id;
        l.name = name;
        l.channelFills = {{0.0f, 0.0f, 0.0f, 0.0f}};
        l.channelStates.resize(1);
        return l;
    };
    auto entry = [](uint32_t id, MaskEntryKind kind, const char* name) {
        MaskEntry e;
        e.id = id;
        e.kind = kind;
        e.name = name;
        return e;
    };
    // Layer A comes first in the tree and so keeps id 5. Both of its mask entries have id 3: e1
    // keeps it and e2 gets 4, one above the highest in that mask.
    Layer a = paint(5, "A");
    a.mask =
        LayerMask{true, {entry(3, MaskEntryKind::Paint, "e1"), entry(3, MaskEntryKind::Paint, "e2")}, 3, 4};
    a.channelStates[0].source = ChannelLayerState::Texture;
    // The last value is the image id. Two images have id 4, and the reference must stay with the
    // first of them.
    a.channelStates[0].texture =
        TextureRef{TextureRef::Kind::Image, 0, TextureRef::ColorSpace::Auto, false, BakedMap::AO, 4};
    StrokeRecord stroke;
    stroke.toMask = true;
    // Ambiguous in the file, since e1 and e2 both have id 3. It must still be 3 after the load,
    // which then means e1 alone.
    stroke.maskEntryId = 3;
    a.strokes = {stroke};
    // The second holder of layer id 5. The highest layer id in the set is 7, so B becomes 8. Its
    // effect stack is numbered on its own: f1 keeps 2 and f2 becomes 3.
    Layer b = paint(5, "B");
    b.effects =
        EffectStack{{entry(2, MaskEntryKind::Filter, "f1"), entry(2, MaskEntryKind::Filter, "f2")}, 2, 3};
    Layer folder;
    folder.id = 6;
    folder.kind = LayerKind::Folder;
    // The third holder of layer id 5 sits inside a folder and becomes 9, which shows that ids are
    // compared across the whole tree and not within one list of siblings.
    folder.children = {paint(5, "C")};
    Layer d = paint(7, "D");
    MaskEntry anchor = entry(1, MaskEntryKind::AnchorPoint, "anchor");
    // Like the active layer below, this names id 5 and must go on meaning A, the first holder.
    anchor.anchorTargetLayer = 5;
    d.mask = LayerMask{true, {anchor}, 1, 2};
    source.textureSets[0].layerStack.layers = {a, b, folder, d};
    source.textureSets[0].layerStack.activeLayerId = 5;
    // The second image with id 4 becomes 10, one above the highest listed id, 9. Its separate name
    // shows that the list order is kept.
    source.importedImages = {tsln::test::image(4, false), tsln::test::image(4, false),
                             tsln::test::image(9, false)};
    source.importedImages[1].name = "second";

    const QByteArray p1 = PngCodec::encode(noise(4, QImage::Format_RGBA8888, 1));
    const QByteArray p2 = PngCodec::encode(noise(4, QImage::Format_RGBA8888, 2));
    const QByteArray p3 = PngCodec::encode(noise(4, QImage::Format_RGBA8888, 3));
    const QByteArray e1 = PngCodec::encode(noise(4, QImage::Format_RGBA8888, 4));
    const QByteArray e2 = PngCodec::encode(noise(4, QImage::Format_RGBA8888, 5));
    // The archive is put together by hand because ProjectFile::save refuses two textures or images
    // under one entry name. A repeated name is told apart by its place: the first
    // tex/s0/l5/ch_baseColor.png belongs to A, the second to B and the third to C. The image
    // entries work the same way, so "X" goes to the first image with id 4 and "Y" to the second,
    // although image 9 stands between them.
    ASSERT_TRUE(tsln::test::writeFileBytes(
        path("shared.tsl"), tsln::test::archiveBytes({
                                {"document.json", QJsonDocument(ProjectIO::projectToJson(source)).toJson()},
                                {"tex/s0/l5/ch_baseColor.png", p1},
                                {"tex/s0/l5/me3.png", e1},
                                {"tex/s0/l5/ch_baseColor.png", p2},
                                {"tex/s0/l5/me3.png", e2},
                                {"tex/s0/l5/ch_baseColor.png", p3},
                                {"image/4.png", "X"},
                                {"image/9.png", "Z"},
                                {"image/4.png", "Y"},
                            })));

    LogCapture log;
    Project loaded;
    std::vector<ProjectTexture> back;
    QString error;
    ASSERT_TRUE(ProjectFile::load(loaded, back, path("shared.tsl"), error)) << error.toStdString();
    const LayerStack& stack = loaded.textureSets[0].layerStack;
    ASSERT_EQ(stack.layers.size(), 4u);
    const Layer& la = stack.layers[0];
    const Layer& lb = stack.layers[1];
    const Layer& lc = stack.layers[2].children.at(0);
    EXPECT_EQ(la.id, 5u);
    EXPECT_EQ(lb.id, 8u);
    EXPECT_EQ(lc.id, 9u);
    // B and C took 8 and 9, so the next free layer id moves on to 10. The same goes for the mask
    // of A (entries 3 and 4, next 5) and for the effects of B (2 and 3, next 4).
    EXPECT_EQ(stack.nextLayerId, 10u);
    EXPECT_EQ(stack.activeLayerId, 5u);
    EXPECT_EQ(stack.layers[3].mask->stack[0].anchorTargetLayer, 5u);
    EXPECT_EQ(la.mask->stack[0].id, 3u);
    EXPECT_EQ(la.mask->stack[1].id, 4u);
    EXPECT_EQ(la.mask->nextEntryId, 5u);
    EXPECT_EQ(la.mask->activeEntryId, 3u);
    EXPECT_EQ(la.strokes[0].maskEntryId, 3u);
    EXPECT_EQ(lb.effects->stack[1].id, 3u);
    EXPECT_EQ(lb.effects->nextEntryId, 4u);
    ASSERT_EQ(loaded.importedImages.size(), 3u);
    EXPECT_EQ(loaded.importedImages[0].id, 4u);
    EXPECT_EQ(loaded.importedImages[0].bytes, std::vector<uint8_t>{'X'});
    EXPECT_EQ(loaded.importedImages[1].id, 10u);
    EXPECT_EQ(loaded.importedImages[1].name, "second");
    EXPECT_EQ(loaded.importedImages[1].bytes, std::vector<uint8_t>{'Y'});
    EXPECT_EQ(loaded.importedImages[2].bytes, std::vector<uint8_t>{'Z'});
    EXPECT_EQ(loaded.nextImageId, 11u);
    EXPECT_EQ(la.channelStates[0].texture.imageAssetId, 4u);

    // Each entry on the holder its place in the file gives it.
    ASSERT_EQ(back.size(), 5u);
    // Pairs of layer id and mask entry id, in file order, with 0 where the entry is channel paint.
    // The second me3.png goes to the second mask entry of A, {5, 4}, and not to B, because B has
    // no mask entry with id 3.
    const std::pair<uint32_t, uint32_t> targets[] = {{5, 0}, {5, 3}, {8, 0}, {5, 4}, {9, 0}};
    const QByteArray payloads[] = {p1, e1, p2, e2, p3};
    for (size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].layerId, targets[i].first);
        EXPECT_EQ(back[i].maskEntryId, targets[i].second);
        EXPECT_EQ(back[i].image, PngCodec::decode(payloads[i]).convertToFormat(QImage::Format_RGBA8888));
    }
    // One warning sums up the whole renumbering: the layers are B and C, the entries are e2 and
    // f2, and the image is the one called "second".
    EXPECT_EQ(log.warnings().size(), 1) << log.warnings().join("\n").toStdString();
    EXPECT_EQ(log.warningCount(
                  "ProjectFile: 2 layers, 2 mask or effect entries and 1 imported images repeat an id"),
              1);

    // Nothing is lost or repaired again on the next round.
    log.clear();
    ASSERT_TRUE(ProjectFile::save(loaded, back, path("again.tsl"), error)) << error.toStdString();
    Project reopened;
    std::vector<ProjectTexture> again;
    ASSERT_TRUE(ProjectFile::load(reopened, again, path("again.tsl"), error)) << error.toStdString();
    expectSameSet(reopened.textureSets[0], loaded.textureSets[0]);
    EXPECT_EQ(reopened.importedImages, loaded.importedImages);
    ASSERT_EQ(again.size(), back.size());
    for (size_t i = 0; i < back.size(); ++i) {
        EXPECT_EQ(again[i].layerId, back[i].layerId);
        EXPECT_EQ(again[i].maskEntryId, back[i].maskEntryId);
        EXPECT_EQ(again[i].image, back[i].image);
    }
    EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join("\n").toStdString();
}

// Pins which records become archive entries and under what name. An entry's content comes from the
// record alone, so a record with neither pixels nor raw bytes leaves no trace in the file.
TEST_F(ProjectFileTest, EntriesFollowTheRecords)
{
    Project p;
    QString error;
    ASSERT_TRUE(ProjectFile::save(p, {}, path("bare.tsl"), error));
    TslArchive archive;
    ASSERT_TRUE(archive.readFromFile(path("bare.tsl"), error));
    EXPECT_EQ(archive.entryNames(), QStringList{"document.json"});

    const QImage red = noise(4, QImage::Format_RGBA8888, 1);
    std::vector<ProjectTexture> records = {
        meshMap(0, 3, red, QByteArray("\x01\x02", 2)),                  // raw wins over the image
        meshMap(0, 4, QImage(), QByteArray()),                          // nothing to store
        channelPaint(0, 7, 0, ChannelKind(12), red),                    // unknown kind: "baseColor"
        channelPaint(2, 9, 0, ChannelKind::AmbientOcclusion, QImage()), // no image: no entry
        meshMap(-1, 9, QImage(), QByteArray()),                         // nothing stored, nothing refused
    };
    // Nothing was added to p, yet records for set 0 and layer 7 are stored: a save does not check
    // the set and layer of a record against the project.
    ASSERT_TRUE(ProjectFile::save(p, records, path("r.tsl"), error)) << error.toStdString();
    ASSERT_TRUE(archive.readFromFile(path("r.tsl"), error));
    // The exact list shows three things: entries keep the order of their records, the records
    // without data add none, and reading into the same archive object again replaces what it held
    // before.
    EXPECT_EQ(archive.entryNames(), (QStringList{"document.json", "bake/s0/m3.raw", "tex/s0/l7/ch_baseColor.png"}));
    EXPECT_EQ(archive.entry("bake/s0/m3.raw"), QByteArray("\x01\x02", 2));
    EXPECT_EQ(PngCodec::decode(archive.entry("tex/s0/l7/ch_baseColor.png"))
                  .convertToFormat(QImage::Format_RGBA8888),
              red);
}

// A save that an open could not take back whole fails before anything is written: two textures
// or images under one entry name (one would be lost), names the open cannot read, and a layer tree
// nested deeper than a document may hold.
TEST_F(ProjectFileTest, SavesRefuseWhatCouldNotBeOpenedAgain)
{
    Project p;
    fillProject(p);
    QString error;
    ASSERT_TRUE(ProjectFile::save(p, {}, path("kept.tsl"), error));
    // Every refused save below aims at this same file, so comparing its bytes shows whether a
    // refusal came before anything was written.
    const QByteArray before = fileBytes(path("kept.tsl"));
    const QImage pixels = noise(4, QImage::Format_RGBA8888, 1);

    Project sharedImage;
    fillProject(sharedImage);
    sharedImage.importedImages = {tsln::test::image(4, false), tsln::test::image(4, false)};
    sharedImage.importedImages[0].bytes = {'A'};
    sharedImage.importedImages[1].bytes = {'B'};
    Project deep;
    fillProject(deep);
    Layer* parent = nullptr;
    // Runs from 0 to kMaxLayerDepth inclusive. With the limit of 256 this makes 257 folders, each
    // inside the one before, where 256 would still be accepted.
    for (int level = 0; level <= ProjectIO::kMaxLayerDepth; ++level) { // one level too many
        Layer folder;
        folder.id = uint32_t(100 + level);
        folder.kind = LayerKind::Folder;
        // The first folder goes into the top-level list of set 1, each later one into the children
        // of its parent. Adding to a list can move its elements, so parent is taken from back()
        // after the push; the list it points into is not added to again, and the pointer stays
        // valid.
        std::vector<Layer>& siblings = parent ? parent->children : deep.textureSets[1].layerStack.layers;
        siblings.push_back(folder);
        parent = &siblings.back();
    }

    struct Case
    {
        // Shown by SCOPED_TRACE when a check fails, since the checks in the loop would otherwise
        // not tell which case they belong to.
        const char* label;
        const Project& project;
        std::vector<ProjectTexture> records;
        const char* message;
    };
    // In the first case the unknown kind 12 falls back to the name baseColor and meets the real
    // base colour; the slots 0 and 3 do not help, as the slot is not part of the name. In the
    // second case records 0 and 2 collide on m2.raw, while record 1 is a PNG and would be stored
    // as m2.png, so it is not named in the message. Map 7 is one past the last, material IDs at 6.
    const Case cases[] = {
        {"same name",
         p,
         {channelPaint(0, 7, 0, ChannelKind(12), pixels),
          channelPaint(0, 7, 3, ChannelKind::BaseColor, pixels)},
         "Textures 0 and 1 would both be stored as tex/s0/l7/ch_baseColor.png; one of them would be lost."},
        {"same mesh map, raw and PNG",
         p,
         {meshMap(1, 2, QImage(), "raw"), meshMap(1, 2, pixels, QByteArray()),
          meshMap(1, 2, QImage(), "raw again")},
         "Textures 0 and 2 would both be stored as bake/s1/m2.raw; one of them would be lost."},
        {"negative set",
         p,
         {channelPaint(-1, 2, 0, ChannelKind::BaseColor, pixels)},
         "Texture 0 names texture set -1, which a project file cannot hold."},
        {"mesh map beyond the last",
         p,
         {meshMap(0, 7, pixels, QByteArray())},
         "Texture 0 names mesh map 7, which does not exist."},
        {"negative mesh map",
         p,
         {meshMap(0, -1, QImage(), "raw")},
         "Texture 0 names mesh map -1, which does not exist."},
        {"images sharing an id",
         sharedImage,
         {},
         "Two imported images share id 4; one of them would be lost."},
        {"layers nested too deep",
         deep,
         {},
         "The layers of texture set 1 are nested 257 levels deep; a project file holds at most 256."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Emptied before each save, so a message left by the previous case cannot satisfy the
        // check.
        error.clear();
        EXPECT_FALSE(ProjectFile::save(c.project, c.records, path("kept.tsl"), error));
        EXPECT_EQ(error.toStdString(), c.message);
        EXPECT_EQ(fileBytes(path("kept.tsl")), before);
    }
}

// Each refusal is checked from both sides: the message must match, and the caller's project and
// the file must be as they were. The one thing a failed load does change is the texture list,
// which it leaves empty.
TEST_F(ProjectFileTest, RefusesUnusableFilesWithTheirMessages)
{
    int files = 0;
    // Writes an archive under a new numbered name and returns its path. The mask entry is put in
    // every time, so the archive without a document is still a readable archive with something in
    // it, and the refusal is due to the document.
    auto archiveWith = [&](const QByteArray& document, bool withDocument = true) {
        const QString name = path(QStringLiteral("bad%1.tsl").arg(++files));
        TslArchive a;
        if (withDocument)
            a.addEntry("document.json", document);
        a.addEntry("tex/s0/l1/mask.png", PngCodec::encode(noise(2, QImage::Format_RGBA8888, 1)));
        QString error;
        EXPECT_TRUE(a.writeToFile(name, error));
        return name;
    };
    struct Case
    {
        const char* label;
        QString file;
        QString message;
    };
    // An empty document.json gets the same message as an absent one. A schema number above 1 is
    // refused, and a document with no number at all is not taken to be version 1.
    const Case cases[] = {
        {"no document", archiveWith("", false), "Missing document.json in the archive."},
        {"empty document", archiveWith(""), "Missing document.json in the archive."},
        {"root array", archiveWith("[]"), "document.json root is not a JSON object."},
        {"newer schema", archiveWith(R"({"schemaVersion": 3})"), "Project schema v3 newer than this build (v1)."},
        {"no schema", archiveWith(R"({"textureSets": []})"), "Missing schemaVersion \u2014 not a Tessaline project document."},
    };
    // A failed open changes neither the project it was handed nor the file.
    Project p;
    fillProject(p);
    p.importedImages[0].bytes = {1, 2, 3};
    // The JSON and the image list are kept apart so that both the document and the image bytes can
    // be compared after each failed load.
    const QJsonObject document = ProjectIO::projectToJson(p);
    const std::vector<ImageAsset> images = p.importedImages;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QByteArray before = fileBytes(c.file);
        // Starts with three records, because a list that was empty to begin with could not show
        // that the failed load cleared it.
        std::vector<ProjectTexture> textures(3);
        QString error;
        // The document callback must not run for a refused file: a caller that starts importing
        // the mesh from there would do so for a project that never opens.
        bool documentRead = false;
        EXPECT_FALSE(ProjectFile::load(p, textures, c.file, error, {}, nullptr,
                                       [&](const Project&) { documentRead = true; }));
        EXPECT_FALSE(documentRead);
        EXPECT_EQ(error.toStdString(), c.message.toStdString());
        EXPECT_TRUE(textures.empty());
        EXPECT_EQ(ProjectIO::projectToJson(p), document);
        EXPECT_EQ(p.importedImages, images);
        EXPECT_EQ(p.nextImageId, 6u);
        EXPECT_EQ(fileBytes(c.file), before);
    }
    std::vector<ProjectTexture> textures;
    QString error;
    EXPECT_FALSE(ProjectFile::load(p, textures, archiveWith("{\"schemaVersion\": 1,"), error));
    // Just the beginning is compared, because the offset and the text after it come from the JSON
    // parser. The same is done below for the reason why a file cannot be opened.
    EXPECT_TRUE(error.startsWith("document.json parse error at offset ")) << error.toStdString();
    QFile newer(path("newer.tsl"));
    ASSERT_TRUE(newer.open(QIODevice::WriteOnly));
    // The length 12 has to be given, since the data contains zero bytes and a plain string
    // conversion would stop at the first of them. The file ends after these bytes, so the version
    // is refused before any entry is looked for.
    newer.write(QByteArray("TSLN\x02\x00\x00\x00\x00\x00\x00\x00", 12));
    newer.close();
    EXPECT_FALSE(ProjectFile::load(p, textures, path("newer.tsl"), error));
    EXPECT_EQ(error.toStdString(), "File was written by a newer version (file v2 > app v1).");
    EXPECT_FALSE(ProjectFile::load(p, textures, path("absent.tsl"), error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot open for reading: %1 \u2014 ").arg(path("absent.tsl"))));
    EXPECT_EQ(ProjectIO::projectToJson(p), document);
    EXPECT_EQ(p.importedImages, images);
    // A failed open must not leave an empty file behind at the path.
    EXPECT_FALSE(QFile::exists(path("absent.tsl")));
}

// Goes through entry names and payloads one by one. There are four outcomes: used, handed back
// although the project has no place for it, dropped with a warning, or ignored because it matches
// no known name or no listed image.
TEST_F(ProjectFileTest, TextureEntriesThatCannotBeUsedAreDropped)
{
    Project source;
    // The order matters for the slots below: roughness is slot 0 and base colour slot 1, so
    // ch_baseColor must come back with slot 1, while c0 must take the kind roughness.
    source.textureSets = {
        TextureSet::makeWithChannels("S", 4, {ChannelKind::Roughness, ChannelKind::BaseColor})};
    source.importedImages = {tsln::test::image(5, false), tsln::test::image(6, false)};
    TslArchive a;
    a.addEntry("document.json", QJsonDocument(ProjectIO::projectToJson(source)).toJson());
    const QByteArray png = PngCodec::encode(noise(4, QImage::Format_RGBA8888, 3));
    // The numbers 0 to 5 in the comments are the positions of the surviving entries in the loaded
    // list. 4294967296 is one more than a 32-bit id can hold; cut down to 32 bits it would become
    // 0 and could pass for a valid number.
    const QStringList entries = {
        "tex/s0/l2/ch_baseColor.png",   // 0: slot of the set's base colour
        "tex/s0/l2/ch_gloss.png",       // names no channel kind
        "tex/s0/l2/ch_metallic.png",    // a kind the set lacks
        "tex/s0/l2/c0.png",             // 1: slot within the channels takes its kind
        "tex/s0/l2/c5.png",             // 2: beyond the channels, kept for the caller
        "tex/s4294967296/l2/mask.png",  // set number does not fit
        "tex/s0/l4294967296/mask.png",  // layer id does not fit
        "tex/s0/l2/me4294967296.png",   // entry id does not fit
        "bake/s0/m7.png",               // no such mesh map
        "bake/s0/m99999999999.raw",     // does not fit
        "tex/s0/l2/mask.PNG",           // matches no pattern: ignored
        "tex/s0/l2/mask.png",           // 3, though the layer has no mask
        "tex/s0/l2/me3.png",            // corrupt
        "bake/s0/m1.raw",               // empty
        "bake/s0/m2.raw",               // not the texels of the set's mesh maps
        "bake/s0/m6.raw",               // material IDs are never stored raw
        "bake/s0/m0.raw",               // 4
        "image/5.png",
        "image/9.png",                  // not listed: ignored
        "tex/s3/l1/ch_height.png",      // 5: a set the document lacks, left for the caller
    };
    // The tests for m0.raw and m1.raw must stand before the one for the "bake/s0/m" prefix, which
    // would match them too. A raw map for this 4 by 4 set needs 4 * 4 * 8 = 128 bytes, so the 9
    // bytes of "raw bytes" cannot be its texels.
    for (const QString& name : entries) {
        QByteArray payload = png;
        if (name == "tex/s0/l2/me3.png")
            payload = "not a png at all";
        else if (name == "bake/s0/m1.raw")
            payload.clear();
        else if (name == "bake/s0/m0.raw")
            payload = QByteArray(4 * 4 * 8, '\x3c'); // four half floats per texel
        else if (name.startsWith("bake/s0/m") || name.startsWith("image/"))
            payload = "raw bytes";
        a.addEntry(name, payload);
    }
    QString error;
    ASSERT_TRUE(a.writeToFile(path("mixed.tsl"), error));

    LogCapture log;
    Project p;
    std::vector<ProjectTexture> textures;
    std::vector<ProjectDamage> damage;
    ASSERT_TRUE(ProjectFile::load(p, textures, path("mixed.tsl"), error, {}, &damage)) << error.toStdString();
    ASSERT_EQ(textures.size(), 6u);
    EXPECT_EQ(textures[0].channelSlot, 1);
    EXPECT_EQ(textures[0].channelKind, ChannelKind::BaseColor);
    EXPECT_EQ(textures[1].channelSlot, 0);
    EXPECT_EQ(textures[1].channelKind, ChannelKind::Roughness);
    // Slot 5 lies beyond the two channels, so there is no channel to take the kind from. The
    // record keeps its slot and reports base colour.
    EXPECT_EQ(textures[2].channelSlot, 5);
    EXPECT_EQ(textures[2].channelKind, ChannelKind::BaseColor);
    EXPECT_EQ(textures[3].kind, Kind::LayerMaskPaint);
    EXPECT_EQ(textures[4].raw, QByteArray(4 * 4 * 8, '\x3c'));
    EXPECT_EQ(textures[5].setIndex, 3);
    // Set 3 is not in the document, so there are no channels in which to look up the slot of
    // ch_height, and -1 stands for a slot that is not known.
    EXPECT_EQ(textures[5].channelSlot, -1);
    EXPECT_EQ(p.importedImages[0].bytes, (std::vector<uint8_t>{'r', 'a', 'w', ' ', 'b', 'y', 't', 'e', 's'}));
    // Image 6 is listed but has no entry in the archive. It stays in the list with no bytes, and
    // the load still succeeds.
    EXPECT_TRUE(p.importedImages[1].bytes.empty());

    const QString warnings = log.warnings().join("\n");
    // Eleven entries are dropped: the corrupt PNG checked next and the ten listed in the loop
    // after it. Entries that are handed back or ignored give no warning.
    EXPECT_EQ(log.warnings().size(), 11) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains("ProjectFile: dropping texture entry 'tex/s0/l2/me3.png' \u2014 16 bytes failed to decode "
                                  "as PNG (corrupt blob); its pixels are lost."))
        << warnings.toStdString();
    for (const char* dropped : {"ch_gloss", "ch_metallic", "s4294967296", "l4294967296", "me4294967296", "m7",
                                "m99999999999", "m1.raw", "m2.raw", "m6.raw"})
        EXPECT_TRUE(warnings.contains(dropped)) << dropped;

    // The user is told of each entry that was dropped or that the project has no place for.
    QStringList told;
    for (const ProjectDamage& d : damage)
        told.append(d.entry);
    // Fourteen names in file order: the eleven dropped entries and three that were handed back
    // without a place in the project, namely c5.png, the mask of a layer that has none, and the
    // entry for set 3. mask.PNG and image/9.png are ignored and so do not appear.
    EXPECT_EQ(
        told.join(", ").toStdString(),
        "tex/s0/l2/ch_gloss.png, tex/s0/l2/ch_metallic.png, tex/s0/l2/c5.png, tex/s4294967296/l2/mask.png, "
        "tex/s0/l4294967296/mask.png, tex/s0/l2/me4294967296.png, bake/s0/m7.png, bake/s0/m99999999999.raw, "
        "tex/s0/l2/mask.png, tex/s0/l2/me3.png, bake/s0/m1.raw, bake/s0/m2.raw, bake/s0/m6.raw, "
        "tex/s3/l1/ch_height.png");
}

// What was at the path survives every failed save.
TEST_F(ProjectFileTest, FailedSavesKeepThePreviousFile)
{
    Project p;
    fillProject(p);
    const std::vector<ProjectTexture> textures = fixtureTextures(p);
    QString error;
    ASSERT_TRUE(ProjectFile::save(p, textures, path("keep.tsl"), error));
    const QByteArray before = fileBytes(path("keep.tsl"));

    // A texture the encoder refuses fails the save instead of silently losing its pixels.
    QImage tooWide(1000001, 1, QImage::Format_RGBA8888);
    tooWide.fill(Qt::white);
    std::vector<ProjectTexture> unencodable = textures;
    unencodable.push_back(channelPaint(0, 2, 0, ChannelKind::Roughness, tooWide));
    // Changes the document, so a save that went through by mistake would leave different bytes.
    // The reopened project must still have the old mesh path.
    p.meshPath = "changed.obj";
    EXPECT_FALSE(ProjectFile::save(p, unencodable, path("keep.tsl"), error));
    EXPECT_TRUE(error.contains("tex/s0/l2/ch_roughness.png")) << error.toStdString();
    EXPECT_EQ(fileBytes(path("keep.tsl")), before);

    // A full disk: writes past a small file-size limit fail part way through.
    bool saved = false;
    {
        const tsln::test::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.active());
        saved = ProjectFile::save(p, textures, path("keep.tsl"), error);
    }
    EXPECT_FALSE(saved);
    // This failure is reported at the commit, the step that would put the new content at the
    // target's path, so the old file has not been touched by then.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Failed to commit %1: ").arg(path("keep.tsl")))) << error.toStdString();
    EXPECT_EQ(fileBytes(path("keep.tsl")), before);
    // Hidden files are listed as well, because a leftover temporary file with a leading dot would
    // otherwise go unnoticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.tsl"}) << "no temporary file remains";

    Project reopened;
    std::vector<ProjectTexture> back;
    ASSERT_TRUE(ProjectFile::load(reopened, back, path("keep.tsl"), error));
    EXPECT_EQ(reopened.meshPath, "/meshes/crate \xc3\xa9.fbx");
}

// Saves whose temporary file cannot be made or named beside the target: each fails and leaves
// what was at the path as it was. A read-only folder only stops users whom permissions
// bind; a name too long for the temporary file, a path through a regular file and a folder at
// the target stop everyone, root included.
TEST_F(ProjectFileTest, SavesThatCannotOpenTheTargetKeepWhatWasThere)
{
    Project p;
    fillProject(p);
    QString error;

    // A target whose name leaves no room for the temporary file's suffix: the target itself can
    // be written, so only a save that goes through a temporary file is refused here.
    const QString kept = path(QString(251, QLatin1Char('k')) + ".tsl");
    ASSERT_TRUE(QFile(kept).open(QIODevice::WriteOnly)) << "the target alone fits the folder";
    // The trial file has to go again, because QFile::copy does not overwrite an existing file and
    // the copy below would fail.
    QFile(kept).remove();
    {
        TslArchive previous;
        previous.addEntry("document.json", "{}");
        // Written under a short name and then copied, so that preparing the long-named file needs
        // no temporary file beside it.
        ASSERT_TRUE(previous.writeToFile(path("previous.tsl"), error));
        ASSERT_TRUE(QFile::copy(path("previous.tsl"), kept));
    }
    const QByteArray keptBefore = fileBytes(kept);
    EXPECT_FALSE(ProjectFile::save(p, {}, kept, error));
    // Where the system offers unnamed temporary files the name is only needed at the commit.
    EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot open for writing: %1 \u2014 ").arg(kept))
                || error.startsWith(QStringLiteral("Failed to commit %1: ").arg(kept)))
        << error.toStdString();
    EXPECT_EQ(fileBytes(kept), keptBefore);
    // The two are previous.tsl and the long-named copy.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2) << "no temporary file remains";

    // A path that leads through a regular file, and a target that is a folder.
    QFile plain(path("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("not a folder");
    plain.close();
    // The inner folder gives the target some content, so the check after the loop can tell that
    // the folder was neither replaced nor emptied.
    ASSERT_TRUE(QDir().mkpath(path("folder/inside")));
    for (const QString& target : {path("plain/p.tsl"), path("folder")}) {
        SCOPED_TRACE(target.toStdString());
        error.clear();
        EXPECT_FALSE(ProjectFile::save(p, {}, target, error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot open for writing: %1 \u2014 ").arg(target))) << error.toStdString();
    }
    EXPECT_EQ(fileBytes(path("plain")), QByteArray("not a folder"));
    EXPECT_TRUE(QFileInfo(path("folder")).isDir());
    EXPECT_EQ(QDir(path("folder")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"inside"});

    // A folder without write permission, where permissions bind this user.
    const QString locked = path("locked");
    ASSERT_TRUE(QDir().mkdir(locked));
    const QString target = locked + "/p.tsl";
    ASSERT_TRUE(ProjectFile::save(p, {}, target, error));
    const QByteArray before = fileBytes(target);
    // Write permission is taken away, but the execute bit stays: without it the file inside could
    // not be reached, and comparing its bytes afterwards would fail for the wrong reason.
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    // Trying to create a file shows whether the permissions hold for this user. For root the open
    // succeeds, and a refused save could not be expected.
    QFile probe(locked + "/probe");
    if (probe.open(QIODevice::WriteOnly)) {
        probe.close();
        probe.remove(); // permissions do not bind this user; the cases above stand for it
    } else {
        p.meshPath = "changed again.obj";
        EXPECT_FALSE(ProjectFile::save(p, {}, target, error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Cannot open for writing: %1 \u2014 ").arg(target))) << error.toStdString();
        EXPECT_EQ(fileBytes(target), before);
    }
    // Write permission is given back so that the temporary directory can delete this folder and
    // its file when the test ends.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
