// Mask entry commands: ids and the active entry across undo and redo, the full mask, the reseed of
// an emptied mask, a paint entry's pixels, texture sources and colour-selection merges.
#include "commands/MaskEntryCommands.h"
#include "DefaultSetIds.h"
#include "FakeCommandView.h"
#include "MaskCommandFixture.h"
#include "MergeRows.h"

#include <gtest/gtest.h>

using namespace tsln;
using tsln::test::FakeCommandView;
using tsln::test::MaskCommandFixture;
using Sub = AddMaskEntryCommand::Sub;

namespace {

// Lists ids in stack order, with the top entry last. The layer must have a mask, because the
// optional is dereferenced without a check.
std::vector<uint32_t> entryIds(const Layer& layer)
{
    std::vector<uint32_t> ids;
    for (const MaskEntry& entry : layer.mask->stack)
        ids.push_back(entry.id);
    return ids;
}

// Both types are passed whatever is asked for; sub decides which kind of entry is made.
std::unique_ptr<AddMaskEntryCommand> addEntry(MaskCommandFixture& f, CommandViewport* view, Sub sub)
{
    return std::make_unique<AddMaskEntryCommand>(f.project.get(), view, 0, f.layerId, sub, GeneratorType::Position,
                                                 FilterType::Blur);
}

} // namespace

TEST(MaskEntryCommandsTest, AddedEntryComesBackOnTopWithItsIdActiveAndAsEdited)
{
    struct Case
    {
        Sub sub;
        MaskEntryKind kind;
        const char* name;
    };
    for (const Case& c : {Case{Sub::Generator, MaskEntryKind::Generator, "Add Mask Generator"},
                          Case{Sub::Filter, MaskEntryKind::Filter, "Add Mask Filter"},
                          Case{Sub::Paint, MaskEntryKind::Paint, "Add Mask Paint"}}) {
        SCOPED_TRACE(c.name);
        MaskCommandFixture f;
        FakeCommandView view;
        const LayerStack::EditTarget target = f.set().layerStack.activeEditTarget;
        const std::vector<uint32_t> ids = entryIds(f.layer());
        f.project->undoStack.push(addEntry(f, &view, c.sub));
        EXPECT_STREQ(f.project->undoStack.undoText().constData(), c.name);
        ASSERT_EQ(f.layer().mask->stack.size(), ids.size() + 1);
        const MaskEntry& added = f.layer().mask->stack.back();
        // The id is copied out because undo takes the entry off the stack, after which the
        // reference above no longer refers to it.
        const uint32_t id = added.id;
        EXPECT_EQ(added.kind, c.kind);
        EXPECT_EQ(f.layer().mask->activeEntryId, id);
        f.layer().mask->stack.back().opacity = 0.3f; // an edit without a command

        f.project->undoStack.undo();
        EXPECT_EQ(entryIds(f.layer()), ids);
        f.project->undoStack.redo();
        std::vector<uint32_t> withAdded = ids;
        withAdded.push_back(id);
        // The entry returns under its old id instead of a fresh one, so commands later in the
        // history that name it by id still find it.
        EXPECT_EQ(entryIds(f.layer()), withAdded);
        EXPECT_EQ(f.layer().mask->activeEntryId, id);
        // The 0.3 was set after the push, so undo has to keep the entry as it stands when taken
        // off. A redo that built it anew from its type would lose the edit.
        EXPECT_EQ(f.layer().mask->stack.back().opacity, 0.3f);
        // The next id must lie above the restored one, or the next entry added would share it.
        EXPECT_GT(f.layer().mask->nextEntryId, id);
        EXPECT_EQ(f.set().layerStack.activeEditTarget, target) << "the layer stack's selection is left alone";
        // One identical announcement each for the push, the undo and the redo.
        EXPECT_EQ(f.signalLog,
                  std::vector<std::string>(3, "maskStructure 0 " + std::to_string(f.layerId)));
    }
    MaskCommandFixture f;
    // 7 matches none of the kinds tested above and so reaches the fallback name. The command is
    // only asked for its name and not pushed, so the null view plays no part.
    EXPECT_STREQ(AddMaskEntryCommand(f.project.get(), nullptr, 0, f.layerId, static_cast<Sub>(7),
                                     GeneratorType::Slope, FilterType::Blur)
                     .name(),
                 "Add Mask Entry");
}

