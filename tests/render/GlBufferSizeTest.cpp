// The size guard in front of every GL buffer the render core creates: the 32-bit boundary and the
// warning that names the component.
#include "render/GlBufferSize.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tsln::render {
namespace {

TEST(GlBufferSizeTest, SizesAboveTheLargest32BitValueAreRefusedWithTheComponentsWarning)
{
    struct Case
    {
        uint64_t bytes;
        bool fits;
    };
    const Case cases[] = {
        {0, true},
        {256, true},
        {uint64_t(INT32_MAX), true},
        {uint64_t(INT32_MAX) + 1, false},   // a negative GLsizei
        {(uint64_t(1) << 32) + 256, false}, // would wrap to 256
        {uint64_t(1) << 32, false},         // would wrap to 0
        {UINT64_MAX, false},
    };
    for (const Case& c : cases) {
        test::LogCapture log;
        EXPECT_EQ(glBufferSizeFits(c.bytes, "Probe", "the buffer"), c.fits) << c.bytes;
        EXPECT_EQ(log.warningCount("Probe: the buffer of " + QString::number(c.bytes) + " bytes"),
                  c.fits ? 0 : 1)
            << c.bytes;
    }
}

} // namespace
} // namespace tsln::render
