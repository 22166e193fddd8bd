// Mask and effect entries: every parameter set round-trips, older keys convert, malformed
// values fall back to the documented defaults.
#include "io/ProjectIO.h"

#include "JsonFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tsln;
using namespace tsln::ProjectIO;
using tsln::test::jsonKeys;
using tsln::test::jsonObject;

namespace {

// Holds the JSON form of mask and effect entries to two promises: a written entry reads back
// equal, and old or broken input reads as a fixed fallback. Two builders feed a list of sample
// entries, which the round-trip test sends through real JSON text and compares whole. That test
// also picks entries by position, so the order of the list matters. The other tests start from
// enum values without a name or from hand-written JSON, and look at single fields of what the
// writer or reader returns.
MaskEntry throughText(const MaskEntry& e)
{
    return maskEntryFromJson(test::throughText(maskEntryToJson(e)));
}

// Sets the shared fields away from what the reader falls back to, so a key lost on the way shows
// as an inequality. The caller has to pair the type with its own parameter struct, since nothing
// here ties the two together.
MaskEntry generator(GeneratorType type, MaskEntryParams params)
{
    MaskEntry e;
    e.id = 17;
    // The two escaped bytes are one non-ASCII character in UTF-8, so the comparison also covers
    // the encoding of names.
    e.name = "Gen \xc3\xa9";
    e.kind = MaskEntryKind::Generator;
    e.blend = MaskBlend::LinearLight;
    e.opacity = 0.3f;
    e.visible = false;
    e.generatorType = type;
    e.params = std::move(params);
    return e;
}

// Leaves name, opacity and visibility at their defaults, so these entries cover the default side
// of the shared fields that the generator entries move.
MaskEntry filter(FilterType type, MaskEntryParams params)
{
    MaskEntry e;
    // The largest 32-bit unsigned value, which would not survive a detour through a signed 32-bit
    // integer.
    e.id = 4294967295u;
    e.kind = MaskEntryKind::Filter;
    e.blend = MaskBlend::Replace;
    e.filterType = type;
    e.params = std::move(params);
    return e;
}

// Projection, scale and rotation make this differ from the identity, which is what gets a sampling
// object written. The lock and the hardness alone would not, and they would then be lost in the
// round trip.
SampleParams movedSampling()
{
    SampleParams s;
    s.projection = SampleParams::Projection::Triplanar;
    s.scale = {3.0f, 3.0f};
    s.rotation = 12.0f;
    s.tilingLock = true;
    s.triHardness = 0.2f;
    return s;
}

// One entry per kind, generator and filter with every parameter away from its default.
std::vector<MaskEntry> everyEntry()
{
    // Ten generators and five filters come first, which puts the paint entry at index 15, where
    // the round-trip test looks for it. That test also expects the content fill last and the
    // anchor just before it. One more generator or filter moves the paint entry to 16, and the
    // index there has to follow.
    std::vector<MaskEntry> all;
    // The parameter structs are filled by position, so these values depend on the order of the
    // struct's fields.
    all.push_back(generator(GeneratorType::CurvatureWear,
                            GenCurvatureWearParams{0.1f, 0.2f, 0.3f, 0.05f, 0.95f, 2, 0.7f, true, 3, 9.0f, 0.6f, true, 0.8f, true}));
    all.push_back(generator(GeneratorType::AOCavity, GenAOCavityParams{0.1f, 0.9f, 2.2f, 0.4f, true}));
    all.push_back(generator(GeneratorType::Slope, GenSlopeParams{{0.0f, 0.0f, 1.0f}, 0.2f, 0.8f, 0.3f, true}));
    all.push_back(generator(GeneratorType::Position, GenPositionParams{{1.0f, 0.0f, 0.0f}, 0.25f, 0.75f, true, 0.125f}));
    all.push_back(generator(GeneratorType::Fill, GenFillParams{0.42f}));
    TextureRef image;
    image.kind = TextureRef::Kind::Image;
    image.imageAssetId = 12;
    image.channel = 3;
    image.colorSpace = TextureRef::ColorSpace::Raw;
    all.push_back(generator(GeneratorType::TextureSample, GenTextureSampleParams{image, 2.0f, -0.5f, true, movedSampling()}));
    all.push_back(generator(GeneratorType::Thickness, GenThicknessParams{0.1f, 0.2f, 3.0f, true}));
    all.push_back(generator(GeneratorType::Light, GenLightParams{90.0f, 10.0f, 0.1f, 0.9f, 0.5f, true}));
    GenColorSelectionParams selection;
    // A color selection without a stored texture reads as MaterialID, so another map proves that
    // the reference is really saved.
    selection.texture.bake = BakedMap::Normal;
    // Gives six different colors, for example {0.2, 0.5, 0.8} for i = 2, so a lost or reordered
    // pick is noticed.
    for (int i = 0; i < 6; ++i)
        selection.picked.push_back({0.1f * float(i), 0.5f, 1.0f - 0.1f * float(i)});
    selection.tolerance = 0.05f;
    selection.invert = true;
    all.push_back(generator(GeneratorType::ColorSelection, selection));
    all.push_back(generator(GeneratorType::Sandbox,
                            GenSandboxParams{"/home/u/shaders/rust.comp", {0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f, 0.9f}, true}));
    all.push_back(filter(FilterType::Levels, FilterLevelsParams{0.1f, 0.4f, 0.9f, 0.2f, 0.8f, false, 4, 5, true}));
    all.push_back(filter(FilterType::HSL, FilterHSLParams{0.1f, 0.2f, 0.3f, 0.4f}));
    all.push_back(filter(FilterType::Blur, FilterBlurParams{6.5f, 4}));
    all.push_back(filter(FilterType::Sharpen, FilterSharpenParams{2.0f, 3.0f, 0.1f}));
    all.push_back(filter(FilterType::Kuwahara, FilterKuwaharaParams{9.0f, 4, 2.0f}));

    MaskEntry paint = makeMaskPaintEntry();
    paint.id = 3;
    all.push_back(paint);
    MaskEntry fill;
    fill.kind = MaskEntryKind::Fill;
    fill.params = GenFillParams{0.25f};
    all.push_back(fill);
    MaskEntry anchor;
    anchor.kind = MaskEntryKind::AnchorPoint;
    anchor.anchorTargetLayer = 77;
    // Variants holding different alternatives compare unequal, so the entry must hold the empty
    // alternative that the reader gives back for an anchor.
    anchor.params = std::monostate();
    all.push_back(anchor);
    ContentFillParams content;
    content.blendMode = BlendMode::Overlay;
    content.channelFills = {{0.1f, 0.2f, 0.3f, 1.0f}, {0.5f, 0.0f, 0.0f, 1.0f}};
    // One state per fill: the reader cuts the states to the number of fills, so a longer list
    // would not come back equal.
    content.channelStates.resize(2);
    // Each channel differs from the default in another field, so states that change places are
    // noticed.
    content.channelStates[1].source = ChannelLayerState::Texture;
    content.channelStates[1].texture = image;
    content.channelStates[0].enabled = false;
    content.sample = movedSampling();
    MaskEntry contentFill;
    contentFill.kind = MaskEntryKind::ContentFill;
    contentFill.params = content;
    all.push_back(contentFill);
    return all;
}

TEST(ProjectIOEntryTest, EveryKindAndParameterSetRoundTrips)
{
    const std::vector<MaskEntry> all = everyEntry();
    for (const MaskEntry& e : all) {
        // Packs the three enum values into one number to tell which entry failed; generator type
        // 2, for instance, adds 20.
        SCOPED_TRACE(int(e.kind) * 100 + int(e.generatorType) * 10 + int(e.filterType));
        EXPECT_EQ(throughText(e), e);
    }
    // The writer names a type only for the kind that uses it.
    EXPECT_EQ(jsonKeys(maskEntryToJson(all.back())), (QStringList{"blend", "id", "kind", "name", "opacity", "params", "visible"}));
    const QJsonObject anchor = maskEntryToJson(all[all.size() - 2]);
    EXPECT_TRUE(anchor.contains("anchorTargetLayer"));
    EXPECT_FALSE(anchor.contains("generatorType") || anchor.contains("filterType"));
    EXPECT_TRUE(maskEntryToJson(all[15])["params"].toObject().isEmpty()) << "paint entry";
}

TEST(ProjectIOEntryTest, OutOfRangeValuesWriteTheirFallbackNames)
{
    // The casts make enum values that have no enumerator, and the writer must still store a name
    // the reader knows. The four fallbacks are the same ones the reader uses for a missing name:
    // Fill, Normal, CurvatureWear and Levels.
    MaskEntry e;
    e.kind = MaskEntryKind(9);
    e.blend = MaskBlend(7);
    EXPECT_EQ(maskEntryToJson(e)["kind"].toString(), "Fill");
    EXPECT_EQ(maskEntryToJson(e)["blend"].toString(), "Normal");
    // The kind has to change first, because an entry of another kind gets no generator type key at
    // all.
    e.kind = MaskEntryKind::Generator;
    e.generatorType = GeneratorType(12);
    EXPECT_EQ(maskEntryToJson(e)["generatorType"].toString(), "CurvatureWear");
    e.kind = MaskEntryKind::Filter;
    // Below the first enumerator, where the casts above go past the last.
    e.filterType = FilterType(-1);
    EXPECT_EQ(maskEntryToJson(e)["filterType"].toString(), "Levels");

    // Sampling that only locks tiling or changes the triplanar hardness is not written.
    GenTextureSampleParams sample;
    sample.sample.tilingLock = true;
    sample.sample.triHardness = 0.3f;
    const MaskEntry quiet = generator(GeneratorType::TextureSample, sample);
    EXPECT_FALSE(maskEntryToJson(quiet)["params"].toObject().contains("sample"));
    EXPECT_EQ(std::get<GenTextureSampleParams>(throughText(quiet).params).sample, SampleParams());
    // NaN equals nothing, itself included, so this sampling cannot count as the identity and the
    // object must be written.
    sample.sample.rotation = std::nanf("");
    EXPECT_TRUE(maskEntryToJson(generator(GeneratorType::TextureSample, sample))["params"].toObject().contains("sample"));
}

TEST(ProjectIOEntryTest, OlderDocumentsConvert)
{
    // The older type name kept its mesh map and channel directly in the parameters. Reading moves
    // them into a texture reference, and the next save uses the current name.
    const MaskEntry bakeSample = maskEntryFromJson(jsonObject(
        R"({"kind": "Generator", "generatorType": "BakeSample", "params": {"source": "AO", "channel": 2}})"));
    EXPECT_EQ(bakeSample.generatorType, GeneratorType::TextureSample);
    EXPECT_EQ(maskEntryToJson(bakeSample)["generatorType"].toString(), "TextureSample");
    TextureRef ao;
    ao.bake = BakedMap::AO;
    ao.channel = 2;
    EXPECT_EQ(std::get<GenTextureSampleParams>(bakeSample.params).texture, ao);
    // Without parameters there is nothing to convert, so the reference stays at its default.
    const MaskEntry bare = maskEntryFromJson(jsonObject(R"({"kind": "Generator", "generatorType": "TextureSample"})"));
    EXPECT_EQ(std::get<GenTextureSampleParams>(bare.params).texture, TextureRef());

    // Calls the parameter reader directly, which takes the type from the entry it is given, so the
    // type must be set before the call.
    auto params = [](const char* type, const char* json) {
        MaskEntry e;
        e.kind = MaskEntryKind::Generator;
        // The position in the list serves as the enum value, so the names must stand in enumerator
        // order: "Slope" is at 2 and gives GeneratorType(2). An unknown name has index -1, which
        // is raised to 0, CurvatureWear.
        e.generatorType = GeneratorType(std::max(0, int(QStringList{"CurvatureWear", "AOCavity", "Slope"}.indexOf(type))));
        maskEntryParamsFromJson(e, jsonObject(json));
        return e.params;
    };
    // The older depth runs the other way: 0.25 becomes a balance of 1 - 0.25 = 0.75. The softness
    // stored beside it is dropped.
    auto ao1 = std::get<GenAOCavityParams>(params("AOCavity", R"({"depth": 0.25, "softness": 0.7})"));
    EXPECT_FLOAT_EQ(ao1.balance, 0.75f);
    EXPECT_EQ(ao1.softness, 0.0f);
    // A stored balance wins over the older key.
    auto ao2 = std::get<GenAOCavityParams>(params("AOCavity", R"({"balance": 0.3, "depth": 0.25})"));
    EXPECT_FLOAT_EQ(ao2.balance, 0.3f);
    EXPECT_EQ(ao2.softness, 0.0f);
    // A depth that is not a number counts as 0, which gives 1 - 0 = 1.
    auto ao3 = std::get<GenAOCavityParams>(params("AOCavity", R"({"depth": "x"})"));
    EXPECT_FLOAT_EQ(ao3.balance, 1.0f);
    // The results fit the midpoint of the two older angles, with 0.5 for a missing maximum and 0
    // for a missing minimum: (0.2 + 0.5) / 2 = 0.35 here and (0 + 0.9) / 2 = 0.45 below. A falloff
    // stored beside an older angle is reset to 0.
    EXPECT_FLOAT_EQ(std::get<GenSlopeParams>(params("Slope", R"({"angleMin": 0.2, "falloff": 0.9})")).balance, 0.35f);
    EXPECT_EQ(std::get<GenSlopeParams>(params("Slope", R"({"angleMin": 0.2, "falloff": 0.9})")).falloff, 0.0f);
    EXPECT_FLOAT_EQ(std::get<GenSlopeParams>(params("Slope", R"({"angleMax": 0.9})")).balance, 0.45f);
    EXPECT_FLOAT_EQ(std::get<GenSlopeParams>(params("Slope", R"({"balance": 0.6, "angleMin": 0.2})")).balance, 0.6f);
    // The older smoothness key makes the reader drop the softness next to it; without that key the
    // same softness is kept.
    EXPECT_EQ(std::get<GenCurvatureWearParams>(params("CurvatureWear", R"({"smoothness": 0.8, "softness": 0.6})")).softness, 0.0f);
    EXPECT_FLOAT_EQ(std::get<GenCurvatureWearParams>(params("CurvatureWear", R"({"softness": 0.6})")).softness, 0.6f);
}

TEST(ProjectIOEntryTest, MalformedValuesReadAsTheDocumentedDefaults)
{
    MaskEntry defaultGenerator;
    defaultGenerator.kind = MaskEntryKind::Generator;
    // Setting the kind does not switch the parameters, so the matching struct is put in by hand
    // for the comparison.
    defaultGenerator.params = GenCurvatureWearParams();
    EXPECT_EQ(maskEntryFromJson(jsonObject(R"({"kind": "Generator"})")), defaultGenerator);
    // Names are matched with their case, so "generator" is as unknown as a missing kind. Both give
    // a fill, which still takes its value from the parameters.
    for (const char* json : {R"({"params": {"value": 0.3}})", R"({"kind": "generator", "params": {"value": 0.3}})"}) {
        const MaskEntry fill = maskEntryFromJson(jsonObject(json));
        EXPECT_EQ(fill.kind, MaskEntryKind::Fill) << json;
        EXPECT_FLOAT_EQ(std::get<GenFillParams>(fill.params).value, 0.3f) << json;
    }
    // A number is not taken as an enum value, and a fill without parameters has the value 1.
    EXPECT_EQ(std::get<GenFillParams>(maskEntryFromJson(jsonObject(R"({"kind": 2})")).params).value, 1.0f);
    const MaskEntry levels = maskEntryFromJson(jsonObject(R"({"kind": "Filter", "params": 5})"));
    EXPECT_EQ(levels.filterType, FilterType::Levels);
    EXPECT_EQ(std::get<FilterLevelsParams>(levels.params), FilterLevelsParams());

    // Pairs a document with a check of the entry read from it. std::get throws when the variant
    // holds another struct, so the checks also prove that the right parameter type was chosen.
    struct Case
    {
        const char* json;
        std::function<void(const MaskEntry&)> check;
    };
    const Case cases[] = {
        {R"({"kind": "Generator", "generatorType": "Light", "params": {"contrast": "high", "elevation": null, "invert": 1}})",
         [](auto& e) {
             const auto& p = std::get<GenLightParams>(e.params);
             EXPECT_EQ(p.contrast, 0.0f) << "a present non-number reads as 0";
             EXPECT_EQ(p.elevation, 0.0f);
             EXPECT_FALSE(p.invert);
         }},
        {R"({"kind": "Generator", "generatorType": "TextureSample", "params": {"gain": "x", "offset": "y", "texture": 3}})",
         [](auto& e) {
             const auto& p = std::get<GenTextureSampleParams>(e.params);
             // Unlike the light parameters above, a gain that is not a number falls back to 1
             // instead of 0.
             EXPECT_EQ(p.gain, 1.0f);
             EXPECT_EQ(p.offset, 0.0f);
             EXPECT_EQ(p.texture, TextureRef());
         }},
        {R"({"kind": "Generator", "generatorType": "ColorSelection", "params": {"tolerance": null, "picked": [[1, 0.5], "x", [0, 1, 0, 9]]}})",
         [](auto& e) {
             const auto& p = std::get<GenColorSelectionParams>(e.params);
             EXPECT_FLOAT_EQ(p.tolerance, 0.4f);
             EXPECT_EQ(p.texture.bake, BakedMap::MaterialID);
             using V = std::array<float, 3>;
             // A broken pick keeps its place instead of being dropped: missing components read as
             // 0, "x" becomes black and the fourth number is ignored.
             EXPECT_EQ(p.picked, (std::vector<V>{{1, 0.5f, 0}, {0, 0, 0}, {0, 1, 0}}));
         }},
        {R"({"kind": "Generator", "generatorType": "Sandbox", "params": {"p": [0.1, "x", 0.3, 1, 1, 1, 1, 1, 7, 7], "shaderPath": 4}})",
         [](auto& e) {
             const auto& p = std::get<GenSandboxParams>(e.params);
             // There are exactly eight slots: the "x" reads as 0.5 and the two sevens past the end
             // are ignored.
             EXPECT_EQ(p.p, (std::array<float, 8>{0.1f, 0.5f, 0.3f, 1, 1, 1, 1, 1}));
             EXPECT_TRUE(p.shaderPath.empty());
         }},
        {R"({"kind": "Generator", "generatorType": "Sandbox", "params": {"p": [0.1, 0.2]}})",
         [](auto& e) {
             EXPECT_EQ(std::get<GenSandboxParams>(e.params).p, (std::array<float, 8>{0.1f, 0.2f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));
         }},
        {R"({"kind": "ContentFill", "params": {"blendMode": "overlay", "channelFills": [[1], [2], [3]],
             "channelStates": [{"enabled": false}, {}, {}, {}, {}]}})",
         [](auto& e) {
             const auto& p = std::get<ContentFillParams>(e.params);
             EXPECT_EQ(p.blendMode, BlendMode::Normal);
             EXPECT_EQ(p.channelFills.size(), 3u);
             // The fills decide the count, so five stored states shrink to three; states without
             // fills, as in the next case, disappear. The assertion stops the check before the
             // index below could go out of range.
             ASSERT_EQ(p.channelStates.size(), 3u);
             EXPECT_FALSE(p.channelStates[0].enabled);
         }},
        {R"({"kind": "ContentFill", "params": {"channelStates": [{}, {}]}})",
         [](auto& e) { EXPECT_TRUE(std::get<ContentFillParams>(e.params).channelStates.empty()); }},
        {R"({"kind": "Paint", "params": {"value": 0.5}})", [](auto& e) { EXPECT_EQ(e.params.index(), 0u); }},
        {R"({"kind": "AnchorPoint", "anchorTargetLayer": "12", "generatorType": "Slope"})",
         [](auto& e) {
             // Ids are also accepted as text holding a number.
             EXPECT_EQ(e.anchorTargetLayer, 12u);
             // The stored "Slope" is ignored, because only generator entries read a generator
             // type.
             EXPECT_EQ(e.generatorType, GeneratorType::CurvatureWear);
         }},
        {R"({"kind": "Filter", "filterType": "Blur", "anchorTargetLayer": 5, "params": {"quality": 2.5, "radiusPx": []}})",
         [](auto& e) {
             // The target layer is read for anchor entries only.
             EXPECT_EQ(e.anchorTargetLayer, 0u);
             EXPECT_EQ(std::get<FilterBlurParams>(e.params), (FilterBlurParams{0.0f, 2}));
         }},
        {R"({"id": -1, "name": 3, "blend": "multiply", "opacity": "x", "visible": "no"})",
         [](auto& e) {
             // A negative id wraps round to the top of the 32-bit range instead of being refused.
             EXPECT_EQ(e.id, 4294967295u);
             EXPECT_TRUE(e.name.empty());
             EXPECT_EQ(e.blend, MaskBlend::Normal);
             EXPECT_EQ(e.opacity, 1.0f);
             EXPECT_TRUE(e.visible);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        c.check(maskEntryFromJson(jsonObject(c.json)));
    }
}

} // namespace
