/*
 * Pins the BlendMode numbers at compile time, then checks at run time that blendModeLabel returns
 * the expected text for them. The label array is indexed by the enumeration number, so its order
 * must follow the assertions above the test.
 */
#include "model/BlendMode.h"

#include <gtest/gtest.h>

using namespace tsln;

// The numbers are what compositing and older files use; the labels test walks them by number.
using B = BlendMode;
static_assert(sizeof(BlendMode) == 4);
static_assert(int(B::Normal) == 0 && int(B::Multiply) == 1 && int(B::Screen) == 2 && int(B::Overlay) == 3
              && int(B::Darken) == 4 && int(B::Lighten) == 5 && int(B::LinearDodge) == 6 && int(B::Subtract) == 7
              && int(B::Difference) == 8 && int(B::Exclusion) == 9 && int(B::ColorDodge) == 10
              && int(B::ColorBurn) == 11 && int(B::HardLight) == 12 && int(B::SoftLight) == 13
              && int(B::Divide) == 14 && int(B::LinearBurn) == 15 && int(B::LinearLight) == 16
              && int(B::VividLight) == 17 && int(B::PinLight) == 18 && int(B::Hue) == 19
              && int(B::Saturation) == 20 && int(B::Color) == 21 && int(B::Luminosity) == 22
              && int(B::Replace) == 23 && int(B::PassThrough) == 24);

TEST(BlendModeTest, LabelsFollowTheEnumerationNumbers)
{
    const char* const labels[] = {
        "Normal",      "Multiply",   "Screen",    "Overlay",    "Darken",      "Lighten",
        "Linear Dodge (Add)", "Subtract", "Difference", "Exclusion", "Color Dodge", "Color Burn",
        "Hard Light",  "Soft Light", "Divide",    "Linear Burn", "Linear Light", "Vivid Light",
        "Pin Light",   "Hue",        "Saturation", "Color",     "Luminosity",  "Replace",
        "Pass Through",
    };
    // Stops the build when kBlendModeCount and the list of labels disagree, which also keeps the
    // loop below from reading past the array.
    static_assert(std::size(labels) == kBlendModeCount);
    for (int i = 0; i < kBlendModeCount; ++i)
        EXPECT_STREQ(blendModeLabel(static_cast<BlendMode>(i)), labels[i]) << i;
    EXPECT_EQ(static_cast<int>(BlendMode::PassThrough), 24);
    EXPECT_EQ(static_cast<int>(BlendMode::LinearDodge), 6);
    // 25 is one past PassThrough and -1 lies below Normal, so both ends of the range are tried.
    // Each has to give the fallback text and not a neighbouring label.
    EXPECT_STREQ(blendModeLabel(static_cast<BlendMode>(25)), "?");
    EXPECT_STREQ(blendModeLabel(static_cast<BlendMode>(-1)), "?");
}
