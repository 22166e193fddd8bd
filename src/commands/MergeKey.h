#pragma once

#include <cstdint>

namespace tsln {

// Merge keys of value edits. Successive edits merge into one undo step only when their keys are
// equal and not 0, so a key tells apart the kind of record, the texture set, the layer, the item
// within it (an entry of the mask or of the effect stack, a channel) and the field: layer ids
// repeat across texture sets, and a key without the set would let an edit of set B be written
// through set A's setter. Keys are never stored.
inline constexpr std::uint64_t kNoMergeKey = 0;

// The record an edited field belongs to. Each kind numbers its own fields: by the row in the
// record's parameter table where it has one, else by its editor's control.
enum class MergeRecord : std::uint8_t {
    Layer = 1,   // a layer's own fields: rows of kParamTable<Layer>
    LayerSample, // a fill layer's texture transform: the transform block's controls
    PreLit,      // a pre-lit fill layer: rows of kParamTable<PreLitDiffuseParams>
    LayerChannel, // a layer's slot of one channel (item: the channel index): its fill, by the row of the
                  // fills in kParamTable<Layer>
    Channel,     // a texture set's channel (item: the channel index): rows of kParamTable<Channel>
    TextureSet,  // a texture set's own fields: rows of kParamTable<TextureSet>
    Entry,       // the header of a mask or effect entry (item: the entry id): rows of kParamTable<MaskEntry>
    EntryParams, // an entry's generator or filter: rows of its parameter table
    EntrySample, // an entry's texture transform: the transform block's controls
    EntrySource, // an entry's texture source and the channel slots of a content fill
    EntrySandbox, // the user values of a sandbox entry: the slot
    LayerChannelTexture, // the texture of a layer's channel slot (item: the channel index): rows of
                         // kParamTable<TextureRef>
};

// What an edit changes: the set, and within it a layer (0 for the set itself) and an item of the
// layer or set (an entry id, a channel index; 0 where there is none).
struct MergeTarget
{
    int setIndex = -1;
    std::uint32_t layerId = 0;
    std::uint32_t item = 0;
    bool effect = false; // the item is an entry of the effect stack, not of the mask
};

// Set index 0..1022, layer id below 2^24, item below 2^16, row 0..511; anything outside gives
// kNoMergeKey, as does a negative row (a field whose every edit is a step of its own).
std::uint64_t fieldMergeKey(MergeRecord record, const MergeTarget& target, int row);

} // namespace tsln
