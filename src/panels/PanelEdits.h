#pragma once

// Value edits of the panels as undo steps. Each helper asks the panel context's gate first and
// pushes nothing while editing must wait; otherwise it reads the value before from the live target
// and pushes a ScalarEditCommand (numbers; merging by key) or a ToggleBoolCommand (flags) whose
// setter finds the target again by set index and ids at every do, undo and redo, does nothing when
// it is gone, and marks the view as the field says. Fields are plain function pointers, so a field
// cannot capture anything of the model.
//
// Merge keys (commands/MergeKey.h) come from the kind of record, the target's ids and the field's
// row in its record's table: a layer's row in kParamTable<Layer>, an entry header's in
// kParamTable<MaskEntry>, an entry parameter's in its table, a channel slot's in the table of the
// record that holds it (the layer's fills, the texture reference). A row of -1 never merges. Each
// helper returns whether it pushed.
//
// A field as a table row, for example the layer opacity slider:
//     const NumberField<Layer> opacity = tableNumberField<&Layer::opacity>("Edit Layer Opacity", lightMarks);
//     editLayerNumber(context, {set, layerId}, opacity, value);

#include "commands/CommandFrame.h"
#include "commands/MergeKey.h"
#include "model/ChannelLayerState.h"
#include "model/MaskEntry.h"
#include "model/ParamTable.h"
#include "render/FrameDirtyMarks.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <variant>

