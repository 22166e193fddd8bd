#pragma once

#include <cstdint>

namespace tsln {

// The seven mesh maps of a texture set; every per-map array is indexed by this number.
// One byte wide so that it fits the texture reference; files and signals carry it as an int.
enum class BakedMap : uint8_t {
    Normal = 0,
    WorldNormal = 1,
    AO = 2,
    Curvature = 3,
    Position = 4,
    Thickness = 5,
    MaterialID = 6,
};

inline constexpr int kBakedMapCount = 7;

// Whether a mesh map holds pixels (baked, or an assigned image).
enum class BakedMapStatus : uint8_t {
    NotBaked = 0,
    Baked = 1,
};

} // namespace tsln
