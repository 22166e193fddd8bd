#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Pairing of low-poly and high-poly parts by name: "bark_low" belongs with "bark_high" because both
// have the base "bark" once their suffix is cut off. The bakers use it as group numbers per part,
// the bake dialog as the list it shows. Pure functions on byte strings, free of GL.
namespace tsln {

constexpr uint32_t kNoMeshGroup = 0xFFFFFFFFu;

// The pairing shown to the user.
struct MeshNameMatch
{
    struct Pair
    {
        std::string lowName;
        std::vector<std::string> highNames; // every high name of the same base, in high-list order
    };
    std::vector<Pair> pairs;
    std::vector<std::string> unmatchedLow;
    std::vector<std::string> unmatchedHigh;
};

// The bytes of `name` before the first occurrence of `suffix` (case-sensitive, anywhere in the
// name); none when the suffix is empty, the name is empty or shorter than the suffix, or the suffix
// does not occur. A name starting with the suffix has the empty base.
std::optional<std::string_view> meshNameBase(std::string_view name, std::string_view suffix);

// One group number per name (kNoMeshGroup for a name without a base); equal bases share a number
// across both lists, numbered in order of first appearance, low names first.
std::pair<std::vector<uint32_t>, std::vector<uint32_t>> buildMeshGroupLut(const std::vector<std::string>& lowNames,
                                                                           const std::vector<std::string>& highNames,
                                                                           const std::string& lowSuffix,
                                                                           const std::string& highSuffix);

// Low names with a base that some high name shares become pairs, other suffixed low names are
// unmatched, and suffixed high names whose base no low name has are unmatched. Names without a base
// appear in no list.
MeshNameMatch matchMeshNames(const std::vector<std::string>& lowNames, const std::vector<std::string>& highNames,
                             const std::string& lowSuffix, const std::string& highSuffix);

} // namespace tsln
