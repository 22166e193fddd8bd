#pragma once

#include "render/PaintReach.h"
#include "render/TileKey.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tsln::render::tiles {

// Inside tsln::render the name `tiles` means this namespace, so the key is reachable from it as well.
using tsln::tiles::TileKey;
using tsln::tiles::TileKeyHash;

// The canvas tiles a running stroke has touched since the set was last emptied, and of those the
// ones marked since they were last settled (composited), with the channels their marks changed and
// the texels of each that they changed: a stroke's frame composites only what its dabs changed since
// the last one, in the channels they painted. Keys are stored as marked, neither clipped nor
// validated. The iteration order of tiles() and freshParts() is unspecified.
class DirtyTileSet
{
public:
    static constexpr std::uint32_t kEveryChannel = ~0u;

    // A fresh tile and the canvas texels of it that its marks changed: the whole tile when a mark
    // named no texels, else the bounding box of the texels the marks named (not clipped to the tile).
    struct FreshPart
    {
        TileKey key;
        bool whole = false;
        TexelRect texels;
    };

    // The whole tile changed. `channels`: bit c for channel c (channels from 32 on go with any); a
    // mark that changes what every channel composites (a mask, a selection) names every channel.
    void markDirty(TileKey key, std::uint32_t channels = kEveryChannel)
    {
        m_keys.insert(key);
        m_fresh[key].whole = true;
        m_freshChannels |= channels;
    }
    // Only `texels` (canvas texels) of the tile changed; an empty rectangle changed nothing there,
    // and the tile counts among those the stroke touched without being fresh.
    void markDirtyPart(TileKey key, const TexelRect& texels, std::uint32_t channels = kEveryChannel)
    {
        m_keys.insert(key);
        if (texels.empty())
            return;
        Part& part = m_fresh[key];
        if (!part.whole)
            part.texels.unite(texels);
        m_freshChannels |= channels;
    }
    // Only `texels` changed, clipped to a canvas of `resolution`: each tile of `tileSize` they fall on
    // is marked with its part of them.
    void markDirtyTexels(const TexelRect& texels, int tileSize, int resolution,
                         std::uint32_t channels = kEveryChannel)
    {
        const TexelRect r{std::max(texels.x0, 0), std::max(texels.y0, 0), std::min(texels.x1, resolution),
                          std::min(texels.y1, resolution)};
        if (r.empty() || tileSize <= 0)
            return;
        for (int ty = r.y0 / tileSize; ty <= (r.y1 - 1) / tileSize; ++ty)
            for (int tx = r.x0 / tileSize; tx <= (r.x1 - 1) / tileSize; ++tx) {
                const TexelRect part{std::max(r.x0, tx * tileSize), std::max(r.y0, ty * tileSize),
                                     std::min(r.x1, (tx + 1) * tileSize), std::min(r.y1, (ty + 1) * tileSize)};
                markDirtyPart({tx, ty}, part, channels);
            }
    }
    void clear()
    {
        m_keys.clear();
        m_fresh.clear();
        m_freshChannels = 0;
    }
    bool empty() const { return m_keys.empty(); }
    size_t size() const { return m_keys.size(); }
    std::vector<TileKey> tiles() const { return {m_keys.begin(), m_keys.end()}; }
    std::vector<FreshPart> freshParts() const
    {
        std::vector<FreshPart> out;
        out.reserve(m_fresh.size());
        for (const auto& [key, part] : m_fresh)
            out.push_back({key, part.whole, part.texels});
        return out;
    }
    // The channels the marks of the fresh tiles changed; 0 when none is fresh.
    std::uint32_t freshChannels() const { return m_freshChannels; }
    // The fresh tiles were composited; they stay among tiles().
    void settleFresh()
    {
        m_fresh.clear();
        m_freshChannels = 0;
    }

private:
    struct Part
    {
        bool whole = false;
        TexelRect texels;
    };
    std::unordered_set<TileKey, TileKeyHash> m_keys;
    std::unordered_map<TileKey, Part, TileKeyHash> m_fresh;
    std::uint32_t m_freshChannels = 0;
};

} // namespace tsln::render::tiles
