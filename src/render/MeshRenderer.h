#pragma once

#include "mesh/Mesh.h"
#include "model/Project.h"
#include "render/MeshFrameInputs.h"

#include <QMatrix4x4>
#include <QVector3D>
#include <QVector4D>
#include <qopengl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln::render {

// Draws the paint mesh with its shading, debug view modes and overlays (wireframe, brush cursor,
// symmetry plane and line) into the framebuffer a frame names. Owns only its own GL objects: every
// document texture it samples arrives per frame as an id in FrameInputs.
class MeshRenderer : public MeshFrameTypes
{
public:
    static constexpr int kRingSegments = 64;

    // Whether the mesh shader's colour in `viewMode` reads the sampler unit; a unit it does not
    // read holds its neutral texture while the mesh is drawn.
    static bool unitShown(int unit, int viewMode);

    // std140 uniform blocks: these byte layouts are what the shaders read.

    // Block PushConstants, binding 0 (the wireframe reads its leading viewProj).
    struct MeshUboData
    {
        float viewProj[16];
        float model[16];
        float viewPos[4];
        float viewModeData[4]; // view mode, AO mode, selection overlay, height depth
        float idHighlight[4];
        float selTint[4];
    };

    // Block LightingBlock, binding 3.
    struct LightingUboData
    {
        float lightDir[3][4];   // xyz direction, w intensity
        float lightColor[3][4]; // rgb colour, w enabled
        float ambientTop[4];    // w ambient strength
        float ambientBottom[4];
        float misc[4]; // x exposure EV
    };

    // Block RingData, binding 2.
    struct RingData
    {
        float viewProj[16];
        float center[4]; // w radius
        float normal[4];
        float color[4];
    };

    // Block AlphaCursor, binding 2.
    struct AlphaCursor
    {
        float viewProj[16];
        float centerW[4];
        float params[4]; // radius px, rotation rad, logical width, logical height
        float tintOpacity[4];
    };

    // Block SymGizmoData, binding 2; also used by the symmetry line.
    struct SymGizmoData
    {
        float viewProj[16];
        float center[4]; // w half extent
        float axis[4];   // w 1 for an axis line
        float color[4];
    };

    static constexpr GLuint kMeshUboBinding = 0;
    static constexpr GLuint kOverlayUboBinding = 2;
    static constexpr GLuint kLightingUboBinding = 3;
    // Byte offsets of the per-set AO mode and height depth inside MeshUboData.
    static constexpr GLintptr kAoModeOffset = 148;
    static constexpr GLintptr kHeightDepthOffset = 156;

    explicit MeshRenderer(QOpenGLFunctions_4_5_Core* functions);
    ~MeshRenderer();
    MeshRenderer(const MeshRenderer&) = delete;
    MeshRenderer& operator=(const MeshRenderer&) = delete;

    // Creates every GL object; the context must be current. Does nothing when already initialised.
    void initialize();
    // Deletes every GL object; the held mesh and its pending flag stay as they are.
    void shutdown();
    bool isInitialized() const { return m_initialized; }

    // Holds `mesh` (may be empty) and uploads it on the next frame. No GL call.
    void setMesh(std::shared_ptr<const Mesh> mesh);
    // Uploads the held mesh when one is pending. A mesh without vertices or indices, or one whose
    // vertex or index array is larger than a GL buffer can be given, draws nothing (with a warning
    // for the size).
    void uploadMeshIfPending();
    bool uploadPending() const { return m_uploadPending; }

    // Draws one frame into inputs.targetFramebuffer (or defaultFramebuffer). Leaves that framebuffer
    // bound, depth testing and back-face culling on.
    void render(const FrameInputs& inputs);

