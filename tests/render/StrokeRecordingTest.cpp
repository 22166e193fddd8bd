// Recording queued dabs as stroke records: every field survives the trip under its key, camera
// data only where replay uses it, the brush stamp even under a selection, the clip mask once per
// target, and the operations that are painted but never recorded.
#include "render/StrokeRecording.h"

#include "model/Project.h"
#include "render/FrameState.h"
#include "render/PaintBatching.h"
#include "render/StrokeFrame.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace tsln;

namespace {

struct RecordingFixture
{
    RecordingFixture()
    {
        project.textureSets.push_back(TextureSet::makeDefault("Active", 64));
        project.textureSets.push_back(TextureSet::makeDefault("Other", 64));
        project.activeTextureSetIndex = 0;
        layerId = project.textureSets[0].layerStack.activeLayerId;
        // A layer that exists only in the inactive set.
        otherLayerId = project.textureSets[1].layerStack.addPaintLayer("Elsewhere", 5);
        camera.viewProj = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        camera.position = {0.5f, 1.5f, 2.5f};
        camera.viewportPxW = 1600;
        camera.viewportPxH = 900;
    }
    const std::vector<StrokeRecord>& records() { return project.textureSets[0].layerStack.findLayer(layerId)->strokes; }
    PaintOperation dab(int channel = 0) const
    {
        PaintOperation op;
        op.layerId = layerId;
        op.channel = channel;
        op.worldPos = {0.1f, 0.2f, 0.3f};
        op.radius3D = 0.05f;
        op.strokeId = 7;
        return op;
    }

    Project project;
    uint32_t layerId = 0;
    uint32_t otherLayerId = 0;
    RecordCamera camera;
};

} // namespace

TEST(StrokeRecordingTest, EveryOperationFieldIsStoredUnderItsKey)
{
    RecordingFixture fx;
    PaintOperation op;
    op.layerId = fx.layerId;
    op.channel = 3;
    op.channelKind = ChannelKind::Normal;
    op.toMask = true;
    op.maskEntryId = 9;
    op.useUvDistance = 0;
    op.uv = {0.25f, 0.75f};
    op.radiusUV = 0.031f;
    op.worldPos = {1.0f, 2.0f, 3.0f};
    op.prevWorldPos = {4.0f, 5.0f, 6.0f};
    op.hasPrevWorldPos = true;
    op.radius3D = 0.125f;
    op.paintThrough = true;
    op.radiusPx = 17.5f;
    op.color = {0.1f, 0.2f, 0.3f, 0.4f};
    op.hardness = 0.6f;
    op.opacity = 0.7f;
    op.falloff = 6;
    op.doMasking = true;
    op.erase = true;
    op.smooth = true;
    op.smudge = true;
    op.smudgeCarry = true;
    op.smudgeStrength = 0.35f;
    op.smudgeMixMode = 3;
    op.smoothRadius = 5;
    op.smoothRadiusRel = 5.0f / 512.0f;
    op.smoothStrength = 0.9f;
    op.rotation = 33.0f;
    op.dragDirX = 0.6f;
    op.dragDirY = -0.8f;
    op.strokeId = 42;

    RecordedTargets recorded;
    StrokeRecordingInputs in;
    in.camera = &fx.camera;
    in.tipId = "procedural/hexagon";
    ASSERT_EQ(recordPaintOperations(&fx.project, {op}, in, recorded), 1u);
    const StrokeRecord& r = fx.records().back();

    StrokeRecord expected;
    expected.channel = 3;
    expected.channelKind = ChannelKind::Normal;
    expected.toMask = true;
    expected.maskEntryId = 9;
    expected.worldPos = {1.0f, 2.0f, 3.0f};
    expected.prevWorldPos = {4.0f, 5.0f, 6.0f};
    expected.hasPrevWorldPos = true;
    expected.paintThrough = true;
    expected.color = {0.1f, 0.2f, 0.3f, 0.4f};
    expected.radius3D = 0.125f;
    expected.hardness = 0.6f;
    expected.opacity = 0.7f;
    expected.hasCamera = true;
    expected.viewProj = fx.camera.viewProj;
    expected.cameraPos = fx.camera.position;
    expected.doMasking = expected.erase = expected.smooth = expected.smudge = expected.smudgeCarry = true;
    expected.smudgeStrength = 0.35f;
    expected.smudgeMixMode = 3;
    expected.smoothRadius = 5;
    expected.smoothRadiusRel = 5.0f / 512.0f;
    expected.smoothStrength = 0.9f;
    expected.falloff = 6;
    expected.strokeId = 42;
    expected.rotation = 33.0f;
    expected.dragDirX = 0.6f;
    expected.dragDirY = -0.8f;
    expected.stampKind = 2;
    expected.useUvDistance = 0;
    expected.radiusPx = 17.5f;
    expected.uv = {0.25f, 0.75f};
    expected.radiusUV = 0.031f;
    expected.viewportPxW = 1600;
    expected.viewportPxH = 900;
    expected.liveBatchStart = true; // the only dab of its group begins a draw
    EXPECT_EQ(r, expected);
}

