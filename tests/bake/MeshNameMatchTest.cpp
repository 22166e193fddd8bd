// Pairing of low and high part names: the worked examples, and agreement of the group numbers with
// the displayed pairing over generated name lists.
#include "bake/MeshNameMatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tsln {
namespace {

using Names = std::vector<std::string>;
// Marks a name that has no base. Two such names both carry N without being related, so equality of
// groups means a match only after N is ruled out.
constexpr uint32_t N = kNoMeshGroup;

TEST(MeshNameMatchTest, BaseRuleTable)
{
    struct Case {
        const char* name;
        const char* suffix;
        // Null and "" differ here: null expects no base at all, while "" expects a base that
        // exists and is empty, as for a name equal to its suffix.
        const char* base; // nullptr: no base
    };
    // The base is the text before the first occurrence of the suffix, matched case-sensitively,
    // and whatever follows is dropped. So "a_low_b_low" gives "a", not "a_low_b", and
    // "bark_lowpoly" still gives "bark". An empty suffix gives no base.
    const Case cases[] = {
        {"bark_low", "_low", "bark"},
        {"bark_low_02", "_low", "bark"},
        {"bark_lowpoly", "_low", "bark"},
        {"a_low_b_low", "_low", "a"},
        {"_low", "_low", ""},
        {"bark_LOW", "_low", nullptr},
        {"bark", "_low", nullptr},
        {"bark_lowres_high", "_high", "bark_lowres"},
        {"", "_low", nullptr},
        {"bark_low", "", nullptr},
        {"_lo", "_low", nullptr},
    };
    for (const Case& c : cases) {
        const auto base = meshNameBase(c.name, c.suffix);
        if (!c.base) {
            EXPECT_FALSE(base.has_value()) << c.name << " / " << c.suffix;
        } else {
            // Stops the test here on failure, since the next line dereferences the optional.
            ASSERT_TRUE(base.has_value()) << c.name << " / " << c.suffix;
            EXPECT_EQ(*base, c.base) << c.name;
        }
    }
}

TEST(MeshNameMatchTest, BarkLeavesExampleGivesGroupsAndPairs)
{
    const Names low{"bark_low", "leaves_low", "trunk"};
    const Names high{"bark_high", "leaves_high", "leaves_high.001", "rock_high"};
    const auto [lowGroups, highGroups] = buildMeshGroupLut(low, high, "_low", "_high");
    // Low bases are numbered in order of appearance: bark is 0, leaves is 1. "trunk" lacks the
    // suffix and takes no number.
    EXPECT_EQ(lowGroups, (std::vector<uint32_t>{0, 1, N}));
    // A high name reuses the number of an equal low base, so both leaves parts get 1 despite the
    // ".001" tail. The base rock is new and takes the next free number, 2.
    EXPECT_EQ(highGroups, (std::vector<uint32_t>{0, 1, 1, 2}));

    const MeshNameMatch match = matchMeshNames(low, high, "_low", "_high");
    // Fatal on a mismatch because the checks below index both pairs.
    ASSERT_EQ(match.pairs.size(), 2u);
    EXPECT_EQ(match.pairs[0].lowName, "bark_low");
    EXPECT_EQ(match.pairs[0].highNames, (Names{"bark_high"}));
    EXPECT_EQ(match.pairs[1].lowName, "leaves_low");
    EXPECT_EQ(match.pairs[1].highNames, (Names{"leaves_high", "leaves_high.001"}));
    // "trunk" is not reported: a name without a base counts as outside the pairing, not as
    // unmatched.
    EXPECT_TRUE(match.unmatchedLow.empty());
    EXPECT_EQ(match.unmatchedHigh, (Names{"rock_high"}));
}

TEST(MeshNameMatchTest, SuffixEdgeCases)
{
    struct Case {
        const char* what;
        Names low, high;
        std::string lowSuffix, highSuffix;
        std::vector<uint32_t> lowGroups, highGroups;
        // Counts low names that found a partner, so two low parts sharing one base make two pairs
        // with the same high part.
        size_t pairs;
        Names unmatchedLow, unmatchedHigh;
    };
    // In the "case differs" row both suffixes are found, but the bases BARK and bark are unequal,
    // hence groups 0 and 1 and no pair. With an empty low suffix no low name has a base, so high
    // numbering starts at 0.
    const Case cases[] = {
        {"names equal to their suffix share the empty base", {"_low"}, {"_high"}, "_low", "_high", {0}, {0}, 1, {}, {}},
        {"case differs", {"BARK_LOW"}, {"bark_high"}, "_LOW", "_high", {0}, {1}, 0, {"BARK_LOW"}, {"bark_high"}},
        {"empty low suffix", {"a_low"}, {"a_high", "b_high"}, "", "_high", {N}, {0, 1}, 0, {}, {"a_high", "b_high"}},
        {"empty high suffix", {"a_low"}, {"a_high"}, "_low", "", {0}, {N}, 0, {"a_low"}, {}},
        {"two low parts share one base", {"a_low", "a_low.1"}, {"a_high"}, "_low", "_high", {0, 0}, {0}, 2, {}, {}},
        {"no high mesh", {"a_low", "b"}, {}, "_low", "_high", {0, N}, {}, 0, {"a_low"}, {}},
    };
    for (const Case& c : cases) {
        const auto [lowGroups, highGroups] = buildMeshGroupLut(c.low, c.high, c.lowSuffix, c.highSuffix);
        EXPECT_EQ(lowGroups, c.lowGroups) << c.what;
        EXPECT_EQ(highGroups, c.highGroups) << c.what;
        const MeshNameMatch match = matchMeshNames(c.low, c.high, c.lowSuffix, c.highSuffix);
        EXPECT_EQ(match.pairs.size(), c.pairs) << c.what;
        EXPECT_EQ(match.unmatchedLow, c.unmatchedLow) << c.what;
        EXPECT_EQ(match.unmatchedHigh, c.unmatchedHigh) << c.what;
    }
}

// Over random name lists the two functions agree: a low name is in a pair exactly when its group is
// also a high group, so the number of pairs is the matched count; a suffixed high name is unmatched
// exactly when no low group equals its group.
TEST(MeshNameMatchTest, GroupsAndPairingAgreeOnGeneratedNames)
{
    // The fixed seed repeats the same generator sequence each run, so a reported round can be
    // reproduced.
    std::mt19937 rng(1234);
    const char* stems[] = {"", "a", "b", "bark", "a_low", "x_high"};
    const char* tails[] = {"", "_low", "_high", "_low.001", "_high2", "_LOW", "_lo"};
    // One name in three gets a second tail. Stems that already hold a suffix, such as "a_low"
    // followed by "_low.001", exercise the first-occurrence rule.
    auto name = [&] {
        return std::string(stems[rng() % std::size(stems)]) + tails[rng() % std::size(tails)] +
               (rng() % 3 == 0 ? std::string(tails[rng() % std::size(tails)]) : std::string());
    };
    for (int round = 0; round < 500; ++round) {
        // Zero to five names per side, so empty lists and duplicate names both turn up.
        Names low(rng() % 6), high(rng() % 6);
        std::generate(low.begin(), low.end(), name);
        std::generate(high.begin(), high.end(), name);
        // Rounds divisible by 77, starting with round 0, have both suffixes empty.
        const std::string lowSuffix = round % 7 == 0 ? "" : "_low";
        const std::string highSuffix = round % 11 == 0 ? "" : "_high";
        const auto [lowGroups, highGroups] = buildMeshGroupLut(low, high, lowSuffix, highSuffix);
        const MeshNameMatch match = matchMeshNames(low, high, lowSuffix, highSuffix);
        // The loops below index the groups by name position, so the sizes must agree first.
        ASSERT_EQ(lowGroups.size(), low.size());
        ASSERT_EQ(highGroups.size(), high.size());

        auto isHighGroup = [&](uint32_t g) {
            return g != N && std::find(highGroups.begin(), highGroups.end(), g) != highGroups.end();
        };
        auto isLowGroup = [&](uint32_t g) {
            return g != N && std::find(lowGroups.begin(), lowGroups.end(), g) != lowGroups.end();
        };
        // Filled in input order, so the vector comparisons check the order of the results as well
        // as their content.
        Names expectPaired, expectUnmatchedLow, expectUnmatchedHigh;
        for (size_t i = 0; i < low.size(); ++i) {
            // Runs once per list entry, so a low name that occurs twice is expected in two pairs.
            // A name with group N lands in neither list.
            if (isHighGroup(lowGroups[i]))
                expectPaired.push_back(low[i]);
            else if (lowGroups[i] != N)
                expectUnmatchedLow.push_back(low[i]);
        }
        for (size_t i = 0; i < high.size(); ++i) {
            if (highGroups[i] != N && !isLowGroup(highGroups[i]))
                expectUnmatchedHigh.push_back(high[i]);
        }
        Names paired;
        for (size_t p = 0; p < match.pairs.size(); ++p) {
            paired.push_back(match.pairs[p].lowName);
            // Every high name of the pair carries the low name's group, and all of them are listed.
            const size_t lowIndex = size_t(std::find(low.begin(), low.end(), match.pairs[p].lowName) - low.begin());
            // Looking up the first equal low name is enough even with duplicates, because equal
            // names have equal bases and therefore one group.
            Names sameGroup;
            for (size_t h = 0; h < high.size(); ++h)
                if (highGroups[h] == lowGroups[lowIndex])
                    sameGroup.push_back(high[h]);
            EXPECT_EQ(match.pairs[p].highNames, sameGroup) << "round " << round;
        }
        EXPECT_EQ(paired, expectPaired) << "round " << round;
        EXPECT_EQ(match.unmatchedLow, expectUnmatchedLow) << "round " << round;
        EXPECT_EQ(match.unmatchedHigh, expectUnmatchedHigh) << "round " << round;
    }
}

} // namespace
} // namespace tsln
