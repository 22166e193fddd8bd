#include "commands/CommandFrame.h"

#include "model/DocumentNotifier.h"
#include "model/Project.h"

#include <utility>

namespace tsln {

void markBoth(CommandViewport* viewport, int setIndex)
{
    if (!viewport)
        return;
    viewport->markLayersChanged();
    viewport->markCompositeDirty(setIndex, true, true);
}

void queueDeferredTextureRestore(CommandViewport* viewport, PendingTextureUpload upload)
{
    if (!viewport)
        return;
    if (viewport->hasRenderer())
        viewport->markRendererLayersDirty();
    viewport->queuePendingUpload(std::move(upload));
}

TextureSet* findTextureSet(Project* project, int setIndex)
{
    if (!project || setIndex < 0 || setIndex >= static_cast<int>(project->textureSets.size()))
        return nullptr;
    return &project->textureSets[static_cast<size_t>(setIndex)];
}

Layer* findTargetLayer(Project* project, int setIndex, uint32_t layerId)
{
    TextureSet* set = findTextureSet(project, setIndex);
    return set ? set->layerStack.findLayer(layerId) : nullptr;
}

namespace {

MaskEntry* findInStack(std::vector<MaskEntry>& stack, uint32_t entryId)
{
    for (MaskEntry& entry : stack) {
        if (entry.id == entryId)
            return &entry;
    }
    return nullptr;
}

} // namespace

MaskEntry* findMaskEntry(Layer* layer, uint32_t entryId)
{
    return (layer && layer->mask) ? findInStack(layer->mask->stack, entryId) : nullptr;
}

MaskEntry* findEffectEntry(Layer* layer, uint32_t entryId)
{
    return (layer && layer->effects) ? findInStack(layer->effects->stack, entryId) : nullptr;
}

DocumentNotifier* readyNotifier(Project* project)
{
    if (!project || !project->notifier || !project->notifier->ready)
        return nullptr;
    return project->notifier.get();
}

void announceLayerStructure(Project* project, int setIndex)
{
    if (DocumentNotifier* notifier = readyNotifier(project))
        emit notifier->layerStructureChanged(setIndex);
}

void restoreActiveLayer(LayerStack& stack, uint32_t previousActiveId)
{
    if (previousActiveId != 0 && stack.findLayer(previousActiveId))
        stack.setActiveLayer(previousActiveId, LayerStack::EditTarget::Content);
}

} // namespace tsln
