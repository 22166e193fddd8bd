#pragma once

#include "model/BakedMap.h"

#include <QImage>
#include <QtGui/qopengl.h>

#include <cstdint>
#include <map>
#include <tuple>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

class LayerTextures;
class TextureTransfer;

// Small previews of mesh maps, downscaled on the GPU so that only side x side texels cross to the
// CPU. Each texel is the area average of the map's texels under it, clamped as an 8-bit read-back
// clamps them, so a preview looks like the full read-back scaled down. For a normalised map (AO,
// curvature, thickness) whose mip chain halves evenly down to at least 4 texels a preview texel,
// the average is taken over that level, whose texels are exact box averages: this only blurs the
// partly covered edge texels of a footprint. A preview is kept per (set, map, side) until the
// store reports a write to that map.
class MeshMapThumbnails
{
public:
    explicit MeshMapThumbnails(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl) {}
    MeshMapThumbnails(const MeshMapThumbnails&) = delete;
    MeshMapThumbnails& operator=(const MeshMapThumbnails&) = delete;

    void initialize();
    // Deletes the program and forgets every kept preview.
    void shutdown();

    // The set's map at side x side as RGBA8, row 0 at v = 0; null when the map has no texture, the
    // side is not positive or the pass failed (a null answer is never kept).
    QImage read(const LayerTextures& store, const TextureTransfer& transfer, int set, BakedMap map, int side);
    // Any square texture of `size` texels (level 0), downscaled the same way; nothing is kept.
    QImage downscale(const TextureTransfer& transfer, GLuint texture, int size, int side);

private:
    struct Kept
    {
        uint64_t stamp = 0;
        QImage image;
    };

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    GLuint m_program = 0;
    GLint m_sourceSizeLocation = -1;
    GLint m_sideLocation = -1;
    GLint m_levelLocation = -1;
    std::map<std::tuple<int, BakedMap, int>, Kept> m_kept;
};

} // namespace tsln::render
