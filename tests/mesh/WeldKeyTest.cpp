/*
 * Feeds weldKeyComponent a table of float coordinates and double scales and compares the results
 * exactly with 64-bit integers, covering ties, products beyond 32 bits, clamping, NaN and
 * infinities.
 */
#include "mesh/WeldKey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tsln {
namespace {

TEST(WeldKeyTest, ComponentsRoundHalfAwayFromZeroAndStayDefined)
{
    struct Case
    {
        float coordinate;
        double scale;
        int64_t expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // With a scale of 1 the tie rows isolate the rounding: -1.5 has to give -2, where rounding
    // half up would give -1.
    const std::vector<Case> cases = {
        {1.5f, 1.0, 2},
        {-1.5f, 1.0, -2},
        {2.4999f, 1.0, 2},
        {3.0e9f, 1.0, 3000000000}, // beyond 32 bits
        {1.0e6f, 1.0e15, 9000000000000000000}, // clamped inside the 64-bit range
        {-inf, 1.0, -9000000000000000000},
        {std::nanf(""), 1.0, 0},
        {0.0f, std::numeric_limits<double>::infinity(), 0}, // 0 x inf is undefined: 0
    };
    for (const Case& c : cases)
        EXPECT_EQ(weldKeyComponent(c.coordinate, c.scale), c.expected) << c.coordinate << " x " << c.scale;
}

} // namespace
} // namespace tsln
