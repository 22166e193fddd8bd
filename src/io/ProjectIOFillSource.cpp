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

namespace {

// Every stored field of a pre-lit fill but its seed, with its key: the writer and the reader walk
// this one list, so a field cannot be saved under one key and read under another.
template <typename Params, typename Visit>
void forEachPreLitField(Params& p, Visit&& visit)
{
    visit("baseColor", p.baseColor);
    visit("shadowColor", p.shadowColor);
    visit("shadowOpacity", p.shadowOpacity);
    visit("shadowPower", p.shadowPower);
    visit("aoColor", p.aoColor);
    visit("aoOpacity", p.aoOpacity);
    visit("aoPower", p.aoPower);
    visit("curvatureColor", p.curvatureColor);
    visit("curvatureOpacity", p.curvatureOpacity);
    visit("baseLightElevation", p.baseLightElevation);
    visit("baseLightAzimuth", p.baseLightAzimuth);
    visit("baseLightColor", p.baseLightColor);
    visit("baseLightOpacity", p.baseLightOpacity);
    visit("baseLightExponent", p.baseLightExponent);
    visit("baseLightCount", p.baseLightCount);
    visit("useSecondaryLight", p.useSecondaryLight);
    visit("secLightElevation", p.secLightElevation);
    visit("secLightAzimuth", p.secLightAzimuth);
    visit("secLightColor", p.secLightColor);
    visit("secLightOpacity", p.secLightOpacity);
    visit("secLightExponent", p.secLightExponent);
    visit("secLightCount", p.secLightCount);
    visit("useGradient", p.useGradient);
    visit("invertGradient", p.invertGradient);
    visit("gradientDarkColor", p.gradientDarkColor);
    visit("gradientLightColor", p.gradientLightColor);
    visit("darkGradientPower", p.darkGradientPower);
    visit("lightGradientPower", p.lightGradientPower);
    visit("contrast", p.contrast);
    visit("brightness", p.brightness);
    visit("saturation", p.saturation);
}

} // namespace

QJsonObject preLitToJson(const PreLitDiffuseParams& p)
{
    QJsonObject o;
    o["seed"] = qint64(p.seed);
    forEachPreLitField(p, FieldWriter{o});
    return o;
}

PreLitDiffuseParams preLitFromJson(const QJsonObject& o)
{
    PreLitDiffuseParams p;
    p.seed = idFromJson(o.value("seed"));
    forEachPreLitField(p, FieldReader{o});
    return p;
}

} // namespace ProjectIO

} // namespace tsln
