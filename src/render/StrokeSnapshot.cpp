/*
 * Copies a target's texels into a snapshot and zeroes its coverage, either tile by tile or whole,
 * and recycles the two textures between strokes. StrokeTexturePool::begin() fills a PerTarget
 * entry, takeStrokeTiles() and takeWholeStrokeTarget() advance it, and keep() returns its textures
 * to the pool. The entry carries the shared state: takenTiles and takenWhole say what must not be
 * copied again and, later, what keep() has to clear. Taking must come before the draw that changes
 * those texels, since the copy reads the live target.
 */
#include "render/StrokeSnapshot.h"

#include "render/PaintSupport.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cstdint>

namespace tsln::render {

namespace {

// Only the window thread takes snapshots; the counter is shared by live painting and replay, whose
// snapshots are different textures but may be freed and made again under one name.
uint64_t nextTakenGeneration()
{
    // Pre-incremented, so the first generation is 1 and 0 is never handed out.
    static uint64_t last = 0;
    return ++last;
}

struct TileRect
{
    GLint x = 0, y = 0;
    GLsizei w = 0, h = 0;
};

// The texels of a tile within a canvas of side `n`; empty for a key outside it.
TileRect tileRect(tiles::TileKey key, int tileSize, int n)
{
    // The products are formed in 64 bits, so a far-off key cannot overflow before it is clamped.
    // With n = 1000 and tileSize = 256, column 3 gives 768 to 1000, a width of 232.
    const long long x0 = std::max(0LL, (long long)key.x * tileSize);
    const long long y0 = std::max(0LL, (long long)key.y * tileSize);
    const long long x1 = std::min((long long)n, (long long)key.x * tileSize + tileSize);
    const long long y1 = std::min((long long)n, (long long)key.y * tileSize + tileSize);
    // Column 4 of that canvas would start at 1024, past its end at 1000, and column -1 ends at 0;
    // both come out empty.
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {GLint(x0), GLint(y0), GLsizei(x1 - x0), GLsizei(y1 - y0)};
}

// Copies one tile of the target into the snapshot and clears it in the coverage; false for a key
// outside the canvas.
bool takeTile(QOpenGLFunctions_4_5_Core* gl, const FrameState::PerTarget& entry, GLuint target, tiles::TileKey key,
              int tileSize)
{
    const TileRect r = tileRect(key, tileSize, entry.side);
    if (r.w <= 0 || r.h <= 0)
        return false;
    // Each texture is tested separately because either may be 0. The copy keeps the same
    // coordinates and converts nothing, so the two formats must be copy-compatible.
    if (entry.snapshotTex != 0)
        gl->glCopyImageSubData(target, GL_TEXTURE_2D, 0, r.x, r.y, 0, entry.snapshotTex, GL_TEXTURE_2D, 0, r.x, r.y,
                               0, r.w, r.h, 1);
    if (entry.accumTex != 0) {
        const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        gl->glClearTexSubImage(entry.accumTex, 0, r.x, r.y, 0, r.w, r.h, 1, GL_RGBA, GL_FLOAT, zero);
    }
    return true;
}

void makeTakenVisible(QOpenGLFunctions_4_5_Core* gl)
{
    // One barrier serves a whole batch of tiles, so callers issue it after their last copy or
    // clear.
    gl->glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT |
                        GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT);
}

} // namespace

GLuint StrokeTexturePool::take(QOpenGLFunctions_4_5_Core* gl, GLenum format, int n)
{
    // Format and side must both match exactly. The match leaves m_kept, so one texture cannot be
    // given to two entries.
    const auto it = std::find_if(m_kept.begin(), m_kept.end(),
                                 [&](const Kept& k) { return k.format == format && k.side == n; });
    if (it == m_kept.end())
        return createTexture2D(gl, format, n, GL_LINEAR);
    const GLuint texture = it->texture;
    m_kept.erase(it);
    return texture;
}

FrameState::PerTarget StrokeTexturePool::begin(QOpenGLFunctions_4_5_Core* gl, GLuint target, int n)
{
    FrameState::PerTarget entry;
    if (!gl || target == 0 || n < 1)
        return entry;
    const GLenum format = snapshotFormatFor(textureInternalFormat(gl, target));
    // Linear, as the replay snapshot: live painting and replay sample alike.
    entry.snapshotTex = take(gl, format, n);
    // Snapshot first, then coverage: prepareOne() walks the formats in this same order.
    entry.accumTex = take(gl, GL_R8, n);
    entry.side = n;
    return entry;
}

bool StrokeTexturePool::prepareOne(QOpenGLFunctions_4_5_Core* gl, const std::vector<GLuint>& targets, int n,
                                   bool make)
{
    if (!gl || n < 1)
        return false;
    // The kept textures begin() would take, in the order it takes them (duplicates take one entry).
    std::vector<std::pair<GLenum, int>> free;
    // A working copy of the kept list is used up as begin() would use it. With one kept R8 texture
    // of side n and two targets, the first target claims it and the second still counts as lacking
    // one.
    for (const Kept& k : m_kept)
        free.emplace_back(k.format, k.side);
    std::vector<GLuint> seen;
    for (GLuint target : targets) {
        if (target == 0 || std::find(seen.begin(), seen.end(), target) != seen.end())
            continue;
        seen.push_back(target);
        for (const GLenum format : {snapshotFormatFor(textureInternalFormat(gl, target)), GLenum(GL_R8)}) {
            const auto it = std::find(free.begin(), free.end(), std::pair<GLenum, int>(format, n));
            if (it != free.end()) {
                free.erase(it);
                continue;
            }
            // A mere query stops at the first gap and leaves the pool unchanged.
            if (!make)
                return true;
            const GLuint texture = createTexture2D(gl, format, n, GL_LINEAR);
            // Failure reports false like "nothing left to make", so a caller looping until false
            // does not retry forever.
            if (texture == 0)
                return false;
            m_kept.push_back({texture, format, n});
            return true;
        }
    }
    return false;
}

