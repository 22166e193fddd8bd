#pragma once

#include "commands/CommandViewport.h"

#include <cstdint>

namespace tsln {

class DocumentNotifier;
class Project;
struct Layer;
struct LayerStack;
struct MaskEntry;
struct TextureSet;

// Helpers every command shares. A command holds its target as a texture-set index plus ids and
// looks it up again at every undo and redo, since layers and entries live by value in vectors that
// move whenever the tree changes.

// The usual invalidation after a model edit: the layers mark (the store is reconciled with the
// project), then the composite of `setIndex` (every set when negative) with masks re-evaluated and
// content regenerated. Does nothing without a view.
void markBoth(CommandViewport* viewport, int setIndex);

// Hands a pixel snapshot to the view's next frame: the renderer's layers are marked changed when a
// renderer exists (so a re-inserted layer gets its textures back before the upload lands), the
// upload is queued and a repaint scheduled. Without a view the upload is dropped. No notice: the
// caller marks the view itself.
void queueDeferredTextureRestore(CommandViewport* viewport, PendingTextureUpload upload);

// Target lookup, stopping at the first failure: no project, set index out of range, no layer of
// that id anywhere in the set's tree, no entry of that id in the layer's mask or effect stack.
TextureSet* findTextureSet(Project* project, int setIndex);
Layer* findTargetLayer(Project* project, int setIndex, std::uint32_t layerId);
MaskEntry* findMaskEntry(Layer* layer, std::uint32_t entryId);
MaskEntry* findEffectEntry(Layer* layer, std::uint32_t entryId);

// The project's notifier while it may announce (the project is complete), else null: commands
// send their change notices only through this.
DocumentNotifier* readyNotifier(Project* project);

// Announces a change of set `setIndex`'s layer tree through the ready notifier; silent otherwise.
void announceLayerStructure(Project* project, int setIndex);

// Undo's hand-back of the selection: `previousActiveId` becomes the active layer (content target)
// again when it is set and still in the tree; otherwise the active layer stays as the edit left it.
void restoreActiveLayer(LayerStack& stack, std::uint32_t previousActiveId);

// The coordinates most commands keep: non-owning project and view pointers, the set index and the
// target layer id.
struct CommandTarget
{
    Project* project = nullptr;
    CommandViewport* viewport = nullptr;
    int setIndex = -1;
    std::uint32_t layerId = 0;

    TextureSet* textureSet() const { return findTextureSet(project, setIndex); }
    Layer* layer() const { return findTargetLayer(project, setIndex, layerId); }
    DocumentNotifier* notifier() const { return readyNotifier(project); }
};

} // namespace tsln
