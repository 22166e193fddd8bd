/*
 * Blends one source texture into a target, or seeds a rectangle of a target, with compute passes.
 * Both blend calls end in runBlend, which picks a program, packs the arguments into one uniform
 * block, binds the textures to fixed units and dispatches. Programs and uniform buffers come from
 * initialize; before it has run the program names are 0 and a dispatch returns early. The sampler
 * and the world textures are set beforehand and read at dispatch, while the rest arrives as
 * arguments.
 */
#include "render/CompositeRenderer.h"

#include "render/ComputePass.h"
#include "render/GlShaderUtil.h"

#include <QOpenGLFunctions_4_5_Core>

namespace tsln::render {

namespace {

using computepass::bindImage;

// Image and texture units of the composite program.
constexpr GLuint kOutputUnit = 0;
// The source goes through a texture unit, where a sampler can filter it; the masks and world
// textures are bound as images and read texel by texel.
constexpr GLuint kSourceUnit = 1;
constexpr GLuint kMaskUnit = 2;
constexpr GLuint kUvMaskUnit = 3;
constexpr GLuint kWorldPosUnit = 4;
constexpr GLuint kWorldNormalUnit = 5;

// SourceXform::projection of a triplanar source.
constexpr int32_t kProjectionTriplanar = 1;

// Image units of the composite_init program.
constexpr GLuint kInitOutputUnit = 0;
constexpr GLuint kInitUvMaskUnit = 1;
constexpr GLuint kInitBelowUnit = 2;

} // namespace

// Stores the pointer without a GL call, so construction needs no current context.
CompositeRenderer::CompositeRenderer(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl) {}

void CompositeRenderer::initialize()
{
    // A repeated call returns here; running on would overwrite the names of live programs and
    // buffers and leak them.
    if (m_initialized || !m_gl)
        return;
    m_compositeProgram = glutil::buildComputeProgram(m_gl, QStringLiteral(":/shaders/composite.comp"), "composite");
    m_triplanarProgram = glutil::buildComputeProgram(m_gl, QStringLiteral(":/shaders/composite_triplanar.comp"),
                                                     "composite_triplanar");
    m_initProgram =
        glutil::buildComputeProgram(m_gl, QStringLiteral(":/shaders/composite_init.comp"), "composite_init");
    m_compositeBuffer = computepass::createUniformBuffer(m_gl, sizeof(InfoBlock));
    m_initBuffer = computepass::createUniformBuffer(m_gl, sizeof(InitBlock));
    // Set whatever the builds returned: the dispatches test the program names themselves, so a
    // true flag does not prove that a program exists.
    m_initialized = true;
}

void CompositeRenderer::shutdown()
{
    // The helpers zero each name, so a second shutdown deletes nothing and a later initialize
    // builds afresh. The sampler and the world textures are not owned and stay as they were set.
    if (m_gl) {
        computepass::deleteProgram(m_gl, m_compositeProgram);
        computepass::deleteProgram(m_gl, m_triplanarProgram);
        computepass::deleteProgram(m_gl, m_initProgram);
        computepass::deleteBuffer(m_gl, m_compositeBuffer);
        computepass::deleteBuffer(m_gl, m_initBuffer);
    }
    m_initialized = false;
}

void CompositeRenderer::dispatch(GLuint outputTex, GLuint sourceTex, GLuint maskTex, GLuint uvMaskTex,
                                 float opacity, bool hasMask, int size, int blendMode, int sourceMode,
                                 int sourceChannel, const SourceXform& xform)
{
    if (size <= 0)
        return;
    runBlend(outputTex, sourceTex, maskTex, uvMaskTex, opacity, hasMask, 0, 0, size, size, blendMode, sourceMode,
             sourceChannel, xform);
}

void CompositeRenderer::dispatchSubRect(GLuint outputTex, GLuint sourceTex, GLuint maskTex, GLuint uvMaskTex,
                                        float opacity, bool hasMask, int x, int y, int width, int height,
                                        int blendMode, int sourceMode, int sourceChannel, const SourceXform& xform)
{
    // The rectangle is passed on unclamped; runBlend turns away an empty one.
    runBlend(outputTex, sourceTex, maskTex, uvMaskTex, opacity, hasMask, x, y, width, height, blendMode, sourceMode,
             sourceChannel, xform);
}

void CompositeRenderer::runBlend(GLuint outputTex, GLuint sourceTex, GLuint maskTex, GLuint uvMaskTex,
                                 float opacity, bool hasMask, int x, int y, int width, int height, int blendMode,
                                 int sourceMode, int sourceChannel, const SourceXform& xform)
{
    // The program samples as the shader's own test reads: triplanar for a source mode that samples
    // and the triplanar projection.
    const bool triplanar = sourceMode != kSourcePaint && xform.projection == kProjectionTriplanar;
    // Without the triplanar program a triplanar source is skipped, not blended with UV sampling,
    // because the check below looks at the chosen program.
    const GLuint program = triplanar ? m_triplanarProgram : m_compositeProgram;
    if (!m_gl || program == 0 || outputTex == 0 || sourceTex == 0 || width <= 0 || height <= 0)
        return;

    // The origin goes in twice, for source and target: a rectangle of 128 x 16 at (64, 32) gives
    // srcOffset {64, 32, mode, channel} and dstOffset {64, 32, 128, 16}.
    const InfoBlock block{
        {opacity, hasMask ? 1.0f : 0.0f, uvMaskTex != 0 ? 1.0f : 0.0f, float(blendMode)},
        {x, y, sourceMode, sourceChannel},
        {x, y, width, height},
        {xform.scale[0], xform.scale[1], xform.offset[0], xform.offset[1]},
        {xform.rotation, float(xform.wrap), float(xform.filter), xform.hasTransform ? 1.0f : 0.0f},
        {float(xform.projection), xform.triplanarHardness, 0.0f, 0.0f},
    };
    computepass::writeBlock(m_gl, m_compositeBuffer, &block, sizeof(block));

    bindImage(m_gl, kOutputUnit, outputTex, GL_READ_WRITE, GL_RGBA8);
    m_gl->glBindTextureUnit(kSourceUnit, sourceTex);
    // While bound, a sampler object overrides the filter and wrap settings of the texture itself;
    // with sampler 0 the texture's own settings apply.
    m_gl->glBindSampler(kSourceUnit, m_sampler);
    // Without a mask 0 is bound, so that the mask of an earlier pass does not stay on the unit.
    bindImage(m_gl, kMaskUnit, hasMask ? maskTex : 0, GL_READ_ONLY, GL_R8);
    bindImage(m_gl, kUvMaskUnit, uvMaskTex, GL_READ_ONLY, GL_R8);
    bindImage(m_gl, kWorldPosUnit, m_worldPosTex, GL_READ_ONLY, GL_RGBA16F);
    bindImage(m_gl, kWorldNormalUnit, m_worldNormalTex, GL_READ_ONLY, GL_RGBA16F);

    // The target of this pass may be the target or the source of the next one, so its image writes
    // have to be visible to later image access and texture fetches alike.
    computepass::dispatch(m_gl, program, width, height,
                          GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
    // A later pass that samples unit 1 must not inherit this sampler.
    m_gl->glBindSampler(kSourceUnit, 0);
}

void CompositeRenderer::dispatchInitRect(GLuint outputTex, GLuint uvMaskTex, const float fill[4], int x, int y,
                                         int width, int height, GLuint belowTex)
{
    // fill must not be null even when belowTex supplies the texels, since its four values are
    // copied into the block either way.
    if (!m_gl || m_initProgram == 0 || outputTex == 0 || !fill || width <= 0 || height <= 0)
        return;

    const InitBlock block{
        {x, y, width, height},
        {fill[0], fill[1], fill[2], fill[3]},
        {uvMaskTex != 0 ? 1 : 0, belowTex != 0 ? 1 : 0, 0, 0},
    };
    computepass::writeBlock(m_gl, m_initBuffer, &block, sizeof(block));

    bindImage(m_gl, kInitOutputUnit, outputTex, GL_READ_WRITE, GL_RGBA8);
    bindImage(m_gl, kInitUvMaskUnit, uvMaskTex, GL_READ_ONLY, GL_R8);
    bindImage(m_gl, kInitBelowUnit, belowTex, GL_READ_ONLY, GL_RGBA8);

    computepass::dispatch(m_gl, m_initProgram, width, height,
                          GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
}

} // namespace tsln::render