void StrokeTexturePool::keep(QOpenGLFunctions_4_5_Core* gl, FrameState::PerTarget& entry, int tileSize)
{
    if (!gl)
        return;
    const auto drop = [gl](uint32_t& texture) {
        if (texture != 0)
            gl->glDeleteTextures(1, &texture);
        texture = 0;
    };
    drop(entry.preBlurTex);
    drop(entry.preBlurScratchTex);
    // A whole take empties takenTiles, so there is no short list of tiles to clear and both
    // textures are deleted.
    if (entry.takenWhole || tileSize < 1 || entry.side < 1) {
        drop(entry.snapshotTex);
        drop(entry.accumTex);
        return;
    }
    const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (uint32_t* texture : {&entry.snapshotTex, &entry.accumTex}) {
        if (*texture == 0)
            continue;
        // Clears just the rectangles the stroke wrote, so tileSize must be the one the tiles were
        // taken with.
        for (const tiles::TileKey& key : entry.takenTiles) {
            const TileRect r = tileRect(key, tileSize, entry.side);
            if (r.w > 0 && r.h > 0)
                gl->glClearTexSubImage(*texture, 0, r.x, r.y, 0, r.w, r.h, 1, GL_RGBA, GL_FLOAT, zero);
        }
        // The format is read back from the texture, and take() later compares it with the format
        // requested.
        m_kept.push_back({*texture, textureInternalFormat(gl, *texture), entry.side});
        *texture = 0;
    }
    entry.takenTiles.clear();
}

// Textures handed out by begin() have already left m_kept, so those of a running stroke survive
// this call.
void StrokeTexturePool::dropUntaken(QOpenGLFunctions_4_5_Core* gl)
{
    if (gl)
        for (Kept& k : m_kept)
            gl->glDeleteTextures(1, &k.texture);
    m_kept.clear();
}

void StrokeTexturePool::release(QOpenGLFunctions_4_5_Core* gl)
{
    dropUntaken(gl);
}

bool takeStrokeTiles(QOpenGLFunctions_4_5_Core* gl, FrameState::PerTarget& entry, GLuint target,
                     const std::vector<tiles::TileKey>& keys, int tileSize)
{
    if (!gl || target == 0 || entry.takenWhole || tileSize < 1)
        return false;
    bool took = false;
    for (const tiles::TileKey& key : keys) {
        // A second copy of a tile would overwrite its pre-stroke texels with painted ones and wipe
        // its coverage, so repeated keys are skipped. Keys outside the canvas are remembered too,
        // though they copy nothing.
        if (!entry.takenTiles.insert(key).second)
            continue;
        // takeTile() stands on the left so that || cannot skip it once an earlier tile was taken.
        took = takeTile(gl, entry, target, key, tileSize) || took;
    }
    if (took) {
        // The generation moves only when texels were really taken, so an unchanged snapshot keeps
        // its number.
        entry.takenGeneration = nextTakenGeneration();
        makeTakenVisible(gl);
    }
    return took;
}

void takeWholeStrokeTarget(QOpenGLFunctions_4_5_Core* gl, FrameState::PerTarget& entry, GLuint target, int tileSize)
{
    if (!gl || target == 0 || entry.takenWhole || tileSize < 1)
        return;
    const int n = entry.side;
    // With no tile taken yet, a single copy and clear cover the canvas; otherwise the gaps are
    // filled one by one, leaving earlier tiles as they are.
    if (entry.takenTiles.empty()) {
        if (entry.snapshotTex != 0)
            gl->glCopyImageSubData(target, GL_TEXTURE_2D, 0, 0, 0, 0, entry.snapshotTex, GL_TEXTURE_2D, 0, 0, 0, 0, n,
                                   n, 1);
        if (entry.accumTex != 0) {
            const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            gl->glClearTexImage(entry.accumTex, 0, GL_RGBA, GL_FLOAT, zero);
        }
    } else {
        // Rounded up so that a partial edge tile counts: 1000 texels in tiles of 256 make 4 per
        // side.
        const int count = (n + tileSize - 1) / tileSize;
        for (int ty = 0; ty < count; ++ty)
            for (int tx = 0; tx < count; ++tx)
                if (entry.takenTiles.count({tx, ty}) == 0)
                    takeTile(gl, entry, target, {tx, ty}, tileSize);
    }
    // From here the flag replaces the tile set: further takes return at once, and keep() deletes
    // the textures.
    entry.takenWhole = true;
    entry.takenGeneration = nextTakenGeneration();
    entry.takenTiles.clear();
    makeTakenVisible(gl);
}

} // namespace tsln::render
