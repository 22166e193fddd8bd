// Stroke records: the short keys, what is left out at defaults, and lenient reading.
#include "io/ProjectIO.h"

#include "JsonFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tsln;
using namespace tsln::ProjectIO;
using tsln::test::jsonKeys;
using tsln::test::jsonObject;

namespace {

// Overloads the helper for JSON objects with one for whole records. The qualified call inside
// reaches the JSON helper, so values pass through real text and not just through QJsonObject in
// memory.
StrokeRecord throughText(const StrokeRecord& r)
{
    return strokeRecordFromJson(test::throughText(strokeRecordToJson(r)));
}

// A new stroke field should be set here to a value away from its default; otherwise the round trip
// passes even when the field is never written. toMask stays false, and the test makes the mask
// variant itself.
StrokeRecord everyFieldSet()
{
    StrokeRecord r;
    // The slot must be -1 for the round trip to compare equal, because a record read with its
    // channel kind comes back without a slot.
    r.channel = -1;
    r.channelKind = ChannelKind::Emissive;
    // Above the signed 32-bit maximum, so the id must be handled as unsigned all the way.
    r.maskEntryId = 4000000001u;
    // One third has no short decimal form, so it shows whether enough digits are written to
    // restore the same float.
    r.worldPos = {1.5f, -2.25f, 1.0f / 3.0f};
    r.prevWorldPos = {0.1f, 0.2f, 0.3f};
    r.hasPrevWorldPos = true;
    r.paintThrough = true;
    r.color = {0.1f, 0.2f, 0.3f, 0.4f};
    r.radius3D = 0.05f;
    r.hardness = 0.7f;
    r.opacity = 0.6f;
    r.hasCamera = true;
    // Runs from -2.0 at index 0 to 3.55 at index 15. The sixteen values all differ, so a
    // transposed or shortened matrix fails.
    for (int i = 0; i < 16; ++i)
        r.viewProj[size_t(i)] = float(i) * 0.37f - 2.0f;
    r.cameraPos = {3.0f, 4.0f, 5.0f};
    r.doMasking = r.erase = r.smooth = r.smudge = r.smudgeCarry = true;
    r.smudgeStrength = 0.4f;
    r.smudgeMixMode = 3;
    r.smoothRadius = 7;
    r.smoothRadiusRel = 7.0f / 512.0f;
    r.smoothStrength = 0.5f;
    r.falloff = 7;
    r.strokeId = 99;
    r.rotation = 45.0f;
    r.dragDirX = 0.6f;
    r.dragDirY = -0.8f;
    // Kind 3 is needed for stampRef below to survive: the reader drops the reference for kind 2,
    // for example.
    r.stampKind = 3;
    r.useUvDistance = 1;
    r.radiusPx = 12.5f;
    r.uv = {0.25f, 0.75f};
    r.radiusUV = 0.01f;
    r.viewportPxW = 1920;
    r.viewportPxH = 1080;
    r.stampRef = "alpha/scratches_01";
    // The mask must hold side times side bytes, 3 * 3 = 9 here, or the reader refuses it.
    r.fillIslandMaskSize = 3;
    r.fillIslandMask = {0, 1, 0, 1, 255, 1, 0, 1, 0};
    r.liveBatchStart = true;
    return r;
}

// The key lists are exact, so a new key written at its default value fails this test. The camera
// adds cp and vp as a pair.
TEST(ProjectIOStrokeTest, DefaultRecordsCarryOnlyTheMandatoryKeys)
{
    StrokeRecord channelDab;
    channelDab.channel = 2;
    EXPECT_EQ(jsonKeys(strokeRecordToJson(channelDab)),
              (QStringList{"c", "ch", "ck", "h", "hpwp", "m", "o", "pwp", "r", "wp"}));
    channelDab.hasCamera = true;
    EXPECT_EQ(jsonKeys(strokeRecordToJson(channelDab)),
              (QStringList{"c", "ch", "ck", "cp", "h", "hpwp", "m", "o", "pwp", "r", "vp", "wp"}));

    StrokeRecord maskDab;
    maskDab.toMask = true;
    maskDab.channel = 4;
    const QJsonObject o = strokeRecordToJson(maskDab);
    // The ten keys of a channel dab without ck. A mask dab has no channel kind to store, and that
    // absence tells the reader to keep the slot number.
    EXPECT_EQ(o.size(), 9);
    EXPECT_FALSE(o.contains("ck"));
    const StrokeRecord back = strokeRecordFromJson(o);
    EXPECT_EQ(back.channel, 4) << "without \"ck\" the slot stays";
    EXPECT_EQ(back, maskDab);
}

// The mask variant resets channelKind to BaseColor because the kind is not written for a mask dab
// and reads back as the default; Emissive would be lost. Its slot, 1, does come back.
TEST(ProjectIOStrokeTest, EveryFieldRoundTripsThroughText)
{
    const StrokeRecord r = everyFieldSet();
    EXPECT_EQ(throughText(r), r);
    StrokeRecord mask = r;
    mask.toMask = true;
    mask.channel = 1;
    mask.channelKind = ChannelKind::BaseColor;
    EXPECT_EQ(throughText(mask), mask);
}

// UV-view strokes and fills are texture-space dabs with the procedural circle stamp; they must
// not come back as surface dabs.
TEST(ProjectIOStrokeTest, TextureSpaceDabsKeepTheirPlacementWhateverTheStamp)
{
    StrokeRecord fill; // slot -1: a record read with its kind waits for the set to resolve it
    fill.useUvDistance = 1;
    fill.uv = {0.5f, 0.5f};
    fill.radiusUV = 8.0f;
    fill.falloff = 5;
    fill.fillIslandMaskSize = 2;
    fill.fillIslandMask = {0, 1, 1, 0};
    const QJsonObject o = strokeRecordToJson(fill);
    EXPECT_TRUE(o.contains("sp") && o.contains("su") && o.contains("ruv"));
    // With stamp kind 0 the sk key is left out, so neither writer nor reader may make the
    // placement keys depend on it.
    EXPECT_FALSE(o.contains("sk"));
    EXPECT_EQ(throughText(fill), fill);

    // Older documents hold the three keys only beside a non-zero stamp kind.
    const StrokeRecord old = strokeRecordFromJson(jsonObject(R"({"ch": 0, "sk": 1, "sp": 1, "su": [0.2, 0.3],
        "ruv": 0.05, "rpx": 9, "vpw": 800, "vph": 600})"));
    EXPECT_EQ(old.useUvDistance, 1);
    EXPECT_EQ(old.uv, (std::array<float, 2>{0.2f, 0.3f}));
    EXPECT_FLOAT_EQ(old.radiusUV, 0.05f);
    EXPECT_EQ(old.viewportPxW, 800);
}

// A smudge gathers back along the drag over its radius in screen pixels, whatever the stamp: a
// circle-tipped smudge dab keeps that radius and its screen's size.
TEST(ProjectIOStrokeTest, SmudgeDabsKeepTheirScreenSizeWhateverTheStamp)
{
    StrokeRecord smudge; // slot -1: a record read with its kind waits for the set to resolve it
    smudge.hasCamera = true;
    // The smudge flag, not the stamp kind, is what keeps the screen sizes here: a plain record
    // with rpx and vpw but no sk reads both as 0, as a case in the next test shows.
    smudge.doMasking = smudge.smudge = true;
    smudge.radiusPx = 17.5f;
    smudge.viewportPxW = 875;
    smudge.viewportPxH = 764;
    smudge.dragDirX = 1.0f;
    const QJsonObject o = strokeRecordToJson(smudge);
    EXPECT_FALSE(o.contains("sk"));
    EXPECT_TRUE(o.contains("rpx") && o.contains("vpw") && o.contains("vph"));
    EXPECT_EQ(throughText(smudge), smudge);
}

// Each case reads one small object and checks the fields it affects. Colours show how fine the
// rules are: a component missing at the end stays 1, while one present but not a number reads as
// 0.
TEST(ProjectIOStrokeTest, ReadsLenientlyAndBoundsWhatSizesBuffers)
{
    // Sixteen bytes fit a side of 4 exactly. A side of 5 would need 25, so the same data is
    // refused there, and without fisz as well.
    const QByteArray sixteen(16, '\x01');
    const QString fis16 = QString::fromLatin1(sixteen.toBase64());
    struct Case
    {
        QString json;
        std::function<void(const StrokeRecord&)> check;
    };
    const Case cases[] = {
        {R"({"ch": 3, "ck": "Height"})", [](auto& r) { EXPECT_EQ(r.channel, -1); EXPECT_EQ(r.channelKind, ChannelKind::Height); }},
        {R"({"ch": 3})", [](auto& r) { EXPECT_EQ(r.channel, 3); EXPECT_EQ(r.channelKind, ChannelKind::BaseColor); }},
        {R"({"ch": 3, "ck": 5})", [](auto& r) { EXPECT_EQ(r.channel, -1); EXPECT_EQ(r.channelKind, ChannelKind::BaseColor); }},
        {R"({"vp": [2,2,2,2,2,2,2,2,2,2,2,2,2,2,2], "cp": [1,2,3]})", [](auto& r) {
             // Fifteen numbers are no matrix. The camera is then dropped as a whole, including a
             // position that is valid by itself.
             EXPECT_FALSE(r.hasCamera);
             EXPECT_EQ(r.viewProj, StrokeRecord().viewProj);
             EXPECT_EQ(r.cameraPos, (std::array<float, 3>{0, 0, 0}));
         }},
        {R"({"vp": [2,2,2,2,2,"x",2,2,2,2,2,2,2,2,2,"y"], "cp": [1,2,3]})", [](auto& r) {
             // With sixteen entries the camera counts even if some are not numbers. Indices 5 and
             // 15 lie on the diagonal of a 4x4 matrix, and the bad entries there read as 1.
             EXPECT_TRUE(r.hasCamera);
             EXPECT_EQ(r.viewProj[0], 2.0f);
             EXPECT_EQ(r.viewProj[5], 1.0f);
             EXPECT_EQ(r.viewProj[15], 1.0f);
             EXPECT_EQ(r.cameraPos, (std::array<float, 3>{1, 2, 3}));
         }},
        {R"({"c": [0.5]})", [](auto& r) { EXPECT_EQ(r.color, (std::array<float, 4>{0.5f, 1, 1, 1})); }},
        {R"({"c": [0.5, "x"]})", [](auto& r) { EXPECT_EQ(r.color, (std::array<float, 4>{0.5f, 0, 1, 1})); }},
        {R"({"fp": "Linear"})", [](auto& r) { EXPECT_EQ(r.falloff, 4); }},
        {R"({"fp": 5})", [](auto& r) { EXPECT_EQ(r.falloff, 5); }},
        {R"({"fp": "linear"})", [](auto& r) { EXPECT_EQ(r.falloff, 0); }},
        {R"({"smr": 3.5, "smus": "x", "o": "y"})", [](auto& r) {
             // An integer field given 3.5 falls back to its default, 2, and is not rounded. Ids
             // follow other rules: 4294967297 is 2^32 + 1 and wraps to 1, while 2.5 and the text
             // "12" give 0.
             EXPECT_EQ(r.smoothRadius, 2);
             EXPECT_EQ(r.smudgeStrength, 1.0f);
             EXPECT_EQ(r.opacity, 1.0f);
         }},
        {R"({"sid": 4294967297, "me": 2.5})", [](auto& r) { EXPECT_EQ(r.strokeId, 1u); EXPECT_EQ(r.maskEntryId, 0u); }},
        {R"({"sid": "12"})", [](auto& r) { EXPECT_EQ(r.strokeId, 0u); }},
        {R"({"sk": 3, "sr": "alpha/dots"})", [](auto& r) { EXPECT_EQ(r.stampRef, "alpha/dots"); }},
        {R"({"sk": 2, "sr": "alpha/dots", "rpx": 4, "vpw": 10})", [](auto& r) {
             // The stamp reference is dropped for kind 2, although the pixel sizes are read for
             // this kind.
             EXPECT_TRUE(r.stampRef.empty());
             EXPECT_EQ(r.radiusPx, 4.0f);
             EXPECT_EQ(r.viewportPxW, 10);
         }},
        {R"({"rpx": 4, "vpw": 10})", [](auto& r) { EXPECT_EQ(r.radiusPx, 0.0f); EXPECT_EQ(r.viewportPxW, 0); }},
        {QStringLiteral(R"({"fis": "%1", "fisz": 4})").arg(fis16), [](auto& r) {
             EXPECT_EQ(r.fillIslandMaskSize, 4);
             EXPECT_EQ(r.fillIslandMask, std::vector<uint8_t>(16, 1));
         }},
        {QStringLiteral(R"({"fis": "%1", "fisz": 5})").arg(fis16), [](auto& r) {
             EXPECT_EQ(r.fillIslandMaskSize, 0);
             EXPECT_TRUE(r.fillIslandMask.empty());
         }},
        {QStringLiteral(R"({"fis": "%1"})").arg(fis16), [](auto& r) { EXPECT_EQ(r.fillIslandMaskSize, 0); }},
        // 65536 squared wraps to 0 in 32 bits: an empty mask must not pass as that size.
        {R"({"fis": "", "fisz": 65536})", [](auto& r) { EXPECT_EQ(r.fillIslandMaskSize, 0); }},
        {R"({"fis": "", "fisz": -1})", [](auto& r) { EXPECT_EQ(r.fillIslandMaskSize, 0); }},
        {R"({"fis": "AA==", "fisz": 1})", [](auto& r) { EXPECT_EQ(r.fillIslandMaskSize, 1); }},
        {R"({"lb": true})", [](auto& r) { EXPECT_TRUE(r.liveBatchStart); }},
        {R"({"lb": 1})", [](auto& r) { EXPECT_FALSE(r.liveBatchStart); }},
    };
    for (const Case& c : cases) {
        // Names the JSON in a failure message, since the lambdas alone do not tell which case
        // failed.
        SCOPED_TRACE(c.json.toStdString());
        c.check(strokeRecordFromJson(jsonObject(c.json.toUtf8().constData())));
    }

    // An island side above the largest texture is refused before anything is decoded for it.
    QJsonObject huge;
    // The data has exactly the size that fisz asks for, so only the limit on the side can refuse
    // it. The cast makes the multiplication run in qsizetype and not in int.
    huge["fisz"] = kMaxIslandMaskSide + 1;
    huge["fis"] = QString::fromLatin1(QByteArray(qsizetype(kMaxIslandMaskSide + 1) * (kMaxIslandMaskSide + 1), '\0').toBase64());
    EXPECT_EQ(strokeRecordFromJson(huge).fillIslandMaskSize, 0);
}

TEST(ProjectIOStrokeTest, DefaultOptionalValuesAreLeftOutAndNaNIsWritten)
{
    StrokeRecord r;
    r.stampKind = 1;
    // A stamp kind other than 0 brings rpx along even at its default of 0, while the viewport
    // sizes appear only when set.
    QJsonObject o = strokeRecordToJson(r);
    EXPECT_TRUE(o.contains("sk") && o.contains("rpx"));
    EXPECT_FALSE(o.contains("vpw") || o.contains("vph") || o.contains("sr"));
    r.stampKind = 3; // alpha stamp without an id
    EXPECT_FALSE(strokeRecordToJson(r).contains("sr"));
    StrokeRecord nan;
    nan.rotation = std::nanf("");
    // NaN compares unequal to every number, the default included, so it counts as changed. Only
    // the presence of the key is checked, as JSON has no number for NaN.
    EXPECT_TRUE(strokeRecordToJson(nan).contains("rot"));
    StrokeRecord emptyMask;
    // A side of 4 without its 16 bytes describes no mask, so nothing is written for it.
    emptyMask.fillIslandMaskSize = 4;
    EXPECT_FALSE(strokeRecordToJson(emptyMask).contains("fis"));
}

} // namespace
