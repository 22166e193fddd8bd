/*
 * Undoable steps that add, remove and duplicate layers in one texture set, covering the layer tree
 * and the pixels that go with it. Adding and duplicating create a layer on the first redo and
 * reinsert the kept copy afterwards, so its id stays the same for later steps. Removal runs the
 * other way: the constructor copies the subtree, the first redo reads its textures, and undo
 * reinserts the subtree before queuing those images. A duplicate's pixels are not stored but
 * copied from the source again at each redo.
 */
#include "commands/LayerCommands.h"

#include "commands/CommandMemory.h"
#include "model/DocumentNotifier.h"
#include "model/Project.h"

#include <string>
#include <utility>

namespace tsln {

namespace {

using EditTarget = LayerStack::EditTarget;

// "Layer N" with the smallest N from 1 that no top-level layer is named exactly; layers inside
// folders do not take part.
std::string freePaintLayerName(const LayerStack& stack)
{
    // Ends because the list is finite: with "Layer 1" and "Layer 3" present, 1 is taken and "Layer
    // 2" is returned.
    for (unsigned number = 1;; ++number) {
        const std::string candidate = "Layer " + std::to_string(number);
        bool taken = false;
        for (const Layer& layer : stack.layers) {
            if (layer.name == candidate) {
                taken = true;
                break;
            }
        }
        if (!taken)
            return candidate;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// AddLayerCommand

AddLayerCommand::AddLayerCommand(Project* project, CommandViewport* viewport, int setIndex, LayerKind kind,
                                 bool preLit)
    : m_project(project), m_viewport(viewport), m_setIndex(setIndex), m_kind(kind), m_preLit(preLit)
{
}

void AddLayerCommand::redo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set)
        return;
    LayerStack& stack = set->layerStack;
    // Taken before the insertion, since adding a layer changes the active one and undo needs the
    // earlier id.
    m_previousActiveId = stack.activeLayerId;

    if (m_kept.has) {
        // New layers go to the end of the top-level list, which is the top of the stack.
        stack.insertLayerExact(static_cast<int>(stack.layers.size()), m_kept.layer);
        stack.setActiveLayer(m_kept.layer.id, EditTarget::Content);
    } else {
        const int channelCount = static_cast<int>(set->channels.size());
        if (m_kind == LayerKind::Paint) {
            m_layerId = stack.addPaintLayer(freePaintLayerName(stack), channelCount);
        } else {
            m_layerId = stack.addFillLayer("Fill", {0.5f, 0.5f, 0.5f, 1.0f}, channelCount);
            // The fill loop stops at the shorter of the two lists, so neither the set's channels
            // nor the layer's fills are read past their end.
            if (Layer* layer = stack.findLayer(m_layerId)) {
                // A new fill shows each channel's own default, not the grey it was made with.
                for (size_t i = 0; i < set->channels.size() && i < layer->channelFills.size(); ++i)
                    layer->channelFills[i] = set->channels[i].fill;
                if (m_preLit) {
                    layer->prelit = PreLitDiffuseParams{};
                    layer->name = "Pre-lit Diffuse";
                }
            }
        }
        // Kept only after the fills, pre-lit settings and name are final, so that a later redo
        // brings them back without running the creation branch again.
        if (const Layer* layer = stack.findLayer(m_layerId))
            m_kept.keep(*layer);
    }

    // The kept copy describes the layer to the marking code here and in undo, where the layer
    // itself has already left the tree.
    markLayerStructure(m_viewport, m_setIndex, m_kept.layer, static_cast<int>(set->channels.size()));
    announceLayerStructure(m_project, m_setIndex);
}

void AddLayerCommand::undo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set)
        return;
    LayerStack& stack = set->layerStack;
    // Refreshes the kept copy before removing the layer, so the marking below sees its latest
    // state.
    m_kept.takeOut(stack, m_layerId);
    restoreActiveLayer(stack, m_previousActiveId);

    markLayerStructure(m_viewport, m_setIndex, m_kept.layer, static_cast<int>(set->channels.size()));
    announceLayerStructure(m_project, m_setIndex);
}

const char* AddLayerCommand::name() const
{
    // A pre-lit layer is a fill as well and gets the fill label.
    return m_kind == LayerKind::Paint ? "Add Paint Layer" : "Add Fill Layer";
}

std::uint64_t AddLayerCommand::approxBytes() const
{
    return m_kept.bytes;
}

