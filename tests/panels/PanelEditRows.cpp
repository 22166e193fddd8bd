/*
 * Builds the table that lets one test body drive many panel edits: a row's push calls one edit
 * helper with a field descriptor from the top of the code, and its read fetches the same field
 * straight from the project. The reads look the target up afresh at each call, so they hold no
 * pointer across an edit, an undo or a removal. removeTarget erases what a target names without
 * pushing a command, and addLevelsEntries creates the entries that the entry rows edit, so it has
 * to run before those rows are used.
 */
#include "panels/PanelEditRows.h"

#include "commands/CommandFrame.h"
#include "model/Layer.h"
#include "model/Project.h"
#include "model/TextureSet.h"
#include "panels/PanelContext.h"

#include <cmath>
#include <limits>

namespace tsln::test {

namespace {

// NaN cannot be mistaken for a stored value, but it also compares unequal to itself, so a caller
// has to test for it with std::isnan.
constexpr float kMissing = std::numeric_limits<float>::quiet_NaN();

// Every field through its table row.
const NumberField<Layer> kLayerOpacity = tableNumberField<&Layer::opacity>("Edit Layer Opacity", lightMarks);
constexpr FlagField<Layer> kLayerVisible = tableFlagField<&Layer::visible>("Toggle Layer Visibility", bothMarks);
const NumberField<MaskEntry> kEntryOpacity = tableNumberField<&MaskEntry::opacity>("Edit Entry Opacity", bothMarks);
constexpr FlagField<MaskEntry> kEntryVisible =
    tableFlagField<&MaskEntry::visible>("Toggle Mask Entry Visibility", everySetMarks);
const NumberField<TextureSet> kHeightDepth =
    tableNumberField<&TextureSet::heightDepth>("Set Height Depth", everySetMarks);
constexpr FlagField<TextureSet> kSetVisible =
    tableFlagField<&TextureSet::visible>("Toggle Texture Set Visibility", noticeMarks);
// The slot's fill by its row, writing the first component only: the editor's field writes a grey
// (v, v, v, 1), whose undo cannot give back the coloured fill these byte checks start from.
const NumberField<LayerChannelSlot> kChannelFill = [] {
    NumberField<LayerChannelSlot> field = slotFillField("Edit Channel Fill", contentMarks);
    // Leaves the other components alone: writing 0.2 turns a fill (a, b, c, d) into (0.2, b, c,
    // d). channelFill reads the same component 0, so push and read agree.
    field.write = [](LayerChannelSlot& c, float v) { c.fill[0] = v; };
    return field;
}();
constexpr FlagField<LayerChannelSlot> kChannelEnabled =
    slotStateFlagField<&ChannelLayerState::enabled>("Toggle Channel", contentMarks);

// The index has to pick the table row of inMid, because the EntryParam read below returns that
// member; if the order of the table changes, this index changes with it.
const ParamField<FilterLevelsParams>& kInMid = kLevelsFields[1];

Layer* layerAt(Project& p, const EditTarget& t)
{
    return findTargetLayer(&p, t.set, t.layer);
}

MaskEntry* entryAt(Project& p, const EditTarget& t)
{
    Layer* layer = layerAt(p, t);
    if (!layer)
        return nullptr;
    // The mask and the effect stack number their entries separately, so entry 1 can exist in both
    // on one layer. The id alone is ambiguous and the stack has to choose the lookup.
    return t.stack == EntryStack::Mask ? findMaskEntry(layer, t.entry) : findEffectEntry(layer, t.entry);
}

LayerRef layerRef(const EditTarget& t)
{
    return {t.set, t.layer};
}

EntryRef entryRef(const EditTarget& t)
{
    return {t.set, t.layer, t.stack, t.entry};
}

ChannelRef channelRef(const EditTarget& t)
{
    return {t.set, t.layer, t.channel};
}

float channelFill(Project& p, const EditTarget& t)
{
    Layer* layer = layerAt(p, t);
    // operator[] does not check its index, so a negative channel, or one equal to the size, has to
    // end here as a missing target.
    if (!layer || t.channel < 0 || std::size_t(t.channel) >= layer->channelFills.size())
        return kMissing;
    return layer->channelFills[std::size_t(t.channel)][0];
}

} // namespace

const std::vector<PanelEditRow>& panelEditRows()
{
    // Built on the first call and shared afterwards, so references to rows stay valid between
    // callers. In each number row the two values differ from one another, and they must also
    // differ from what the fixtures start with, since a push that changes nothing returns false.
    static const std::vector<PanelEditRow> rows = {
        {"LayerNumber", TargetKind::Layer, false, 0.5f, 0.25f,
         [](PanelContext& c, const EditTarget& t, float v) { return editLayerNumber(c, layerRef(t), kLayerOpacity, v); },
         [](Project& p, const EditTarget& t) {
             const Layer* l = layerAt(p, t);
             return l ? l->opacity : kMissing;
         }},
        {"LayerFlag", TargetKind::Layer, true, 0, 0,
         [](PanelContext& c, const EditTarget& t, float) { return toggleLayerFlag(c, layerRef(t), kLayerVisible); },
         [](Project& p, const EditTarget& t) {
             const Layer* l = layerAt(p, t);
             return l ? float(l->visible) : kMissing;
         }},
        {"EntryNumber", TargetKind::Entry, false, 0.5f, 0.25f,
         [](PanelContext& c, const EditTarget& t, float v) { return editEntryNumber(c, entryRef(t), kEntryOpacity, v); },
         [](Project& p, const EditTarget& t) {
             const MaskEntry* e = entryAt(p, t);
             return e ? e->opacity : kMissing;
         }},
        {"EntryFlag", TargetKind::Entry, true, 0, 0,
         [](PanelContext& c, const EditTarget& t, float) { return toggleEntryFlag(c, entryRef(t), kEntryVisible); },
         [](Project& p, const EditTarget& t) {
             const MaskEntry* e = entryAt(p, t);
             return e ? float(e->visible) : kMissing;
         }},
        {"EntryParam", TargetKind::Entry, false, 0.3f, 0.7f,
         [](PanelContext& c, const EditTarget& t, float v) {
             return editEntryParam(c, entryRef(t), kInMid, v, "Edit Levels");
         },
         [](Project& p, const EditTarget& t) {
             const MaskEntry* e = entryAt(p, t);
             // get_if gives null when the entry holds the parameters of another type, so such an
             // entry reads as missing, where std::get would throw.
             const auto* levels = e ? std::get_if<FilterLevelsParams>(&e->params) : nullptr;
             return levels ? levels->inMid : kMissing;
         }},
        {"TextureSetNumber", TargetKind::TextureSet, false, 3.0f, 4.5f,
         [](PanelContext& c, const EditTarget& t, float v) { return editTextureSetNumber(c, t.set, kHeightDepth, v); },
         [](Project& p, const EditTarget& t) {
             const TextureSet* s = findTextureSet(&p, t.set);
             return s ? s->heightDepth : kMissing;
         }},
        {"TextureSetFlag", TargetKind::TextureSet, true, 0, 0,
         [](PanelContext& c, const EditTarget& t, float) { return toggleTextureSetFlag(c, t.set, kSetVisible); },
         [](Project& p, const EditTarget& t) {
             const TextureSet* s = findTextureSet(&p, t.set);
             return s ? float(s->visible) : kMissing;
         }},
        {"ChannelNumber", TargetKind::Channel, false, 0.2f, 0.7f,
         [](PanelContext& c, const EditTarget& t, float v) { return editChannelNumber(c, channelRef(t), kChannelFill, v); },
         channelFill},
        {"ChannelFlag", TargetKind::Channel, true, 0, 0,
         [](PanelContext& c, const EditTarget& t, float) { return toggleChannelFlag(c, channelRef(t), kChannelEnabled); },
         [](Project& p, const EditTarget& t) {
             Layer* l = layerAt(p, t);
             if (!l || t.channel < 0 || std::size_t(t.channel) >= l->channelStates.size())
                 return kMissing;
             return float(l->channelStates[std::size_t(t.channel)].enabled);
         }},
    };
    return rows;
}

void removeTarget(Project& project, TargetKind kind, const EditTarget& target)
{
    TextureSet* set = findTextureSet(&project, target.set);
    // Besides a missing set, this keeps the erase below from running on an index that names no
    // set.
    if (!set)
        return;
    switch (kind) {
    case TargetKind::Layer:
    case TargetKind::Channel:
        // A channel's fill and state live inside its layer, so a channel target goes away together
        // with the whole layer.
        set->layerStack.removeLayer(target.layer);
        break;
    case TargetKind::Entry:
        if (target.stack == EntryStack::Mask)
            set->layerStack.removeMaskEntry(target.layer, target.entry);
        else
            set->layerStack.removeLayerEffectEntry(target.layer, target.entry);
        break;
    case TargetKind::TextureSet:
        // Later sets move down by one. With two sets, erasing set 0 makes index 0 name the former
        // set 1, so a target on set 0 would still resolve; erasing set 1 leaves index 1 naming
        // nothing.
        project.textureSets.erase(project.textureSets.begin() + target.set);
        break;
    }
}

LevelsEntries addLevelsEntries(Project& project, int set, std::uint32_t layerId)
{
    LevelsEntries ids;
    TextureSet* s = findTextureSet(&project, set);
    Layer* layer = s ? s->layerStack.findLayer(layerId) : nullptr;
    // Both ids are still 0 here, which callers can check for as the sign that nothing was added.
    if (!layer)
        return ids;
    // A mask that is already there keeps its entries, and the filter joins them.
    if (!layer->mask)
        s->layerStack.addMask(layerId, false);
    ids.maskEntry = s->layerStack.addMaskFilter(layerId, FilterType::Levels);
    ids.effectEntry = s->layerStack.addLayerEffect(layerId, FilterType::Levels);
    return ids;
}

} // namespace tsln::test
