#pragma once

#include "render/FrameState.h"
#include "render/TileKey.h"

#include <QtGui/qopengl.h>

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

// The textures of a masked target of side `n` in the snapshot format of `target`, nothing copied or
// cleared yet. The textures are 0 when they cannot be made.
FrameState::PerTarget beginStrokeTarget(QOpenGLFunctions_4_5_Core* gl, GLuint target, int n);

// Takes every tile of `keys` not taken yet; true when it took one (and made the copies visible).
bool takeStrokeTiles(QOpenGLFunctions_4_5_Core* gl, FrameState::PerTarget& entry, GLuint target,
                     const std::vector<tiles::TileKey>& keys, int tileSize);

// Takes every tile not taken yet, so that the snapshot and the coverage hold the whole canvas.
void takeWholeStrokeTarget(QOpenGLFunctions_4_5_Core* gl, FrameState::PerTarget& entry, GLuint target,
                           int tileSize);

} // namespace tsln::render
