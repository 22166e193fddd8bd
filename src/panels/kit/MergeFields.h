#pragma once

#include <cstdint>

namespace tsln {

// Field numbers of the merge keys that the panels build with mergeKey and entryMergeKey
// (commands/MergeKey.h): one list over every kind of object, so that two fields never share a
// number. Keys are never stored, so a field is simply appended here by the panel that adds it.
enum MergeField : std::uint32_t {
    kMergeLayerOpacity = 1,  // the layers panel's opacity slider
    kMergeLayerRename,       // a layer name edited in its row
    kMergeLayerOpacityReset, // the layer menu's opacity reset, a step of its own

    // A fill layer's channels (entryMergeKey with the channel index in the entry's place).
    kMergeChannelFill,      // the uniform value slider
    kMergeTextureChannel,   // the component a bound source is read from
    kMergeImageColorSpace,  // a bound image's colour space
    kMergeImageFlipGreen,   // a bound image's green flip

    // The header of a mask or effect entry (entryMergeKey; effect entries add kEffectFieldOffset).
    kMergeEntryOpacity,
    kMergeEntryBlend,

    // A texture set's channel named in the texture set settings (mergeKey with the channel's index
    // in the id's place).
    kMergeChannelRename,

    // A texture-sample entry's source component.
    kMergeTexSampleChannel,

    // The texture transform of a fill layer (mergeKey) or an entry (entryMergeKey): this plus the
    // control's number (TransformControl, TextureTransformBlock.h).
    kMergeSampleParam = 256,

    // Pre-lit diffuse parameters: this plus the row's index in the parameter table.
    kMergePreLitParam = 512,

    // A sandbox generator's eight user values, which no table row names one by one: this plus the
    // slot.
    kMergeSandboxParam = 960,

    // Entry parameters edited through their table rows (PanelEdits.h): this plus the row's index.
    // Entry and channel fields stay below 2048; effect entries add 2048 (kEffectFieldOffset).
    kMergeEntryParam = 1024,

    // The channel slots of a content fill: this plus 8 × slot plus the slot's field (below 8);
    // slots from kMergeFillSlotCount on never merge.
    kMergeFillSlot = 1280,
    kMergeFillSlotCount = 96,
};

} // namespace tsln
