// The panel edit helpers over every kind of field: the gate decides whether they push, number
// edits merge within one target only, and a target taken away between do and undo makes undo and
// redo do nothing.
#include "panels/PanelEditRows.h"

#include "commands/FakeCommandView.h"
#include "io/ProjectIO.h"
#include "model/Project.h"
#include "model/TextureSet.h"
#include "model/UndoStack.h"
#include "panels/PanelContext.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace tsln::test {
namespace {

// Two sets with equal layer ids (1 the fill layer "Base", 2 the paint layer), and on both layers
// of both sets a mask with a Levels filter (entry 1) and a Levels effect (entry 1); layer 2 of set
// 0 has a second Levels filter (entry 2).
std::unique_ptr<Project> makeProject()
{
    auto project = Project::makeDefault();
    // Later tests count on these being the only two sets: index 2 serves as the missing texture
    // set.
    for (const char* name : {"A", "B"})
        project->textureSets.push_back(
            TextureSet::makeWithChannels(name, 16, {ChannelKind::BaseColor, ChannelKind::Roughness}));
    for (int set = 0; set < 2; ++set) {
        for (std::uint32_t layer : {1u, 2u}) {
            const LevelsEntries ids = addLevelsEntries(*project, set, layer);
            // kPrimary and elsewhere() spell these ids out as constants, so a change in numbering
            // shows up here first. EXPECT is used because a function that returns a value cannot
            // contain gtest's ASSERT macros.
            EXPECT_EQ(ids.maskEntry, 1u);
            EXPECT_EQ(ids.effectEntry, 1u);
        }
    }
    // This is the entry behind the "other entry" target: same set, layer and stack as kPrimary,
    // and only the entry id differs.
    EXPECT_EQ(project->textureSets[0].layerStack.addMaskFilter(2, FilterType::Levels), 2u);
    project->setReady(true);
    return project;
}

// One target serves all the rows, as each kind uses only its own members: a texture-set row takes
// the set and ignores the rest, a channel row takes set, layer and channel.
const EditTarget kPrimary{0, 2, EntryStack::Mask, 1, 1};

// Targets that share ids with kPrimary in every way but one.
std::vector<std::pair<const char*, EditTarget>> elsewhere(TargetKind kind)
{
    switch (kind) {
    case TargetKind::Layer:
        return {{"other set", {1, 2}}, {"other layer", {0, 1}}};
    case TargetKind::Entry:
        return {{"other set", {1, 2, EntryStack::Mask, 1}},
                {"other layer", {0, 1, EntryStack::Mask, 1}},
                {"other stack", {0, 2, EntryStack::Effect, 1}},
                {"other entry", {0, 2, EntryStack::Mask, 2}}};
    case TargetKind::TextureSet:
        return {{"other set", {1}}};
    case TargetKind::Channel:
        // Entry is 0 here although kPrimary has 1, which makes no difference because channel rows
        // do not pass the entry on.
        return {{"other set", {1, 2, EntryStack::Mask, 0, 1}},
                {"other layer", {0, 1, EntryStack::Mask, 0, 1}},
                {"other channel", {0, 2, EntryStack::Mask, 0, 0}}};
    }
    // Each enumerator returns inside the switch, so only a value outside the enumeration gets
    // here.
    return {};
}

// A fresh project seen through a panel context whose command view records what it is told.
struct ViewedProject
{
    // The order of members matters twice. The context is destroyed first, while the view and
    // project it points to still exist, and the structured bindings in the tests below take the
    // members by position.
    std::unique_ptr<Project> project = makeProject();
    FakeCommandView view;
    PanelContext context;

