/*
 * Draws the mesh and its overlays into one framebuffer: shaded surface, wireframe, brush cursor,
 * then symmetry gizmo and lines. initialize creates the GL objects, setMesh only stores a mesh,
 * and render uploads it at the start of the next frame and runs the passes in a fixed order. The
 * passes share the depth buffer, the mesh uniform block and a baseline GL state set by render,
 * which each pass has to leave as it found it. A pass whose program is 0 skips itself, so the
 * others still draw.
 */
#include "render/MeshRenderer.h"

#include "render/GlBufferSize.h"
#include "render/GlShaderUtil.h"
#include "render/PixelStoreScope.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QtDebug>

#include <atomic>
#include <cstring>

namespace tsln::render {
namespace {

// RGBA bytes of the 1 x 1 texture bound in place of each missing texture of units 0..16: the neutral
// value of the slot, so a texture set without a channel shades as if the channel held its default.
constexpr unsigned char kWhite[4] = {255, 255, 255, 255};
constexpr unsigned char kGrey[4] = {128, 128, 128, 255};
constexpr unsigned char kBlack[4] = {0, 0, 0, 255};
// Under the usual mapping of 0..255 to -1..1 this is about (0, 0, 1): 128 gives 0.004 and 255
// gives 1.
constexpr unsigned char kFlatNormal[4] = {128, 128, 255, 255};
// Only for the gradient preview unit, where alpha 0 stands for no preview.
constexpr unsigned char kTransparentTexel[4] = {0, 0, 0, 0};

// Indexed by texture unit, so the order must follow PbrUnit: entry 3 stands in for kUnitNormal,
// entry 16 for kUnitSelection.
constexpr const unsigned char* kFallbackTexels[MeshRenderer::kPbrTextureCount] = {
    kWhite,      // base colour
    kGrey,       // roughness
    kBlack,      // metallic
    kFlatNormal, // painted normal
    kBlack,      // baked position
    kFlatNormal, // baked world normal
    kGrey,       // baked curvature
    kWhite,      // baked AO
    kBlack,      // baked thickness
    kFlatNormal, // baked tangent normal
    kBlack,      // active layer mask
    kBlack,      // emissive
    kWhite,      // painted AO
    kWhite,      // opacity
    kGrey,       // height
    kBlack,      // material ID
    kWhite,      // selection
};

void copyMatrix(const QMatrix4x4& m, float out[16])
{
    std::memcpy(out, m.constData(), 16 * sizeof(float)); // column-major, as GLSL expects
}

void setVec4(float out[4], float x, float y, float z, float w)
{
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

void setVec4(float out[4], const QVector3D& v, float w)
{
    setVec4(out, v.x(), v.y(), v.z(), w);
}

void setVec4(float out[4], const QVector4D& v)
{
    setVec4(out, v.x(), v.y(), v.z(), v.w());
}

GLuint makeSolidTexture(QOpenGLFunctions_4_5_Core* gl, const unsigned char rgba[4])
{
    GLuint texture = 0;
    gl->glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    gl->glTextureStorage2D(texture, 1, GL_RGBA8, 1, 1);
    {
        // A bound unpack buffer or leftover skips would make GL read the texel from elsewhere.
        const PixelStoreScope store(gl, PixelStoreScope::Direction::Unpack, 4);
        gl->glTextureSubImage2D(texture, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    }
    gl->glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTextureParameteri(texture, GL_TEXTURE_WRAP_S, GL_REPEAT);
    gl->glTextureParameteri(texture, GL_TEXTURE_WRAP_T, GL_REPEAT);
    return texture;
}

GLuint makeUniformBuffer(QOpenGLFunctions_4_5_Core* gl, GLsizeiptr size)
{
    GLuint buffer = 0;
    gl->glCreateBuffers(1, &buffer);
    // The storage is immutable: its size is fixed for good, and the dynamic flag is what permits
    // the later writes through glNamedBufferSubData.
    gl->glNamedBufferStorage(buffer, size, nullptr, GL_DYNAMIC_STORAGE_BIT);
    return buffer;
}

// Copies the struct byte for byte, so T must match the layout of the shader's uniform block and be
// no larger than the size the buffer was made with.
template <typename T>
void writeBuffer(QOpenGLFunctions_4_5_Core* gl, GLuint buffer, const T& data)
{
    gl->glNamedBufferSubData(buffer, 0, sizeof(T), &data);
}

// Source-over blending for one overlay pass; puts back whatever blend state was there before.
class ScopedAlphaBlend
{
public:
    explicit ScopedAlphaBlend(QOpenGLFunctions_4_5_Core* gl)
        : m_gl(gl)
    {
        m_wasEnabled = gl->glIsEnabled(GL_BLEND);
        // glBlendFunc below overwrites the colour and the alpha factors together, so all four have
        // to be saved.
        gl->glGetIntegerv(GL_BLEND_SRC_RGB, &m_srcRgb);
        gl->glGetIntegerv(GL_BLEND_DST_RGB, &m_dstRgb);
        gl->glGetIntegerv(GL_BLEND_SRC_ALPHA, &m_srcAlpha);
        gl->glGetIntegerv(GL_BLEND_DST_ALPHA, &m_dstAlpha);
        gl->glEnable(GL_BLEND);
        gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    ~ScopedAlphaBlend()
    {
        m_gl->glBlendFuncSeparate(GLenum(m_srcRgb), GLenum(m_dstRgb), GLenum(m_srcAlpha), GLenum(m_dstAlpha));
        if (!m_wasEnabled)
            m_gl->glDisable(GL_BLEND);
    }
    ScopedAlphaBlend(const ScopedAlphaBlend&) = delete;
    ScopedAlphaBlend& operator=(const ScopedAlphaBlend&) = delete;

private:
    QOpenGLFunctions_4_5_Core* m_gl;
    GLboolean m_wasEnabled = GL_FALSE;
    GLint m_srcRgb = GL_ONE;
    GLint m_dstRgb = GL_ZERO;
    GLint m_srcAlpha = GL_ONE;
    GLint m_dstAlpha = GL_ZERO;
};

// Sets depth testing for one pass and restores the previous setting.
class ScopedDepthTest
{
public:
    ScopedDepthTest(QOpenGLFunctions_4_5_Core* gl, bool enable)
        : m_gl(gl)
        , m_wasEnabled(gl->glIsEnabled(GL_DEPTH_TEST))
    {
        // The previous setting was read in the initialiser list, before this changes it.
        if (enable)
            gl->glEnable(GL_DEPTH_TEST);
        else
            gl->glDisable(GL_DEPTH_TEST);
    }
    ~ScopedDepthTest()
    {
        if (m_wasEnabled)
            m_gl->glEnable(GL_DEPTH_TEST);
        else
            m_gl->glDisable(GL_DEPTH_TEST);
    }
    ScopedDepthTest(const ScopedDepthTest&) = delete;
    ScopedDepthTest& operator=(const ScopedDepthTest&) = delete;

private:
    QOpenGLFunctions_4_5_Core* m_gl;
    GLboolean m_wasEnabled;
};

// Every renderer's uploads draw from one count, so that two renderers' meshes never share a
// generation.
uint64_t nextMeshGeneration()
{
    static std::atomic<uint64_t> last{0};
    // Counting starts at 1, so 0 is never handed out, and the atomic increment keeps the numbers
    // unique across threads too.
    return ++last;
}

} // namespace

MeshRenderer::MeshRenderer(QOpenGLFunctions_4_5_Core* functions)
    : m_gl(functions), m_meshGeneration(nextMeshGeneration())
{
}

// The GL names are plain integers, so destruction frees none of them. Call shutdown first, while
// the context is current.
MeshRenderer::~MeshRenderer() = default;

// Needs the context of the given functions to be current. A second call does nothing until
// shutdown has run.
void MeshRenderer::initialize()
{
    if (m_initialized || !m_gl)
        return;
    QOpenGLFunctions_4_5_Core* gl = m_gl;

    m_meshProgram = glutil::buildGraphicsProgram(gl, ":/shaders/pbr.vert", ":/shaders/pbr.frag", "mesh");
    m_ringProgram =
        glutil::buildGraphicsProgram(gl, ":/shaders/cursor_ring.vert", ":/shaders/cursor_ring.frag", "ring");
    m_alphaCursorProgram = glutil::buildGraphicsProgram(gl, ":/shaders/cursor_alpha.vert",
                                                        ":/shaders/cursor_alpha.frag", "cursor_alpha");
    m_wireframeProgram =
        glutil::buildGraphicsProgram(gl, ":/shaders/wireframe.vert", ":/shaders/wireframe.frag", "wireframe");
    m_symGizmoProgram =
        glutil::buildGraphicsProgram(gl, ":/shaders/sym_gizmo.vert", ":/shaders/sym_gizmo.frag", "sym_gizmo");
    // Uses the gizmo's fragment shader, which is why the line pass fills the same SymGizmoData
    // block.
    m_symLineProgram =
        glutil::buildGraphicsProgram(gl, ":/shaders/sym_line.vert", ":/shaders/sym_gizmo.frag", "sym_line");

    // No attribute is enabled on the overlay array. The core profile refuses to draw without a
    // bound vertex array, so the overlay passes bind this one and leave it to their vertex shaders
    // to place the vertices.
    gl->glCreateVertexArrays(1, &m_overlayVao);
    gl->glCreateVertexArrays(1, &m_lineVao);
    gl->glCreateBuffers(1, &m_lineVbo);
    m_lineCapacityPoints = 0;
    gl->glEnableVertexArrayAttrib(m_lineVao, 0);
    gl->glVertexArrayAttribFormat(m_lineVao, 0, 3, GL_FLOAT, GL_FALSE, 0);
    gl->glVertexArrayAttribBinding(m_lineVao, 0, 0);
    // The buffer has no storage yet. The attachment goes by buffer name, so it still holds when
    // drawSymmetryLinePass allocates or enlarges the storage.
    gl->glVertexArrayVertexBuffer(m_lineVao, 0, m_lineVbo, 0, 3 * sizeof(float));

    // Mesh::Vertex: position, normal, uv, tangent on binding 0; the colour is not read.
    gl->glCreateVertexArrays(1, &m_meshVao);
    struct Attribute
    {
        GLuint location;
        GLint components;
        GLuint offset;
    };
    const Attribute attributes[] = {
        {0, 3, GLuint(offsetof(Mesh::Vertex, position))},
        {1, 3, GLuint(offsetof(Mesh::Vertex, normal))},
        {2, 2, GLuint(offsetof(Mesh::Vertex, uv))},
        {3, 4, GLuint(offsetof(Mesh::Vertex, tangent))},
    };
    for (const Attribute& a : attributes) {
        // All attributes read from binding 0, so uploadMeshIfPending only has to attach a new
        // buffer there; the formats set here stay valid for each later mesh.
        gl->glEnableVertexArrayAttrib(m_meshVao, a.location);
        gl->glVertexArrayAttribFormat(m_meshVao, a.location, a.components, GL_FLOAT, GL_FALSE, a.offset);
        gl->glVertexArrayAttribBinding(m_meshVao, a.location, 0);
    }

    m_meshUbo = makeUniformBuffer(gl, sizeof(MeshUboData));
    m_ringUbo = makeUniformBuffer(gl, sizeof(RingData));
    m_alphaCursorUbo = makeUniformBuffer(gl, sizeof(AlphaCursor));
    m_symUbo = makeUniformBuffer(gl, sizeof(SymGizmoData));
    m_lightingUbo = makeUniformBuffer(gl, sizeof(LightingUboData));

    GLint maxUnits = 0;
    gl->glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &maxUnits);
    // Only a warning: set-up carries on, and the passes run with the units there are.
    if (maxUnits < kRequiredTextureUnits) {
        qWarning("MeshRenderer: GL_MAX_TEXTURE_IMAGE_UNITS=%d < required %d (PBR mesh may render black on this GPU).",
                 maxUnits, kRequiredTextureUnits);
    }

    for (int unit = 0; unit < kPbrTextureCount; ++unit)
        m_fallbackTextures[unit] = makeSolidTexture(gl, kFallbackTexels[unit]);
    m_transparentFallback = makeSolidTexture(gl, kTransparentTexel);

    GLint contextFlags = 0;
    gl->glGetIntegerv(GL_CONTEXT_FLAGS, &contextFlags);
    GLfloat lineWidths[2] = {1.0f, 1.0f};
    gl->glGetFloatv(GL_ALIASED_LINE_WIDTH_RANGE, lineWidths);
    // A forward-compatible context rejects line widths above 1 with a GL error, whatever range the
    // driver reports, so both conditions are needed.
    m_wideLinesSupported = (contextFlags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT) == 0 && lineWidths[1] >= 2.0f;

    gl->glEnable(GL_DEPTH_TEST);
    gl->glDepthFunc(GL_LEQUAL);
    gl->glEnable(GL_CULL_FACE);
    m_initialized = true;
}

// Needs the context current. Names are set to 0 once deleted, so a second call deletes nothing,
// and the zero programs and index count stop the passes from drawing.
void MeshRenderer::shutdown()
{
    if (!m_gl)
        return;
    QOpenGLFunctions_4_5_Core* gl = m_gl;
    for (GLuint* program : {&m_meshProgram, &m_ringProgram, &m_alphaCursorProgram, &m_wireframeProgram,
                            &m_symGizmoProgram, &m_symLineProgram}) {
        if (*program)
            gl->glDeleteProgram(*program);
        *program = 0;
    }
    for (GLuint* vao : {&m_lineVao, &m_meshVao, &m_overlayVao}) {
        if (*vao)
            gl->glDeleteVertexArrays(1, vao);
        *vao = 0;
    }
    for (GLuint* buffer : {&m_symUbo, &m_lineVbo, &m_meshVbo, &m_meshIbo, &m_meshUbo, &m_ringUbo, &m_alphaCursorUbo,
                           &m_lightingUbo}) {
        if (*buffer)
            gl->glDeleteBuffers(1, buffer);
        *buffer = 0;
    }
    for (GLuint& texture : m_fallbackTextures) {
        if (texture)
            gl->glDeleteTextures(1, &texture);
        texture = 0;
    }
    if (m_transparentFallback)
        gl->glDeleteTextures(1, &m_transparentFallback);
    m_transparentFallback = 0;
    // The line buffer's storage went with its name; a stale capacity would make the line pass
    // write into a new buffer that has none.
    m_lineCapacityPoints = 0;
    m_indexCount = 0;
    m_initialized = false;
}

// Makes no GL call, so no context is needed here. Of several meshes set between two frames only
// the last is uploaded, and the shared pointer keeps it alive for the passes, which read its
// sub-meshes on each draw.
void MeshRenderer::setMesh(std::shared_ptr<const Mesh> mesh)
{
    m_mesh = std::move(mesh);
    m_uploadPending = true;
}

// Brings m_indexCount into line with m_mesh. render calls it before the passes, which rely on a
// positive count meaning that m_mesh is set and its buffers are filled.
void MeshRenderer::uploadMeshIfPending()
{
    if (!m_uploadPending || !m_gl || !m_initialized)
        return;
    // Cleared before the checks, so an empty or oversized mesh is turned down once and not tried
    // again each frame.
    m_uploadPending = false;
    // Changes for an empty or rejected mesh too, so the number never goes on standing for the mesh
    // before it.
    m_meshGeneration = nextMeshGeneration();
    if (!m_mesh || m_mesh->vertices.empty() || m_mesh->indices.empty()) {
        m_indexCount = 0;
        return;
    }
    // A mesh too large for one buffer is not drawn at all rather than drawn from a wrapped, shorter one.
    const uint64_t vertexBytes = uint64_t(m_mesh->vertices.size()) * sizeof(Mesh::Vertex);
    const uint64_t indexBytes = uint64_t(m_mesh->indices.size()) * sizeof(uint32_t);
    if (!glBufferSizeFits(vertexBytes, "MeshRenderer", "the vertex buffer") ||
        !glBufferSizeFits(indexBytes, "MeshRenderer", "the index buffer")) {
        m_indexCount = 0;
        return;
    }
    QOpenGLFunctions_4_5_Core* gl = m_gl;
    // Buffers made with glNamedBufferStorage cannot be resized, so a new mesh needs new names,
    // which must then be attached to the vertex array again.
    if (m_meshVbo)
        gl->glDeleteBuffers(1, &m_meshVbo);
    if (m_meshIbo)
        gl->glDeleteBuffers(1, &m_meshIbo);
    gl->glCreateBuffers(1, &m_meshVbo);
    gl->glCreateBuffers(1, &m_meshIbo);
    gl->glNamedBufferStorage(m_meshVbo, GLsizei(vertexBytes), m_mesh->vertices.data(), 0);
    gl->glNamedBufferStorage(m_meshIbo, GLsizei(indexBytes), m_mesh->indices.data(), 0);
    gl->glVertexArrayVertexBuffer(m_meshVao, 0, m_meshVbo, 0, sizeof(Mesh::Vertex));
    gl->glVertexArrayElementBuffer(m_meshVao, m_meshIbo);
    m_indexCount = GLsizei(m_mesh->indices.size());
}

void MeshRenderer::render(const FrameInputs& inputs)
{
    if (!m_initialized || !m_gl)
        return;
    QOpenGLFunctions_4_5_Core* gl = m_gl;
    uploadMeshIfPending();

    gl->glBindFramebuffer(GL_FRAMEBUFFER, inputs.targetFramebuffer ? inputs.targetFramebuffer
                                                                   : inputs.defaultFramebuffer);
    // With an empty size the viewport already set in GL stays in force.
    if (inputs.viewportWidth > 0 && inputs.viewportHeight > 0)
        gl->glViewport(0, 0, inputs.viewportWidth, inputs.viewportHeight);

    // The baseline of the passes. Several of them switch culling or depth testing off and then
    // simply on again without asking what was set, which is only right because both are enabled
    // here.
    gl->glEnable(GL_DEPTH_TEST);
    gl->glDepthFunc(GL_LEQUAL);
    gl->glEnable(GL_CULL_FACE);
    if (inputs.transparentBackground) {
        // Alpha 0 leaves the pixels that nothing covers transparent; the other branch clears to
        // opaque.
        gl->glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    } else {
        const auto& bg = inputs.lighting.backgroundColor;
        gl->glClearColor(bg[0], bg[1], bg[2], 1.0f);
    }
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // The mesh and wireframe passes read the same block, so it is written once, ahead of both, and
    // also when only the wireframe program is there to use it.
    if (m_indexCount > 0 && (m_meshProgram || (inputs.showWireframe && m_wireframeProgram)))
        uploadMeshUbo(inputs);
    // The surface goes first because it fills the depth buffer that the wireframe, the ring and,
    // if asked, the symmetry lines are tested against.
    drawMeshPass(inputs);
    drawWireframePass(inputs);
    drawRingPass(inputs);
    drawAlphaCursorPass(inputs);
    drawGizmoPass(inputs);
    drawSymmetryLinePass(inputs);
    gl->glUseProgram(0);
}

void MeshRenderer::uploadMeshUbo(const FrameInputs& inputs)
{
    MeshUboData data{};
    copyMatrix(inputs.viewProj, data.viewProj);
    // The model matrix is the identity, so the vertex positions are taken as world space.
    copyMatrix(QMatrix4x4(), data.model);
    setVec4(data.viewPos, inputs.cameraPos, 1.0f);
    // Packed as view mode, AO mode, selection overlay flag and height depth. The second and fourth
    // values are those of the frame; drawMeshPass overwrites them in the buffer for each texture
    // set when there are textures per set.
    setVec4(data.viewModeData, float(inputs.viewMode), float(inputs.aoBakeMode), inputs.selectionOverlay ? 1.0f : 0.0f,
            inputs.heightDepth);
    setVec4(data.idHighlight, inputs.idHighlightActive ? 1.0f : 0.0f, inputs.idHighlightColor.x(),
            inputs.idHighlightColor.y(), inputs.idHighlightColor.z());
    setVec4(data.selTint, inputs.selectionTint);
    writeBuffer(m_gl, m_meshUbo, data);
}

void MeshRenderer::uploadLightingUbo(const LightingConfig& lighting)
{
    LightingUboData data{};
    // The spare fourth components carry the scalars: intensity goes with the direction, and the
    // enabled flag, as 1 or 0, with the colour.
    for (int i = 0; i < 3; ++i) {
        const auto& light = lighting.lights[i];
        setVec4(data.lightDir[i], light.direction[0], light.direction[1], light.direction[2], light.intensity);
        setVec4(data.lightColor[i], light.color[0], light.color[1], light.color[2], light.enabled ? 1.0f : 0.0f);
    }
    setVec4(data.ambientTop, lighting.ambientTop[0], lighting.ambientTop[1], lighting.ambientTop[2],
            lighting.ambientStrength);
    setVec4(data.ambientBottom, lighting.ambientBottom[0], lighting.ambientBottom[1], lighting.ambientBottom[2], 0.0f);
    setVec4(data.misc, lighting.exposureEV, 0.0f, 0.0f, 0.0f);
    writeBuffer(m_gl, m_lightingUbo, data);
}

// Tells whether a unit needs its real texture in a view mode. In kViewBakedAO (10), unit 7 matches
// by mode and is shown, while emissive (unit 11) belongs to mode 13 and the shaded view, so it is
// not. kViewFlat has no unit of its own and keeps just the units marked kEveryMode.
bool MeshRenderer::unitShown(int unit, int viewMode)
{
    // By unit: the one debug view that shows it (kEveryMode: every mode reads it for the final
    // normal or the shading inputs; kNoMode: no debug view), and whether the shaded view reads it.
    constexpr int kEveryMode = -1, kNoMode = -2;
    struct Use
    {
        int mode;
        bool shaded;
    };
    static constexpr Use kUses[kPbrTextureCount] = {
        {kEveryMode, true},             // base colour
        {kEveryMode, true},             // roughness
        {kEveryMode, true},             // metallic
        {kEveryMode, true},             // painted normal
        {kViewBakedPosition, false},    // baked position
        {kViewBakedWorldNormal, false}, // baked world normal
        {kViewBakedCurvature, false},   // baked curvature
        {kViewBakedAO, true},           // baked AO
        {kViewBakedThickness, false},   // baked thickness
        {kEveryMode, true},             // baked tangent normal
        {kViewMask, false},             // active layer mask
        {kViewEmissive, true},          // emissive
        {kViewPaintedAO, true},         // painted AO
        {kViewOpacity, true},           // opacity
        {kEveryMode, true},             // height
        {kViewMaterialId, false},       // material ID
        {kNoMode, true},                // selection
    };
    static_assert(kPbrTextureCount == 17 && kUnitBakePosition == 4 && kUnitBakeNormalTangent == 9 &&
                      kUnitHeight == 14 && kUnitSelection == 16,
                  "kUses follows the order of the units");
    if (unit < 0 || unit >= kPbrTextureCount)
        return true;
    const Use use = kUses[unit];
    // Modes outside 1 to 18 count as shaded, so 0 and unknown values such as 25 get the same
    // units.
    const bool shaded = viewMode < kViewBaseColor || viewMode > kViewFinalNormal;
    return use.mode == kEveryMode || use.mode == viewMode || (use.shaded && shaded);
}

void MeshRenderer::bindPbrTextures(const PbrTextures& ids, int viewMode)
{
    // A software rasteriser reads every sampler the shader names for every fragment, in whichever
    // branch of the view mode it stands: a large map bound where the mode does not show it costs
    // what a shown one does (the shaded view of a set with every mesh map baked took five times as
    // long as one with none). Such units hold their small neutral texture.
    GLuint bound[kPbrTextureCount];
    for (int unit = 0; unit < kPbrTextureCount; ++unit)
        bound[unit] = ids[unit] && unitShown(unit, viewMode) ? ids[unit] : m_fallbackTextures[unit];
    // Sets units 0 to 16 in one call. Unit 17 is left alone, so bindGradientPreview has to be
    // called separately before a draw.
    m_gl->glBindTextures(0, kPbrTextureCount, bound);
}

// A negative material index means the mesh has no sub-meshes, and the preview then applies
// whatever set it belongs to. Otherwise only the matching set gets it, and the others get the
// transparent texel, so that a preview bound for one sub-mesh does not carry over to the next.
void MeshRenderer::bindGradientPreview(const FrameInputs& inputs, int materialIndex)
{
    const bool applies = inputs.gradientPreviewTex != 0 && (materialIndex < 0 || inputs.gradientPreviewSet == materialIndex);
    m_gl->glBindTextureUnit(kGradientPreviewUnit, applies ? inputs.gradientPreviewTex : m_transparentFallback);
}

bool MeshRenderer::subMeshVisible(const Mesh::SubMesh& sub, const FrameInputs& inputs) const
{
    if (sub.indexCount == 0)
        return false;
    // The size test comes first and guards the lookup: with two entries in setVisible, material 5
    // is visible without the list being read.
    return sub.materialIndex >= inputs.setVisible.size() || inputs.setVisible[sub.materialIndex];
}

void MeshRenderer::drawSubMesh(const Mesh::SubMesh& sub)
{
    // GL takes the start as a byte offset into the bound index buffer: firstIndex 300 becomes
    // 1200. It is widened before the multiplication so that large indices do not wrap in 32 bits.
    m_gl->glDrawElements(GL_TRIANGLES, GLsizei(sub.indexCount), GL_UNSIGNED_INT,
                         reinterpret_cast<const void*>(uintptr_t(sub.firstIndex) * sizeof(uint32_t)));
}

void MeshRenderer::drawMeshPass(const FrameInputs& inputs)
{
    if (!m_meshProgram || m_indexCount <= 0)
        return;
    QOpenGLFunctions_4_5_Core* gl = m_gl;
    gl->glBindBufferBase(GL_UNIFORM_BUFFER, kMeshUboBinding, m_meshUbo);
    uploadLightingUbo(inputs.lighting);
    gl->glBindBufferBase(GL_UNIFORM_BUFFER, kLightingUboBinding, m_lightingUbo);
    gl->glUseProgram(m_meshProgram);
    gl->glBindTextureUnit(kGradientPreviewUnit, m_transparentFallback);
    gl->glBindVertexArray(m_meshVao);

    const std::vector<Mesh::SubMesh>& subMeshes = m_mesh->subMeshes;
    if (subMeshes.empty()) {
        bindPbrTextures(inputs.pbrTextures, inputs.viewMode);
        bindGradientPreview(inputs, -1);
        gl->glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_INT, nullptr);
    } else {
        // Material 0 is a valid index, so boundMaterial alone cannot tell that nothing is bound
        // yet.
        bool haveBoundSet = false;
        uint32_t boundMaterial = 0;
        bool sharedTexturesBound = false;
        for (const Mesh::SubMesh& sub : subMeshes) {
            if (!subMeshVisible(sub, inputs))
                continue;
            const uint32_t material = sub.materialIndex;
            if (!inputs.pbrTexturesPerSet.empty()) {
                // Textures and the two per-set values change only when the material does, so
                // sub-meshes that follow each other with the same material share one binding.
                if (!haveBoundSet || material != boundMaterial) {
                    // A material beyond the list falls back to the active set's textures, and the
                    // AO mode and height depth below fall back to the frame's values, each by the
                    // length of its own list.
                    const bool known = material < inputs.pbrTexturesPerSet.size();
                    bindPbrTextures(known ? inputs.pbrTexturesPerSet[material] : inputs.pbrTextures,
                                    inputs.viewMode);
                    const float aoMode = float(material < inputs.aoBakeModePerSet.size()
                                                   ? inputs.aoBakeModePerSet[material]
                                                   : inputs.aoBakeMode);
                    const float depth = material < inputs.heightDepthPerSet.size() ? inputs.heightDepthPerSet[material]
                                                                                   : inputs.heightDepth;
                    // Patches two floats of the block and leaves the rest. GL keeps writes and
                    // draws in order, so earlier sub-meshes still draw with their own values; the
                    // next frame's uploadMeshUbo puts the frame's values back.
                    gl->glNamedBufferSubData(m_meshUbo, kAoModeOffset, sizeof(float), &aoMode);
                    gl->glNamedBufferSubData(m_meshUbo, kHeightDepthOffset, sizeof(float), &depth);
                    haveBoundSet = true;
                    boundMaterial = material;
                }
            } else if (!sharedTexturesBound) {
                // Without textures per set all sub-meshes use the same ones, so a single binding
                // serves the whole loop.
                bindPbrTextures(inputs.pbrTextures, inputs.viewMode);
                sharedTexturesBound = true;
            }
            bindGradientPreview(inputs, int(material));
            drawSubMesh(sub);
        }
    }
    gl->glBindVertexArray(0);
}

void MeshRenderer::drawWireframePass(const FrameInputs& inputs)
{
    if (!inputs.showWireframe || !m_wireframeProgram || m_indexCount <= 0)
        return;
    QOpenGLFunctions_4_5_Core* gl = m_gl;
    ScopedAlphaBlend blend(gl);
    gl->glEnable(GL_POLYGON_OFFSET_LINE);
    // The negative offset pulls the lines slightly towards the viewer, so they win the depth test
    // against the very triangles they outline.
    gl->glPolygonOffset(-1.0f, -1.0f);
    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    gl->glUseProgram(m_wireframeProgram);
    gl->glBindBufferBase(GL_UNIFORM_BUFFER, kMeshUboBinding, m_meshUbo);
    gl->glBindVertexArray(m_meshVao);
    if (m_mesh->subMeshes.empty()) {
        gl->glDrawElements(GL_TRIANGLES, m_indexCount, GL_UNSIGNED_INT, nullptr);
    } else {
        for (const Mesh::SubMesh& sub : m_mesh->subMeshes) {
            if (!subMeshVisible(sub, inputs))
                continue;
            drawSubMesh(sub);
        }
    }
    gl->glBindVertexArray(0);
    // The polygon mode is global state: left on lines, it would turn the filled strips of the
    // later passes and the next frame's mesh into outlines.
    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl->glDisable(GL_POLYGON_OFFSET_LINE);
}

void MeshRenderer::drawRingPass(const FrameInputs& inputs)
{
    if (!m_ringProgram || !inputs.cursorVisible)
        return;
    QOpenGLFunctions_4_5_Core* gl = m_gl;
    RingData data{};
    copyMatrix(inputs.viewProj, data.viewProj);
    setVec4(data.center, inputs.cursorPos, inputs.cursorRadius);
    setVec4(data.normal, inputs.cursorNormal, 0.0f);
    setVec4(data.color, 1.0f, 0.9f, 0.2f, 1.0f);
    writeBuffer(gl, m_ringUbo, data);
    gl->glBindBufferBase(GL_UNIFORM_BUFFER, kOverlayUboBinding, m_ringUbo);
    gl->glUseProgram(m_ringProgram);
    gl->glBindVertexArray(m_overlayVao);
    gl->glDisable(GL_CULL_FACE);
    gl->glDrawArrays(GL_LINE_LOOP, 0, kRingSegments);
    // Inner ring where the brush falloff begins, unless it sits on the outer ring or the centre.
    if (inputs.cursorHardness > 0.02f && inputs.cursorHardness < 0.98f) {
        // The same block is written again with a smaller radius; the outer ring, drawn before, is
        // not affected. A radius of 0.05 with hardness 0.65 puts the inner ring at 0.0325.
        data.center[3] = inputs.cursorHardness * inputs.cursorRadius;
        setVec4(data.color, 1.0f, 1.0f, 1.0f, 1.0f);
        writeBuffer(gl, m_ringUbo, data);
        gl->glDrawArrays(GL_LINE_LOOP, 0, kRingSegments);
    }
    gl->glEnable(GL_CULL_FACE);
    gl->glBindVertexArray(0);
}

// Draws the brush's alpha texture as a four-vertex strip at the cursor, on top of the ring.
// Without an alpha texture only the ring is seen.
void MeshRenderer::drawAlphaCursorPass(const FrameInputs& inputs)
{
    if (!inputs.cursorVisible || inputs.cursorAlphaTex == 0 || !m_alphaCursorProgram)
        return;
    QOpenGLFunctions_4_5_Core* gl = m_gl;
    AlphaCursor data{};
    copyMatrix(inputs.viewProj, data.viewProj);
    setVec4(data.centerW, inputs.cursorPos, 0.0f);
    // The radius is in pixels and travels with the logical viewport size, not with viewportWidth
    // and viewportHeight, which are in device pixels.
    setVec4(data.params, inputs.cursorRadiusPx, inputs.cursorAlphaRotation, inputs.viewportLogicalWidth,
            inputs.viewportLogicalHeight);
    setVec4(data.tintOpacity, 0.95f, 0.95f, 0.95f, 0.5f);
    writeBuffer(gl, m_alphaCursorUbo, data);
    gl->glBindBufferBase(GL_UNIFORM_BUFFER, kOverlayUboBinding, m_alphaCursorUbo);
    // Takes unit 0 from the mesh's base colour. That does no harm because the mesh pass is over
    // and binds its units anew each frame.
    gl->glBindTextureUnit(0, inputs.cursorAlphaTex);
    gl->glUseProgram(m_alphaCursorProgram);
    gl->glBindVertexArray(m_overlayVao);
    ScopedAlphaBlend blend(gl);
    // Without the depth test the stamp stays whole where the surface curves in front of it.
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDisable(GL_CULL_FACE);
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl->glEnable(GL_DEPTH_TEST);
    gl->glEnable(GL_CULL_FACE);
    gl->glBindVertexArray(0);
}

void MeshRenderer::drawGizmoPass(const FrameInputs& inputs)
{
    if (!m_symGizmoProgram || !inputs.showSymmetryGizmo)
        return;
    QOpenGLFunctions_4_5_Core* gl = m_gl;
    SymGizmoData data{};
    copyMatrix(inputs.viewProj, data.viewProj);
    setVec4(data.center, inputs.symmetryGizmoCenter, inputs.symmetryGizmoHalfExtent);
    // The fourth component tells the shader which shape is drawn; it must agree with the choice
    // between line and strip below.
    setVec4(data.axis, inputs.symmetryGizmoAxis, inputs.symmetryGizmoAxisLine ? 1.0f : 0.0f);
    setVec4(data.color, inputs.symmetryGizmoColor);
    writeBuffer(gl, m_symUbo, data);
    gl->glBindBufferBase(GL_UNIFORM_BUFFER, kOverlayUboBinding, m_symUbo);
    gl->glUseProgram(m_symGizmoProgram);
    gl->glBindVertexArray(m_overlayVao);
    ScopedAlphaBlend blend(gl);
    // The plane has to be seen from both sides, and its winding turns with the viewpoint.
    gl->glDisable(GL_CULL_FACE);
    {
        // Drawn over the mesh whatever the depth; with the test off GL writes no depth either, so
        // the symmetry lines drawn next are not hidden by the gizmo.
        ScopedDepthTest depth(gl, false);
        if (inputs.symmetryGizmoAxisLine)
            gl->glDrawArrays(GL_LINES, 0, 2);
        else
            gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    gl->glEnable(GL_CULL_FACE);
    gl->glBindVertexArray(0);
}

void MeshRenderer::drawSymmetryLinePass(const FrameInputs& inputs)
{
    if (!m_symLineProgram || inputs.symmetryLinePoints.empty())
        return;
    QOpenGLFunctions_4_5_Core* gl = m_gl;
    const std::vector<QVector3D>& points = inputs.symmetryLinePoints;
    const GLsizeiptr bytes = GLsizeiptr(points.size() * sizeof(QVector3D));
    // The storage only grows: 40 points after 10 allocate anew, and a later 12 reuse the room for
    // 40. Allocating anew keeps the buffer name, so m_lineVao needs no change.
    if (m_lineCapacityPoints < points.size()) {
        gl->glNamedBufferData(m_lineVbo, bytes, nullptr, GL_DYNAMIC_DRAW);
        m_lineCapacityPoints = points.size();
    }
    gl->glNamedBufferSubData(m_lineVbo, 0, bytes, points.data());

    SymGizmoData data{};
    copyMatrix(inputs.viewProj, data.viewProj);
    // Only the matrix and the colour are set; centre and axis stay zero. The gizmo pass has
    // already drawn, so its buffer can be written over.
    setVec4(data.color, inputs.symmetryLineColor);
    writeBuffer(gl, m_symUbo, data);
    gl->glBindBufferBase(GL_UNIFORM_BUFFER, kOverlayUboBinding, m_symUbo);
    gl->glUseProgram(m_symLineProgram);
    gl->glBindVertexArray(m_lineVao);
    ScopedAlphaBlend blend(gl);
    gl->glDisable(GL_CULL_FACE);
    setWideLines(true);
    {
        ScopedDepthTest depth(gl, inputs.symmetryLineDepthTest);
        // GL_LINES takes the points two at a time and ignores a last one without a partner.
        gl->glDrawArrays(GL_LINES, 0, GLsizei(points.size()));
    }
    // Line width is global state too; it goes back to 1 so that the next frame's wireframe and
    // ring stay thin.
    setWideLines(false);
    gl->glEnable(GL_CULL_FACE);
    gl->glBindVertexArray(0);
}

// Where wide lines are not supported the width is never touched, and the symmetry lines are drawn
// at the current width.
void MeshRenderer::setWideLines(bool wide)
{
    if (m_wideLinesSupported)
        m_gl->glLineWidth(wide ? 2.0f : 1.0f);
}

} // namespace tsln::render
