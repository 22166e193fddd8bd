#pragma once

#include "model/BakedMap.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tsln {

// Names one texture that holds document pixels: a layer's paint of a channel, a layer mask's
// painted base, a paint entry of a layer's mask, or a mesh map of a texture set. Reads, uploads
// and drops of the view and the renderer take it instead of one function per kind. The fields a
// kind does not use stay 0, so two keys are equal exactly when they name the same texture.
struct DocTextureKey
{
    // The numbers are those queued uploads have always carried; other values name no texture.
    enum Kind : std::int32_t {
        LayerPaint = 0,     // setIndex, layerId, channel
        LayerMask = 1,      // setIndex, layerId
        MeshMap = 2,        // setIndex, bakedMap (a BakedMap value)
        MaskEntryPaint = 3, // setIndex, layerId, maskEntryId
    };

    std::int32_t kind = LayerPaint; // a Kind; queued uploads of other values are ignored
    std::int32_t setIndex = 0;
    std::uint32_t layerId = 0;
    std::int32_t channel = 0;
    std::int32_t bakedMap = 0;
    std::uint32_t maskEntryId = 0;

    static DocTextureKey layerPaint(int setIndex, std::uint32_t layerId, int channel)
    {
        return {LayerPaint, setIndex, layerId, channel, 0, 0};
    }
    static DocTextureKey layerMask(int setIndex, std::uint32_t layerId)
    {
        return {LayerMask, setIndex, layerId, 0, 0, 0};
    }
    static DocTextureKey meshMap(int setIndex, int bakedMap)
    {
        return {MeshMap, setIndex, 0, 0, bakedMap, 0};
    }
    static DocTextureKey maskEntryPaint(int setIndex, std::uint32_t layerId, std::uint32_t entryId)
    {
        return {MaskEntryPaint, setIndex, layerId, 0, 0, entryId};
    }

    // One of the four kinds, and for a mesh map one of the seven maps.
    bool namesTexture() const
    {
        if (kind == MeshMap)
            return bakedMap >= 0 && bakedMap < kBakedMapCount;
        return kind == LayerPaint || kind == LayerMask || kind == MaskEntryPaint;
    }

    // The key alone, for types that carry one as their base.
    const DocTextureKey& key() const { return *this; }

    friend bool operator==(const DocTextureKey& a, const DocTextureKey& b)
    {
        return a.kind == b.kind && a.setIndex == b.setIndex && a.layerId == b.layerId &&
               a.channel == b.channel && a.bakedMap == b.bakedMap && a.maskEntryId == b.maskEntryId;
    }
    friend bool operator!=(const DocTextureKey& a, const DocTextureKey& b) { return !(a == b); }
};

} // namespace tsln

template <> struct std::hash<tsln::DocTextureKey>
{
    std::size_t operator()(const tsln::DocTextureKey& k) const noexcept
    {
        // The numbers are mixed first and the kind applied last by a xor with a constant of its
        // own, so keys of different kinds over the same numbers never share a hash.
        auto mix = [](std::uint64_t h, std::uint64_t v) {
            h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
            return h * 0xff51afd7ed558ccdull;
        };
        std::uint64_t h = 0;
        h = mix(h, std::uint32_t(k.setIndex));
        h = mix(h, k.layerId);
        h = mix(h, std::uint32_t(k.channel));
        h = mix(h, std::uint32_t(k.bakedMap));
        h = mix(h, k.maskEntryId);
        h ^= (std::uint64_t(std::uint32_t(k.kind)) + 1) * 0xc4ceb9fe1a85ec53ull;
        return std::size_t(h);
    }
};
