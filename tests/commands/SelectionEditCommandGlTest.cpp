// Selection steps through the headless view: property rows (select all, deselecting a feathered
// selection, a set other than the active one), and the selection cue only for the active set.
#include "commands/gl/CommandPropertyHarness.h"

#include "commands/SelectionEditCommand.h"
#include "commands/SelectionRunLength.h"
#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

namespace tsln::test {
namespace {

using F = StandardFixture;
using Bytes = std::vector<std::uint8_t>;

// Builds a block over x 3 to 13 and y 2 to 11, which is 110 texels. Its left column and top row
// are 128 (20 texels) and the other 90 are 255, so a step that kept just selected or unselected
// would lose the soft edge.
Bytes feathered()
{
    Bytes texels(size_t(F::kRes) * F::kRes, 0);
    for (int y = 2; y < 12; ++y)
        for (int x = 3; x < 14; ++x)
            texels[size_t(y) * F::kRes + size_t(x)] = std::uint8_t(x == 3 || y == 2 ? 128 : 255);
    return texels;
}

// A selection edit as the view records it: the snapshot before, the edit made live, the snapshot after.
std::unique_ptr<Command> selectionEdit(CommandContext& c, int set, const char* name, bool afterActive,
                                       const Bytes& afterTexels)
{
    int beforeSize = 0;
    // Must be read before applySelectionState() below overwrites it. An empty result means the set
    // had no selection, and the command then records the state before as inactive.
    const Bytes before = c.view.selectionBytes(set, beforeSize);
    c.view.session().applySelectionState(set, afterActive, afterTexels, F::kRes);
    return std::make_unique<SelectionEditCommand>(
        &c.view.session(), set, name, !before.empty(), encodeSelectionRuns(before), beforeSize, afterActive,
        encodeSelectionRuns(afterTexels), afterActive ? F::kRes : 0);
}

// Gives both sets the same soft selection, so a row that edits one set starts from a state its
// undo has to bring back in full.
std::unique_ptr<Project> fixtureWithSelection(HeadlessSessionHost& view)
{
    auto project = buildStandardFixture(view);
    view.session().applySelectionState(0, true, feathered(), F::kRes);
    view.session().applySelectionState(1, true, feathered(), F::kRes);
    return project;
}

// Building this constant registers the rows. Each has a name and a function that makes the edit
// and returns its command; the last two also name the fixture they need.
const CommandRowRegistrar kSelectionRows({
    {"SelectAll", [](CommandContext& c) { return selectionEdit(c, 0, "Select All", true, Bytes(F::kRes * F::kRes, 255)); }},
    {"DeselectAFeatheredSelection", [](CommandContext& c) { return selectionEdit(c, 0, "Deselect", false, {}); },
     fixtureWithSelection},
    {"InvertTheSecondSetsSelection",
     [](CommandContext& c) {
         // Inverting turns 0 into 255, 255 into 0 and the soft 128 into 127, so the partial values
         // change too.
         Bytes inverted = feathered();
         for (auto& t : inverted)
             t = std::uint8_t(255 - t);
         return selectionEdit(c, 1, "Invert Selection", true, inverted);
     },
     fixtureWithSelection},
});

class SelectionEditCommandGlTest : public GlTest
{
};

TEST_F(SelectionEditCommandGlTest, OnlyTheActiveSetsUndoAndRedoRaiseTheSelectionCue)
{
    HeadlessSessionHost view(makeTwoMaterialCube());
    auto project = buildStandardFixture(view);
    CommandContext c{*project, view};
    project->undoStack.push(selectionEdit(c, 1, "Select All", true, feathered()));
    // The live edit may have raised cues of its own, so the list is emptied to leave just those of
    // the undo and redo.
    view.selectionCues.clear();

    project->undoStack.undo();
    int size = 0;
    EXPECT_TRUE(view.selectionBytes(1, size).empty());
    project->undoStack.redo();
    EXPECT_EQ(view.selectionBytes(1, size), feathered());
    EXPECT_TRUE(view.selectionBytes(0, size).empty());
    EXPECT_TRUE(view.selectionCues.empty()) << "set 1 is not the active set";

    // Set 0 is the active one, so the same edit now has to raise a cue with false on undo and true
    // on redo, in that order.
    project->undoStack.push(selectionEdit(c, 0, "Select All", true, feathered()));
    view.selectionCues.clear();
    project->undoStack.undo();
    project->undoStack.redo();
    EXPECT_EQ(view.selectionCues, (std::vector<std::pair<int, bool>>{{0, false}, {0, true}}));
}

} // namespace
} // namespace tsln::test
