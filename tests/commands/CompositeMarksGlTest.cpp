// What each edit marks for the composite, walked as a table against the standard fixture: the
// sets and channels a do and an undo mark, and, as the oracle that nothing was missed, a forced
// full composite of every set after the edit's own frames, which must change no texel.
#include "commands/gl/CommandPropertyHarness.h"

#include "commands/CommandFrame.h"
#include "commands/LayerAttributeCommands.h"
#include "commands/LayerCommands.h"
#include "commands/MaskCommands.h"
#include "commands/MaskEntryCommands.h"
#include "commands/MergeKey.h"
#include "commands/ValueCommands.h"
#include "model/Project.h"
#include "support/GlTestContext.h"
#include "support/MeshFixtures.h"
#include "support/SessionProbe.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tsln::test {
namespace {

using F = StandardFixture;

// What an edit marks: nothing, set 0 whole, or set 0 on some channels (bit c = channel c).
struct Expected
{
    bool composite = false;
    std::uint32_t channels = 0; // 0 with composite: the whole set
};
constexpr Expected kNothing{false, 0};
constexpr Expected kWholeSet{true, 0};
constexpr Expected channelsOf(std::uint32_t bits)
{
    return {true, bits};
}

struct MarkRow
{
    std::string name;
    // Edits made before the marks are watched (settled afterwards); may be empty.
    std::function<void(Project&, HeadlessSessionHost&)> setup;
    std::function<std::unique_ptr<Command>(Project&, HeadlessSessionHost&)> make;
    Expected marks; // of the do and of the undo alike
};


constexpr std::uint32_t kEmptyLayer = F::kChild + 1; // the next free id of the fixture's tree

// An empty paint layer on top of set 0.
void addEmptyLayer(Project& project, HeadlessSessionHost& view)
{
    project.undoStack.push(
        std::make_unique<AddLayerCommand>(&project, &view.session(), 0, LayerKind::Paint, false));
    ASSERT_EQ(project.textureSets[0].layerStack.activeLayerId, kEmptyLayer);
}

// The panels' blending edits of a layer, as they push them.
std::unique_ptr<Command> opacityEdit(Project& project, HeadlessSessionHost& view, std::uint32_t layerId,
                                     float value)
{
    const float before = project.textureSets[0].layerStack.findLayer(layerId)->opacity;
    Project* p = &project;
    return std::make_unique<ScalarEditCommand>(
        "Edit Layer Opacity", kNoMergeKey, before, value,
        [p, session = &view.session(), layerId](float v) {
            Layer* layer = findTargetLayer(p, 0, layerId);
            layer->opacity = v;
            markLayerBlending(session, 0, *layer, int(p->textureSets[0].channels.size()));
        },
        nullptr);
}

std::unique_ptr<Command> visibilityToggle(Project& project, HeadlessSessionHost& view, std::uint32_t layerId)
{
    Project* p = &project;
    return std::make_unique<ToggleBoolCommand>(
        "Toggle Layer Visibility", [p, layerId] { return findTargetLayer(p, 0, layerId)->visible; },
        [p, session = &view.session(), layerId](bool v) {
            Layer* layer = findTargetLayer(p, 0, layerId);
            layer->visible = v;
            markLayerBlending(session, 0, *layer, int(p->textureSets[0].channels.size()));
        },
        nullptr);
}

std::vector<MarkRow> markRows()
{
    using Sub = AddMaskEntryCommand::Sub;
    std::vector<MarkRow> rows;
    auto add = [&rows](std::string name, auto setup, auto make, Expected marks) {
        rows.push_back({std::move(name), setup, make, marks});
    };
    const auto none = nullptr;
    // Nothing composited can change.
    add("AddEmptyPaintLayer", none, setEdit<AddLayerCommand>(LayerKind::Paint, false), kNothing);
    add("RemoveEmptyPaintLayer", addEmptyLayer, setEdit<RemoveLayerCommand>(kEmptyLayer), kNothing);
    add("MoveEmptyPaintLayerDown", addEmptyLayer, setEdit<ReorderLayerCommand>(kEmptyLayer, -2), kNothing);
    add(
        "ToggleEmptyPaintLayer", addEmptyLayer,
        [](Project& p, HeadlessSessionHost& v) { return visibilityToggle(p, v, kEmptyLayer); }, kNothing);
    add(
        "OpacityOfEmptyPaintLayer", addEmptyLayer,
        [](Project& p, HeadlessSessionHost& v) { return opacityEdit(p, v, kEmptyLayer, 0.3f); }, kNothing);
    add("WhiteMaskOnUnmaskedLayer", none, setEdit<AddMaskCommand>(F::kPainted, false), kNothing);
    add("DefaultLevelsEntryOnMask", none,
        setEdit<AddMaskEntryCommand>(F::kChild, Sub::Filter, GeneratorType::CurvatureWear, FilterType::Levels),
        kNothing);
    add("DefaultLevelsEntryOverPaintedEntry", none,
        setEdit<AddMaskEntryCommand>(F::kBaked, Sub::Filter, GeneratorType::CurvatureWear, FilterType::Levels),
        kNothing);
    add("RenamePaintedLayer", none,
        setEdit<RenameLayerCommand>(F::kPainted, "Painted", "Renamed", kNoMergeKey),
        kNothing);
    // One layer's blending: the channels it reaches.
    add(
        "OpacityOfLayerPaintedOnBothChannels", none,
        [](Project& p, HeadlessSessionHost& v) { return opacityEdit(p, v, F::kPainted, 0.4f); },
        channelsOf(0b11));
    add(
        "OpacityOfChildPaintedOnBaseColour", none,
        [](Project& p, HeadlessSessionHost& v) { return opacityEdit(p, v, F::kChild, 0.5f); },
        channelsOf(0b01));
    add(
        "ToggleBakedLayer", none,
        [](Project& p, HeadlessSessionHost& v) { return visibilityToggle(p, v, F::kBaked); },
        channelsOf(0b11));
    add("MultiplyOnPaintedLayer", none,
        setEdit<SetBlendModeCommand>(F::kPainted, BlendMode::Normal, BlendMode::Multiply),
        channelsOf(0b01));
    // Edits that change pixels or masks: the whole set.
    add("AddFillLayer", none, setEdit<AddLayerCommand>(LayerKind::Fill, false), kWholeSet);
    add("BlackMaskOnUnmaskedLayer", none, setEdit<AddMaskCommand>(F::kPainted, true), kWholeSet);
    add("GeneratorEntryOnMask", none,
        setEdit<AddMaskEntryCommand>(F::kChild, Sub::Generator, GeneratorType::CurvatureWear, FilterType::Levels),
        kWholeSet);
    add("RemovePaintedLayer", none, setEdit<RemoveLayerCommand>(F::kPainted), kWholeSet);
    return rows;
}

using Composites = std::map<std::pair<int, int>, QImage>;

Composites readComposites(Project& project, HeadlessSessionHost& view)
{
    Composites out;
    for (int set = 0; set < int(project.textureSets.size()); ++set)
        for (int c = 0; c < int(project.textureSets[size_t(set)].channels.size()); ++c)
            out[{set, c}] = view.renderer()->readChannelComposite(set, c);
    return out;
}

void expectSameComposites(const Composites& actual, const Composites& expected, const std::string& context)
{
    ASSERT_EQ(actual.size(), expected.size()) << context;
    for (const auto& [key, image] : expected) {
        ASSERT_FALSE(image.isNull()) << context;
        EXPECT_TRUE(actual.at(key) == image)
            << context << ": set " << key.first << " channel " << key.second << " differs";
    }
}

void expectMarks(const render::FrameDirtyMarks& marks, const Expected& expected, const std::string& context)
{
    EXPECT_EQ(marks.composite, expected.composite) << context;
    if (!expected.composite || !marks.composite)
        return;
    EXPECT_FALSE(marks.allSets) << context;
    EXPECT_EQ(marks.sets, std::set<int>{0}) << context;
    const auto limit = marks.channels.find(0);
    if (expected.channels == 0) {
        EXPECT_EQ(limit, marks.channels.end()) << context << ": the whole set must be marked";
        EXPECT_TRUE(marks.reevaluateMasks) << context;
    } else {
        ASSERT_NE(limit, marks.channels.end()) << context << ": marked whole";
        EXPECT_EQ(limit->second, expected.channels) << context;
        EXPECT_FALSE(marks.reevaluateMasks) << context;
    }
}

// After the edit's frames, the composites equal a full composite of every set; where nothing was
// marked they also equal what was there before the edit.
void checkStep(Project& project, HeadlessSessionHost& view, const Composites& before,
               const Expected& expected, const std::string& context)
{
    expectMarks(test::SessionProbe(view.session()).changeMarks(), expected, context);
    ASSERT_TRUE(view.settle()) << context;
    const Composites marked = readComposites(project, view);
    if (!expected.composite)
        expectSameComposites(marked, before, context + " (unchanged)");
    view.session().mark(render::FrameDirtyMarks::layers());
    view.session().mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
    ASSERT_TRUE(view.settle()) << context;
    expectSameComposites(marked, readComposites(project, view), context + " (full composite)");
}

class CompositeMarksGlTest : public GlTest
{
};

TEST_F(CompositeMarksGlTest, EachEditMarksWhatItCanChangeAndAFullCompositeChangesNothingAfterIt)
{
    for (const MarkRow& row : markRows()) {
        SCOPED_TRACE(row.name);
        HeadlessSessionHost view(makeTwoMaterialCube());
        auto project = buildStandardFixture(view);
        if (row.setup)
            row.setup(*project, view);
        ASSERT_TRUE(view.settle());
        const Composites start = readComposites(*project, view);

        project->undoStack.push(row.make(*project, view));
        checkStep(*project, view, start, row.marks, row.name + " do");
        const Composites done = readComposites(*project, view);

        project->undoStack.undo();
        checkStep(*project, view, done, row.marks, row.name + " undo");
        expectSameComposites(readComposites(*project, view), start, row.name + " undo gives back the start");
    }
}

TEST_F(CompositeMarksGlTest, ALimitedMarkNeverNarrowsAWholeSetMarkOfTheSameFrame)
{
    HeadlessSessionHost view(makeTwoMaterialCube());
    auto project = buildStandardFixture(view);
    const Composites start = readComposites(*project, view);

    // A pixel edit of the roughness channel, then an opacity edit that reaches base colour only.
    project->undoStack.push(
        std::make_unique<AddMaskCommand>(project.get(), &view.session(), 0, F::kPainted, true));
    project->undoStack.push(opacityEdit(*project, view, F::kChild, 0.5f));
    expectMarks(test::SessionProbe(view.session()).changeMarks(), kWholeSet, "mask then opacity");
    checkStep(*project, view, start, kWholeSet, "mask then opacity");

    // The other order: the limit gives way to the whole-set mark.
    project->undoStack.push(opacityEdit(*project, view, F::kChild, 0.8f));
    project->undoStack.push(
        std::make_unique<AddLayerCommand>(project.get(), &view.session(), 0, LayerKind::Fill, false));
    checkStep(*project, view, start, kWholeSet, "opacity then fill");
}

} // namespace
} // namespace tsln::test