TEST(MaskEntryCommandsTest, AFullMaskTakesNothingAndUndoRedoChangeNothing)
{
    MaskCommandFixture f;
    FakeCommandView view;
    // Fills the mask through the layer stack directly, so the undo stack holds nothing but the
    // command under test and the log counted at the end is that command's alone.
    while (f.layer().mask->stack.size() < LayerStack::kMaxStackEntries)
        f.set().layerStack.addMaskFilter(f.layerId, FilterType::Levels);
    const Layer before = f.layer();
    f.project->undoStack.push(addEntry(f, &view, Sub::Paint));
    // Comparing the whole layer also shows that the refused add used up no entry id and left the
    // active entry alone.
    EXPECT_EQ(f.layer(), before);
    // Undo has to know that nothing was added: taking off the top entry regardless would cost the
    // mask one of its filters.
    f.project->undoStack.undo();
    EXPECT_EQ(f.layer(), before);
    f.project->undoStack.redo();
    EXPECT_EQ(f.layer(), before);
    // Push, undo and redo still announce a change each, although the layer stays the same.
    EXPECT_EQ(f.signalLog.size(), 3u);
}

TEST(MaskEntryCommandsTest, RemovingTheLastEntryReseedsTheMaskInItsColourAndUndoBringsPixelsBack)
{
    for (bool black : {true, false}) {
        SCOPED_TRACE(black ? "black" : "white");
        MaskCommandFixture f;
        FakeCommandView view;
        f.layer().mask->initialBlack = black;
        // Leaves the paint entry as the only one, without a command, so that its removal empties
        // the mask.
        f.set().layerStack.removeMaskEntry(f.layerId, f.generatorEntry);
        QImage pixels(16, 16, QImage::Format_Grayscale8);
        pixels.fill(QColor(77, 77, 77));
        view.entries[{0, f.layerId, f.paintEntry}] = pixels;
        const Layer before = f.layer();

        f.project->undoStack.push(
            std::make_unique<RemoveMaskEntryCommand>(f.project.get(), &view, 0, f.layerId, f.paintEntry));
        EXPECT_TRUE(f.layer().mask->stack.empty());
        // std::to_string turns the bool into 1 or 0, so the recorded call ends in 1 for a black
        // mask and in 0 for a white one.
        EXPECT_EQ(view.count("reseed 0 " + std::to_string(f.layerId) + " " + std::to_string(black)), 1);
        EXPECT_EQ(f.project->undoStack.undoCommands.back()->approxBytes(), 16u * 16u)
            << "the paint image (the short name lives inside the entry)";
        EXPECT_EQ(f.layer().strokes, before.strokes) << "records of the entry stay";

        f.project->undoStack.undo();
        EXPECT_EQ(f.layer(), before);
        // Just the entry's own image is written back; the undo queues none for the base.
        ASSERT_EQ(view.queue.size(), 1u);
        EXPECT_EQ(view.queue[0].kind, PendingTextureUpload::MaskEntryPaint);
        EXPECT_EQ(view.queue[0].maskEntryId, f.paintEntry);
        EXPECT_EQ(view.queue[0].image, pixels);
    }
}

TEST(MaskEntryCommandsTest, RemovedEntryReturnsToItsPlaceWithTheActiveEntryAsItWas)
{
    struct Case
    {
        bool removePaint;
        bool activeIsRemoved;
    };
    // Crosses which entry is removed with whether it is the active one.
    for (const Case& c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(std::to_string(c.removePaint) + std::to_string(c.activeIsRemoved));
        MaskCommandFixture f;
        FakeCommandView view;
        QImage pixels(16, 16, QImage::Format_Grayscale8);
        pixels.fill(QColor(9, 9, 9));
        view.entries[{0, f.layerId, f.paintEntry}] = pixels;
        // The generator gets an image as well, so a removal that wrongly kept pixels for it would
        // show up as an upload after the undo.
        view.entries[{0, f.layerId, f.generatorEntry}] = pixels;
        const uint32_t removed = c.removePaint ? f.paintEntry : f.generatorEntry;
        const uint32_t other = c.removePaint ? f.generatorEntry : f.paintEntry;
        f.layer().mask->activeEntryId = c.activeIsRemoved ? removed : other;
        const Layer before = f.layer();

        f.project->undoStack.push(
            std::make_unique<RemoveMaskEntryCommand>(f.project.get(), &view, 0, f.layerId, removed));
        // The fixture has two entries, so one rule gives both results: an active entry that is
        // removed passes its place to the one left, and an active entry that stays remains active.
        EXPECT_EQ(f.layer().mask->activeEntryId, other);
        // One entry is left in the mask, and a reseed is due only when the last one goes.
        EXPECT_EQ(view.count("reseed"), 0);
        f.project->undoStack.undo();
        // The layer comparison covers the entry's position, its parameters and the active id at
        // once.
        EXPECT_EQ(f.layer(), before);
        // Only a paint entry has pixels to keep.
        EXPECT_EQ(view.queue.size(), c.removePaint ? 1u : 0u);
    }
}

