// Enumeration names, vectors, numbers and ids shared by every document object.
#include "io/ProjectIO.h"

#include "JsonFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tsln;
using namespace tsln::ProjectIO;
using tsln::test::jsonObject;

namespace {

// Each loop casts the numbers from 0 up to the count, writes the name and reads it back, so it
// needs enumerators without gaps. Two values sharing one name would fail here, since the reader
// can return only one of them.
TEST(ProjectIONamesTest, EveryValueRoundTripsAndOutOfRangeValuesWriteTheFallback)
{
    for (int v = 0; v < kChannelKindCount; ++v)
        EXPECT_EQ(int(channelKindFromStr(channelKindToStr(ChannelKind(v)))), v);
    for (int v = 0; v < kChannelFormatCount; ++v)
        EXPECT_EQ(int(channelFormatFromStr(channelFormatToStr(ChannelFormat(v)))), v);
    for (int v = 0; v < kBlendModeCount; ++v)
        EXPECT_EQ(int(blendModeFromStr(blendModeToStr(BlendMode(v)))), v);
    // Falloffs are plain integers, so the bound is written out: 7 is the last one with a name, and
    // 8 gets the fallback checked below.
    for (int v = 0; v < 8; ++v)
        EXPECT_EQ(brushFalloffFromStr(brushFalloffToStr(v)), v);
    for (int v = 0; v < kBakedMapCount; ++v)
        EXPECT_EQ(int(bakedMapFromStr(bakedMapToStr(BakedMap(v)))), v);
    EXPECT_EQ(bakedMapStatusFromStr(bakedMapStatusToStr(BakedMapStatus::Baked)), BakedMapStatus::Baked);
    EXPECT_EQ(bakedMapStatusFromStr(bakedMapStatusToStr(BakedMapStatus::NotBaked)), BakedMapStatus::NotBaked);

    EXPECT_EQ(channelKindToStr(ChannelKind(8)), "BaseColor");
    EXPECT_EQ(channelKindToStr(ChannelKind(-1)), "BaseColor");
    EXPECT_EQ(channelKindToStr(ChannelKind::AmbientOcclusion), "AO");
    // The fallback is spelled "RGBA8" while the real value is written "rgba8". Both read back as
    // the same format, the first only because an unknown name also ends there.
    EXPECT_EQ(channelFormatToStr(ChannelFormat(12)), "RGBA8");
    EXPECT_EQ(channelFormatToStr(ChannelFormat::R8), "r8");
    EXPECT_EQ(channelFormatToStr(ChannelFormat::RGBA8), "rgba8");
    EXPECT_EQ(blendModeToStr(BlendMode(25)), "Normal");
    EXPECT_EQ(blendModeToStr(BlendMode::LinearDodge), "LinearDodge");
    EXPECT_EQ(blendModeToStr(BlendMode::PassThrough), "PassThrough");
    EXPECT_EQ(brushFalloffToStr(8), "Smooth");
    EXPECT_EQ(brushFalloffToStr(7), "InvSquare");
    // The fallback for baked maps is not the first value: "Curvature" reads as 3, and so does any
    // unknown name.
    EXPECT_EQ(bakedMapToStr(BakedMap(7)), "Curvature");
}

TEST(ProjectIONamesTest, ReadingIsExactAndCaseSensitive)
{
    struct Case
    {
        QString name;
        int channelKind, channelFormat, blend, falloff, baked;
    };
    // Every name goes through all five readers, so a row also shows what the readers that don't
    // know it return: 0, 11, 0, 0 and 3 in column order. "Normal" is known to three of them; its
    // blend value 0 equals the fallback, while kind 3 and map 0 do not.
    const Case cases[] = {
        {"AO", 7, 11, 0, 0, 2},
        {"AmbientOcclusion", 0, 11, 0, 0, 3},
        {"ao", 0, 11, 0, 0, 3},
        {"", 0, 11, 0, 0, 3},
        {"Normal", 3, 11, 0, 0, 0},
        {"normal", 0, 11, 0, 0, 3},
        {"Curvature", 0, 11, 0, 0, 3},
        {"L16F", 0, 2, 0, 0, 3},
        {"l8", 0, 11, 0, 0, 3},
        {"r16f", 0, 10, 0, 0, 3},
        {"R16F", 0, 11, 0, 0, 3},
        {"RGBA8", 0, 11, 0, 0, 3},
        {"sRGB8", 0, 8, 0, 0, 3},
        {"PinLight", 0, 11, 18, 0, 3},
        {"Linear", 0, 11, 0, 4, 3},
        {"linear", 0, 11, 0, 0, 3},
        {"MaterialID", 0, 11, 0, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(int(channelKindFromStr(c.name)), c.channelKind);
        EXPECT_EQ(int(channelFormatFromStr(c.name)), c.channelFormat);
        EXPECT_EQ(int(blendModeFromStr(c.name)), c.blend);
        EXPECT_EQ(brushFalloffFromStr(c.name), c.falloff);
        EXPECT_EQ(int(bakedMapFromStr(c.name)), c.baked);
    }
    EXPECT_EQ(bakedMapStatusFromStr("baked"), BakedMapStatus::NotBaked);
}

TEST(ProjectIONamesTest, VectorsFillListsAndNumbersReadLeniently)
{
    // The numbers sit at the edges: 3000000000 is above the largest int32, "neg" is exactly the
    // smallest, and "idWide" is 4294967296 + 5.
    const QJsonObject o = jsonObject(R"({"one": [1], "mixed": [1, "x", 3, 4], "text": "abc",
        "fills": [[1, 2], "x", [1, 2, 3, 4, 5]], "whole": 7, "frac": 7.5, "big": 3000000000,
        "neg": -2147483648, "flag": true, "id": 4294967295, "idText": "12", "idWide": 4294967301,
        "idBool": true, "idJunk": "12a", "idArray": [1]})");
    using V3 = std::array<float, 3>;
    // A component past the end of the array keeps the fallback, but one that is present and not a
    // number becomes 0, and extra components are dropped. A value that is no array gives the whole
    // fallback.
    EXPECT_EQ(vec3FromJson(o["one"], V3{5, 6, 7}), (V3{1, 6, 7}));
    EXPECT_EQ(vec3FromJson(o["mixed"], V3{5, 6, 7}), (V3{1, 0, 3}));
    EXPECT_EQ(vec3FromJson(o["text"], V3{5, 6, 7}), (V3{5, 6, 7}));
    EXPECT_EQ(vec3FromJson(o["missing"], V3{5, 6, 7}), (V3{5, 6, 7}));
    using V4 = std::array<float, 4>;
    // Here missing components are 0. The entry that is no array stays as a zero fill instead of
    // being skipped, so the fills after it keep their positions.
    EXPECT_EQ(channelFillsFromJson(o["fills"]), (std::vector<V4>{{1, 2, 0, 0}, {0, 0, 0, 0}, {1, 2, 3, 4}}));
    EXPECT_TRUE(channelFillsFromJson(o["text"]).empty());

    // Only a whole number within int32 is accepted. 7.5 is not truncated and 3000000000 is not
    // clamped; both give the fallback.
    EXPECT_EQ(intFromJson(o["whole"], -1), 7);
    EXPECT_EQ(intFromJson(o["frac"], -1), -1);
    EXPECT_EQ(intFromJson(o["big"], -1), -1);
    EXPECT_EQ(intFromJson(o["neg"], -1), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(intFromJson(o["text"], -1), -1);
    EXPECT_EQ(realFromJson(o["frac"], 0), 7.5);
    EXPECT_EQ(realFromJson(o["flag"], 0.25), 0.25);
    EXPECT_TRUE(boolFromJson(o["flag"], false));
    EXPECT_TRUE(boolFromJson(o["whole"], true)) << "a number is not a boolean";
    EXPECT_EQ(stringFromJson(o["whole"]), QString());

    EXPECT_EQ(idFromJson(o["id"]), 4294967295u);
    EXPECT_EQ(idFromJson(o["idText"]), 12u);
    // Ids wrap at 32 bits instead of being refused, so 4294967301 becomes 5. Text must be a number
    // in full: "12" is accepted, "12a" gives 0.
    EXPECT_EQ(idFromJson(o["idWide"]), 5u);
    EXPECT_EQ(idFromJson(o["idBool"]), 1u);
    EXPECT_EQ(idFromJson(o["idJunk"]), 0u);
    EXPECT_EQ(idFromJson(o["idArray"]), 0u);
    EXPECT_EQ(idFromJson(o["missing"]), 0u);

    // Single-precision values are written widened, not rounded to fewer digits.
    const float third = 1.0f / 3.0f;
    const QJsonArray written = vec4ToJson({third, 0.1f, -0.0f, 1e-30f});
    EXPECT_EQ(float(written[0].toDouble()), third);
    // The double nearest 0.1 differs from 0.1f widened, so writing a shortened 0.1 would fail this
    // comparison.
    EXPECT_EQ(written[1].toDouble(), double(0.1f));
    EXPECT_EQ(vec3ToJson({1, 2, 3}).size(), 3);
}

} // namespace
