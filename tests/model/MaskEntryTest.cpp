// New mask entries are what the mask editor shows before the user touches anything and what
// files fall back to; the variant order is what commands and readers switch on.
#include "model/MaskEntry.h"

#include <gtest/gtest.h>

#include <type_traits>

using namespace tsln;

namespace {

template <size_t I, typename T>
constexpr bool kAlternativeIs = std::is_same_v<std::variant_alternative_t<I, MaskEntryParams>, T>;

// One empty alternative, ten generators, one content fill and five filters. Swapping two
// alternatives leaves this count intact, which is why the indices are checked one by one below.
static_assert(std::variant_size_v<MaskEntryParams> == 17);
// A variant that is default-constructed holds its first alternative, so keeping monostate in front
// is what lets a new entry start without parameters.
static_assert(kAlternativeIs<0, std::monostate>);
static_assert(kAlternativeIs<1, GenCurvatureWearParams>);
static_assert(kAlternativeIs<2, GenAOCavityParams>);
static_assert(kAlternativeIs<3, GenSlopeParams>);
static_assert(kAlternativeIs<4, GenPositionParams>);
static_assert(kAlternativeIs<5, GenFillParams>);
static_assert(kAlternativeIs<6, GenTextureSampleParams>);
// From here the variant order departs from the GeneratorType numbers: ColorSelection is
// alternative 7 but type 8, and Thickness is alternative 8 but type 6. Subtracting one from the
// index would turn a colour selection into a thickness generator, so the two must not be converted
// into each other by arithmetic.
static_assert(kAlternativeIs<7, GenColorSelectionParams>);
static_assert(kAlternativeIs<8, GenThicknessParams>);
static_assert(kAlternativeIs<9, GenLightParams>);
static_assert(kAlternativeIs<10, GenSandboxParams>);
static_assert(kAlternativeIs<11, ContentFillParams>);
// The filters do keep the order of FilterType, from alternative 12 for type 0 up to 16 for type 4.
static_assert(kAlternativeIs<12, FilterLevelsParams>);
static_assert(kAlternativeIs<13, FilterHSLParams>);
static_assert(kAlternativeIs<14, FilterBlurParams>);
static_assert(kAlternativeIs<15, FilterSharpenParams>);
static_assert(kAlternativeIs<16, FilterKuwaharaParams>);

// The numbers are what mask evaluation, the editors and older files use.
static_assert(int(MaskEntryKind::Paint) == 0 && int(MaskEntryKind::Fill) == 1 && int(MaskEntryKind::Generator) == 2
              && int(MaskEntryKind::Filter) == 3 && int(MaskEntryKind::AnchorPoint) == 4
              && int(MaskEntryKind::ContentFill) == 5);
static_assert(int(MaskBlend::Normal) == 0 && int(MaskBlend::Multiply) == 1 && int(MaskBlend::Screen) == 2
              && int(MaskBlend::Overlay) == 3 && int(MaskBlend::Replace) == 4 && int(MaskBlend::LinearLight) == 5);
static_assert(int(GeneratorType::CurvatureWear) == 0 && int(GeneratorType::AOCavity) == 1
              && int(GeneratorType::Slope) == 2 && int(GeneratorType::Position) == 3 && int(GeneratorType::Fill) == 4
              && int(GeneratorType::TextureSample) == 5 && int(GeneratorType::Thickness) == 6
              && int(GeneratorType::Light) == 7 && int(GeneratorType::ColorSelection) == 8
              && int(GeneratorType::Sandbox) == 9);
static_assert(int(FilterType::Levels) == 0 && int(FilterType::HSL) == 1 && int(FilterType::Blur) == 2
              && int(FilterType::Sharpen) == 3 && int(FilterType::Kuwahara) == 4);
// These enumerations are four bytes wide, unlike the one-byte ones pinned for layers and texture
// references, so a narrower underlying type fails to build here.
static_assert(sizeof(MaskEntryKind) == 4 && sizeof(MaskBlend) == 4 && sizeof(GeneratorType) == 4
              && sizeof(FilterType) == 4);

// Spells out all fields of a bake reference and varies only the map. With Curvature the result
// equals a new TextureRef; with another map it differs from it in that one field.
TextureRef bakedRef(BakedMap map)
{
    return TextureRef{TextureRef::Kind::Bake, 0, TextureRef::ColorSpace::Auto, false, map, 0};
}

} // namespace

