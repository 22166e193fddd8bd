#pragma once

#include "model/BlendMode.h"
#include "model/ChannelLayerState.h"
#include "model/MaskEntry.h"
#include "model/ParamTable.h"
#include "model/SampleParams.h"
#include "model/StrokeRecord.h"
#include "model/TextureRef.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace tsln {

enum class LayerKind : int32_t {
    Paint = 0,
    Fill = 1,
    Folder = 2, // the only kind whose children belong to the tree
};

// A layer's optional mask: a painted base (a texture of the GPU store) under a stack of entries.
struct LayerMask
{
    bool initialBlack = false;   // the painted base starts black (hiding the layer)
    std::vector<MaskEntry> stack; // bottom first; index 0 is evaluated first
    uint32_t activeEntryId = 0;  // 0 = none
    uint32_t nextEntryId = 1;    // ids are local to this stack and only grow; 0 = used up

    bool operator==(const LayerMask&) const = default;
};

// A layer's optional stack of colour effects; never empty while it exists.
struct EffectStack
{
    std::vector<MaskEntry> stack;
    uint32_t activeEntryId = 0;
    uint32_t nextEntryId = 1;

    bool operator==(const EffectStack&) const = default;
};

// Parameters of the generated base colour of a pre-lit diffuse fill layer. Colours are sRGB as
// picked; angles are degrees.
struct PreLitDiffuseParams
{
    uint32_t seed = 0; // kept and saved; the generator does not use it
    std::array<float, 3> baseColor = {0.55f, 0.42f, 0.22f};
    std::array<float, 3> shadowColor = {0.3f, 0.08f, 0.12f};
    float shadowOpacity = 0.5f;
    float shadowPower = 0.5f;
    std::array<float, 3> aoColor = {0.35f, 0.06f, 0.06f};
    float aoOpacity = 0.89f;
    float aoPower = 0.5f;
    float curvatureOpacity = 0.25f;
    std::array<float, 3> curvatureColor = {1.0f, 1.0f, 1.0f};
    float baseLightElevation = 36.0f;
    float baseLightAzimuth = 0.0f;
    std::array<float, 3> baseLightColor = {1.0f, 0.78f, 0.45f};
    float baseLightOpacity = 0.15f;
    float baseLightExponent = 0.17f;
    int32_t baseLightCount = 2; // lobes fanned around the up axis; at least 1 is used
    bool useSecondaryLight = false;
    float secLightElevation = 155.0f;
    float secLightAzimuth = 35.0f;
    std::array<float, 3> secLightColor = {1.0f, 0.0f, 0.0f};
    float secLightOpacity = 1.0f;
    float secLightExponent = 0.2f;
    int32_t secLightCount = 1;
    bool useGradient = true;
    bool invertGradient = false;
    std::array<float, 3> gradientDarkColor = {0.45f, 0.18f, 0.95f};
    std::array<float, 3> gradientLightColor = {1.0f, 0.6f, 0.0f};
    float darkGradientPower = 0.75f;
    float lightGradientPower = 0.25f;
    float contrast = 0.0f;
    float brightness = 0.0f;
    float saturation = 1.0f;

    bool operator==(const PreLitDiffuseParams&) const = default;
};

