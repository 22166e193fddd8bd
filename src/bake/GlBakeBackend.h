#pragma once

#include "bake/BakeBackend.h"
#include "bake/BakeRenderer.h"
#include "bake/BakeSliceWork.h"
#include "render/DilationRenderer.h"

#include <QtGui/qopengl.h>

#include <functional>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

class GBufferBuilder;
class LayerTextures;

// The bake coordinator's GPU steps over the renderer's stages: G-buffer, bake renderer, texture
// store and dilation. A map is rendered in slices into a scratch target (at a supersampling factor
// the supersample target, else a texture of the map's own format), so the set's bake texture keeps
// what it held until the map is finished: then the target is resolved or copied into it, dilated
// into the UV gutters and mip-mapped. A world normal that AO, curvature or thickness needs but that
// was not requested goes into a scratch texture instead of the set's own map, which stays as it was.
//
// Owns only its scratch textures, released by releaseScratch. GUI thread, GL context current.
class GlBakeBackend : public BakeBackend
{
public:
    using GbufferHook = BakeCoordinator::GbufferHook;

    GlBakeBackend(QOpenGLFunctions_4_5_Core* gl, BakeRenderer* bake, GBufferBuilder* gbuffer,
                  LayerTextures* textures, DilationRenderer* dilation, GbufferHook hook);
    ~GlBakeBackend() override = default;

    bool gbufferReady() const override;
    bool programsReady() const override;
    bool storeSynced() const override;
    int renderSizeLimit() override;
    int storeBakeSize(int set) const override;
    void beginCall(bool sidePasses) override;
    void endCall() override;
    SurfaceState makeGbufferCurrent(int set, int renderSize) override;
    bool mapInputsReady(const BakeSettings& settings) override;
    PlanesState prepareMapPlanes(const BakeMapJob& job, const BakeSettings& settings) override;
    int64_t beginMap(const BakeMapJob& job, const BakeSettings& settings) override;
    BakeSliceResult drawSlice(int64_t workFirst, int64_t workEnd) override;
    bool finishMap() override;
    void dropMap() override;
    void releaseScratch() override;

    // Lowers the render-size limit below what the GPU reports (0 restores it), for tests and tools.
    void setTextureSizeLimit(int size);
    // Scratch textures held now (supersample target, coverage, map target, world normal, dilation
    // seeds), for tests.
    int scratchTextureCount() const;

private:
    // Supersample target and thresholded coverage at this render size; false when they cannot be made.
    bool ensureSupersampleScratch(const BakeMapJob& job);
    void releaseSupersampleScratch();
    void releaseMapTarget();
    // Where the slices of the begun map go.
    GLuint sliceTarget() const;
    // A square texture of one level with nearest filtering; 0 (with a warning) when the GPU refused it.
    GLuint createScratch(GLenum format, int size, const char* what);
    // Where the map goes: the store's bake texture, or the world-normal scratch. 0 when none.
    GLuint bakeTarget(const BakeMapJob& job);
    GLuint worldNormalFor(const BakeMapJob& job) const;
    // The work table of the current G-buffer's coverage at render size, read back once per surface.
    bool ensureSliceWork(const BakeMapJob& job);
    bool dispatch(const BakeMapJob& job, const BakeSettings& settings, GLuint target,
                  BakeRenderer::TexelSpan span);
    // The mask the map is dilated with: the coverage at bake size.
    GLuint dilationMask() const;
    // The dilation seeds of this mask, begun anew unless they are of it; false when they cannot be made.
    bool seedsFor(GLuint mask, int size);
    // The next pass of the begun map's dilation seeds, once per call; its GPU time.
    int64_t advanceSeeds();
    // The bake reads the sub-mesh groups (a matched bake, or self-occlusion by part name).
    bool readsGroups(const BakeSettings& settings) const;
    // An ID map of this job reads the vertex colours.
    bool readsVertexColors(const BakeMapJob& job) const;
    // Runs `draw` and measures its GPU time.
    template <typename Draw>
    BakeSliceResult timed(Draw&& draw);

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    BakeRenderer* m_bake = nullptr;
    GBufferBuilder* m_gbuffer = nullptr;
    LayerTextures* m_textures = nullptr;
    DilationRenderer* m_dilation = nullptr;
    GbufferHook m_hook;

    int m_sizeOverride = 0;
    int m_queriedLimit = 0;

    // Per call.
    GLint m_drawFramebuffer = 0;
    GLint m_readFramebuffer = 0;
    GLint m_viewport[4] = {0, 0, 0, 0};

    // Scratch of the set being baked.
    int m_scratchSize = 0;
    GLuint m_supersample = 0;       // RGBA16F, render size
    GLuint m_coverage = 0;          // R8, bake size
    GLuint m_worldNormal = 0;       // RGBA16F, bake size: the world normal when not requested
    bool m_worldNormalDrawn = false;
    GLuint m_mapTarget = 0;         // the map's format, bake size: the target at factor 1
    GLenum m_mapTargetFormat = 0;
    int m_mapTargetSize = 0;

    // The begun map.
    bool m_mapOpen = false;
    BakeMapJob m_job;
    BakeSettings m_jobSettings;
    bool m_matchRequest = false;
    bool m_groupPrepared = false;
    // The surface planes asked for so far (of kPlaneSteps) for the map of m_planesSet and m_planesMap
    // on the surface the builder's count m_planesEntries names.
    static constexpr int kPlaneSteps = 3;
    int m_planeStep = 0;
    int m_planesSet = -1;
    BakedMap m_planesMap = BakedMap::Normal;
    uint64_t m_planesEntries = 0;
    int m_hierarchyUploads = 0; // the bake renderer's count when the map began

    // The dilation seeds of the coverage of the set being baked, built a pass per call while the
    // map is drawn; the G-buffer entries built when they began.
    DilationRenderer::JfaSeeds m_seeds;
    uint64_t m_seedsEntries = 0;
    bool m_seedPassDue = false;

    // Work of the G-buffer surface it was read from.
    BakeSliceWork m_work;
    int m_workSet = -1;
    GLuint m_workMask = 0;
};

} // namespace tsln::render
