#pragma once

#include "model/Layer.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tsln {

// The layer tree of one texture set with its editing selection. Every structural edit of the
// tree and of the masks and effect stacks inside it goes through here; none of the operations
// notifies, touches GPU textures or records undo (the calling command does that). Refusals are
// silent and leave the stack unchanged.
//
// Layers live by value inside vectors: a pointer from a lookup is valid only until the next
// insertion, removal or move anywhere in the tree.
struct LayerStack
{
    enum class EditTarget : int32_t {
        Content = 0,     // the layer's own pixels or fills
        Mask = 1,        // the painted base of the layer's mask
        MaskEntry = 2,   // the active entry of the layer's mask
        LayerEffect = 3, // the active entry of the layer's effect stack
    };

    // Where a layer sits: the vector that holds it, its index there and the owning folder's id
    // (0 at the top level).
    struct ParentLocator
    {
        std::vector<Layer>& siblings;
        int32_t index = -1;
        uint32_t parentId = 0;
    };

    // A stack's entries never grow beyond this through the add operations.
    static constexpr size_t kMaxStackEntries = 16;

    std::vector<Layer> layers; // top level, bottom first
    uint32_t activeLayerId = 0; // 0 = none
    EditTarget activeEditTarget = EditTarget::Content;
    // Only grows, so no id is handed out twice. 0 means the ids are used up (a file held the
    // largest id): every operation that needs a fresh id then refuses and returns 0.
    uint32_t nextLayerId = 1;

    // Lookups; the tree is searched depth first, pre-order, descending into folders only.
    Layer* findLayer(uint32_t id);
    const Layer* findLayer(uint32_t id) const;
    Layer* activeLayer();
    const Layer* activeLayer() const;
    std::optional<ParentLocator> locateInTree(uint32_t id);
    // Calls the callback for every paint and fill layer, and for folders too when asked, a folder
    // before its children; depth 0 is the top level. The callback must not change the structure.
    void forEachLayer(const std::function<void(Layer&, int depth)>& callback, bool includeFolders);
    void forEachLayerConst(const std::function<void(const Layer&, int depth)>& callback,
                           bool includeFolders) const;

    // Selection. Mask or MaskEntry on a layer without a mask selects Content.
    void setActiveLayer(uint32_t id, EditTarget target);

    // Structural edits. The add operations append at the top of their level and make the new
    // layer active with target Content.
    uint32_t addPaintLayer(const std::string& name, int channelCount);
    uint32_t addFillLayer(const std::string& name, const std::array<float, 4>& color, int channelCount);
    // 0 when the parent is not a folder; the id is used up all the same.
    uint32_t addFolder(const std::string& name, uint32_t parentId);
    // Removes the layer with its subtree; false when there is none.
    bool removeLayer(uint32_t id);
    // Moves a layer among its siblings; +1 is one step up.
    void reorderLayer(uint32_t id, int delta);
    // Moves a layer with its subtree under another folder (0 = top level); the index counts the
    // destination's positions without the moved layer. Never makes a cycle.
    bool reparentLayer(uint32_t id, uint32_t newParentId, int index);
    // Copies with fresh ids for the copy and its whole subtree; mask and effect entry ids stay.
    uint32_t insertLayerCopy(int index, const Layer& layer);
    uint32_t insertLayerCopyAt(uint32_t parentId, int index, const Layer& layer);
    // Inserts with every id kept (undo putting a snapshot back).
    void insertLayerExact(int index, Layer layer);
    void insertLayerExactAt(uint32_t parentId, int index, Layer layer);
    // Fresh ids for every descendant of `layer`, pre-order; the layer keeps its own. The caller
    // makes sure the counter has that many ids left (insertLayerCopyAt checks before it copies).
    void reidSubtree(Layer& layer);
    // nextLayerId = 1 + the largest id in the tree, so ids read from a file are never reused.
    void recomputeNextIdAfterLoad();

    // True when `layer` or a descendant through folders has the id.
    static bool subtreeContains(const Layer& layer, uint32_t id);

    // Masks, their entries and effect stacks. The add operations return the new entry's id, or 0
    // when the layer is missing, a mask addition finds no mask, or the stack is full (or its
    // nextEntryId has wrapped to 0 after handing out the largest id).
    void addMask(uint32_t layerId, bool initialBlack);
    void removeMask(uint32_t layerId);
    uint32_t addMaskGenerator(uint32_t layerId, GeneratorType type);
    uint32_t addMaskFilter(uint32_t layerId, FilterType type);
    uint32_t addMaskPaint(uint32_t layerId);
    uint32_t addLayerEffect(uint32_t layerId, FilterType type);
    uint32_t addLayerFillEffect(uint32_t layerId, const std::vector<std::array<float, 4>>& colors);
    void removeMaskEntry(uint32_t layerId, uint32_t entryId);
    void removeLayerEffectEntry(uint32_t layerId, uint32_t entryId);
    void reorderMaskEntry(uint32_t layerId, uint32_t entryId, int offset);
    void reorderLayerEffectEntry(uint32_t layerId, uint32_t entryId, int offset);
    void setActiveMaskEntry(uint32_t layerId, uint32_t entryId);
    void setActiveLayerEffectEntry(uint32_t layerId, uint32_t entryId);
    MaskEntry* activeMaskEntry();
    const MaskEntry* activeMaskEntry() const;
    MaskEntry* activeLayerEffectEntry();
    const MaskEntry* activeLayerEffectEntry() const;
};

} // namespace tsln
