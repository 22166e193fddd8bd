/*
 * Maps a blend mode to its display text through a bounds-checked table.
 */
#include "model/BlendMode.h"

namespace tsln {

const char* blendModeLabel(BlendMode mode)
{
    // Rows follow the enumerator numbers, so a new mode needs its label at the same position.
    static constexpr const char* kLabels[kBlendModeCount] = {
        "Normal",       "Multiply",    "Screen",      "Overlay",      "Darken",
        "Lighten",      "Linear Dodge (Add)", "Subtract", "Difference", "Exclusion",
        "Color Dodge",  "Color Burn",  "Hard Light",  "Soft Light",   "Divide",
        "Linear Burn",  "Linear Light", "Vivid Light", "Pin Light",   "Hue",
        "Saturation",   "Color",       "Luminosity",  "Replace",      "Pass Through",
    };
    // A negative mode wraps to a huge unsigned index, so the one comparison rejects both ends.
    const auto index = static_cast<uint32_t>(mode);
    return index < static_cast<uint32_t>(kBlendModeCount) ? kLabels[index] : "?";
}

} // namespace tsln
