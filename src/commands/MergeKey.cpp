#include "commands/MergeKey.h"

namespace tsln {

// Layout of mergeKey: bit 63 clear, bits 48..62 set index + 1, bits 16..47 object id, bits 0..15
// field. Layout of entryMergeKey: bit 63 set, bits 52..62 set index + 1, bits 28..51 layer id,
// bits 12..27 entry id, bits 0..11 field. The set index is stored plus one so no valid key is 0.

std::uint64_t mergeKey(int setIndex, std::uint32_t objectId, std::uint32_t field)
{
    if (setIndex < 0 || setIndex >= 0x7FFF || field > 0xFFFFu)
        return kNoMergeKey;
    return (std::uint64_t(setIndex + 1) << 48) | (std::uint64_t(objectId) << 16) | field;
}

std::uint64_t entryMergeKey(int setIndex, std::uint32_t layerId, std::uint32_t entryId, std::uint32_t field)
{
    if (setIndex < 0 || setIndex >= 0x7FF || layerId > 0xFFFFFFu || entryId > 0xFFFFu || field > 0xFFFu)
        return kNoMergeKey;
    return (std::uint64_t(1) << 63) | (std::uint64_t(setIndex + 1) << 52) | (std::uint64_t(layerId) << 28) |
           (std::uint64_t(entryId) << 12) | field;
}

} // namespace tsln
