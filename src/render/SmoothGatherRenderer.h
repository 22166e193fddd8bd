#pragma once

#include "render/GBufferBuilder.h"

#include <QtGui/qopengl.h>

#include <cstddef>
#include <cstdint>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// Uniform block "PC" of surface_gather.glsl (std140, binding 0).
struct SurfaceGatherBlock
{
    float originCell[4] = {}; // xyz grid origin, w cell size
    int32_t dims[4] = {};     // xyz cells per axis, w texture size
    float params[4] = {};     // x radius in local texels, y sigma ratio, z cos threshold, w budget
    int32_t misc[4] = {};     // x occupied cell count, y stride, z sample scale, w 0
    int32_t rect[4] = {};     // xy region origin, zw region size
};
static_assert(sizeof(SurfaceGatherBlock) == 80);
static_assert(offsetof(SurfaceGatherBlock, dims) == 16);
static_assert(offsetof(SurfaceGatherBlock, params) == 32);
static_assert(offsetof(SurfaceGatherBlock, misc) == 48);
static_assert(offsetof(SurfaceGatherBlock, rect) == 64);

// Blurs colour or mask values across UV seams by gathering, for each island texel, the island
// texels whose world positions lie within a sphere around its own, found through the set's surface
// grid, with Gaussian weights of the 3D distance. Both sides of a seam see the same neighbours, so
// they agree. Each call is one pass over a region; callers cut big regions into rectangles and
// flush between them. GUI thread only, with the renderer's GL context current.
class SmoothGatherRenderer
{
public:
    static constexpr float kSigmaRatio = 0.33333334f; // sigma is a third of the local radius
    static constexpr float kCosThreshold = 0.3f;      // normals further apart do not mix (thin walls)
    static constexpr int kMinBudget = 256;
    static constexpr int kMaxBudget = 8192;

    struct Budget
    {
        int samples = 0; // accepted samples per texel at most
        int stride = 1;  // every stride-th candidate inside the sphere is considered
    };
    // Sample budget and candidate stride of a gather of `radiusTexels` local texels.
    static Budget budgetFor(float radiusTexels);

    // How the programs walk the grid: through its lookups (row starts, run boxes), or plainly, a
    // search per cell of the box and a distance per entry, which tests hold the first against.
    enum class Walk { Indexed, Plain };

    explicit SmoothGatherRenderer(QOpenGLFunctions_4_5_Core* gl, Walk walk = Walk::Indexed);
    ~SmoothGatherRenderer();
    SmoothGatherRenderer(const SmoothGatherRenderer&) = delete;
    SmoothGatherRenderer& operator=(const SmoothGatherRenderer&) = delete;

    void initialize();
    void shutdown();
    bool isInitialized() const { return m_initialized; }
    GLuint colorProgram() const { return m_colorProgram; }
    GLuint maskProgram() const { return m_maskProgram; }

    // RGBA8 gather of `source` into `target` over (x, y, width, height), the whole texture when
    // width or height is below 1. Does nothing on a missing input, an empty grid, a radius not
    // above 0, or when source and target are one texture (the pass would read what it writes).
    void dispatch(GLuint source, GLuint target, GLuint worldPos, GLuint worldNormal, GLuint uvMask,
                  GLuint localTexelWidth, const GBufferBuilder::SurfaceGridGpu& grid, float radiusTexels,
                  float sigmaRatio, int size, int x, int y, int width, int height);
    // R8 gather, otherwise as dispatch. With `scale` above 1 each output texel of the region (in
    // units of scale texels; the whole region is size / scale square) serves a scale x scale block.
    void dispatchMask(GLuint source, GLuint target, GLuint worldPos, GLuint worldNormal, GLuint uvMask,
                      GLuint localTexelWidth, const GBufferBuilder::SurfaceGridGpu& grid, float radiusTexels,
                      float sigmaRatio, int size, int x, int y, int width, int height, int scale);

private:
    void run(GLuint program, GLenum format, GLuint source, GLuint target, GLuint worldPos, GLuint worldNormal,
             GLuint uvMask, GLuint localTexelWidth, const GBufferBuilder::SurfaceGridGpu& grid, float radiusTexels,
             float sigmaRatio, int size, int x, int y, int width, int height, int scale);

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    Walk m_walk = Walk::Indexed;
    GLuint m_colorProgram = 0;
    GLuint m_maskProgram = 0;
    GLuint m_ubo = 0;
    bool m_initialized = false;
};

} // namespace tsln::render
