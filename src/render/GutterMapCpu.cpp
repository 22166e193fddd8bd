/*
 * Works out on the CPU, for texels of a square canvas outside the islands, the covered texel each
 * draws from, and packs it into a 32-bit word. computeGutterWords seeds the covered texels,
 * spreads the seeds by jump flooding and encodes the outcome; the remaining functions work from
 * those words. From them come a box per tile of the texels elsewhere that depend on it, and lists
 * that sort texels by the tile holding them and by the tiles holding their sources.
 */
#include "render/GutterMapCpu.h"

#include "render/DilationRenderer.h"

#include "mesh/ParallelFor.h"

#include <algorithm>
#include <bit>
#include <climits>

namespace tsln::render {

namespace {

constexpr uint32_t kSeedNone = 0xFFFFFFFFu; // both halves 0xFFFF, as the GPU's "none"
// A finished word holds the flood source's x in bits 0 to 12, its y in bits 13 to 25 and the rim
// code in bits 26 to 30. Bit 31 set means no flood source. The 13-bit fields reach 8191, which is
// why kMaxSize is the limit.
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
    // At the largest size a square reaches 8191 * 8191, beyond 2^24, where a float no longer holds
    // every whole number; integer arithmetic could settle near ties differently from the shader.
    const float dx = float(seed & 0xFFFFu) - float(x);
    const float dy = float(seed >> 16) - float(y);
    const float xx = dx * dx;
    const float yy = dy * dy;
    return xx + yy;
}

// One jump-flood step over rows [y0, y1): each texel keeps the nearest seed among its own and those
// of its eight neighbours at `step`, visited row by row; only a strictly nearer seed replaces it.
// A texel that is its own seed (a covered one) is at distance 0, which no seed undercuts: it is
// copied without visiting its neighbours, which on a well-covered canvas is most of the flood.
void floodRows(const std::vector<uint32_t>& in, std::vector<uint32_t>& out, int size, int step, size_t y0, size_t y1)
{
    // Neighbours may lie outside the band, but they are read from `in` alone while writes stay in
    // the band's own rows of `out`, so bands can run side by side.
    for (int y = int(y0); y < int(y1); ++y) {
        for (int x = 0; x < size; ++x) {
            uint32_t best = in[size_t(y) * size_t(size) + size_t(x)];
            if (best == packSeed(x, y)) {
                out[size_t(y) * size_t(size) + size_t(x)] = best;
                continue;
            }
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
                // Offsets of -2 to 2 on both axes give codes 1 to 25, leaving 0 for none; a radius
                // above 2 would make codes collide. The offset (1, -1) gives 1 + 1 * 5 + 3 = 9,
                // and readers undo it as 8 % 5 - 2 = 1 and 8 / 5 - 2 = -1.
                best = uint32_t(1 + (dy + 2) * 5 + (dx + 2));
            }
        }
    }
    return best;
}

// Widens the box of the tile that holds the source (sx, sy) to take in the texel (x, y), both ends
// included. A source in the texel's own tile changes nothing.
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
    // Swapping with a temporary gives the old memory back before two arrays of the canvas's size
    // are allocated, and leaves `words` empty when the arguments are refused.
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
    // Jump flooding can leave a texel with a seed that is not quite the nearest; a further pass at
    // step 1 corrects some of these.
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
                // Narrows the seed's 16-bit halves to 13-bit fields: (5, 3) goes from 0x00030005
                // to 5 + 3 * 8192 = 24581.
                uint32_t word =
                    seed == kSeedNone ? kNoFlood : ((seed & 0x1FFFu) | (((seed >> 16) & 0x1FFFu) << 13));
                // Only texels outside the mask but inside the conservative one are searched for a
                // rim source; the code stays 0 when no covered texel is within the radius.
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
        // An inverted box marks a tile that no other tile's texels draw from, and lets the first
        // texel noted set all four sides.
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

namespace {

// Walks the texels a gather writes in rows [y0, y1), row by row, with the tile that holds each and the
// tiles other than that which hold its flood or rim source (up to two, -1 for none).
class ListWalk
{
public:
    // Keeps a reference to `words`, which must outlive the walk, and divides by `tileSize`, so
    // sizes below 1 must be refused beforehand. A power of two lets tileOf shift (256 gives 8);
    // otherwise m_shift stays -1 and it divides.
    ListWalk(const std::vector<uint32_t>& words, int size, int tileSize)
        : m_words(words), m_size(size), m_tileSize(tileSize), m_tiles((size + tileSize - 1) / tileSize)
    {
        if ((tileSize & (tileSize - 1)) == 0)
            m_shift = std::countr_zero(unsigned(tileSize));
    }
    int tiles() const { return m_tiles; }

    template <typename Visit>
    void rows(int y0, int y1, const Visit& visit) const
    {
        for (int y = y0; y < y1; ++y) {
            const uint32_t* row = &m_words[size_t(y) * size_t(m_size)];
            const int rowTiles = tileOf(y) * m_tiles;
            for (int x0 = 0, tx = 0; x0 < m_size; x0 += m_tileSize, ++tx) {
                const int own = rowTiles + tx;
                const int x1 = std::min(m_size, x0 + m_tileSize);
                for (int x = x0; x < x1; ++x) {
                    const uint32_t word = row[x];
                    if (word == kNoFlood) // island texels, and texels no island reaches
                        continue;
                    int outside[2] = {-1, -1};
                    int found = 0;
                    // Drops a source in the texel's own tile, and a second one in a tile already
                    // noted, so a texel enters a tile's dependent list at most once.
                    auto note = [&](int sx, int sy) {
                        const int t = tileOf(sy) * m_tiles + tileOf(sx);
                        if (t != own && (found == 0 || outside[0] != t))
                            outside[found++] = t;
                    };
                    if ((word & kNoFlood) == 0)
                        note(int(word & 0x1FFFu), int((word >> 13) & 0x1FFFu));
                    const int rim = int((word >> 26) & 31u);
                    if (rim != 0)
                        note(x + (rim - 1) % 5 - 2, y + (rim - 1) / 5 - 2);
                    visit(x, y, word, own, outside);
                }
            }
        }
    }

private:
    int tileOf(int v) const { return m_shift >= 0 ? v >> m_shift : v / m_tileSize; }

