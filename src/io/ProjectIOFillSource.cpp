// Fill sources: texture references, channel states, sampling and pre-lit parameters.
#include "io/ProjectIO.h"
#include "io/ProjectIOPrimitives.h"

#include <algorithm>

namespace tsln {

namespace ProjectIO {

using namespace detail;

namespace {

constexpr const char* kProjectionNames[] = {"UV", "Triplanar", "Planar", "Spherical", "Cylindrical", "Warp"};

} // namespace

namespace detail {

bool samplingIsIdentity(const SampleParams& s)
{
    return s.projection == SampleParams::Projection::UV && !differs(s.scale[0], 1.0f) && !differs(s.scale[1], 1.0f)
        && !differs(s.offset[0], 0.0f) && !differs(s.offset[1], 0.0f) && !differs(s.rotation, 0.0f) && s.wrap == 0
        && s.filter == 0;
}

} // namespace detail

// --- Fill sources and sampling ---

QJsonObject textureRefToJson(const TextureRef& ref)
{
    QJsonObject o;
    o["kind"] = ref.kind == TextureRef::Kind::Image ? QStringLiteral("Image") : QStringLiteral("Bake");
    o["channel"] = ref.channel;
    if (ref.kind == TextureRef::Kind::Bake)
        o["bake"] = bakedMapToStr(ref.bake);
    else if (ref.kind == TextureRef::Kind::Image)
        o["imageAssetId"] = qint64(ref.imageAssetId);
    switch (ref.colorSpace) {
    case TextureRef::ColorSpace::Auto: break;
    case TextureRef::ColorSpace::sRGB: o["colorSpace"] = QStringLiteral("sRGB"); break;
    case TextureRef::ColorSpace::Linear: o["colorSpace"] = QStringLiteral("Linear"); break;
    case TextureRef::ColorSpace::Raw: o["colorSpace"] = QStringLiteral("Raw"); break;
    default: o["colorSpace"] = QStringLiteral("Auto"); break;
    }
    if (ref.normalFlipGL)
        o["normalFlipGL"] = true;
    return o;
}

TextureRef textureRefFromJson(const QJsonObject& o)
{
    TextureRef ref;
    ref.kind = o.value("kind").toString() == QLatin1String("Image") ? TextureRef::Kind::Image : TextureRef::Kind::Bake;
    ref.channel = intFromJson(o.value("channel"), 0);
    ref.bake = o.contains("bake") ? bakedMapFromStr(stringFromJson(o.value("bake"))) : BakedMap::Curvature;
    ref.imageAssetId = idFromJson(o.value("imageAssetId"));
    const QString space = stringFromJson(o.value("colorSpace"));
    if (space == QLatin1String("sRGB"))
        ref.colorSpace = TextureRef::ColorSpace::sRGB;
    else if (space == QLatin1String("Linear"))
        ref.colorSpace = TextureRef::ColorSpace::Linear;
    else if (space == QLatin1String("Raw"))
        ref.colorSpace = TextureRef::ColorSpace::Raw;
    else
        ref.colorSpace = TextureRef::ColorSpace::Auto;
    ref.normalFlipGL = boolFromJson(o.value("normalFlipGL"), false);
    return ref;
}

QJsonArray channelStatesToJson(const std::vector<ChannelLayerState>& states)
{
    QJsonArray array;
    for (const ChannelLayerState& state : states) {
        QJsonObject o;
        o["enabled"] = state.enabled;
        if (state.source != ChannelLayerState::Constant) {
            o["source"] = state.source == ChannelLayerState::Texture ? QStringLiteral("Texture") : QStringLiteral("Constant");
            o["texture"] = textureRefToJson(state.texture);
        }
        array.append(o);
    }
    return array;
}

void channelStatesArrayFromJson(const QJsonArray& array, std::vector<ChannelLayerState>& states)
{
    const qsizetype n = std::min<qsizetype>(array.size(), qsizetype(states.size()));
    for (qsizetype i = 0; i < n; ++i) {
        const QJsonObject o = array[i].toObject();
        ChannelLayerState& state = states[size_t(i)];
        state.enabled = boolFromJson(o.value("enabled"), true);
        if (o.contains("source")) {
            state.source = o.value("source").toString() == QLatin1String("Texture") ? ChannelLayerState::Texture
                                                                                    : ChannelLayerState::Constant;
        }
        if (o.contains("texture")) {
            state.texture = textureRefFromJson(o.value("texture").toObject());
        } else {
            // Older documents named only the mesh map and the sampled channel.
            if (o.contains("textureSource"))
                state.texture.bake = bakedMapFromStr(stringFromJson(o.value("textureSource")));
            if (o.contains("textureChannel"))
                state.texture.channel = intFromJson(o.value("textureChannel"), 0);
        }
    }
}

QJsonObject sampleParamsToJson(const SampleParams& p)
{
    QJsonObject o;
    o["projection"] = nameOf(kProjectionNames, p.projection, 0);
    o["scale"] = vec2ToJson(p.scale);
    o["offset"] = vec2ToJson(p.offset);
    o["rotation"] = double(p.rotation);
    o["wrap"] = int(p.wrap);
    o["filter"] = int(p.filter);
    if (differs(p.triHardness, 0.75f))
        o["triHardness"] = double(p.triHardness);
    if (p.tilingLock)
        o["tilingLock"] = true;
    return o;
}

SampleParams sampleParamsFromJson(const QJsonObject& o)
{
    SampleParams p;
    const int projection = indexOfName(kProjectionNames, stringFromJson(o.value("projection")));
    p.projection = SampleParams::Projection(std::max(0, projection));
    p.scale = vec2FromJson(o.value("scale"), 1.0f, {1.0f, 1.0f});
    p.offset = vec2FromJson(o.value("offset"), 0.0f, {0.0f, 0.0f});
    p.rotation = float(realFromJson(o.value("rotation"), 0.0));
    // One-byte fields keep the low byte of whatever integer was stored.
    p.wrap = uint8_t(intFromJson(o.value("wrap"), 0));
    p.filter = uint8_t(intFromJson(o.value("filter"), 0));
    p.triHardness = float(realFromJson(o.value("triHardness"), 0.75));
    p.tilingLock = boolFromJson(o.value("tilingLock"), false);
    return p;
}

QJsonObject preLitToJson(const PreLitDiffuseParams& p)
{
    QJsonObject o;
    o["seed"] = qint64(p.seed);
    o["baseColor"] = vec3ToJson(p.baseColor);
    o["shadowColor"] = vec3ToJson(p.shadowColor);
    o["shadowOpacity"] = double(p.shadowOpacity);
    o["shadowPower"] = double(p.shadowPower);
    o["aoColor"] = vec3ToJson(p.aoColor);
    o["aoOpacity"] = double(p.aoOpacity);
    o["aoPower"] = double(p.aoPower);
    o["curvatureColor"] = vec3ToJson(p.curvatureColor);
    o["curvatureOpacity"] = double(p.curvatureOpacity);
    o["baseLightElevation"] = double(p.baseLightElevation);
    o["baseLightAzimuth"] = double(p.baseLightAzimuth);
    o["baseLightColor"] = vec3ToJson(p.baseLightColor);
    o["baseLightOpacity"] = double(p.baseLightOpacity);
    o["baseLightExponent"] = double(p.baseLightExponent);
    o["baseLightCount"] = p.baseLightCount;
    o["useSecondaryLight"] = p.useSecondaryLight;
    o["secLightElevation"] = double(p.secLightElevation);
    o["secLightAzimuth"] = double(p.secLightAzimuth);
    o["secLightColor"] = vec3ToJson(p.secLightColor);
    o["secLightOpacity"] = double(p.secLightOpacity);
    o["secLightExponent"] = double(p.secLightExponent);
    o["secLightCount"] = p.secLightCount;
    o["useGradient"] = p.useGradient;
    o["invertGradient"] = p.invertGradient;
    o["gradientDarkColor"] = vec3ToJson(p.gradientDarkColor);
    o["gradientLightColor"] = vec3ToJson(p.gradientLightColor);
    o["darkGradientPower"] = double(p.darkGradientPower);
    o["lightGradientPower"] = double(p.lightGradientPower);
    o["contrast"] = double(p.contrast);
    o["brightness"] = double(p.brightness);
    o["saturation"] = double(p.saturation);
    return o;
}

PreLitDiffuseParams preLitFromJson(const QJsonObject& o)
{
    PreLitDiffuseParams p;
    auto real = [&](const char* key, float& field) { field = float(realFromJson(o.value(key), field)); };
    auto vec3 = [&](const char* key, std::array<float, 3>& field) { field = vec3FromJson(o.value(key), field); };
    p.seed = idFromJson(o.value("seed"));
    vec3("baseColor", p.baseColor);
    vec3("shadowColor", p.shadowColor);
    real("shadowOpacity", p.shadowOpacity);
    real("shadowPower", p.shadowPower);
    vec3("aoColor", p.aoColor);
    real("aoOpacity", p.aoOpacity);
    real("aoPower", p.aoPower);
    vec3("curvatureColor", p.curvatureColor);
    real("curvatureOpacity", p.curvatureOpacity);
    real("baseLightElevation", p.baseLightElevation);
    real("baseLightAzimuth", p.baseLightAzimuth);
    vec3("baseLightColor", p.baseLightColor);
    real("baseLightOpacity", p.baseLightOpacity);
    real("baseLightExponent", p.baseLightExponent);
    p.baseLightCount = intFromJson(o.value("baseLightCount"), p.baseLightCount);
    p.useSecondaryLight = boolFromJson(o.value("useSecondaryLight"), p.useSecondaryLight);
    real("secLightElevation", p.secLightElevation);
    real("secLightAzimuth", p.secLightAzimuth);
    vec3("secLightColor", p.secLightColor);
    real("secLightOpacity", p.secLightOpacity);
    real("secLightExponent", p.secLightExponent);
    p.secLightCount = intFromJson(o.value("secLightCount"), p.secLightCount);
    p.useGradient = boolFromJson(o.value("useGradient"), p.useGradient);
    p.invertGradient = boolFromJson(o.value("invertGradient"), p.invertGradient);
    vec3("gradientDarkColor", p.gradientDarkColor);
    vec3("gradientLightColor", p.gradientLightColor);
    real("darkGradientPower", p.darkGradientPower);
    real("lightGradientPower", p.lightGradientPower);
    real("contrast", p.contrast);
    real("brightness", p.brightness);
    real("saturation", p.saturation);
    return p;
}

} // namespace ProjectIO

} // namespace tsln
