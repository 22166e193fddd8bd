#pragma once

#include <QImage>
#include <QtGui/qopengl.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace tsln::render {

// The G-buffer cache's records as its users receive them (GBufferBuilder::SurfaceGridGpu and
// GBufferBuilder::View), apart from the cache so that the renderer's includers need not compile it.

// The surface grid as the gather shaders receive it: three immutable storage buffers
// (occupied cells, cell starts with a final sentinel, four-word entries) and the grid's layout.
struct SurfaceGridGpu
{
    GLuint occupiedCellsBuffer = 0;
    GLuint cellStartBuffer = 0;
    GLuint entryBuffer = 0;
    GLuint rowStartBuffer = 0;    // SurfaceGridIndex::rowStart
    GLuint chunkBoundsBuffer = 0; // SurfaceGridIndex::chunkBounds
    float origin[3] = {0.0f, 0.0f, 0.0f};
    float cellSize = 0.0f;
    int dims[3] = {0, 0, 0};
    uint32_t occupiedCellCount = 0;
    uint32_t entryCount = 0;
};

// What gbufferFor hands out. The pointers stay valid until the entry is rebuilt, released or
// evicted. An empty view has every field 0 or null and valid false.
struct GBufferView
{
    GLuint worldPosTex = 0;
    GLuint worldNormalTex = 0;
    GLuint worldTangentTex = 0;
    GLuint colorTex = 0;
    GLuint uvMaskTex = 0;
    GLuint uvMaskConservativeTex = 0;
    GLuint islandTex = 0;
    GLuint groupTex = 0;
    GLuint seamSourceTex = 0;
    SurfaceGridGpu grid;
    const std::vector<float>* cpuWorldPos = nullptr;
    const std::vector<float>* cpuWorldNormal = nullptr;
    const QImage* cpuUvMask = nullptr;
    // The set's gutter map words (GutterMapCpu.h) computed with a raster made ahead on a worker,
    // until the gutter map takes them; null or empty otherwise.
    std::shared_ptr<std::vector<uint32_t>> gutterWords;
    int resolution = 0;
    bool valid = false;
};

} // namespace tsln::render
