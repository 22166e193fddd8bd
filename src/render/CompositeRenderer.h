#pragma once

#include <QtGui/qopengl.h>

#include <cstddef>
#include <cstdint>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// The two compute passes every channel composite is built with: "composite" blends one layer's
// source texture into a target (a channel composite, a folder buffer or a merge buffer) with the
// layer's blend mode, opacity, mask and source transform; "composite_init" seeds a rectangle of a
// composite before a partial rebuild. Holds no document state: every call passes what it works on.
//
// GUI thread only, with the owner's GL context current. GL objects are released only by shutdown.
class CompositeRenderer
{
public:
    // How a texture source is sampled. The default is the identity transform that every caller
    // without a texture source passes.
    struct SourceXform
    {
        float scale[2] = {1.0f, 1.0f};  // UV tiling repeats in U and V
        float offset[2] = {0.0f, 0.0f}; // added after scaling
        float rotation = 0.0f;          // radians about the UV centre (0.5, 0.5)
        // 0 Repeat, 1 Repeat U, 2 Repeat V, 3 None (sampler clamps), 4 Mirror, 5 Clip: on the UV path a
        // target texel whose transformed UV falls outside 0..1 is left as it is.
        int32_t wrap = 0;
        int32_t filter = 0;   // 0 Bilinear, 1 Nearest
        bool hasTransform = false; // false: sampled without any transform
        int32_t projection = 0;    // 0 UV, 1 Triplanar, 2 Planar, 3 Spherical, 4 Cylindrical, 5 Warp
        float triplanarHardness = 0.0f; // 0..1
    };

    // How the sampled source becomes the paint colour.
    enum SourceMode : int32_t {
        kSourcePaint = 0,  // RGBA as sampled, alpha is coverage
        kSourceScalar = 1, // one component broadcast to RGB, full coverage
        kSourceRgb = 2,    // RGB as sampled, full coverage
    };

    // std140 block "Info" of the composite program.
    struct InfoBlock
    {
        float params[4];    // opacity, has mask, has UV mask, blend mode
        int32_t srcOffset[4]; // texel offset of mask and source, source mode, source channel
        int32_t dstOffset[4]; // texel offset of the target, extent width and height
        float xformSO[4];   // scale, offset
        float xformRWF[4];  // rotation, wrap, filter, has transform
        float xformProj[4]; // projection, triplanar hardness
    };

    // std140 block "PC" of the composite_init program.
    struct InitBlock
    {
        int32_t dst[4]; // origin, width and height
        float channelFill[4];
        int32_t flags[4]; // has UV mask, copy from below
    };

    explicit CompositeRenderer(QOpenGLFunctions_4_5_Core* gl);
    ~CompositeRenderer() = default;
    CompositeRenderer(const CompositeRenderer&) = delete;
    CompositeRenderer& operator=(const CompositeRenderer&) = delete;

    void initialize();
    void shutdown();
    bool isInitialized() const { return m_initialized; }

    // The shared linear, clamp-to-edge sampler used for every source (not owned).
    void setSampler(GLuint sampler) { m_sampler = sampler; }
    // The world-position and world-normal textures (RGBA16F) of the set being composited, read by the
    // triplanar projection (not owned; 0 without a mesh).
    void setWorldTextures(GLuint worldPosTex, GLuint worldNormalTex)
    {
        m_worldPosTex = worldPosTex;
        m_worldNormalTex = worldNormalTex;
    }

    // Every dispatch is a no-op without its program, without a target (or a source), or with an empty
    // extent. One blend pass over the whole size x size target.
    void dispatch(GLuint outputTex, GLuint sourceTex, GLuint maskTex, GLuint uvMaskTex, float opacity, bool hasMask,
                  int size, int blendMode, int sourceMode, int sourceChannel, const SourceXform& xform);
    // One blend pass over a rectangle; source and target share its offset.
    void dispatchSubRect(GLuint outputTex, GLuint sourceTex, GLuint maskTex, GLuint uvMaskTex, float opacity,
                         bool hasMask, int x, int y, int width, int height, int blendMode, int sourceMode,
                         int sourceChannel, const SourceXform& xform);
    // Seeds a rectangle with `fill`, or with belowTex's texels when belowTex is not 0; texels outside
    // the UV mask (when given) keep their content.
    void dispatchInitRect(GLuint outputTex, GLuint uvMaskTex, const float fill[4], int x, int y, int width,
                          int height, GLuint belowTex);

    GLuint compositeProgram() const { return m_compositeProgram; }
    GLuint initProgram() const { return m_initProgram; }

private:
    void runBlend(GLuint outputTex, GLuint sourceTex, GLuint maskTex, GLuint uvMaskTex, float opacity, bool hasMask,
                  int x, int y, int width, int height, int blendMode, int sourceMode, int sourceChannel,
                  const SourceXform& xform);

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    GLuint m_compositeProgram = 0;
    GLuint m_triplanarProgram = 0; // the same blend with triplanar sampling, for triplanar sources alone
    GLuint m_compositeBuffer = 0;
    GLuint m_sampler = 0;
    GLuint m_worldPosTex = 0;
    GLuint m_worldNormalTex = 0;
    GLuint m_initProgram = 0;
    GLuint m_initBuffer = 0;
    bool m_initialized = false;
};

static_assert(sizeof(CompositeRenderer::InfoBlock) == 96);
static_assert(offsetof(CompositeRenderer::InfoBlock, srcOffset) == 16);
static_assert(offsetof(CompositeRenderer::InfoBlock, dstOffset) == 32);
static_assert(offsetof(CompositeRenderer::InfoBlock, xformSO) == 48);
static_assert(offsetof(CompositeRenderer::InfoBlock, xformRWF) == 64);
static_assert(offsetof(CompositeRenderer::InfoBlock, xformProj) == 80);
static_assert(sizeof(CompositeRenderer::InitBlock) == 48);
static_assert(offsetof(CompositeRenderer::InitBlock, channelFill) == 16);
static_assert(offsetof(CompositeRenderer::InitBlock, flags) == 32);

} // namespace tsln::render
