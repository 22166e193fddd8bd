#pragma once

#include "model/BlendMode.h"
#include "model/Channel.h"
#include "model/ChannelLayerState.h"
#include "model/ParamTable.h"
#include "model/SampleParams.h"
#include "model/TextureRef.h"

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tsln {

// What an entry of a mask or effect stack does.
enum class MaskEntryKind : int32_t {
    Paint = 0,       // greyscale texture painted with the brush
    Fill = 1,        // constant value (files only; no operation creates it)
    Generator = 2,   // procedural, chosen by generatorType
    Filter = 3,      // transforms the value accumulated below, chosen by filterType
    AnchorPoint = 4, // exposes another layer's mask (files only)
    ContentFill = 5, // multi-channel fill over the layer content; effect stacks only
};

// How an entry's result combines with the value below it. A set of its own, not BlendMode.
enum class MaskBlend : int32_t {
    Normal = 0,
    Multiply = 1,
    Screen = 2,
    Overlay = 3,
    Replace = 4,
    LinearLight = 5,
};

enum class GeneratorType : int32_t {
    CurvatureWear = 0,
    AOCavity = 1,
    Slope = 2,
    Position = 3,
    Fill = 4,
    TextureSample = 5,
    Thickness = 6,
    Light = 7,
    ColorSelection = 8,
    Sandbox = 9,
};

inline constexpr int kGeneratorTypeCount = 10;

enum class FilterType : int32_t {
    Levels = 0,
    HSL = 1,
    Blur = 2,
    Sharpen = 3,
    Kuwahara = 4,
};

inline constexpr int kFilterTypeCount = 5;

struct GenCurvatureWearParams
{
    float contrast = 0.5f;  // transition band is 1 - contrast wide
    float balance = 0.0f;   // centre of the scan
    float softness = 0.0f;  // 0 linear ramp, 1 full S-curve
    float rangeMin = 0.0f;  // kept and saved; not evaluated
    float rangeMax = 1.0f;  // kept and saved; not evaluated
    int32_t curvMode = 0;   // 0 convex, 1 concave, 2 both
    float curvRange = 0.5f; // deviation from flat (0.5) that reads as fully masked
    bool noiseEnable = false; // the noise and AO fields are kept and saved; not evaluated
    int32_t noiseType = 0;
    float noiseScale = 4.0f;
    float noiseIntensity = 0.25f;
    bool maskByAO = false;
    float aoThreshold = 0.4f;
    bool invert = false;

    bool operator==(const GenCurvatureWearParams&) const = default;
};

inline constexpr auto kCurvatureWearFields = [] {
    using P = GenCurvatureWearParams;
    return std::to_array<ParamField<P>>({
        {"contrast", "Contrast", {0, 1, 0.01}, 0.5f, &P::contrast},
        {"balance", "Balance", {0, 1, 0.01}, 0.0f, &P::balance},
        {"softness", "Softness", {0, 1, 0.01}, 0.0f, &P::softness},
        {"rangeMin", nullptr, kAnyValue, 0.0f, &P::rangeMin},
        {"rangeMax", nullptr, kAnyValue, 1.0f, &P::rangeMax},
        {"curvMode", "Mode", {0, 2, 1}, 0, &P::curvMode},
        {"curvRange", "Range", {0.05, 1, 0.01}, 0.5f, &P::curvRange},
        {"noiseEnable", nullptr, kFlagRange, false, &P::noiseEnable},
        {"noiseType", nullptr, kAnyValue, 0, &P::noiseType},
        {"noiseScale", nullptr, kAnyValue, 4.0f, &P::noiseScale},
        {"noiseIntensity", nullptr, kAnyValue, 0.25f, &P::noiseIntensity},
        {"maskByAO", nullptr, kFlagRange, false, &P::maskByAO},
        {"aoThreshold", nullptr, kAnyValue, 0.4f, &P::aoThreshold},
        {"invert", "Invert", kFlagRange, false, &P::invert},
    });
}();
template <>
inline constexpr ParamTable<GenCurvatureWearParams> kParamTable<GenCurvatureWearParams>{kCurvatureWearFields};

struct GenAOCavityParams
{
    float balance = 0.5f;
    float contrast = 0.5f;
    float gamma = 1.0f; // cavity = (1 - AO) ^ gamma
    float softness = 0.0f;
    bool invert = false;

    bool operator==(const GenAOCavityParams&) const = default;
};

inline constexpr auto kAOCavityFields = [] {
    using P = GenAOCavityParams;
    return std::to_array<ParamField<P>>({
        {"balance", "Balance", {0, 1, 0.01}, 0.5f, &P::balance},
        {"contrast", "Contrast", {0, 1, 0.01}, 0.5f, &P::contrast},
        {"gamma", "Gamma", {0.25, 4, 0.01}, 1.0f, &P::gamma},
        {"softness", "Softness", {0, 1, 0.01}, 0.0f, &P::softness},
        {"invert", "Invert", kFlagRange, false, &P::invert},
    });
}();
template <>
inline constexpr ParamTable<GenAOCavityParams> kParamTable<GenAOCavityParams>{kAOCavityFields};

struct GenSlopeParams
{
    std::array<float, 3> axis = {0.0f, 1.0f, 0.0f}; // world-space reference direction
    float balance = 0.5f;
    float contrast = 0.5f;
    float falloff = 0.0f;
    bool invert = false;

    bool operator==(const GenSlopeParams&) const = default;
};

// The axis is picked from the six signed unit axes.
inline constexpr auto kSlopeFields = [] {
    using P = GenSlopeParams;
    return std::to_array<ParamField<P>>({
        {"axis", "Direction", {-1, 1, 1}, {0.0f, 1.0f, 0.0f}, &P::axis},
        {"balance", "Balance", {0, 1, 0.01}, 0.5f, &P::balance},
        {"contrast", "Contrast", {0, 1, 0.01}, 0.5f, &P::contrast},
        {"falloff", "Softness", {0, 1, 0.01}, 0.0f, &P::falloff},
        {"invert", "Invert", kFlagRange, false, &P::invert},
    });
}();
template <>
inline constexpr ParamTable<GenSlopeParams> kParamTable<GenSlopeParams>{kSlopeFields};

struct GenPositionParams
{
    std::array<float, 3> axis = {0.0f, 1.0f, 0.0f}; // gradient runs across the bounding box
    float position = 0.5f;
    float contrast = 0.5f;
    bool invert = false;
    float noise = 0.0f; // kept and saved; not evaluated

    bool operator==(const GenPositionParams&) const = default;
};

// The axis is picked from the three unit axes.
inline constexpr auto kPositionFields = [] {
    using P = GenPositionParams;
    return std::to_array<ParamField<P>>({
        {"axis", "Axis", {-1, 1, 1}, {0.0f, 1.0f, 0.0f}, &P::axis},
        {"position", "Position", {0, 1, 0.01}, 0.5f, &P::position},
        {"contrast", "Contrast", {0, 1, 0.01}, 0.5f, &P::contrast},
        {"invert", "Invert", kFlagRange, false, &P::invert},
        {"noise", nullptr, kAnyValue, 0.0f, &P::noise},
    });
}();
template <>
inline constexpr ParamTable<GenPositionParams> kParamTable<GenPositionParams>{kPositionFields};

struct GenFillParams
{
    float value = 1.0f;

    bool operator==(const GenFillParams&) const = default;
};

inline constexpr auto kFillFields = [] {
    using P = GenFillParams;
    return std::to_array<ParamField<P>>({
        {"value", "Fill", {0, 1, 0.01}, 1.0f, &P::value},
    });
}();
template <>
inline constexpr ParamTable<GenFillParams> kParamTable<GenFillParams>{kFillFields};

struct GenTextureSampleParams
{
    TextureRef texture; // default: the baked curvature map
    float gain = 1.0f;
    float offset = 0.0f;
    bool invert = false;
    SampleParams sample;

    bool operator==(const GenTextureSampleParams&) const = default;
};

// The source and the sampling are saved by the entry code: the texture as a texture reference,
// the sampling only when it moves a texel.
inline constexpr auto kTextureSampleFields = [] {
    using P = GenTextureSampleParams;
    return std::to_array<ParamField<P>>({
        {"texture", "Source", otherMember<&P::texture>()},
        {"gain", "Gain", {0, 2, 0.01}, 1.0f, &P::gain, kParamNonNumberReadsDefault},
        {"offset", "Offset", {-1, 1, 0.01}, 0.0f, &P::offset},
        {"invert", "Invert", kFlagRange, false, &P::invert},
        {"sample", nullptr, otherMember<&P::sample>()},
    });
}();
template <>
inline constexpr ParamTable<GenTextureSampleParams> kParamTable<GenTextureSampleParams>{kTextureSampleFields};

struct GenColorSelectionParams
{
    // Default: the baked material-ID map.
    TextureRef texture = {TextureRef::Kind::Bake, 0, TextureRef::ColorSpace::Auto, false,
                          BakedMap::MaterialID, 0};
    std::vector<std::array<float, 3>> picked; // raw ID colours; evaluation uses the first four
    float tolerance = 0.4f;
    bool invert = false;

    bool operator==(const GenColorSelectionParams&) const = default;
};

// The source names a mesh map; the picked colours are a list of raw RGB triples.
inline constexpr auto kColorSelectionFields = [] {
    using P = GenColorSelectionParams;
    return std::to_array<ParamField<P>>({
        {"texture", "Bake", otherMember<&P::texture>()},
        {"picked", nullptr, otherMember<&P::picked>()},
        {"tolerance", "Tolerance", {0, 0.5, 0.001}, 0.4f, &P::tolerance, kParamNonNumberReadsDefault},
        {"invert", "Invert", kFlagRange, false, &P::invert},
    });
}();
template <>
inline constexpr ParamTable<GenColorSelectionParams> kParamTable<GenColorSelectionParams>{
    kColorSelectionFields};

struct GenThicknessParams
{
    float contrast = 0.5f;
    float balance = 0.5f;
    float gamma = 1.0f;
    bool invert = false;

    bool operator==(const GenThicknessParams&) const = default;
};

inline constexpr auto kThicknessFields = [] {
    using P = GenThicknessParams;
    return std::to_array<ParamField<P>>({
        {"contrast", "Contrast", {0, 1, 0.01}, 0.5f, &P::contrast},
        {"balance", "Balance", {0, 1, 0.01}, 0.5f, &P::balance},
        {"gamma", "Gamma", {0.25, 4, 0.01}, 1.0f, &P::gamma},
        {"invert", "Invert", kFlagRange, false, &P::invert},
    });
}();
template <>
inline constexpr ParamTable<GenThicknessParams> kParamTable<GenThicknessParams>{kThicknessFields};

struct GenLightParams
{
    float azimuth = 0.0f;    // degrees
    float elevation = 45.0f; // degrees
    float contrast = 0.5f;
    float balance = 0.5f;
    float softness = 0.0f;
    bool invert = false;

    bool operator==(const GenLightParams&) const = default;
};

inline constexpr auto kLightFields = [] {
    using P = GenLightParams;
    return std::to_array<ParamField<P>>({
        {"azimuth", "Horizontal", {0, 360, 1}, 0.0f, &P::azimuth},
        {"elevation", "Vertical", {0, 360, 1}, 45.0f, &P::elevation},
        {"contrast", "Contrast", {0, 1, 0.01}, 0.5f, &P::contrast},
        {"balance", "Balance", {0, 1, 0.01}, 0.5f, &P::balance},
        {"softness", "Softness", {0, 1, 0.01}, 0.0f, &P::softness},
        {"invert", "Invert", kFlagRange, false, &P::invert},
    });
}();
template <>
inline constexpr ParamTable<GenLightParams> kParamTable<GenLightParams>{kLightFields};

struct GenSandboxParams
{
    std::string shaderPath; // UTF-8 path of a compute shader file
    std::array<float, 8> p = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}; // P0..P7
    bool invert = false;

    bool operator==(const GenSandboxParams&) const = default;
};

