#pragma once

#include "render/TileKey.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace tsln::render::tiles {

// Inside tsln::render the name `tiles` means this namespace, so the key is reachable from it as well.
using tsln::tiles::TileKey;
using tsln::tiles::TileKeyHash;

// The canvas tiles a running stroke has touched since the set was last emptied, and of those the
// ones marked since they were last settled (composited), with the channels their marks changed: a
// stroke's frame composites only the tiles its dabs changed since the last one, in the channels they
// painted. Keys are stored as marked, neither clipped nor validated. The iteration order of tiles()
// and freshTiles() is unspecified.
class DirtyTileSet
{
public:
    static constexpr std::uint32_t kEveryChannel = ~0u;

    // `channels`: bit c for channel c (channels from 32 on go with any); a mark that changes what
    // every channel composites (a mask, a selection) names every channel.
    void markDirty(TileKey key, std::uint32_t channels = kEveryChannel)
    {
        m_keys.insert(key);
        m_fresh.insert(key);
        m_freshChannels |= channels;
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
    std::vector<TileKey> freshTiles() const { return {m_fresh.begin(), m_fresh.end()}; }
    // The channels the marks of the fresh tiles changed; 0 when none is fresh.
    std::uint32_t freshChannels() const { return m_freshChannels; }
    // The fresh tiles were composited; they stay among tiles().
    void settleFresh()
    {
        m_fresh.clear();
        m_freshChannels = 0;
    }

private:
    std::unordered_set<TileKey, TileKeyHash> m_keys;
    std::unordered_set<TileKey, TileKeyHash> m_fresh;
    std::uint32_t m_freshChannels = 0;
};

} // namespace tsln::render::tiles
