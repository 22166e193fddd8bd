// The bake command on the CPU: the first redo leaves the live bake alone, undo and redo write each
// side's settings exactly as recorded and queue both its raw texels and its image, and entries that
// name a set or map out of range are skipped.
#include "commands/BakeCommand.h"
#include "FakeCommandView.h"

#include "model/Project.h"

#include <gtest/gtest.h>

using namespace tsln;
using tsln::test::FakeCommandView;

namespace {

QImage image8(int size, QColor color)
{
    QImage image(size, size, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

QByteArray rawBytes(int size, int bytesPerTexel, char seed)
{
    QByteArray raw(size * size * bytesPerTexel, Qt::Uninitialized);
    for (int i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<char>(seed + i);
    return raw;
}

} // namespace

TEST(BakeCommand, UndoAndRedoWriteEachSideAsRecordedWithItsRawTexels)
{
    auto project = Project::makeDefault();
    project->textureSets = {TextureSet::makeDefault("A", 8), TextureSet::makeDefault("B", 8)};
    FakeCommandView view;

    auto command = std::make_unique<BakeCommand>();
    command->setTarget(&view, project.get());
    // A first bake of position in set 1: unbaked before, linked by default.
    BakeCommand::Entry first;
    first.setIndex = 1;
    first.map = static_cast<int>(BakedMap::Position);
    first.before = {{0, 1, 0, 0, 0}, QImage(), QByteArray(), 0};
    first.after = {{1, 1, 0, 0, 0}, image8(4, Qt::green), rawBytes(4, 8, 3), 4};
    // A re-bake of AO in set 0, from an assigned image to a bake at another resolution.
    BakeCommand::Entry rebake;
    rebake.setIndex = 0;
    rebake.map = static_cast<int>(BakedMap::AO);
    rebake.before = {{1, 0, 1, 9, 1}, image8(2, Qt::gray), rawBytes(2, 2, 50), 2};
    rebake.after = {{1, 1, 0, 0, 0}, image8(4, Qt::white), rawBytes(4, 2, 90), 4};
    // The material-ID map has no raw form; entries out of range are skipped.
    BakeCommand::Entry id;
    id.setIndex = 0;
    id.map = static_cast<int>(BakedMap::MaterialID);
    id.before = {{0, 1, 0, 0, 0}, QImage(), QByteArray(), 2};
    id.after = {{1, 1, 0, 0, 0}, image8(4, Qt::red), QByteArray(), 4};
    BakeCommand::Entry badSet = first;
    badSet.setIndex = 2;
    BakeCommand::Entry badMap = first;
    badMap.map = 7;
    for (BakeCommand::Entry* e : {&first, &rebake, &id, &badSet, &badMap})
        command->addEntry(*e);

    const uint64_t expectedBytes = 3 * (4 * 4 * 4 + 4 * 4 * 8) + (2 * 2 * 4 + 2 * 2 * 2) + (4 * 4 * 4 + 4 * 4 * 2) +
                                   (4 * 4 * 4);
    EXPECT_EQ(command->approxBytes(), expectedBytes);

    // The live bake: the sets show the after side; the first redo must not touch them.
    TextureSet& a = project->textureSets[0];
    TextureSet& b = project->textureSets[1];
    a.status[2] = BakedMapStatus::Baked;
    a.bakeResolution = 4;
    project->undoStack.push(std::move(command));
    EXPECT_TRUE(view.calls.empty());
    EXPECT_TRUE(view.queue.empty());

    project->undoStack.undo();
    EXPECT_EQ(b.status[4], BakedMapStatus::NotBaked);
    EXPECT_TRUE(b.linked[4]) << "an unbaked map keeps the flag it had";
    EXPECT_EQ(b.bakeResolution, 0);
    EXPECT_EQ(a.status[2], BakedMapStatus::Baked);
    EXPECT_FALSE(a.linked[2]);
    EXPECT_EQ(a.meshMapSource[2], 1);
    EXPECT_EQ(a.meshMapImageId[2], 9u);
    EXPECT_TRUE(a.meshMapFlipY[2]);
    EXPECT_EQ(a.status[6], BakedMapStatus::NotBaked);
    EXPECT_EQ(a.bakeResolution, 2);
    ASSERT_EQ(view.queue.size(), 1u) << "only the re-baked map had pixels before";
    EXPECT_EQ(view.queue[0].kind, PendingTextureUpload::MeshMap);
    EXPECT_EQ(view.queue[0].setIndex, 0);
    EXPECT_EQ(view.queue[0].bakedMap, 2);
    EXPECT_EQ(view.queue[0].raw, rawBytes(2, 2, 50));
    EXPECT_EQ(view.queue[0].image, image8(2, Qt::gray));
    const uint32_t bits = (1u << 4) | (1u << 2) | (1u << 6);
    EXPECT_EQ(view.count("bakeUndoFinished " + std::to_string(bits)), 1);
    EXPECT_EQ(view.rendererLayersDirtyCount, 1);

    view.queue.clear();
    project->undoStack.redo();
    EXPECT_EQ(b.status[4], BakedMapStatus::Baked);
    EXPECT_EQ(b.bakeResolution, 4);
    EXPECT_TRUE(a.linked[2]);
    EXPECT_EQ(a.meshMapSource[2], 0);
    EXPECT_FALSE(a.meshMapFlipY[2]);
    ASSERT_EQ(view.queue.size(), 3u);
    EXPECT_EQ(view.queue[0].raw, rawBytes(4, 8, 3));
    EXPECT_EQ(view.queue[1].raw, rawBytes(4, 2, 90));
    EXPECT_EQ(view.queue[2].bakedMap, 6);
    EXPECT_TRUE(view.queue[2].raw.isEmpty());
    EXPECT_EQ(view.queue[2].image, image8(4, Qt::red));
    EXPECT_EQ(view.count("bakeUndoFinished " + std::to_string(bits)), 2);
}

TEST(BakeCommand, EntriesFoundByTheViewAreRecountedAfterTheyAreFilled)
{
    BakeCommand command;
    BakeCommand::Entry entry;
    entry.setIndex = 0;
    entry.map = 3;
    command.addEntry(entry);
    EXPECT_EQ(command.approxBytes(), 0u);
    ASSERT_NE(command.findEntry(0, 3), nullptr);
    EXPECT_EQ(command.findEntry(0, 4), nullptr);
    command.findEntry(0, 3)->after.raw = rawBytes(4, 2, 0);
    command.findEntry(0, 3)->after.image = image8(4, Qt::black);
    command.recountBytes();
    EXPECT_EQ(command.approxBytes(), 4u * 4 * 2 + 4 * 4 * 4);
    EXPECT_STREQ(command.name(), "Bake Mesh Maps");
}