// Colours are picked components in 0..1; the two light rigs have the same rows. The seed and the
// occlusion colour have no control.
inline constexpr auto kPreLitFields = [] {
    using P = PreLitDiffuseParams;
    return std::to_array<ParamField<P>>({
        {"seed", nullptr, kAnyValue, 0, &P::seed},
        {"baseColor", "Base Color", {0, 1, 0}, {0.55f, 0.42f, 0.22f}, &P::baseColor},
        {"shadowColor", "Color", {0, 1, 0}, {0.3f, 0.08f, 0.12f}, &P::shadowColor},
        {"shadowOpacity", "Opacity", {0, 1, 0.01}, 0.5f, &P::shadowOpacity},
        {"shadowPower", "Power", {0.05, 4, 0.01}, 0.5f, &P::shadowPower},
        {"aoColor", nullptr, {0, 1, 0}, {0.35f, 0.06f, 0.06f}, &P::aoColor},
        {"aoOpacity", "AO Opacity", {0, 1, 0.01}, 0.89f, &P::aoOpacity},
        {"aoPower", "AO Power", {0.1, 4, 0.01}, 0.5f, &P::aoPower},
        {"curvatureOpacity", "Opacity", {0, 1, 0.01}, 0.25f, &P::curvatureOpacity},
        {"curvatureColor", "Color", {0, 1, 0}, {1.0f, 1.0f, 1.0f}, &P::curvatureColor},
        {"baseLightElevation", "Height", {0, 360, 0}, 36.0f, &P::baseLightElevation},
        {"baseLightAzimuth", "Rotation", {0, 360, 0}, 0.0f, &P::baseLightAzimuth},
        {"baseLightColor", "Color", {0, 1, 0}, {1.0f, 0.78f, 0.45f}, &P::baseLightColor},
        {"baseLightOpacity", "Opacity", {0, 1, 0.01}, 0.15f, &P::baseLightOpacity},
        {"baseLightExponent", "Exponent", {0, 1, 0.01}, 0.17f, &P::baseLightExponent},
        {"baseLightCount", "Number of Lights", {1, 8, 1}, 2, &P::baseLightCount},
        {"useSecondaryLight", "Use Secondary Light", kFlagRange, false, &P::useSecondaryLight},
        {"secLightElevation", "Height", {0, 360, 0}, 155.0f, &P::secLightElevation},
        {"secLightAzimuth", "Rotation", {0, 360, 0}, 35.0f, &P::secLightAzimuth},
        {"secLightColor", "Color", {0, 1, 0}, {1.0f, 0.0f, 0.0f}, &P::secLightColor},
        {"secLightOpacity", "Opacity", {0, 1, 0.01}, 1.0f, &P::secLightOpacity},
        {"secLightExponent", "Exponent", {0, 1, 0.01}, 0.2f, &P::secLightExponent},
        {"secLightCount", "Number of Lights", {1, 8, 1}, 1, &P::secLightCount},
        {"useGradient", "Use Gradient", kFlagRange, true, &P::useGradient},
        {"invertGradient", "Invert", kFlagRange, false, &P::invertGradient},
        {"gradientDarkColor", "Dark Color", {0, 1, 0}, {0.45f, 0.18f, 0.95f}, &P::gradientDarkColor},
        {"gradientLightColor", "Light Color", {0, 1, 0}, {1.0f, 0.6f, 0.0f}, &P::gradientLightColor},
        {"darkGradientPower", "Dark Power", {0, 1, 0.01}, 0.75f, &P::darkGradientPower},
        {"lightGradientPower", "Light Power", {0, 1, 0.01}, 0.25f, &P::lightGradientPower},
        {"contrast", "Contrast", {-1, 1, 0.01}, 0.0f, &P::contrast},
        {"brightness", "Brightness", {-1, 1, 0.01}, 0.0f, &P::brightness},
        {"saturation", "Saturation", {0, 2, 0.01}, 1.0f, &P::saturation},
    });
}();
template <>
inline constexpr ParamTable<PreLitDiffuseParams> kParamTable<PreLitDiffuseParams>{kPreLitFields};

// One node of a texture set's layer tree. A layer owns its whole subtree by value: copying copies
// children, stacks and strokes deeply and keeps every id.
struct Layer
{
    uint32_t id = 0; // unique over the set's tree, from 1; 0 = no layer
    std::string name;
    LayerKind kind = LayerKind::Paint;
    BlendMode blendMode = BlendMode::Normal;
    float opacity = 1.0f;
    bool visible = true;
    // Paint and fill layers hold exactly one fill and one state per channel of the set, in channel
    // order; folders hold neither.
    std::vector<std::array<float, 4>> channelFills;
    std::vector<ChannelLayerState> channelStates;
    SampleParams sample;
    std::optional<LayerMask> mask;
    std::optional<PreLitDiffuseParams> prelit; // present on a pre-lit diffuse fill layer
    std::optional<EffectStack> effects;
    std::vector<StrokeRecord> strokes; // the recipe, in painting order
    std::vector<Layer> children;       // bottom first; part of the tree only for folders
    bool expanded = true;
    uint32_t colorTag = 0; // packed ARGB; 0 = no tag
    bool baked = false;    // pixels its strokes cannot reproduce; replay leaves them alone