// ---------------------------------------------------------------------------------------------
// RemoveLayerCommand

RemoveLayerCommand::RemoveLayerCommand(Project* project, CommandViewport* viewport, int setIndex,
                                       std::uint32_t layerId)
    : m_project(project), m_viewport(viewport), m_setIndex(setIndex), m_layerId(layerId)
{
    // The subtree is copied here and not in redo, so the command must be built from the state that
    // undo should bring back; redo does not refresh m_removed. If the layer is not found, the
    // place and the copy are left unset.
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set)
        return;
    LayerStack& stack = set->layerStack;
    m_previousActiveId = stack.activeLayerId;
    if (const auto where = stack.locateInTree(layerId)) {
        m_parentId = where->parentId;
        m_index = where->index;
        m_removed = where->siblings[static_cast<size_t>(where->index)];
        m_bytes = layerBytes(m_removed);
    }
}

// Reads the stored pixels of a layer and, by recursion, of its descendants: paint channels, mask
// base and painted mask entries. A null image means there is nothing to store, so no snapshot is
// made and undo queues nothing for it. Calls through m_viewport unchecked, so the caller must have
// tested it.
void RemoveLayerCommand::captureSubtreeTextures(const Layer& layer, int channelCount)
{
    if (layer.kind == LayerKind::Paint) {
        for (int channel = 0; channel < channelCount; ++channel) {
            QImage image = m_viewport->readLayerPaint(m_setIndex, layer.id, channel);
            if (!image.isNull()) {
                m_bytes += imageBytes(image);
                m_paintSnaps.push_back({layer.id, channel, std::move(image)});
            }
        }
    }
    if (layer.mask) {
        QImage base = m_viewport->readLayerMask(m_setIndex, layer.id);
        if (!base.isNull()) {
            m_bytes += imageBytes(base);
            m_maskSnaps.push_back({layer.id, std::move(base)});
        }
        // Only Paint entries are read back as images; the other kinds return with the copied layer
        // data.
        for (const MaskEntry& entry : layer.mask->stack) {
            if (entry.kind != MaskEntryKind::Paint)
                continue;
            QImage image = m_viewport->readMaskEntryPaint(m_setIndex, layer.id, entry.id);
            if (!image.isNull()) {
                m_bytes += imageBytes(image);
                m_entrySnaps.push_back({layer.id, entry.id, std::move(image)});
            }
        }
    }
    for (const Layer& child : layer.children)
        captureSubtreeTextures(child, channelCount);
}

void RemoveLayerCommand::redo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set)
        return;
    // Must come before removeLayer, while the textures still belong to a layer in the document. It
    // runs once, because a second pass would append every snapshot again and count its bytes
    // twice.
    if (!m_captured && m_viewport) {
        if (m_viewport->hasRenderer() && m_index >= 0)
            captureSubtreeTextures(m_removed, static_cast<int>(set->channels.size()));
        m_captured = true;
    }
    set->layerStack.removeLayer(m_layerId);

    markLayerStructure(m_viewport, m_setIndex, m_removed, static_cast<int>(set->channels.size()));
    announceLayerStructure(m_project, m_setIndex);
}

void RemoveLayerCommand::undo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set || m_index < 0)
        return;
    LayerStack& stack = set->layerStack;
    uint32_t parentId = 0;
    // The parent may have gone or stopped being a folder since the removal; the subtree then
    // returns at the top level, with the same index.
    if (m_parentId != 0) {
        if (const Layer* parent = stack.findLayer(m_parentId); parent && parent->isFolder())
            parentId = m_parentId;
    }
    // insertLayerExactAt clamps the index to the end of the target list.
    stack.insertLayerExactAt(parentId, m_index, m_removed);
    // Checked after the insertion, so that a removed layer that was itself active is found again.
    // If the earlier active layer no longer exists, the restored one becomes active.
    if (m_previousActiveId != 0 && stack.findLayer(m_previousActiveId))
        stack.setActiveLayer(m_previousActiveId, EditTarget::Content);
    else
        stack.setActiveLayer(m_removed.id, EditTarget::Content);

    markLayerStructure(m_viewport, m_setIndex, m_removed, static_cast<int>(set->channels.size()));
    announceLayerStructure(m_project, m_setIndex);

    if (!m_captured || !m_viewport)
        return;
    // Queued after the subtree is back, under keys built from its original layer ids. The
    // snapshots stay in the command, so another undo can queue them again without a new read.
    for (const PaintSnap& snap : m_paintSnaps)
        queueDeferredTextureRestore(
            m_viewport, PendingTextureUpload(
                            DocTextureKey::layerPaint(m_setIndex, snap.layerId, snap.channel), snap.image));
    for (const MaskSnap& snap : m_maskSnaps)
        queueDeferredTextureRestore(
            m_viewport, PendingTextureUpload(DocTextureKey::layerMask(m_setIndex, snap.layerId), snap.image));
    // An entry's pixels need the layer id and the entry id together to form their key.
    for (const EntryPaintSnap& snap : m_entrySnaps)
        queueDeferredTextureRestore(
            m_viewport,
            PendingTextureUpload(DocTextureKey::maskEntryPaint(m_setIndex, snap.layerId, snap.entryId),
                                 snap.image));
}

