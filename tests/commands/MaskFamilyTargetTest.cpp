// What the mask, effect and mask-entry commands do when their target does not resolve: some steps
// still mark the view and announce (the layer-stack operation having done nothing), others return
// silently. Panels rely on exactly this, so one table pins it for every command.
#include "commands/LayerEffectCommands.h"
#include "commands/MaskCommands.h"
#include "commands/MaskEntryCommands.h"
#include "FakeCommandView.h"
#include "MaskCommandFixture.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tsln;
using tsln::test::FakeCommandView;
using tsln::test::MaskCommandFixture;

namespace {

using Factory = std::function<std::unique_ptr<Command>(Project*, CommandViewport*, int set, uint32_t layer)>;

// Each factory whose command takes an entry or effect id passes this one. The MissingEntry rows
// only mean something while no entry of the fixture's masked layer has this id.
constexpr uint32_t kMissingEntry = 99;

// Builds one command per name with all arguments fixed except project, view, set and layer, so the
// tests can vary just the target. A command added here is picked up at once by the out-of-range
// test, which walks the whole map, but the table of unresolved targets needs its rows written by
// hand.
std::map<std::string, Factory> factories()
{
    // The lambdas that need this colour capture it by copy, because the returned functions outlive
    // this local.
    const std::array<float, 4> grey = {0.5f, 0.5f, 0.5f, 1.0f};
    return {
        {"AddMask", [](Project* p, CommandViewport* v, int s, uint32_t l) {
             return std::make_unique<AddMaskCommand>(p, v, s, l, true); }},
        {"RemoveMask", [](Project* p, CommandViewport* v, int s, uint32_t l) {
             return std::make_unique<RemoveMaskCommand>(p, v, s, l); }},
        {"ClearMask", [](Project* p, CommandViewport* v, int s, uint32_t l) {
             return std::make_unique<ClearMaskCommand>(p, v, s, l); }},
        {"SelectionToMask", [](Project* p, CommandViewport* v, int s, uint32_t l) {
             QImage selection(16, 16, QImage::Format_Grayscale8);
             // The selection is a real, filled image, so the layer is the only thing this command
             // lacks in its table row.
             selection.fill(Qt::white);
             return std::make_unique<SelectionToMaskCommand>(p, v, s, l, selection); }},
        {"AddLayerEffect", [](Project* p, CommandViewport* v, int s, uint32_t l) {
             return std::make_unique<AddLayerEffectCommand>(p, v, s, l, FilterType::Levels); }},
        {"AddLayerFillEffect", [grey](Project* p, CommandViewport* v, int s, uint32_t l) {
             return std::make_unique<AddLayerFillEffectCommand>(p, v, s, l, std::vector<std::array<float, 4>>{grey}); }},
        {"RemoveLayerEffect", [](Project* p, CommandViewport* v, int s, uint32_t l) {
             return std::make_unique<RemoveLayerEffectCommand>(p, v, s, l, kMissingEntry); }},
        {"ReorderLayerEffect", [](Project* p, CommandViewport* v, int s, uint32_t l) {
             return std::make_unique<ReorderLayerEffectCommand>(p, v, s, l, kMissingEntry, 1); }},
        {"EditContentFillColor", [grey](Project* p, CommandViewport* v, int s, uint32_t l) {
             return std::make_unique<EditContentFillColorCommand>(p, v, s, l, kMissingEntry, 0, grey, grey); }},
        {"EditLayerPreLit", [](Project* p, CommandViewport* v, int s, uint32_t l) {
             return std::make_unique<EditLayerPreLitCommand>(p, v, s, l, PreLitDiffuseParams{},
                                                             PreLitDiffuseParams{}, 0, "Edit Pre-lit Diffuse"); }},
        {"AddMaskEntry", [](Project* p, CommandViewport* v, int s, uint32_t l) {
             return std::make_unique<AddMaskEntryCommand>(p, v, s, l, AddMaskEntryCommand::Sub::Paint,
                                                          GeneratorType::Slope, FilterType::Blur); }},
        {"RemoveMaskEntry", [](Project* p, CommandViewport* v, int s, uint32_t l) {
             return std::make_unique<RemoveMaskEntryCommand>(p, v, s, l, kMissingEntry); }},
        {"ReorderMaskEntry", [](Project* p, CommandViewport* v, int s, uint32_t l) {
             return std::make_unique<ReorderMaskEntryCommand>(p, v, s, l, kMissingEntry, -1); }},
        {"SetMaskEntryTextureRef", [](Project* p, CommandViewport* v, int s, uint32_t l) {
             return std::make_unique<SetMaskEntryTextureRefCommand>(p, v, s, l, kMissingEntry, TextureRef{},
                                                                    TextureRef{}); }},
        {"SetColorSelection", [](Project* p, CommandViewport* v, int s, uint32_t l) {
             return std::make_unique<SetColorSelectionCommand>(p, v, s, l, kMissingEntry, GenColorSelectionParams{},
                                                               GenColorSelectionParams{}, nullptr, 0); }},
    };
}

// Chooses the layer id in the table test: 999, the fixture's layer without a mask, or its masked
// layer. With MissingEntry the set and the layer both resolve and only kMissingEntry does not.
// Failure traces print the numeric value, so 0, 1 and 2 follow the order written here.
enum class Target { MissingLayer, LayerWithoutMask, MissingEntry };

// One command with one unresolved target. Redo and undo have separate columns because they can
// differ in both directions: RemoveMask announces on redo only, ClearMask on a layer without a
// mask on undo only.
struct Row
{
    const char* command;
    Target target;
    bool redoAnnounces; // marks the view and sends its notice
    bool undoAnnounces;
};

} // namespace

