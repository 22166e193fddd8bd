// Channel commands on the CPU: per-layer data kept and restored across the tree, the orphan marks
// that keep a removed kind's pixels, merging renames, and the format change's baked-pixel handling.
#include "commands/ChannelCommands.h"
#include "commands/MergeKey.h"
#include "FakeCommandView.h"

#include "io/ProjectIO.h"
#include "model/DocumentNotifier.h"
#include "model/Project.h"
#include "support/TextureSetInvariants.h"

#include <gtest/gtest.h>

using namespace tsln;
using tsln::test::FakeCommandView;
using K = ChannelKind;

namespace {

// A default set (BaseColor, Roughness, Metallic, Normal, Height) whose tree holds folders, a nested
// paint layer and a fill layer, with every fill and state made distinct.
std::unique_ptr<Project> nestedProject()
{
    // Set 0 is the one under test. The order of its default channels matters to the tests below,
    // which name them by slot: BaseColor 0, Roughness 1, Metallic 2, Normal 3, Height 4.
    auto project = Project::makeDefault();
    project->textureSets.push_back(TextureSet::makeDefault("Mat", 16));
    TextureSet& set = project->textureSets[0];
    LayerStack& stack = set.layerStack;
    const int n = static_cast<int>(set.channels.size());
    const uint32_t outer = stack.addFolder("Outer", 0);
    const uint32_t inner = stack.addFolder("Inner", outer);
    const uint32_t nested = stack.addPaintLayer("Nested", n);
    // The paint layer is created first and then moved to position 0 inside Inner, so it ends up
    // two folders deep. An edit that walked just the top level of the tree would miss it.
    stack.reparentLayer(nested, inner, 0);
    stack.addFillLayer("Fill", {0.2f, 0.3f, 0.4f, 1.0f}, n);
    // One running value is carried across all visited layers, so an entry put back on the wrong
    // layer or slot differs from the original. Entry 25, for example, gets a fill starting near
    // 0.25 and a texture channel of 2, and the enabled flags alternate by slot.
    float v = 0.0f;
    stack.forEachLayer(
        [&](Layer& layer, int) {
            for (size_t i = 0; i < layer.channelFills.size(); ++i) {
                layer.channelFills[i] = {v, v + 0.5f, 0.25f, 1.0f};
                layer.channelStates[i].texture.channel = static_cast<int32_t>(v * 10.0f);
                layer.channelStates[i].enabled = (i % 2) == 0;
                v += 0.01f;
            }
        },
        false);
    // Slot 1 is the Roughness channel that the removal tests take out, so they also exercise what
    // happens to the active index when its own channel disappears.
    set.activeChannelIndex = 1;
    return project;
}

// Tally of the notifier's signals. The last role stays at -1 until a data notice arrives, so a
// real role 0 can be told from no notice at all.
struct Counts
{
    int structure = 0;
    int data = 0;
    int lastRole = -1;
};

// The connected lambdas hold the counts by reference, so the Counts object must still be alive for
// every edit that emits a notice.
void countNotices(Project& project, Counts& counts)
{
    QObject::connect(project.notifier.get(), &DocumentNotifier::channelStructureChanged,
                     [&counts](int) { ++counts.structure; });
    QObject::connect(project.notifier.get(), &DocumentNotifier::channelDataChanged, [&counts](int, int, int role) {
        ++counts.data;
        counts.lastRole = role;
    });
}

// The size is fixed at 4 by 4 with four bytes per pixel, 64 bytes in all, and the byte count
// expected in the format test relies on it. A new QImage holds uninitialised pixels, so the fill
// is needed.
QImage solid(QColor color)
{
    QImage image(4, 4, QImage::Format_RGBA8888);
    image.fill(color);
    return image;
}

} // namespace

