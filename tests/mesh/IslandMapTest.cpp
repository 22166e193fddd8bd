// Island labels decide which texels a filter may mix and which texels count as "across the seam".
#include "mesh/IslandMap.h"

#include <gtest/gtest.h>

#include <string>

namespace tsln {
namespace {

// '#' covered (255), '+' covered at the threshold (128), '-' just below it (127), '.' gutter.
std::vector<uint8_t> maskOf(const std::vector<std::string>& rows)
{
    std::vector<uint8_t> mask;
    for (const std::string& row : rows)
        for (char ch : row)
            mask.push_back(ch == '#' ? 255 : ch == '+' ? 128 : ch == '-' ? 127 : 0);
    return mask;
}

// Labels as digits, '.' for -1.
std::string labelsOf(const std::vector<int32_t>& labels, int n)
{
    std::string s;
    for (size_t i = 0; i < labels.size(); ++i) {
        s += labels[i] < 0 ? '.' : char('0' + labels[i]);
        if ((i + 1) % size_t(n) == 0)
            s += '|';
    }
    return s;
}

TEST(IslandMapTest, LabelsFourConnectedIslandsInTexelOrderOfTheirFirstTexel)
{
    const struct
    {
        const char* name;
        std::vector<std::string> mask;
        const char* labels;
    } cases[] = {
        {"no covered texel", {"...", "...", "..."}, "...|...|...|"},
        {"diagonal contact does not join", {"#..", ".#.", "..#"}, "0..|.1.|..2|"},
        {"a U is one island", {"#.#", "#.#", "###"}, "0.0|0.0|000|"},
        // The island reaching row 0 at column 2 comes first although its other texels come later.
        {"first texel decides the number", {"..#", "#.#", "#.."}, "..0|1.0|1..|"},
        {"threshold 128", {"+-+", "---", "+++"}, "0.1|...|222|"},
        {"a ring around a hole", {"####", "#..#", "#.##", "####"}, "0000|0..0|0.00|0000|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = int(c.mask.size());
        EXPECT_EQ(labelsOf(computeIslandMap(n, maskOf(c.mask)), n), c.labels);
    }
}

TEST(IslandMapTest, ShortMaskOrEmptyGridLabelsNothing)
{
    const std::vector<uint8_t> shortMask(8, 255);
    EXPECT_EQ(computeIslandMap(3, shortMask), std::vector<int32_t>(9, -1));
    EXPECT_TRUE(computeIslandMap(0, shortMask).empty());
    EXPECT_TRUE(computeIslandMap(-2, shortMask).empty());
}

TEST(IslandMapTest, LargeSpiralIslandIsLabelledWhole)
{
    // A one-texel-wide spiral: a flood fill that recursed per texel would exhaust the stack.
    const int n = 512;
    std::vector<uint8_t> mask(size_t(n) * n, 0);
    int top = 0, left = 0, bottom = n - 1, right = n - 1;
    while (top <= bottom && left <= right) {
        for (int c = left; c <= right; ++c)
            mask[size_t(top) * n + c] = 255;
        for (int r = top; r <= bottom; ++r)
            mask[size_t(r) * n + right] = 255;
        for (int c = left; c <= right; ++c)
            mask[size_t(bottom) * n + c] = 255;
        if (left + 2 <= right)
            for (int r = top + 2; r <= bottom; ++r)
                mask[size_t(r) * n + left] = 255;
        top += 2;
        bottom -= 2;
        left += 2;
        right -= 2;
        if (top <= bottom)
            mask[size_t(top) * n + left - 1] = 255; // joins the next turn to this one
    }
    const std::vector<int32_t> labels = computeIslandMap(n, mask);
    int32_t maxLabel = -1;
    for (size_t i = 0; i < labels.size(); ++i) {
        ASSERT_EQ(labels[i] >= 0, mask[i] == 255) << "texel " << i;
        maxLabel = std::max(maxLabel, labels[i]);
    }
    EXPECT_EQ(maxLabel, 0);
}

} // namespace
} // namespace tsln
