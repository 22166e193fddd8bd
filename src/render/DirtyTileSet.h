#pragma once

#include "render/TileKey.h"

#include <unordered_set>
#include <vector>

namespace tsln::render::tiles {

// The canvas tiles a running stroke has touched since the set was last emptied. Keys are stored as
// marked, neither clipped nor validated. The iteration order of tiles() is unspecified.
class DirtyTileSet
{
public:
    void markDirty(tsln::tiles::TileKey key) { m_keys.insert(key); }
    void clear() { m_keys.clear(); }
    bool empty() const { return m_keys.empty(); }
    size_t size() const { return m_keys.size(); }
    std::vector<tsln::tiles::TileKey> tiles() const { return {m_keys.begin(), m_keys.end()}; }

private:
    std::unordered_set<tsln::tiles::TileKey, tsln::tiles::TileKeyHash> m_keys;
};

} // namespace tsln::render::tiles