const char* RemoveLayerCommand::name() const
{
    return "Remove Layer";
}

std::uint64_t RemoveLayerCommand::approxBytes() const
{
    // Starts as the size of the copied layer data and grows by each image read in the first redo.
    return m_bytes;
}

// ---------------------------------------------------------------------------------------------
// DuplicateLayerCommand

DuplicateLayerCommand::DuplicateLayerCommand(Project* project, CommandViewport* viewport, int setIndex,
                                             std::uint32_t sourceLayerId)
    : m_project(project), m_viewport(viewport), m_setIndex(setIndex), m_sourceId(sourceLayerId)
{
}

void DuplicateLayerCommand::redo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set)
        return;
    LayerStack& stack = set->layerStack;
    // The source is located afresh on every redo, so the copy follows it if its index or parent
    // has changed. If the source is gone, the step does nothing.
    const auto where = stack.locateInTree(m_sourceId);
    if (!where)
        return;
    // One past the source puts the copy directly above it: a source at index 2 gets its copy at 3.
    m_insertIndex = where->index + 1;
    const uint32_t parentId = where->parentId;

    if (m_kept.has) {
        stack.insertLayerExactAt(parentId, m_insertIndex, m_kept.layer);
    } else {
        const Layer& source = where->siblings[static_cast<size_t>(where->index)];
        const uint32_t copyId = stack.insertLayerCopyAt(parentId, m_insertIndex, source);
        // 0 means no copy was made. m_copyId is not touched, so after a failed first redo undo has
        // nothing to take out.
        if (copyId == 0)
            return;
        m_copyId = copyId;
        Layer* copy = stack.findLayer(m_copyId);
        if (!copy)
            return;
        // "Base" becomes "Base Copy", while a name that already contains " Copy" is left alone, so
        // repeated duplication does not pile up suffixes. An empty name stays empty.
        if (!copy->name.empty() && copy->name.find(" Copy") == std::string::npos)
            copy->name += " Copy";
        // Follows the renaming, so the kept layer carries the final name.
        m_kept.keep(*copy);
    }

    if (m_viewport) {
        // Marked before the texture copy, so that the view knows of the new layer when it brings
        // its store up to date.
        markBoth(m_viewport, m_setIndex);
        // The view brings its store up to date first, so the copy's textures exist and pixels
        // queued by earlier undos are in the source before they are copied.
        if (m_viewport->hasRenderer())
            m_viewport->duplicateLayerTextures(m_setIndex, m_sourceId, m_copyId);
    }
    // m_copyId also holds for the reinserted layer, since the kept copy goes back with its id.
    stack.setActiveLayer(m_copyId, EditTarget::Content);
    announceLayerStructure(m_project, m_setIndex);
}

void DuplicateLayerCommand::undo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set || m_copyId == 0)
        return;
    LayerStack& stack = set->layerStack;
    m_kept.takeOut(stack, m_copyId);
    // Undo activates the source, whichever layer was active before the duplication.
    stack.setActiveLayer(m_sourceId, EditTarget::Content);

    markBoth(m_viewport, m_setIndex);
    announceLayerStructure(m_project, m_setIndex);
}

const char* DuplicateLayerCommand::name() const
{
    return "Duplicate Layer";
}

std::uint64_t DuplicateLayerCommand::approxBytes() const
{
    // Counts the kept layer data; this command holds no images of its own.
    return m_kept.bytes;
}

} // namespace tsln
