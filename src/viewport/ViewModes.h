#pragma once

#include "model/BakedMap.h"
#include "model/Channel.h"

namespace tsln {

// What the 3D viewport and the UV view show: a plain int shared by the view-mode tabs and both views.
inline constexpr int kViewModeShaded = 0;
inline constexpr int kViewModeMask = 5;
inline constexpr int kViewModeFlat = 6;
inline constexpr int kViewModeMaterialId = 17; // also the ID-pick view
inline constexpr int kViewModeFinalNormal = 18;
inline constexpr int kViewModeCount = 19;

// One row per view mode: its tab and, where it shows one, the channel kind or mesh map.
struct ViewModeInfo
{
    int mode = 0;
    const char* text = "";    // tab text (translatable)
    const char* tooltip = ""; // fixed tooltip name (translatable); empty for channel modes, which show the channel's name
    const char* key = "";     // shortcut key shown in the tooltip; empty when none
    int channelKind = -1;     // ChannelKind shown, or -1
    int bakedMap = -1;        // BakedMap shown, or -1
};

// The row of a mode; null outside 0..kViewModeCount - 1.
const ViewModeInfo* viewModeInfo(int mode);

// The mode of a channel kind; kViewModeShaded for a kind outside the known ones.
int viewModeForChannelKind(ChannelKind kind);
// The mode of a mesh map; -1 for an unknown map.
int viewModeForBakedMap(BakedMap map);
// The channel kind a mode shows, or -1; the mesh map a mode shows, or -1.
int channelKindForViewMode(int mode);
int bakedMapForViewMode(int mode);

} // namespace tsln
