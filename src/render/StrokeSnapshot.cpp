#include "render/StrokeSnapshot.h"

#include "render/PaintSupport.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>

namespace tsln::render {

namespace {

// Copies one tile of the target into the snapshot and clears it in the coverage; false for a key
// outside the canvas.
bool takeTile(QOpenGLFunctions_4_5_Core* gl, const FrameState::PerTarget& entry, GLuint target, tiles::TileKey key,
              int tileSize)
{
    const int n = entry.side;
    const long long x0 = std::max(0LL, (long long)key.x * tileSize);
    const long long y0 = std::max(0LL, (long long)key.y * tileSize);
    const long long x1 = std::min((long long)n, (long long)key.x * tileSize + tileSize);
    const long long y1 = std::min((long long)n, (long long)key.y * tileSize + tileSize);
    if (x1 <= x0 || y1 <= y0)
        return false;
    const GLint x = GLint(x0), y = GLint(y0);
    const GLsizei w = GLsizei(x1 - x0), h = GLsizei(y1 - y0);
    if (entry.snapshotTex != 0)
        gl->glCopyImageSubData(target, GL_TEXTURE_2D, 0, x, y, 0, entry.snapshotTex, GL_TEXTURE_2D, 0, x, y, 0, w, h,
                               1);
    if (entry.accumTex != 0) {
        const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        gl->glClearTexSubImage(entry.accumTex, 0, x, y, 0, w, h, 1, GL_RGBA, GL_FLOAT, zero);
    }
    return true;
}

void makeTakenVisible(QOpenGLFunctions_4_5_Core* gl)
{
    gl->glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT |
                        GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT);
}

} // namespace

FrameState::PerTarget beginStrokeTarget(QOpenGLFunctions_4_5_Core* gl, GLuint target, int n)
{
    FrameState::PerTarget entry;
    if (!gl || target == 0 || n < 1)
        return entry;
    const GLenum format = snapshotFormatFor(textureInternalFormat(gl, target));
    // Linear, as the replay snapshot: live painting and replay sample alike.
    entry.snapshotTex = createTexture2D(gl, format, n, GL_LINEAR);
    entry.accumTex = createTexture2D(gl, GL_R8, n, GL_LINEAR);
    entry.side = n;
    return entry;
}

bool takeStrokeTiles(QOpenGLFunctions_4_5_Core* gl, FrameState::PerTarget& entry, GLuint target,
                     const std::vector<tiles::TileKey>& keys, int tileSize)
{
    if (!gl || target == 0 || entry.takenWhole || tileSize < 1)
        return false;
    bool took = false;
    for (const tiles::TileKey& key : keys) {
        if (!entry.takenTiles.insert(key).second)
            continue;
        took = takeTile(gl, entry, target, key, tileSize) || took;
    }
    if (took)
        makeTakenVisible(gl);
    return took;
}

void takeWholeStrokeTarget(QOpenGLFunctions_4_5_Core* gl, FrameState::PerTarget& entry, GLuint target, int tileSize)
{
    if (!gl || target == 0 || entry.takenWhole || tileSize < 1)
        return;
    const int n = entry.side;
    if (entry.takenTiles.empty()) {
        if (entry.snapshotTex != 0)
            gl->glCopyImageSubData(target, GL_TEXTURE_2D, 0, 0, 0, 0, entry.snapshotTex, GL_TEXTURE_2D, 0, 0, 0, 0, n,
                                   n, 1);
        if (entry.accumTex != 0) {
            const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            gl->glClearTexImage(entry.accumTex, 0, GL_RGBA, GL_FLOAT, zero);
        }
    } else {
        const int count = (n + tileSize - 1) / tileSize;
        for (int ty = 0; ty < count; ++ty)
            for (int tx = 0; tx < count; ++tx)
                if (entry.takenTiles.count({tx, ty}) == 0)
                    takeTile(gl, entry, target, {tx, ty}, tileSize);
    }
    entry.takenWhole = true;
    entry.takenTiles.clear();
    makeTakenVisible(gl);
}

} // namespace tsln::render
