// Every kind of panel edit driven through a headless document session with real frames: do,
// undo and redo give the document and every texture before and after byte for byte, and a target
// taken away between do and undo leaves undo and redo without effect.
#include "panels/PanelEditRows.h"

#include "commands/gl/CommandPropertyHarness.h"
#include "panels/PanelContext.h"

#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"

#include <gtest/gtest.h>

namespace tsln::test {
namespace {

class PanelEditsGlTest : public GlTest
{
protected:
    struct Session
    {
        std::unique_ptr<HeadlessSessionHost> view;
        std::unique_ptr<Project> project;
        PanelContext context;
        EditTarget target;
    };

    // The standard fixture with a Levels filter in the baked layer's mask and a Levels effect on
    // it; the target of `kind` in it.
    void start(Session& s, TargetKind kind, EntryStack stack)
    {
        s.view = std::make_unique<HeadlessSessionHost>(makeTwoMaterialCube());
        s.project = buildStandardFixture(*s.view);
        ASSERT_TRUE(s.project);
        const LevelsEntries ids = addLevelsEntries(*s.project, 0, StandardFixture::kBaked);
        ASSERT_NE(ids.maskEntry, 0u);
        ASSERT_NE(ids.effectEntry, 0u);
        s.view->session().mark(render::FrameDirtyMarks::layers());
        ASSERT_TRUE(s.view->settle());
        s.context.setCommandView(&s.view->session());
        s.context.setProject(s.project.get());
        switch (kind) {
        case TargetKind::Layer:
            s.target = {0, StandardFixture::kPainted};
            break;
        case TargetKind::Entry:
            s.target = {0, StandardFixture::kBaked, stack,
                        stack == EntryStack::Mask ? ids.maskEntry : ids.effectEntry};
            break;
        case TargetKind::TextureSet:
            s.target = {1};
            break;
        case TargetKind::Channel:
            s.target = {0, StandardFixture::kBase, EntryStack::Mask, 0, 1};
            break;
        }
    }

    DocumentState state(Session& s) { return captureDocumentState(*s.project, *s.view, false); }

    void step(Session& s, void (UndoStack::*move)())
    {
        (s.project->undoStack.*move)();
        ASSERT_TRUE(s.view->settle());
    }

    // `check(row, session)` on a fresh session per row, and per stack for entry rows.
    template <typename Check>
    void forEachRowTarget(bool withTextureSets, Check check)
    {
        for (const PanelEditRow& row : panelEditRows()) {
            if (row.kind == TargetKind::TextureSet && !withTextureSets)
                continue;
            for (EntryStack stack : {EntryStack::Mask, EntryStack::Effect}) {
                if (stack == EntryStack::Effect && row.kind != TargetKind::Entry)
                    continue;
                SCOPED_TRACE(row.name + (stack == EntryStack::Effect ? " effect" : ""));
                Session s;
                start(s, row.kind, stack);
                if (HasFatalFailure())
                    return;
                check(row, s);
            }
        }
    }
};

TEST_F(PanelEditsGlTest, DoUndoAndRedoGiveBackTheStatesBeforeAndAfter)
{
    forEachRowTarget(true, [this](const PanelEditRow& row, Session& s) {
        const DocumentState before = state(s);
        ASSERT_TRUE(row.push(s.context, s.target, row.first));
        ASSERT_TRUE(s.view->settle());
        const DocumentState after = state(s);
        EXPECT_FALSE(after == before) << "the edit changed nothing";

        step(s, &UndoStack::undo);
        expectSameState(state(s), before, "undo");
        step(s, &UndoStack::redo);
        expectSameState(state(s), after, "redo");
        step(s, &UndoStack::undo);
        expectSameState(state(s), before, "second undo");
    });
}

TEST_F(PanelEditsGlTest, ATargetTakenAwayBetweenDoAndUndoLeavesUndoAndRedoWithoutEffect)
{
    // A texture set cannot go without the view noticing; the CPU test covers those rows.
    forEachRowTarget(false, [this](const PanelEditRow& row, Session& s) {
        ASSERT_TRUE(row.push(s.context, s.target, row.first));
        ASSERT_TRUE(s.view->settle());
        removeTarget(*s.project, row.kind, s.target);
        s.view->session().mark(render::FrameDirtyMarks::layers());
        ASSERT_TRUE(s.view->settle());
        const DocumentState removed = state(s);
        const int mutated = s.view->projectMutatedCount;

        step(s, &UndoStack::undo);
        expectSameState(state(s), removed, "undo");
        step(s, &UndoStack::redo);
        expectSameState(state(s), removed, "redo");
        EXPECT_EQ(s.view->projectMutatedCount, mutated) << "marked the view for a target that is gone";
    });
}

} // namespace
} // namespace tsln::test
