// Island labels decide which texels a filter may mix and which texels count as "across the seam".
#include "mesh/IslandMap.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tsln {
namespace {

// '#' covered (255), '+' covered at the threshold (128), '-' just below it (127), '.' gutter.
std::vector<uint8_t> maskOf(const std::vector<std::string>& rows)
{
    std::vector<uint8_t> mask;
    // Rows are appended top to bottom without a separator, so the texel at row r, column c lands
    // at r * n + c. A character other than the three marks counts as 0.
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
        // One character per label, so a mask here may hold at most ten islands (0 to 9) to stay
        // readable. A bar closes each row, the last one included.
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
        // The row count serves as the grid size, so each mask has to be square.
        const int n = int(c.mask.size());
        EXPECT_EQ(labelsOf(computeIslandMap(n, maskOf(c.mask)), n), c.labels);
    }
}

TEST(IslandMapTest, RandomMasksMatchAFloodFill)
{
    // The obvious labelling: flood each unlabelled covered texel's island, in texel order.
    auto floodFill = [](int n, const std::vector<uint8_t>& mask) {
        std::vector<int32_t> labels(mask.size(), -1);
        int32_t next = 0;
        for (size_t start = 0; start < mask.size(); ++start) {
            // Only a covered texel that no earlier flood reached starts an island. Scanning by
            // rising index therefore numbers the islands from 0 without gaps, ordered by their
            // first texel.
            if (mask[start] < 128 || labels[start] >= 0)
                continue;
            std::vector<size_t> todo = {start};
            // Texels are labelled when they are pushed, not when they are popped, so none enters
            // the list twice.
            labels[start] = next;
            while (!todo.empty()) {
                const size_t i = todo.back();
                todo.pop_back();
                const int r = int(i) / n, c = int(i) % n;
                // The pairs (nr[k], nc[k]) are left, right, up and down; diagonals are absent, so
                // corner contact does not join.
                const int nr[4] = {r, r, r - 1, r + 1}, nc[4] = {c - 1, c + 1, c, c};
                for (int k = 0; k < 4; ++k) {
                    // The check works on row and column because a flat index would wrap: with n =
                    // 17, the left neighbour of row 1, column 0 would be 16, the end of row 0.
                    if (nr[k] < 0 || nr[k] >= n || nc[k] < 0 || nc[k] >= n)
                        continue;
                    const size_t j = size_t(nr[k]) * n + nc[k];
                    if (mask[j] >= 128 && labels[j] < 0) {
                        labels[j] = next;
                        todo.push_back(j);
                    }
                }
            }
            ++next;
        }
        return labels;
    };
    // The fixed seed repeats the same masks in each run. All cases draw from this one generator,
    // so adding or reordering cases changes the later masks.
    std::mt19937 rng(99);
    for (int n : {1, 2, 17, 64}) {
        for (double density : {0.3, 0.55, 0.7}) {
            std::bernoulli_distribution cover(density);
            std::vector<uint8_t> mask(size_t(n) * n);
            for (uint8_t& m : mask)
                m = cover(rng) ? 255 : 0;
            // Whole vectors are compared, so the numbering has to match as well as the grouping.
            EXPECT_EQ(computeIslandMap(n, mask), floodFill(n, mask)) << "n " << n << " density " << density;
        }
    }
}

TEST(IslandMapTest, ShortMaskOrEmptyGridLabelsNothing)
{
    // A 3 by 3 grid needs nine texels and this mask has eight: the result still has nine entries,
    // all -1, with no partial labelling.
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
        // The left side starts two rows below the top, leaving row top + 1 open so the ring does
        // not close on itself.
        if (left + 2 <= right)
            for (int r = top + 2; r <= bottom; ++r)
                mask[size_t(r) * n + left] = 255;
        top += 2;
        bottom -= 2;
        left += 2;
        right -= 2;
        // After the first turn, top and left are 2, so this covers row 2, column 1, between the
        // old left side at column 0 and the new top row starting at column 2.
        if (top <= bottom)
            mask[size_t(top) * n + left - 1] = 255; // joins the next turn to this one
    }
    const std::vector<int32_t> labels = computeIslandMap(n, mask);
    int32_t maxLabel = -1;
    for (size_t i = 0; i < labels.size(); ++i) {
        ASSERT_EQ(labels[i] >= 0, mask[i] == 255) << "texel " << i;
        maxLabel = std::max(maxLabel, labels[i]);
    }
    // Every covered texel has a label of at least 0 by now, so a maximum of 0 proves a single
    // island. An empty result would leave -1 and fail.
    EXPECT_EQ(maxLabel, 0);
}

} // namespace
} // namespace tsln