    const std::vector<uint32_t>& m_words;
    int m_size, m_tileSize, m_tiles;
    int m_shift = -1;
};

} // namespace

// Works in two steps on the same tables: each band counts its texels per tile, then a running sum
// replaces every count with the place of that band's first pair. Arguments that do not fit
// together return before anything is laid out.
GutterListLayout::GutterListLayout(const std::vector<uint32_t>& words, int size, int tileSize) : m_words(words)
{
    if (size < 1 || size > kMaxSize || tileSize < 1 || words.size() != size_t(size) * size_t(size))
        return;
    m_size = size;
    m_tileSize = tileSize;
    const ListWalk walk(words, size, tileSize);
    m_tiles = walk.tiles();
    const size_t tileCount = size_t(m_tiles) * size_t(m_tiles);

    // Bands of rows are counted and placed on several threads. Each band places its texels of a tile
    // after those of the bands above it, so every tile's texels stay in row-major order.
    m_bands = std::clamp(size / int(kRowsPerChunk), 1, 64);
    m_ownPlace.assign(size_t(m_bands) * tileCount, 0);
    m_dependentPlace.assign(size_t(m_bands) * tileCount, 0);
    parallelFor(size_t(m_bands), 1, 0, [&](size_t b0, size_t b1) {
        for (size_t b = b0; b < b1; ++b) {
            uint32_t* ownCount = &m_ownPlace[b * tileCount];
            uint32_t* dependentCount = &m_dependentPlace[b * tileCount];
            // A band ends where the next begins, so no row is missed or counted twice: 100 rows in
            // 6 bands split at 16, 33, 50 and so on.
            walk.rows(int(int64_t(size) * int64_t(b) / m_bands), int(int64_t(size) * int64_t(b + 1) / m_bands),
                      [&](int, int, uint32_t, int tile, const int(&outside)[2]) {
                          ++ownCount[tile];
                          for (int t : outside)
                              if (t >= 0)
                                  ++dependentCount[t];
                      });
        }
    });
    std::vector<uint32_t> tileStart(tileCount + 1, 0), dependentStart(tileCount + 1, 0);
    // Not reset between the two lists, so the dependents follow the own texels in one array. If
    // two bands count 3 and 2 in tile 0 and 4 and 0 in tile 1, their places become 0, 3, 5 and 9
    // and the starts 0, 5 and 9; the dependents then begin at 9.
    uint32_t next = 0;
    for (auto [places, starts] : {std::pair{&m_ownPlace, &tileStart}, std::pair{&m_dependentPlace, &dependentStart}}) {
        for (size_t t = 0; t < tileCount; ++t) {
            (*starts)[t] = next;
            for (size_t b = 0; b < size_t(m_bands); ++b) {
                const uint32_t count = (*places)[b * tileCount + t];
                (*places)[b * tileCount + t] = next;
                next += count;
            }
        }
        (*starts)[tileCount] = next;
    }
    m_tileStart = std::move(tileStart);
    m_dependentStart = std::move(dependentStart);
}

void GutterListLayout::fill(uint32_t* pairs) const
{
    if (!valid() || !pairs)
        return;
    const ListWalk walk(m_words, m_size, m_tileSize);
    const size_t tileCount = size_t(m_tiles) * size_t(m_tiles);
    parallelFor(size_t(m_bands), 1, 0, [&](size_t b0, size_t b1) {
        // Copies of the places serve as cursors, so the layout itself stays unchanged and can be
        // filled again.
        std::vector<uint32_t> ownNext(tileCount), dependentNext(tileCount);
        for (size_t b = b0; b < b1; ++b) {
            std::copy_n(&m_ownPlace[b * tileCount], tileCount, ownNext.begin());
            std::copy_n(&m_dependentPlace[b * tileCount], tileCount, dependentNext.begin());
            auto put = [&](uint32_t& place, uint32_t texel, uint32_t word) {
                pairs[size_t(place) * 2] = texel;
                pairs[size_t(place) * 2 + 1] = word;
                ++place;
            };
            // Must visit exactly what the constructor counted, with the same band limits and
            // unchanged words; otherwise a band would write into places counted for another.
            walk.rows(int(int64_t(m_size) * int64_t(b) / m_bands), int(int64_t(m_size) * int64_t(b + 1) / m_bands),
                      [&](int x, int y, uint32_t word, int tile, const int(&outside)[2]) {
                          const uint32_t texel = uint32_t(x) | (uint32_t(y) << 13);
                          put(ownNext[size_t(tile)], texel, word);
                          for (int t : outside)
                              if (t >= 0)
                                  put(dependentNext[size_t(t)], texel, word);
                      });
        }
    });
}

bool gutterListOfWords(const std::vector<uint32_t>& words, int size, int tileSize, GutterList& out)
{
    // Reset first, so a refused call leaves `out` empty instead of holding an earlier list.
    out = GutterList{};
    const GutterListLayout layout(words, size, tileSize);
    if (!layout.valid())
        return false;
    out.pairs.resize(size_t(layout.pairCount()) * 2);
    layout.fill(out.pairs.data());
    out.tileStart = layout.tileStart();
    out.dependentStart = layout.dependentStart();
    return true;
}

} // namespace tsln::render
