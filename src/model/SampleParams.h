#pragma once

#include "model/ParamTable.h"

#include <array>
#include <cstdint>

namespace tsln {

// How a Texture source is mapped onto the texels of a texture set. Own content is always read
// texel for texel; only channels whose source is Texture are sampled through this.
struct SampleParams
{
    // Only UV and Triplanar are offered by the editor; the others are kept and sampled like UV.
    enum class Projection : uint8_t {
        UV = 0,
        Triplanar = 1,
        Planar = 2,
        Spherical = 3,
        Cylindrical = 4,
        Warp = 5,
    };

    // Values of `wrap` and `filter`; the fields stay plain bytes because files store any value.
    enum Wrap : uint8_t { Repeat = 0, RepeatH = 1, RepeatV = 2, Clamp = 3, Mirror = 4, Clip = 5 };
    enum Filter : uint8_t { Bilinear = 0, Nearest = 1 };

    Projection projection = Projection::UV;
    std::array<float, 2> scale = {1.0f, 1.0f};  // tiling in U and V
    std::array<float, 2> offset = {0.0f, 0.0f};
    float rotation = 0.0f; // degrees; converted to radians when composited
    uint8_t wrap = Repeat;
    uint8_t filter = Bilinear;
    bool tilingLock = false;  // editing either tiling value sets both
    float triHardness = 0.75f; // sharpness of the triplanar blend, 0..1

    bool operator==(const SampleParams&) const = default;

    // True when sampling leaves the source unchanged (the tiling lock and the triplanar hardness
    // do not move a single texel).
    bool isIdentity() const
    {
        return projection == Projection::UV && scale == std::array<float, 2>{1.0f, 1.0f}
            && offset == std::array<float, 2>{0.0f, 0.0f} && rotation == 0.0f && wrap == Repeat
            && filter == Bilinear;
    }
};

// Saved names of the projections, by number.
inline constexpr const char* kSampleProjectionNames[] = {"UV",        "Triplanar",   "Planar",
                                                         "Spherical", "Cylindrical", "Warp"};

// The editors offer the UV and triplanar projections only. The triplanar hardness and the tiling
// lock are saved only when they differ from their defaults.
inline constexpr auto kSampleParamsFields = [] {
    using P = SampleParams;
    return std::to_array<ParamField<P>>({
        {"projection", "Projection", {0, 1, 1}, 0, choiceMember<&P::projection>(), kSampleProjectionNames},
        {"scale", "Tiling", {0.01, 16, 0.01}, {1.0f, 1.0f}, &P::scale},
        {"offset", "Offset", {-2, 2, 0.01}, {0.0f, 0.0f}, &P::offset},
        {"rotation", "Rotation", {-180, 180, 1}, 0.0f, &P::rotation},
        {"wrap", "Wrap", {0, 5, 1}, 0, &P::wrap},
        {"filter", "Filter", {0, 1, 1}, 0, &P::filter},
        {"tilingLock", "Link Tiling U/V", kFlagRange, false, &P::tilingLock, kParamSavedWhenChanged},
        {"triHardness", "Triplanar Hardness", {0, 1, 0.01}, 0.75f, &P::triHardness, kParamSavedWhenChanged},
    });
}();
template <>
inline constexpr ParamTable<SampleParams> kParamTable<SampleParams>{kSampleParamsFields};

} // namespace tsln
