#pragma once

#include "model/Project.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tsln {

// Ids of an opened project that cannot stay as the file gave them, and where the texture entries
// that named them go.
//
// Only a damaged or crafted file needs this. Two layers of a set, two entries of one mask or
// effect stack, or two imported images that share an id would be saved under one entry name,
// and one of them would lose its pixels or bytes; the later holders of an id get fresh ids, while
// whatever names the id by reference (active layer, anchors, active entries, recorded strokes,
// texture references) keeps naming the first holder, as a lookup by id found it before. A set or
// image list holding the largest id could take no new member; it is numbered afresh as a whole.
namespace ProjectIdRepair {

// The ids of a project in a fixed order: per set, its layers in tree order (folders included,
// each before its children) with each layer's mask entry ids; the images in list order.
struct IdLayout
{
    struct SetIds
    {
        std::vector<uint32_t> layers;
        std::vector<std::vector<uint32_t>> maskEntries; // per layer, as above
    };
    std::vector<SetIds> sets;
    std::vector<uint32_t> images;
};

IdLayout captureIds(const Project& project);

// Repairs the project in place and logs what it changed: one warning for shared ids, one per set
// and one for the images numbered afresh. Returns, per set, whether it was numbered afresh.
std::vector<bool> repair(Project& project);

// Turns the ids that texture entries name (as the file gave them) into the ids after the repair.
// The k-th entry of a given name goes to the k-th holder of what it names, in tree order (the
// last holder when there are more entries than holders): a layer for channel and mask paint, a
// layer's mask entry for mask-entry paint.
class EntryTargets
{
public:
    EntryTargets(const IdLayout& before, const IdLayout& after, std::vector<bool> setsAfresh);

    struct Target
    {
        uint32_t layerId = 0;
        uint32_t maskEntryId = 0;
    };
    // Nothing when the set was numbered afresh and held no layer with that id; ids of sets and
    // layers the project does not hold otherwise pass unchanged, and so does an entry id that no
    // layer with that id holds.
    std::optional<Target> followLayer(int32_t setIndex, uint32_t layerId, size_t occurrence) const;
    std::optional<Target> followMaskEntry(int32_t setIndex, uint32_t layerId, uint32_t maskEntryId,
                                          size_t occurrence) const;

private:
    static uint64_t pairKey(uint32_t layerId, uint32_t entryId) { return uint64_t(layerId) << 32 | entryId; }

    const IdLayout& m_after;
    std::vector<bool> m_setsAfresh;
    // Per set whose ids changed (empty for the others), as the file gave them: each layer id's
    // tree positions, and each (layer id, mask entry id) pair's (tree position, stack position)s.
    std::vector<std::unordered_map<uint32_t, std::vector<size_t>>> m_layers;
    std::vector<std::unordered_map<uint64_t, std::vector<std::pair<size_t, size_t>>>> m_entries;
};

} // namespace ProjectIdRepair

} // namespace tsln
