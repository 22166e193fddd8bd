#include "render/GutterMapCpu.h"

#include "render/DilationRenderer.h"

#include "mesh/ParallelFor.h"

#include <algorithm>
#include <climits>

namespace tsln::render {

namespace {

constexpr uint32_t kSeedNone = 0xFFFFFFFFu; // both halves 0xFFFF, as the GPU's "none"
constexpr uint32_t kNoFlood = 0x80000000u;
constexpr int kMaxSize = 8192;
constexpr size_t kRowsPerChunk = 16;

uint32_t packSeed(int x, int y)
{
    return uint32_t(x) | (uint32_t(y) << 16);
}

// The shader's distance: differences and squares in single precision.
float seedDistance(uint32_t seed, int x, int y)
{
    const float dx = float(seed & 0xFFFFu) - float(x);
    const float dy = float(seed >> 16) - float(y);
    const float xx = dx * dx;
    const float yy = dy * dy;
    return xx + yy;
}

// One jump-flood step over rows [y0, y1): each texel keeps the nearest seed among its own and those
// of its eight neighbours at `step`, visited row by row; only a strictly nearer seed replaces it.
void floodRows(const std::vector<uint32_t>& in, std::vector<uint32_t>& out, int size, int step, size_t y0, size_t y1)
{
    for (int y = int(y0); y < int(y1); ++y) {
        for (int x = 0; x < size; ++x) {
            uint32_t best = in[size_t(y) * size_t(size) + size_t(x)];
            bool found = best != kSeedNone;
            float bestDistance = found ? seedDistance(best, x, y) : 0.0f;
            for (int dy = -1; dy <= 1; ++dy) {
                const int ny = y + dy * step;
                if (ny < 0 || ny >= size)
                    continue;
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx * step;
                    if ((dx == 0 && dy == 0) || nx < 0 || nx >= size)
                        continue;
                    const uint32_t seed = in[size_t(ny) * size_t(size) + size_t(nx)];
                    if (seed == kSeedNone)
                        continue;
                    const float distance = seedDistance(seed, x, y);
                    if (!found || distance < bestDistance) {
                        best = seed;
                        bestDistance = distance;
                        found = true;
                    }
                }
            }
            out[size_t(y) * size_t(size) + size_t(x)] = found ? best : kSeedNone;
        }
    }
}

// The offset code of the nearest covered texel within `radius` (first found on ties, rows top down),
// 0 when there is none.
uint32_t rimSource(const uint8_t* mask, int size, int x, int y, int radius)
{
    int bestDistance = -1;
    uint32_t best = 0;
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= size || ny >= size)
                continue;
            if (mask[size_t(ny) * size_t(size) + size_t(nx)] < 128)
                continue;
            const int distance = dx * dx + dy * dy;
            if (bestDistance < 0 || distance < bestDistance) {
                bestDistance = distance;
                best = uint32_t(1 + (dy + 2) * 5 + (dx + 2));
            }
        }
    }
    return best;
}

void noteReach(std::vector<int32_t>& reach, int tileSize, int tiles, int x, int y, int sx, int sy)
{
    const int tx = sx / tileSize, ty = sy / tileSize;
    if (tx == x / tileSize && ty == y / tileSize)
        return;
    int32_t* r = &reach[(size_t(ty) * size_t(tiles) + size_t(tx)) * 4];
    r[0] = std::min(r[0], x);
    r[1] = std::min(r[1], y);
    r[2] = std::max(r[2], x);
    r[3] = std::max(r[3], y);
}

} // namespace

bool computeGutterWords(const uint8_t* mask, const uint8_t* conservative, int size, std::vector<uint32_t>& words)
{
    std::vector<uint32_t>().swap(words);
    if (!mask || size < 1 || size > kMaxSize)
        return false;
    const size_t n = size_t(size);
    const size_t grain = kRowsPerChunk;

    std::vector<uint32_t> read(n * n), write(n * n);
    parallelFor(n, grain, 0, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y)
            for (size_t x = 0; x < n; ++x)
                read[y * n + x] = mask[y * n + x] >= 128 ? packSeed(int(x), int(y)) : kSeedNone;
    });
    auto pass = [&](int step) {
        parallelFor(n, grain, 0, [&](size_t y0, size_t y1) { floodRows(read, write, size, step, y0, y1); });
        read.swap(write);
    };
    for (int step = size >> 1; step >= 1; step >>= 1)
        pass(step);
    pass(1);
    std::vector<uint32_t>().swap(write);

    // The words, written over the final seeds (the rim search reads the masks only).
    const int radius = DilationRenderer::kRimSearchRadius;
    parallelFor(n, grain, 0, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            for (size_t x = 0; x < n; ++x) {
                const size_t i = y * n + x;
                if (mask[i] >= 128) {
                    read[i] = kNoFlood;
                    continue;
                }
                const uint32_t seed = read[i];
                uint32_t word =
                    seed == kSeedNone ? kNoFlood : ((seed & 0x1FFFu) | (((seed >> 16) & 0x1FFFu) << 13));
                if (conservative && conservative[i] >= 128)
                    word |= rimSource(mask, size, int(x), int(y), radius) << 26;
                read[i] = word;
            }
        }
    });
    words = std::move(read);
    return true;
}

std::vector<int32_t> gutterReachOfWords(const std::vector<uint32_t>& words, int size, int tileSize)
{
    if (size < 1 || tileSize < 1 || words.size() != size_t(size) * size_t(size))
        return {};
    const int tiles = (size + tileSize - 1) / tileSize;
    std::vector<int32_t> reach(size_t(tiles) * size_t(tiles) * 4);
    for (size_t i = 0; i < reach.size(); i += 4) {
        reach[i] = reach[i + 1] = INT_MAX;
        reach[i + 2] = reach[i + 3] = -1;
    }
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const uint32_t word = words[size_t(y) * size_t(size) + size_t(x)];
            if ((word & kNoFlood) == 0)
                noteReach(reach, tileSize, tiles, x, y, int(word & 0x1FFFu), int((word >> 13) & 0x1FFFu));
            const int rim = int((word >> 26) & 31u);
            if (rim != 0) {
                const int k = rim - 1;
                noteReach(reach, tileSize, tiles, x, y, x + k % 5 - 2, y + k / 5 - 2);
            }
        }
    }
    return reach;
}

} // namespace tsln::render
