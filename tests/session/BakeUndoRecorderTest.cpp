// The "Bake Mesh Maps" step built frame by frame against a scripted bake queue: the test plays the
// renderer (writes a map's texels and marks its slot baked, as the frame does) and checks what the
// undo stack receives and what undo and redo queue.
#include "session/BakeUndoRecorder.h"

#include "commands/FakeCommandView.h"
#include "model/BakedMap.h"
#include "model/Project.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>

namespace tsln {
namespace {

struct Texels
{
    QImage image;
    QByteArray raw;
};

Texels texelsOf(int value)
{
    Texels t;
    t.image = QImage(4, 4, QImage::Format_RGBA8888);
    t.image.fill(QColor(value, value, value, 255));
    // 16-bit texels whose low bytes an 8-bit copy could not keep.
    t.raw = QByteArray(4 * 4 * 2, char(0));
    for (int i = 0; i < t.raw.size(); i += 2) {
        t.raw[i] = char(value + 1);
        t.raw[i + 1] = char(value);
    }
    return t;
}

class BakeRig
{
public:
    explicit BakeRig(int sets = 1)
    {
        for (int i = 0; i < sets; ++i)
            project.textureSets.push_back(TextureSet::makeDefault("set", 8));
        recorder.readImage = [this](int set, int map) { return gpu[{set, map}].image; };
        recorder.readRaw = [this](int set, int map) { return gpu[{set, map}].raw; };
    }

    // A map that was baked before the test's bake.
    void preBake(int set, int map, int value)
    {
        gpu[{set, map}] = texelsOf(value);
        project.textureSets[size_t(set)].status[size_t(map)] = BakedMapStatus::Baked;
    }
    void request(int set, std::uint32_t mask) { recorder.captureBefore(&view, &project, set, mask); }
    // What the frame does when the renderer hands over a completed map.
    void complete(int set, int map, int value)
    {
        gpu[{set, map}] = texelsOf(value);
        TextureSet& ts = project.textureSets[size_t(set)];
        ts.status[size_t(map)] = BakedMapStatus::Baked;
        ts.linked[size_t(map)] = true;
        recorder.noteCompleted(set, 1u << map);
    }
    const BakeCommand* top() const
    {
        const auto& cmds = project.undoStack.undoCommands;
        return cmds.empty() ? nullptr : dynamic_cast<const BakeCommand*>(cmds.back().get());
    }
    // The raw texels queued for each map by the last undo or redo.
    std::map<int, QByteArray> takeQueuedRaw()
    {
        std::map<int, QByteArray> out;
        for (const PendingTextureUpload& u : view.queue) {
            EXPECT_EQ(u.kind, PendingTextureUpload::MeshMap);
            out[u.bakedMap] = u.raw;
        }
        view.queue.clear();
        return out;
    }

