// The run-length form of texel selections: a table of exact encodings, round trips of random masks
// at odd sizes, run splitting at the 16-bit limit, and decoding of short, long and odd data.
#include "commands/SelectionRunLength.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>

namespace tsln {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SelectionRunLengthTest, EncodesATableOfSelectionsExactly)
{
    struct Case
    {
        const char* what;
        Bytes texels;
        Bytes runs;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"one texel", {7}, {1, 0, 7}},
        {"alternating", {0, 255, 0}, {1, 0, 0, 1, 0, 255, 1, 0, 0}},
        {"feathered edge", {255, 255, 128, 0, 0, 0}, {2, 0, 255, 1, 0, 128, 3, 0, 0}},
        {"run of 65535", Bytes(65535, 9), {255, 255, 9}},
        {"run of 65536", Bytes(65536, 9), {255, 255, 9, 1, 0, 9}},
        {"run of 70000", Bytes(70000, 4), {255, 255, 4, 0x71, 0x11, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encodeSelectionRuns(c.texels), c.runs) << c.what;
        const int side = int(std::sqrt(double(c.texels.size())));
        if (side * side == int(c.texels.size()) && side > 0) {
            EXPECT_EQ(decodeSelectionRuns(c.runs, side), c.texels) << c.what;
        }
    }
}

TEST(SelectionRunLengthTest, RandomMasksAtOddSizesRoundTrip)
{
    std::mt19937 rng(7);
    for (int size : {1, 3, 17, 255, 257}) {
        for (int density : {0, 1, 50, 99, 100}) {
            Bytes texels(size_t(size) * size_t(size));
            for (auto& t : texels) {
                const int roll = int(rng() % 100);
                t = roll < density ? (roll % 7 == 0 ? std::uint8_t(rng()) : 255) : 0;
            }
            EXPECT_EQ(decodeSelectionRuns(encodeSelectionRuns(texels), size), texels)
                << "size " << size << " density " << density;
        }
    }
}

TEST(SelectionRunLengthTest, AUniform2048SelectionIs65Runs)
{
    const Bytes texels(2048u * 2048u, 255);
    const Bytes runs = encodeSelectionRuns(texels);
    EXPECT_EQ(runs.size(), 195u);
    EXPECT_EQ(decodeSelectionRuns(runs, 2048), texels);
}

TEST(SelectionRunLengthTest, DecodingPadsCutsAndRefusesWhatItMust)
{
    // Shorter than one run: all zeros.
    EXPECT_EQ(decodeSelectionRuns({}, 2), Bytes(4, 0));
    EXPECT_EQ(decodeSelectionRuns({5, 0}, 2), Bytes(4, 0));
    // Runs short of size x size are padded with unselected texels; a trailing partial run is ignored.
    EXPECT_EQ(decodeSelectionRuns({2, 0, 9, 1, 0}, 2), (Bytes{9, 9, 0, 0}));
    // Runs beyond size x size are cut, however long; zero-length runs write nothing.
    EXPECT_EQ(decodeSelectionRuns({0, 0, 5, 3, 0, 1, 255, 255, 2, 9, 0, 3}, 2), (Bytes{1, 1, 1, 2}));
    // 1024 decodes to exactly 1,048,576 bytes however the runs are split.
    EXPECT_EQ(decodeSelectionRuns({255, 255, 1, 255, 255, 1}, 1024).size(), 1048576u);
    EXPECT_EQ(decodeSelectionRuns(Bytes(3 * 40, 1), 1024).size(), 1048576u);
    // Sizes outside 1..8192 decode to nothing.
    for (int size : {0, -1, 8193, 1 << 20, INT32_MIN})
        EXPECT_TRUE(decodeSelectionRuns({1, 0, 1}, size).empty()) << size;
    EXPECT_EQ(decodeSelectionRuns({1, 0, 3}, 1), Bytes{3});
}

} // namespace
} // namespace tsln
