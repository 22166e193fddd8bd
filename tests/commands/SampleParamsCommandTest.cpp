// The texture transform step of the three hosts (a fill layer, a texture-sample mask entry, a
// content-fill effect): whole before and after states, so a linked tiling edit undoes to both old
// values; merging only within one host; a host that is gone changes nothing.
#include "commands/SampleParamsCommand.h"
#include "DefaultSetIds.h"
#include "FakeCommandView.h"
#include "MergeRows.h"

#include "model/Layer.h"
#include "model/Project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace tsln;
using tsln::test::kLayer;

namespace sample_params_command_test {

// Two sets whose layer kLayer has a texture-sample mask entry (id 1) and a content-fill effect
// (id 1): the same ids in both stacks and both sets.
std::unique_ptr<Project> samplingProject()
{
    auto project = tsln::test::twoSetProject();
    for (TextureSet& set : project->textureSets) {
        set.layerStack.addMask(kLayer, false);
        set.layerStack.addMaskGenerator(kLayer, GeneratorType::TextureSample);
        set.layerStack.addLayerFillEffect(kLayer, {{0.5f, 0.5f, 0.5f, 1.0f}});
    }
    return project;
}

SampleParams& hostSample(Project& project, int set, SampleHost host)
{
    return *EditSampleParamsCommand::find(&project, set, kLayer, host, 1);
}

struct HostCase
{
    const char* name;
    SampleHost host;
};
constexpr HostCase kHosts[] = {
    {"layer", SampleHost::Layer}, {"mask entry", SampleHost::MaskEntry}, {"effect entry", SampleHost::EffectEntry}};

TEST(SampleParamsCommandTest, LinkedTilingUndoesToBothOldValuesInEveryHost)
{
    for (const HostCase& c : kHosts) {
        SCOPED_TRACE(c.name);
        auto project = samplingProject();
        test::FakeCommandView view;
        SampleParams& sample = hostSample(*project, 0, c.host);
        sample.scale = {1.0f, 2.0f};
        sample.tilingLock = true;
        const SampleParams original = sample;

        // A drag of Tiling U through 3 to 4 writes both values at every step.
        for (float u : {3.0f, 4.0f}) {
            SampleParams next = hostSample(*project, 0, c.host);
            next.scale = {u, u};
            project->undoStack.push(std::make_unique<EditSampleParamsCommand>(
                project.get(), &view, 0, kLayer, c.host, 1, hostSample(*project, 0, c.host), next, 42));
        }
        ASSERT_EQ(project->undoStack.undoCommands.size(), 1u);
        EXPECT_STREQ(project->undoStack.undoCommands.back()->name(), "Texture Transform");
        EXPECT_EQ(hostSample(*project, 0, c.host).scale, (std::array<float, 2>{4.0f, 4.0f}));

        project->undoStack.undo();
        EXPECT_EQ(hostSample(*project, 0, c.host), original);
        project->undoStack.redo();
        EXPECT_EQ(hostSample(*project, 0, c.host).scale, (std::array<float, 2>{4.0f, 4.0f}));
        // The other set's host of the same ids was never touched.
        EXPECT_EQ(hostSample(*project, 1, c.host), SampleParams{});
        // Every write asks for the set's composite again.
        EXPECT_NE(std::find(view.calls.begin(), view.calls.end(), "markLayersChanged"), view.calls.end());
    }
}

TEST(SampleParamsCommandTest, HostsThatAreGoneOrHoldNoTransformChangeNothing)
{
    auto project = samplingProject();
    Layer* layer = project->textureSets[0].layerStack.findLayer(kLayer);
    // An entry of another kind, an entry id that is not there, a layer id that is not there.
    const std::uint32_t filter = project->textureSets[0].layerStack.addMaskFilter(kLayer, FilterType::Blur);
    EXPECT_EQ(EditSampleParamsCommand::find(project.get(), 0, kLayer, SampleHost::MaskEntry, filter), nullptr);
    EXPECT_EQ(EditSampleParamsCommand::find(project.get(), 0, kLayer, SampleHost::MaskEntry, 99), nullptr);
    EXPECT_EQ(EditSampleParamsCommand::find(project.get(), 0, 99, SampleHost::Layer, 0), nullptr);
    EXPECT_EQ(EditSampleParamsCommand::find(project.get(), 5, kLayer, SampleHost::Layer, 0), nullptr);

    SampleParams after;
    after.rotation = 30.0f;
    const Layer before = *layer;
    project->undoStack.push(std::make_unique<EditSampleParamsCommand>(project.get(), nullptr, 0, kLayer,
                                                                      SampleHost::MaskEntry, 99, SampleParams{},
                                                                      after, 7));
    project->undoStack.undo();
    project->undoStack.redo();
    EXPECT_EQ(*project->textureSets[0].layerStack.findLayer(kLayer), before);
}

TEST(SampleParamsCommandTest, EditsMergeOnlyWithinOneHost)
{
    auto project = samplingProject();
    const auto push = [&](SampleHost host, std::uint32_t entry, float rotation) {
        SampleParams next = hostSample(*project, 0, host);
        next.rotation = rotation;
        project->undoStack.push(std::make_unique<EditSampleParamsCommand>(
            project.get(), nullptr, 0, kLayer, host, entry, hostSample(*project, 0, host), next, 5));
    };
    // One key, three hosts: the mask entry and the effect entry share the id 1.
    push(SampleHost::Layer, 0, 10.0f);
    push(SampleHost::MaskEntry, 1, 20.0f);
    push(SampleHost::EffectEntry, 1, 30.0f);
    push(SampleHost::EffectEntry, 1, 40.0f);
    EXPECT_EQ(project->undoStack.undoCommands.size(), 3u);
    project->undoStack.undo();
    EXPECT_EQ(hostSample(*project, 0, SampleHost::EffectEntry).rotation, 0.0f);
    EXPECT_EQ(hostSample(*project, 0, SampleHost::MaskEntry).rotation, 20.0f);
    EXPECT_EQ(hostSample(*project, 0, SampleHost::Layer).rotation, 10.0f);
}

std::string rotations(const Project& project, SampleHost host)
{
    auto& p = const_cast<Project&>(project);
    return std::to_string(hostSample(p, 0, host).rotation) + " " + std::to_string(hostSample(p, 1, host).rotation);
}

std::unique_ptr<Command> rotationEdit(Project& project, int set, int step, SampleHost host)
{
    SampleParams next = hostSample(project, set, host);
    next.rotation = 10.0f * float(step);
    // One key for both sets: the command itself must tell the sets apart.
    return std::make_unique<EditSampleParamsCommand>(&project, nullptr, set, kLayer, host, 1,
                                                     hostSample(project, set, host), next, 91);
}

const tsln::test::MergeRowRegistrar kSampleParamsRows({
    {"EditSampleParams_Layer",
     [](Project& p, int set, int step) { return rotationEdit(p, set, step, SampleHost::Layer); },
     [](const Project& p) { return rotations(p, SampleHost::Layer); }, samplingProject},
    {"EditSampleParams_MaskEntry",
     [](Project& p, int set, int step) { return rotationEdit(p, set, step, SampleHost::MaskEntry); },
     [](const Project& p) { return rotations(p, SampleHost::MaskEntry); }, samplingProject},
    {"EditSampleParams_EffectEntry",
     [](Project& p, int set, int step) { return rotationEdit(p, set, step, SampleHost::EffectEntry); },
     [](const Project& p) { return rotations(p, SampleHost::EffectEntry); }, samplingProject},
});

} // namespace sample_params_command_test
