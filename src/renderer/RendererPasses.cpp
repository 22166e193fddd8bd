// The renderer's own passes: forwards to the canvas and UV projection stages with the renderer's
// document, store and stages, and the frame steps that run the gradient preview and a requested capture.
#include "renderer/Renderer.h"
#include "renderer/RendererStages.h"

#include "model/Project.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace tsln::render {

// Gathers plain pointers to the document, the mesh and the stages; nothing is owned or copied. It
// is built again for each call, so a pass sees the project and mesh that are set at that moment
// and should not keep the bundle beyond the call.
PassSources Renderer::passSources()
{
    PassSources sources;
    sources.project = m_project;
    sources.store = &m_stages->layerTextures;
    sources.gbuffer = &m_stages->gbufferBuilder;
    sources.mesh = m_mesh;
    sources.meshRenderer = &m_stages->meshRenderer;
    sources.paintRenderer = &m_stages->paintRenderer;
    return sources;
}

GLuint Renderer::composeFinalNormal(int set, int res)
{
    return m_stages->canvasPasses.composeFinalNormal(passSources(), set, res);
}

// Brings the composites up to date first, or the image could show the layers as they were before
// the latest edits. composeFinalNormal takes no such step and works from the composites as they
// stand.
QImage Renderer::readFinalNormal(int set, int res)
{
    ensureCompositeUpToDate();
    return m_stages->canvasPasses.readFinalNormal(passSources(), set, res);
}

void Renderer::setGradientRamp(const std::vector<GradientStop>& stops)
{
    m_stages->canvasPasses.setGradientRamp(stops);
}

GLuint Renderer::applyGradientPreview(int set, const GradientPreviewParams& params)
{
    return m_stages->canvasPasses.applyGradientPreview(passSources(), set, params);
}

QImage Renderer::renderGradientImage(int set, const GradientPreviewParams& params)
{
    return m_stages->canvasPasses.renderGradientImage(passSources(), set, params);
}

QImage Renderer::captureView(const FrameInputs& inputs, int width, int height)
{
    return m_stages->canvasPasses.captureView(&m_stages->meshRenderer, inputs, width, height);
}

bool Renderer::runUvProjectionPass(const UvProjectionPass& pass)
{
    return m_stages->uvProjectionPasses.runUvProjectionPass(passSources(), pass);
}

QImage Renderer::renderReprojectImage(int set, const QImage& image, const QMatrix4x4& viewProj,
                                      const QVector3D& camPos, bool through, float normalAngleDeg)
{
    return m_stages->uvProjectionPasses.renderReprojectImage(passSources(), set, image, viewProj, camPos,
                                                             through, normalAngleDeg);
}

std::vector<uint8_t> Renderer::gpuPolygonSelectionMask(int set, const std::vector<QPointF>& polygon,
                                                       const QMatrix4x4& viewProj, const QVector3D& camPos,
                                                       bool selectThrough, bool symEnabled, int symAxis,
                                                       float symPlane)
{
    return m_stages->uvProjectionPasses.gpuPolygonSelectionMask(passSources(), set, polygon, viewProj, camPos,
                                                                selectThrough, symEnabled, symAxis, symPlane);
}

// The stencil is stored in the paint renderer, the same object that passSources hands to the
// canvas and projection passes.
void Renderer::setStencilTexture(const QImage& image)
{
    m_stages->paintRenderer.setStencilTexture(image);
}

void Renderer::setStencilParams(float centreX, float centreY, float scale, float rotation, float baseWidth,
                                float baseHeight, float viewportWidth, float viewportHeight)
{
    m_stages->paintRenderer.setStencilParams(centreX, centreY, scale, rotation, baseWidth, baseHeight,
                                             viewportWidth, viewportHeight);
}

// Turns the gradient fields of the frame inputs into pass parameters and writes the resulting
// texture back into the same inputs for the later steps of the frame. When the preview is
// inactive, or the mesh or project is missing, the output fields keep their values.
void Renderer::runGradientPreview(FrameInputs& inputs)
{
    if (!inputs.gradientPreviewActive || !m_mesh || !m_project)
        return;
    GradientPreviewParams params;
    params.mode = inputs.gradientMode;
    for (int k = 0; k < 3; ++k) {
        params.a[k] = inputs.gradientPointA[size_t(k)];
        params.b[k] = inputs.gradientPointB[size_t(k)];
    }
    params.type = inputs.gradientType;
    params.blendMode = inputs.gradientBlendMode;
    params.opacity = inputs.gradientOpacity;
    // The set index is stored beside the texture, so whoever shows the preview can tell which set
    // it belongs to.
    const int set = m_project->activeTextureSetIndex;
    inputs.gradientPreviewTex = applyGradientPreview(set, params);
    inputs.gradientPreviewSet = set;
}

// Only records the wish; the image is rendered by runRequestedCapture. A second request made
// before that replaces the mode and scale of the first.
void Renderer::requestCapture(int viewMode, int scale)
{
    m_captureRequested = true;
    m_captureViewMode = viewMode;
    m_captureScale = scale;
}

// Moves the image out and leaves a null one behind, so a second call without a new capture returns
// a null image. It also cancels a request that has not run yet.
QImage Renderer::takeCapturedImage()
{
    m_captureRequested = false;
    return std::exchange(m_capturedImage, QImage());
}

void Renderer::runRequestedCapture(const FrameInputs& inputs)
{
    if (!m_captureRequested)
        return;
    // Cleared before rendering, so a capture that fails is not tried again on each following
    // frame.
    m_captureRequested = false;
    // The view mode is changed on a copy, which leaves the frame's own inputs as they were.
    FrameInputs capture = inputs;
    capture.viewMode = m_captureViewMode;
    // The sizes are multiplied in 64 bits because the product may not fit an int. A width of 1920
    // at scale 2 gives 3840 and is captured; at scale 2000000 it gives 3840000000, above the limit
    // of 2147483647, and the result is a null image.
    const int64_t width = int64_t(m_captureScale) * inputs.viewportWidth;
    const int64_t height = int64_t(m_captureScale) * inputs.viewportHeight;
    const int64_t limit = std::numeric_limits<int>::max();
    // A size that does not even fit an int is beyond every limit: the capture fails with a null image.
    m_capturedImage = width > limit || height > limit ? QImage() : captureView(capture, int(width), int(height));
}

} // namespace tsln::render