TEST(ChannelCommands, RemovalKeepsEveryLayersEntriesThroughRepeatedUndoAndRedo)
{
    auto project = nestedProject();
    FakeCommandView view;
    Counts counts;
    countNotices(*project, counts);
    // Both are copies taken before the push. References would follow the edit and make the later
    // comparisons meaningless.
    const std::vector<Layer> original = project->textureSets[0].layerStack.layers;
    const std::vector<Channel> originalChannels = project->textureSets[0].channels;

    // Pushing runs the command at once, so the set has already lost slot 1 when the next lines
    // look at it.
    project->undoStack.push(std::make_unique<RemoveChannelCommand>(project.get(), &view, 0, 1));
    TextureSet& set = project->textureSets[0];
    ASSERT_EQ(set.channels.size(), 4u);
    EXPECT_EQ(set.findChannel(K::Roughness), nullptr);
    EXPECT_TRUE(view.isPaintKindOrphaned(0, K::Roughness));
    test::expectTextureSetInvariants(set, "after removal");

    // A second round shows that the saved per-layer entries are still there after being restored
    // once. A command that moved them out during undo would pass the first round and fail the
    // second.
    for (int round = 0; round < 2; ++round) {
        project->undoStack.undo();
        EXPECT_EQ(set.channels, originalChannels);
        EXPECT_EQ(set.layerStack.layers, original) << "round " << round;
        EXPECT_EQ(set.activeChannelIndex, 1) << "the removed channel is active again";
        EXPECT_FALSE(view.isPaintKindOrphaned(0, K::Roughness));
        project->undoStack.redo();
        EXPECT_EQ(set.channels.size(), 4u);
        EXPECT_TRUE(view.isPaintKindOrphaned(0, K::Roughness));
        test::expectTextureSetInvariants(set, "after redo");
    }
    // One notice for the push plus an undo and a redo in each of two rounds: 1 + 2 * 2 = 5. The
    // composite marks below add up the same way.
    EXPECT_EQ(counts.structure, 5);
    EXPECT_EQ(view.count("markCompositeDirty -1 1 1"), 5);
    EXPECT_EQ(project->undoStack.undoCommands.back()->approxBytes(), 0u) << "the pixels stay on the GPU";
}

namespace {

// Builds a record that carries both the kind and the slot the kind has now. The slot goes stale
// when channels are removed or moved, while the kind does not, which is what lets the checks below
// work out the right slot.
StrokeRecord channelStroke(const TextureSet& set, ChannelKind kind, float x)
{
    StrokeRecord record;
    record.channelKind = kind;
    for (size_t i = 0; i < set.channels.size(); ++i) {
        if (set.channels[i].kind == kind)
            record.channel = static_cast<int32_t>(i);
    }
    record.worldPos = {x, 0.0f, 0.0f};
    return record;
}

// Every channel record names the slot of its kind, or none while the set lacks the kind.
void expectRecordsFollowKinds(const TextureSet& set, const std::string& where)
{
    set.layerStack.forEachLayerConst(
        [&](const Layer& layer, int) {
            for (const StrokeRecord& record : layer.strokes) {
                // A mask stroke does not belong to a channel, so its slot is not expected to
                // follow any kind.
                if (record.toMask)
                    continue;
                const Channel* channel = set.findChannel(record.channelKind);
                // findChannel returns a pointer into the set's own channel vector, so subtracting
                // the start of the vector gives the slot. A missing kind maps to -1.
                const int32_t slot = channel ? static_cast<int32_t>(channel - set.channels.data()) : -1;
                EXPECT_EQ(record.channel, slot) << where << ": " << channelKindName(record.channelKind);
            }
        },
        true);
}

// The nested project with strokes on BaseColor, Normal and Height, one on the mask, and a content
// fill effect whose per-channel entries are distinct.
std::unique_ptr<Project> paintedProject()
{
    // Starts from the nested tree so that the strokes and the effect sit on a layer inside two
    // folders, where a channel edit has to reach them.
    auto project = nestedProject();
    TextureSet& set = project->textureSets[0];
    Layer* nested = nullptr;
    set.layerStack.forEachLayer(
        [&](Layer& layer, int) {
            if (layer.name == "Nested")
                nested = &layer;
        },
        false);
    // The strokes are deliberately not in slot order: they sit on slots 3, 0 and 4. The order of
    // the records must survive an edit even though their slots change.
    nested->strokes = {channelStroke(set, K::Normal, 1.0f), channelStroke(set, K::BaseColor, 2.0f),
                       channelStroke(set, K::Height, 3.0f)};
    // The mask stroke is given slot 0, which also is BaseColor's slot. It stands beside real
    // channel strokes so that the exact comparison after undo covers it too.
    StrokeRecord toMask;
    toMask.toMask = true;
    toMask.channel = 0;
    nested->strokes.push_back(toMask);
    std::vector<std::array<float, 4>> colors;
    // The red component is a tenth of the slot number, so slot 3 holds about 0.3 and a fill that
    // lands on the wrong slot can be recognised.
    for (size_t i = 0; i < set.channels.size(); ++i)
        colors.push_back({0.1f * float(i), 0.5f, 0.5f, 1.0f});
    nested->effects = EffectStack{};
    nested->effects->stack.push_back(makeContentFillEntry(colors));
    // The entry is pushed straight into the stack, so its id and the next free id are set by hand.
    // The next id has to stay above the ids in use, or a later entry would get a duplicate.
    nested->effects->stack.back().id = 1;
    nested->effects->nextEntryId = 2;
    return project;
}

// Gathers strokes and effects in tree order, so two sets compare equal when the same data sits on
// layers visited in the same order. Other layer fields are left out of the comparison.
std::vector<std::pair<std::vector<StrokeRecord>, std::optional<EffectStack>>> strokesAndEffects(const TextureSet& set)
{
    std::vector<std::pair<std::vector<StrokeRecord>, std::optional<EffectStack>>> all;
    set.layerStack.forEachLayerConst([&](const Layer& layer, int) { all.emplace_back(layer.strokes, layer.effects); },
                                     true);
    return all;
}

// Returns a reference into the live set, so callers copy what they need from before an edit and
// fetch it again afterwards. The set must have a layer with effects whose first entry is a content
// fill: the pointer is not checked, and std::get throws for another type.
const ContentFillParams& contentFill(const TextureSet& set)
{
    const Layer* found = nullptr;
    set.layerStack.forEachLayerConst(
        [&](const Layer& layer, int) {
            if (layer.effects)
                found = &layer;
        },
        false);
    return std::get<ContentFillParams>(found->effects->stack.front().params);
}

} // namespace