    // Read by the depth prepass of the UV projection passes, which draws the same mesh.
    GLuint meshVertexArray() const { return m_meshVao; }
    GLsizei indexCount() const { return m_indexCount; }
    // Changes at every upload (never 0, unique in the process): a pass that keeps what it drew from
    // the mesh draws it again when this differs.
    uint64_t meshGeneration() const { return m_meshGeneration; }

private:
    void uploadMeshUbo(const FrameInputs& inputs);
    void uploadLightingUbo(const LightingConfig& lighting);
    void bindPbrTextures(const PbrTextures& ids, int viewMode);
    void bindGradientPreview(const FrameInputs& inputs, int materialIndex);
    bool subMeshVisible(const Mesh::SubMesh& sub, const FrameInputs& inputs) const;
    void drawSubMesh(const Mesh::SubMesh& sub);
    void drawMeshPass(const FrameInputs& inputs);
    void drawWireframePass(const FrameInputs& inputs);
    void drawRingPass(const FrameInputs& inputs);
    void drawAlphaCursorPass(const FrameInputs& inputs);
    void drawGizmoPass(const FrameInputs& inputs);
    void drawSymmetryLinePass(const FrameInputs& inputs);
    void setWideLines(bool wide);

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    std::shared_ptr<const Mesh> m_mesh;
    bool m_uploadPending = false;

    GLuint m_meshProgram = 0;
    GLuint m_ringProgram = 0;
    GLuint m_alphaCursorProgram = 0;
    GLuint m_wireframeProgram = 0;
    GLuint m_symGizmoProgram = 0;
    GLuint m_symLineProgram = 0;

    GLuint m_symUbo = 0;
    GLuint m_lineVao = 0;
    GLuint m_lineVbo = 0;
    size_t m_lineCapacityPoints = 0;
    GLuint m_meshVao = 0;
    GLuint m_overlayVao = 0;
    GLuint m_meshVbo = 0;
    GLuint m_meshIbo = 0;
    GLuint m_meshUbo = 0;
    GLuint m_ringUbo = 0;
    GLuint m_alphaCursorUbo = 0;
    GLuint m_lightingUbo = 0;
    GLsizei m_indexCount = 0;
    uint64_t m_meshGeneration;
    std::array<GLuint, kPbrTextureCount> m_fallbackTextures{};
    GLuint m_transparentFallback = 0;
    // Wide lines are an error in forward-compatible core contexts; the symmetry line then stays 1 px.
    bool m_wideLinesSupported = false;
    bool m_initialized = false;
};

static_assert(sizeof(MeshRenderer::MeshUboData) == 192, "std140 block PushConstants");
static_assert(offsetof(MeshRenderer::MeshUboData, model) == 64);
static_assert(offsetof(MeshRenderer::MeshUboData, viewPos) == 128);
static_assert(offsetof(MeshRenderer::MeshUboData, viewModeData) == 144);
static_assert(offsetof(MeshRenderer::MeshUboData, viewModeData) + 4 == MeshRenderer::kAoModeOffset);
static_assert(offsetof(MeshRenderer::MeshUboData, viewModeData) + 12 == MeshRenderer::kHeightDepthOffset);
static_assert(offsetof(MeshRenderer::MeshUboData, idHighlight) == 160);
static_assert(offsetof(MeshRenderer::MeshUboData, selTint) == 176);

static_assert(sizeof(MeshRenderer::LightingUboData) == 144, "std140 block LightingBlock");
static_assert(offsetof(MeshRenderer::LightingUboData, lightColor) == 48);
static_assert(offsetof(MeshRenderer::LightingUboData, ambientTop) == 96);
static_assert(offsetof(MeshRenderer::LightingUboData, ambientBottom) == 112);
static_assert(offsetof(MeshRenderer::LightingUboData, misc) == 128);

static_assert(sizeof(MeshRenderer::RingData) == 112, "std140 block RingData");
static_assert(offsetof(MeshRenderer::RingData, center) == 64);
static_assert(offsetof(MeshRenderer::RingData, normal) == 80);
static_assert(offsetof(MeshRenderer::RingData, color) == 96);

static_assert(sizeof(MeshRenderer::AlphaCursor) == 112, "std140 block AlphaCursor");
static_assert(offsetof(MeshRenderer::AlphaCursor, centerW) == 64);
static_assert(offsetof(MeshRenderer::AlphaCursor, params) == 80);
static_assert(offsetof(MeshRenderer::AlphaCursor, tintOpacity) == 96);

static_assert(sizeof(MeshRenderer::SymGizmoData) == 112, "std140 block SymGizmoData");
static_assert(offsetof(MeshRenderer::SymGizmoData, center) == 64);
static_assert(offsetof(MeshRenderer::SymGizmoData, axis) == 80);
static_assert(offsetof(MeshRenderer::SymGizmoData, color) == 96);

// The symmetry line points are uploaded as a tightly packed array of three floats.
static_assert(sizeof(QVector3D) == 12);

} // namespace tsln::render
