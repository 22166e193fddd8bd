#include "render/StrokeFrame.h"

#include "render/FrameState.h"

#include <gtest/gtest.h>

namespace tsln::render {
namespace {

TEST(StrokeFrameTest, BeginMovesTheStrokeContextInAndEndSavesWhatTheStrokeEndNeeds)
{
    FrameState state;
    state.dirtyTiles.markDirty({1, 1});
    state.filterParamDragActive = true;
    StrokeContext context;
    context.maskedTextures = {11, 12};
    context.resolution = 64;
    context.hasIslandMask = true;
    context.islandMask.assign(16, 255);
    context.islandMaskSize = 4;
    context.maskTarget = true;
    context.fillStroke = true;
    context.stencilStroke = true;
    beginStroke(state, context);

    EXPECT_TRUE(state.dirtyTiles.empty());
    EXPECT_FALSE(state.filterParamDragActive);
    EXPECT_TRUE(state.maskingPending);
    EXPECT_EQ(state.maskingTargets, (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(state.maskingResolution, 64);
    EXPECT_TRUE(state.fillMaskPending);
    EXPECT_EQ(state.fillMaskBytes.size(), 16u);
    EXPECT_EQ(state.fillMaskResolution, 4);
    EXPECT_TRUE(state.ignoreBrushTip);
    EXPECT_TRUE(state.throughStencil);
    EXPECT_FALSE(state.paintIntoSelection);
    EXPECT_FALSE(state.strokeKeepsMasksLive) << "a mask stroke changes mask inputs";

    endStroke(state, 2);
    EXPECT_TRUE(state.strokeEnded);
    EXPECT_FALSE(state.strokeKeepsMasks) << "the mask stroke's end re-evaluates masks";
    EXPECT_EQ(state.changeCounters[2], 1u);
    EXPECT_FALSE(state.ignoreBrushTip);
    EXPECT_FALSE(state.throughStencil);

    std::vector<PaintOperation> ops(3);
    enqueuePaintOperations(state, ops);
    enqueuePaintOperations(state, ops);
    EXPECT_EQ(state.paintOps.size(), 6u);

    // A stroke that ends with dabs still queued keeps their target and tip rules for them.
    StrokeContext selection;
    selection.selectionStroke = true;
    selection.fillStroke = true;
    beginStroke(state, selection);
    endStroke(state, 2);
    EXPECT_TRUE(state.paintIntoSelection);
    EXPECT_TRUE(state.ignoreBrushTip);
    clearStrokeTargetFlags(state);
    EXPECT_FALSE(state.paintIntoSelection);
    EXPECT_FALSE(state.ignoreBrushTip);
}

TEST(StrokeFrameTest, AContentStrokeWithoutMaskedTexturesOrIslandLeavesThosePartsAlone)
{
    FrameState state;
    state.maskingTargets = {5};
    StrokeContext context;
    context.maskedTextures = {9};
    context.resolution = 0; // no resolution: nothing to mask
    context.hasIslandMask = true;
    context.islandMaskSize = 4; // no bytes
    context.selectionStroke = true;
    beginStroke(state, context);
    EXPECT_FALSE(state.maskingPending);
    EXPECT_EQ(state.maskingTargets, (std::vector<uint32_t>{5}));
    EXPECT_FALSE(state.fillMaskPending);
    EXPECT_TRUE(state.paintIntoSelection);
    EXPECT_TRUE(state.strokeKeepsMasksLive);

    endStroke(state, 0);
    EXPECT_TRUE(state.strokeKeepsMasks) << "a content stroke's end skips mask evaluation";
    EXPECT_EQ(state.changeCounters.count(0), 0u);
    EXPECT_FALSE(state.paintIntoSelection);
}

} // namespace
} // namespace tsln::render
