/*
 * Pins down when checkStrokeRecord lets a record be painted and when its clip mask may be used.
 * The two answers are independent: a missing target or a non-finite value in a field that is in
 * use stops the painting, while a badly sized clip mask only costs the record its clip. Both tests
 * walk a table, building a new record for each row and checking it against a small document.
 */
#include "render/StrokeRecordCheck.h"

#include "model/Layer.h"
#include "model/TextureSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace tsln::render {
namespace {

// A masked layer with one entry that can be painted (id 3) and one that cannot (id 4), beside a
// layer without a mask.
struct Document
{
    TextureSet set;
    Layer masked;
    Layer plain;

    Document()
    {
        // Two channels make 1 the last valid index; the rows below try 1, 2 and -1.
        set.channels.resize(2);
        masked.id = 1;
        LayerMask mask;
        MaskEntry paint;
        paint.id = 3;
        paint.kind = MaskEntryKind::Paint;
        MaskEntry generator;
        generator.id = 4;
        generator.kind = MaskEntryKind::Generator;
        mask.stack = {paint, generator};
        masked.mask = mask;
        plain.id = 2;
    }
};

// One damaged field per row, on a record that is otherwise valid for the masked layer.
TEST(StrokeRecordCheckTest, RecordsNamingAbsentTargetsOrCarryingNonFiniteValuesAreNotPainted)
{
    // Static constants can be named inside the lambdas below without being captured.
    static constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    static constexpr float inf = std::numeric_limits<float>::infinity();
    struct Row
    {
        const char* damage;
        std::function<void(StrokeRecord&)> apply;
        bool paint;
    };
    // Some fields count only under a flag, and the rows show both sides: an infinite previous
    // position fails only with hasPrevWorldPos, and a NaN matrix only with hasCamera. Channel 77
    // passes because toMask makes the layer's mask the target. Entry 4 fails for its kind, entry
    // 4000 because the mask has no such id.
    const Row rows[] = {
        {"none", [](StrokeRecord&) {}, true},
        {"the last channel", [](StrokeRecord& r) { r.channel = 1; }, true},
        {"channel past the set's", [](StrokeRecord& r) { r.channel = 2; }, false},
        {"negative channel", [](StrokeRecord& r) { r.channel = -1; }, false},
        {"mask base", [](StrokeRecord& r) { r.toMask = true; r.channel = 77; }, true},
        {"Paint mask entry", [](StrokeRecord& r) { r.toMask = true; r.maskEntryId = 3; }, true},
        {"generator mask entry", [](StrokeRecord& r) { r.toMask = true; r.maskEntryId = 4; }, false},
        {"unknown mask entry", [](StrokeRecord& r) { r.toMask = true; r.maskEntryId = 4000; }, false},
        {"NaN position", [](StrokeRecord& r) { r.worldPos[1] = nan; }, false},
        {"infinite previous position", [](StrokeRecord& r) { r.hasPrevWorldPos = true; r.prevWorldPos[0] = inf; }, false},
        {"unused previous position", [](StrokeRecord& r) { r.prevWorldPos[0] = inf; }, true},
        {"NaN world radius", [](StrokeRecord& r) { r.radius3D = nan; }, false},
        {"infinite UV radius", [](StrokeRecord& r) { r.radiusUV = inf; }, false},
        {"NaN screen radius", [](StrokeRecord& r) { r.radiusPx = nan; }, false},
        {"NaN UV", [](StrokeRecord& r) { r.uv[0] = nan; }, false},
        {"NaN opacity", [](StrokeRecord& r) { r.opacity = nan; }, false},
        {"NaN colour", [](StrokeRecord& r) { r.color[2] = nan; }, false},
        {"infinite rotation", [](StrokeRecord& r) { r.rotation = -inf; }, false},
        {"NaN drag", [](StrokeRecord& r) { r.dragDirY = nan; }, false},
        {"NaN camera matrix", [](StrokeRecord& r) { r.hasCamera = true; r.viewProj[7] = nan; }, false},
        {"infinite camera position", [](StrokeRecord& r) { r.hasCamera = true; r.cameraPos[2] = inf; }, false},
        {"NaN matrix without the camera flag", [](StrokeRecord& r) { r.viewProj[7] = nan; }, true},
    };
    const Document doc;
    for (const Row& row : rows) {
        StrokeRecord record;
        // Gives every row a valid channel to start from, so a rejection comes from the row's own
        // change.
        record.channel = 0;
        row.apply(record);
        EXPECT_EQ(checkStrokeRecord(record, doc.set, doc.masked, 16384).paint, row.paint) << row.damage;
    }

    // Same target as the "mask base" row, but this layer has no mask to receive it.
    StrokeRecord maskRecord;
    maskRecord.toMask = true;
    EXPECT_FALSE(checkStrokeRecord(maskRecord, doc.set, doc.plain, 16384).paint) << "a layer without a mask";
}

TEST(StrokeRecordCheckTest, ClipMasksNeedASideWithinLimitsAndExactlySideSquaredBytes)
{
    struct Row
    {
        const char* name;
        int64_t bytes;
        int32_t side;
        int32_t maxTexture;
        bool useClip;
    };
    // Side 0 with no bytes and side -4 with 16 bytes both satisfy side x side == bytes, so the
    // side needs its own lower bound. The 8 x 8 mask has its full 64 bytes and fails only on the
    // limit of 4. A limit of 1 << 30 keeps the texture size out of play for the two largest sides.
    const Row rows[] = {
        {"4 x 4", 16, 4, 16384, true},
        {"1 x 1", 1, 1, 16384, true},
        {"too few bytes", 15, 4, 16384, false},
        {"too many bytes", 17, 4, 16384, false},
        {"side 0", 0, 0, 16384, false},
        {"negative side", 16, -4, 16384, false},
        {"beyond the GL limit", 64, 8, 4, false},
        // 65536^2 wraps to 0 in 32 bits; with no bytes it would pass a 32-bit check.
        {"side whose square wraps in 32 bits", 0, 65536, 1 << 30, false},
        {"beyond 8192", 1, 8193, 1 << 30, false},
    };
    const Document doc;
    for (const Row& row : rows) {
        StrokeRecord record;
        record.channel = 0;
        // Byte count and side are set separately so that a row can make them disagree.
        record.fillIslandMask.assign(size_t(row.bytes), 255);
        record.fillIslandMaskSize = row.side;
        const RecordCheck check = checkStrokeRecord(record, doc.set, doc.masked, row.maxTexture);
        EXPECT_TRUE(check.paint) << row.name << ": a bad clip leaves the record painted without it";
        EXPECT_EQ(check.useClip, row.useClip) << row.name;
    }
}

} // namespace
} // namespace tsln::render
