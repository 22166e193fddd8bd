// Every merging command class, through its rows of MergeRows.h.
#include "MergeRows.h"

#include "commands/ValueCommands.h"

#include <gtest/gtest.h>

namespace tsln::test {
namespace {

class MergeTableTest : public ::testing::TestWithParam<MergeRow>
{
protected:
    // A row without a fixture function gets the project with two default sets; one that has its
    // own must also supply sets 0 and 1.
    void SetUp() override { project = GetParam().fixture ? GetParam().fixture() : twoSetProject(); }
    void edit(int set, int step) { project->undoStack.push(GetParam().edit(*project, set, step)); }
    std::string read() const { return GetParam().read(*project); }
    size_t steps() const { return project->undoStack.undoCommands.size(); }

    std::unique_ptr<Project> project;
};

TEST_P(MergeTableTest, ThreeEditsWithOneKeyAreOneStepFromTheFirstBeforeToTheLastAfter)
{
    const std::string initial = read();
    edit(0, 1);
    edit(0, 2);
    edit(0, 3);
    const std::string last = read();
    EXPECT_EQ(steps(), 1u);
    // Guards the row itself: if its edits changed nothing readable, the undo checks would pass for
    // no reason.
    EXPECT_NE(last, initial);
    project->undoStack.undo();
    EXPECT_EQ(read(), initial);
    project->undoStack.redo();
    EXPECT_EQ(read(), last);
}

TEST_P(MergeTableTest, APushUndoOrRedoInBetweenStartsANewStep)
{
    const std::string initial = read();
    edit(0, 1);
    const std::string first = read();
    // An unrelated command with no callbacks, there only to separate the two edits. The stack then
    // holds edit, Other, edit.
    project->undoStack.push(std::make_unique<ScalarEditCommand>("Other", 0, 0.0f, 1.0f, nullptr, nullptr));
    edit(0, 2);
    EXPECT_EQ(steps(), 3u);
    project->undoStack.undo();
    EXPECT_EQ(read(), first);

    project->undoStack.undo();
    project->undoStack.undo();
    EXPECT_EQ(read(), initial);
    project->undoStack.redo(); // closes merging: the next edit is a step of its own
    edit(0, 2);
    EXPECT_EQ(steps(), 2u);
    project->undoStack.undo();
    EXPECT_EQ(read(), first);
}

TEST_P(MergeTableTest, EqualIdsInTwoTextureSetsNeverMerge)
{
    const std::string initial = read();
    edit(0, 1);
    const std::string first = read();
    // The same object id in the other set. As read() covers both sets, undoing too much or too
    // little shows in the text.
    edit(1, 2);
    EXPECT_EQ(steps(), 2u);
    project->undoStack.undo();
    EXPECT_EQ(read(), first) << "undo of set 1's edit must leave set 0's edit alone";
    project->undoStack.redo();
    project->undoStack.undo();
    project->undoStack.undo();
    EXPECT_EQ(read(), initial);
}

// GoogleTest evaluates the parameters when it is initialised, after the static registrars of the
// other source files have run, so link order does not matter. The row name becomes part of the
// test name.
INSTANTIATE_TEST_SUITE_P(Rows, MergeTableTest, ::testing::ValuesIn(mergeRows()),
                         [](const ::testing::TestParamInfo<MergeRow>& info) { return info.param.name; });

} // namespace
} // namespace tsln::test