// Pushes each command against its unresolved target, then undoes it, and compares marks and
// notices with the row. The layers must stay equal throughout, also where the step announces a
// change.
TEST(MaskFamilyTargetTest, UnresolvedTargetsMarkAndAnnounceExactlyWhereTheStepsSay)
{
    const std::vector<Row> rows = {
        {"AddMask", Target::MissingLayer, true, true},
        {"RemoveMask", Target::MissingLayer, true, false},
        {"RemoveMask", Target::LayerWithoutMask, true, false},
        {"ClearMask", Target::MissingLayer, false, false},
        // The undo looks up the layer only; it need not have a mask.
        {"ClearMask", Target::LayerWithoutMask, false, true},
        {"SelectionToMask", Target::MissingLayer, false, false},
        {"AddLayerEffect", Target::MissingLayer, true, true},
        {"AddLayerFillEffect", Target::MissingLayer, true, true},
        {"RemoveLayerEffect", Target::MissingLayer, true, false},
        {"RemoveLayerEffect", Target::LayerWithoutMask, true, false},
        {"ReorderLayerEffect", Target::MissingLayer, true, true},
        {"EditContentFillColor", Target::MissingLayer, false, false},
        {"EditContentFillColor", Target::LayerWithoutMask, false, false},
        {"EditLayerPreLit", Target::MissingLayer, false, false},
        {"AddMaskEntry", Target::MissingLayer, true, false},
        {"AddMaskEntry", Target::LayerWithoutMask, true, false},
        {"RemoveMaskEntry", Target::MissingLayer, true, false},
        {"RemoveMaskEntry", Target::LayerWithoutMask, true, false},
        {"RemoveMaskEntry", Target::MissingEntry, true, false},
        {"ReorderMaskEntry", Target::MissingLayer, true, true},
        {"ReorderMaskEntry", Target::MissingEntry, true, true},
        {"SetMaskEntryTextureRef", Target::MissingLayer, false, false},
        {"SetMaskEntryTextureRef", Target::LayerWithoutMask, false, false},
        {"SetMaskEntryTextureRef", Target::MissingEntry, false, false},
        {"SetColorSelection", Target::MissingLayer, false, false},
        {"SetColorSelection", Target::MissingEntry, false, false},
    };
    // The map is built once; the commands themselves are made per row, against that row's own
    // project and view.
    const auto made = factories();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " target " + std::to_string(static_cast<int>(row.target)));
        MaskCommandFixture f;
        FakeCommandView view;
        // The set index is 0 for every row, so it is the layer or the entry that fails to resolve,
        // not the set.
        const uint32_t layerId = row.target == Target::MissingLayer       ? 999u
                                 : row.target == Target::LayerWithoutMask ? f.plainId
                                                                          : f.layerId;
        // A copy, not a reference: it has to keep the state from before the push to be compared
        // after redo and again after undo.
        const std::vector<Layer> before = f.set().layerStack.layers;
        // Pushing also runs the command's first redo, which is what the next three checks observe.
        // A row naming a command that factories() lacks makes at() throw.
        f.project->undoStack.push(made.at(row.command)(f.project.get(), &view, 0, layerId));
        // One column drives both this check and the next, so a step that marked the view without
        // sending a notice, or the reverse, would fail its row.
        EXPECT_EQ(view.count("markLayersChanged") > 0, row.redoAnnounces);
        EXPECT_EQ(!f.signalLog.empty(), row.redoAnnounces);
        EXPECT_EQ(f.set().layerStack.layers, before);

        // The redo's records have to go first, or an announcing redo would make a silent undo look
        // as if it had announced.
        view.clearRecords();
        f.signalLog.clear();
        f.project->undoStack.undo();
        EXPECT_EQ(view.count("markLayersChanged") > 0, row.undoAnnounces);
        EXPECT_EQ(!f.signalLog.empty(), row.undoAnnounces);
        EXPECT_EQ(f.set().layerStack.layers, before);
        // A silent undo must not leave pixel uploads behind either. For an undo that announces,
        // the table says nothing about the queue.
        if (!row.undoAnnounces) {
            EXPECT_TRUE(view.queue.empty());
        }
    }
}