// The eight user values take their names and ranges from the shader file.
inline constexpr auto kSandboxFields = [] {
    using P = GenSandboxParams;
    return std::to_array<ParamField<P>>({
        {"shaderPath", "Shader", otherMember<&P::shaderPath>()},
        {"p", nullptr, otherMember<&P::p>()},
        {"invert", "Invert", kFlagRange, false, &P::invert},
    });
}();
template <>
inline constexpr ParamTable<GenSandboxParams> kParamTable<GenSandboxParams>{kSandboxFields};

struct ContentFillParams
{
    BlendMode blendMode = BlendMode::Normal;
    std::vector<std::array<float, 4>> channelFills;  // one per channel of the set, in channel order
    std::vector<ChannelLayerState> channelStates;    // parallel to channelFills
    SampleParams sample;

    bool operator==(const ContentFillParams&) const = default;
};

// The editor offers every blend mode but Pass Through; fills, states and sampling are saved by the
// entry code.
inline constexpr auto kContentFillFields = [] {
    using P = ContentFillParams;
    return std::to_array<ParamField<P>>({
        {"blendMode", "Mode", {0, 23, 1}, 0, choiceMember<&P::blendMode>(), kBlendModeNames},
        {"channelFills", nullptr, otherMember<&P::channelFills>()},
        {"channelStates", nullptr, otherMember<&P::channelStates>()},
        {"sample", nullptr, otherMember<&P::sample>()},
    });
}();
template <>
inline constexpr ParamTable<ContentFillParams> kParamTable<ContentFillParams>{kContentFillFields};

