/*
 * Keeps one gutter map per texture set and hands it out with a serial that changes on every build.
 * A lookup compares the stored slot's mesh and resolution with the request and rebuilds on a
 * mismatch, from words computed ahead if they upload, else on the GPU. Each path that drops a slot
 * calls release first, so the dilation renderer can free what the map holds.
 */
#include "render/GutterMaps.h"

#include "render/GBufferView.h"

#include <algorithm>

namespace tsln::render {

namespace {

// Two pointers share an owner when neither orders before the other; this also works on an expired
// weak pointer, without locking it.
bool sameMesh(const std::weak_ptr<const Mesh>& held, const std::shared_ptr<const Mesh>& mesh)
{
    return mesh && !held.owner_before(mesh) && !mesh.owner_before(held);
}

} // namespace

GutterMaps::Held GutterMaps::mapFor(int set, const std::shared_ptr<const Mesh>& mesh, const GBufferView& view)
{
    if (!m_dilation || !mesh || !view.valid || view.uvMaskTex == 0 || view.resolution < 1)
        return {};
    const auto it = m_maps.find(set);
    if (it != m_maps.end()) {
        if (sameMesh(it->second.mesh, mesh) && it->second.map.size == view.resolution)
            return {&it->second.map, it->second.serial};
        release(it->second);
        m_maps.erase(it);
    }
    Slot slot;
    // Words computed with the raster are uploaded once and let go; otherwise the GPU floods.
    const bool ahead = view.gutterWords && !view.gutterWords->empty() &&
                       m_dilation->uploadGutterMap(*view.gutterWords, view.resolution, m_tileSize, slot.map,
                                                   DilationRenderer::MapTexture::IfUnlisted);
    // Swapping with a temporary frees the capacity, which clear would keep.
    if (view.gutterWords)
        std::vector<uint32_t>().swap(*view.gutterWords);
    if (!ahead && !m_dilation->buildGutterMap(view.uvMaskTex, view.uvMaskConservativeTex, view.resolution,
                                              m_tileSize, slot.map))
        return {};
    // Gathers read the list: at 4096 texels the map's texture is 64 MiB that nothing would read.
    m_dilation->dropTextureIfListed(slot.map);
    slot.mesh = mesh;
    // Taken only after a successful build: a failure stores no slot and uses no serial, so the
    // next call tries again.
    slot.serial = m_nextSerial++;
    // Map nodes do not move, so the returned address survives insertions for other sets.
    Slot& stored = m_maps[set] = std::move(slot);
    return {&stored.map, stored.serial};
}

const DilationRenderer::GutterMap* GutterMaps::find(int set) const
{
    const auto it = m_maps.find(set);
    return it == m_maps.end() ? nullptr : &it->second.map;
}

void GutterMaps::prune(const std::vector<int>& cachedSets, const std::shared_ptr<const Mesh>& mesh)
{
    for (auto it = m_maps.begin(); it != m_maps.end();) {
        const bool cached = std::find(cachedSets.begin(), cachedSets.end(), it->first) != cachedSets.end();
        if (cached && sameMesh(it->second.mesh, mesh)) {
            ++it;
            continue;
        }
        release(it->second);
        it = m_maps.erase(it);
    }
}

void GutterMaps::releaseAll()
{
    for (auto& [set, slot] : m_maps)
        release(slot);
    m_maps.clear();
}

void GutterMaps::setTileSize(int tileSize)
{
    if (tileSize == m_tileSize)
        return;
    // Slots do not record their tile size, so mapFor could not tell an outdated one.
    releaseAll();
    m_tileSize = tileSize;
}

void GutterMaps::release(Slot& slot)
{
    if (m_dilation)
        m_dilation->releaseGutterMap(slot.map);
}

} // namespace tsln::render
