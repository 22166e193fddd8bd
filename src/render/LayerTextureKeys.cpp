/*
 * Flattens the document's texture sets into lookup tables and key sets in one pass, reading only
 * the model and making no GL calls. For each set the channel tables are filled first, because the
 * layer walk that follows builds its paint and constant keys from them. Sets are identified by
 * their position in the list, so the result describes that order only.
 */
#include "render/LayerTextureKeys.h"

#include "model/Layer.h"
#include "model/TextureSet.h"

namespace tsln::render {

LayerTextureKeys LayerTextureKeys::gather(const std::vector<TextureSet>& sets,
                                          const std::map<int32_t, std::set<ChannelKind>>& orphanedPaintKinds)
{
    LayerTextureKeys keys;
    for (size_t index = 0; index < sets.size(); ++index) {
        const auto set = static_cast<int32_t>(index);
        const TextureSet& textureSet = sets[index];
        const auto channelCount = static_cast<int32_t>(textureSet.channels.size());

        // References into a std::map stay valid while other sets are added. The entries are
        // created here even for a set without channels.
        std::vector<ChannelKind>& kinds = keys.channelKinds[set];
        std::vector<ChannelFormat>& formats = keys.channelFormats[set];
        std::vector<std::array<float, 4>>& fills = keys.channelFills[set];
        for (const Channel& channel : textureSet.channels) {
            kinds.push_back(channel.kind);
            formats.push_back(channel.format);
            fills.push_back(channel.fill);
        }
        keys.canvasResolutions[set] = textureSet.resolution;
        // A bake resolution of 0 in a set of 2048 gives 2048.
        keys.bakeResolutions[set] = textureSet.bakeResolution >= 1 ? textureSet.bakeResolution : textureSet.resolution;
        // Composites are keyed by channel slot, whereas paint and constant keys use the channel
        // kind and so do not change when channels are reordered.
        for (int32_t c = 0; c < channelCount; ++c)
            keys.compositeKeys.emplace(set, c);

        const auto orphans = orphanedPaintKinds.find(set);
        textureSet.layerStack.forEachLayerConst(
            [&](const Layer& layer, int) {
                // The record points into `sets`, so it is valid only while that list and its layer
                // trees stay unchanged.
                keys.layers[layerKey(set, layer.id)] = {&layer, set, channelCount, textureSet.resolution};
                keys.layerKeys.emplace(set, layer.id);
                if (layer.mask) {
                    keys.maskedLayerKeys.emplace(set, layer.id);
                    for (const MaskEntry& entry : layer.mask->stack) {
                        if (entry.kind == MaskEntryKind::Paint)
                            keys.paintEntryKeys.emplace(set, layer.id, entry.id);
                        else if (entry.kind == MaskEntryKind::Filter && entry.filterType == FilterType::Blur)
                            keys.blurEntryKeys.emplace(set, layer.id, entry.id);
                    }
                }
                // Folders leave only after their mask keys are gathered, as they can have masks
                // but get no paint or constant keys.
                if (layer.isFolder())
                    return;
                for (ChannelKind kind : kinds)
                    keys.paintKeysToKeep.emplace(set, layer.id, kind);
                if (orphans != orphanedPaintKinds.end()) {
                    // A kind that is both orphaned and present again is stored once, since the
                    // keys form a set.
                    for (ChannelKind kind : orphans->second)
                        keys.paintKeysToKeep.emplace(set, layer.id, kind);
                }
                if (layer.kind == LayerKind::Fill) {
                    for (int32_t c = 0; c < channelCount; ++c) {
                        // A missing state counts as untextured: with 4 channels and 2 states, the
                        // second set to Texture, slots 0, 2 and 3 get constant keys. The size test
                        // must come first to keep the index in range. Disabled channels are not
                        // left out.
                        const bool textured = c < static_cast<int32_t>(layer.channelStates.size()) &&
                                              layer.channelStates[c].source == ChannelLayerState::Texture;
                        if (!textured)
                            keys.fillConstantKeys.emplace(set, layer.id, kinds[c]);
                    }
                }
            },
            true);
    }
    return keys;
}

// Set 1 and layer 5 are looked up as 0x100000005. The returned reference points into `layers` on a
// hit and is valid only as long as that entry; on a miss it points to one shared static record.
const LayerTextureKeys::LayerInfo& LayerTextureKeys::layerInfo(int32_t set, uint32_t layerId) const
{
    static const LayerInfo kNone;
    const auto it = layers.find(layerKey(set, layerId));
    return it == layers.end() ? kNone : it->second;
}

} // namespace tsln::render
