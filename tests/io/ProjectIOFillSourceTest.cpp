// Texture references, channel states, sampling and pre-lit parameters of fills.
#include "io/ProjectIO.h"

#include "JsonFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tsln;
using namespace tsln::ProjectIO;
using tsln::test::jsonKeys;
using tsln::test::jsonObject;
using tsln::test::throughText;

namespace {

// Checks the JSON form of what a fill is made of. Values are written, mostly passed through JSON
// text, read back and compared, and the written keys are compared by name because leaving a key
// out is part of the format. Hand-written documents then show what the reader does with missing,
// mistyped or older keys. The references built here carry both a mesh map and an image id whatever
// their kind, so the tests can see which of the two is dropped.
TextureRef makeRef(TextureRef::Kind kind, TextureRef::ColorSpace space, bool flip)
{
    TextureRef r;
    r.kind = kind;
    r.channel = 4;
    r.colorSpace = space;
    r.normalFlipGL = flip;
    r.bake = BakedMap::AO;
    r.imageAssetId = 4294967295u;
    return r;
}

TEST(ProjectIOFillSourceTest, TextureReferencesWriteOnlyWhatTheirKindUses)
{
    using K = TextureRef::Kind;
    using S = TextureRef::ColorSpace;
    // The expected keys stand in alphabetical order, the order in which QJsonObject keeps them.
    struct Case
    {
        TextureRef ref;
        QStringList keys;
    };
    // Kind and channel are written for every reference, while a color space of Auto and an unset
    // flip flag are left out. A kind without an enumerator, K(7), gets neither a mesh map nor an
    // image id.
    const Case cases[] = {
        {makeRef(K::Bake, S::Auto, false), {"bake", "channel", "kind"}},
        {makeRef(K::Image, S::Auto, false), {"channel", "imageAssetId", "kind"}},
        {makeRef(K::Image, S::Raw, true), {"channel", "colorSpace", "imageAssetId", "kind", "normalFlipGL"}},
        {makeRef(K::Bake, S::sRGB, false), {"bake", "channel", "colorSpace", "kind"}},
        {makeRef(K::Bake, S::Linear, true), {"bake", "channel", "colorSpace", "kind", "normalFlipGL"}},
        {makeRef(K(7), S::Auto, false), {"channel", "kind"}},
    };
    for (const Case& c : cases) {
        const QJsonObject o = throughText(textureRefToJson(c.ref));
        EXPECT_EQ(jsonKeys(o), c.keys);
        const TextureRef back = textureRefFromJson(o);
        TextureRef expected = c.ref;
        // The field a kind does not use comes back as its default.
        if (c.ref.kind != K::Image)
            expected.imageAssetId = 0;
        if (c.ref.kind != K::Bake)
            expected.bake = BakedMap::Curvature;
        // For K(7) both conditions above hold as well, so it comes back as a Bake reference with
        // the default map and no image, and only its channel is kept.
        if (c.ref.kind != K::Image && c.ref.kind != K::Bake)
            expected.kind = K::Bake;
        EXPECT_EQ(back, expected);
    }
    // S(9) is not Auto, so the key is written, but the name stored under it is the fallback.
    EXPECT_EQ(textureRefToJson(makeRef(K::Bake, S(9), false))["colorSpace"].toString(), "Auto");

    const TextureRef lower = textureRefFromJson(jsonObject(R"({"kind": "image", "imageAssetId": 3, "colorSpace": "raw"})"));
    // Names are matched with their case, so "image" and "raw" count as unknown and fall back to
    // Bake and Auto.
    EXPECT_EQ(lower.kind, K::Bake);
    EXPECT_EQ(lower.imageAssetId, 3u) << "read whatever the kind";
    EXPECT_EQ(lower.colorSpace, S::Auto);
    EXPECT_EQ(textureRefFromJson(QJsonObject()), TextureRef());
    EXPECT_EQ(textureRefFromJson(jsonObject(R"({"bake": "Nope"})")).bake, BakedMap::Curvature);
}

TEST(ProjectIOFillSourceTest, ChannelStatesOverwriteTheOwnersSlotsAsFarAsTheArrayReaches)
{
    ChannelLayerState texture;
    texture.enabled = false;
    texture.source = ChannelLayerState::Texture;
    texture.texture = makeRef(TextureRef::Kind::Image, TextureRef::ColorSpace::Linear, true);
    ChannelLayerState constant;
    constant.source = ChannelLayerState::Constant;
    constant.texture.bake = BakedMap::Position; // not written: a constant source keeps its slot's reference
    const QJsonArray written = channelStatesToJson({texture, constant});
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(jsonKeys(written[0].toObject()), (QStringList{"enabled", "source", "texture"}));
    // A constant source is not named in the file, which is why the slot that receives this element
    // below keeps its own source.
    EXPECT_EQ(jsonKeys(written[1].toObject()), (QStringList{"enabled"}));

    ChannelLayerState slot;
    slot.source = ChannelLayerState::Texture;
    slot.texture.bake = BakedMap::Thickness;
    std::vector<ChannelLayerState> states{ChannelLayerState(), slot, ChannelLayerState()};
    // The elements are laid over existing slots by index, so the owner must size the vector first.
    // Here two elements meet three slots.
    channelStatesArrayFromJson(written, states);
    ChannelLayerState expected = texture;
    expected.texture.bake = BakedMap::Curvature; // an image reference does not write its mesh map
    EXPECT_EQ(states[0], expected);
    EXPECT_TRUE(states[1].enabled);
    EXPECT_EQ(states[1].source, ChannelLayerState::Texture) << "no \"source\": the slot keeps its own";
    EXPECT_EQ(states[1].texture.bake, BakedMap::Thickness);
    EXPECT_EQ(states[2], ChannelLayerState()) << "beyond the array the default stays";

    // Extra elements are ignored; a non-object element reads as {}; older keys apply only
    // without "texture"; a "texture" that is not an object still replaces the reference.
    const QJsonObject doc = jsonObject(R"({"a": [
        {"textureSource": "AO", "textureChannel": 2, "enabled": false},
        7,
        {"source": "Other", "texture": 5, "textureSource": "AO"},
        {"source": "Texture"}]})");
    std::vector<ChannelLayerState> three(3);
    // Starts as disabled so that the effect of the element 7 can be seen: it reads as {}, and a
    // missing "enabled" means true, not the slot's earlier value.
    three[1].enabled = false;
    // Source and channel start away from their defaults so that the checks below can tell a
    // replaced slot from an untouched one.
    three[2].source = ChannelLayerState::Texture;
    three[2].texture.channel = 3;
    channelStatesArrayFromJson(doc["a"].toArray(), three);
    EXPECT_FALSE(three[0].enabled);
    // The older keys fill in the reference but do not switch the source, which stays as the slot
    // had it.
    EXPECT_EQ(three[0].source, ChannelLayerState::Constant);
    EXPECT_EQ(three[0].texture.kind, TextureRef::Kind::Bake);
    EXPECT_EQ(three[0].texture.bake, BakedMap::AO);
    EXPECT_EQ(three[0].texture.channel, 2);
    EXPECT_TRUE(three[1].enabled);
    // A source that is present but unknown resets the slot to Constant, whereas a missing one
    // leaves it alone.
    EXPECT_EQ(three[2].source, ChannelLayerState::Constant);
    // The channel 3 set above is gone, and the older "AO" is not used because a "texture" key
    // exists.
    EXPECT_EQ(three[2].texture, TextureRef());
}

