#pragma once

#include <cstdint>
#include <vector>

namespace tsln {

// Run-length form of a texel selection (one byte per texel, row after row): 3-byte runs of a
// 16-bit little-endian length (1..65535; longer runs of equal bytes are split) and the byte.
// Selections are square, 1..kMaxSelectionSize texels a side.
inline constexpr int kMaxSelectionSize = 8192;

std::vector<std::uint8_t> encodeSelectionRuns(const std::vector<std::uint8_t>& texels);

// Exactly size x size bytes: the runs in order while a whole run remains, cut at the end of the
// buffer (runs of length 0 write nothing), the rest zeros; all zeros when fewer than 3 bytes are
// given. Empty for a size outside 1..kMaxSelectionSize.
std::vector<std::uint8_t> decodeSelectionRuns(const std::vector<std::uint8_t>& runs, int size);

} // namespace tsln
