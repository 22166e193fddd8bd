/*
 * Hands tests direct references to the private maps of a texture store, so that a test can plant
 * or inspect entries without a renderer operation in between. The probe holds no state beyond a
 * reference to the store, and a change made through one of the returned map references is at once
 * a change of the store. Two accessors differ and give out values: the fill constants and the
 * anisotropy.
 */
#pragma once

#include "render/LayerTextures.h"

namespace tsln::test {

// The one door of tests to the texture store's maps, which the store keeps to itself. Set-up and
// inspection only: what the renderer does goes through the store's own operations.
class LayerTexturesProbe
{
public:
    using LT = render::LayerTextures;

    // The store must outlive the probe, which only refers to it.
    explicit LayerTexturesProbe(LT& store) : m_store(store) {}

    // Values are plain GL names: erasing or overwriting an entry deletes no texture. For a mere
    // look use find() or count(), since operator[] adds a 0 entry for a missing key.
    std::map<LT::SetLayerKind, GLuint>& paintTextures() { return m_store.paintTextures; }
    // The 1 x 1 textures of fill layers' constant channels.
    std::map<LT::SetLayerKind, GLuint> fillConstants() const
    {
        // Built anew on each call from the texture member of the store's entries, so editing the
        // result leaves the store as it was.
        std::map<LT::SetLayerKind, GLuint> textures;
        for (const auto& [key, constant] : m_store.fillConstants)
            textures[key] = constant.texture;
        return textures;
    }
    std::map<LT::SetLayer, GLuint>& maskTextures() { return m_store.maskTextures; }
    std::map<LT::SetLayer, GLuint>& preLitTextures() { return m_store.preLitTextures; }
    std::map<LT::SetLayerSlot, GLuint>& effectTextures() { return m_store.effectTextures; }
    std::map<LT::SetChannel, GLuint>& belowCacheTextures() { return m_store.belowCacheTextures; }
    std::map<LT::SetChannel, GLuint>& aboveCacheTextures() { return m_store.aboveCacheTextures; }
    std::map<LT::SetLayer, GLuint>& maskBasePaintTextures() { return m_store.maskBasePaintTextures; }
    std::map<LT::SetLayerEntry, GLuint>& maskEntryPaintTextures() { return m_store.maskEntryPaintTextures; }
    std::map<LT::SetChannel, GLuint>& compositeTextures() { return m_store.compositeTextures; }
    std::map<LT::SetMap, GLuint>& bakeTextures() { return m_store.bakeTextures; }
    std::map<LT::SetIndex, GLuint>& pingTextures() { return m_store.pingTextures; }
    std::map<int32_t, GLuint>& replaySnapshotTextures() { return m_store.replaySnapshotTextures; }
    std::map<int32_t, GLuint>& replayMaskAccumTextures() { return m_store.replayMaskAccumTextures; }
    std::map<int32_t, GLuint>& replaySmoothBlurTextures() { return m_store.replaySmoothBlurTextures; }
    std::map<int32_t, GLuint>& smoothBlurScratchTextures() { return m_store.smoothBlurScratchTextures; }
    std::map<int32_t, GLuint>& selectionTextures() { return m_store.selectionTextures; }
    // Separate from selectionTextures() though keyed by the same type: a test that plants a
    // texture there has to set the flag here itself. Reading a missing key with operator[] adds it
    // as false.
    std::map<int32_t, bool>& selectionPresent() { return m_store.selectionPresent; }
    std::map<int32_t, uint64_t>& selectionGeneration() { return m_store.selectionGeneration; }
    std::map<int32_t, LT::ClipCache>& clipCache() { return m_store.clipCache; }
    std::map<int32_t, GLuint>& maskFilterScratchTextures() { return m_store.maskFilterScratchTextures; }
    std::map<LT::SetLayerEntry, GLuint>& maskFilterCacheTextures() { return m_store.maskFilterCacheTextures; }
    // Has the same key type as maskFilterCacheTextures() but is its own map, so dropping an entry
    // from one leaves the other's in place.
    std::map<LT::SetLayerEntry, uint64_t>& maskFilterCacheKeys() { return m_store.maskFilterCacheKeys; }
    // Each key maps to a list of textures, and operator[] on a missing key adds an empty list.
    std::map<int32_t, std::vector<GLuint>>& freeFolderBuffers() { return m_store.freeFolderBuffers; }
    std::map<int32_t, std::vector<GLuint>>& folderBuffers() { return m_store.folderBuffers; }
    std::map<int32_t, int32_t>& canvasResolutions() { return m_store.canvasResolutions; }
    std::map<int32_t, std::vector<ChannelKind>>& channelKinds() { return m_store.channelKinds; }
    std::map<int32_t, std::vector<ChannelFormat>>& channelFormats() { return m_store.channelFormats; }
    std::map<int32_t, std::set<ChannelKind>>& orphanedPaintKinds() { return m_store.orphanedPaintKinds; }
    std::map<int32_t, int32_t>& bakeResolutions() { return m_store.bakeResolutions; }
    std::map<LT::SetMap, uint64_t>& bakeStamps() { return m_store.bakeStamps; }
    // Returned by value, so unlike the maps it can be read but not set from a test.
    float maxAnisotropy() const { return m_store.maxAnisotropy; }

private:
    // A non-const reference, so a const probe still gives write access to the maps only through
    // accessors that are themselves non-const.
    LT& m_store;
};

} // namespace tsln::test
