#pragma once

#include <cstdint>

namespace tsln {

// How a layer combines with what lies below it. The enumerator names are also the names under
// which documents save blend modes. PassThrough is the folder default and offered for folders only.
enum class BlendMode : int32_t {
    Normal = 0,
    Multiply = 1,
    Screen = 2,
    Overlay = 3,
    Darken = 4,
    Lighten = 5,
    LinearDodge = 6,
    Subtract = 7,
    Difference = 8,
    Exclusion = 9,
    ColorDodge = 10,
    ColorBurn = 11,
    HardLight = 12,
    SoftLight = 13,
    Divide = 14,
    LinearBurn = 15,
    LinearLight = 16,
    VividLight = 17,
    PinLight = 18,
    Hue = 19,
    Saturation = 20,
    Color = 21,
    Luminosity = 22,
    Replace = 23,
    PassThrough = 24,
};

inline constexpr int kBlendModeCount = 25;

// The names documents save blend modes under, by number.
inline constexpr const char* kBlendModeNames[kBlendModeCount] = {
    "Normal",     "Multiply",   "Screen",      "Overlay",    "Darken",   "Lighten",    "LinearDodge",
    "Subtract",   "Difference", "Exclusion",   "ColorDodge", "ColorBurn", "HardLight", "SoftLight",
    "Divide",     "LinearBurn", "LinearLight", "VividLight", "PinLight", "Hue",        "Saturation",
    "Color",      "Luminosity", "Replace",     "PassThrough",
};

// The label the layer panel shows ("Linear Dodge (Add)", "Pass Through", ...); "?" outside 0..24.
const char* blendModeLabel(BlendMode mode);

} // namespace tsln