TEST(MaskEntryCommandsTest, ReorderMovesAndUndoRestoresTheOrder)
{
    MaskCommandFixture f;
    FakeCommandView view;
    const std::vector<uint32_t> ids = entryIds(f.layer());
    // An offset of 1 moves the entry one place up the stack, so the first of two becomes the
    // second.
    f.project->undoStack.push(
        std::make_unique<ReorderMaskEntryCommand>(f.project.get(), &view, 0, f.layerId, ids[0], 1));
    EXPECT_EQ(entryIds(f.layer()), (std::vector<uint32_t>{ids[1], ids[0]}));
    f.project->undoStack.undo();
    EXPECT_EQ(entryIds(f.layer()), ids);
    // The entry is already at the bottom, so -1 has nowhere to take it. An undo that blindly
    // applied the opposite offset would move it up and swap the two.
    f.project->undoStack.push(
        std::make_unique<ReorderMaskEntryCommand>(f.project.get(), &view, 0, f.layerId, ids[0], -1));
    f.project->undoStack.undo();
    EXPECT_EQ(entryIds(f.layer()), ids) << "a move that went nowhere is undone by going nowhere";
}

TEST(MaskEntryCommandsTest, TextureSourceChangesOnlyTextureSampleEntriesButAlwaysAnnounces)
{
    MaskCommandFixture f;
    FakeCommandView view;
    const uint32_t sampleId = f.set().layerStack.addMaskGenerator(f.layerId, GeneratorType::TextureSample);
    // The generator just added is on top, so back() is that entry. std::get throws if its
    // parameters are of another type.
    const TextureRef oldRef = std::get<GenTextureSampleParams>(f.layer().mask->stack.back().params).texture;
    TextureRef newRef = oldRef;
    newRef.kind = TextureRef::Kind::Image;
    newRef.imageAssetId = 12;

    f.project->undoStack.push(std::make_unique<SetMaskEntryTextureRefCommand>(f.project.get(), &view, 0, f.layerId,
                                                                              sampleId, oldRef, newRef));
    EXPECT_STREQ(f.project->undoStack.undoText().constData(), "Set Texture Source");
    EXPECT_EQ(std::get<GenTextureSampleParams>(f.layer().mask->stack.back().params).texture, newRef);
    f.project->undoStack.undo();
    EXPECT_EQ(std::get<GenTextureSampleParams>(f.layer().mask->stack.back().params).texture, oldRef);

    const Layer before = f.layer();
    // Both logs are emptied so that the checks below see only the second push.
    f.signalLog.clear();
    view.clearRecords();
    // This entry is no texture sampler, so the command must leave its parameters alone while still
    // marking the layers and sending its signal.
    f.project->undoStack.push(std::make_unique<SetMaskEntryTextureRefCommand>(
        f.project.get(), &view, 0, f.layerId, f.generatorEntry, oldRef, newRef, "Drop Texture Source"));
    EXPECT_EQ(f.layer(), before);
    EXPECT_EQ(view.count("markLayersChanged"), 1);
    EXPECT_EQ(f.signalLog, (std::vector<std::string>{"maskEntryData 0 " + std::to_string(f.layerId) + " " +
                                                     std::to_string(f.generatorEntry) + " 4"}));
}

