#pragma once

#include "render/FrameState.h"
#include "render/TileKey.h"

#include <QtGui/qopengl.h>

#include <cstddef>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// The pre-stroke state of a masked target (its snapshot and its R8 coverage), made a tile at a time
// as the stroke reaches the target rather than whole when it starts. Before a draw that may change
// the texels of some tiles, each of those tiles not taken yet is copied from the target into the
// snapshot and cleared in the coverage; the target still holds there what the stroke found, since
// every draw of the stroke into it took its tiles first. A draw that reads the snapshot away from
// the texels it writes (a smoothing or smudging dab, the pre-blurred source) takes the rest whole
// first. Texels of tiles not taken are never read, so a plain stroke costs the tiles it paints.
//
// Tiles are `tileSize` texels square in the target's texel space, keyed as the stroke's dirty tiles;
// keys outside the canvas take nothing.

// The snapshot and coverage textures of masked targets, kept from one stroke to the next: this
// driver has no sparse textures, so making them anew commits and zero-fills every texel of a full
// canvas at each press. A kept texture gets back the content of a new one on the tiles its stroke
// took (cleared to zero), which costs that stroke's tiles; one taken whole (by a smoothing stroke)
// is deleted rather than cleared whole. A stroke start keeps only what it took again.
class StrokeTexturePool
{
public:
    // The textures of a masked target of side `n` in the snapshot format of `target`, kept ones
    // where they fit, nothing copied or cleared yet. The textures are 0 when they cannot be made.
    FrameState::PerTarget begin(QOpenGLFunctions_4_5_Core* gl, GLuint target, int n);
    // Whether begin() for the masked `targets` of side `n` would make a texture anew, no kept one
    // fitting. With `make`, makes the first such texture and keeps it for that begin(): true only
    // when it made one. At a large canvas each is an allocation of a frame's time or more, made by
    // the steps of the work one at a time before the stroke's start is applied.
    bool prepareOne(QOpenGLFunctions_4_5_Core* gl, const std::vector<GLuint>& targets, int n, bool make);
    // Takes back the textures of an ended stroke's target (its entry's names are zeroed); deletes
    // the pre-blurred source and its scratch.
    void keep(QOpenGLFunctions_4_5_Core* gl, FrameState::PerTarget& entry, int tileSize);
    // Deletes every kept texture that no begin() took back.
    void dropUntaken(QOpenGLFunctions_4_5_Core* gl);
    // Deletes every kept texture (at shutdown), with the context current.
    void release(QOpenGLFunctions_4_5_Core* gl);
    std::size_t keptCount() const { return m_kept.size(); }

private:
    struct Kept
    {
        GLuint texture = 0;
        GLenum format = 0;
        int side = 0;
    };
    // A kept texture of `format` and side `n` (removed from the kept ones), else a new one.
    GLuint take(QOpenGLFunctions_4_5_Core* gl, GLenum format, int n);

    std::vector<Kept> m_kept;
};

// Takes every tile of `keys` not taken yet; true when it took one (and made the copies visible).
bool takeStrokeTiles(QOpenGLFunctions_4_5_Core* gl, FrameState::PerTarget& entry, GLuint target,
                     const std::vector<tiles::TileKey>& keys, int tileSize);

// Takes every tile not taken yet, so that the snapshot and the coverage hold the whole canvas.
void takeWholeStrokeTarget(QOpenGLFunctions_4_5_Core* gl, FrameState::PerTarget& entry, GLuint target,
                           int tileSize);

} // namespace tsln::render
