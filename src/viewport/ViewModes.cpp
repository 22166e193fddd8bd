/*
 * A constant table ties each view mode to its tab text, its shortcut and the channel kind or baked
 * map it shows. Lookup by mode indexes the table directly, while lookup by channel kind or baked
 * map searches its rows.
 */
#include "viewport/ViewModes.h"

#include <array>

namespace tsln {
namespace {

constexpr int kind(ChannelKind k)
{
    return int(k);
}

constexpr int map(BakedMap m)
{
    return int(m);
}

// Row i must hold mode i, because viewModeInfo uses the mode as the index. A row too many fails to
// compile, but a missing one leaves a default row at the end, with mode 0 and both links -1.
const std::array<ViewModeInfo, kViewModeCount> kRows = {{
    {0, "SH", "Shaded", "`", -1, -1},
    {1, "BC", "", "1", kind(ChannelKind::BaseColor), -1},
    {2, "RO", "", "2", kind(ChannelKind::Roughness), -1},
    {3, "MT", "", "3", kind(ChannelKind::Metallic), -1},
    {4, "N", "", "4", kind(ChannelKind::Normal), -1},
    {5, "MK", "Mask", "M", -1, -1},
    {6, "FL", "Flat", "", -1, -1},
    {7, "PO", "Position", "", -1, map(BakedMap::Position)},
    {8, "WN", "World Normal", "", -1, map(BakedMap::WorldNormal)},
    {9, "CV", "Curvature", "", -1, map(BakedMap::Curvature)},
    {10, "AO", "AO (baked)", "", -1, map(BakedMap::AO)},
    {11, "TH", "Thickness", "", -1, map(BakedMap::Thickness)},
    {12, "TN", "Tangent Normal", "", -1, map(BakedMap::Normal)},
    {13, "E", "", "", kind(ChannelKind::Emissive), -1},
    {14, "AO", "", "", kind(ChannelKind::AmbientOcclusion), -1},
    {15, "OP", "", "", kind(ChannelKind::Opacity), -1},
    {16, "H", "", "", kind(ChannelKind::Height), -1},
    {17, "ID", "Material ID", "", -1, map(BakedMap::MaterialID)},
    {18, "FN", "Final Normal \u2014 Normal + Height + Mesh (export target)", "", -1, -1},
}};

} // namespace

const ViewModeInfo* viewModeInfo(int mode)
{
    return mode >= 0 && mode < kViewModeCount ? &kRows[size_t(mode)] : nullptr;
}

int viewModeForChannelKind(ChannelKind k)
{
    for (const ViewModeInfo& row : kRows)
        if (row.channelKind >= 0 && row.channelKind == int(k))
            return row.mode;
    return kViewModeShaded;
}

int viewModeForBakedMap(BakedMap m)
{
    // Rows without a map hold -1, so the `>= 0` test keeps an out-of-range value of -1 from
    // matching the Shaded row and returning 0.
    for (const ViewModeInfo& row : kRows)
        if (row.bakedMap >= 0 && row.bakedMap == int(m))
            return row.mode;
    return -1;
}

int channelKindForViewMode(int mode)
{
    const ViewModeInfo* row = viewModeInfo(mode);
    // -1 covers two cases: mode 7 has a row but no channel kind, and mode 19 has no row.
    return row ? row->channelKind : -1;
}

int bakedMapForViewMode(int mode)
{
    const ViewModeInfo* row = viewModeInfo(mode);
    return row ? row->bakedMap : -1;
}

} // namespace tsln
