#pragma once

#include <cstdint>
#include <set>

namespace tsln {
struct TextureSet;
} // namespace tsln

namespace tsln::render {

// What reads a texture set's mesh maps: the layers whose masks have a generator that samples one
// (their masks must be evaluated again when its texels change), and the channels whose composites
// can change with it: those the reading masks' layers reach, a fill's channels that sample the map,
// and every channel of a layer whose pre-lit diffuse or content fill reads it. Layers that are
// hidden, or inside a hidden folder, reach no composite; their masks still read the maps. Whether
// the map is present (baked) is not looked at: the caller asks when its pixels or presence changed.
// CPU only: the renderer turns it into the next composite episode's work.
struct MeshMapReaders
{
    std::set<uint32_t> maskLayers; // ids of the layers whose masks read the maps
    uint32_t channels = 0;         // bit c = channel c; channels from 32 on are counted in bit 31

    bool empty() const { return maskLayers.empty() && channels == 0; }
    bool operator==(const MeshMapReaders&) const = default;
};

// The readers of the maps of `mapBits` (bit m = BakedMap m) in `set`.
MeshMapReaders meshMapReaders(const TextureSet& set, uint32_t mapBits);

} // namespace tsln::render
