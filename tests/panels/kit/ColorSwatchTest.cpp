/*
 * Checks that a colour stored as three floats comes out the same, after clamping, from swatchHex
 * as text and from swatchColor as a QColor. One table feeds both functions, so each row ties the
 * text to the components.
 */
#include "panels/kit/ColorSwatch.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tsln;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kHuge = std::numeric_limits<float>::max();

// What a swatch shows and what its dialog opens with agree for stored values in and out of range.
TEST(ColorSwatchTest, StoredComponentsShowAndOpenClamped)
{
    const struct
    {
        float r, g, b;
        const char* hex;
        float unitR, unitG, unitB; // the components the dialog opens with
    } cases[] = {
        {1.0f, 0.5f, 0.0f, "#ff8000", 1.0f, 0.5f, 0.0f},
        {-0.2f, 1.2f, 0.5f, "#00ff80", 0.0f, 1.0f, 0.5f},
        {0.0f, 0.0f, 0.0f, "#000000", 0.0f, 0.0f, 0.0f},
        {1.0f / 255.0f, 0.998f, 0.00196f, "#01fe00", 1.0f / 255.0f, 0.998f, 0.00196f},
        {1.4f, 1.0f, -0.2f, "#ffff00", 1.0f, 1.0f, 0.0f},
        {kNaN, kHuge, -kHuge, "#00ff00", 0.0f, 1.0f, 0.0f},
        {std::numeric_limits<float>::infinity(), kNaN, 0.2f, "#ff0033", 1.0f, 0.0f, 0.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        // Each component is rounded to a byte: 0.998 * 255 = 254.49 gives fe, and 0.00196 * 255 =
        // 0.4998 gives 00.
        EXPECT_EQ(swatchHex(c.r, c.g, c.b), QString::fromLatin1(c.hex));
        const QColor opened = swatchColor(c.r, c.g, c.b);
        ASSERT_TRUE(opened.isValid());
        EXPECT_EQ(opened.spec(), QColor::Rgb);
        EXPECT_EQ(opened.alpha(), 255);
        // The tolerance is much finer than a byte step of 1/255, so a colour already rounded to
        // bytes, 254/255 for 0.998, would fail.
        EXPECT_NEAR(opened.redF(), c.unitR, 1e-4);
        EXPECT_NEAR(opened.greenF(), c.unitG, 1e-4);
        EXPECT_NEAR(opened.blueF(), c.unitB, 1e-4);
    }
}

} // namespace