// Positional initialisers pin both the field order and every default value.
TEST(MaskEntryTest, GeneratorEntriesCarryTheirNamesAndDefaultParameters)
{
    // The expected parameters are held as the variant itself, so a single loop can compare records
    // of different types.
    struct Case
    {
        GeneratorType type;
        const char* name;
        MaskEntryParams params;
    };
    // The name does not identify the type: TextureSample and Fill are both called "Fill", and only
    // generatorType and the held alternative tell them apart. ColorSelection starts from the
    // MaterialID map and an empty list of picked colours, where TextureSample starts from
    // Curvature.
    const Case cases[] = {
        {GeneratorType::CurvatureWear, "Curvature Wear",
         GenCurvatureWearParams{0.5f, 0.0f, 0.0f, 0.0f, 1.0f, 0, 0.5f, false, 0, 4.0f, 0.25f, false, 0.4f, false}},
        {GeneratorType::AOCavity, "AO Cavity", GenAOCavityParams{0.5f, 0.5f, 1.0f, 0.0f, false}},
        {GeneratorType::Slope, "Slope", GenSlopeParams{{0.0f, 1.0f, 0.0f}, 0.5f, 0.5f, 0.0f, false}},
        {GeneratorType::Position, "Position", GenPositionParams{{0.0f, 1.0f, 0.0f}, 0.5f, 0.5f, false, 0.0f}},
        {GeneratorType::Fill, "Fill", GenFillParams{1.0f}},
        {GeneratorType::TextureSample, "Fill",
         GenTextureSampleParams{bakedRef(BakedMap::Curvature), 1.0f, 0.0f, false, SampleParams{}}},
        {GeneratorType::Thickness, "Thickness", GenThicknessParams{0.5f, 0.5f, 1.0f, false}},
        {GeneratorType::Light, "Light", GenLightParams{0.0f, 45.0f, 0.5f, 0.5f, 0.0f, false}},
        {GeneratorType::ColorSelection, "Color Selection",
         GenColorSelectionParams{bakedRef(BakedMap::MaterialID), {}, 0.4f, false}},
        {GeneratorType::Sandbox, "Sandbox",
         GenSandboxParams{"", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, false}},
    };
    // Ties the table to the number of types, so a new generator without a row here stops the build
    // instead of going untested.
    static_assert(std::size(cases) == kGeneratorTypeCount);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MaskEntry entry = makeMaskGeneratorEntry(c.type);
        // The factory does not number its entries. Whoever puts one into a stack has to give it an
        // id, since 0 is shared by all fresh entries.
        EXPECT_EQ(entry.id, 0u);
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.kind, MaskEntryKind::Generator);
        EXPECT_EQ(entry.blend, MaskBlend::Normal);
        EXPECT_EQ(entry.opacity, 1.0f);
        EXPECT_TRUE(entry.visible);
        EXPECT_EQ(entry.generatorType, c.type);
        // The filter type keeps its default on a generator entry. It carries no meaning here, so
        // code has to look at kind before it reads either type field.
        EXPECT_EQ(entry.filterType, FilterType::Levels);
        EXPECT_EQ(entry.anchorTargetLayer, 0u);
        // Variants holding different alternatives compare unequal, so the next check would fail
        // too. Comparing the index first tells a wrong record type from a wrong default value.
        EXPECT_EQ(entry.params.index(), c.params.index());
        EXPECT_TRUE(entry.params == c.params);
    }
}

// Same scheme as for the generators, with one difference that matters: filters start with Replace
// where generators start with Normal, so the blend mode cannot be set in common for both.
TEST(MaskEntryTest, FilterEntriesBlendWithReplaceAndCarryDefaultParameters)
{
    struct Case
    {
        FilterType type;
        const char* name;
        MaskEntryParams params;
    };
    const Case cases[] = {
        {FilterType::Levels, "Levels", FilterLevelsParams{0.0f, 0.5f, 1.0f, 0.0f, 1.0f, true, 0, 0, false}},
        {FilterType::HSL, "HSL", FilterHSLParams{0.5f, 0.5f, 0.5f, 0.5f}},
        {FilterType::Blur, "Blur", FilterBlurParams{1.0f, 2}},
        {FilterType::Sharpen, "Sharpen", FilterSharpenParams{1.0f, 1.0f, 0.0f}},
        {FilterType::Kuwahara, "Kuwahara", FilterKuwaharaParams{4.0f, 8, 8.0f}},
    };
    static_assert(std::size(cases) == kFilterTypeCount);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MaskEntry entry = makeMaskFilterEntry(c.type);
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.kind, MaskEntryKind::Filter);
        EXPECT_EQ(entry.blend, MaskBlend::Replace);
        EXPECT_EQ(entry.opacity, 1.0f);
        EXPECT_TRUE(entry.visible);
        // The mirror case of the generator test: here it is the generator type that stays at its
        // default and says nothing about the entry.
        EXPECT_EQ(entry.generatorType, GeneratorType::CurvatureWear);
        EXPECT_EQ(entry.filterType, c.type);
        EXPECT_TRUE(entry.params == c.params);
    }
}

