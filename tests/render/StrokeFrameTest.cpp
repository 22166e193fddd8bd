/*
 * Follows a stroke's start and end from the moment they are queued until a frame applies them.
 * beginStroke and endStroke append events to the shared FrameState, each holding its position
 * among the queued dabs. finishStroke then applies an end to the composite flags, dirty tiles and
 * mask change counters, and startStrokeTiles settles which tiles the next stroke begins with. The
 * checks between calls matter as much as the final ones, because they pin what must still be
 * unapplied at that point. Every test, and every row of the last one, builds its own FrameState.
 */
#include "render/StrokeFrame.h"

#include "render/FrameState.h"

#include <gtest/gtest.h>

namespace tsln::render {
namespace {

TEST(StrokeFrameTest, BeginQueuesTheStrokeSettingsAndEndQueuesWhatTheStrokeEndNeeds)
{
    FrameState state;
    // Marked before the stroke begins, to show that beginStroke leaves earlier tiles alone;
    // resetting them is left to startStrokeTiles.
    state.dirtyTiles.markDirty({1, 1});
    state.filterParamDragActive = true;
    StrokeContext context;
    context.maskedTextures = {11, 12};
    context.resolution = 64;
    context.hasIslandMask = true;
    // Sixteen bytes fill a mask of side 4 (4 x 4), so the mask reaches the queued settings whole.
    context.islandMask.assign(16, 255);
    context.islandMaskSize = 4;
    context.maskTarget = true;
    // A Fill stroke turns into ignoreBrushTip in the settings, yet the tip id is still carried
    // along with them.
    context.fillStroke = true;
    context.stencilStroke = true;
    context.brushTip = "alpha/streak";
    beginStroke(state, context);

    EXPECT_FALSE(state.filterParamDragActive);
    EXPECT_FALSE(state.dirtyTiles.empty()) << "the tiles follow the stroke's start at its frame";
    EXPECT_FALSE(state.strokeKeepsMasksLive) << "a mask stroke changes mask inputs";
    EXPECT_FALSE(state.strokeEvents.at(0).settings.keepsMasks);
    ASSERT_EQ(state.strokeEvents.size(), 1u);
    const FrameState::StrokeEvent& start = state.strokeEvents[0];
    EXPECT_TRUE(start.start);
    // The position counts the dabs queued ahead of the event: 0 here, and 3 for the end below,
    // which follows three dabs.
    EXPECT_EQ(start.at, 0u);
    EXPECT_EQ(start.settings.maskedTextures, (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(start.settings.maskingResolution, 64);
    EXPECT_EQ(start.settings.islandMask.size(), 16u);
    EXPECT_EQ(start.settings.islandMaskSize, 4);
    EXPECT_TRUE(start.settings.ignoreBrushTip);
    EXPECT_TRUE(start.settings.throughStencil);
    EXPECT_FALSE(start.settings.intoSelection);
    EXPECT_EQ(start.settings.brushTip, "alpha/streak");
    EXPECT_FALSE(state.stroke.ignoreBrushTip) << "nothing applies before the frame";
    EXPECT_FALSE(strokeEndQueued(state));

    std::vector<PaintOperation> ops(3);
    enqueuePaintOperations(state, ops);
    endStroke(state, 2);
    ASSERT_EQ(state.strokeEvents.size(), 2u);
    EXPECT_FALSE(state.strokeEvents[1].start);
    EXPECT_EQ(state.strokeEvents[1].at, 3u);
    EXPECT_FALSE(state.strokeEvents[1].keepsMasks) << "the mask stroke's end re-evaluates masks";
    EXPECT_EQ(state.strokeEvents[1].maskSet, 2);
    // The set must have no entry at all yet; it appears with the value 1 once finishStroke applies
    // the end.
    EXPECT_EQ(state.changeCounters.count(2), 0u) << "the last dabs are not in the mask before the end is applied";
    EXPECT_TRUE(strokeEndQueued(state));

    // A second end with no start between is the same end.
    endStroke(state, 2);
    EXPECT_EQ(state.strokeEvents.size(), 2u);

    finishStroke(state, state.strokeEvents[1], 2, true);
    EXPECT_EQ(state.changeCounters[2], 1u) << "applied, the end moves the set's mask change counter once";
}

TEST(StrokeFrameTest, AContentStrokeWithoutMaskedTexturesOrIslandMasksAndClipsNothing)
{
    FrameState state;
    StrokeContext context;
    // Both inputs are half filled: texture ids without a resolution, then a mask flag and side
    // without bytes. Neither list may reach the settings.
    context.maskedTextures = {9};
    context.resolution = 0; // no resolution: nothing to mask
    context.hasIslandMask = true;
    context.islandMaskSize = 4; // no bytes
    context.selectionStroke = true;
    beginStroke(state, context);
    ASSERT_EQ(state.strokeEvents.size(), 1u);
    const FrameState::StrokeSettings& s = state.strokeEvents[0].settings;
    EXPECT_TRUE(s.maskedTextures.empty());
    EXPECT_EQ(s.maskingResolution, 0);
    EXPECT_TRUE(s.islandMask.empty());
    EXPECT_TRUE(s.intoSelection);
    EXPECT_TRUE(state.strokeKeepsMasksLive);
    EXPECT_TRUE(s.keepsMasks) << "the painted stroke itself says so, whatever was handed over since";

    endStroke(state, 0);
    // The end takes this from its own stroke's start, so finishing it leaves set 0 without a
    // change counter.
    EXPECT_TRUE(state.strokeEvents.back().keepsMasks) << "a content stroke's end skips mask evaluation";
    finishStroke(state, state.strokeEvents.back(), 0, true);
    EXPECT_EQ(state.changeCounters.count(0), 0u);
}

TEST(StrokeFrameTest, StartsAndEndsKeepTheirPlaceAmongTheDabsAndOutliveDroppedDabs)
{
    FrameState state;
    StrokeContext selection;
    selection.selectionStroke = true;
    beginStroke(state, selection);
    enqueuePaintOperations(state, std::vector<PaintOperation>(3));
    endStroke(state, 0);
    EXPECT_TRUE(latestStrokeSettings(state).intoSelection) << "its dabs still wait";

    StrokeContext fill;
    fill.fillStroke = true;
    beginStroke(state, fill);
    enqueuePaintOperations(state, std::vector<PaintOperation>(2));
    ASSERT_EQ(state.strokeEvents.size(), 3u);
    EXPECT_EQ(state.strokeEvents[0].at, 0u);
    // The first stroke's end and the second's start share position 3, so only their order in the
    // list says which comes first. The two Fill dabs queued afterwards move neither.
    EXPECT_EQ(state.strokeEvents[1].at, 3u);
    EXPECT_EQ(state.strokeEvents[2].at, 3u);
    EXPECT_FALSE(latestStrokeSettings(state).intoSelection);
    EXPECT_TRUE(latestStrokeSettings(state).ignoreBrushTip);

    // Positions 0, 3 and 3 all become 0, since no dabs are left for them to count.
    dropQueuedPaintOperations(state);
    EXPECT_TRUE(state.paintOps.empty());
    EXPECT_TRUE(state.paintOpGroups.empty());
    ASSERT_EQ(state.strokeEvents.size(), 3u) << "the strokes still start and end";
    for (const FrameState::StrokeEvent& e : state.strokeEvents)
        EXPECT_EQ(e.at, 0u);
}

TEST(StrokeFrameTest, AnEndedStrokeKeepsItsTilesForTheirCompositeOnlyWhenNothingElseMoved)
{
    // Tiles are kept only if masks are unchanged, effects stay local and a set is active. The
    // first row meets all three conditions and each other row breaks exactly one.
    struct Case
    {
        const char* name;
        bool keepsMasks;
        bool localOnly;
        int active;
        bool tilesKept;
    };
    for (const Case& c : {Case{"content stroke", true, true, 1, true}, Case{"mask stroke", false, true, 1, false},
                          Case{"effects read around the tiles", true, false, 1, false},
                          Case{"no active set", true, true, -1, false}}) {
        SCOPED_TRACE(c.name);
        FrameState state;
        // The tile, the channel bits of set 1 and the selection flag are preset so that clearing
        // them, or keeping them, can be seen.
        state.dirtyTiles.markDirty({0, 0});
        state.compositeChannels[1] = 1u;
        state.stroke.intoSelection = true;
        FrameState::StrokeEvent end;
        end.keepsMasks = c.keepsMasks;
        finishStroke(state, end, c.active, c.localOnly);
        EXPECT_TRUE(state.compositeDirty);
        EXPECT_EQ(state.skipMaskEvaluation, c.keepsMasks);
        EXPECT_TRUE(state.strokeReleasePending);
        EXPECT_FALSE(state.stroke.intoSelection);
        EXPECT_EQ(!state.dirtyTiles.empty(), c.tilesKept);
        EXPECT_EQ(state.endedStrokeSet, c.tilesKept ? c.active : -1);
        // Without kept tiles the whole active set turns dirty instead; with active at -1 there is
        // no set to mark.
        EXPECT_EQ(state.dirtySets.count(c.active) == 1, !c.tilesKept && c.active >= 0);
        // Set 1 loses its channel bits only when it is the active set and its tiles are not kept.
        // In the -1 row they stay.
        EXPECT_EQ(state.compositeChannels.count(1) == 1, c.tilesKept || c.active < 0);

        // The next stroke's start takes kept tiles along (their set then composites in full), and
        // starts from none otherwise.
        startStrokeTiles(state);
        EXPECT_EQ(!state.dirtyTiles.empty(), c.tilesKept);
        EXPECT_EQ(state.staleCacheSets.count(c.active) == 1, c.tilesKept);
        EXPECT_EQ(state.endedStrokeSet, -1);
    }
}

} // namespace
} // namespace tsln::render