    Project project;
    test::FakeCommandView view;
    BakeUndoRecorder recorder;
    std::map<std::pair<int, int>, Texels> gpu;
};

TEST(BakeUndoRecorder, SameMapRequestedTwiceKeepsTheFirstBeforeState)
{
    BakeRig rig;
    rig.preBake(0, 2, 10);
    rig.request(0, 1u << 2);
    rig.gpu[{0, 2}] = texelsOf(20); // changed between the two requests
    rig.request(0, 1u << 2);
    ASSERT_EQ(rig.recorder.pendingEntries().size(), 1u);
    rig.complete(0, 2, 30);
    EXPECT_TRUE(rig.recorder.finalize(&rig.project, false));
    const BakeCommand* cmd = rig.top();
    ASSERT_NE(cmd, nullptr);
    ASSERT_EQ(cmd->entries().size(), 1u);
    EXPECT_EQ(cmd->entries()[0].before.raw, texelsOf(10).raw);
    EXPECT_EQ(cmd->entries()[0].after.raw, texelsOf(30).raw);
    EXPECT_STREQ(cmd->name(), "Bake Mesh Maps");
    EXPECT_FALSE(rig.recorder.hasPending());
}

TEST(BakeUndoRecorder, OnlyCompletedMapsEnterTheStepWhenTheRunEnds)
{
    BakeRig rig;
    rig.request(0, (1u << 0) | (1u << 2));
    rig.complete(0, 0, 40);
    EXPECT_FALSE(rig.recorder.finalize(&rig.project, false)); // map 2 still pending
    EXPECT_TRUE(rig.project.undoStack.undoCommands.empty());
    EXPECT_TRUE(rig.recorder.finalize(&rig.project, true)); // the queue ran empty
    const BakeCommand* cmd = rig.top();
    ASSERT_NE(cmd, nullptr);
    ASSERT_EQ(cmd->entries().size(), 1u);
    EXPECT_EQ(cmd->entries()[0].map, 0);
    EXPECT_FALSE(rig.recorder.hasPending());
}

TEST(BakeUndoRecorder, RebakedMapsKeepTheirOwnPixelsAcrossUndoAndRedo)
{
    // Both maps read Baked from the start; the first completion must not finish the other one
    // with its old pixels.
    BakeRig rig;
    rig.preBake(0, 0, 1);
    rig.preBake(0, 5, 2);
    rig.request(0, (1u << 0) | (1u << 5));
    rig.complete(0, 0, 100);
    EXPECT_FALSE(rig.recorder.finalize(&rig.project, false));
    ASSERT_EQ(rig.recorder.pendingEntries().size(), 1u);
    rig.complete(0, 5, 200);
    ASSERT_TRUE(rig.recorder.finalize(&rig.project, false));

    rig.project.undoStack.undo();
    std::map<int, QByteArray> undone = rig.takeQueuedRaw();
    EXPECT_EQ(undone[0], texelsOf(1).raw);
    EXPECT_EQ(undone[5], texelsOf(2).raw);
    rig.project.undoStack.redo();
    std::map<int, QByteArray> redone = rig.takeQueuedRaw();
    EXPECT_EQ(redone[0], texelsOf(100).raw);
    EXPECT_EQ(redone[5], texelsOf(200).raw);
}

TEST(BakeUndoRecorder, MaterialIdMapKeepsOnlyItsImage)
{
    BakeRig rig;
    rig.preBake(0, 6, 7);
    rig.request(0, 1u << 6);
    rig.complete(0, 6, 9);
    ASSERT_TRUE(rig.recorder.finalize(&rig.project, false));
    const BakeCommand::Entry& e = rig.top()->entries()[0];
    EXPECT_TRUE(e.before.raw.isEmpty());
    EXPECT_EQ(e.before.image.pixelColor(0, 0).red(), 7);
    EXPECT_EQ(e.after.image.pixelColor(0, 0).red(), 9);
}

TEST(BakeUndoRecorder, AStepNeverReachesAnotherProject)
{
    BakeRig rig;
    Project other;
    other.textureSets.push_back(TextureSet::makeDefault("other", 8));
    rig.request(0, 1u << 0);
    rig.complete(0, 0, 50);
    EXPECT_FALSE(rig.recorder.finalize(&other, false));
    EXPECT_FALSE(rig.recorder.hasPending());
    EXPECT_TRUE(other.undoStack.undoCommands.empty());
    EXPECT_TRUE(rig.project.undoStack.undoCommands.empty());
}

TEST(BakeUndoRecorder, RequestsOutsideTheProjectAndForcedEndsWithoutCompletionsPushNothing)
{
    BakeRig rig;
    rig.request(3, 1u << 0);
    rig.request(-1, 1u << 0);
    EXPECT_FALSE(rig.recorder.hasPending());
    rig.request(0, 1u << 1);
    EXPECT_FALSE(rig.recorder.finalize(&rig.project, true)); // cancelled before anything finished
    EXPECT_FALSE(rig.recorder.hasPending());
    EXPECT_TRUE(rig.project.undoStack.undoCommands.empty());
}

// Out of budget, a finalize reads one finished map a call and pushes nothing, even when forced;
// the step pushed after the last read holds what one unbounded call would have pushed.
TEST(BakeUndoRecorder, AFinalizeOutOfBudgetReadsAMapACallAndPushesTheWholeStepAfterTheLast)
{
    const int maps[] = {0, 2, 5, int(BakedMap::MaterialID)};
    const auto bake = [&](BakeRig& rig) {
        rig.preBake(0, 2, 7);
        std::uint32_t mask = 0;
        for (int map : maps)
            mask |= 1u << map;
        rig.request(0, mask);
        for (int map : maps)
            rig.complete(0, map, 50 + map);
    };
    BakeRig whole;
    bake(whole);
    ASSERT_TRUE(whole.recorder.finalize(&whole.project, true));

    BakeRig sliced;
    bake(sliced);
    int reads = 0;
    sliced.recorder.readImage = [&](int set, int map) {
        ++reads;
        return sliced.gpu[{set, map}].image;
    };
    int calls = 0;
    for (; calls < 10; ++calls) {
        SCOPED_TRACE(calls);
        EXPECT_TRUE(sliced.recorder.capturesLeft(&sliced.project));
        reads = 0;
        const bool pushed = sliced.recorder.finalize(&sliced.project, true, 0);
        EXPECT_EQ(reads, 1);
        if (pushed)
            break;
        EXPECT_TRUE(sliced.project.undoStack.undoCommands.empty());
        EXPECT_TRUE(sliced.recorder.hasPending());
    }
    EXPECT_EQ(calls + 1, int(std::size(maps)));
    EXPECT_FALSE(sliced.recorder.capturesLeft(&sliced.project));
    EXPECT_FALSE(sliced.recorder.hasPending());
    ASSERT_NE(whole.top(), nullptr);
    ASSERT_NE(sliced.top(), nullptr);
    const auto& a = whole.top()->entries();
    const auto& b = sliced.top()->entries();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].map, b[i].map);
        EXPECT_EQ(a[i].before.raw, b[i].before.raw);
        EXPECT_EQ(a[i].before.image, b[i].before.image);
        EXPECT_EQ(a[i].after.raw, b[i].after.raw);
        EXPECT_EQ(a[i].after.image, b[i].after.image);
    }
}

} // namespace
} // namespace tsln
