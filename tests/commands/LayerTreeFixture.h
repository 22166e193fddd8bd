#pragma once

// The fixture of the layer-tree steps in the GL tests: the standard fixture with, in set 0, a
// second layer in the folder whose mask base and paint entry are painted by its records, a painted
// mask on the folder itself (uploaded base and paint entry, which nothing could rebuild), and in
// set 1 an unbaked layer of plain channel dabs above the painted one.
#include "commands/gl/CommandPropertyHarness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace tsln::test {

struct LayerTreeFixture
{
    static constexpr std::uint32_t kMasked = 6;      // set 0, in the folder above kChild
    static constexpr std::uint32_t kMaskedEntry = 1; // its paint entry
    static constexpr std::uint32_t kFolderEntry = 1; // the folder mask's paint entry
    static constexpr std::uint32_t kDabs = 3;        // set 1, above kPainted
};

inline std::unique_ptr<Project> buildLayerTreeFixture(HeadlessSessionHost& view)
{
    using F = StandardFixture;
    using T = LayerTreeFixture;
    std::unique_ptr<Project> project = buildStandardFixture(view);
    if (!project)
        return project;

    TextureSet& front = project->textureSets[0];
    LayerStack& stack = front.layerStack;
    const int channels = static_cast<int>(front.channels.size());
    const uint32_t masked = stack.addPaintLayer("Masked", channels);
    stack.reparentLayer(masked, F::kFolder, 1);
    stack.addMask(masked, false);
    const uint32_t maskedEntry = stack.addMaskPaint(masked);
    stack.findLayer(masked)->strokes = {
        uvDab(0, ChannelKind::BaseColor, 0.3f, 0.25f, 0.15f, {0.9f, 0.9f, 0.1f, 1.0f}, 6),
        uvDab(1, ChannelKind::Roughness, 0.35f, 0.2f, 0.1f, {0.2f, 0.2f, 0.2f, 1.0f}, 7),
        uvMaskDab(0, 0.3f, 0.3f, 0.12f, 0.25f, 8),
        uvMaskDab(maskedEntry, 0.25f, 0.2f, 0.1f, 0.0f, 9),
    };
    stack.addMask(F::kFolder, false);
    const uint32_t folderEntry = stack.addMaskPaint(F::kFolder);
    stack.setActiveLayer(F::kPainted, LayerStack::EditTarget::Content);

    TextureSet& back = project->textureSets[1];
    const uint32_t dabs = back.layerStack.addPaintLayer("Dabs", channels);
    back.layerStack.findLayer(dabs)->strokes = {
        uvDab(0, ChannelKind::BaseColor, 0.5f, 0.75f, 0.12f, {0.1f, 0.3f, 0.9f, 1.0f}, 10),
        uvDab(1, ChannelKind::Roughness, 0.45f, 0.7f, 0.1f, {0.9f, 0.9f, 0.9f, 1.0f}, 11),
    };
    back.layerStack.setActiveLayer(F::kPainted, LayerStack::EditTarget::Content);
    EXPECT_EQ(masked, T::kMasked);
    EXPECT_EQ(maskedEntry, T::kMaskedEntry);
    EXPECT_EQ(folderEntry, T::kFolderEntry);
    EXPECT_EQ(dabs, T::kDabs);

    view.session().mark(render::FrameDirtyMarks::layers());
    view.session().mark(render::FrameDirtyMarks::compositeOf(-1, true, true));
    view.session().queuePendingUpload(
        PendingTextureUpload(DocTextureKey::layerMask(0, F::kFolder), fixtureGrey(7)));
    view.session().queuePendingUpload(
        PendingTextureUpload(DocTextureKey::maskEntryPaint(0, F::kFolder, T::kFolderEntry), fixtureGrey(8)));
    view.session().markRecipeReplayPending(0, T::kMasked);
    view.session().markRecipeReplayPending(1, T::kDabs);
    EXPECT_TRUE(view.settle()) << "the layer-tree fixture did not settle";
    return project;
}

} // namespace tsln::test