namespace tsln {

class PanelContext;
class Project;
struct Layer;
struct TextureSet;

enum class EntryStack : std::uint8_t { Mask, Effect };

struct LayerRef
{
    int setIndex = -1;
    std::uint32_t layerId = 0;
};

struct EntryRef
{
    int setIndex = -1;
    std::uint32_t layerId = 0;
    EntryStack stack = EntryStack::Mask;
    std::uint32_t entryId = 0;
};

// One channel of a paint or fill layer: its fill and its state, by the set's channel index.
struct ChannelRef
{
    int setIndex = -1;
    std::uint32_t layerId = 0;
    int channel = -1;
};

// A layer's slot of one channel, as channel fields read and write it.
struct LayerChannelSlot
{
    std::array<float, 4>& fill;
    ChannelLayerState& state;
};

// What a write marks for the next frame: the marks of the edited set, made by one of the commands'
// mark producers (commands/CommandFrame.h): bothMarks (layers, composite with masks and content),
// lightMarks (layers, composite reusing masks and content: opacity, blend; a layer's edit narrows
// it to the channels the layer reaches), contentMarks (fills), everySetMarks, noticeMarks (a
// repaint and the document-changed notice only).
using EditMarks = render::FrameDirtyMarks (*)(int setIndex);

template <typename Target>
struct NumberField
{
    const char* name; // undo name; a string literal
    int row;          // the field's row within its record (see above); -1: every edit is a step of its own
    EditMarks mark;
    float (*read)(const Target&);
    void (*write)(Target&, float);
    // The record whose table numbers `row`, where the target joins fields of several records (a
    // channel slot); unused where the target is one record.
    MergeRecord record;
};

template <typename Target>
struct FlagField
{
    const char* name;
    EditMarks mark;
    bool (*read)(const Target&);
    void (*write)(Target&, bool);
};

namespace panel_edits_detail {
template <auto Member>
float readRow(const detail::RecordOf<Member>& record)
{
    return float(paramValue(*paramField<Member>(), record));
}
template <auto Member>
void writeRow(detail::RecordOf<Member>& record, float value)
{
    setParamValue(*paramField<Member>(), record, double(value));
}
template <auto Member>
float readSlotTextureRow(const LayerChannelSlot& slot)
{
    return float(paramValue(*paramField<Member>(), slot.state.texture));
}
template <auto Member>
void writeSlotTextureRow(LayerChannelSlot& slot, float value)
{
    setParamValue(*paramField<Member>(), slot.state.texture, double(value));
}
template <auto Member>
bool readSlotStateFlag(const LayerChannelSlot& slot)
{
    return paramValue(*paramField<Member>(), slot.state) >= 0.5;
}
template <auto Member>
void writeSlotStateFlag(LayerChannelSlot& slot, bool value)
{
    setParamValue(*paramField<Member>(), slot.state, value ? 1.0 : 0.0);
}
template <auto Member>
bool readFlagRow(const detail::RecordOf<Member>& record)
{
    return paramValue(*paramField<Member>(), record) >= 0.5;
}
template <auto Member>
void writeFlagRow(detail::RecordOf<Member>& record, bool value)
{
    setParamValue(*paramField<Member>(), record, value ? 1.0 : 0.0);
}
} // namespace panel_edits_detail

// The field of a member that has a table row: merged by the row, read and written through it (a
// value goes in within the row's range). `merges` false: every edit is a step of its own.
template <auto Member>
NumberField<detail::RecordOf<Member>> tableNumberField(const char* name, EditMarks mark, bool merges = true)
{
    return {name, merges ? paramRowIndex<Member>() : -1, mark, &panel_edits_detail::readRow<Member>,
            &panel_edits_detail::writeRow<Member>, MergeRecord{}};
}

// A channel slot's field of its texture reference (a member of TextureRef), merged by its row in
// kParamTable<TextureRef> and written through it.
template <auto Member>
NumberField<LayerChannelSlot> slotTextureField(const char* name, EditMarks mark)
{
    static_assert(std::is_same_v<detail::RecordOf<Member>, TextureRef>);
    return {name, paramRowIndex<Member>(), mark, &panel_edits_detail::readSlotTextureRow<Member>,
            &panel_edits_detail::writeSlotTextureRow<Member>, MergeRecord::LayerChannelTexture};
}

// A channel slot's fill as one grey value (opaque), merged by the fills' row in kParamTable<Layer>.
NumberField<LayerChannelSlot> slotFillField(const char* name, EditMarks mark);

// A channel slot's flag of its state (a member of ChannelLayerState).
template <auto Member>
constexpr FlagField<LayerChannelSlot> slotStateFlagField(const char* name, EditMarks mark)
{
    static_assert(std::is_same_v<detail::RecordOf<Member>, ChannelLayerState>);
    return {name, mark, &panel_edits_detail::readSlotStateFlag<Member>,
            &panel_edits_detail::writeSlotStateFlag<Member>};
}

template <auto Member>
constexpr FlagField<detail::RecordOf<Member>> tableFlagField(const char* name, EditMarks mark)
{
    return {name, mark, &panel_edits_detail::readFlagRow<Member>, &panel_edits_detail::writeFlagRow<Member>};
}

// The entry `ref` names, found again by set index, layer id, stack and entry id; null when gone.
MaskEntry* findEntry(Project* project, const EntryRef& ref);

bool editLayerNumber(PanelContext& context, LayerRef ref, const NumberField<Layer>& field, float value);
bool toggleLayerFlag(PanelContext& context, LayerRef ref, const FlagField<Layer>& field);

bool editEntryNumber(PanelContext& context, EntryRef ref, const NumberField<MaskEntry>& field, float value);
// `onChanged` runs after every write (do, undo and redo) that found the entry.
bool toggleEntryFlag(PanelContext& context, EntryRef ref, const FlagField<MaskEntry>& field,
                     std::function<void()> onChanged = nullptr);

bool editTextureSetNumber(PanelContext& context, int setIndex, const NumberField<TextureSet>& field, float value);
// `onChanged` runs after every write (do, undo and redo) that found the set.
bool toggleTextureSetFlag(PanelContext& context, int setIndex, const FlagField<TextureSet>& field,
                          std::function<void()> onChanged = nullptr);

bool editChannelNumber(PanelContext& context, ChannelRef ref, const NumberField<LayerChannelSlot>& field,
                       float value);
bool toggleChannelFlag(PanelContext& context, ChannelRef ref, const FlagField<LayerChannelSlot>& field);

// The merge target of an entry.
MergeTarget entryMergeTarget(const EntryRef& ref);

// A value of an entry that no field names (a slot of a content fill, a member of a nested
// reference, a parameter by its table row): `read` gives the value before and false when the entry
// does not hold it, `write` stores a value and returns false likewise. The merge key is the entry's
// with `record` and `row` (-1: every edit is a step of its own).
bool editEntryValue(PanelContext& context, EntryRef ref, const char* name, MergeRecord record, int row, EditMarks mark,
                    float value, std::function<bool(const MaskEntry&, float&)> read,
                    std::function<bool(MaskEntry&, float)> write);

namespace panel_edits_detail {
// The entry parameter edit with the record type erased: `read` and `write` see the entry's
// parameters when they hold the row's type and return false otherwise.
bool editEntryParamErased(PanelContext& context, EntryRef ref, const char* name, int rowIndex, EditMarks mark,
                          double value, std::function<bool(const MaskEntry&, double&)> read,
                          std::function<bool(MaskEntry&, double)> write);
} // namespace panel_edits_detail

// A parameter of an entry's generator or filter, by its row in kParamTable<R> (a row from
// anywhere else pushes nothing): the entry must hold parameters of type R. The value goes through
// setParamValue (clamped to the row's range, whole numbers rounded). The undo name is the row's
// label unless `name` is given; edits of one row of one entry merge.
template <typename R>
bool editEntryParam(PanelContext& context, EntryRef ref, const ParamField<R>& row, double value,
                    const char* name = nullptr, EditMarks mark = bothMarks)
{
    const int index = paramRowIndex(row);
    if (index < 0)
        return false;
    // The table row has static storage: the command's setter may keep it.
    const ParamField<R>* kept = &row;
    return panel_edits_detail::editEntryParamErased(
        context, ref, name ? name : row.label, index, mark, value,
        [kept](const MaskEntry& entry, double& out) {
            const R* params = std::get_if<R>(&entry.params);
            if (params)
                out = paramValue(*kept, *params);
            return params != nullptr;
        },
        [kept](MaskEntry& entry, double v) {
            R* params = std::get_if<R>(&entry.params);
            if (params)
                setParamValue(*kept, *params, v);
            return params != nullptr;
        });
}

} // namespace tsln
