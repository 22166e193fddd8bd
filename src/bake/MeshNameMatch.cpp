/*
 * Reduces mesh part names to a base by cutting them at a suffix, then joins the low and high lists
 * on equal bases. Both joins go through meshNameBase, so the group numbers and the displayed pairs
 * follow the same rule. The hash maps are keyed by views into the caller's strings and live no
 * longer than the call, so the lists must stay unchanged meanwhile.
 */
#include "bake/MeshNameMatch.h"

#include <unordered_map>

namespace tsln {

std::optional<std::string_view> meshNameBase(std::string_view name, std::string_view suffix)
{
    // An empty suffix would be found at position 0 and give every name the same empty base.
    if (suffix.empty() || name.empty() || name.size() < suffix.size())
        return std::nullopt;
    const size_t at = name.find(suffix);
    if (at == std::string_view::npos)
        return std::nullopt;
    // What follows the suffix is dropped too: "bark_low_01" with "_low" gives "bark".
    return name.substr(0, at);
}

std::pair<std::vector<uint32_t>, std::vector<uint32_t>> buildMeshGroupLut(const std::vector<std::string>& lowNames,
                                                                           const std::vector<std::string>& highNames,
                                                                           const std::string& lowSuffix,
                                                                           const std::string& highSuffix)
{
    // One map serves both lists, which is what makes equal bases share a number.
    std::unordered_map<std::string_view, uint32_t> groups;
    auto groupsOf = [&groups](const std::vector<std::string>& names, const std::string& suffix) {
        std::vector<uint32_t> out;
        out.reserve(names.size());
        for (const std::string& name : names) {
            const std::optional<std::string_view> base = meshNameBase(name, suffix);
            if (!base) {
                out.push_back(kNoMeshGroup);
                continue;
            }
            // The size is read before the insertion, so numbers run 0, 1, 2 without gaps. Low
            // bases a, b and high bases b, c give {0, 1} and {1, 2}.
            const auto [it, inserted] = groups.try_emplace(*base, uint32_t(groups.size()));
            out.push_back(it->second);
        }
        return out;
    };
    std::vector<uint32_t> low = groupsOf(lowNames, lowSuffix);
    std::vector<uint32_t> high = groupsOf(highNames, highSuffix);
    return {std::move(low), std::move(high)};
}

MeshNameMatch matchMeshNames(const std::vector<std::string>& lowNames, const std::vector<std::string>& highNames,
                             const std::string& lowSuffix, const std::string& highSuffix)
{
    struct HighBase
    {
        std::vector<std::string> names;
        bool matched = false;
    };
    std::unordered_map<std::string_view, HighBase> highByBase;
    for (const std::string& name : highNames) {
        if (const std::optional<std::string_view> base = meshNameBase(name, highSuffix))
            highByBase[*base].names.push_back(name);
    }

    MeshNameMatch match;
    for (const std::string& name : lowNames) {
        const std::optional<std::string_view> base = meshNameBase(name, lowSuffix);
        if (!base)
            continue;
        const auto it = highByBase.find(*base);
        if (it == highByBase.end()) {
            match.unmatchedLow.push_back(name);
            continue;
        }
        // The high names are copied, so two low names of one base both get the full list.
        match.pairs.push_back({name, it->second.names});
        it->second.matched = true;
    }
    // Walking the list instead of the map keeps the high-list order.
    for (const std::string& name : highNames) {
        const std::optional<std::string_view> base = meshNameBase(name, highSuffix);
        if (base && !highByBase.at(*base).matched)
            match.unmatchedHigh.push_back(name);
    }
    return match;
}

} // namespace tsln
