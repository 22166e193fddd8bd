#pragma once

#include <array>
#include <cstdint>

namespace tsln {

// 256-bin counts of a texture read as 8-bit RGBA: red, green, blue and Rec. 709 luminance, in that
// order. Texels with alpha 0 are not counted. All zeros is also the answer of every failure.
struct ChannelHistogram
{
    std::array<uint32_t, 256> red{};
    std::array<uint32_t, 256> green{};
    std::array<uint32_t, 256> blue{};
    std::array<uint32_t, 256> luminance{};

    bool operator==(const ChannelHistogram&) const = default;
};

} // namespace tsln
