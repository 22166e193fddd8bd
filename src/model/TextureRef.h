#pragma once

#include "model/BakedMap.h"
#include "model/ParamTable.h"

#include <array>
#include <cstdint>

namespace tsln {

// Names a texture source: a baked mesh map of the owner's texture set or an imported image.
struct TextureRef
{
    enum class Kind : uint8_t {
        Bake = 0,  // a mesh map of the texture set, chosen by `bake`
        Image = 1, // an imported ImageAsset, chosen by `imageAssetId`
    };

    // How the source values are interpreted when decoded.
    enum class ColorSpace : uint8_t {
        Auto = 0,
        sRGB = 1,
        Linear = 2,
        Raw = 3,
    };

    Kind kind = Kind::Bake;
    int32_t channel = 0; // component a single-value reader takes: 0 R, 1 G, 2 B, 3 A (4 RGB in editors)
    ColorSpace colorSpace = ColorSpace::Auto;
    bool normalFlipGL = false; // invert the image's green channel
    BakedMap bake = BakedMap::Curvature;
    uint32_t imageAssetId = 0; // 0 = none

    bool operator==(const TextureRef&) const = default;
};

inline constexpr const char* kTextureRefKindNames[] = {"Bake", "Image"};
inline constexpr const char* kColorSpaceNames[] = {"Auto", "sRGB", "Linear", "Raw"};

// A texture source as the channel rows of fill layers edit it. Which of the mesh map and the image
// a file names depends on the kind: the reference's code saves them.
inline constexpr auto kTextureRefFields = [] {
    using P = TextureRef;
    return std::to_array<ParamField<P>>({
        {"kind", nullptr, {0, 1, 1}, 0, choiceMember<&P::kind>(), kTextureRefKindNames},
        {"channel", nullptr, {0, 4, 1}, 0, &P::channel},
        {"colorSpace", nullptr, {0, 3, 1}, 0, choiceMember<&P::colorSpace>(), kColorSpaceNames,
         kParamSavedWhenChanged},
        {"normalFlipGL", nullptr, kFlagRange, false, &P::normalFlipGL, kParamSavedWhenChanged},
        {"bake", nullptr, otherMember<&P::bake>()},
        {"imageAssetId", nullptr, otherMember<&P::imageAssetId>()},
    });
}();
template <>
inline constexpr ParamTable<TextureRef> kParamTable<TextureRef>{kTextureRefFields};

} // namespace tsln