// Records and content fills keyed by channel slot follow a removal or a move of a channel below
// them; a save and reopen reads the same records back; undo restores them exactly.
TEST(ChannelCommands, ChannelEditsKeepStrokeRecordsAndContentFillsOnTheirChannels)
{
    struct Case
    {
        const char* name;
        int removeAt;   // -1: move instead
        int from, to;
    };
    // The painted kinds move as follows. Removing slot 1 takes Normal from 3 to 2 and Height from
    // 4 to 3. Removing slot 0 does the same and leaves the BaseColor stroke at -1. Moving slot 4
    // to the front puts Height at 0, BaseColor at 1 and Normal at 4.
    const Case cases[] = {
        {"remove a channel below the painted ones", 1, 0, 0},
        {"remove a painted channel", 0, 0, 0},
        {"move the last channel to the front", -1, 4, 0},
    };
    // Each case builds its own project, so an edit left applied by the previous case cannot shift
    // the slots of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto project = paintedProject();
        FakeCommandView view;
        TextureSet& set = project->textureSets[0];
        const std::vector<Layer> original = set.layerStack.layers;
        // Copied by value together with the kinds, because the edit below rewrites the live fills.
        const std::vector<std::array<float, 4>> fillsBefore = contentFill(set).channelFills;
        std::vector<ChannelKind> kindsBefore;
        for (const Channel& channel : set.channels)
            kindsBefore.push_back(channel.kind);

        if (c.removeAt >= 0)
            project->undoStack.push(std::make_unique<RemoveChannelCommand>(project.get(), &view, 0, c.removeAt));
        else
            project->undoStack.push(std::make_unique<ReorderChannelCommand>(project.get(), &view, 0, c.from, c.to));
        expectRecordsFollowKinds(set, "after the edit");
        test::expectTextureSetInvariants(set, "after the edit");
        const ContentFillParams& fill = contentFill(set);
        // Both vectors must match the channel count before the loop indexes them, hence the ASSERT
        // rather than an EXPECT.
        ASSERT_EQ(fill.channelFills.size(), set.channels.size());
        ASSERT_EQ(fill.channelStates.size(), set.channels.size());
        for (size_t i = 0; i < set.channels.size(); ++i) {
            // Finds where the kind now in slot i stood before the edit. After removing slot 1,
            // slot 2 holds Normal, whose old slot was 3, so its fill must be the old entry 3. The
            // search always succeeds because none of the cases adds a kind.
            const size_t before = size_t(std::find(kindsBefore.begin(), kindsBefore.end(), set.channels[i].kind) -
                                         kindsBefore.begin());
            EXPECT_EQ(fill.channelFills[i], fillsBefore[before]) << "content fill of slot " << i;
        }

        // The file holds what the session holds.
        Project reopened;
        // The round trip runs while the edit is applied, so it covers the shifted slots and, in
        // the second case, a record whose channel is -1.
        QString error;
        ASSERT_TRUE(ProjectIO::projectFromJson(reopened, ProjectIO::projectToJson(*project), error)) << error.toStdString();
        EXPECT_EQ(strokesAndEffects(reopened.textureSets[0]), strokesAndEffects(set));

        for (int round = 0; round < 2; ++round) {
            project->undoStack.undo();
            EXPECT_EQ(set.layerStack.layers, original) << "round " << round;
            project->undoStack.redo();
            expectRecordsFollowKinds(set, "after redo");
        }
    }
}

