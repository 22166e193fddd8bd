#pragma once

#include "render/TileKey.h"

#include <unordered_set>
#include <vector>

namespace tsln::render::tiles {

// Inside tsln::render the name `tiles` means this namespace, so the key is reachable from it as well.
using tsln::tiles::TileKey;
using tsln::tiles::TileKeyHash;

// The canvas tiles a running stroke has touched since the set was last emptied, and of those the
// ones marked since they were last settled (composited): a stroke's frame composites only the tiles
// its dabs changed since the last one. Keys are stored as marked, neither clipped nor validated. The
// iteration order of tiles() and freshTiles() is unspecified.
class DirtyTileSet
{
public:
    void markDirty(TileKey key)
    {
        m_keys.insert(key);
        m_fresh.insert(key);
    }
    void clear()
    {
        m_keys.clear();
        m_fresh.clear();
    }
    bool empty() const { return m_keys.empty(); }
    size_t size() const { return m_keys.size(); }
    std::vector<TileKey> tiles() const { return {m_keys.begin(), m_keys.end()}; }
    std::vector<TileKey> freshTiles() const { return {m_fresh.begin(), m_fresh.end()}; }
    // The fresh tiles were composited; they stay among tiles().
    void settleFresh() { m_fresh.clear(); }

private:
    std::unordered_set<TileKey, TileKeyHash> m_keys;
    std::unordered_set<TileKey, TileKeyHash> m_fresh;
};

} // namespace tsln::render::tiles
