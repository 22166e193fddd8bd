/*
 * Packs and unpacks single rows of bytes with PackBits, keeping no state between calls. The packer
 * scans left to right, alternating between runs and literals. The unpacker follows the header
 * bytes until its input ends, checking every count against both buffers before it copies.
 */
#include "export/PsdPackBits.h"

#include <cstring>

namespace tsln::Psd {

namespace {

constexpr int kMaxChunk = 128;

// True when three equal bytes start at i: the shortest run worth coding as one.
inline bool runStarts(const uint8_t* row, int i, int width)
{
    return i + 2 < width && row[i] == row[i + 1] && row[i] == row[i + 2];
}

} // namespace

int packBitsRow(const uint8_t* row, int width, std::vector<uint8_t>& out)
{
    const size_t before = out.size();
    // Grown to the worst case first, so the loop can write through a raw pointer; the last resize
    // cuts off the unused tail.
    out.resize(before + static_cast<size_t>(packBitsWorstCase(width)));
    uint8_t* dst = out.data() + before;
    int i = 0;
    while (i < width) {
        if (runStarts(row, i, width)) {
            // A run of 4 gets header 1 - 4 = -3, stored as 253. The cap of 128 gives -127, so the
            // no-op header -128 is not produced.
            int run = 3;
            while (i + run < width && run < kMaxChunk && row[i + run] == row[i])
                ++run;
            *dst++ = static_cast<uint8_t>(1 - run);
            *dst++ = row[i];
            i += run;
            continue;
        }
        // A literal grows until a run worth coding starts or it holds kMaxChunk bytes.
        const int start = i;
        ++i;
        while (i < width && i - start < kMaxChunk && !runStarts(row, i, width))
            ++i;
        const int count = i - start;
        *dst++ = static_cast<uint8_t>(count - 1);
        std::memcpy(dst, row + start, static_cast<size_t>(count));
        dst += count;
    }
    out.resize(static_cast<size_t>(dst - out.data()));
    return static_cast<int>(out.size() - before);
}

bool unpackBitsRow(const uint8_t* packed, int64_t packedSize, uint8_t* row, int width)
{
    int64_t in = 0;
    int x = 0;
    while (in < packedSize) {
        const int n = static_cast<int8_t>(packed[in++]);
        if (n == -128)
            continue;
        if (n >= 0) {
            const int count = n + 1;
            if (count > width - x || count > packedSize - in)
                return false;
            std::memcpy(row + x, packed + in, static_cast<size_t>(count));
            in += count;
            x += count;
        } else {
            const int count = 1 - n;
            if (count > width - x || in >= packedSize)
                return false;
            std::memset(row + x, packed[in++], static_cast<size_t>(count));
            x += count;
        }
    }
    // Input that ends early leaves x below width and fails here.
    return x == width;
}

} // namespace tsln::Psd
