/*
 * Turns a gather request into one compute pass: both public entry points choose a program and an
 * image format, then share one routine that checks the inputs, settles the region, fills the
 * uniform block, binds the images and grid buffers and dispatches. initialize() has to run first,
 * since a program or uniform buffer id of 0 makes a request return without effect. The sample
 * limits are worked out on the CPU from the radius for each request. Both programs share one
 * uniform buffer, rewritten before each dispatch.
 */
#include "render/SmoothGatherRenderer.h"

#include "render/ComputePass.h"
#include "render/GlShaderUtil.h"

#include "mesh/SurfaceGridIndex.h"

#include <QByteArray>
#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>

namespace tsln::render {

// surface_gather.glsl walks the entries in runs of this many.
static_assert(SurfaceGridIndex::kChunk == 16);

// Takes twice the disc area as the expected candidate count, clamps it to the budget range, then
// rounds the ratio of the two up to get the stride. Radius 10 gives an area of about 628, so 628
// samples at stride 1; radius 50 gives about 15708, so 8192 samples at stride 2.
SmoothGatherRenderer::Budget SmoothGatherRenderer::budgetFor(float radiusTexels)
{
    const double area = 2.0 * double(3.1415927f) * double(radiusTexels) * double(radiusTexels);
    // Capped while still a double, so a huge radius cannot overflow the cast to int below.
    const double rounded = std::min(area + 0.5, double(kMaxBudget));
    Budget out;
    out.samples = std::max(int(rounded), kMinBudget);
    // A radius near 0 would come out as stride 0 (255 / 256 truncated); the lower bound keeps it
    // at 1.
    out.stride = std::max(int((area + out.samples - 1.0) / out.samples), 1);
    return out;
}

SmoothGatherRenderer::SmoothGatherRenderer(QOpenGLFunctions_4_5_Core* gl, Walk walk)
    : m_gl(gl)
    , m_walk(walk)
{
}

SmoothGatherRenderer::~SmoothGatherRenderer() = default;

void SmoothGatherRenderer::initialize()
{
    if (m_initialized || !m_gl)
        return;
    // The walk is compiled into both programs, so it stays fixed until they are built again.
    const QByteArray defines = m_walk == Walk::Plain ? QByteArrayLiteral("#define GATHER_PLAIN_WALK\n") : QByteArray();
    m_colorProgram = glutil::buildComputeProgram(m_gl, QStringLiteral(":/shaders/smooth_surface_gather.comp"),
                                                 "smooth_surface_gather", defines);
    m_maskProgram = glutil::buildComputeProgram(m_gl, QStringLiteral(":/shaders/mask_filter_surface_blur.comp"),
                                                "mask_filter_surface_blur", defines);
    m_ubo = computepass::createUniformBuffer(m_gl, sizeof(SurfaceGatherBlock));
    m_initialized = true;
}

void SmoothGatherRenderer::shutdown()
{
    if (m_gl) {
        computepass::deleteProgram(m_gl, m_colorProgram);
        computepass::deleteProgram(m_gl, m_maskProgram);
        computepass::deleteBuffer(m_gl, m_ubo);
    }
    // Lets a later initialize() build everything anew.
    m_initialized = false;
}

void SmoothGatherRenderer::dispatch(GLuint source, GLuint target, GLuint worldPos, GLuint worldNormal, GLuint uvMask,
                                    GLuint localTexelWidth, const GBufferBuilder::SurfaceGridGpu& grid,
                                    float radiusTexels, float sigmaRatio, int size, int x, int y, int width,
                                    int height)
{
    run(m_colorProgram, GL_RGBA8, source, target, worldPos, worldNormal, uvMask, localTexelWidth, grid, radiusTexels,
        sigmaRatio, size, x, y, width, height, 1);
}

void SmoothGatherRenderer::dispatchMask(GLuint source, GLuint target, GLuint worldPos, GLuint worldNormal,
                                        GLuint uvMask, GLuint localTexelWidth,
                                        const GBufferBuilder::SurfaceGridGpu& grid, float radiusTexels,
                                        float sigmaRatio, int size, int x, int y, int width, int height, int scale)
{
    // run() divides the texture size by the scale, so it must not be 0.
    run(m_maskProgram, GL_R8, source, target, worldPos, worldNormal, uvMask, localTexelWidth, grid, radiusTexels,
        sigmaRatio, size, x, y, width, height, std::max(scale, 1));
}

void SmoothGatherRenderer::run(GLuint program, GLenum format, GLuint source, GLuint target, GLuint worldPos,
                               GLuint worldNormal, GLuint uvMask, GLuint localTexelWidth,
                               const GBufferBuilder::SurfaceGridGpu& grid, float radiusTexels, float sigmaRatio,
                               int size, int x, int y, int width, int height, int scale)
{
    // The negated comparisons also turn away NaN, which a plain "<= 0" test would let through.
    if (!m_gl || program == 0 || m_ubo == 0 || size <= 0 || source == 0 || target == 0 || worldPos == 0
        || worldNormal == 0 || uvMask == 0 || localTexelWidth == 0 || grid.entryBuffer == 0
        || grid.occupiedCellsBuffer == 0 || grid.cellStartBuffer == 0 || grid.rowStartBuffer == 0
        || grid.chunkBoundsBuffer == 0 || !(grid.cellSize > 0.0f)
        || !(radiusTexels > 0.0f) || source == target)
        return;
    // One missing dimension is enough to select the whole output, and the caller's x and y are
    // then dropped. A size of 2048 at scale 4 covers 512 x 512 output texels.
    if (width < 1 || height < 1) {
        x = 0;
        y = 0;
        width = size / scale;
        height = size / scale;
    }
    // Reached when the scale exceeds the size: 2 / 4 truncates to an empty region.
    if (width < 1 || height < 1)
        return;

    const Budget budget = budgetFor(radiusTexels);
    SurfaceGatherBlock block;
    std::copy(grid.origin, grid.origin + 3, block.originCell);
    block.originCell[3] = grid.cellSize;
    std::copy(grid.dims, grid.dims + 3, block.dims);
    block.dims[3] = size;
    block.params[0] = radiusTexels;
    block.params[1] = sigmaRatio;
    block.params[2] = kCosThreshold;
    block.params[3] = float(budget.samples);
    block.misc[0] = int32_t(grid.occupiedCellCount);
    block.misc[1] = budget.stride;
    block.misc[2] = scale;
    block.rect[0] = x;
    block.rect[1] = y;
    block.rect[2] = width;
    block.rect[3] = height;
    computepass::writeBlock(m_gl, m_ubo, &block, sizeof(block));

    m_gl->glBindImageTexture(0, source, 0, GL_FALSE, 0, GL_READ_ONLY, format);
    m_gl->glBindImageTexture(1, target, 0, GL_FALSE, 0, GL_WRITE_ONLY, format);
    m_gl->glBindImageTexture(2, worldPos, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA16F);
    m_gl->glBindImageTexture(3, worldNormal, 0, GL_FALSE, 0, GL_READ_ONLY, GL_RGBA16F);
    m_gl->glBindImageTexture(4, uvMask, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R8);
    m_gl->glBindImageTexture(5, localTexelWidth, 0, GL_FALSE, 0, GL_READ_ONLY, GL_R16F);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, grid.occupiedCellsBuffer);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, grid.cellStartBuffer);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, grid.entryBuffer);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, grid.rowStartBuffer);
    m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, grid.chunkBoundsBuffer);
    // The barrier bits cover image access and texture sampling, so a later pass can read the
    // target either way.
    computepass::dispatch(m_gl, program, width, height,
                          GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
    // The same five storage bindings set above; a buffer added there belongs in this list too.
    for (GLuint binding : {3u, 4u, 5u, 6u, 7u})
        m_gl->glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
}

} // namespace tsln::render
