/*
 * Checks a table of view mode numbers against uvDisplaySourceFor(), which picks the texture the UV
 * view shows and how it is shown. Each row gives the kind, the slot and the scalar and gamma
 * flags. The last two rows lie just outside the numbered modes, at -1 and 19, and expect the same
 * source as mode 0.
 */
#include "viewport/UvDisplaySource.h"

#include <gtest/gtest.h>

namespace tsln {
namespace {

TEST(UvDisplaySourceTest, EveryViewModeNamesItsTexture)
{
    using Kind = UvDisplaySource::Kind;
    struct Case
    {
        int mode;
        Kind kind;
        int slot;
        BakedMap map;
        bool scalar, gamma;
    };
    // Fills the map column of rows that show no baked map. The loop skips the map for those rows,
    // so it cannot be mistaken for mode 12, which really expects Normal.
    const BakedMap none = BakedMap::Normal;
    const Case cases[] = {
        {0, Kind::Composite, 0, none, false, true},
        {1, Kind::Composite, 0, none, false, true},
        {2, Kind::Composite, 1, none, false, false},
        {3, Kind::Composite, 2, none, false, false},
        {4, Kind::Composite, 3, none, false, false},
        {5, Kind::LayerMask, 0, none, true, false},
        {6, Kind::Composite, 0, none, false, false},
        {7, Kind::BakedMap, 0, BakedMap::Position, false, false},
        {8, Kind::BakedMap, 0, BakedMap::WorldNormal, false, false},
        {9, Kind::BakedMap, 0, BakedMap::Curvature, true, false},
        {10, Kind::BakedMap, 0, BakedMap::AO, true, false},
        {11, Kind::BakedMap, 0, BakedMap::Thickness, true, false},
        {12, Kind::BakedMap, 0, BakedMap::Normal, false, false},
        {13, Kind::Composite, 0, none, false, true},
        {16, Kind::Composite, 0, none, false, true},
        {17, Kind::Composite, 0, none, false, true},
        {18, Kind::FinalNormal, 0, none, false, false},
        {-1, Kind::Composite, 0, none, false, true},
        {19, Kind::Composite, 0, none, false, true},
    };
    for (const Case& c : cases) {
        const UvDisplaySource s = uvDisplaySourceFor(c.mode);
        EXPECT_EQ(s.kind, c.kind) << c.mode;
        EXPECT_EQ(s.slot, c.slot) << c.mode;
        if (c.kind == Kind::BakedMap) {
            EXPECT_EQ(s.bakedMap, c.map) << c.mode;
        }
        EXPECT_EQ(s.scalar, c.scalar) << c.mode;
        EXPECT_EQ(s.gamma, c.gamma) << c.mode;
    }
}

} // namespace
} // namespace tsln
