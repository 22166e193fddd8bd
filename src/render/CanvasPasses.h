#pragma once

#include "model/GradientStop.h"
#include "render/GradientPreviewParams.h"
#include "render/MeshRenderer.h"
#include "render/PassSources.h"

#include <QImage>
#include <QtGui/qopengl.h>

#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// The renderer's full-canvas passes that render something other than the layer stack: a texture
// set's final tangent-space normal, the gradient tool's ramp and its preview pass, and the
// off-screen capture of the shaded view. Owns their programs, the 1 x 1 stand-in textures for missing
// inputs, the ramp and the two cached output textures.
class CanvasPasses
{
public:
    using GradientPreviewParams = render::GradientPreviewParams;

    static constexpr int kDefaultResolution = 1024;

    explicit CanvasPasses(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl) {}
    CanvasPasses(const CanvasPasses&) = delete;
    CanvasPasses& operator=(const CanvasPasses&) = delete;

    // Builds the programs, the stand-in textures and the black-to-white ramp; the context must be current.
    void initialize();
    void shutdown();

    // The set's final normal (baked, painted Normal and Height composed as the viewport shades them)
    // in an RGBA16F texture of res x res, shared by all sets; res < 1 means the set's resolution, or
    // 1024 when that is below 1. 0 on failure, never a texture that was not written.
    GLuint composeFinalNormal(const PassSources& sources, int set, int res);
    // The final normal as a res x res RGBA64 image; res <= 0 means the store's canvas resolution.
    // Null on failure.
    QImage readFinalNormal(const PassSources& sources, int set, int res);

    void setGradientRamp(const std::vector<GradientStop>& stops);
    // The gradient over the set's active layer channel at the set's resolution; 0 on failure.
    GLuint applyGradientPreview(const PassSources& sources, int set, const GradientPreviewParams& params);
    // applyGradientPreview read back as RGBA8 at the store's canvas resolution; null on failure.
    QImage renderGradientImage(const PassSources& sources, int set, const GradientPreviewParams& params);

    // The shaded view rendered off-screen at width x height, first row at the top of the view,
    // transparent background, without selection overlay and wireframe. Null when a size is not
    // positive or beyond the driver's limits, or the framebuffer cannot be made complete.
    QImage captureView(MeshRenderer* meshRenderer, const MeshRenderer::FrameInputs& inputs, int width, int height);

    GLuint normalComposeProgram() const { return m_normalProgram; }
    GLuint gradientProgram() const { return m_gradientProgram; }
    GLuint gradientRampTex() const { return m_rampTex; }
    GLuint finalNormalTex() const { return m_finalNormalTex; }
    int finalNormalSize() const { return m_finalNormalSize; }
    GLuint gradientPreviewTex() const { return m_previewTex; }
    int gradientPreviewSize() const { return m_previewSize; }
    GLuint flatNormalTex() const { return m_flatNormalTex; }
    GLuint greyTex() const { return m_greyTex; }
    GLuint whiteTex() const { return m_whiteTex; }
    GLuint zeroTex() const { return m_zeroTex; }

private:
    enum GradientUniform {
        kP0, kP1, kInvSize, kType, kHasSelection, kMode, kWorldA, kWorldB, kBlendMode, kOpacity,
        kSymEnabled, kSymAxis, kSymPlane, kDestDecoded, kGradientUniformCount
    };

    GLuint makeTexel(const unsigned char rgba[4]);

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    GLuint m_normalProgram = 0;
    GLint m_normalInvSize = -1;
    GLint m_normalHeightDepth = -1;
    GLuint m_gradientProgram = 0;
    GLint m_gradientLoc[kGradientUniformCount] = {};
    // Trilinear without anisotropy for the final normal's inputs: an anisotropic filter may blur a
    // full-canvas pass whose footprint is exactly one texel, and the export must get each texel's own normal.
    GLuint m_normalSampler = 0;
    GLuint m_flatNormalTex = 0;
    GLuint m_greyTex = 0;
    GLuint m_whiteTex = 0;
    GLuint m_zeroTex = 0;
    GLuint m_rampTex = 0;
    GLuint m_finalNormalTex = 0;
    int m_finalNormalSize = 0;
    GLuint m_previewTex = 0;
    int m_previewSize = 0;
};

} // namespace tsln::render
