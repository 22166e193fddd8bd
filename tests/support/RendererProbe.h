#pragma once

#include "renderer/Renderer.h"
#include "renderer/RendererStages.h"

namespace tsln::test {

// The one door of tests and benches to the renderer's stages, coordinators and frame state, which
// the renderer keeps to itself. Set-up and inspection only: what the application does goes through
// the renderer's own operations.
class RendererProbe
{
public:
    explicit RendererProbe(render::Renderer& renderer) : m_renderer(renderer), m_stages(*renderer.m_stages) {}

    // Frame steps the renderer's own frame runs, one at a time.
    void populatePbrTextures(render::MeshFrameTypes::FrameInputs& fi) { m_renderer.populatePbrTextures(fi); }
    void completeDocumentInputs(render::MeshFrameTypes::FrameInputs& fi) { m_renderer.completeDocumentInputs(fi); }
    void runCompositeEpisode(const render::MeshFrameTypes::FrameInputs& inputs)
    {
        m_renderer.runCompositeEpisode(inputs);
    }
    void ensureGbufferForSet(int set, int resolution) { m_renderer.ensureGbufferForSet(set, resolution); }

    render::FrameState& frameState() { return m_stages.frameState; }
    render::MeshRenderer& meshRenderer() { return m_stages.meshRenderer; }
    render::GBufferBuilder& gbufferBuilder() { return m_stages.gbufferBuilder; }
    render::GBufferBuilder& bakeSurfaces() { return m_stages.bakeSurfaces; }
    const render::MeshPaintBvh& paintBvh() const { return m_stages.paintBvh; }
    render::MaskRenderer& maskRenderer() { return m_stages.maskRenderer; }
    render::MaskEvaluationCoordinator& maskEvaluationCoordinator() { return m_stages.maskEvaluationCoordinator; }
    render::BakeRenderer& bakeRenderer() { return m_stages.bakeRenderer; }
    render::BakeCoordinator& bakeCoordinator() { return m_stages.bakeCoordinator; }
    render::PaintRenderer& paintRenderer() { return m_stages.paintRenderer; }
    render::PaintCoordinator& paintCoordinator() { return m_stages.paintCoordinator; }
    render::LayerTextures& layerTextures() { return m_stages.layerTextures; }
    render::TextureTransfer& textureTransfer() { return m_stages.textureTransfer; }
    render::HistogramBuilder& histogramBuilder() { return m_stages.histogramBuilder; }
    render::CanvasPasses& canvasPasses() { return m_stages.canvasPasses; }
    render::CompositeCoordinator& compositeCoordinator() { return m_stages.compositeCoordinator; }
    render::FrameBudget& frameBudget() { return m_stages.frameBudget; }
    render::UvProjectionPasses& uvProjectionPasses() { return m_stages.uvProjectionPasses; }
    render::tiles::PboRing* uploadRing() const { return m_stages.uploadRing.get(); }

    // What the renderer keeps to itself but tests check: whether it is initialised, the high-poly
    // mesh it was handed, its GL functions, its sampler and resolutions, how often it cut the
    // symmetry line, the active set's UV coverage, frame timing, the upload ring's slot size and the
    // names of GL debug message types.
    bool isInitialized() const { return m_renderer.isInitialized(); }
    const std::shared_ptr<const Mesh>& highPolyMesh() const { return m_renderer.highPolyMesh(); }
    QOpenGLFunctions_4_5_Core* functions() const { return m_renderer.functions(); }
    GLuint sampler() const { return m_renderer.sampler(); }
    int lastResolution() const { return m_renderer.lastResolution(); }
    int tileListResolution() const { return m_renderer.tileListResolution(); }
    int symmetryLineCutCount() const { return m_renderer.symmetryLineCutCount(); }
    QImage uvCoverageMask() const { return m_renderer.uvCoverageMask(); }
    void setTimingEnabled(bool enabled) { m_renderer.setTimingEnabled(enabled); }
    static uint64_t uploadRingSlotBytes() { return render::Renderer::uploadRingSlotBytes(); }
    static const char* debugTypeName(GLenum type) { return render::Renderer::debugTypeName(type); }

private:
    render::Renderer& m_renderer;
    render::RendererStages& m_stages;
};

} // namespace tsln::test