    bool isFolder() const { return kind == LayerKind::Folder; }

    bool operator==(const Layer&) const = default;
};

// The names documents save layer kinds under, by number.
inline constexpr const char* kLayerKindNames[] = {"Paint", "Fill", "Folder"};

// A layer's attributes as the layers panel edits them; what it holds (channels, sampling, stacks,
// strokes, children) is saved by the layer's code. A closed folder saves its expanded flag, the
// colour tag and the baked flag only when set.
inline constexpr auto kLayerFields = [] {
    using P = Layer;
    return std::to_array<ParamField<P>>({
        {"id", nullptr, kAnyValue, 0, &P::id},
        {"name", "Name", otherMember<&P::name>()},
        {"kind", nullptr, {0, 2, 1}, 0, choiceMember<&P::kind>(), kLayerKindNames},
        {"blendMode", "Blend Mode", {0, kBlendModeCount - 1, 1}, 0, choiceMember<&P::blendMode>(), kBlendModeNames},
        {"opacity", "Opacity", {0, 1, 0.01}, 1.0f, &P::opacity},
        {"visible", "Visibility", kFlagRange, true, &P::visible},
        {"channelFills", nullptr, otherMember<&P::channelFills>()},
        {"channelStates", nullptr, otherMember<&P::channelStates>()},
        {"sample", nullptr, otherMember<&P::sample>()},
        {"mask", nullptr, otherMember<&P::mask>()},
        {"prelit", nullptr, otherMember<&P::prelit>()},
        {"effects", nullptr, otherMember<&P::effects>()},
        {"strokes", nullptr, otherMember<&P::strokes>()},
        {"children", nullptr, otherMember<&P::children>()},
        {"expanded", nullptr, kFlagRange, true, &P::expanded, kParamSavedWhenChanged},
        {"colorTag", "Color Tag", kAnyValue, 0, &P::colorTag, kParamSavedWhenChanged},
        {"baked", nullptr, kFlagRange, false, &P::baked, kParamSavedWhenChanged},
    });
}();
template <>
inline constexpr ParamTable<Layer> kParamTable<Layer>{kLayerFields};

namespace detail {

template <typename EntryT, typename Visitor>
void forEachEntryTextureRef(EntryT& entry, Visitor& visitor)
{
    if (auto* sample = std::get_if<GenTextureSampleParams>(&entry.params)) {
        visitor(sample->texture);
    } else if (auto* selection = std::get_if<GenColorSelectionParams>(&entry.params)) {
        visitor(selection->texture);
    } else if (auto* fill = std::get_if<ContentFillParams>(&entry.params)) {
        for (auto& state : fill->channelStates)
            visitor(state.texture);
    }
}

} // namespace detail

// Calls `visitor` with every TextureRef of the subtree, whatever its kind, enabled flag or
// source: the layer's channel states, then its effect entries, then its mask entries, then each
// child. Works on a constant or a changeable layer.
template <typename LayerT, typename Visitor>
    requires std::is_same_v<std::remove_const_t<LayerT>, Layer>
void forEachTextureRef(LayerT& layer, Visitor&& visitor)
{
    for (auto& state : layer.channelStates)
        visitor(state.texture);
    if (layer.effects) {
        for (auto& entry : layer.effects->stack)
            detail::forEachEntryTextureRef(entry, visitor);
    }
    if (layer.mask) {
        for (auto& entry : layer.mask->stack)
            detail::forEachEntryTextureRef(entry, visitor);
    }
    for (auto& child : layer.children)
        forEachTextureRef(child, visitor);
}

} // namespace tsln
