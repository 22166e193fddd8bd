// Fill sources: texture references, channel states, and the sampling and pre-lit parameters
// walked by their tables.
#include "io/ProjectIO.h"
#include "io/ProjectIOParams.h"
#include "io/ProjectIOPrimitives.h"

#include <algorithm>

namespace tsln {

namespace ProjectIO {

using namespace detail;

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
    writeParams(o, p);
    return o;
}

SampleParams sampleParamsFromJson(const QJsonObject& o)
{
    SampleParams p;
    readParams(o, p, ParamRules::FillSource);
    return p;
}

QJsonObject preLitToJson(const PreLitDiffuseParams& p)
{
    QJsonObject o;
    writeParams(o, p);
    return o;
}

PreLitDiffuseParams preLitFromJson(const QJsonObject& o)
{
    PreLitDiffuseParams p;
    readParams(o, p, ParamRules::FillSource);
    return p;
}

} // namespace ProjectIO

} // namespace tsln
