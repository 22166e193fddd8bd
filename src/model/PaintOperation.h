#pragma once

#include "model/Channel.h"

#include <array>
#include <cstdint>

namespace tsln {

// One queued dab for the renderer, filled by the stroke drivers (one per dab, per fanned-out
// channel and per symmetry copy). Each field is stored again in a StrokeRecord under the key its
// comment names, and replay turns that record back into the same dab. Plain data: the emitters
// fill every field; the defaults are the record's, so a forgotten field is never garbage.
struct PaintOperation
{
    uint32_t layerId = 0;                                   // target layer, looked up in the active set
    int32_t channel = -1;                                   // "ch": channel slot; -1 for paint-select dabs of the UV view
    ChannelKind channelKind = ChannelKind::BaseColor;       // "ck"
    bool toMask = false;                                    // "m": paints the layer's mask, not a channel
    uint32_t maskEntryId = 0;                               // "me": 0 = the mask's painted base
    int32_t useUvDistance = 0;                              // "sp": 1 = coverage by UV distance, no camera
    std::array<float, 2> uv = {0.0f, 0.0f};                 // "su": UV of the dab centre
    float radiusUV = 0.0f;                                  // "ruv"
    std::array<float, 3> worldPos = {0.0f, 0.0f, 0.0f};     // "wp"
    std::array<float, 3> prevWorldPos = {0.0f, 0.0f, 0.0f}; // "pwp": start of the swept capsule
    bool hasPrevWorldPos = false;                           // "hpwp": false = a sphere at worldPos
    float radius3D = 0.0f;                                  // "r": world units
    bool paintThrough = false;                              // "bv": symmetry copies paint hidden texels too
    float radiusPx = 0.0f;                                  // "rpx": screen pixels
    std::array<float, 4> color = {1.0f, 1.0f, 1.0f, 1.0f};  // "c": linear RGBA
    float hardness = 0.0f;                                  // "h"
    float opacity = 1.0f;                                   // "o"
    int32_t falloff = 0;                                    // "fp": a BrushFalloff value
    bool doMasking = false;                                 // "dm": masked deposit
    bool erase = false;                                     // "er"
    bool smooth = false;                                    // "sm"
    bool smudge = false;                                    // "smu"
    bool smudgeCarry = false;                               // "smc"
    float smudgeStrength = 1.0f;                            // "smus"
    int32_t smudgeMixMode = 0;                              // "smm"
    int32_t smoothRadius = 2;                               // "smr": texels
    float smoothRadiusRel = 0.0f;                           // "smru": fraction of the texture side
    float smoothStrength = 1.0f;                            // "smst"
    float rotation = 0.0f;                                  // "rot": degrees
    float dragDirX = 0.0f;                                  // "ddx": widget axes, +y down
    float dragDirY = 0.0f;                                  // "ddy"
    uint32_t strokeId = 0;                                  // "sid"
};

} // namespace tsln
