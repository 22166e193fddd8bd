#pragma once

#include "render/TileKey.h"

#include <unordered_set>
#include <vector>

namespace tsln::render::tiles {

// Inside tsln::render the name `tiles` means this namespace, so the key is reachable from it as well.
using tsln::tiles::TileKey;
using tsln::tiles::TileKeyHash;

// The canvas tiles a running stroke has touched since the set was last emptied. Keys are stored as
// marked, neither clipped nor validated. The iteration order of tiles() is unspecified.
class DirtyTileSet
{
public:
    void markDirty(TileKey key) { m_keys.insert(key); }
    void clear() { m_keys.clear(); }
    bool empty() const { return m_keys.empty(); }
    size_t size() const { return m_keys.size(); }
    std::vector<TileKey> tiles() const { return {m_keys.begin(), m_keys.end()}; }

private:
    std::unordered_set<TileKey, TileKeyHash> m_keys;
};

} // namespace tsln::render::tiles