// One row per kind of dab and stroke; a row records one dab into a fresh layer.
TEST(StrokeRecordingTest, DabKindsRecordCameraStampAndClipMaskByTheirRules)
{
    struct Case
    {
        const char* name;
        bool uvDab;             // UV view and Fill dabs measure coverage in UV
        bool paintThrough;      // symmetry copy
        bool withCamera;
        bool withClip;          // a selection or Fill region confines the stroke
        bool fillStroke;
        bool paintSelect;
        bool otherSetLayer;     // the layer is only in an inactive set
        const char* tip;
        bool recorded;
        bool hasCamera;
        int stampKind;
        const char* stampRef;
    };
    const Case cases[] = {
        {"3D dab", false, false, true, false, false, false, false, "procedural/circle", true, true, 0, ""},
        {"3D dab, no camera", false, false, false, false, false, false, false, "procedural/square", true, false, 1, ""},
        {"UV-view dab", true, false, true, false, false, false, false, "alpha/streak", true, false, 3, "alpha/streak"},
        {"Fill dab with alpha brush", true, false, true, true, true, false, false, "alpha/streak", true, false, 0, ""},
        {"symmetry copy", false, true, true, false, false, false, false, "image/12", true, true, 3, "image/12"},
        {"selection, alpha tip", false, false, true, true, false, false, false, "alpha/streak", true, true, 3,
         "alpha/streak"},
        {"paint-select dab", false, false, true, true, false, true, false, "procedural/circle", false, false, 0, ""},
        {"layer outside the active set", false, false, true, false, false, false, true, "procedural/circle", false,
         false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFixture fx;
        PaintOperation op = fx.dab();
        op.useUvDistance = c.uvDab ? 1 : 0;
        op.paintThrough = c.paintThrough;
        if (c.otherSetLayer)
            op.layerId = fx.otherLayerId;
        const std::vector<uint8_t> clip(16, 255);
        StrokeRecordingInputs in;
        in.camera = c.withCamera ? &fx.camera : nullptr;
        in.clipMask = c.withClip ? &clip : nullptr;
        in.clipMaskSize = c.withClip ? 4 : 0;
        in.fillStroke = c.fillStroke;
        in.paintSelectStroke = c.paintSelect;
        in.tipId = c.tip;
        RecordedTargets recorded;

        const size_t before = fx.records().size();
        EXPECT_EQ(recordPaintOperations(&fx.project, {op}, in, recorded), c.recorded ? 1u : 0u);
        ASSERT_EQ(fx.records().size(), before + (c.recorded ? 1 : 0));
        EXPECT_TRUE(fx.project.textureSets[1].layerStack.findLayer(fx.otherLayerId)->strokes.empty());
        if (!c.recorded)
            continue;
        const StrokeRecord& r = fx.records().back();
        EXPECT_EQ(r.hasCamera, c.hasCamera);
        EXPECT_EQ(r.viewProj, c.hasCamera ? fx.camera.viewProj : StrokeRecord().viewProj);
        EXPECT_EQ(r.viewportPxW, c.hasCamera ? 1600 : 0);
        EXPECT_EQ(r.viewportPxH, c.hasCamera ? 900 : 0);
        EXPECT_EQ(r.paintThrough, c.paintThrough);
        EXPECT_EQ(r.useUvDistance, c.uvDab ? 1 : 0);
        EXPECT_EQ(r.stampKind, c.stampKind);
        EXPECT_EQ(r.stampRef, c.stampRef);
        EXPECT_EQ(r.fillIslandMask, c.withClip ? clip : std::vector<uint8_t>{});
        EXPECT_EQ(r.fillIslandMaskSize, c.withClip ? 4 : 0);
    }
}

TEST(StrokeRecordingTest, NoProjectRecordsNothingAndViewportSizeIsAtLeastOnePixel)
{
    RecordingFixture fx;
    RecordedTargets recorded;
    StrokeRecordingInputs in;
    EXPECT_EQ(recordPaintOperations(nullptr, {fx.dab()}, in, recorded), 0u);

    fx.camera.viewportPxW = 0;
    fx.camera.viewportPxH = -3;
    in.camera = &fx.camera;
    ASSERT_EQ(recordPaintOperations(&fx.project, {fx.dab()}, in, recorded), 1u);
    EXPECT_EQ(fx.records().back().viewportPxW, 1);
    EXPECT_EQ(fx.records().back().viewportPxH, 1);
}

// A fanned-out stroke under a selection: each target's first record carries the mask, later
// frames of the same stroke add no copies, and targets whose mask-entry ids differ only above
// the low 12 bits stay apart. A new stroke (an emptied list) records the mask again.
TEST(StrokeRecordingTest, ClipMaskGoesOnTheFirstRecordOfEachTarget)
{
    RecordingFixture fx;
    const std::vector<uint8_t> clip = {0, 255, 255, 0};
    StrokeRecordingInputs in;
    in.clipMask = &clip;
    in.clipMaskSize = 2;
    in.tipId = "alpha/streak";
    RecordedTargets recorded;

    auto maskDab = [&](uint32_t entry) {
        PaintOperation op = fx.dab();
        op.toMask = true;
        op.maskEntryId = entry;
        return op;
    };
    // Frame 1: base colour and roughness from one dab, then two mask entries 4096 apart.
    recordPaintOperations(&fx.project, {fx.dab(0), fx.dab(1), maskDab(1), maskDab(4097)}, in, recorded);
    // Frame 2 of the same stroke: the same targets again.
    recordPaintOperations(&fx.project, {fx.dab(0), fx.dab(1), maskDab(1), maskDab(4097)}, in, recorded);
    // A new stroke.
    recorded.clear();
    recordPaintOperations(&fx.project, {fx.dab(0)}, in, recorded);

    const std::vector<StrokeRecord>& r = fx.records();
    ASSERT_EQ(r.size(), 9u);
    const bool expectMask[9] = {true, true, true, true, false, false, false, false, true};
    for (size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].fillIslandMask, expectMask[i] ? clip : std::vector<uint8_t>{});
        EXPECT_EQ(r[i].fillIslandMaskSize, expectMask[i] ? 2 : 0);
        EXPECT_EQ(r[i].stampKind, 3);
        EXPECT_EQ(r[i].stampRef, "alpha/streak");
    }
}

