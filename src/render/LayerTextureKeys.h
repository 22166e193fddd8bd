#pragma once

#include "model/Channel.h"

#include <cstdint>
#include <array>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace tsln {
struct Layer;
struct TextureSet;
} // namespace tsln

namespace tsln::render {

// What the project asks of the GPU texture store: per set its channels and resolutions, and the
// keys of every texture that may exist. Gathered on the CPU by one walk over every set's layer
// tree, so reconciling the store is a set difference against these keys plus the creation of what
// the document alone defines (flat fills, masks, mask bases, composites).
struct LayerTextureKeys
{
    using SetLayer = std::tuple<int32_t, uint32_t>;
    using SetLayerKind = std::tuple<int32_t, uint32_t, ChannelKind>;
    using SetLayerEntry = std::tuple<int32_t, uint32_t, uint32_t>;
    using SetChannel = std::tuple<int32_t, int32_t>;

    struct LayerInfo
    {
        const Layer* layer = nullptr;
        int32_t set = -1;
        int32_t channelCount = 0;
        int32_t resolution = 0;
    };

    std::map<int32_t, std::vector<ChannelKind>> channelKinds;     // by set, in channel order
    std::map<int32_t, std::vector<ChannelFormat>> channelFormats; // by set, in channel order
    std::map<int32_t, std::vector<std::array<float, 4>>> channelFills; // by set, in channel order
    std::map<int32_t, int32_t> canvasResolutions;                 // the set's resolution
    std::map<int32_t, int32_t> bakeResolutions; // the set's bake resolution when at least 1, else its resolution
    std::unordered_map<uint64_t, LayerInfo> layers; // by layerKey(set, id)

    std::set<SetLayerKind> fillConstantKeys; // fill layers' channels whose content is their fill value
    std::set<SetLayerKind> paintKeysToKeep;  // every kind of every paint and fill layer, orphaned kinds too
    std::set<SetLayer> layerKeys;            // every layer, folders included
    std::set<SetLayer> maskedLayerKeys;      // every layer with a mask
    std::set<SetLayerEntry> paintEntryKeys;  // Paint entries of masks
    std::set<SetLayerEntry> blurEntryKeys;   // Blur filter entries of masks
    std::set<SetChannel> compositeKeys;      // every channel of every set

    // Walks every set's tree, folders before their children. `orphanedPaintKinds` names, per set,
    // removed channel kinds whose paint textures are kept for undo.
    static LayerTextureKeys gather(const std::vector<TextureSet>& sets,
                                   const std::map<int32_t, std::set<ChannelKind>>& orphanedPaintKinds);

    static uint64_t layerKey(int32_t set, uint32_t layerId)
    {
        return (static_cast<uint64_t>(static_cast<uint32_t>(set)) << 32) | layerId;
    }
    // The record of a layer; a missing one reads as no layer, set -1, no channels, resolution 0.
    const LayerInfo& layerInfo(int32_t set, uint32_t layerId) const;
};

} // namespace tsln::render
