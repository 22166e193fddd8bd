#include "export/PsdPackBits.h"

#include <cstring>

namespace tsln::Psd {

namespace {

constexpr int kMaxChunk = 128;

// Length of the run of bytes equal to row[i] starting at i, at most kMaxChunk.
int runLength(const uint8_t* row, int i, int width)
{
    int n = 1;
    while (i + n < width && n < kMaxChunk && row[i + n] == row[i])
        ++n;
    return n;
}

} // namespace

int packBitsRow(const uint8_t* row, int width, std::vector<uint8_t>& out)
{
    const size_t before = out.size();
    int i = 0;
    while (i < width) {
        const int run = runLength(row, i, width);
        if (run >= 3) {
            out.push_back(static_cast<uint8_t>(1 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        // A literal grows until a run worth coding starts or it holds kMaxChunk bytes.
        const int start = i;
        while (i < width && i - start < kMaxChunk && runLength(row, i, width) < 3)
            ++i;
        const int count = i - start;
        out.push_back(static_cast<uint8_t>(count - 1));
        out.insert(out.end(), row + start, row + i);
    }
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
    return x == width;
}

} // namespace tsln::Psd