    ViewedProject()
    {
        context.setProject(project.get());
        context.setCommandView(&view);
    }
};

std::string documentText(const Project& project)
{
    // Serialising the whole project catches a side effect on any saved field, not only on the one
    // a row reads.
    return QJsonDocument(ProjectIO::projectToJson(project)).toJson(QJsonDocument::Compact).toStdString();
}

struct Gate
{
    const char* name;
    bool projectBusy;
    unsigned viewActivity;
};

TEST(PanelEditsTest, EveryHelperPushesOnlyWhileTheGateIsOpen)
{
    const Gate gates[] = {
        {"idle", false, PanelContext::kEditFree},
        {"saving", true, PanelContext::kEditFree},
        {"opening", true, PanelContext::kEditFree},
        {"full replay", false, PanelContext::kBlockFullReplay},
        {"layer rebuild", false, PanelContext::kBlockLayerReplay},
        {"bake hand-off", false, PanelContext::kBlockBake},
        {"stroke", false, PanelContext::kBlockStroke},
    };
    for (const Gate& gate : gates) {
        for (const PanelEditRow& row : panelEditRows()) {
            SCOPED_TRACE(std::string(gate.name) + " / " + row.name);
            // A fresh project for each pair of gate and row keeps the undo count at exactly 0 or
            // 1.
            auto project = makeProject();
            PanelContext context;
            context.setProject(project.get());
            context.setProjectBusy(gate.projectBusy);
            // Captures the gate by reference, which holds because the gates array outlives the
            // context.
            context.setViewActivityProbe([&gate] { return gate.viewActivity; });
            const float before = row.read(*project, kPrimary);
            const std::string text = documentText(*project);
            // Either source closes the gate alone: a busy project with a free view, or an idle
            // project with one blocking bit set.
            const bool open = !gate.projectBusy && gate.viewActivity == 0;

            EXPECT_EQ(row.push(context, kPrimary, row.first), open);
            EXPECT_EQ(project->undoStack.undoCommands.size(), open ? 1u : 0u);
            if (!open) {
                // Compared inside EXPECT_TRUE so that a failure prints the short message and not
                // two whole documents.
                EXPECT_TRUE(documentText(*project) == text) << "the document differs";
                continue;
            }
            const float after = row.read(*project, kPrimary);
            EXPECT_NE(after, before);
            // A flag row ignores the pushed value and toggles, so for flags only the change itself
            // can be checked.
            if (!row.flag) {
                EXPECT_FLOAT_EQ(after, row.first);
            }
            project->undoStack.undo();
            EXPECT_TRUE(documentText(*project) == text) << "the document differs";
            project->undoStack.redo();
            // Exact equality, not a float tolerance: redo has to bring back the very value the
            // edit stored.
            EXPECT_EQ(row.read(*project, kPrimary), after);
        }
    }
}

TEST(PanelEditsTest, NoProjectOrNoTargetOrNoChangePushesNothing)
{
    for (const PanelEditRow& row : panelEditRows()) {
        SCOPED_TRACE(row.name);
        PanelContext context;
        EXPECT_FALSE(row.push(context, kPrimary, row.first)) << "without a project";

        auto project = makeProject();
        context.setProject(project.get());
        // For a texture-set row the set index 2 is missing; for the other kinds set 0 exists and
        // layer 9 does not. A channel row therefore fails at its layer, before channel 9 matters.
        const EditTarget missing{row.kind == TargetKind::TextureSet ? 2 : 0, 9, EntryStack::Mask, 9, 9};
        EXPECT_FALSE(row.push(context, missing, row.first)) << "missing target";
        // A toggle has no value that would leave the field as it is, so these two cases apply to
        // numbers only.
        if (!row.flag) {
            EXPECT_FALSE(row.push(context, kPrimary, row.read(*project, kPrimary))) << "the value it has";
            // NaN differs from every stored value, so a comparison with the current value alone
            // would let it through; the helper has to refuse it separately.
            EXPECT_FALSE(row.push(context, kPrimary, std::nanf(""))) << "not a number";
        }
        EXPECT_TRUE(project->undoStack.undoCommands.empty());
    }
}

TEST(PanelEditsTest, NumberEditsMergeWithinOneTargetAndNeverAcrossTargetsWithEqualIds)
{
    for (const PanelEditRow& row : panelEditRows()) {
        if (row.flag)
            continue;
        SCOPED_TRACE(row.name);
        {
            auto project = makeProject();
            PanelContext context;
            context.setProject(project.get());
            const float original = row.read(*project, kPrimary);
            ASSERT_TRUE(row.push(context, kPrimary, row.first));
            ASSERT_TRUE(row.push(context, kPrimary, row.second));
            EXPECT_EQ(project->undoStack.undoCommands.size(), 1u) << "one drag, one step";
            EXPECT_FLOAT_EQ(row.read(*project, kPrimary), row.second);
            // The merged step must keep the value from before the first push. For LayerNumber,
            // original to 0.5 to 0.25 undoes to the original and not to 0.5, and redo goes
            // straight to 0.25.
            project->undoStack.undo();
            EXPECT_FLOAT_EQ(row.read(*project, kPrimary), original);
            project->undoStack.redo();
            EXPECT_FLOAT_EQ(row.read(*project, kPrimary), row.second);
        }
        for (const auto& [what, other] : elsewhere(row.kind)) {
            SCOPED_TRACE(what);
            auto project = makeProject();
            PanelContext context;
            context.setProject(project.get());
            const float primaryBefore = row.read(*project, kPrimary);
            const float otherBefore = row.read(*project, other);
            // Makes sure the neighbour exists, so that the separate undo steps below come from a
            // real second target.
            ASSERT_FALSE(std::isnan(otherBefore));
            ASSERT_TRUE(row.push(context, kPrimary, row.first));
            ASSERT_TRUE(row.push(context, other, row.second));
            EXPECT_EQ(project->undoStack.undoCommands.size(), 2u);
            EXPECT_FLOAT_EQ(row.read(*project, kPrimary), row.first);
            EXPECT_FLOAT_EQ(row.read(*project, other), row.second);
            // Takes back the newer edit alone. For TextureSetNumber, set 1 returns from 4.5 to its
            // old depth while set 0 stays at 3.0 until the second undo.
            project->undoStack.undo();
            EXPECT_FLOAT_EQ(row.read(*project, kPrimary), row.first);
            EXPECT_FLOAT_EQ(row.read(*project, other), otherBefore);
            project->undoStack.undo();
            EXPECT_FLOAT_EQ(row.read(*project, kPrimary), primaryBefore);
        }
    }
}

TEST(PanelEditsTest, ATargetTakenAwayBetweenDoAndUndoMakesUndoAndRedoDoNothing)
{
    for (const PanelEditRow& row : panelEditRows()) {
        SCOPED_TRACE(row.name);
        ViewedProject viewed;
        auto& [project, view, context] = viewed;
        ASSERT_TRUE(row.push(context, kPrimary, row.first));
        EXPECT_FALSE(view.calls.empty()) << "the edit marked nothing";

        // Set 1 is the one taken away for texture-set rows, so that index 0 still names a set.
        const EditTarget target = row.kind == TargetKind::TextureSet ? EditTarget{1} : kPrimary;
        if (row.kind == TargetKind::TextureSet) {
            // The push above went to set 0, which stays. Undoing it and editing set 1 leaves one
            // command to undo, and that command aims at the set about to be removed.
            project->undoStack.undo();
            ASSERT_TRUE(row.push(context, target, row.first));
        }
        removeTarget(*project, row.kind, target);
        // Confirms the removal worked; if the target still resolved, the checks below would be
        // testing an ordinary undo.
        ASSERT_TRUE(std::isnan(row.read(*project, target)));
        const std::string text = documentText(*project);
        // Counted after the edit and the removal, so any call beyond this number comes from the
        // undo and redo steps.
        const std::size_t calls = view.calls.size();
        // The second undo runs after a redo that found no target, so it also shows that the redo
        // did not bring anything back.
        project->undoStack.undo();
        project->undoStack.redo();
        project->undoStack.undo();
        EXPECT_TRUE(documentText(*project) == text) << "the document differs";
        EXPECT_EQ(view.calls.size(), calls) << "marked the view for a target that is gone";
    }
}

} // namespace
} // namespace tsln::test

namespace tsln::test {
namespace {

// Every field is saved with the project, so every do, undo and redo must reach the window as a
// document change: an edit it never hears of closes without the unsaved prompt.
TEST(PanelEditsTest, EveryWriteTellsTheViewTheDocumentChanged)
{
    for (const PanelEditRow& row : panelEditRows()) {
        SCOPED_TRACE(row.name);
        ViewedProject viewed;
        auto& [project, view, context] = viewed;
        ASSERT_TRUE(row.push(context, kPrimary, row.first));
        EXPECT_GT(view.projectMutatedCount, 0) << "do";
        // Reset before each step so that undo and redo each have to notify by themselves and
        // cannot pass on the count left by the step before. The checks ask for more than zero
        // because the number of notices per step is not fixed.
        view.projectMutatedCount = 0;
        project->undoStack.undo();
        EXPECT_GT(view.projectMutatedCount, 0) << "undo";
        view.projectMutatedCount = 0;
        project->undoStack.redo();
        EXPECT_GT(view.projectMutatedCount, 0) << "redo";
    }
}

} // namespace
} // namespace tsln::test
