/*
 * Inserts a material's layer subtree and takes it out again, keeping the model, the view and the
 * document's listeners in step. The first redo fits m_material in place, inserts a copy and
 * records in m_ids which document layer each material layer became. Undo and later redos pass the
 * subtree back and forth through m_inserted. The stack is changed before the view is told, because
 * the stored pixels are queued by looking up the inserted layers.
 */
#include "commands/SmartMaterialCommand.h"

#include "commands/CommandFrame.h"
#include "commands/CommandMemory.h"
#include "commands/SmartMaterialFitting.h"

#include "model/Project.h"

namespace tsln {

ApplySmartMaterialCommand::ApplySmartMaterialCommand(Project* project, CommandViewport* viewport, int setIndex,
                                                     SmartMaterial::Loaded loaded)
    : m_project(project), m_viewport(viewport), m_setIndex(setIndex), m_material(std::move(loaded))
{
    countBytes();
}

void ApplySmartMaterialCommand::redo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set)
        return;
    const std::vector<int> slotToChannel = smartMaterialSlotMap(m_material.authoredChannels, set->channels);
    // Fitting rewrites m_material and may happen only once: a second pass would read channel
    // indices as authored slots. If the insertion below fails, the next redo tries it again with
    // the material already fitted.
    if (!m_prepared)
        prepare(*m_project, slotToChannel);

    LayerStack& stack = set->layerStack;
    const int top = static_cast<int>(stack.layers.size());
    if (!m_inserted) {
        m_insertedRootId = stack.insertLayerCopyAt(0, top, m_material.root);
        const Layer* inserted = m_insertedRootId ? stack.findLayer(m_insertedRootId) : nullptr;
        if (!inserted) {
            m_insertedRootId = 0;
            return;
        }
        m_ids.clear();
        // The inserted copy has new ids while the paint blobs still name the material's, so the
        // pairs are needed to find their layers. They stay valid because later redos restore the
        // same ids.
        zipLayerIds(m_material.root, *inserted, m_ids);
        m_inserted = *inserted;
        countBytes();
    } else {
        if (stack.findLayer(m_inserted->id))
            return; // its ids are taken: nothing to put back
        stack.insertLayerExactAt(0, top, *m_inserted);
        // Checked again after the insertion, so a layer that did not go in is neither activated
        // nor announced.
        if (!stack.findLayer(m_inserted->id))
            return;
        m_insertedRootId = m_inserted->id;
    }

    if (m_viewport) {
        markBoth(m_viewport, m_setIndex);
        queueBakedBlobs(slotToChannel);
        m_viewport->markRecipeReplayPending();
    }
    stack.setActiveLayer(m_insertedRootId, LayerStack::EditTarget::Content);
    announceLayerStructure(m_project, m_setIndex);
}

void ApplySmartMaterialCommand::undo()
{
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    if (!set || m_insertedRootId == 0)
        return;
    // Later steps may have changed the subtree (a stroke, a rename): the next redo puts back what
    // the document held, not what the first redo inserted.
    if (const Layer* inserted = set->layerStack.findLayer(m_insertedRootId)) {
        m_inserted = *inserted;
        countBytes();
    }
    set->layerStack.removeLayer(m_insertedRootId);
    // With the id at 0 a second undo in a row does nothing.
    m_insertedRootId = 0;
    if (m_viewport) {
        markBoth(m_viewport, m_setIndex);
        m_viewport->markRecipeReplayPending();
    }
    announceLayerStructure(m_project, m_setIndex);
}

void ApplySmartMaterialCommand::prepare(Project& project, const std::vector<int>& slotToChannel)
{
    const auto imageIds = mergeSmartMaterialImages(project, m_material.images);
    redirectSmartMaterialImages(m_material.root, imageIds);
    // The index needs no check here, since redo has already found the set with it.
    TextureSet& set = project.textureSets[static_cast<size_t>(m_setIndex)];
    remapLayerSubtreeChannels(m_material.root, slotToChannel, set.channels);
    m_prepared = true;
    countBytes();
}

// Baked layers cannot be replayed: their stored pixels go into the new layers' textures.
void ApplySmartMaterialCommand::queueBakedBlobs(const std::vector<int>& slotToChannel)
{
    if (!m_viewport->hasRenderer())
        return;
    TextureSet* set = findTextureSet(m_project, m_setIndex);
    for (const SmartMaterial::PaintBlob& blob : m_material.paintBlobs) {
        const auto pair = m_ids.find(blob.layerId);
        // A blob is passed over when its layer has no pair, is gone or is no longer baked.
        if (pair == m_ids.end())
            continue;
        const Layer* layer = set->layerStack.findLayer(pair->second);
        if (!layer || !layer->baked)
            continue;
        if (blob.channelSlot < 0 || blob.channelSlot >= static_cast<int>(slotToChannel.size()))
            continue;
        // A slot whose channel kind the set lacks maps to a negative index. With a map of 2, -1, 0
        // a blob of slot 0 goes to channel 2 and one of slot 1 is left out.
        const int channel = slotToChannel[static_cast<size_t>(blob.channelSlot)];
        if (channel < 0)
            continue;
        queueDeferredTextureRestore(
            m_viewport,
            PendingTextureUpload(DocTextureKey::layerPaint(m_setIndex, pair->second, channel), blob.image));
    }
}

void ApplySmartMaterialCommand::countBytes()
{
    // Has to run again whenever m_material or m_inserted changes, because approxBytes only returns
    // the stored sum.
    std::uint64_t bytes = layerBytes(m_material.root) + imageBytes(m_material.thumbnail);
    for (const SmartMaterial::PaintBlob& blob : m_material.paintBlobs)
        bytes += imageBytes(blob.image);
    for (const ImageAsset& image : m_material.images)
        bytes += image.bytes.size();
    if (m_inserted)
        bytes += layerBytes(*m_inserted);
    m_bytes = bytes;
}

} // namespace tsln
