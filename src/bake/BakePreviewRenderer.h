#pragma once

#include <QMatrix4x4>
#include <QtGui/qopengl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln {
struct Mesh;
}

namespace tsln::render {

// Draws the bake dialog's small 3D preview into a framebuffer it is given: the low-poly mesh shaded
// in a neutral light, the cage (the low-poly surface pushed out along its normals by the cage offset,
// a fraction of the low-poly diagonal) as an orange wireframe and the high-poly mesh as a light-blue
// wireframe, each switchable per frame. It knows nothing of the dialog or the bake settings.
//
// Setters only store and mark, so they may be called before initialize and without a current
// context; the next render uploads what changed, once, in the order low poly, high poly, cage.
// GUI thread only; initialize, render and shutdown need the owner's context current.
class BakePreviewRenderer
{
public:
    struct FrameInputs
    {
        QMatrix4x4 viewProjection; // projection x view of the preview camera
        bool showLowPoly = true;
        bool showCage = true;
        bool showHighPoly = true;
        GLuint targetFramebuffer = 0;
        int width = 0; // device pixels; 0 leaves the GL viewport as it is
        int height = 0;
    };

    // std140 uniform blocks at binding 0, laid out as the mini_lit and mini_line shaders read them.
    struct LitBlock
    {
        float viewProjection[16]; // column-major, as QMatrix4x4 stores it
        float albedo[4];
        float lightDirection[4]; // xyz, w = 0; the light travels along it
    };
    struct LineBlock
    {
        float viewProjection[16];
        float color[4];
    };

    static constexpr float kClearColor[4] = {0.137f, 0.137f, 0.149f, 1.0f};
    static constexpr float kLowPolyAlbedo[4] = {0.78f, 0.78f, 0.80f, 1.0f};
    static constexpr float kLightDirection[4] = {-0.4f, -0.7f, -0.6f, 0.0f};
    static constexpr float kCageColor[4] = {1.0f, 0.62f, 0.20f, 1.0f};
    static constexpr float kHighPolyColor[4] = {0.55f, 0.85f, 1.0f, 1.0f};
    // Below this bounding-box diagonal the cage offset is taken in world units.
    static constexpr float kMinDiagonal = 1e-4f;

    explicit BakePreviewRenderer(QOpenGLFunctions_4_5_Core* gl);
    // Releases the meshes only: GL objects go in shutdown, which the owner calls first.
    ~BakePreviewRenderer() = default;
    BakePreviewRenderer(const BakePreviewRenderer&) = delete;
    BakePreviewRenderer& operator=(const BakePreviewRenderer&) = delete;

    // Builds the two programs, the uniform buffers and the vertex arrays; nothing when already
    // initialised or without a function table. A program that fails to build stays 0 and the passes
    // that need it are skipped.
    void initialize();
    // Deletes every GL object and returns to the uninitialised state. Meshes, offset and pending
    // marks stay; a mesh is uploaded again only once it is set again.
    void shutdown();
    bool isInitialized() const { return m_initialized; }

    void setLowPolyMesh(std::shared_ptr<const Mesh> mesh);
    void setHighPolyMesh(std::shared_ptr<const Mesh> mesh);
    void setCageOffset(float offset);

    // Draws one frame into the target. Leaves fill mode, back-face culling on, no program in use, the
    // depth test on and the target bound.
    void render(const FrameInputs& in);

    // ---- Read-only views, for tests and tools ----------------------------------------------------
    float cageOffset() const { return m_cageOffset; }
    float lowPolyDiagonal() const { return m_lowDiagonal; }
    int lowPolyIndexCount() const { return m_lowIndexCount; }
    int highPolyIndexCount() const { return m_highIndexCount; }
    GLuint cageBuffer() const { return m_cageVbo; }
    GLuint litProgram() const { return m_litProgram; }
    GLuint lineProgram() const { return m_lineProgram; }
    // Treats mesh and cage buffers above this many bytes as ones the driver could not allocate, so that
    // the out-of-memory path can be exercised; 0 (the default) leaves it to the driver.
    void setGeometryBufferLimit(uint64_t bytes) { m_geometryBufferLimit = bytes; }
    // Mesh and cage buffers created since construction.
    int geometryBufferCreations() const { return m_geometryBufferCreations; }
    // Every GL name currently held, by kind.
    struct HeldNames
    {
        std::vector<GLuint> programs;
        std::vector<GLuint> buffers;
        std::vector<GLuint> vertexArrays;
    };
    HeldNames heldNames() const;

private:
    void uploadLowPolyIfNeeded();
    void uploadHighPolyIfNeeded();
    void rebuildCageIfNeeded();
    // Replaces a mesh's vertex and index buffers with ones holding its arrays; a mesh the driver
    // cannot hold keeps no buffers and an index count of 0.
    void uploadMesh(const Mesh& mesh, GLuint& vertexBuffer, GLuint& indexBuffer, int& indexCount,
                    const char* side);
    // A new immutable buffer holding `bytes` of `data`, or 0 with a warning when the driver cannot
    // hold it.
    GLuint createGeometryBuffer(const void* data, uint64_t bytes, const char* what);
    void deleteBuffer(GLuint& buffer);
    void drawLines(const LineBlock& block, GLuint vertexBuffer, GLsizei stride, GLuint indexBuffer,
                   int indexCount);

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    GLuint m_litProgram = 0;
    GLuint m_lineProgram = 0;
    GLuint m_litUbo = 0;
    GLuint m_lineUbo = 0;
    GLuint m_litVao = 0;
    GLuint m_lineVao = 0;

    std::shared_ptr<const Mesh> m_lowMesh;
    GLuint m_lowVbo = 0;
    GLuint m_lowIbo = 0;
    int m_lowIndexCount = 0;
    float m_lowDiagonal = 1.0f;
    bool m_lowPending = false;

    std::shared_ptr<const Mesh> m_highMesh;
    GLuint m_highVbo = 0;
    GLuint m_highIbo = 0;
    int m_highIndexCount = 0;
    bool m_highPending = false;

    float m_cageOffset = 0.05f;
    bool m_cagePending = false;
    GLuint m_cageVbo = 0;

    bool m_initialized = false;
    int m_geometryBufferCreations = 0;
    uint64_t m_geometryBufferLimit = 0;
};

static_assert(sizeof(BakePreviewRenderer::LitBlock) == 96);
static_assert(offsetof(BakePreviewRenderer::LitBlock, albedo) == 64);
static_assert(offsetof(BakePreviewRenderer::LitBlock, lightDirection) == 80);
static_assert(sizeof(BakePreviewRenderer::LineBlock) == 80);
static_assert(offsetof(BakePreviewRenderer::LineBlock, color) == 64);

} // namespace tsln::render
