/*
 * Checks, on plain structs and without GL calls, which dabs may share a draw, in what order
 * recorded strokes are replayed, and how a dab's work is sized and cut up. Live operations and
 * stroke records each have their own pairwise test for sharing, and the table for each changes one
 * aspect of a common base at a time. The queue and order tests then work on whole lists, where
 * results are positions in the list and not copies of the dabs. The last two tests cover the
 * smoothing radius and the grid pieces, the latter against a brute-force count of texels.
 */
#include "render/PaintBatching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace tsln::render {
namespace {

// Each row changes one setting of the second dab; `joins` says whether it still shares the draw.
TEST(PaintBatchingTest, LiveDabsShareADrawOnlyWhileStrokeTargetAndUniformSettingsAgree)
{
    struct Row
    {
        const char* change;
        // Edits a copy of the base dab in place, so a row states only its difference from that
        // base.
        std::function<void(PaintOperation&)> apply;
        bool joins;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Row rows[] = {
        {"nothing", [](PaintOperation&) {}, true},
        {"opacity and position", [](PaintOperation& o) { o.opacity = 0.2f; o.worldPos = {3, 4, 5}; o.uv = {0.9f, 0.1f}; }, true},
        {"smoothing settings", [](PaintOperation& o) { o.smoothRadius = 9; o.erase = true; }, true},
        {"mask entry while painting a channel", [](PaintOperation& o) { o.maskEntryId = 4; }, true},
        {"stroke id", [](PaintOperation& o) { o.strokeId = 8; }, false},
        {"layer", [](PaintOperation& o) { o.layerId = 3; }, false},
        {"channel", [](PaintOperation& o) { o.channel = 1; }, false},
        {"to mask", [](PaintOperation& o) { o.toMask = true; }, false},
        {"colour", [](PaintOperation& o) { o.color[2] = 0.5f; }, false},
        {"hardness", [](PaintOperation& o) { o.hardness = 0.9f; }, false},
        {"falloff", [](PaintOperation& o) { o.falloff = 3; }, false},
        {"UV distance", [](PaintOperation& o) { o.useUvDistance = 1; }, false},
        {"paint through", [](PaintOperation& o) { o.paintThrough = true; }, false},
    };
    // The base values must differ from those the rows set, such as stroke 7 against 8, layer 2
    // against 3 and channel 0 against 1. Were one equal, its row would change nothing and the dabs
    // would still join.
    PaintOperation first;
    first.strokeId = 7;
    first.layerId = 2;
    first.channel = 0;
    for (const Row& row : rows) {
        // A new copy for each row keeps changes from piling up, so a failure points to one
        // setting.
        PaintOperation next = first;
        row.apply(next);
        EXPECT_EQ(sameLiveBatch(first, next), row.joins) << row.change;
    }

    // Which field names the target depends on toMask. In the table above a different mask entry
    // still joined because the dab painted a channel; here entries 1 and 2 split, and channels 0
    // and 5 join.
    PaintOperation masked = first;
    masked.toMask = true;
    masked.maskEntryId = 1;
    PaintOperation otherEntry = masked;
    otherEntry.maskEntryId = 2;
    PaintOperation otherChannel = masked;
    otherChannel.channel = 5;
    EXPECT_FALSE(sameLiveBatch(masked, otherEntry)) << "mask entries are separate targets";
    EXPECT_TRUE(sameLiveBatch(masked, otherChannel)) << "the channel does not name a mask target";

    // NaN is unequal to itself, so comparing colours by value gives false even for the same
    // object. A bytewise comparison would return true and fail here.
    PaintOperation withNan = first;
    withNan.color[0] = nan;
    EXPECT_FALSE(sameLiveBatch(withNan, withNan)) << "a NaN colour never matches, not even itself";
}

TEST(PaintBatchingTest, ReplayRecordsShareABatchOnlyWhileEveryRecordedSettingAgrees)
{
    struct Row
    {
        const char* change;
        std::function<void(StrokeRecord&)> apply;
        bool joins;
    };
    // A row that joins changes something the shared draw does not need to agree on; a row that
    // does not join changes something fixed for the whole batch. A new recorded setting that must
    // be uniform needs a row here as well as a test in sameReplayBatch.
    const Row rows[] = {
        {"nothing", [](StrokeRecord&) {}, true},
        {"per-dab values", [](StrokeRecord& r) { r.opacity = 0.1f; r.worldPos = {1, 2, 3}; r.radius3D = 9; r.rotation = 40; }, true},
        {"smudge mix mode (taken from the first record)", [](StrokeRecord& r) { r.smudgeMixMode = 2; }, true},
        {"clip mask (read per stroke and target)", [](StrokeRecord& r) { r.fillIslandMask = {1}; r.fillIslandMaskSize = 1; }, true},
        {"camera matrix without the camera flag", [](StrokeRecord& r) { r.viewProj[3] = 5.0f; }, true},
        {"channel", [](StrokeRecord& r) { r.channel = 2; }, false},
        {"mask", [](StrokeRecord& r) { r.toMask = true; }, false},
        {"colour", [](StrokeRecord& r) { r.color[3] = 0.5f; }, false},
        {"hardness", [](StrokeRecord& r) { r.hardness = 0.5f; }, false},
        {"masked deposit", [](StrokeRecord& r) { r.doMasking = true; }, false},
        {"erase", [](StrokeRecord& r) { r.erase = true; }, false},
        {"smooth", [](StrokeRecord& r) { r.smooth = true; }, false},
        {"smudge", [](StrokeRecord& r) { r.smudge = true; }, false},
        {"smudge carry", [](StrokeRecord& r) { r.smudgeCarry = true; }, false},
        {"smooth radius", [](StrokeRecord& r) { r.smoothRadius = 5; }, false},
        {"relative smooth radius", [](StrokeRecord& r) { r.smoothRadiusRel = 0.1f; }, false},
        {"smooth strength", [](StrokeRecord& r) { r.smoothStrength = 0.5f; }, false},
        {"falloff", [](StrokeRecord& r) { r.falloff = 2; }, false},
        {"stroke id", [](StrokeRecord& r) { r.strokeId = 99; }, false},
        {"camera flag", [](StrokeRecord& r) { r.hasCamera = true; }, false},
        {"paint through", [](StrokeRecord& r) { r.paintThrough = true; }, false},
        {"stamp kind", [](StrokeRecord& r) { r.stampKind = 1; }, false},
        {"UV distance", [](StrokeRecord& r) { r.useUvDistance = 1; }, false},
        {"viewport width", [](StrokeRecord& r) { r.viewportPxW = 640; }, false},
        {"viewport height", [](StrokeRecord& r) { r.viewportPxH = 480; }, false},
        {"stamp reference", [](StrokeRecord& r) { r.stampRef = "alpha/x"; }, false},
        {"began a live draw", [](StrokeRecord& r) { r.liveBatchStart = true; }, false},
    };
    StrokeRecord first;
    first.channel = 0;
    first.strokeId = 4;
    for (const Row& row : rows) {
        StrokeRecord next = first;
        row.apply(next);
        EXPECT_EQ(sameReplayBatch(first, next), row.joins) << row.change;
    }

    // These records all have hasCamera set, which makes the matrix and eye position count; the
    // table showed a changed matrix joining while the flag was off.
    StrokeRecord camera = first;
    camera.hasCamera = true;
    StrokeRecord moved = camera;
    moved.viewProj[5] = 2.0f;
    StrokeRecord eye = camera;
    eye.cameraPos[1] = 1.0f;
    // Zero and minus zero are equal as floats but differ in the sign bit, so a comparison by value
    // would join this record and fail the check below.
    StrokeRecord negativeZero = camera;
    negativeZero.viewProj[1] = -0.0f;
    EXPECT_FALSE(sameReplayBatch(camera, moved)) << "another view-projection";
    EXPECT_FALSE(sameReplayBatch(camera, eye)) << "another camera position";
    EXPECT_FALSE(sameReplayBatch(camera, negativeZero)) << "the camera is compared bytewise";
    // The order of the arguments matters. The table's last row has liveBatchStart on the second
    // record and splits; here it is on the first and joins. Pass the record already in the batch
    // first and the candidate second.
    StrokeRecord began = first;
    began.liveBatchStart = true;
    EXPECT_TRUE(sameReplayBatch(began, first)) << "only the record that begins a draw stands apart";
}

TEST(PaintBatchingTest, ALiveDrawEndsAtTheGroupEndOrTheFirstDabThatCannotJoinIt)
{
    PaintOperation a;
    a.strokeId = 1;
    a.channel = 0;
    PaintOperation b = a;
    b.channel = 1;
    // By channel the queue reads 0, 0, 0, 1, 1, 0. The returned end is one past the last dab of
    // the run, so starting at 0 gives 3 and starting at 3 gives 5. The last dab matches the first
    // three but is not pulled forward to them, since only neighbours can share a draw.
    const std::vector<PaintOperation> ops = {a, a, a, b, b, a};
    EXPECT_EQ(liveBatchEnd(ops, 0, ops.size()), 3u);
    EXPECT_EQ(liveBatchEnd(ops, 0, 2), 2u) << "never past the group";
    EXPECT_EQ(liveBatchEnd(ops, 1, 2), 2u);
    EXPECT_EQ(liveBatchEnd(ops, 3, ops.size()), 5u);
    EXPECT_EQ(liveBatchEnd(ops, 5, ops.size()), 6u);
    EXPECT_EQ(liveBatchEnd(ops, 0, 99), 3u) << "a group end past the queue is the queue's end";
}

TEST(PaintBatchingTest, MixedTargetsReplayChannelsFirstThenMaskEntriesEachInRecordedOrder)
{
    // Sets just the three fields that name a target; the rest keep their defaults.
    const auto record = [](bool toMask, uint32_t entry, int32_t channel) {
        StrokeRecord r;
        r.toMask = toMask;
        r.maskEntryId = entry;
        r.channel = channel;
        return r;
    };
    const std::vector<StrokeRecord> alternating = {record(false, 0, 1), record(false, 0, 0), record(false, 0, 1),
                                                   record(false, 0, 0)};
    // The records paint channels 1, 0, 1, 0, so the channel 0 strokes at 1 and 3 come first, then
    // those at 0 and 2. Within a channel the order must hold, because later strokes paint over
    // earlier ones.
    EXPECT_EQ(replayOrder(alternating, {0, 1, 2, 3}), (std::vector<size_t>{1, 3, 0, 2}));

    const std::vector<StrokeRecord> mixed = {record(true, 2, 0), record(false, 0, 3), record(true, 0, 7),
                                             record(false, 0, -1), record(true, 2, 0), record(true, 0, 0)};
    // Channels go in ascending order, so -1 at index 3 precedes 3 at index 1. Mask entry 0 follows
    // with 2 and 5, then entry 2 with 0 and 4.
    EXPECT_EQ(replayOrder(mixed, {0, 1, 2, 3, 4, 5}), (std::vector<size_t>{3, 1, 2, 5, 0, 4}));
    EXPECT_EQ(replayOrder(mixed, {0, 2, 4}), (std::vector<size_t>{2, 0, 4})) << "only the indices given";

    const std::vector<StrokeRecord> oneTarget = {record(false, 0, 2), record(false, 0, 2)};
    // Ties keep the order of the index list passed in, not the numeric order of the indices.
    EXPECT_EQ(replayOrder(oneTarget, {1, 0}), (std::vector<size_t>{1, 0})) << "one target keeps the order given";
    // Sorting these by channel as well would give 1, 2, 0 and change the order in which strokes
    // build up on the one mask.
    const std::vector<StrokeRecord> maskUnderTwoChannels = {record(true, 0, 3), record(true, 0, 0), record(true, 0, 2)};
    EXPECT_EQ(replayOrder(maskUnderTwoChannels, {0, 1, 2}), (std::vector<size_t>{0, 1, 2}))
        << "mask strokes painted while different channels were active keep their order";
    EXPECT_TRUE(replayOrder(mixed, {}).empty());
}

TEST(PaintBatchingTest, RelativeSmoothRadiusScalesWithTheCanvasWithinOneToSixtyFour)
{
    // A relative radius of zero, below zero or NaN leaves the fixed radius of 5 in force.
    EXPECT_EQ(smoothRadiusFor(5, 0.0f, 2048), 5);
    EXPECT_EQ(smoothRadiusFor(5, -1.0f, 2048), 5);
    EXPECT_EQ(smoothRadiusFor(5, std::nanf(""), 2048), 5);
    // 0.01 of 2048 is 20.48, which becomes 20 whole texels. Below, 0.0001 of 64 is 0.0064 and is
    // raised to 1, while half of 4096 is 2048 and is cut to 64.
    EXPECT_EQ(smoothRadiusFor(5, 0.01f, 2048), 20);
    EXPECT_EQ(smoothRadiusFor(5, 0.0001f, 64), 1);
    EXPECT_EQ(smoothRadiusFor(5, 0.5f, 4096), 64);
    // Infinity has to be limited while still a float, since converting it to an integer is
    // undefined.
    EXPECT_EQ(smoothRadiusFor(5, std::numeric_limits<float>::infinity(), 4096), 64);
}

// The pieces cover every texel the reach names, once each, in cells of the grid clipped to the
// target; against a texel-by-texel count.
TEST(PaintBatchingTest, DabPiecesAreTheGridCellsTheReachMeetsEachTexelInOne)
{
    struct Case
    {
        const char* name;
        std::optional<std::vector<TexelRect>> reach; // none: the dab's reach is unknown
        int32_t size;
        int32_t side;
        size_t pieces;
    };
    // Rects are x0, y0, x1, y1 with the end excluded. A side of 40 in cells of 16 needs three per
    // axis, the last 8 wide, hence 9. The rect from 10 to 20 crosses 16 on both axes and meets 4.
    // The one past the edge is cut to x 30 to 40 and y 0 to 10, which meets 2.
    const std::vector<Case> cases = {
        {"unknown reach: every cell", std::nullopt, 40, 16, 9},
        {"one cell", std::vector<TexelRect>{{2, 3, 10, 12}}, 64, 16, 1},
        {"rect over a cell corner", std::vector<TexelRect>{{10, 10, 20, 20}}, 64, 16, 4},
        {"two rects sharing a cell", std::vector<TexelRect>{{0, 0, 4, 4}, {8, 8, 12, 12}}, 64, 16, 1},
        {"rect past the target's edge", std::vector<TexelRect>{{30, -5, 50, 10}}, 40, 16, 2},
        {"nothing reached", std::vector<TexelRect>{{}, {5, 5, 5, 9}}, 64, 16, 0},
    };
    for (const Case& c : cases) {
        // A null pointer means the reach is unknown and yields every cell, whereas a list of empty
        // rects means nothing is reached and yields none.
        const std::vector<TexelRect> pieces = dabPieces(c.reach ? &*c.reach : nullptr, c.size, c.side);
        EXPECT_EQ(pieces.size(), c.pieces) << c.name;
        std::vector<int> covered(size_t(c.size) * size_t(c.size), 0);
        for (size_t i = 0; i < pieces.size(); ++i) {
            const TexelRect& p = pieces[i];
            EXPECT_TRUE((TexelRect{0, 0, c.size, c.size}.contains(p)) && !p.empty()) << c.name;
            if (i > 0) { // row by row, left to right
                const TexelRect& q = pieces[i - 1];
                // Checking each piece against the one before is enough to prove the whole order,
                // and the strict comparison also rules out a repeated corner.
                EXPECT_TRUE(p.y0 > q.y0 || (p.y0 == q.y0 && p.x0 > q.x0)) << c.name;
            }
            for (int y = p.y0; y < p.y1; ++y)
                for (int x = p.x0; x < p.x1; ++x)
                    ++covered[size_t(y) * size_t(c.size) + size_t(x)];
        }
        for (int y = 0; y < c.size; ++y)
            for (int x = 0; x < c.size; ++x) {
                bool reached = !c.reach;
                if (c.reach)
                    for (const TexelRect& r : *c.reach)
                        reached = reached || (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1);
                const int n = covered[size_t(y) * size_t(c.size) + size_t(x)];
                // A reached texel must be covered exactly once. Others may be covered too, because
                // a cell extends beyond the rect, but not twice: for a count of 2 the expected
                // value is 1, so the check fails. The assertion leaves the test at the first bad
                // texel rather than reporting thousands.
                ASSERT_EQ(n, reached ? 1 : std::min(n, 1)) << c.name << " texel " << x << "," << y;
            }
    }
}

} // namespace
} // namespace tsln::render
