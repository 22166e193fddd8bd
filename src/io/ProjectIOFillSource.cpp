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

// Decides whether the writers of layers, texture samples and content fills save a sample object at
// all. A field added to SampleParams must be tested here too; otherwise sampling that differs only
// in that field counts as identity and is lost on saving.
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
    writeParams(o, ref);
    // Only the field the kind uses is saved; the other one comes back as Curvature or as id 0. The
    // id is widened to a signed 64-bit number so that ids above 2147483647 stay positive.
    if (ref.kind == TextureRef::Kind::Bake)
        o[keyOf<&TextureRef::bake>()] = bakedMapToStr(ref.bake);
    else if (ref.kind == TextureRef::Kind::Image)
        o[keyOf<&TextureRef::imageAssetId>()] = qint64(ref.imageAssetId);
    return o;
}

TextureRef textureRefFromJson(const QJsonObject& o)
{
    TextureRef ref;
    readParams(o, ref, ParamRules::FillSource);
    const QLatin1String bake = keyOf<&TextureRef::bake>();
    // The fallback is spelled out, so a missing map and an unknown map name both give Curvature.
    ref.bake = o.contains(bake) ? bakedMapFromStr(stringFromJson(o.value(bake))) : BakedMap::Curvature;
    ref.imageAssetId = idFromJson(o.value(keyOf<&TextureRef::imageAssetId>()));
    return ref;
}

// States are written by position, one object per channel, so even a state with nothing to say
// needs its element.
QJsonArray channelStatesToJson(const std::vector<ChannelLayerState>& states)
{
    QJsonArray array;
    for (const ChannelLayerState& state : states) {
        QJsonObject o;
        writeParams(o, state);
        // A Constant state gets neither key, so a texture it still holds is not saved.
        if (state.source != ChannelLayerState::Constant) {
            // A source that is neither Constant nor Texture is saved as Constant.
            o[keyOf<&ChannelLayerState::source>()] = state.source == ChannelLayerState::Texture
                ? QStringLiteral("Texture")
                : QStringLiteral("Constant");
            o[keyOf<&ChannelLayerState::texture>()] = textureRefToJson(state.texture);
        }
        array.append(o);
    }
    return array;
}

// Updates the states in place and never resizes the vector; callers size it to the channel fills
// first.
void channelStatesArrayFromJson(const QJsonArray& array, std::vector<ChannelLayerState>& states)
{
    const QLatin1String source = keyOf<&ChannelLayerState::source>();
    const QLatin1String texture = keyOf<&ChannelLayerState::texture>();
    // With four stored states and two channels, only the first two are read; with fewer stored
    // than channels, the rest stay as the caller left them.
    const qsizetype n = std::min<qsizetype>(array.size(), qsizetype(states.size()));
    for (qsizetype i = 0; i < n; ++i) {
        const QJsonObject o = array[i].toObject();
        ChannelLayerState& state = states[size_t(i)];
        // A state the file leaves out or gives no flag is on, whatever it held before.
        state.enabled = ChannelLayerState().enabled;
        readParams(o, state, ParamRules::FillSource);
        // Without the key the state keeps its source. Any value but the text "Texture" reads as
        // Constant.
        if (o.contains(source)) {
            state.source = o.value(source).toString() == QLatin1String("Texture") ? ChannelLayerState::Texture
                                                                                  : ChannelLayerState::Constant;
        }
        // A current texture object replaces the whole reference, while the older keys below change
        // only the map or the channel and leave its other fields.
        if (o.contains(texture)) {
            state.texture = textureRefFromJson(o.value(texture).toObject());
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
    // Under this rule a number key holding the wrong type keeps its default, where the mask-entry
    // sets mostly read 0.
    readParams(o, p, ParamRules::FillSource);
    return p;
}

QJsonObject preLitToJson(const PreLitDiffuseParams& p)
{
    QJsonObject o;
    writeParams(o, p);
    return o;
}

// Begins with defaults, so a partial object changes only the fields whose keys it has.
PreLitDiffuseParams preLitFromJson(const QJsonObject& o)
{
    PreLitDiffuseParams p;
    readParams(o, p, ParamRules::FillSource);
    return p;
}

} // namespace ProjectIO

} // namespace tsln
