// Value edits: float properties that merge while a slider is dragged, snapshot switches that never
// merge, booleans written from the stored value, and channel fill colours.
#include "DefaultSetIds.h"
#include "FakeCommandView.h"
#include "MergeRows.h"

#include "commands/MergeKey.h"
#include "commands/ValueCommands.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <sstream>

namespace tsln::test {
namespace {

constexpr int kOpacityField = 4;

// The layers panel's opacity edit: the setter finds the layer again by set and id at every write.
std::unique_ptr<Command> opacityEdit(Project& project, int set, float value)
{
    // Needed here only for the value before the edit. The layer must exist, since its opacity is
    // read without a null check.
    Layer* layer = project.textureSets[size_t(set)].layerStack.findLayer(kLayer);
    Project* p = &project;
    return std::make_unique<ScalarEditCommand>(
        "Edit Layer Opacity", fieldMergeKey(MergeRecord::Layer, {set, kLayer}, kOpacityField), layer->opacity, value,
        [p, set](float v) {
            // The lambda captures the project pointer, the set and no layer pointer, so it keeps
            // working if the layer objects move in memory between writes.
            if (Layer* l = p->textureSets[size_t(set)].layerStack.findLayer(kLayer))
                l->opacity = v;
        },
        nullptr);
}

// Lists one opacity per set, in set order, so a write that reached the wrong set changes the text
// as well. Each set must contain kLayer.
std::string opacities(const Project& project)
{
    std::ostringstream out;
    for (const TextureSet& set : project.textureSets)
        out << set.layerStack.findLayer(kLayer)->opacity << " ";
    return out.str();
}

const MergeRowRegistrar kValueRows({
    {"ScalarEditLayerOpacity",
     [](Project& project, int set, int step) { return opacityEdit(project, set, 1.0f - 0.2f * float(step)); },
     opacities, nullptr},
});

TEST(ValueCommandsTest, AScalarEditIsNotMergedIntoByAnotherClassWithTheSameKey)
{
    // A bare command that is not a ScalarEditCommand, so it has no new value that the edit could
    // take over.
    struct Keyed : Command
    {
        void redo() override {}
        void undo() override {}
        const char* name() const override { return "Other"; }
    };
    float value = 0.0f;
    ScalarEditCommand edit("Edit", fieldMergeKey(MergeRecord::Layer, {0, 1}, 1), 0.0f, 1.0f, [&value](float v) { value = v; }, nullptr);
    Keyed other;
    EXPECT_FALSE(edit.coalesceWith(other));
    // The setter can be null because this command is only merged from and is never redone or
    // undone.
    ScalarEditCommand same("Edit", fieldMergeKey(MergeRecord::Layer, {0, 1}, 1), 1.0f, 2.0f, nullptr, nullptr);
    // Merging takes the later command's new value and keeps the first command's old one. The edits
    // 0 to 1 and 1 to 2 become 0 to 2, so a single undo spans the whole drag.
    EXPECT_TRUE(edit.coalesceWith(same));
    EXPECT_EQ(edit.newValue(), 2.0f);
    EXPECT_EQ(edit.oldValue(), 0.0f);
}

TEST(ValueCommandsTest, ToggleWritesTheInverseOfTheValueReadAtConstructionWhateverHappenedSince)
{
    bool visible = true;
    int changes = 0;
    // The getter runs now and returns true, which fixes what redo writes (false) and what undo
    // writes (true).
    ToggleBoolCommand toggle(
        "Toggle Layer Visibility", [&visible] { return visible; }, [&visible](bool v) { visible = v; },
        [&changes] { ++changes; });
    toggle.redo();
    EXPECT_FALSE(visible);
    visible = true; // changed by something else
    // A redo that flipped the current value would also give false here, but the first redo and
    // this one both start from true; the undo from false below checks the other direction.
    toggle.redo();
    EXPECT_FALSE(visible);
    toggle.undo();
    EXPECT_TRUE(visible);
    visible = false;
    toggle.undo();
    EXPECT_TRUE(visible);
    // Two redos and two undos have run, and the callback fires once for each of them.
    EXPECT_EQ(changes, 4);

    ToggleBoolCommand noGetter("Toggle", nullptr, [&visible](bool v) { visible = v; }, nullptr);
    noGetter.redo();
    EXPECT_TRUE(visible) << "without a getter the stored value is false";
    ToggleBoolCommand noSetter("Toggle", [] { return true; }, nullptr, nullptr);
    noSetter.redo(); // skipped, no crash
}

// The steps share one project, view and spy, and the notice count is cumulative, so their order
// matters: 1 after the push, 2 after the undo, still 2 after the silent redo, and 3 at the end.
TEST(ValueCommandsTest, FillColourRedoIsOpaqueUndoIsExactAndAMissingTargetDoesNothing)
{
    auto project = twoSetProject();
    FakeCommandView view;
    QSignalSpy notices(project->notifier.get(), &DocumentNotifier::layerDataChanged);
    Layer* layer = project->textureSets[1].layerStack.findLayer(kLayer);
    // The alpha is deliberately not 1, so an undo that forced the colour opaque, as redo does,
    // would fail the exact comparison.
    layer->channelFills[1] = {0.1f, 0.2f, 0.3f, 0.4f};
    const std::array<float, 4> before = layer->channelFills[1];
    const auto otherSet = project->textureSets[0].layerStack.findLayer(kLayer)->channelFills;

    // Pushing also applies the command, which is why the new colour can be checked straight away.
    // The requested alpha of 0.2 is stored as 1.0, and the null label makes the name fall back to
    // "Edit Channel Color".
    project->undoStack.push(std::make_unique<FillBaseColorCommand>(project.get(), &view, 1, kLayer, 1, before,
                                                                   std::array<float, 4>{0.5f, 0.6f, 0.7f, 0.2f},
                                                                   nullptr));
    EXPECT_EQ(layer->channelFills[1], (std::array<float, 4>{0.5f, 0.6f, 0.7f, 1.0f}));
    EXPECT_STREQ(project->undoStack.undoCommands.back()->name(), "Edit Channel Color");
    EXPECT_EQ(view.calls, (std::vector<std::string>{"markLayersChanged", "markCompositeDirty 1 0 1"}));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0), (QList<QVariant>{1, QVariant::fromValue(kLayer), 7}));

