/*
 * Walks the layer tree of a texture set and gathers which layer masks sample one of the asked mesh
 * maps and which channel composites depend on them. meshMapReaders starts the walk with an empty
 * result, and collect recurses through the folders, adding to that one result in place. A layer
 * whose mask, effects or pre-lit flag reads a map marks its whole channel reach; otherwise a fill
 * marks just the channels whose own source is a matching baked texture.
 */
#include "render/MeshMapReaders.h"

#include "model/Layer.h"
#include "model/LayerReach.h"
#include "model/TextureSet.h"
#include "render/MaskEvaluationRules.h"

#include <variant>

namespace tsln::render {
namespace {

// The maps a pre-lit diffuse fill is lit from (generatePreLitBufs).
constexpr uint32_t kPreLitMaps = (1u << int(BakedMap::AO)) | (1u << int(BakedMap::WorldNormal))
    | (1u << int(BakedMap::Curvature)) | (1u << int(BakedMap::Position));

bool samplesMap(const ChannelLayerState& state, uint32_t mapBits)
{
    return state.enabled && state.source == ChannelLayerState::Texture && state.texture.kind == TextureRef::Kind::Bake
        && (mapBits & (1u << int(state.texture.bake))) != 0;
}

bool maskReads(const LayerMask& mask, uint32_t mapBits)
{
    // Hidden entries are passed over, so a mask whose matching generators are all hidden counts as
    // not reading the maps.
    for (const MaskEntry& entry : mask.stack) {
        if (entry.visible && (maskeval::meshMapsReadBy(entry) & mapBits) != 0)
            return true;
    }
    return false;
}

bool effectsRead(const EffectStack& effects, uint32_t mapBits)
{
    for (const MaskEntry& entry : effects.stack) {
        if (!entry.visible || entry.kind != MaskEntryKind::ContentFill)
            continue;
        const auto* fill = std::get_if<ContentFillParams>(&entry.params);
        if (!fill)
            continue;
        for (const ChannelLayerState& state : fill->channelStates) {
            if (samplesMap(state, mapBits))
                return true;
        }
    }
    return false;
}

// The channels of a fill layer's own source that sample a map.
uint32_t fillChannelsReading(const Layer& layer, int channelCount, uint32_t mapBits)
{
    uint32_t channels = 0;
    for (int c = 0; c < channelCount && size_t(c) < layer.channelStates.size(); ++c) {
        // Channel 40 sets bit 31 just as channel 31 does; the cap also keeps the shift below 32,
        // where it would be undefined.
        if (samplesMap(layer.channelStates[size_t(c)], mapBits))
            channels |= 1u << (c < 32 ? c : 31);
    }
    return channels;
}

void collect(const std::vector<Layer>& layers, bool shown, int channelCount, uint32_t mapBits, MeshMapReaders& out)
{
    for (const Layer& layer : layers) {
        const bool visible = shown && layer.visible;
        bool reads = false;
        // The mask is recorded before visibility is looked at; being hidden only holds back the
        // channel bits further down.
        if (layer.mask && maskReads(*layer.mask, mapBits)) {
            out.maskLayers.insert(layer.id);
            reads = true;
        }
        if (layer.effects && effectsRead(*layer.effects, mapBits))
            reads = true;
        if (layer.kind == LayerKind::Fill && layer.prelit && (mapBits & kPreLitMaps) != 0)
            reads = true;
        if (visible && reads)
            out.channels |= layerChannelReach(layer, channelCount);
        else if (visible && layer.kind == LayerKind::Fill)
            out.channels |= fillChannelsReading(layer, channelCount, mapBits);
        // Passing the combined flag down makes one hidden folder hide its whole subtree.
        if (layer.isFolder())
            collect(layer.children, visible, channelCount, mapBits, out);
    }
}

} // namespace

MeshMapReaders meshMapReaders(const TextureSet& set, uint32_t mapBits)
{
    MeshMapReaders out;
    if (mapBits != 0)
        collect(set.layerStack.layers, true, int(set.channels.size()), mapBits, out);
    return out;
}

} // namespace tsln::render
