#include "commands/MergeKey.h"

namespace tsln {

// Layout: bits 60..63 the record kind (never 0), bits 50..59 set index + 1, bits 26..49 layer id,
// bit 25 the effect stack, bits 9..24 item, bits 0..8 row.
std::uint64_t fieldMergeKey(MergeRecord record, const MergeTarget& target, int row)
{
    const auto kind = std::uint64_t(record);
    if (kind == 0 || kind > 0xF || target.setIndex < 0 || target.setIndex >= 0x3FF || target.layerId > 0xFFFFFFu ||
        target.item > 0xFFFFu || row < 0 || row > 0x1FF)
        return kNoMergeKey;
    return (kind << 60) | (std::uint64_t(target.setIndex + 1) << 50) | (std::uint64_t(target.layerId) << 26) |
           (std::uint64_t(target.effect ? 1 : 0) << 25) | (std::uint64_t(target.item) << 9) | std::uint64_t(row);
}

} // namespace tsln
