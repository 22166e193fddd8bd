// Every registered command row, driven through a headless view with real frames: do, undo and redo
// give the states before and after byte for byte, and a saved-and-reopened project agrees with them.
#include "commands/gl/CommandPropertyHarness.h"

#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

namespace tsln::test {
namespace {

// Runs one test body for every row of the command table, each on a freshly built fixture. A
// session pairs a headless view with its project; a step is pushed, frames are run until the view
// settles, and the whole document state is captured for comparison. The first part walks do, undo,
// redo and undo in one session, and the second compares projects reopened after different
// histories.
class CommandPropertyGlTest : public GlTest, public ::testing::WithParamInterface<CommandPropertyRow>
{
protected:
    // Members are destroyed in reverse order, so the project and its undo history go first, while
    // the view they were built with still exists.
    struct Session
    {
        std::unique_ptr<HeadlessSessionHost> view;
        std::unique_ptr<Project> project;
    };

    Session start()
    {
        Session s;
        s.view = std::make_unique<HeadlessSessionHost>(makeTwoMaterialCube());
        const CommandPropertyRow& row = GetParam();
        // A row without a fixture of its own gets the standard one.
        s.project = row.fixture ? row.fixture(*s.view) : buildStandardFixture(*s.view);
        return s;
    }

    void doStep(Session& s)
    {
        CommandContext context{*s.project, *s.view};
        s.project->undoStack.push(GetParam().make(context));
        s.view->settle();
    }

    DocumentState state(Session& s)
    {
        return captureDocumentState(*s.project, *s.view, GetParam().restoresSelectionState);
    }

    // Reopens the session's project and captures the reopened state.
    DocumentState reopened(Session& s, const std::string& context)
    {
        QString error;
        HeadlessSessionHost::Reopened r = s.view->reopen(error);
        // Not an ASSERT, because gtest's fatal checks only work in functions returning void; the
        // failure is recorded and an empty state returned.
        EXPECT_TRUE(r.project) << context << ": " << error.toStdString();
        if (!r.project)
            return {};
        return captureDocumentState(*r.project, *r.view, GetParam().restoresSelectionState);
    }
};

TEST_P(CommandPropertyGlTest, UndoAndRedoGiveBackTheStatesBeforeAndAfterAcrossFramesAndReopening)
{
    const CommandPropertyRow& row = GetParam();
    {
        Session s = start();
        ASSERT_TRUE(s.project);
        expectProjectInvariants(*s.project, "fixture");
        const DocumentState before = state(s);

        doStep(s);
        expectProjectInvariants(*s.project, "after do");
        // Exactly one step also means the fixture must leave no history behind.
        ASSERT_EQ(s.project->undoStack.undoCommands.size(), 1u) << "the push made no undo step";
        const DocumentState after = state(s);
        // Without this, a command that does nothing would pass the undo and redo checks.
        if (row.changesState) {
            EXPECT_FALSE(after == before) << "the step changed nothing";
        }

        s.project->undoStack.undo();
        s.view->settle();
        expectProjectInvariants(*s.project, "after undo");
        expectSameState(state(s), before, "undo");

        s.project->undoStack.redo();
        s.view->settle();
        expectProjectInvariants(*s.project, "after redo");
        expectSameState(state(s), after, "redo");

        // Undoes again from the redone state, which shows that redo left the step able to restore
        // the old one.
        s.project->undoStack.undo();
        s.view->settle();
        expectSameState(state(s), before, "second undo");
    }
    if (!row.reopen || HasFailure())
        return;

    // The baselines are reopened too, so whatever saving and loading changes by itself appears on
    // both sides of the comparison.
    Session fixtureOnly = start();
    const DocumentState fixtureReopened = reopened(fixtureOnly, "fixture reopened");

    Session done = start();
    doStep(done);
    const DocumentState doneReopened = reopened(done, "do, reopen");

    Session roundTrip = start();
    doStep(roundTrip);
    roundTrip.project->undoStack.undo();
    roundTrip.view->settle();
    roundTrip.project->undoStack.redo();
    roundTrip.view->settle();
    expectSameState(reopened(roundTrip, "do, undo, redo, reopen"), doneReopened, "do, undo, redo, reopen");

    Session undone = start();
    doStep(undone);
    undone.project->undoStack.undo();
    undone.view->settle();
    expectSameState(reopened(undone, "do, undo, reopen"), fixtureReopened, "do, undo, reopen");
}

// Row names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, CommandPropertyGlTest, ::testing::ValuesIn(commandPropertyRows()),
                         [](const ::testing::TestParamInfo<CommandPropertyRow>& info) { return info.param.name; });

} // namespace
} // namespace tsln::test
