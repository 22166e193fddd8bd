/*
 * Checks that the lookups between view modes and the channel or mesh map they show agree in both
 * directions, against literal mode numbers, so a renumbering fails here.
 */
#include "viewport/ViewModes.h"

#include <gtest/gtest.h>

namespace tsln {
namespace {

TEST(ViewModesTest, ChannelKindsAndMeshMapsMapToTheirModesAndBack)
{
    const int kindModes[kChannelKindCount] = {1, 2, 3, 4, 16, 13, 15, 14};
    for (int k = 0; k < kChannelKindCount; ++k) {
        EXPECT_EQ(viewModeForChannelKind(ChannelKind(k)), kindModes[k]) << "kind " << k;
        EXPECT_EQ(channelKindForViewMode(kindModes[k]), k) << "kind " << k;
    }
    // Kinds outside 0 to 7 fall back to the shaded mode instead of indexing past the table.
    for (int k : {-1, 8, 100})
        EXPECT_EQ(viewModeForChannelKind(ChannelKind(k)), kViewModeShaded) << "kind " << k;

    const int mapModes[kBakedMapCount] = {12, 8, 10, 9, 7, 11, 17};
    for (int m = 0; m < kBakedMapCount; ++m) {
        EXPECT_EQ(viewModeForBakedMap(BakedMap(m)), mapModes[m]) << "map " << m;
        EXPECT_EQ(bakedMapForViewMode(mapModes[m]), m) << "map " << m;
    }

    // Every other mode shows neither a channel nor a map; each row sits at its own index.
    for (int mode = 0; mode < kViewModeCount; ++mode) {
        ASSERT_NE(viewModeInfo(mode), nullptr);
        EXPECT_EQ(viewModeInfo(mode)->mode, mode);
        // Adding the two tests gives 2 for a mode claimed by both tables, so an expected 1 also
        // proves it is not shared. Modes 0, 5 and 6 must give 0.
        const int uses = (channelKindForViewMode(mode) >= 0) + (bakedMapForViewMode(mode) >= 0);
        EXPECT_EQ(uses, ((mode >= 1 && mode <= 4) || (mode >= 7 && mode != kViewModeFinalNormal)) ? 1 : 0)
            << "mode " << mode;
    }
    EXPECT_EQ(viewModeInfo(-1), nullptr);
    EXPECT_EQ(viewModeInfo(kViewModeCount), nullptr);
    EXPECT_EQ(channelKindForViewMode(99), -1);
}

} // namespace
} // namespace tsln