struct FilterLevelsParams
{
    float inLow = 0.0f;
    float inMid = 0.5f;
    float inHigh = 1.0f;
    float outLow = 0.0f;
    float outHigh = 1.0f;
    bool clampIntermediate = true;   // clamp to 0..1 before the gamma step
    int32_t affectedChannelKind = 0; // a ChannelKind number (BaseColor)
    int32_t component = 0;           // 0 colours, 1 RGB, 2 red, 3 green, 4 blue, 5 luminosity
    bool invert = false;

    bool operator==(const FilterLevelsParams&) const = default;
};

// The levels widget edits the five levels as fractions of the range.
inline constexpr auto kLevelsFields = [] {
    using P = FilterLevelsParams;
    return std::to_array<ParamField<P>>({
        {"inLow", nullptr, {0, 1, 0}, 0.0f, &P::inLow},
        {"inMid", nullptr, {0, 1, 0}, 0.5f, &P::inMid},
        {"inHigh", nullptr, {0, 1, 0}, 1.0f, &P::inHigh},
        {"outLow", nullptr, {0, 1, 0}, 0.0f, &P::outLow},
        {"outHigh", nullptr, {0, 1, 0}, 1.0f, &P::outHigh},
        {"clampIntermediate", "Clamp", kFlagRange, true, &P::clampIntermediate},
        {"affectedChannelKind", "Channel", {0, kChannelKindCount - 1, 1}, 0, &P::affectedChannelKind},
        {"component", "Component", {0, 5, 1}, 0, &P::component},
        {"invert", "Invert", kFlagRange, false, &P::invert},
    });
}();
template <>
inline constexpr ParamTable<FilterLevelsParams> kParamTable<FilterLevelsParams>{kLevelsFields};