    project->undoStack.undo();
    EXPECT_EQ(layer->channelFills[1], before) << "undo writes the colour from before, alpha included";
    EXPECT_EQ(project->textureSets[0].layerStack.findLayer(kLayer)->channelFills, otherSet)
        << "the same layer id in set 0 is another layer";

    // Notifications off: the model changes and the view is marked, but nothing is announced.
    project->setReady(false);
    // The count of 2 below comes from the push and the undo; this redo adds none.
    project->undoStack.redo();
    EXPECT_EQ(layer->channelFills[1][3], 1.0f);
    EXPECT_EQ(notices.count(), 2);
    project->setReady(true);

    // Missing targets: channel beyond the fills, no such layer, set out of range, no project.
    struct Missing
    {
        Project* project;
        int set;
        std::uint32_t layer;
        int channel;
    };
    const auto fills = project->textureSets[1].layerStack.findLayer(kLayer)->channelFills;
    // The project has two sets, so index 2 is the first one out of range. Channel -1 covers the
    // lower bound, which a check against the size alone could miss.
    for (const Missing& m : {Missing{project.get(), 1, kLayer, 5}, Missing{project.get(), 1, kLayer, -1},
                             Missing{project.get(), 1, 99, 0}, Missing{project.get(), 2, kLayer, 0},
                             Missing{nullptr, 0, kLayer, 0}}) {
        // Clears the calls left by the previous steps, so that the empty check below concerns this
        // target only.
        view.clearRecords();
        FillBaseColorCommand missing(m.project, &view, m.set, m.layer, m.channel, {0, 0, 0, 0}, {1, 1, 1, 1}, "Fill");
        missing.redo();
        missing.undo();
        EXPECT_TRUE(view.calls.empty()) << m.set << "/" << m.layer << "/" << m.channel;
    }
    EXPECT_EQ(project->textureSets[1].layerStack.findLayer(kLayer)->channelFills, fills);
    EXPECT_EQ(notices.count(), 2);

    // Without a view the model is edited and the notice sent.
    FillBaseColorCommand noView(project.get(), nullptr, 1, kLayer, 0, {0, 0, 0, 0}, {0.3f, 0.3f, 0.3f, 0.3f}, "Fill");
    // Notifications are on again, so this redo brings the count from 2 to 3. The alpha of 0.3
    // becomes 1.0 here too.
    noView.redo();
    EXPECT_EQ(layer->channelFills[0], (std::array<float, 4>{0.3f, 0.3f, 0.3f, 1.0f}));
    EXPECT_EQ(notices.count(), 3);
}

} // namespace
} // namespace tsln::test
