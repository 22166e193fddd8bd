#pragma once

// Value edits of the panels as undo steps. Each helper asks the panel context's gate first and
// pushes nothing while editing must wait; otherwise it reads the value before from the live target
// and pushes a ScalarEditCommand (numbers; merging by key) or a ToggleBoolCommand (flags) whose
// setter finds the target again by set index and ids at every do, undo and redo, does nothing when
// it is gone, and marks the view as the field says. Fields are plain function pointers, so a field
// cannot capture anything of the model.
//
// Merge keys: mergeKey(set, layer id, field) for layers, mergeKey(set, 0, field) for texture sets,
// entryMergeKey(set, layer id, entry id, field) for entries (effect entries add kEffectFieldOffset,
// so a mask entry and an effect entry with equal ids never merge) and entryMergeKey(set, layer id,
// channel, field) for a layer's channels. Field numbers come from one list (panels/kit/MergeFields.h);
// 0 never merges. Each helper returns whether it pushed.
//
// A field as a table row, for example the layer opacity slider:
//     constexpr NumberField<Layer> kOpacity{"Edit Layer Opacity", kMergeLayerOpacity, EditMark::Blending,
//         [](const Layer& l) { return l.opacity; }, [](Layer& l, float v) { l.opacity = v; }};
//     editLayerNumber(context, {set, layerId}, kOpacity, value);

#include "model/ChannelLayerState.h"
#include "model/MaskEntry.h"
#include "model/ParamTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// What the next frame redoes after a write.
enum class EditMark : std::uint8_t {
    Both,     // layers changed, composite of the set with masks and content (markBoth)
    Blending, // layers changed, composite of the set reusing masks and content (opacity, blend)
    Content,  // layers changed, composite of the set regenerating content, masks kept (fills)
    AllSets,  // layers changed, every set's composite with masks and content
    Repaint,  // a repaint and the document-changed notice (visibility of a whole set)
};

// Entry field numbers stay below this; effect entries add it.
inline constexpr std::uint32_t kEffectFieldOffset = 2048;

template <typename Target>
struct NumberField
{
    const char* name;         // undo name; a string literal
    std::uint32_t mergeField; // 0: every edit is a step of its own
    EditMark mark;
    float (*read)(const Target&);
    void (*write)(Target&, float);
};

template <typename Target>
struct FlagField
{
    const char* name;
    EditMark mark;
    bool (*read)(const Target&);
    void (*write)(Target&, bool);
};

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

// A value of an entry that no field or table row names (a slot of a content fill, a member of a
// nested reference): `read` gives the value before and false when the entry does not hold it,
// `write` stores a value and returns false likewise. `mergeField` comes from MergeFields.h (0: every
// edit is a step of its own; effect entries add kEffectFieldOffset here).
bool editEntryValue(PanelContext& context, EntryRef ref, const char* name, std::uint32_t mergeField, EditMark mark,
                    float value, std::function<bool(const MaskEntry&, float&)> read,
                    std::function<bool(MaskEntry&, float)> write);

namespace panel_edits_detail {
// The entry parameter edit with the record type erased: `read` and `write` see the entry's
// parameters when they hold the row's type and return false otherwise.
bool editEntryParamErased(PanelContext& context, EntryRef ref, const char* name, std::size_t rowIndex, EditMark mark,
                          double value, std::function<bool(const MaskEntry&, double&)> read,
                          std::function<bool(MaskEntry&, double)> write);
} // namespace panel_edits_detail

// A parameter of an entry's generator or filter, by its row in kParamTable<R> (a row from
// anywhere else pushes nothing): the entry must hold parameters of type R. The value goes through
// setParamValue (clamped to the row's range, whole numbers rounded). The undo name is the row's
// label unless `name` is given; the merge field is kMergeEntryParam plus the row's index.
template <typename R>
bool editEntryParam(PanelContext& context, EntryRef ref, const ParamField<R>& row, double value,
                    const char* name = nullptr, EditMark mark = EditMark::Both)
{
    const ParamTable<R> table = kParamTable<R>;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (&table[i] != &row)
            continue;
        // The table row has static storage: the command's setter may keep it.
        const ParamField<R>* kept = &table[i];
        return panel_edits_detail::editEntryParamErased(
            context, ref, name ? name : row.label, i, mark, value,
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
    return false;
}

} // namespace tsln