TEST(MaskEntryCommandsTest, ColourSelectionEditsMergeOnlyWithTheSameNonZeroKeyAndEntry)
{
    MaskCommandFixture f;
    FakeCommandView view;
    LayerStack& stack = f.set().layerStack;
    const uint32_t a = stack.addMaskGenerator(f.layerId, GeneratorType::ColorSelection);
    const uint32_t b = stack.addMaskGenerator(f.layerId, GeneratorType::ColorSelection);
    UndoStack& undo = f.project->undoStack;
    // Looks the entry up anew on each call, so no reference is held across a command that may
    // replace the parameters.
    auto params = [&](uint32_t id) -> GenColorSelectionParams& {
        return std::get<GenColorSelectionParams>(findMaskEntry(&f.layer(), id)->params);
    };
    const GenColorSelectionParams original = params(a);
    auto edit = [&](uint32_t id, float tolerance, std::uint64_t key) {
        // Each edit sets the tolerance and adds one colour to the current parameters, so the
        // number of picked colours tells how many edits are in effect.
        GenColorSelectionParams next = params(id);
        next.tolerance = tolerance;
        next.picked.push_back({tolerance, 0.0f, 0.0f});
        undo.push(std::make_unique<SetColorSelectionCommand>(f.project.get(), &view, 0, f.layerId, id, params(id),
                                                             next, "Add ID Colour", key));
    };
    edit(a, 0.1f, 9);
    edit(a, 0.2f, 9);
    EXPECT_EQ(undo.undoCommands.size(), 1u);
    edit(b, 0.3f, 9); // another entry
    edit(b, 0.4f, 0);
    edit(b, 0.5f, 0);
    // The two edits of a became one command. The first edit of b has the same key but another
    // entry, and the two with key 0 do not merge even with each other, which makes 1 + 1 + 2.
    EXPECT_EQ(undo.undoCommands.size(), 4u);
    EXPECT_EQ(params(a).picked.size(), 2u);

    for (int i = 0; i < 3; ++i)
        undo.undo();
    // a and b were created alike, so a's starting parameters serve for b as well.
    EXPECT_EQ(params(b), original);
    // One undo reverts both edits of a, so the merged command must have kept the old parameters of
    // the first.
    undo.undo();
    EXPECT_EQ(params(a), original);
    undo.redo();
    // The redo goes straight to the second edit, 0.2 with both colours, so merging takes over the
    // newer parameters.
    EXPECT_EQ(params(a).tolerance, 0.2f);
    EXPECT_EQ(params(a).picked.size(), 2u);
}

namespace {

using tsln::test::kLayer;

// Two sets whose layer kLayer has a mask with one colour-selection generator (entry 1).
std::unique_ptr<Project> colourSelectionProject()
{
    auto project = tsln::test::twoSetProject();
    for (TextureSet& set : project->textureSets) {
        set.layerStack.addMask(kLayer, false);
        // The first entry of a new mask gets id 1, which selectionParams and the registered
        // command rely on.
        set.layerStack.addMaskGenerator(kLayer, GeneratorType::ColorSelection);
    }
    return project;
}

// Returns the live parameters, so a caller that wants to change them for a command must copy them
// first. The set must hold kLayer with a colour selection as entry 1, as the lookup result is
// dereferenced unchecked.
GenColorSelectionParams& selectionParams(Project& project, int set)
{
    return std::get<GenColorSelectionParams>(
        findMaskEntry(project.textureSets[size_t(set)].layerStack.findLayer(kLayer), 1)->params);
}

// The constructor of this namespace-scope object runs at program start and hands the row over. A
// row has a name, a function making the command for a set and a step, one that writes the state as
// text, and one that builds the project.
const tsln::test::MergeRowRegistrar kColourSelectionRows({
    {"SetColorSelection",
     [](Project& project, int set, int step) -> std::unique_ptr<Command> {
         GenColorSelectionParams next = selectionParams(project, set);
         // Every step gives other values: step 2 sets the tolerance to 0.2 and picks a colour
         // starting with 2, so the states after different steps can be told apart.
         next.tolerance = 0.1f * float(step);
         next.picked.push_back({float(step), 0.0f, 0.0f});
         // One key for both sets: the command itself must tell the sets apart.
         return std::make_unique<SetColorSelectionCommand>(&project, nullptr, set, kLayer, 1,
                                                           selectionParams(project, set), next, "Add ID Colour", 77);
     },
     [](const Project& project) {
         // Both sets go into the text, so an edit that landed in the wrong set would be visible. A
         // tolerance of 0.1 with one colour reads 0.100000/1.
         std::string text;
         for (int set = 0; set < 2; ++set) {
             // The const is cast away only because selectionParams takes a mutable project; the
             // values are just read here.
             const GenColorSelectionParams& p = selectionParams(const_cast<Project&>(project), set);
             text += std::to_string(p.tolerance) + "/" + std::to_string(p.picked.size()) + " ";
         }
         return text;
     },
     colourSelectionProject},
});

} // namespace
