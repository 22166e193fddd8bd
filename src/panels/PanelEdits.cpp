/*
 * Turns a change of one number or flag on a layer, entry, texture set or channel slot into an undo
 * command. The public functions supply a small finder lambda holding ids and, for numbers, a merge
 * key; the two templates ask the gate and resolve the target, and the push functions wrap the
 * write and its marking into the command. Nothing is written here directly: the command's setter
 * runs the finder again, writes, then marks the view. Commands hold a plain project pointer and
 * sit in that same project's undo stack.
 */
#include "panels/PanelEdits.h"

#include "commands/CommandFrame.h"
#include "commands/MergeKey.h"
#include "commands/ValueCommands.h"
#include "model/Layer.h"
#include "model/Project.h"
#include "model/TextureSet.h"
#include "panels/PanelContext.h"

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace tsln {

namespace {

void markView(CommandViewport* view, int setIndex, EditMarks mark)
{
    if (view)
        view->mark(mark(setIndex));
}

// The project to edit, or null while the gate is shut or nothing is open.
Project* editableProject(PanelContext& context)
{
    if (!context.admitEdit())
        return nullptr;
    return context.project();
}

// Writes a value into the target found again by ids; false when it is gone.
using NumberWrite = std::function<bool(Project*, float)>;
using FlagRead = std::function<bool(Project*, bool&)>;
using FlagWrite = std::function<bool(Project*, bool)>;

// What a write marks once it found its target.
using Marker = std::function<void(Project*)>;

Marker viewMarker(CommandViewport* view, int markSet, EditMarks mark)
{
    return [view, markSet, mark](Project*) { markView(view, markSet, mark); };
}

// A blending edit of a layer marks the channels that layer reaches; every other edit its mark.
template <typename Target, typename Find>
Marker markerFor(CommandViewport* view, int markSet, EditMarks mark, const Find& find)
{
    if constexpr (std::is_same_v<Target, Layer>) {
        // This compares function pointers, so the narrowing applies to a Layer field made with
        // lightMarks itself; a wrapper around lightMarks would get the plain marker below.
        if (mark == &lightMarks) {
            return [view, markSet, find](Project* p) {
                const TextureSet* set = findTextureSet(p, markSet);
                const Layer* layer = find(p);
                if (set && layer)
                    markLayerBlending(view, markSet, *layer, static_cast<int>(set->channels.size()));
            };
        }
    }
    return viewMarker(view, markSet, mark);
}

// One number edit as an undo step; nothing when the value is not a number or already there. Every
// write that finds its target marks the view; one that does not changes nothing.
bool pushNumber(Project& project, const char* name, std::uint64_t key, float before, float value, Marker mark,
                NumberWrite write)
{
    // NaN needs its own test because it compares unequal to everything, itself included, and would
    // pass as a change. The comparison is exact: 0.5 over 0.5 pushes nothing, while the smallest
    // difference makes a step.
    if (std::isnan(value) || before == value)
        return false;
    Project* target = &project;
    auto setter = [target, mark = std::move(mark), write = std::move(write)](float v) {
        if (write(target, v))
            mark(target);
    };
    project.undoStack.push(std::make_unique<ScalarEditCommand>(name, key, before, value, std::move(setter), nullptr));
    return true;
}

bool pushFlag(Project& project, const char* name, Marker mark, FlagRead read, FlagWrite write,
              std::function<void()> onChanged = nullptr)
{
    Project* target = &project;
    auto getter = [target, read = std::move(read)] {
        // A target that is gone leaves this untouched, so the getter then answers false.
        bool value = false;
        read(target, value);
        return value;
    };
    auto setter = [target, mark = std::move(mark), write = std::move(write), onChanged = std::move(onChanged)](bool v) {
        if (!write(target, v))
            return;
        // `onChanged` comes after the write and the mark, so it sees the new value; a missing
        // target has returned before both.
        mark(target);
        if (onChanged)
            onChanged();
    };
    project.undoStack.push(std::make_unique<ToggleBoolCommand>(name, std::move(getter), std::move(setter), nullptr));
    return true;
}


// A layer's slot of one channel; empty when the layer holds no state for it (a folder, or a
// channel index beyond the set's).
std::optional<LayerChannelSlot> findChannelSlot(Project* project, const ChannelRef& ref)
{
    Layer* layer = findTargetLayer(project, ref.setIndex, ref.layerId);
    if (!layer || ref.channel < 0)
        return std::nullopt;
    const auto channel = std::size_t(ref.channel);
    // The slot binds one element of each list, so both must reach the channel: with 5 fills and 4
    // states, channel 4 gives no slot.
    if (channel >= layer->channelFills.size() || channel >= layer->channelStates.size())
        return std::nullopt;
    // The slot holds references into the layer's own lists, valid until these are resized or the
    // layer goes. It has to be used at once and found again at each write, not stored in a
    // command.
    return LayerChannelSlot{layer->channelFills[channel], layer->channelStates[channel]};
}

// The edits over any target that `find` looks up again by ids from the project (a pointer, or an
// optional slot); `find` captures ids only.
template <typename Target, typename Find>
bool editNumber(PanelContext& context, std::uint64_t key, int markSet, const NumberField<Target>& field, float value,
                Find find)
{
    // A shut gate gives a null project, which goes straight into `find`; a finder must therefore
    // return nothing for null. `*project` below is reached only once a target was found.
    Project* project = editableProject(context);
    const auto target = find(project);
    if (!target)
        return false;
    // The command copies `find` and the field's function pointer, not the field reference, since a
    // field built as a temporary is gone when undo runs. With 0.2 in the target and 0.5 passed in,
    // it carries 0.2 as before and 0.5 as value.
    return pushNumber(*project, field.name, key, field.read(*target), value,
                      markerFor<Target>(context.commandView(), markSet, field.mark, find),
                      [find, write = field.write](Project* p, float v) {
                          auto t = find(p);
                          if (t)
                              write(*t, v);
                          return bool(t);
                      });
}

template <typename Target, typename Find>
bool toggleFlag(PanelContext& context, int markSet, const FlagField<Target>& field, Find find,
                std::function<void()> onChanged = nullptr)
{
    Project* project = editableProject(context);
    if (!find(project))
        return false;
    return pushFlag(
        *project, field.name, markerFor<Target>(context.commandView(), markSet, field.mark, find),
        [find, read = field.read](Project* p, bool& out) {
            const auto t = find(p);
            if (t)
                out = read(*t);
            return bool(t);
        },
        [find, write = field.write](Project* p, bool v) {
            auto t = find(p);
            if (t)
                write(*t, v);
            return bool(t);
        },
        std::move(onChanged));
}

} // namespace

// The row is numbered by the layer's table, and the LayerChannel record has to go with it. Writing
// 0.5 stores {0.5, 0.5, 0.5, 1}; reading takes the first component and gives 0.5 back.
NumberField<LayerChannelSlot> slotFillField(const char* name, EditMarks mark)
{
    return {name,
            paramRowIndex<&Layer::channelFills>(),
            mark,
            [](const LayerChannelSlot& s) { return s.fill[0]; },
            [](LayerChannelSlot& s, float v) { s.fill = {v, v, v, 1.0f}; },
            MergeRecord::LayerChannel};
}

// The last member tells the stacks apart: mask entry 3 and effect entry 3 of one layer get
// different targets although set, layer and entry id agree.
MergeTarget entryMergeTarget(const EntryRef& ref)
{
    return {ref.setIndex, ref.layerId, ref.entryId, ref.stack == EntryStack::Effect};
}

MaskEntry* findEntry(Project* project, const EntryRef& ref)
{
    Layer* layer = findTargetLayer(project, ref.setIndex, ref.layerId);
    if (!layer)
        return nullptr;
    return ref.stack == EntryStack::Mask ? findMaskEntry(layer, ref.entryId) : findEffectEntry(layer, ref.entryId);
}

// During a slider drag the set, layer and row stay the same, so each step carries the same key and
// can merge with the one before.
bool editLayerNumber(PanelContext& context, LayerRef ref, const NumberField<Layer>& field, float value)
{
    const std::uint64_t key = fieldMergeKey(MergeRecord::Layer, {ref.setIndex, ref.layerId}, field.row);
    return editNumber(context, key, ref.setIndex, field, value,
                      [ref](Project* p) { return findTargetLayer(p, ref.setIndex, ref.layerId); });
}

bool toggleLayerFlag(PanelContext& context, LayerRef ref, const FlagField<Layer>& field)
{
    return toggleFlag(context, ref.setIndex, field,
                      [ref](Project* p) { return findTargetLayer(p, ref.setIndex, ref.layerId); });
}

bool editEntryNumber(PanelContext& context, EntryRef ref, const NumberField<MaskEntry>& field, float value)
{
    return editNumber(context, fieldMergeKey(MergeRecord::Entry, entryMergeTarget(ref), field.row), ref.setIndex,
                      field, value, [ref](Project* p) { return findEntry(p, ref); });
}

// `onChanged` moves into the command and may run long after this call returns, at an undo for
// instance, so whatever it captures must last as long as the undo step.
bool toggleEntryFlag(PanelContext& context, EntryRef ref, const FlagField<MaskEntry>& field,
                     std::function<void()> onChanged)
{
    return toggleFlag(context, ref.setIndex, field, [ref](Project* p) { return findEntry(p, ref); },
                      std::move(onChanged));
}

bool editTextureSetNumber(PanelContext& context, int setIndex, const NumberField<TextureSet>& field, float value)
{
    const std::uint64_t key = fieldMergeKey(MergeRecord::TextureSet, {setIndex}, field.row);
    return editNumber(context, key, setIndex, field, value,
                      [setIndex](Project* p) { return findTextureSet(p, setIndex); });
}

bool toggleTextureSetFlag(PanelContext& context, int setIndex, const FlagField<TextureSet>& field,
                          std::function<void()> onChanged)
{
    return toggleFlag(context, setIndex, field, [setIndex](Project* p) { return findTextureSet(p, setIndex); },
                      std::move(onChanged));
}

bool editChannelNumber(PanelContext& context, ChannelRef ref, const NumberField<LayerChannelSlot>& field,
                       float value)
{
    // The channel index takes the place an entry id has in entryMergeTarget, and the record kind
    // tells the two uses apart. It also separates fill rows from texture rows, which different
    // tables number. A channel of -1 becomes 4294967295 here, but findChannelSlot refuses it and
    // nothing is pushed.
    const std::uint64_t key =
        fieldMergeKey(field.record, {ref.setIndex, ref.layerId, std::uint32_t(ref.channel)}, field.row);
    return editNumber(context, key, ref.setIndex, field, value,
                      [ref](Project* p) { return findChannelSlot(p, ref); });
}

bool toggleChannelFlag(PanelContext& context, ChannelRef ref, const FlagField<LayerChannelSlot>& field)
{
    return toggleFlag(context, ref.setIndex, field, [ref](Project* p) { return findChannelSlot(p, ref); });
}

// `read` runs once, during this call, while `write` is kept in the command, so its captures must
// outlive the call. When `write` returns false at a later undo or redo, the view stays unmarked.
bool editEntryValue(PanelContext& context, EntryRef ref, const char* name, MergeRecord record, int row, EditMarks mark,
                    float value, std::function<bool(const MaskEntry&, float&)> read,
                    std::function<bool(MaskEntry&, float)> write)
{
    Project* project = editableProject(context);
    const MaskEntry* entry = findEntry(project, ref);
    float before = 0.0f;
    if (!entry || !read(*entry, before))
        return false;
    return pushNumber(*project, name, fieldMergeKey(record, entryMergeTarget(ref), row), before, value,
                      viewMarker(context.commandView(), ref.setIndex, mark),
                      [ref, write = std::move(write)](Project* p, float v) {
                          MaskEntry* e = findEntry(p, ref);
                          return e && write(*e, v);
                      });
}

namespace panel_edits_detail {

bool editEntryParamErased(PanelContext& context, EntryRef ref, const char* name, int rowIndex, EditMarks mark,
                          double value, std::function<bool(const MaskEntry&, double&)> read,
                          std::function<bool(MaskEntry&, double)> write)
{
    // The command works in float, so both values are narrowed before pushNumber compares them: a
    // stored 0.1 and a passed 0.1 become the same float and push nothing. A row without a label
    // arrives with a null name and gets the generic one.
    return editEntryValue(
        context, ref, name ? name : "Edit Parameter", MergeRecord::EntryParams, rowIndex, mark, float(value),
        [read = std::move(read)](const MaskEntry& entry, float& out) {
            double before = 0.0;
            if (!read(entry, before))
                return false;
            out = float(before);
            return true;
        },
        [write = std::move(write)](MaskEntry& entry, float v) { return write(entry, double(v)); });
}

} // namespace panel_edits_detail

} // namespace tsln
