#pragma once

#include "commands/CommandViewport.h"
#include "model/LayerReach.h"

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

// What an edit marks. A set's composites are a function of its layer tree and of its layers'
// pixels, so an edit marks exactly what it can change, and nothing else:
// - The layers mark whenever the tree gained or lost a layer, a mask, an entry or a texture; it
//   only reconciles the texture store and asks for no composite by itself.
// - The composite of the set, with masks re-evaluated and content regenerated (markBoth), for an
//   edit that can change pixels, masks or what a layer reads.
// - Only the channels a layer reaches (layerChannelReach), masks and content kept, for an edit of
//   how that one layer blends: opacity, blend mode, visibility (markLayerBlending).
// - No composite at all where no composited texel can change: adding, removing or moving a layer
//   that reaches no channel (an empty paint layer), toggling or re-blending such a layer, adding a
//   white mask where the layer had none, adding a neutral mask entry (maskEntryIsNeutral), and the
//   undo of each of these; renaming, tagging.
// - A stroke marks its 256-texel tiles (the paint coordinator), a pixel upload its set (the store).
// The full composite is the oracle: after any edit and its marks, a forced full composite of every
// set changes no texel.

// An entry whose presence leaves its mask's evaluated result unchanged: a hidden entry, or a
// Levels filter whose levels are the identity.
bool maskEntryIsNeutral(const MaskEntry& entry);

// The usual invalidation after a model edit: the layers mark (the store is reconciled with the
// project), then the composite of `setIndex` (every set when negative) with masks re-evaluated and
// content regenerated.
render::FrameDirtyMarks bothMarks(int setIndex);
// The layers mark and the composite of `setIndex` regenerating content, masks kept (a fill's value).
render::FrameDirtyMarks contentMarks(int setIndex);
// The layers mark and the light composite of `setIndex`: masks and content kept (opacity, blend).
render::FrameDirtyMarks lightMarks(int setIndex);
// bothMarks of every set, whatever `setIndex` names (a field every set's composite reads).
render::FrameDirtyMarks everySetMarks(int setIndex);
// No mark: the view's repaint and document-changed notice alone (a field saved with the project
// that no composite reads).
render::FrameDirtyMarks noticeMarks(int setIndex);
// The view marked with bothMarks; nothing without a view.
void markBoth(CommandViewport* viewport, int setIndex);
// A change of the tree that shows only through `layer` (added, removed or moved): the layers
// mark, and bothMarks' composite only when the layer reaches a channel. Nothing without a view.
void markLayerStructure(CommandViewport* viewport, int setIndex, const Layer& layer, int channelCount);
// A change of how `layer` blends: the light composite mark of the channels it reaches (and that
// `within` holds), or no mark at all (the view's repaint and document-changed notice alone) when
// that leaves none. Nothing without a view.
void markLayerBlending(CommandViewport* viewport, int setIndex, const Layer& layer, int channelCount,
                       std::uint32_t within = ~0u);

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
