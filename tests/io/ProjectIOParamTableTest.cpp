// Every saved field of every parameter table, set in turn to the table's minimum, maximum and a
// middle value, comes back exactly through the object that saves it; session fields do not.
#include "io/ProjectIO.h"

#include "JsonFixtures.h"
#include "support/ParamTableFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <typeinfo>
#include <vector>

using namespace tsln;
using namespace tsln::ProjectIO;
using tsln::test::paramComponents;
using tsln::test::setParamComponents;

namespace {

// Writes a record as the document does and reads it back through text; `fresh` is the record a
// reader starts from.
template <typename R>
struct Codec;

template <typename R>
R fresh()
{
    if constexpr (requires { Codec<R>::fresh(); })
        return Codec<R>::fresh();
    else
        return R{};
}

// Mask-entry parameter sets travel inside an entry of their kind and type.
template <typename R, MaskEntryKind Kind, auto Type = 0>
struct EntryCodec
{
    static MaskEntry entryOf(const R& params)
    {
        MaskEntry e;
        e.id = 3;
        e.kind = Kind;
        if constexpr (Kind == MaskEntryKind::Generator)
            e.generatorType = Type;
        else if constexpr (Kind == MaskEntryKind::Filter)
            e.filterType = Type;
        e.params = params;
        return e;
    }
    static QJsonObject write(const R& params) { return maskEntryToJson(entryOf(params)); }
    static R read(const QJsonObject& o)
    {
        const MaskEntry e = maskEntryFromJson(o);
        const R* params = std::get_if<R>(&e.params);
        EXPECT_NE(params, nullptr);
        return params ? *params : R{};
    }
};

template <typename R, GeneratorType Type>
using GeneratorCodec = EntryCodec<R, MaskEntryKind::Generator, Type>;
template <typename R, FilterType Type>
using FilterCodec = EntryCodec<R, MaskEntryKind::Filter, Type>;

// clang-format off
template <> struct Codec<GenCurvatureWearParams> : GeneratorCodec<GenCurvatureWearParams, GeneratorType::CurvatureWear> {};
template <> struct Codec<GenAOCavityParams> : GeneratorCodec<GenAOCavityParams, GeneratorType::AOCavity> {};
template <> struct Codec<GenSlopeParams> : GeneratorCodec<GenSlopeParams, GeneratorType::Slope> {};
template <> struct Codec<GenPositionParams> : GeneratorCodec<GenPositionParams, GeneratorType::Position> {};
template <> struct Codec<GenFillParams> : GeneratorCodec<GenFillParams, GeneratorType::Fill> {};
template <> struct Codec<GenTextureSampleParams> : GeneratorCodec<GenTextureSampleParams, GeneratorType::TextureSample> {};
template <> struct Codec<GenColorSelectionParams> : GeneratorCodec<GenColorSelectionParams, GeneratorType::ColorSelection> {};
template <> struct Codec<GenThicknessParams> : GeneratorCodec<GenThicknessParams, GeneratorType::Thickness> {};
template <> struct Codec<GenLightParams> : GeneratorCodec<GenLightParams, GeneratorType::Light> {};
template <> struct Codec<GenSandboxParams> : GeneratorCodec<GenSandboxParams, GeneratorType::Sandbox> {};
template <> struct Codec<ContentFillParams> : EntryCodec<ContentFillParams, MaskEntryKind::ContentFill> {};
template <> struct Codec<FilterLevelsParams> : FilterCodec<FilterLevelsParams, FilterType::Levels> {};
template <> struct Codec<FilterHSLParams> : FilterCodec<FilterHSLParams, FilterType::HSL> {};
template <> struct Codec<FilterBlurParams> : FilterCodec<FilterBlurParams, FilterType::Blur> {};
template <> struct Codec<FilterSharpenParams> : FilterCodec<FilterSharpenParams, FilterType::Sharpen> {};
template <> struct Codec<FilterKuwaharaParams> : FilterCodec<FilterKuwaharaParams, FilterType::Kuwahara> {};
// clang-format on

// Objects read as a new record, and objects read into a record the caller owns.
template <typename R, QJsonObject (*Write)(const R&), R (*Read)(const QJsonObject&)>
struct ValueCodec
{
    static QJsonObject write(const R& record) { return Write(record); }
    static R read(const QJsonObject& o) { return Read(o); }
};

template <typename R, QJsonObject (*Write)(const R&), void (*Read)(R&, const QJsonObject&)>
struct InPlaceCodec
{
    static QJsonObject write(const R& record) { return Write(record); }
    static R read(const QJsonObject& o)
    {
        R record;
        Read(record, o);
        return record;
    }
};

// clang-format off
template <> struct Codec<SampleParams> : ValueCodec<SampleParams, sampleParamsToJson, sampleParamsFromJson> {};
template <> struct Codec<PreLitDiffuseParams> : ValueCodec<PreLitDiffuseParams, preLitToJson, preLitFromJson> {};
template <> struct Codec<Brush> : InPlaceCodec<Brush, brushToJson, brushFromJson> {};
template <> struct Codec<SymmetrySettings> : InPlaceCodec<SymmetrySettings, symmetryToJson, symmetryFromJson> {};
template <> struct Codec<LightingConfig> : InPlaceCodec<LightingConfig, lightingToJson, lightingFromJson> {};
// clang-format on

template <> struct Codec<Channel> : ValueCodec<Channel, channelToJson, channelFromJson> {};
template <> struct Codec<TextureSet> : InPlaceCodec<TextureSet, textureSetToJson, textureSetFromJson>
{
    // Every channel kind, so that each active channel index names one.
    static TextureSet fresh()
    {
        std::vector<ChannelKind> kinds;
        for (int k = 0; k < kChannelKindCount; ++k)
            kinds.push_back(ChannelKind(k));
        return TextureSet::makeWithChannels("Set", 8, kinds);
    }
};

// A slot travels as the AO map of a set, in the set's "bakedMaps" object. It shows an image, so that
// its image id is saved; the other maps keep theirs at their defaults.
template <> struct Codec<MeshMapSlot>
{
    static MeshMapSlot fresh()
    {
        MeshMapSlot slot;
        slot.meshMapSource = 1;
        return slot;
    }
    static QJsonObject write(const MeshMapSlot& slot)
    {
        TextureSet set;
        setMeshMapSlot(set, BakedMap::AO, slot);
        return textureSetToJson(set).value(QStringLiteral("bakedMaps")).toObject();
    }
    static MeshMapSlot read(const QJsonObject& o)
    {
        TextureSet set;
        textureSetFromJson(set, QJsonObject{{QStringLiteral("bakedMaps"), o}});
        return meshMapSlot(set, BakedMap::AO);
    }
};

// An entry's header, a texture reference and a channel state as the document saves them; a state
// travels alone in an array of states.
// An entry holds the parameters of its kind, as every entry the document makes does.
template <> struct Codec<MaskEntry> : ValueCodec<MaskEntry, maskEntryToJson, maskEntryFromJson>
{
    static MaskEntry fresh() { return makeMaskGeneratorEntry(GeneratorType::Slope); }
};
template <> struct Codec<TextureRef> : ValueCodec<TextureRef, textureRefToJson, textureRefFromJson> {};
template <> struct Codec<ChannelLayerState>
{
    static QJsonObject write(const ChannelLayerState& state)
    {
        return QJsonObject{{QStringLiteral("states"), channelStatesToJson({state})}};
    }
    static ChannelLayerState read(const QJsonObject& o)
    {
        std::vector<ChannelLayerState> states(1);
        channelStatesArrayFromJson(o.value(QStringLiteral("states")).toArray(), states);
        return states[0];
    }
};

// A folder, the one kind that keeps every blend mode and its expanded flag.
template <> struct Codec<Layer> : ValueCodec<Layer, serializeLayer, layerFromJson>
{
    static Layer fresh()
    {
        Layer folder;
        folder.id = 1;
        folder.kind = LayerKind::Folder;
        return folder;
    }
};

// A curve option is read over the default option, sensors and all.
template <>
struct Codec<CurveOption> : InPlaceCodec<CurveOption, curveOptionToJson, curveOptionFromJson>
{
    static CurveOption fresh() { return CurveOption::makeDefault(); }
};

// The dynamics travel inside a brush.
template <>
struct Codec<BrushDynamics>
{
    static QJsonObject write(const BrushDynamics& d)
    {
        Brush b;
        b.dynamics = d;
        return brushToJson(b);
    }
    static BrushDynamics read(const QJsonObject& o) { return Codec<Brush>::read(o).dynamics; }
};

// A light travels as the middle one of the three.
template <>
struct Codec<LightingConfig::Light>
{
    static QJsonObject write(const LightingConfig::Light& light)
    {
        LightingConfig l;
        l.lights[1] = light;
        return lightingToJson(l);
    }
    static LightingConfig::Light read(const QJsonObject& o)
    {
        LightingConfig l;
        lightingFromJson(l, o);
        return l.lights[1];
    }
};

TEST(ProjectIOParamTableTest, EverySavedFieldComesBackAtItsMinimumMaximumAndMiddle)
{
    int checked = 0;
    test::ParamRecords::each([&checked]<typename R>() {
        for (const ParamField<R>& f : kParamTable<R>) {
            if (!f.key || f.type() == ParamType::Other)
                continue; // session fields, and members saved by their owners' code
            const double middle = f.range.minimum + (f.range.maximum - f.range.minimum) * 0.375;
            bool changedOnce = false;
            for (const double value : {f.range.minimum, f.range.maximum, middle}) {
                SCOPED_TRACE(std::string(typeid(R).name()) + " " + f.key + " = " + std::to_string(value));
                R record = fresh<R>();
                setParamComponents(f, record, value);
                changedOnce = changedOnce || paramComponents(f, record) != paramComponents(f, fresh<R>());
                const QJsonObject written = Codec<R>::write(record);
                const R back = Codec<R>::read(test::throughText(written));
                EXPECT_EQ(paramComponents(f, back), paramComponents(f, record));
                // Nothing else moved: written again, the object is the same.
                EXPECT_EQ(Codec<R>::write(back), written);
                ++checked;
            }
            EXPECT_TRUE(changedOnce) << typeid(R).name() << " " << f.key << ": no value differs from the default";
        }
    });
    EXPECT_GT(checked, 3 * 150);
}

TEST(ProjectIOParamTableTest, SessionFieldsAreNotSaved)
{
    for (const ParamField<Brush>& f : kParamTable<Brush>) {
        if (f.key || f.type() == ParamType::Other)
            continue;
        SCOPED_TRACE(f.label ? f.label : "unlabelled");
        Brush brush;
        setParamComponents(f, brush, f.range.maximum);
        if (paramComponents(f, brush) == paramComponents(f, Brush{}))
            setParamComponents(f, brush, f.range.minimum);
        ASSERT_NE(paramComponents(f, brush), paramComponents(f, Brush{}));
        const Brush back = Codec<Brush>::read(test::throughText(Codec<Brush>::write(brush)));
        EXPECT_EQ(paramComponents(f, back), paramComponents(f, Brush{}));
    }
}

} // namespace
