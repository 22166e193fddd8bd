// The gutter list against a slow reading of the words: for each tile, the texels a gather writes
// inside it, row by row, and every texel outside it with a flood or rim source inside it, each with
// its word. Random words name sources anywhere, so a texel's two sources often lie in two other tiles.
#include "render/GutterMapCpu.h"

#include "ComputePassTestUtil.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tsln::test {
namespace {

using render::GutterList;

// Random words: a third without a flood source, a third with a rim source (an offset within two
// texels that stays on the canvas), island texels (no flood, no rim) among them.
std::vector<uint32_t> randomWords(TestRng& rng, int size)
{
    std::vector<uint32_t> words(size_t(size) * size_t(size));
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            uint32_t word = rng.below(3) == 0 ? 0x80000000u
                                              : uint32_t(rng.below(size)) | (uint32_t(rng.below(size)) << 13);
            if (rng.below(3) == 0) {
                const int dx = rng.below(5) - 2, dy = rng.below(5) - 2;
                if ((dx != 0 || dy != 0) && x + dx >= 0 && y + dy >= 0 && x + dx < size && y + dy < size)
                    word |= uint32_t(1 + (dy + 2) * 5 + (dx + 2)) << 26;
            }
            words[size_t(y) * size_t(size) + size_t(x)] = word;
        }
    return words;
}

using Listed = std::vector<std::pair<uint32_t, uint32_t>>; // texel, word

Listed pairsIn(const GutterList& list, uint32_t first, uint32_t end)
{
    Listed out;
    for (uint32_t i = first; i < end; ++i)
        out.emplace_back(list.pairs[size_t(i) * 2], list.pairs[size_t(i) * 2 + 1]);
    return out;
}

TEST(GutterMapCpuTest, TheListHoldsEachTilesTexelsAndTheTexelsWithASourceInIt)
{
    TestRng rng(61);
    // Tiles of powers of two and of other sizes, cut by the canvas edge or not, larger than the
    // canvas, and canvases walked in one band of rows or several.
    for (const auto& [size, tileSize] : {std::pair{1, 1}, std::pair{5, 2}, std::pair{37, 16}, std::pair{37, 4},
                                         std::pair{20, 64}, std::pair{32, 8}, std::pair{37, 5},
                                         std::pair{100, 7}}) {
        SCOPED_TRACE(std::to_string(size) + " texels, tiles of " + std::to_string(tileSize));
        const std::vector<uint32_t> words = randomWords(rng, size);
        GutterList list;
        ASSERT_TRUE(render::gutterListOfWords(words, size, tileSize, list));
        const int tiles = (size + tileSize - 1) / tileSize;
        const size_t tileCount = size_t(tiles) * size_t(tiles);
        ASSERT_EQ(list.tileStart.size(), tileCount + 1);
        ASSERT_EQ(list.dependentStart.size(), tileCount + 1);
        EXPECT_EQ(list.tileStart.front(), 0u);
        EXPECT_EQ(list.dependentStart.front(), list.tileStart.back());
        EXPECT_EQ(list.pairs.size(), size_t(list.dependentStart.back()) * 2);

        int dependentsSeen = 0;
        for (int ty = 0; ty < tiles; ++ty)
            for (int tx = 0; tx < tiles; ++tx) {
                const size_t t = size_t(ty) * size_t(tiles) + size_t(tx);
                auto inTile = [&](int x, int y) { return x / tileSize == tx && y / tileSize == ty; };
                Listed own, dependents;
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x) {
                        const uint32_t word = words[size_t(y) * size_t(size) + size_t(x)];
                        const bool flood = (word & 0x80000000u) == 0;
                        const int rim = int((word >> 26) & 31u);
                        if (!flood && rim == 0)
                            continue;
                        const uint32_t texel = uint32_t(x) | (uint32_t(y) << 13);
                        if (inTile(x, y)) {
                            own.emplace_back(texel, word);
                            continue;
                        }
                        const bool floodHere = flood && inTile(int(word & 0x1FFFu), int((word >> 13) & 0x1FFFu));
                        const bool rimHere = rim != 0 && inTile(x + (rim - 1) % 5 - 2, y + (rim - 1) / 5 - 2);
                        if (floodHere || rimHere)
                            dependents.emplace_back(texel, word);
                    }
                ASSERT_LE(list.tileStart[t], list.tileStart[t + 1]);
                ASSERT_LE(list.dependentStart[t], list.dependentStart[t + 1]);
                EXPECT_EQ(pairsIn(list, list.tileStart[t], list.tileStart[t + 1]), own) << "tile " << t;
                const Listed listed = pairsIn(list, list.dependentStart[t], list.dependentStart[t + 1]);
                EXPECT_EQ(std::set(listed.begin(), listed.end()), std::set(dependents.begin(), dependents.end()))
                    << "tile " << t;
                EXPECT_EQ(listed.size(), dependents.size()) << "tile " << t << " lists a texel twice";
                dependentsSeen += int(dependents.size());
            }
        if (tiles > 1)
            EXPECT_GT(dependentsSeen, 0);
    }
}

