#pragma once

#include "model/TextureRef.h"

#include <cstdint>

namespace tsln {

// Per-channel switch and source of a paint or fill layer (and of a content-fill effect).
struct ChannelLayerState
{
    // Values of `source`; the field stays a plain byte because files store any value.
    enum Source : uint8_t {
        Constant = 0, // the owner's own content: fill value or painted pixels
        Texture = 1,  // sampled from `texture`
    };

    bool enabled = true;
    uint8_t source = Constant;
    TextureRef texture;

    bool operator==(const ChannelLayerState&) const = default;
};

} // namespace tsln
