#pragma once

#include "render/DilationRenderer.h"

#include <QtGui/qopengl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace tsln {
struct Mesh;
}

namespace tsln::render {

struct GBufferView;

// The gutter maps of the texture sets, kept beside the G-buffer cache: a set's map is a function of
// its mesh, its index and its resolution, as the set's G-buffer entry is, so it is built on the first
// dilation after any of them changes and kept until then. Maps of sets the G-buffer cache no longer
// holds, or of another mesh, are freed by prune. A kept map holds its list alone when the list serves
// every gather (DilationRenderer::dropTextureIfListed).
//
// GUI thread only, with the GL context current for mapFor, prune and releaseAll.
class GutterMaps
{
public:
    // One built map with the serial it was built under: every build takes a new serial, so a user
    // that remembers the serial knows when the texel sources changed.
    struct Held
    {
        const DilationRenderer::GutterMap* map = nullptr;
        uint64_t serial = 0;
    };

    GutterMaps(DilationRenderer* dilation, int tileSize) : m_dilation(dilation), m_tileSize(tileSize) {}
    ~GutterMaps() = default;
    GutterMaps(const GutterMaps&) = delete;
    GutterMaps& operator=(const GutterMaps&) = delete;

    // The map of `set` built from `view`, the G-buffer of that set for `mesh`; built when there is
    // none for this mesh object and resolution. A null map when it cannot be built.
    Held mapFor(int set, const std::shared_ptr<const Mesh>& mesh, const GBufferView& view);
    // Frees the maps of sets not in `cachedSets` and of meshes other than `mesh`.
    void prune(const std::vector<int>& cachedSets, const std::shared_ptr<const Mesh>& mesh);
    void releaseAll();
    // Side of the tiles the maps list their texels by; a change frees the maps built before it.
    void setTileSize(int tileSize);
    int tileSize() const { return m_tileSize; }

    bool holds(int set) const { return m_maps.count(set) != 0; }
    // The set's current map without building one; null when there is none.
    const DilationRenderer::GutterMap* find(int set) const;
    size_t count() const { return m_maps.size(); }
    // Maps built so far.
    uint64_t built() const { return m_nextSerial - 1; }

private:
    struct Slot
    {
        DilationRenderer::GutterMap map;
        std::weak_ptr<const Mesh> mesh; // compared by owner, so a later mesh at the same address differs
        uint64_t serial = 0;
    };
    void release(Slot& slot);

    DilationRenderer* m_dilation = nullptr;
    int m_tileSize = 0;
    std::map<int, Slot> m_maps;
    uint64_t m_nextSerial = 1;
};

} // namespace tsln::render
