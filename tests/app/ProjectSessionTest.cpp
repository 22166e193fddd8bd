// The shell's project-file helpers that need no window: Save As names, the recent-files list and
// the plan of textures a save reads back.
#include "ProjectSessionFixtures.h"

#include "app/ProjectFiles.h"
#include "app/ProjectTextureCollector.h"
#include "app/RecentFiles.h"
#include "commands/FakeCommandView.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

using namespace tsln;

namespace {

TEST(ProjectSessionTest, SaveAsProposesTheArchiveThenTheMeshNameAndAppendsTheSuffix)
{
    struct Case
    {
        const char* path;
        const char* meshName;
        const char* proposal;
    };
    const Case proposals[] = {
        {"/work/a.tsl", "crate", "/work/a.tsl"},
        {"", "crate", "crate.tsl"},
        {"", "", "untitled.tsl"},
    };
    for (const Case& c : proposals)
        EXPECT_EQ(ProjectFiles::saveAsProposal(c.path, c.meshName), QString::fromUtf8(c.proposal)) << c.proposal;

    const std::pair<const char*, const char*> suffixes[] = {
        {"/x/b.TSL", "/x/b.TSL"},       {"/x/b", "/x/b.tsl"},         {"/x/scene.zip", "/x/scene.zip.tsl"},
        {"/x/b.tsl", "/x/b.tsl"},       {"/x/b.Tsl", "/x/b.Tsl"},     {"/x/btsl", "/x/btsl.tsl"},
    };
    for (const auto& [chosen, used] : suffixes)
        EXPECT_EQ(ProjectFiles::withProjectSuffix(chosen), QString::fromUtf8(used)) << chosen;
}

TEST(ProjectSessionTest, RecentFilesKeepTheEightNewestWithoutDuplicates)
{
    QStringList list;
    for (int i = 1; i <= 9; ++i)
        list = RecentFiles::withFront(list, QStringLiteral("/p/%1.tsl").arg(i));
    EXPECT_EQ(list, QStringList({"/p/9.tsl", "/p/8.tsl", "/p/7.tsl", "/p/6.tsl", "/p/5.tsl", "/p/4.tsl", "/p/3.tsl",
                                 "/p/2.tsl"}));
    // An exact match moves to the front; a path differing in letter case is another file.
    list = RecentFiles::withFront(list, QStringLiteral("/p/5.tsl"));
    EXPECT_EQ(list.mid(0, 3), QStringList({"/p/5.tsl", "/p/9.tsl", "/p/8.tsl"}));
    EXPECT_EQ(list.size(), 8);
    EXPECT_EQ(list.count(QStringLiteral("/p/5.tsl")), 1);
    list = RecentFiles::withFront(list, QStringLiteral("/P/5.TSL"));
    EXPECT_EQ(list.mid(0, 2), QStringList({"/P/5.TSL", "/p/5.tsl"}));
    // A list stored with duplicates loses them too.
    EXPECT_EQ(RecentFiles::withFront({"/a", "/b", "/a"}, QStringLiteral("/a")), QStringList({"/a", "/b"}));
}

TEST(ProjectSessionTest, ThePlanListsEveryStoredTextureOnceInTreeOrderWithWhatNoReplayRebuilds)
{
    Project project;
    const test::SessionProjectIds ids = test::fillSessionProject(project, 8);
    using K = ProjectTexture::Kind;
    struct Row
    {
        K kind;
        std::uint32_t layer;
        int slotOrMapOrEntry;
        bool irreplaceable;
    };
    // Fill layers and folders give no channel records; generator entries and the unbaked
    // Normal map give nothing.
    const std::vector<Row> expected = {
        {K::LayerMaskPaint, ids.base, 0, false},
        {K::MaskEntryPaint, ids.base, int(ids.baseEntryA), false},
        {K::MaskEntryPaint, ids.base, int(ids.baseEntryB), false},
        {K::LayerChannelPaint, ids.paint, 0, false},
        {K::LayerChannelPaint, ids.paint, 1, false},
        {K::LayerChannelPaint, ids.baked, 0, true},
        {K::LayerChannelPaint, ids.baked, 1, true},
        {K::LayerMaskPaint, ids.folder, 0, true},
        {K::MaskEntryPaint, ids.folder, int(ids.folderEntry), true},
        {K::LayerChannelPaint, ids.inner, 0, false},
        {K::LayerChannelPaint, ids.inner, 1, false},
        {K::MeshMap, 0, int(BakedMap::AO), true},
        {K::MeshMap, 0, int(BakedMap::MaterialID), true},
    };
    const std::vector<TextureRead> plan = planTextureReads(project);
    ASSERT_EQ(plan.size(), expected.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        const ProjectTexture& r = plan[i].record;
        SCOPED_TRACE(i);
        EXPECT_EQ(r.kind, expected[i].kind);
        EXPECT_EQ(r.setIndex, 0);
        EXPECT_EQ(r.layerId, expected[i].layer);
        const int detail = r.kind == K::LayerChannelPaint ? r.channelSlot
                           : r.kind == K::MeshMap         ? r.bakeMap
                           : r.kind == K::MaskEntryPaint  ? int(r.maskEntryId)
                                                          : 0;
        EXPECT_EQ(detail, expected[i].slotOrMapOrEntry);
        EXPECT_EQ(plan[i].irreplaceable, expected[i].irreplaceable);
        EXPECT_TRUE(r.image.isNull() && r.raw.isEmpty());
    }
    EXPECT_EQ(plan[6].record.channelKind, ChannelKind::Roughness);
}

// A save reports an irreplaceable texture as missing only when it exists or may exist: the view
// holds it but reads nothing, or has no renderer to tell. A layer texture the view holds none of
// was never painted (a baked layer's other channels after a gradient or a stencil stroke).
TEST(ProjectSessionTest, OnlyIrreplaceableTexturesThatExistOrMayExistAreReportedMissing)
{
    Project project;
    const test::SessionProjectIds ids = test::fillSessionProject(project, 4);
    struct Case
    {
        const char* what;
        bool renderer;
        bool held; // the view holds the baked layer's roughness, but its read gives nothing
        bool reported;
    };
    const Case cases[] = {
        {"never painted", true, false, false},
        {"held but unreadable", true, true, true},
        {"no renderer to tell", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeCommandView view;
        view.renderer = c.renderer;
        view.paint[{0, ids.baked, 0}] = test::noiseRecord(planTextureReads(project)[5].record, 4, 1).image;
        if (c.held)
            view.paint[{0, ids.baked, 1}] = QImage();
        std::vector<TextureRead> reads = planTextureReads(project);
        std::vector<bool> found;
        for (TextureRead& read : reads)
            found.push_back(readTexture(read, &view, {}));
        EXPECT_EQ(found[5], c.renderer) << "the painted channel";
        EXPECT_FALSE(found[6]);
        const QStringList missing = reportCollectedTextures(project, reads, found);
        EXPECT_EQ(missing.contains(reads[6].label), c.reported) << missing.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(missing.contains(reads[11].label)) << "a Baked mesh map always has a texture";
    }
}

TEST(ProjectSessionTest, WithoutAViewportTheNewestQueuedUploadGivesThePixels)
{
    Project project;
    const test::SessionProjectIds ids = test::fillSessionProject(project, 4);
    std::vector<TextureRead> plan = planTextureReads(project);
    const QImage older = test::noiseImage(4, QImage::Format_RGBA8888, 1);
    const QImage newer = test::noiseImage(4, QImage::Format_RGBA8888, 2);
    const QImage mask = test::noiseImage(4, QImage::Format_Grayscale8, 3);
    const QImage other = test::noiseImage(4, QImage::Format_Grayscale8, 4);
    const QByteArray ao(4 * 4 * 2, '\x7f');
    const std::vector<PendingTextureUpload> pending = {
        PendingTextureUpload(DocTextureKey::layerPaint(0, ids.baked, 1), older),
        PendingTextureUpload(DocTextureKey::maskEntryPaint(0, ids.folder, ids.folderEntry), mask),
        PendingTextureUpload(DocTextureKey::layerPaint(0, ids.baked, 1), newer),
        PendingTextureUpload(DocTextureKey::layerPaint(0, ids.baked, 0),
                             QImage()), // queued empty: nothing to save
        PendingTextureUpload(DocTextureKey::meshMap(0, int(BakedMap::AO)), other, ao),
        PendingTextureUpload(DocTextureKey::layerMask(1, ids.folder), other), // another set
    };
    std::vector<bool> found(plan.size());
    std::map<QString, TextureRead*> byKey;
    for (size_t i = 0; i < plan.size(); ++i) {
        found[i] = readTexture(plan[i], nullptr, pending);
        byKey[test::textureKey(plan[i].record)] = &plan[i];
    }
    EXPECT_EQ(std::count(found.begin(), found.end(), true), 3);
    EXPECT_EQ(byKey.at(QStringLiteral("paint 0/%1/1").arg(ids.baked))->record.image, newer);
    EXPECT_EQ(byKey.at(QStringLiteral("entry 0/%1/%2").arg(ids.folder).arg(ids.folderEntry))->record.image, mask);
    const ProjectTexture& aoRecord = byKey.at(QStringLiteral("map 0/2"))->record;
    EXPECT_EQ(aoRecord.raw, ao);
    EXPECT_TRUE(aoRecord.image.isNull()); // raw texels or an image, never both

    // What nothing rebuilds and did not come back is named for the user; the Baked map without a
    // record is also logged.
    test::LogCapture log;
    const QStringList missing = reportCollectedTextures(project, plan, found);
    EXPECT_EQ(missing, QStringList({QStringLiteral("Texture set \"Body\": layer \"Baked\", channel Base Color"),
                                    QStringLiteral("Texture set \"Body\": mask of \"Group\""),
                                    QStringLiteral("Texture set \"Body\": baked Material ID map")}));
    EXPECT_EQ(log.warningCount(QStringLiteral("[Save] BakedMap 6 on set 0 is flagged Baked but readback returned null")), 1);
    EXPECT_EQ(log.warningCount(QStringLiteral("[Save] BakedMap")), 1);
    EXPECT_TRUE(log.messages().join('\n').contains(QStringLiteral("[Save] 3 textures total: 1 channel / 0 mask / 1 bake")));
}

} // namespace
