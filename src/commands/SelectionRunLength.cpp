/*
 * Packs texel bytes into runs and unpacks them into a square buffer of fixed size.
 */
#include "commands/SelectionRunLength.h"

#include <algorithm>

namespace tsln {

std::vector<std::uint8_t> encodeSelectionRuns(const std::vector<std::uint8_t>& texels)
{
    std::vector<std::uint8_t> runs;
    const std::size_t count = texels.size();
    std::size_t i = 0;
    while (i < count) {
        const std::uint8_t value = texels[i];
        std::size_t length = 1;
        // The length must fit 16 bits. 70000 equal texels of value 255 give a run of 65535 (FF FF
        // FF) and one of 4465 (71 11 FF). Empty input gives no runs.
        while (i + length < count && length < 0xFFFF && texels[i + length] == value)
            ++length;
        runs.push_back(std::uint8_t(length & 0xFF));
        runs.push_back(std::uint8_t(length >> 8));
        runs.push_back(value);
        i += length;
    }
    return runs;
}

std::vector<std::uint8_t> decodeSelectionRuns(const std::vector<std::uint8_t>& runs, int size)
{
    if (size < 1 || size > kMaxSelectionSize)
        return {};
    const std::size_t total = std::size_t(std::uint64_t(size) * std::uint64_t(size));
    std::vector<std::uint8_t> texels(total, 0);
    std::size_t written = 0;
    for (std::size_t r = 0; r + 3 <= runs.size() && written < total; r += 3) {
        const std::size_t length = std::size_t(runs[r]) | (std::size_t(runs[r + 1]) << 8);
        // The cut keeps the fill inside the buffer: at size 2, runs of 3 and 5 texels write 3 and
        // then 1.
        const std::size_t n = std::min(length, total - written);
        std::fill_n(texels.begin() + std::ptrdiff_t(written), n, runs[r + 2]);
        written += n;
    }
    return texels;
}

} // namespace tsln