TEST(ChannelCommands, UndoingAnAddThatBroughtBackARemovedKindKeepsItsPixels)
{
    auto project = nestedProject();
    FakeCommandView view;
    UndoStack& undo = project->undoStack;
    // The removal marks Roughness as orphaned, and the add that follows clears that mark. Both
    // steps stay in the history, so undoing them one by one passes through each state again.
    undo.push(std::make_unique<RemoveChannelCommand>(project.get(), &view, 0, 1));
    // Position -1 appends, so Roughness comes back in the last slot and not in slot 1 where it
    // was. Undoing the removal is what returns it to slot 1.
    undo.push(std::make_unique<AddChannelCommand>(project.get(), &view, 0, K::Roughness, -1));
    TextureSet& set = project->textureSets[0];
    EXPECT_EQ(set.channels.back().kind, K::Roughness);
    EXPECT_EQ(set.channels.back().name, makeDefaultChannel(K::Roughness).name);
    EXPECT_FALSE(view.isPaintKindOrphaned(0, K::Roughness)) << "the kept textures are in use again";

    undo.undo(); // the add
    EXPECT_TRUE(view.isPaintKindOrphaned(0, K::Roughness)) << "the removal's textures must survive the next sync";
    undo.undo(); // the removal
    EXPECT_FALSE(view.isPaintKindOrphaned(0, K::Roughness));
    EXPECT_EQ(set.channels[1].kind, K::Roughness);

    // An add of a kind nobody removed leaves nothing orphaned behind on undo.
    undo.push(std::make_unique<AddChannelCommand>(project.get(), &view, 0, K::Emissive, 0));
    // Inserting at slot 0 pushes the active Roughness from slot 1 to 2. The undo must bring the
    // index back to 1, or it would point at a different channel.
    EXPECT_EQ(set.channels[0].kind, K::Emissive);
    EXPECT_EQ(set.activeChannelIndex, 2) << "the active channel follows the insertion";
    undo.undo();
    EXPECT_TRUE(view.orphaned.empty());
    EXPECT_EQ(set.activeChannelIndex, 1);
    test::expectTextureSetInvariants(set, "after undoing the add");
}

