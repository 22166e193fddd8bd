#pragma once

#include "bake/BakeBackend.h"

#include <QtGui/qopengl.h>

#include <functional>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

class BakeRenderer;
class DilationRenderer;
class GBufferBuilder;
class LayerTextures;

// The bake coordinator's GPU steps over the renderer's stages: G-buffer, bake renderer, texture
// store and dilation. A map is rendered into its bake texture, or at a supersampling factor into a
// scratch target that is then resolved; it is dilated into the UV gutters and mip-mapped. A world
// normal that AO, curvature or thickness needs but that was not requested goes into a scratch
// texture instead of the set's own map, which stays as it was.
//
// Owns only its scratch textures, released by releaseScratch. GUI thread, GL context current.
class GlBakeBackend : public BakeBackend
{
public:
    using GbufferHook = std::function<void(int set, int size)>;

    GlBakeBackend(QOpenGLFunctions_4_5_Core* gl, BakeRenderer* bake, GBufferBuilder* gbuffer,
                  LayerTextures* textures, DilationRenderer* dilation, GbufferHook hook);
    ~GlBakeBackend() override = default;

    bool gbufferReady() const override;
    bool programsReady() const override;
    bool storeSynced() const override;
    int renderSizeLimit() override;
    int storeBakeSize(int set) const override;
    void beginCall(const BakeSettings& settings) override;
    void endCall() override;
    bool makeGbufferCurrent(int set, int renderSize) override;
    bool bakeMap(const BakeMapJob& job, const BakeSettings& settings) override;
    void releaseScratch() override;

    // Lowers the render-size limit below what the GPU reports (0 restores it), for tests and tools.
    void setTextureSizeLimit(int size);
    // Scratch textures held now (supersample target, coverage, world normal), for tests.
    int scratchTextureCount() const;

private:
    // Supersample target and thresholded coverage at this render size; false when they cannot be made.
    bool ensureSupersampleScratch(const BakeMapJob& job);
    void releaseSupersampleScratch();
    // A square texture of one level with nearest filtering; 0 (with a warning) when the GPU refused it.
    GLuint createScratch(GLenum format, int size, const char* what);
    // Where the map goes: the store's bake texture, or the world-normal scratch. 0 when none.
    GLuint bakeTarget(const BakeMapJob& job);
    GLuint worldNormalFor(const BakeMapJob& job) const;
    bool dispatch(const BakeMapJob& job, const BakeSettings& settings, GLuint target);

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    BakeRenderer* m_bake = nullptr;
    GBufferBuilder* m_gbuffer = nullptr;
    LayerTextures* m_textures = nullptr;
    DilationRenderer* m_dilation = nullptr;
    GbufferHook m_hook;

    int m_sizeOverride = 0;
    int m_queriedLimit = 0;

    // Per call.
    bool m_matchRequest = false;
    bool m_groupPrepared = false;
    GLint m_drawFramebuffer = 0;
    GLint m_readFramebuffer = 0;
    GLint m_viewport[4] = {0, 0, 0, 0};

    // Scratch of the set being baked.
    int m_scratchSize = 0;
    GLuint m_supersample = 0;       // RGBA16F, render size
    GLuint m_coverage = 0;          // R8, bake size
    GLuint m_worldNormal = 0;       // RGBA16F, bake size: the world normal when not requested
    bool m_worldNormalDrawn = false;
};

} // namespace tsln::render
