#include "model/BlendMode.h"

#include <gtest/gtest.h>

using namespace tsln;

TEST(BlendModeTest, LabelsFollowTheEnumerationNumbers)
{
    const char* const labels[] = {
        "Normal",      "Multiply",   "Screen",    "Overlay",    "Darken",      "Lighten",
        "Linear Dodge (Add)", "Subtract", "Difference", "Exclusion", "Color Dodge", "Color Burn",
        "Hard Light",  "Soft Light", "Divide",    "Linear Burn", "Linear Light", "Vivid Light",
        "Pin Light",   "Hue",        "Saturation", "Color",     "Luminosity",  "Replace",
        "Pass Through",
    };
    static_assert(std::size(labels) == kBlendModeCount);
    for (int i = 0; i < kBlendModeCount; ++i)
        EXPECT_STREQ(blendModeLabel(static_cast<BlendMode>(i)), labels[i]) << i;
    EXPECT_EQ(static_cast<int>(BlendMode::PassThrough), 24);
    EXPECT_EQ(static_cast<int>(BlendMode::LinearDodge), 6);
    EXPECT_STREQ(blendModeLabel(static_cast<BlendMode>(25)), "?");
    EXPECT_STREQ(blendModeLabel(static_cast<BlendMode>(-1)), "?");
}
