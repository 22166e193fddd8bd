// The texture transform block in its three hosts (fill layer editor, texture sample page, content
// fill page), offscreen without a viewport: the hosts as oracles of one another over one sequence
// of edits, linked tiling undone to both old values, steps that never fold across texture sets,
// the hardness row, and stored values shown clamped without being written back.
#include "TextureSourceFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tsln;
using test::TextureSourceFixture;
using test::TransformHost;

namespace texture_transform_block_test {

// What one host did over the shared sequence: the transform after each step and each undo.
struct HostRun
{
    std::vector<std::string> states;
    std::string names;
};

HostRun runSequence(TransformHost host)
{
    TextureSourceFixture f;
    HostRun run;
    const SampleParams original = f.sample(host);
    const auto note = [&] { run.states.push_back(test::describeSample(f.sample(host))); };
    QWidget* root = f.show(host);

    test::checkBoxNamed(root, "Link Tiling U/V")->click();
    note();
    test::dragSliderAcross(test::transformControl<ParamSlider>(root, "Tiling U"), 0.5, 0.25);
    note();
    EXPECT_EQ(test::transformControl<ParamSlider>(root, "Triplanar Hardness"), nullptr);
    test::chooseItem(test::transformControl<QComboBox>(root, "Projection"), 1);
    root = f.refresh(host);
    ParamSlider* hardness = test::transformControl<ParamSlider>(root, "Triplanar Hardness");
    EXPECT_NE(hardness, nullptr);
    if (hardness)
        test::dragSliderAcross(hardness, 0.2, 0.9);
    note();
    test::chooseItem(test::transformControl<QComboBox>(root, "Wrap"), 3);
    const std::size_t afterWrap = f.steps();
    // The same item again pushes nothing.
    test::chooseItem(test::transformControl<QComboBox>(root, "Wrap"), 3);
    EXPECT_EQ(f.steps(), afterWrap);
    note();
    // Two drags of one slider separated by a release are two steps.
    test::dragSliderAcross(test::transformControl<ParamSlider>(root, "Rotation"), 0.5, 0.75);
    test::dragSliderAcross(test::transformControl<ParamSlider>(root, "Rotation"), 0.75, 0.6);
    EXPECT_EQ(f.steps(), afterWrap + 2);
    note();
    test::dragSliderAcross(test::transformControl<ParamSlider>(root, "Offset V"), 0.5, 0.1);
    test::chooseItem(test::transformControl<QComboBox>(root, "Filter"), 1);
    test::chooseItem(test::transformControl<QComboBox>(root, "Projection"), 0);
    root = f.refresh(host);
    EXPECT_EQ(test::transformControl<ParamSlider>(root, "Triplanar Hardness"), nullptr);
    note();
    run.names = f.names();

    while (!f.project.undoStack.undoCommands.empty()) {
        f.project.undoStack.undo();
        note();
    }
    EXPECT_EQ(f.sample(host), original);
    // Nothing but the host's own transform moved.
    for (TransformHost other : test::kTransformHosts) {
        if (other != host)
            EXPECT_EQ(f.sample(other), SampleParams{});
    }
    return run;
}

TEST(TextureTransformBlockWidgetTest, TheThreeHostsMakeTheSameStepsOfOneSequence)
{
    const HostRun fill = runSequence(TransformHost::FillLayer);
    EXPECT_EQ(fill.names, "Texture Transform; Texture Transform; Texture Transform; Texture Transform; "
                          "Texture Transform; Texture Transform; Texture Transform; Texture Transform; "
                          "Texture Transform; Texture Transform");
    // The linked drag wrote both tiling values.
    ASSERT_GE(fill.states.size(), 2u);
    EXPECT_NE(fill.states[1].find("scale 4.0075,4.0075"), std::string::npos) << fill.states[1];
    for (TransformHost host : {TransformHost::TextureSample, TransformHost::ContentFill}) {
        SCOPED_TRACE(test::hostName(host));
        const HostRun other = runSequence(host);
        EXPECT_EQ(other.names, fill.names);
        EXPECT_EQ(other.states, fill.states);
    }
}

TEST(TextureTransformBlockWidgetTest, UndoingALinkedTilingDragGivesBackBothValues)
{
    for (TransformHost host : test::kTransformHosts) {
        SCOPED_TRACE(test::hostName(host));
        TextureSourceFixture f;
        f.sample(host).scale = {1.0f, 2.0f};
        f.sample(host).tilingLock = true;
        const SampleParams before = f.sample(host);
        QWidget* root = f.show(host);
        test::dragSliderAcross(test::transformControl<ParamSlider>(root, "Tiling V"), 0.1, 1.0);
        ASSERT_EQ(f.steps(), 1u);
        EXPECT_EQ(f.sample(host).scale, (std::array<float, 2>{16.0f, 16.0f}));
        f.project.undoStack.undo();
        EXPECT_EQ(f.sample(host), before);
        f.project.undoStack.redo();
        EXPECT_EQ(f.sample(host).scale, (std::array<float, 2>{16.0f, 16.0f}));
    }
}

TEST(TextureTransformBlockWidgetTest, EditsOfEqualIdsInTwoSetsStayTwoSteps)
{
    for (TransformHost host : test::kTransformHosts) {
        SCOPED_TRACE(test::hostName(host));
        TextureSourceFixture f;
        // A rotation drag in set 0, then, with the merge window still open, a rotation pick by
        // wheel in set 1 on the same layer and entry ids.
        test::dragSliderAcross(test::transformControl<ParamSlider>(f.show(host, 0), "Rotation"), 0.5, 0.75);
        f.project.undoStack.mergeOpen = true;
        ParamSlider* other = test::transformControl<ParamSlider>(f.show(host, 1), "Rotation");
        other->setValue(45.0);
        EXPECT_EQ(f.steps(), 2u);
        f.project.undoStack.undo();
        EXPECT_EQ(f.sample(host, 1).rotation, 0.0f);
        EXPECT_EQ(f.sample(host, 0).rotation, 90.0f);
        f.project.undoStack.redo();
        EXPECT_EQ(f.sample(host, 1).rotation, 45.0f);
        EXPECT_EQ(f.sample(host, 0).rotation, 90.0f);
    }
}

TEST(TextureTransformBlockWidgetTest, StoredValuesAreShownClampedAndWrittenOnlyWhenMoved)
{
    for (TransformHost host : test::kTransformHosts) {
        SCOPED_TRACE(test::hostName(host));
        TextureSourceFixture f;
        SampleParams& sample = f.sample(host);
        sample.scale = {20.0f, 0.001f};
        sample.wrap = 9;
        sample.filter = 7;
        sample.projection = SampleParams::Projection::Cylindrical;
        QWidget* root = f.show(host);
        EXPECT_EQ(test::transformControl<ParamSlider>(root, "Tiling U")->value(), 16.0);
        EXPECT_EQ(test::transformControl<ParamSlider>(root, "Tiling V")->value(), 0.01);
        EXPECT_EQ(test::transformControl<QComboBox>(root, "Wrap")->currentText(), "Clip (decal)");
        EXPECT_EQ(test::transformControl<QComboBox>(root, "Filter")->currentText(), "Nearest");
        // Projections the editor does not offer sample like UV and show so, without a hardness row.
        EXPECT_EQ(test::transformControl<QComboBox>(root, "Projection")->currentText(), "UV");
        EXPECT_EQ(test::transformControl<ParamSlider>(root, "Triplanar Hardness"), nullptr);
        EXPECT_EQ(f.steps(), 0u);
        EXPECT_EQ(sample.scale, (std::array<float, 2>{20.0f, 0.001f}));
        EXPECT_EQ(sample.projection, SampleParams::Projection::Cylindrical);

        test::dragSliderAcross(test::transformControl<ParamSlider>(root, "Tiling U"), 0.5, 0.75);
        EXPECT_GE(sample.scale[0], 0.01f);
        EXPECT_LE(sample.scale[0], 16.0f);
        EXPECT_EQ(sample.scale[1], 0.001f);
        EXPECT_EQ(sample.projection, SampleParams::Projection::Cylindrical);
    }
}

} // namespace texture_transform_block_test