TEST(ProjectIOFillSourceTest, SampleObjectsWriteSixKeysUnlessHardnessOrLockDiffer)
{
    SampleParams identity;
    // Even identity sampling gives a full object here; leaving it out altogether is up to the
    // owner that writes it.
    const QJsonObject six = throughText(sampleParamsToJson(identity));
    EXPECT_EQ(jsonKeys(six), (QStringList{"filter", "offset", "projection", "rotation", "scale", "wrap"}));
    EXPECT_EQ(sampleParamsFromJson(six), identity);

    SampleParams p;
    p.projection = SampleParams::Projection::Warp;
    p.scale = {2.5f, 0.125f};
    p.offset = {-0.25f, 0.3f};
    p.rotation = 33.3f;
    p.wrap = SampleParams::Clip;
    p.filter = SampleParams::Nearest;
    p.tilingLock = true;
    p.triHardness = 0.1f;
    const QJsonObject all = throughText(sampleParamsToJson(p));
    EXPECT_EQ(all["projection"].toString(), "Warp");
    // The six usual keys plus the lock and the hardness, as both differ from their defaults.
    EXPECT_EQ(all.size(), 8);
    EXPECT_EQ(sampleParamsFromJson(all), p);
    SampleParams nan;
    // NaN differs from every number, the default included, so the key is written.
    nan.triHardness = std::nanf("");
    EXPECT_TRUE(sampleParamsToJson(nan).contains("triHardness"));

    struct Case
    {
        const char* json;
        // An array that does not have exactly two elements is ignored as a whole. With two
        // elements each one falls back alone, so [2, "x"] gives {2, 1}.
        std::array<float, 2> scale;
        std::array<float, 2> offset;
        SampleParams::Projection projection;
        // Only the low eight bits of a whole number are kept, so 258 becomes 258 - 256 = 2, while
        // 1.5 is not a whole number and gives 0.
        uint8_t wrap;
    };
    const Case cases[] = {
        {R"({"scale": [2]})", {1, 1}, {0, 0}, SampleParams::Projection::UV, 0},
        {R"({"scale": [2, 2, 2]})", {1, 1}, {0, 0}, SampleParams::Projection::UV, 0},
        {R"({"scale": [2, "x"], "offset": ["x", 3]})", {2, 1}, {0, 3}, SampleParams::Projection::UV, 0},
        {R"({"projection": "triplanar", "wrap": 258})", {1, 1}, {0, 0}, SampleParams::Projection::UV, 2},
        {R"({"projection": "Cylindrical", "wrap": 1.5})", {1, 1}, {0, 0}, SampleParams::Projection::Cylindrical, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const SampleParams s = sampleParamsFromJson(jsonObject(c.json));
        EXPECT_EQ(s.scale, c.scale);
        EXPECT_EQ(s.offset, c.offset);
        EXPECT_EQ(s.projection, c.projection);
        EXPECT_EQ(s.wrap, c.wrap);
    }
}

TEST(ProjectIOFillSourceTest, PreLitParametersRoundTripAndDefaultPerKey)
{
    PreLitDiffuseParams p;
    // Above 2147483647, so the seed has to be stored and read as an unsigned or wider number.
    p.seed = 4000000000u;
    p.baseColor = {0.1f, 0.2f, 0.3f};
    p.shadowColor = {0.4f, 0.5f, 0.6f};
    p.shadowOpacity = 0.11f;
    p.shadowPower = 0.12f;
    p.aoColor = {0.7f, 0.8f, 0.9f};
    p.aoOpacity = 0.13f;
    p.aoPower = 0.14f;
    p.curvatureOpacity = 0.15f;
    p.curvatureColor = {0.21f, 0.22f, 0.23f};
    p.baseLightElevation = 10.0f;
    p.baseLightAzimuth = 20.0f;
    p.baseLightColor = {0.31f, 0.32f, 0.33f};
    p.baseLightOpacity = 0.16f;
    p.baseLightExponent = 0.17f;
    p.baseLightCount = 5;
    p.useSecondaryLight = true;
    p.secLightElevation = 30.0f;
    p.secLightAzimuth = 40.0f;
    p.secLightColor = {0.41f, 0.42f, 0.43f};
    p.secLightOpacity = 0.18f;
    p.secLightExponent = 0.19f;
    p.secLightCount = 3;
    p.useGradient = false;
    p.invertGradient = true;
    p.gradientDarkColor = {0.51f, 0.52f, 0.53f};
    p.gradientLightColor = {0.61f, 0.62f, 0.63f};
    p.darkGradientPower = 0.24f;
    p.lightGradientPower = 0.26f;
    p.contrast = -0.3f;
    p.brightness = 0.2f;
    p.saturation = 1.7f;
    const QJsonObject o = throughText(preLitToJson(p));
    // One key for each field set above. A new field should get a value there and raise this count,
    // because a field left at its default would pass the comparison even if it were never written.
    EXPECT_EQ(o.size(), 32);
    EXPECT_EQ(preLitFromJson(o), p);

    EXPECT_EQ(preLitFromJson(QJsonObject()), PreLitDiffuseParams());
    PreLitDiffuseParams red;
    red.baseColor[0] = 0.2f;
    // Only the first color component is stored, and the other two keep their defaults. A count of
    // 2.5 and a number in place of a flag also read as the defaults, so red is the only
    // difference.
    EXPECT_EQ(preLitFromJson(jsonObject(R"({"baseColor": [0.2], "baseLightCount": 2.5, "useGradient": 0})")), red);
}

} // namespace
