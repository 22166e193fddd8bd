#pragma once

#include "model/Channel.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tsln {

// One recorded dab of a layer's recipe. The defaults are the record a reader starts from; each
// field names the key under which documents store it. The model only stores, copies and moves
// records; painting and replay give the fields their meaning.
struct StrokeRecord
{
    int32_t channel = -1;                                  // "ch": channel slot, -1 while unresolved
    ChannelKind channelKind = ChannelKind::BaseColor;      // "ck": kind of the target channel
    bool toMask = false;                                   // "m": paints the mask, not a channel
    uint32_t maskEntryId = 0;                              // "me": 0 = the mask's painted base
    std::array<float, 3> worldPos = {0.0f, 0.0f, 0.0f};    // "wp"
    std::array<float, 3> prevWorldPos = {0.0f, 0.0f, 0.0f}; // "pwp"
    bool hasPrevWorldPos = false;                          // "hpwp"
    bool paintThrough = false;                             // "bv": no back-face cull, no occlusion
    std::array<float, 4> color = {1.0f, 1.0f, 1.0f, 1.0f}; // "c"
    float radius3D = 0.0f;                                 // "r": world units
    float hardness = 0.0f;                                 // "h"
    float opacity = 1.0f;                                  // "o"
    bool hasCamera = false;                                // no key: "vp" and "cp" exist exactly when set
    std::array<float, 16> viewProj = {1.0f, 0.0f, 0.0f, 0.0f, //
                                      0.0f, 1.0f, 0.0f, 0.0f, //
                                      0.0f, 0.0f, 1.0f, 0.0f, //
                                      0.0f, 0.0f, 0.0f, 1.0f}; // "vp": projection x view, row-major
    std::array<float, 3> cameraPos = {0.0f, 0.0f, 0.0f};   // "cp"
    bool doMasking = false;                                // "dm": brush mode (masked deposit)
    bool erase = false;                                    // "er"
    bool smooth = false;                                   // "sm"
    bool smudge = false;                                   // "smu"
    bool smudgeCarry = false;                              // "smc"
    float smudgeStrength = 1.0f;                           // "smus"
    int32_t smudgeMixMode = 0;                             // "smm": 0 none, 1 additive, 2 subtractive, 3 perceptual
    int32_t smoothRadius = 2;                              // "smr": texels
    float smoothRadiusRel = 0.0f;                          // "smru": fraction of the texture size
    float smoothStrength = 1.0f;                           // "smst"
    int32_t falloff = 0;                                   // "fp": a BrushFalloff value, 0 Smooth
    uint32_t strokeId = 0;                                 // "sid"
    float rotation = 0.0f;                                 // "rot": degrees
    float dragDirX = 0.0f;                                 // "ddx"
    float dragDirY = 0.0f;                                 // "ddy"
    int32_t stampKind = 0;                                 // "sk": 0 circle, 1 square, 2 hexagon, 3 alpha or image
    int32_t useUvDistance = 0;                             // "sp": texture-space dab
    float radiusPx = 0.0f;                                 // "rpx": screen pixels
    std::array<float, 2> uv = {0.0f, 0.0f};                // "su"
    float radiusUV = 0.0f;                                 // "ruv"
    int32_t viewportPxW = 0;                               // "vpw": device pixels
    int32_t viewportPxH = 0;                               // "vph"
    std::string stampRef;                                  // "sr": brush tip id of an alpha or image stamp
    std::vector<uint8_t> fillIslandMask;                   // "fis": side x side bytes, row after row
    int32_t fillIslandMaskSize = 0;                        // "fisz"
    // "lb": live painting began a new draw at this dab. Every draw rounds the texture to its storage
    // format once, so replay draws the same runs of dabs to give back the same texels. Records of
    // older documents have none; their replay joins what its batching allows.
    bool liveBatchStart = false;

    bool operator==(const StrokeRecord&) const = default;
};

} // namespace tsln
