#include "panels/PanelEdits.h"

#include "commands/CommandFrame.h"
#include "commands/MergeKey.h"
#include "commands/ValueCommands.h"
#include "model/Layer.h"
#include "model/Project.h"
#include "model/TextureSet.h"
#include "panels/PanelContext.h"
#include "panels/kit/MergeFields.h"

#include <cmath>
#include <memory>

namespace tsln {

namespace {

void markView(CommandViewport* view, int setIndex, EditMark mark)
{
    if (!view)
        return;
    switch (mark) {
    case EditMark::Both:
        markBoth(view, setIndex);
        break;
    case EditMark::Blending:
        view->markLayersChanged();
        view->markCompositeDirty(setIndex, false, false);
        break;
    case EditMark::Content:
        view->markLayersChanged();
        view->markCompositeDirty(setIndex, false, true);
        break;
    case EditMark::AllSets:
        view->markLayersChanged();
        view->markCompositeDirty(-1, true, true);
        break;
    case EditMark::Repaint:
        view->requestRepaint();
        break;
    }
}

// The project to edit, or null while the gate is shut or nothing is open.
Project* editableProject(PanelContext& context)
{
    if (!context.canEdit())
        return nullptr;
    return context.project();
}

// Writes a value into the target found again by ids; false when it is gone.
using NumberWrite = std::function<bool(Project*, float)>;
using FlagRead = std::function<bool(Project*, bool&)>;
using FlagWrite = std::function<bool(Project*, bool)>;

// One number edit as an undo step; nothing when the value is not a number or already there. Every
// write that finds its target marks the view; one that does not changes nothing.
bool pushNumber(PanelContext& context, Project& project, const char* name, std::uint64_t key, float before,
                float value, int markSet, EditMark mark, NumberWrite write)
{
    if (std::isnan(value) || before == value)
        return false;
    CommandViewport* view = context.commandView();
    Project* target = &project;
    auto setter = [target, view, markSet, mark, write = std::move(write)](float v) {
        if (write(target, v))
            markView(view, markSet, mark);
    };
    project.undoStack.push(std::make_unique<ScalarEditCommand>(name, key, before, value, std::move(setter), nullptr));
    return true;
}

bool pushFlag(PanelContext& context, Project& project, const char* name, int markSet, EditMark mark, FlagRead read,
              FlagWrite write)
{
    CommandViewport* view = context.commandView();
    Project* target = &project;
    auto getter = [target, read = std::move(read)] {
        bool value = false;
        read(target, value);
        return value;
    };
    auto setter = [target, view, markSet, mark, write = std::move(write)](bool v) {
        if (write(target, v))
            markView(view, markSet, mark);
    };
    project.undoStack.push(std::make_unique<ToggleBoolCommand>(name, std::move(getter), std::move(setter), nullptr));
    return true;
}

MaskEntry* findEntry(Project* project, const EntryRef& ref)
{
    Layer* layer = findTargetLayer(project, ref.setIndex, ref.layerId);
    if (!layer)
        return nullptr;
    return ref.stack == EntryStack::Mask ? findMaskEntry(layer, ref.entryId) : findEffectEntry(layer, ref.entryId);
}

std::uint64_t entryKey(const EntryRef& ref, std::uint32_t field)
{
    if (field == 0)
        return kNoMergeKey;
    const std::uint32_t offset = ref.stack == EntryStack::Effect ? kEffectFieldOffset : 0;
    return entryMergeKey(ref.setIndex, ref.layerId, ref.entryId, field + offset);
}

// A layer's slot of one channel; false when the layer holds no state for it (a folder, or a
// channel index beyond the set's).
bool withChannelSlot(Project* project, const ChannelRef& ref, const std::function<void(LayerChannelSlot&)>& use)
{
    Layer* layer = findTargetLayer(project, ref.setIndex, ref.layerId);
    if (!layer || ref.channel < 0)
        return false;
    const auto channel = std::size_t(ref.channel);
    if (channel >= layer->channelFills.size() || channel >= layer->channelStates.size())
        return false;
    LayerChannelSlot slot{layer->channelFills[channel], layer->channelStates[channel]};
    use(slot);
    return true;
}

} // namespace

bool editLayerNumber(PanelContext& context, LayerRef ref, const NumberField<Layer>& field, float value)
{
    Project* project = editableProject(context);
    const Layer* layer = findTargetLayer(project, ref.setIndex, ref.layerId);
    if (!layer)
        return false;
    const std::uint64_t key = field.mergeField ? mergeKey(ref.setIndex, ref.layerId, field.mergeField) : kNoMergeKey;
    return pushNumber(context, *project, field.name, key, field.read(*layer), value, ref.setIndex, field.mark,
                      [ref, write = field.write](Project* p, float v) {
                          Layer* l = findTargetLayer(p, ref.setIndex, ref.layerId);
                          if (l)
                              write(*l, v);
                          return l != nullptr;
                      });
}

bool toggleLayerFlag(PanelContext& context, LayerRef ref, const FlagField<Layer>& field)
{
    Project* project = editableProject(context);
    if (!findTargetLayer(project, ref.setIndex, ref.layerId))
        return false;
    return pushFlag(
        context, *project, field.name, ref.setIndex, field.mark,
        [ref, read = field.read](Project* p, bool& out) {
            const Layer* l = findTargetLayer(p, ref.setIndex, ref.layerId);
            if (l)
                out = read(*l);
            return l != nullptr;
        },
        [ref, write = field.write](Project* p, bool v) {
            Layer* l = findTargetLayer(p, ref.setIndex, ref.layerId);
            if (l)
                write(*l, v);
            return l != nullptr;
        });
}

bool editEntryNumber(PanelContext& context, EntryRef ref, const NumberField<MaskEntry>& field, float value)
{
    Project* project = editableProject(context);
    const MaskEntry* entry = findEntry(project, ref);
    if (!entry)
        return false;
    return pushNumber(context, *project, field.name, entryKey(ref, field.mergeField), field.read(*entry), value,
                      ref.setIndex, field.mark, [ref, write = field.write](Project* p, float v) {
                          MaskEntry* e = findEntry(p, ref);
                          if (e)
                              write(*e, v);
                          return e != nullptr;
                      });
}

bool toggleEntryFlag(PanelContext& context, EntryRef ref, const FlagField<MaskEntry>& field)
{
    Project* project = editableProject(context);
    if (!findEntry(project, ref))
        return false;
    return pushFlag(
        context, *project, field.name, ref.setIndex, field.mark,
        [ref, read = field.read](Project* p, bool& out) {
            const MaskEntry* e = findEntry(p, ref);
            if (e)
                out = read(*e);
            return e != nullptr;
        },
        [ref, write = field.write](Project* p, bool v) {
            MaskEntry* e = findEntry(p, ref);
            if (e)
                write(*e, v);
            return e != nullptr;
        });
}

bool editTextureSetNumber(PanelContext& context, int setIndex, const NumberField<TextureSet>& field, float value)
{
    Project* project = editableProject(context);
    const TextureSet* set = findTextureSet(project, setIndex);
    if (!set)
        return false;
    const std::uint64_t key = field.mergeField ? mergeKey(setIndex, 0, field.mergeField) : kNoMergeKey;
    return pushNumber(context, *project, field.name, key, field.read(*set), value, setIndex, field.mark,
                      [setIndex, write = field.write](Project* p, float v) {
                          TextureSet* s = findTextureSet(p, setIndex);
                          if (s)
                              write(*s, v);
                          return s != nullptr;
                      });
}

bool toggleTextureSetFlag(PanelContext& context, int setIndex, const FlagField<TextureSet>& field)
{
    Project* project = editableProject(context);
    if (!findTextureSet(project, setIndex))
        return false;
    return pushFlag(
        context, *project, field.name, setIndex, field.mark,
        [setIndex, read = field.read](Project* p, bool& out) {
            const TextureSet* s = findTextureSet(p, setIndex);
            if (s)
                out = read(*s);
            return s != nullptr;
        },
        [setIndex, write = field.write](Project* p, bool v) {
            TextureSet* s = findTextureSet(p, setIndex);
            if (s)
                write(*s, v);
            return s != nullptr;
        });
}

bool editChannelNumber(PanelContext& context, ChannelRef ref, const NumberField<LayerChannelSlot>& field,
                       float value)
{
    Project* project = editableProject(context);
    float before = 0.0f;
    if (!project || !withChannelSlot(project, ref, [&](LayerChannelSlot& slot) { before = field.read(slot); }))
        return false;
    const std::uint64_t key =
        field.mergeField ? entryMergeKey(ref.setIndex, ref.layerId, std::uint32_t(ref.channel), field.mergeField)
                         : kNoMergeKey;
    return pushNumber(context, *project, field.name, key, before, value, ref.setIndex, field.mark,
                      [ref, write = field.write](Project* p, float v) {
                          return withChannelSlot(p, ref, [&](LayerChannelSlot& slot) { write(slot, v); });
                      });
}

bool toggleChannelFlag(PanelContext& context, ChannelRef ref, const FlagField<LayerChannelSlot>& field)
{
    Project* project = editableProject(context);
    if (!project || !withChannelSlot(project, ref, [](LayerChannelSlot&) {}))
        return false;
    return pushFlag(
        context, *project, field.name, ref.setIndex, field.mark,
        [ref, read = field.read](Project* p, bool& out) {
            return withChannelSlot(p, ref, [&](LayerChannelSlot& slot) { out = read(slot); });
        },
        [ref, write = field.write](Project* p, bool v) {
            return withChannelSlot(p, ref, [&](LayerChannelSlot& slot) { write(slot, v); });
        });
}

namespace panel_edits_detail {

bool editEntryParamErased(PanelContext& context, EntryRef ref, const char* name, std::size_t rowIndex, EditMark mark,
                          double value, std::function<bool(const MaskEntry&, double&)> read,
                          std::function<bool(MaskEntry&, double)> write)
{
    Project* project = editableProject(context);
    const MaskEntry* entry = findEntry(project, ref);
    double before = 0.0;
    if (!entry || !read(*entry, before))
        return false;
    const std::uint32_t field = kMergeEntryParam + std::uint32_t(rowIndex);
    if (field >= kEffectFieldOffset)
        return false;
    return pushNumber(context, *project, name ? name : "Edit Parameter", entryKey(ref, field), float(before),
                      float(value), ref.setIndex, mark, [ref, write = std::move(write)](Project* p, float v) {
                          MaskEntry* e = findEntry(p, ref);
                          return e && write(*e, v);
                      });
}

} // namespace panel_edits_detail

} // namespace tsln
