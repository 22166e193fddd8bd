// Keys of document textures: equal exactly when they name the same texture, and a hash that never
// confuses kinds over the same numbers.
#include "model/DocTextureKey.h"

#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>
#include <vector>

namespace tsln {
namespace {

TEST(DocTextureKeyTest, KeysOfDifferentKindsOverTheSameNumbersNeverMeet)
{
    // Every kind over the same numbers (1 as set, layer, channel, map or entry), and the zero keys.
    for (const int n : {0, 1, 7}) {
        SCOPED_TRACE(n);
        const std::vector<DocTextureKey> keys = {
            DocTextureKey::layerPaint(n, std::uint32_t(n), n),
            DocTextureKey::layerMask(n, std::uint32_t(n)),
            DocTextureKey::meshMap(n, n),
            DocTextureKey::maskEntryPaint(n, std::uint32_t(n), std::uint32_t(n)),
        };
        // Equal hash values collapse in this set, so a size equal to the number of keys proves
        // that the four hashes differ pairwise for this n.
        std::unordered_set<std::size_t> hashes;
        for (size_t i = 0; i < keys.size(); ++i) {
            hashes.insert(std::hash<DocTextureKey>{}(keys[i]));
            // The inner loop covers both orders of a pair and the key against itself, so equality
            // is checked as symmetric and reflexive too.
            for (size_t j = 0; j < keys.size(); ++j)
                EXPECT_EQ(keys[i] == keys[j], i == j) << i << " " << j;
        }
        EXPECT_EQ(hashes.size(), keys.size());
        const std::unordered_set<DocTextureKey> set(keys.begin(), keys.end());
        EXPECT_EQ(set.size(), keys.size());
    }
}

TEST(DocTextureKeyTest, EachNumberOfAKeyTellsTexturesApartAndEqualKeysHashAlike)
{
    const DocTextureKey base = DocTextureKey::maskEntryPaint(1, 2, 3);
    // The first three variants change one number each. The last two keep the numbers of base that
    // their kind takes, so only the kind, and for "map" the missing layer, sets them apart.
    const struct
    {
        const char* what;
        DocTextureKey key;
    } others[] = {
        {"set", DocTextureKey::maskEntryPaint(2, 2, 3)},
        {"layer", DocTextureKey::maskEntryPaint(1, 3, 3)},
        {"entry", DocTextureKey::maskEntryPaint(1, 2, 4)},
        {"channel", DocTextureKey::layerPaint(1, 2, 3)},
        {"map", DocTextureKey::meshMap(1, 3)},
    };
    for (const auto& o : others) {
        SCOPED_TRACE(o.what);
        EXPECT_NE(base, o.key);
        // Unequal keys may share a hash in general, so this pins the hash for these particular
        // numbers only.
        EXPECT_NE(std::hash<DocTextureKey>{}(base), std::hash<DocTextureKey>{}(o.key));
    }
    const DocTextureKey same = DocTextureKey::maskEntryPaint(1, 2, 3);
    EXPECT_EQ(base, same);
    EXPECT_EQ(std::hash<DocTextureKey>{}(base), std::hash<DocTextureKey>{}(same));
}

TEST(DocTextureKeyTest, OnlyTheFourKindsAndTheSevenMapsNameATexture)
{
    EXPECT_TRUE(DocTextureKey::layerPaint(0, 1, 0).namesTexture());
    EXPECT_TRUE(DocTextureKey::layerMask(0, 1).namesTexture());
    EXPECT_TRUE(DocTextureKey::maskEntryPaint(0, 1, 2).namesTexture());
    // The loop runs one step past both ends, so -1 and kBakedMapCount must be refused while 0 to
    // kBakedMapCount - 1 pass.
    for (int map = -1; map <= kBakedMapCount; ++map)
        EXPECT_EQ(DocTextureKey::meshMap(0, map).namesTexture(), map >= 0 && map < kBakedMapCount) << map;
    DocTextureKey unknown = DocTextureKey::layerPaint(0, 1, 0);
    // The kind is overwritten by hand because the factory above sets a valid one, leaving the kind
    // as the only reason for refusal.
    unknown.kind = 4;
    EXPECT_FALSE(unknown.namesTexture());
}

} // namespace
} // namespace tsln
