// The table of the bake settings names every member once, with the defaults a fresh renderer
// starts from inside the ranges the bake window offers.
#include "render/BakeSettings.h"

#include "support/ParamTableChecks.h"

#include <gtest/gtest.h>

using namespace tsln;

namespace {

TEST(BakeSettingsTest, TheTableIsSound)
{
    test::expectSoundTable<render::BakeSettings>();
}

TEST(BakeSettingsTest, NothingIsSaved)
{
    for (const ParamField<render::BakeSettings>& f : kParamTable<render::BakeSettings>) {
        EXPECT_EQ(f.key, nullptr);
        EXPECT_NE(f.label, nullptr);
    }
}

} // namespace
