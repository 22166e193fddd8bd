#pragma once

#include "model/StrokeRecord.h"

#include <cstdint>

namespace tsln {
struct Layer;
struct TextureSet;
}

namespace tsln::render {

// What replay may do with one stored record. Records reach replay from files, smart materials and
// undo; nothing about them is trusted before a texture is made for them.
struct RecordCheck
{
    bool paint = false;   // the record names a target of its layer and carries finite values
    bool useClip = false; // its clip mask has a usable side and exactly side x side bytes
};

inline constexpr int32_t kMaxClipSide = 8192;

// A record is painted only when its target exists in the document (a channel of the set; for the
// mask, a layer with a mask and, for a non-zero entry, a Paint entry of that mask) and its
// positions, radii, UV, rotation, drag, opacity, colour and camera values are finite. Its clip mask
// is used only when its side lies in 1..min(kMaxClipSide, maxTextureSize) and the byte count is the
// side squared (computed in 64 bits); otherwise the record paints without it.
RecordCheck checkStrokeRecord(const StrokeRecord& record, const TextureSet& set, const Layer& layer,
                              int32_t maxTextureSize);

} // namespace tsln::render