TEST(ChannelCommands, RefusedAndIgnoredEditsMarkOnlyWhereTheyShould)
{
    auto project = nestedProject();
    FakeCommandView view;
    Counts counts;
    countNotices(*project, counts);
    UndoStack& undo = project->undoStack;

    // A kind the set has: nothing changes, nothing is marked, but the step is in the history.
    undo.push(std::make_unique<AddChannelCommand>(project.get(), &view, 0, K::Normal, -1));
    undo.undo();
    // Covers the push and the undo together: the undo must not remove the Normal channel that was
    // there before the refused add.
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(counts.structure, 0);
    EXPECT_EQ(project->textureSets[0].channels.size(), 5u);

    // Out-of-range sets and channels are silent no-ops.
    undo.push(std::make_unique<RemoveChannelCommand>(project.get(), &view, 0, 5));
    undo.push(std::make_unique<RemoveChannelCommand>(project.get(), &view, 1, 0));
    undo.push(std::make_unique<RenameChannelCommand>(project.get(), &view, 0, -1, "a", "b", 0));
    undo.push(std::make_unique<SetChannelFormatCommand>(project.get(), &view, 3, 0, ChannelFormat::RGB16F));
    undo.push(std::make_unique<ReorderChannelCommand>(project.get(), &view, -1, 0, 1));
    // Undoing down to an empty history runs the undo side of every ignored step as well, which
    // must be as silent as the push.
    while (!undo.undoCommands.empty())
        undo.undo();
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(counts.structure + counts.data, 0);

    // A reorder onto itself still marks and announces; a real one permutes and comes back.
    const std::vector<Layer> before = project->textureSets[0].layerStack.layers;
    undo.push(std::make_unique<ReorderChannelCommand>(project.get(), &view, 0, 2, 2));
    EXPECT_EQ(counts.structure, 1);
    EXPECT_EQ(view.count("markLayersChanged"), 1);
    // Moving slot 0 to slot 3 shifts the three channels between down by one, giving Roughness,
    // Metallic, Normal, BaseColor, Height.
    undo.push(std::make_unique<ReorderChannelCommand>(project.get(), &view, 0, 0, 3));
    const TextureSet& set = project->textureSets[0];
    EXPECT_EQ(set.channels[3].kind, K::BaseColor);
    test::expectTextureSetInvariants(set, "after reorder");
    undo.undo();
    EXPECT_EQ(set.layerStack.layers, before);
    EXPECT_EQ(set.channels[0].kind, K::BaseColor);
}

TEST(ChannelCommands, RenamesOfOneChannelMergeUntilUndoOrAnotherKey)
{
    auto project = nestedProject();
    FakeCommandView view;
    Counts counts;
    countNotices(*project, counts);
    UndoStack& undo = project->undoStack;
    TextureSet& set = project->textureSets[0];
    const std::string first = set.channels[0].name;
    // The key is built from the record type, the indices of the set and channel, and a field
    // number. Renames merge when their keys are equal, so the channel index in it keeps two
    // channels apart.
    const uint64_t key0 = fieldMergeKey(MergeRecord::Channel, {0, 0, 0}, 1);

    // The three renames collapse into one step that spans from the first old name to the last new
    // one. That is why a single undo further down returns to the original name and a single redo
    // goes straight to ABC.
    undo.push(std::make_unique<RenameChannelCommand>(project.get(), &view, 0, 0, first, "A", key0));
    undo.push(std::make_unique<RenameChannelCommand>(project.get(), &view, 0, 0, "A", "AB", key0));
    undo.push(std::make_unique<RenameChannelCommand>(project.get(), &view, 0, 0, "AB", "ABC", key0));
    EXPECT_EQ(undo.undoCommands.size(), 1u);
    EXPECT_EQ(set.channels[0].name, "ABC");
    // A rename announces itself with role 1, while the format change tested further down uses role
    // 0.
    EXPECT_EQ(counts.lastRole, 1);

    undo.push(std::make_unique<RenameChannelCommand>(project.get(), &view, 0, 1, set.channels[1].name, "R",
                                                     fieldMergeKey(MergeRecord::Channel, {0, 0, 1}, 1)));
    EXPECT_EQ(undo.undoCommands.size(), 2u) << "another channel, another step";
    undo.undo();
    undo.undo();
    EXPECT_EQ(set.channels[0].name, first);
    // Redoes just the merged step for channel 0. The rename of channel 1 is still waiting to be
    // redone, and the next push discards it.
    undo.redo();
    EXPECT_EQ(set.channels[0].name, "ABC");
    // After a redo the next rename starts a new step even with the same key; key 0 never merges.
    undo.push(std::make_unique<RenameChannelCommand>(project.get(), &view, 0, 0, "ABC", "X", key0));
    // One redone step plus the new one. Had the equal key merged here, the count would have stayed
    // at 1.
    EXPECT_EQ(undo.undoCommands.size(), 2u);
    // These two share key 0, yet each adds a step, taking the count from 2 to 4.
    undo.push(std::make_unique<RenameChannelCommand>(project.get(), &view, 0, 2, "M", "M1", 0));
    undo.push(std::make_unique<RenameChannelCommand>(project.get(), &view, 0, 2, "M1", "M2", 0));
    EXPECT_EQ(undo.undoCommands.size(), 4u);
}