// The words of a canvas by the slowest reading of the flood: every texel visits its eight neighbours
// at every step (same steps, neighbour order and single-precision distances, ties to the first
// found), then the rim search over the 5 x 5 block.
std::vector<uint32_t> slowGutterWords(const std::vector<uint8_t>& mask, const std::vector<uint8_t>& conservative, int n)
{
    const size_t count = size_t(n) * size_t(n);
    std::vector<int> read(count, -1), write(count, -1);
    for (size_t i = 0; i < count; ++i)
        read[i] = mask[i] >= 128 ? int(i) : -1;
    auto distance = [n](int seed, int x, int y) {
        const float dx = float(seed % n) - float(x), dy = float(seed / n) - float(y);
        return dx * dx + dy * dy;
    };
    auto pass = [&](int step) {
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                int best = read[size_t(y) * n + x];
                float bestDistance = best >= 0 ? distance(best, x, y) : 0.0f;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx * step, ny = y + dy * step;
                        if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= n || ny >= n)
                            continue;
                        const int seed = read[size_t(ny) * n + nx];
                        if (seed < 0)
                            continue;
                        if (const float d = distance(seed, x, y); best < 0 || d < bestDistance) {
                            best = seed;
                            bestDistance = d;
                        }
                    }
                write[size_t(y) * n + x] = best;
            }
        std::swap(read, write);
    };
    for (int step = n >> 1; step >= 1; step >>= 1)
        pass(step);
    pass(1);
    std::vector<uint32_t> words(count);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const size_t i = size_t(y) * n + x;
            if (mask[i] >= 128) {
                words[i] = 0x80000000u;
                continue;
            }
            uint32_t word = read[i] < 0 ? 0x80000000u : uint32_t(read[i] % n) | (uint32_t(read[i] / n) << 13);
            if (conservative[i] >= 128) {
                int best = -1;
                uint32_t code = 0;
                for (int dy = -2; dy <= 2; ++dy)
                    for (int dx = -2; dx <= 2; ++dx) {
                        const int nx = x + dx, ny = y + dy;
                        if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= n || ny >= n ||
                            mask[size_t(ny) * n + nx] < 128)
                            continue;
                        if (const int d = dx * dx + dy * dy; best < 0 || d < best) {
                            best = d;
                            code = uint32_t(1 + (dy + 2) * 5 + (dx + 2));
                        }
                    }
                word |= code << 26;
            }
            words[i] = word;
        }
    return words;
}

// The flood against its slowest reading over canvases from almost bare to almost covered (where the
// flood copies covered texels without a search), at sizes that are and are not powers of two.
TEST(GutterMapCpuTest, WordsEqualTheFloodOfEveryTexelAtEveryStep)
{
    TestRng rng(112);
    for (const int n : {1, 5, 32, 67, 130}) {
        for (const int coveredPercent : {0, 3, 50, 90, 99, 100}) {
            SCOPED_TRACE(std::to_string(n) + " texels, " + std::to_string(coveredPercent) + "% covered");
            std::vector<uint8_t> mask(size_t(n) * n), conservative(size_t(n) * n);
            for (size_t i = 0; i < mask.size(); ++i) {
                mask[i] = rng.below(100) < coveredPercent ? uint8_t(128 + rng.below(128)) : uint8_t(rng.below(128));
                conservative[i] = mask[i] >= 128 || rng.below(3) == 0 ? 255 : 0;
            }
            std::vector<uint32_t> words;
            ASSERT_TRUE(render::computeGutterWords(mask.data(), conservative.data(), n, words));
            EXPECT_EQ(words, slowGutterWords(mask, conservative, n));
        }
    }
}

TEST(GutterMapCpuTest, NoListOfWordsThatDoNotFitTheCanvas)
{
    GutterList list;
    list.pairs = {1, 2};
    EXPECT_FALSE(render::gutterListOfWords(std::vector<uint32_t>(15), 4, 2, list));
    EXPECT_TRUE(list.pairs.empty());
    EXPECT_FALSE(render::gutterListOfWords(std::vector<uint32_t>(16), 4, 0, list));
    EXPECT_FALSE(render::gutterListOfWords({}, 0, 2, list));

    // A canvas with nothing to write lists nothing.
    ASSERT_TRUE(render::gutterListOfWords(std::vector<uint32_t>(16, 0x80000000u), 4, 2, list));
    EXPECT_TRUE(list.pairs.empty());
    EXPECT_EQ(list.tileStart, std::vector<uint32_t>(5, 0));
    EXPECT_EQ(list.dependentStart, std::vector<uint32_t>(5, 0));
}

} // namespace
} // namespace tsln::test