struct FilterHSLParams
{
    float hue = 0.5f; // 0.5 is neutral on every field
    float saturation = 0.5f;
    float lightness = 0.5f;
    float contrast = 0.5f;

    bool operator==(const FilterHSLParams&) const = default;
};

inline constexpr auto kHSLFields = [] {
    using P = FilterHSLParams;
    return std::to_array<ParamField<P>>({
        {"hue", "Hue", {0, 1, 0.01}, 0.5f, &P::hue},
        {"saturation", "Sat", {0, 1, 0.01}, 0.5f, &P::saturation},
        {"lightness", "Lightness", {0, 1, 0.01}, 0.5f, &P::lightness},
        {"contrast", "Contrast", {0, 1, 0.01}, 0.5f, &P::contrast},
    });
}();
template <>
inline constexpr ParamTable<FilterHSLParams> kParamTable<FilterHSLParams>{kHSLFields};

struct FilterBlurParams
{
    float radiusPx = 1.0f;
    int32_t quality = 2; // clamped to 1..4 by evaluation

    bool operator==(const FilterBlurParams&) const = default;
};

inline constexpr auto kBlurFields = [] {
    using P = FilterBlurParams;
    return std::to_array<ParamField<P>>({
        {"radiusPx", "Radius", {0, 64, 0.1}, 1.0f, &P::radiusPx},
        {"quality", nullptr, {1, 4, 1}, 2, &P::quality},
    });
}();
template <>
inline constexpr ParamTable<FilterBlurParams> kParamTable<FilterBlurParams>{kBlurFields};

struct FilterSharpenParams
{
    float amount = 1.0f;
    float radiusPx = 1.0f;
    float threshold = 0.0f;

    bool operator==(const FilterSharpenParams&) const = default;
};

inline constexpr auto kSharpenFields = [] {
    using P = FilterSharpenParams;
    return std::to_array<ParamField<P>>({
        {"amount", "Amount", {0, 4, 0.01}, 1.0f, &P::amount},
        {"radiusPx", "Radius", {0.5, 10, 0.1}, 1.0f, &P::radiusPx},
        {"threshold", "Threshold", {0, 0.5, 0.01}, 0.0f, &P::threshold},
    });
}();
template <>
inline constexpr ParamTable<FilterSharpenParams> kParamTable<FilterSharpenParams>{kSharpenFields};

struct FilterKuwaharaParams
{
    float radiusPx = 4.0f;
    int32_t sectors = 8;   // kept and saved; evaluation uses the radius only
    float hardness = 8.0f; // kept and saved