TEST(ChannelCommands, FormatChangeCarriesBakedPixelsBothWaysAndSkipsANoOpStep)
{
    auto project = nestedProject();
    TextureSet& set = project->textureSets[0];
    // Two baked layers, one with pixels in Roughness (channel 1), one without; an unbaked layer.
    uint32_t bakedWith = 0, bakedWithout = 0, unbaked = 0;
    // Zero stands for not chosen yet. The walk leaves Nested unbaked, bakes the first two other
    // layers it meets and leaves any further ones alone, so the roles do not depend on where the
    // layers stand in the tree.
    set.layerStack.forEachLayer(
        [&](Layer& layer, int) {
            if (layer.kind == LayerKind::Paint && !unbaked && layer.name == "Nested") {
                unbaked = layer.id;
            } else if (!bakedWith) {
                bakedWith = layer.id;
                layer.baked = true;
            } else if (!bakedWithout) {
                bakedWithout = layer.id;
                layer.baked = true;
            }
        },
        false);
    ASSERT_TRUE(bakedWith && bakedWithout && unbaked);
    // A single-channel starting format makes the change to RGB8 cross between two pixel layouts,
    // so the snapshot must really be converted.
    set.channels[1].format = ChannelFormat::L8;

    FakeCommandView view;
    QImage paired = solid(QColor(200, 90, 0, 255)); // value 200, coverage 90
    // The key is set, layer and channel. The second baked layer gets no entry, so reading it
    // yields nothing to carry over and the queue is expected to hold one upload, not two.
    view.paint[{0, bakedWith, 1}] = paired;
    view.paint[{0, unbaked, 1}] = solid(Qt::blue); // replayed, never read
    Counts counts;
    countNotices(*project, counts);

    project->undoStack.push(std::make_unique<SetChannelFormatCommand>(project.get(), &view, 0, 1, ChannelFormat::RGB8));
    EXPECT_EQ(set.channels[1].format, ChannelFormat::RGB8);
    EXPECT_EQ(view.count("dropPaint 0 1"), 1);
    // Dropping the channel's textures also loses the strokes of layers that are not baked. Those
    // come back by replaying their records, while baked pixels have to be uploaded again.
    EXPECT_EQ(view.count("replayAll"), 1);
    ASSERT_EQ(view.queue.size(), 1u);
    EXPECT_EQ(view.queue[0].layerId, bakedWith);
    EXPECT_EQ(view.queue[0].channel, 1);
    EXPECT_EQ(view.queue[0].image.pixelColor(0, 0), QColor(200, 200, 200, 90)) << "(value, coverage) as a colour";
    EXPECT_EQ(counts.lastRole, 0);
    const Command& step = *project->undoStack.undoCommands.back();
    // The step keeps two pictures, the one read in the old format and the converted one, at 4 * 4
    // pixels of 4 bytes each: 2 * 64 = 128 bytes.
    EXPECT_EQ(step.approxBytes(), 2u * 4 * 4 * 4);

    // The fake view keeps what was queued, so the queue is emptied before each direction to count
    // the uploads of that direction alone.
    view.queue.clear();
    project->undoStack.undo();
    EXPECT_EQ(set.channels[1].format, ChannelFormat::L8);
    EXPECT_EQ(view.count("dropPaint 0 1"), 2);
    ASSERT_EQ(view.queue.size(), 1u);
    EXPECT_EQ(view.queue[0].image, paired) << "the pixels as read go back into the old format";
    view.queue.clear();
    project->undoStack.redo();
    ASSERT_EQ(view.queue.size(), 1u);
    EXPECT_EQ(view.queue[0].image.pixelColor(0, 0), QColor(200, 200, 200, 90));

    // Choosing the format already set: the step enters the history and neither side does anything.
    view.clearRecords();
    view.queue.clear();
    // Notices are counted from here because the earlier steps have already raised the total.
    const int notices = counts.data;
    project->undoStack.push(std::make_unique<SetChannelFormatCommand>(project.get(), &view, 0, 1, ChannelFormat::RGB8));
    EXPECT_EQ(project->undoStack.undoCommands.size(), 2u);
    project->undoStack.undo();
    project->undoStack.redo();
    project->undoStack.undo();
    EXPECT_TRUE(view.calls.empty());
    EXPECT_TRUE(view.queue.empty());
    EXPECT_EQ(counts.data, notices);
    EXPECT_EQ(set.channels[1].format, ChannelFormat::RGB8);

    // Without a renderer the format still changes and is announced; nothing is read or dropped.
    FakeCommandView blind;
    blind.renderer = false;
    project->undoStack.push(std::make_unique<SetChannelFormatCommand>(project.get(), &blind, 0, 1, ChannelFormat::L16));
    EXPECT_EQ(set.channels[1].format, ChannelFormat::L16);
    EXPECT_EQ(blind.count("dropPaint"), 0);
    EXPECT_TRUE(blind.queue.empty());
    EXPECT_EQ(project->undoStack.undoCommands.back()->approxBytes(), 0u);
}