// Here the layer id is a good one and only the set index or the project is wrong. The demand is
// stricter than in the table above: no view call of any kind, where some commands with a missing
// layer still mark and announce.
TEST(MaskFamilyTargetTest, NoProjectOrASetOutOfRangeDoesNothingAtAll)
{
    for (const auto& [name, factory] : factories()) {
        // The two indices on either side of set 0. The value 1 is out of range only as long as the
        // fixture has a single texture set.
        for (int setIndex : {-1, 1}) {
            SCOPED_TRACE(name + " set " + std::to_string(setIndex));
            MaskCommandFixture f;
            FakeCommandView view;
            const std::vector<Layer> before = f.set().layerStack.layers;
            f.project->undoStack.push(factory(f.project.get(), &view, setIndex, f.layerId));
            // Nothing is cleared between push, undo and redo, so the checks below cover all three
            // steps together.
            f.project->undoStack.undo();
            f.project->undoStack.redo();
            EXPECT_TRUE(view.calls.empty());
            EXPECT_TRUE(f.signalLog.empty());
            EXPECT_EQ(f.set().layerStack.layers, before);
        }
        // Without a project there is no undo stack to push to, so the steps are called directly.
        // There is also nothing to compare: the test is that both calls return with null project
        // and view.
        std::unique_ptr<Command> orphan = factory(nullptr, nullptr, 0, 1);
        orphan->redo();
        orphan->undo();
    }
}

// The view is optional for these commands: with a null one they must still edit the layer and send
// one notice each.
TEST(MaskFamilyTargetTest, WithoutAViewTheModelChangesAndNoticesStillHappen)
{
    MaskCommandFixture f;
    // The fixture's mask, which has two entries, is removed first so that the next command creates
    // a new one. The new mask then holds just the one entry added last.
    f.project->undoStack.push(std::make_unique<RemoveMaskCommand>(f.project.get(), nullptr, 0, f.layerId));
    f.project->undoStack.push(std::make_unique<AddMaskCommand>(f.project.get(), nullptr, 0, f.layerId, true));
    f.project->undoStack.push(std::make_unique<AddMaskEntryCommand>(
        f.project.get(), nullptr, 0, f.layerId, AddMaskEntryCommand::Sub::Paint, GeneratorType::Slope,
        FilterType::Blur));
    // An assertion rather than an expectation, since the lines below dereference the optional
    // mask.
    ASSERT_TRUE(f.layer().mask.has_value());
    EXPECT_TRUE(f.layer().mask->initialBlack);
    EXPECT_EQ(f.layer().mask->stack.size(), 1u);
    EXPECT_EQ(f.signalLog.size(), 3u);

    // While the project is not ready the steps change the model but send nothing.
    f.project->setReady(false);
    f.signalLog.clear();
    // The undos run in reverse: the added entry, the added mask, then the removal of the fixture's
    // mask.
    f.project->undoStack.undo();
    f.project->undoStack.undo();
    f.project->undoStack.undo();
    EXPECT_TRUE(f.layer().mask.has_value());
    // Two entries, not one, show that this is the fixture's own mask with its stack and not the
    // one added above.
    EXPECT_EQ(f.layer().mask->stack.size(), 2u);
    EXPECT_TRUE(f.signalLog.empty());
}