// Replay sorts a layer's records by target and joins what it may; the marks of the records make it
// draw exactly the runs of dabs the live queue drew, whatever the groups, the channel fan-out, the
// symmetry copies and other layers' dabs between them.
TEST(StrokeRecordingTest, ReplayBatchesAreTheLiveDrawsOfTheQueue)
{
    RecordingFixture fx;
    StrokeRecordingInputs in;
    in.camera = &fx.camera;
    RecordedTargets recorded;
    render::FrameState state;
    std::vector<size_t> opOfRecord;
    const auto handOver = [&](const std::vector<PaintOperation>& ops) {
        for (size_t i = 0; i < ops.size(); ++i)
            if (ops[i].layerId == fx.layerId)
                opOfRecord.push_back(state.paintOps.size() + i);
        recordPaintOperations(&fx.project, ops, in, recorded);
        render::enqueuePaintOperations(state, ops);
    };
    PaintOperation mirrored = fx.dab(0);
    mirrored.paintThrough = true;
    PaintOperation elsewhere = fx.dab(0);
    elsewhere.layerId = fx.otherLayerId;
    PaintOperation nextStroke = fx.dab(0);
    nextStroke.strokeId = 8;
    handOver({fx.dab(0), fx.dab(1), fx.dab(0), fx.dab(1)}); // fanned out over two channels
    handOver({fx.dab(0), fx.dab(0), fx.dab(0)});
    handOver({fx.dab(0), fx.dab(0)}); // the same stroke, a later frame
    handOver({fx.dab(0), mirrored, fx.dab(0), elsewhere, fx.dab(0)});
    handOver({nextStroke, nextStroke});
    const std::vector<StrokeRecord>& records = fx.records();
    ASSERT_EQ(records.size(), opOfRecord.size());

    std::set<std::set<size_t>> live;
    for (const auto& [begin, end] : render::liveDraws(state.paintOps, state.paintOpGroups)) {
        std::set<size_t> draw;
        for (size_t op = begin; op < end; ++op)
            if (state.paintOps[op].layerId == fx.layerId)
                draw.insert(op);
        if (!draw.empty())
            live.insert(draw);
    }
    std::vector<size_t> all(records.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    const std::vector<size_t> order = render::replayOrder(records, all);
    std::set<std::set<size_t>> replayed;
    for (size_t p = 0; p < order.size();) {
        std::set<size_t> batch = {opOfRecord[order[p]]};
        size_t q = p + 1;
        for (; q < order.size() && render::sameReplayBatch(records[order[p]], records[order[q]]); ++q)
            batch.insert(opOfRecord[order[q]]);
        replayed.insert(batch);
        p = q;
    }
    EXPECT_EQ(replayed, live);
    EXPECT_EQ(live.size(), 11u);
}

TEST(StrokeRecordingTest, StampKindOfTipIds)
{
    const std::pair<const char*, int> cases[] = {
        {"procedural/circle", 0}, {"procedural/square", 1}, {"procedural/hexagon", 2}, {"alpha/1", 3},
        {"image/12abc", 3},       {"alpha/", 0},            {"image", 0},              {"", 0},
        {"procedural/star", 0},   {"Alpha/1", 0},           {"xalpha/1", 0},
    };
    for (const auto& [tip, kind] : cases)
        EXPECT_EQ(stampKindForTip(tip), kind) << tip;
}