TEST(ChannelCommands, PaintSnapshotsAreRewrittenForTheTargetLayout)
{
    using F = ChannelFormat;
    struct Case
    {
        F from, to;
        QColor in, out;
    };
    // Single-channel snapshots hold the value in red and the coverage in green, with blue 0 and
    // alpha 255. Colour snapshots hold coverage in alpha. Going to one channel keeps red and drops
    // the other colours, so (40, 50, 60, 128) becomes (40, 128, 0, 255).
    const std::vector<Case> cases = {
        {F::L8, F::RGB8, QColor(200, 90, 0, 255), QColor(200, 200, 200, 90)},
        {F::L16F, F::RGBA8, QColor(10, 255, 0, 255), QColor(10, 10, 10, 255)},
        {F::RGB16F, F::L16, QColor(40, 50, 60, 128), QColor(40, 128, 0, 255)},
        {F::sRGB8, F::RGB8, QColor(188, 255, 0, 255), QColor(128, 255, 0, 255)},
        {F::RGB8, F::sRGB8, QColor(128, 0, 255, 7), QColor(188, 0, 255, 7)},
        {F::sRGB8, F::L8, QColor(188, 0, 0, 200), QColor(128, 200, 0, 255)},
        {F::L8, F::sRGB8, QColor(128, 77, 0, 255), QColor(188, 188, 188, 77)},
    };
    // The sRGB cases also change the encoding: sRGB 188 is about 0.50 in linear light, which is
    // 128, and 128 goes back to 188. The ends 0 and 255 map to themselves. Coverage is never
    // encoded, so an alpha of 7 stays 7 and a coverage of 77 stays 77.
    for (const Case& c : cases) {
        const QImage out = convertPaintSnapshot(solid(c.in), c.from, c.to);
        const QColor got = out.pixelColor(1, 1);
        EXPECT_EQ(got, c.out) << static_cast<int>(c.from) << " -> " << static_cast<int>(c.to) << ": " << got.red()
                              << " " << got.green() << " " << got.blue() << " " << got.alpha();
    }
    // Layout-compatible formats share the pixels; a null image stays null.
    const QImage image = solid(Qt::red);
    // QImage shares its data between copies, and equal cache keys mean the same shared pixels.
    // Comparing the keys therefore shows that nothing was rewritten, which comparing colours could
    // not.
    EXPECT_EQ(convertPaintSnapshot(image, F::RGB8, F::RGB32F).cacheKey(), image.cacheKey());
    EXPECT_EQ(convertPaintSnapshot(image, F::L8, F::L32F).cacheKey(), image.cacheKey());
    EXPECT_TRUE(convertPaintSnapshot(QImage(), F::L8, F::RGB8).isNull());
}
