#pragma once

#include "model/BakedMap.h"

namespace tsln {

// Which texture of the active set the UV view shows for a view mode, and how.
struct UvDisplaySource
{
    enum class Kind { Composite, LayerMask, BakedMap, FinalNormal };
    Kind kind = Kind::Composite;
    int slot = 0;                         // channel position in the set's channel list (Composite)
    BakedMap bakedMap = BakedMap::Normal; // (BakedMap)
    bool scalar = false;                  // red as grey
    bool gamma = false;                   // linear values encoded for display
};

// Channel tabs show a slot whatever channel sits there; modes without a flat texture of their own
// (Shaded, base colour, the emissive to height channels, Material ID, unknown modes) show slot 0
// encoded for display.
UvDisplaySource uvDisplaySourceFor(int viewMode);

} // namespace tsln
