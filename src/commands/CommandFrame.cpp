/*
 * Turns a document edit into the dirty marks it needs, and finds an edit's target again from its
 * set index and ids. The mark builders depend on nothing but their arguments; the functions that
 * take a view choose among them and do nothing when the view is null. Lookups chain from set to
 * layer to entry and pass null along, so a caller can test just the last result. Notices go out
 * through one readiness check.
 */
#include "commands/CommandFrame.h"

#include "model/DocumentNotifier.h"
#include "model/Project.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace tsln {

render::FrameDirtyMarks bothMarks(int setIndex)
{
    return render::FrameDirtyMarks::layers() | render::FrameDirtyMarks::compositeOf(setIndex, true, true);
}

render::FrameDirtyMarks contentMarks(int setIndex)
{
    return render::FrameDirtyMarks::layers() | render::FrameDirtyMarks::compositeOf(setIndex, false, true);
}

render::FrameDirtyMarks lightMarks(int setIndex)
{
    return render::FrameDirtyMarks::layers() | render::FrameDirtyMarks::compositeOf(setIndex, false, false);
}

render::FrameDirtyMarks everySetMarks(int /*setIndex*/)
{
    // A negative index makes the composite mark cover every set, so the caller's index is
    // deliberately ignored.
    return bothMarks(-1);
}

render::FrameDirtyMarks noticeMarks(int /*setIndex*/)
{
    return {};
}

void markBoth(CommandViewport* viewport, int setIndex)
{
    if (viewport)
        viewport->mark(bothMarks(setIndex));
}

bool maskEntryIsNeutral(const MaskEntry& entry)
{
    // Visibility comes first because a hidden entry is neutral whatever its kind or parameters.
    if (!entry.visible)
        return true;
    if (entry.kind != MaskEntryKind::Filter || entry.filterType != FilterType::Levels)
        return false;
    const auto* levels = std::get_if<FilterLevelsParams>(&entry.params);
    // Default-constructed parameters serve as the identity, so their defaults must stay a no-op.
    // The comparison is exact: the slightest deviation, or an entry holding another parameter
    // type, counts as not neutral and costs a composite instead of leaving a stale one.
    const FilterLevelsParams identity;
    return levels && levels->inLow == identity.inLow && levels->inMid == identity.inMid
        && levels->inHigh == identity.inHigh && levels->outLow == identity.outLow
        && levels->outHigh == identity.outHigh && !levels->invert;
}

void markLayerStructure(CommandViewport* viewport, int setIndex, const Layer& layer, int channelCount)
{
    if (!viewport)
        return;
    // A hidden layer is skipped with its subtree wherever it sits.
    const bool reaches = layer.visible && layerChannelReach(layer, channelCount) != 0;
    viewport->mark(reaches ? bothMarks(setIndex) : render::FrameDirtyMarks::layers());
}

void markLayerBlending(CommandViewport* viewport, int setIndex, const Layer& layer, int channelCount,
                       std::uint32_t within)
{
    if (!viewport)
        return;
    // For example, a reach of 0b0110 with `within` 0b0011 leaves 0b0010, so one channel is
    // composited. Visibility is not tested here, since a layer that was just hidden must still be
    // taken out of the composite.
    const std::uint32_t reach = layerChannelReach(layer, channelCount) & within;
    viewport->mark(reach != 0 ? render::FrameDirtyMarks::compositeChannels(setIndex, reach)
                              : render::FrameDirtyMarks{});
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
    // Points into the project's vector, so it must not be kept across a change of the set list.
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
    // A linear search by id; the pointer it gives is valid until the stack next gains, loses or
    // moves an entry.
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
    // Id 0 stands for no earlier selection, and the search covers a layer that the undo itself
    // removed.
    if (previousActiveId != 0 && stack.findLayer(previousActiveId))
        stack.setActiveLayer(previousActiveId, LayerStack::EditTarget::Content);
}

} // namespace tsln