// Feeds the factories numbers that no enumerator has: the first one past the end (10 after Sandbox
// at 9, 5 after Kuwahara at 4), a negative one, and for generators a far larger one. The result is
// an entry of the right kind with no name and no parameters, not a failure.
TEST(MaskEntryTest, UnknownTypesGiveUnnamedEntriesWithoutParameters)
{
    for (int value : {10, -1, 1000}) {
        const MaskEntry entry = makeMaskGeneratorEntry(static_cast<GeneratorType>(value));
        EXPECT_TRUE(entry.name.empty());
        EXPECT_TRUE(std::holds_alternative<std::monostate>(entry.params));
        EXPECT_EQ(entry.kind, MaskEntryKind::Generator);
        // The unknown number is kept as given and not replaced by a valid type, so code that
        // switches on it needs a path for values outside the enumeration.
        EXPECT_EQ(static_cast<int>(entry.generatorType), value);
    }
    for (int value : {5, -1}) {
        const MaskEntry entry = makeMaskFilterEntry(static_cast<FilterType>(value));
        EXPECT_TRUE(entry.name.empty());
        EXPECT_TRUE(std::holds_alternative<std::monostate>(entry.params));
        EXPECT_EQ(entry.kind, MaskEntryKind::Filter);
        EXPECT_EQ(static_cast<int>(entry.filterType), value);
    }
}

// Covers the two factories that take no type. A paint entry starts with LinearLight, a third
// starting blend beside Normal and Replace, and has no parameters to edit.
TEST(MaskEntryTest, PaintAndContentFillEntries)
{
    const MaskEntry paint = makeMaskPaintEntry();
    EXPECT_EQ(paint.name, "Paint");
    EXPECT_EQ(paint.kind, MaskEntryKind::Paint);
    EXPECT_EQ(paint.blend, MaskBlend::LinearLight);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(paint.params));

    const std::vector<std::array<float, 4>> colors = {{0.1f, 0.2f, 0.3f, 1.0f}, {0.5f, 0.0f, 0.0f, 1.0f}};
    const MaskEntry fill = makeContentFillEntry(colors);
    EXPECT_EQ(fill.name, "Fill");
    EXPECT_EQ(fill.kind, MaskEntryKind::ContentFill);
    EXPECT_EQ(fill.blend, MaskBlend::Normal);
    // get_if yields null for a different alternative where std::get would throw, so a wrong record
    // ends the test at the assertion below.
    const auto* params = std::get_if<ContentFillParams>(&fill.params);
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(params->blendMode, BlendMode::Normal);
    EXPECT_EQ(params->channelFills, colors);
    // The factory makes one state for each colour. Code that walks both lists with the same
    // channel index depends on their equal length.
    ASSERT_EQ(params->channelStates.size(), colors.size());
    for (const ChannelLayerState& state : params->channelStates)
        EXPECT_EQ(state, ChannelLayerState{});
    EXPECT_EQ(params->sample, SampleParams{});

    // No channels still means a content fill: the entry holds ContentFillParams with two empty
    // lists, not monostate, so a reader may look for the record without a special case.
    const MaskEntry emptyFill = makeContentFillEntry({});
    const auto* empty = std::get_if<ContentFillParams>(&emptyFill.params);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->channelFills.empty());
    EXPECT_TRUE(empty->channelStates.empty());
}

// Joins two facts about ids and parameters: a default entry has a type but no record, and a copied
// entry owns its data while sharing its number.
TEST(MaskEntryTest, DefaultEntryAndCopiesKeepTheirId)
{
    // The kind says Generator and the type says CurvatureWear, yet the variant is empty. Calling
    // std::get for the curvature record on such an entry throws; only the factories fill in
    // matching parameters.
    const MaskEntry entry;
    EXPECT_EQ(entry.kind, MaskEntryKind::Generator);
    EXPECT_EQ(entry.generatorType, GeneratorType::CurvatureWear);
    EXPECT_EQ(entry.filterType, FilterType::Levels);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(entry.params));

    MaskEntry selection = makeMaskGeneratorEntry(GeneratorType::ColorSelection);
    selection.id = 7;
    std::get<GenColorSelectionParams>(selection.params).picked.push_back({1.0f, 0.0f, 0.0f});
    MaskEntry copy = selection;
    // Cleared after the copy was taken, so a list shared between the two would leave the copy with
    // no colour instead of one.
    std::get<GenColorSelectionParams>(selection.params).picked.clear();
    EXPECT_EQ(copy.id, 7u);
    EXPECT_EQ(std::get<GenColorSelectionParams>(copy.params).picked.size(), 1u) << "deep copy";
}