    bool operator==(const FilterKuwaharaParams&) const = default;
};

inline constexpr auto kKuwaharaFields = [] {
    using P = FilterKuwaharaParams;
    return std::to_array<ParamField<P>>({
        {"radiusPx", "Radius", {2, 20, 1}, 4.0f, &P::radiusPx},
        {"sectors", nullptr, kAnyValue, 8, &P::sectors},
        {"hardness", nullptr, kAnyValue, 8.0f, &P::hardness},
    });
}();
template <>
inline constexpr ParamTable<FilterKuwaharaParams> kParamTable<FilterKuwaharaParams>{kKuwaharaFields};

// The alternative order is fixed: undo commands and readers switch on the index.
using MaskEntryParams = std::variant<std::monostate,          // 0 none
                                     GenCurvatureWearParams,  // 1
                                     GenAOCavityParams,       // 2
                                     GenSlopeParams,          // 3
                                     GenPositionParams,       // 4
                                     GenFillParams,           // 5
                                     GenTextureSampleParams,  // 6
                                     GenColorSelectionParams, // 7
                                     GenThicknessParams,      // 8
                                     GenLightParams,          // 9
                                     GenSandboxParams,        // 10
                                     ContentFillParams,       // 11
                                     FilterLevelsParams,      // 12
                                     FilterHSLParams,         // 13
                                     FilterBlurParams,        // 14
                                     FilterSharpenParams,     // 15
                                     FilterKuwaharaParams>;   // 16

// One entry of a mask or effect stack. Layers are named by id and textures by reference, so a
// copy is self-contained; copying keeps the id.
struct MaskEntry
{
    uint32_t id = 0; // unique within its stack; 0 = not yet assigned
    std::string name;
    MaskEntryKind kind = MaskEntryKind::Generator;
    MaskBlend blend = MaskBlend::Normal;
    float opacity = 1.0f;
    bool visible = true;
    GeneratorType generatorType = GeneratorType::CurvatureWear;
    FilterType filterType = FilterType::Levels;
    MaskEntryParams params;
    uint32_t anchorTargetLayer = 0; // layer named by an AnchorPoint entry; 0 = none

    bool operator==(const MaskEntry&) const = default;
};

// The names documents save entry kinds and entry blends under, by number.
inline constexpr const char* kMaskEntryKindNames[] = {"Paint", "Fill", "Generator", "Filter", "AnchorPoint", "ContentFill"};
inline constexpr const char* kMaskBlendNames[] = {"Normal", "Multiply", "Screen", "Overlay", "Replace", "LinearLight"};

// An entry's header as the entry editor and the stacks' rows edit it. The kind, the type of a
// generator or filter, the anchor's target and the parameters are saved by the entry's code: which
// of them a file holds depends on the kind, and an unknown kind reads as a fill.
inline constexpr auto kMaskEntryFields = [] {
    using P = MaskEntry;
    return std::to_array<ParamField<P>>({
        {"id", nullptr, kAnyValue, 0, &P::id},
        {"name", "Name", otherMember<&P::name>()},
        {"kind", nullptr, otherMember<&P::kind>()},
        {"blend", "Blend", {0, 5, 1}, 0, choiceMember<&P::blend>(), kMaskBlendNames},
        {"opacity", "Opacity", {0, 1, 0.01}, 1.0f, &P::opacity},
        {"visible", "Visibility", kFlagRange, true, &P::visible},
        {"generatorType", nullptr, otherMember<&P::generatorType>()},
        {"filterType", nullptr, otherMember<&P::filterType>()},
        {"params", nullptr, otherMember<&P::params>()},
        {"anchorTargetLayer", nullptr, otherMember<&P::anchorTargetLayer>()},
    });
}();
template <>
inline constexpr ParamTable<MaskEntry> kParamTable<MaskEntry>{kMaskEntryFields};

// New generator entry with the type's name and default parameters; an unknown type gives an
// unnamed entry without parameters.
MaskEntry makeMaskGeneratorEntry(GeneratorType type);

// New filter entry (blend Replace); an unknown type gives an unnamed entry without parameters.
MaskEntry makeMaskFilterEntry(FilterType type);

// New paint entry "Paint" (blend LinearLight).
MaskEntry makeMaskPaintEntry();

// New content-fill effect "Fill" with one fill and one default state per given colour.
MaskEntry makeContentFillEntry(const std::vector<std::array<float, 4>>& colors);

} // namespace tsln
