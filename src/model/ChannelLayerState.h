#pragma once

#include "model/ParamTable.h"
#include "model/TextureRef.h"

#include <array>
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

// A channel's switch as the fill layer editor toggles it. The source and its texture are saved by
// the owner's code: a file holds them only for a channel that samples a texture.
inline constexpr auto kChannelLayerStateFields = [] {
    using P = ChannelLayerState;
    return std::to_array<ParamField<P>>({
        {"enabled", nullptr, kFlagRange, true, &P::enabled},
        {"source", nullptr, otherMember<&P::source>()},
        {"texture", nullptr, otherMember<&P::texture>()},
    });
}();
template <>
inline constexpr ParamTable<ChannelLayerState> kParamTable<ChannelLayerState>{kChannelLayerStateFields};

} // namespace tsln
