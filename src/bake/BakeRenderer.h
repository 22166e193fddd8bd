#pragma once

#include <QFuture>
#include <QThreadPool>
#include <QtGui/qopengl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QOpenGLFunctions_4_5_Core;

namespace tsln {
struct Mesh;
}

namespace tsln::render {

// The GPU side of mesh-map baking: renders one mesh map of one texture set into a target texture
// the caller names, from the set's UV-space G-buffer, as full-screen fragment passes (two compute
// passes for the thickness normalisation). It holds the triangle hierarchies of the low-poly and of
// the optional high-poly mesh on the GPU; the ray-cast passes trace the high poly when one is set.
//
// Every pass reports whether it wrote its target: false for a missing program, texture or
// hierarchy, a hierarchy refused for its size, an incomplete framebuffer or a GL error raised by the
// pass. GL state a pass changes (framebuffer binding, viewport, scissor, program, depth test,
// culling, blending) is restored.
//
// A hierarchy is built (curvature and tree) either at once or on a worker thread, and uploaded on
// the owner's thread; until a background build is uploaded its side holds none, and a ray-cast pass
// asked for meanwhile first waits for it (the bake coordinator asks only once every build is there).
//
// GUI thread only, with the owner's GL context current. GL objects go only in shutdown.
class BakeRenderer
{
public:
    // Triangle records beyond one storage block go into at most this many chunks.
    static constexpr int kMaxTriChunks = 4;
    // Rays one draw may trace before the pass moves to the next scissored tile and flushes, so that
    // no single draw runs long enough for a driver watchdog.
    static constexpr int64_t kDefaultRaysPerDraw = int64_t(1) << 22;

    // The texels a pass draws: `count` texels from `first`, row-major over the render target with
    // row 0 first; a negative count draws to the end. Passes over spans that follow one another write
    // what one pass over the whole target writes, since every texel depends on its own inputs only.
    struct TexelSpan
    {
        int64_t first = 0;
        int64_t count = -1;
    };

    // ---- Pass inputs: GL texture names (0 = none), sizes in texels, boxes in world units ---------
    // The G-buffer of one texture set at render size and the mesh's bounding box.
    struct SurfaceInputs
    {
        TexelSpan span;
        GLuint target = 0;
        GLuint worldPos = 0;
        GLuint worldNormal = 0;
        GLuint uvMask = 0;
        int renderSize = 0;
        float boxMin[3] = {0.0f, 0.0f, 0.0f};
        float boxExtent[3] = {0.0f, 0.0f, 0.0f};
    };
    struct PositionInputs : SurfaceInputs
    {
    };
    struct ColorIdInputs
    {
        TexelSpan span;
        GLuint target = 0;
        GLuint colorPlane = 0;
        GLuint uvMask = 0;
        int renderSize = 0;
    };
    struct WorldNormalInputs : SurfaceInputs
    {
        float cageOffset = 0.0f;
        bool matchByName = false;
        GLuint groupPlane = 0;
    };
    struct ColorIdHighPolyInputs : WorldNormalInputs
    {
    };
    struct CurvatureInputs : SurfaceInputs
    {
        float cageOffset = 0.0f;
        float valueMin = -0.4f;
        float valueMax = 0.4f;
        bool matchByName = false;
        GLuint groupPlane = 0;
    };
    struct NormalInputs : SurfaceInputs
    {
        GLuint worldTangent = 0;
        uint8_t yConvention = 0; // 0 OpenGL, 1 DirectX (green flipped)
        float cageOffset = 0.0f;
        uint8_t ignoreBackfaces = 0;
        bool matchByName = false;
        GLuint groupPlane = 0;
    };
    struct AOThicknessInputs : SurfaceInputs
    {
        int sampleCount = 64;
        int mode = 0;             // 0 ambient occlusion, 1 thickness
        float maxDistance = 1.0f; // world units
        float cageOffset = 0.0f;
        bool ignoreBackfaces = false;
        float spreadDegrees = 180.0f;
        float minOccluder = 0.0f;
        GLuint worldNormalBake = 0; // 0: the G-buffer normal
        uint8_t selfOcclusion = 0;  // 0 always, 1 only parts of the same name
        GLuint groupPlane = 0;
    };

    // ---- std140 uniform blocks -------------------------------------------------------------------
    struct PositionBlock
    {
        float boxMin[4];
        float boxExtent[4];
    };
    struct ProjectionBlock // world normal and high-poly ID
    {
        float boxMin[4];
        float boxExtent[4];
        int32_t nodeCount;
        int32_t triCount;
        float cageOffset;
        int32_t matchByName;
    };
    struct CurvatureBlock
    {
        float boxMin[4];
        float boxExtent[4];
        int32_t nodeCount;
        int32_t triCount;
        float cageOffset;
        int32_t matchByName;
        float valueMin;
        float valueMax;
        float reserved[2];
    };
    struct NormalBlock
    {
        float boxMin[4];
        float boxExtent[4];
        int32_t nodeCount;
        int32_t triCount;
        int32_t flipY;
        int32_t ignoreBackfaces;
        float cageOffset;
        int32_t matchByName;
        float reserved[2];
    };
    struct AOThicknessBlock
    {
        float boxMin[4];
        float boxExtent[4];
        int32_t nodeCount;
        int32_t triCount;
        int32_t sampleCount;
        int32_t mode;
        float maxDistance;
        float cageOffset;
        int32_t ignoreBackfaces;
        int32_t useWorldNormal;
        float spreadDegrees;
        float minOccluder;
        int32_t sameNameOnly;
        int32_t occluderIsHighPoly;
    };
    struct DownsampleBlock
    {
        int32_t params[4]; // factor, mode, coverage-aware, renormalise
    };

    // One hierarchy on the GPU. Buffers are 0 when absent; usable when both counts are at least 1.
    struct BvhSet
    {
        GLuint nodes = 0;
        GLuint tris[kMaxTriChunks] = {0, 0, 0, 0}; // chunk 0 holds everything unless split
        GLuint curv = 0;
        GLuint color = 0;
        GLuint group = 0;
        int nodeCount = 0;
        int triCount = 0;
        int trisPerChunk = 0;
        bool refused = false; // the mesh had triangles, but its buffers could not be held
        bool usable() const { return nodeCount >= 1 && triCount >= 1; }
    };

    explicit BakeRenderer(QOpenGLFunctions_4_5_Core* gl);
    ~BakeRenderer() = default;
    BakeRenderer(const BakeRenderer&) = delete;
    BakeRenderer& operator=(const BakeRenderer&) = delete;

    // Builds the programs and buffers and reads the storage limits; nothing when already initialised.
    void initialize();
    void shutdown();
    bool isInitialized() const { return m_initialized; }
    // Every program but the two ID programs exists and the driver offers the storage bindings the
    // shaders use.
    bool ready() const;

    // Remember the mesh and upload its hierarchy at once (low: groups; high: colours and groups);
    // null releases that side. Nothing without a GL table.
    void setLowPolyMesh(const std::shared_ptr<const Mesh>& mesh);
    void setHighPolyMesh(const std::shared_ptr<const Mesh>& mesh);
    // Rebuilds both hierarchies, low first, when the smoothing passes differ from the held ones; then
    // uploads every hierarchy still being built.
    void ensureCurvatureSmoothing(int passes);
    int curvatureSmoothing() const { return m_curvatureSmoothing; }

    // The same in the background: the side's hierarchy is dropped at once and built on a worker;
    // advanceHierarchies uploads it. A build of a mesh or smoothing replaced before its upload is
    // never uploaded.
    void beginLowPolyMesh(const std::shared_ptr<const Mesh>& mesh);
    void beginHighPolyMesh(const std::shared_ptr<const Mesh>& mesh);
    void beginCurvatureSmoothing(int passes);
    // Uploads a hierarchy whose build has finished, one side a call, low first; never waits. True
    // when no hierarchy is being built any more.
    bool advanceHierarchies();
    // Waits for every build and uploads it.
    void finishHierarchies();
    bool hierarchiesBuilding() const { return m_lowBuild.mesh || m_highBuild.mesh; }

    // Builds the group table from the two meshes' part names and uploads it, growing its buffer only
    // when it no longer fits.
    void prepareGroupLut(const std::string& lowSuffix, const std::string& highSuffix);

    // A side whose mesh had triangles but whose hierarchy could not be held on the GPU.
    bool lowPolyRefused() const { return m_low.refused; }
    bool highPolyRefused() const { return m_high.refused; }

    // ---- Passes: true when the target was written ------------------------------------------------
    bool dispatchPosition(const PositionInputs& in);
    bool dispatchColorId(const ColorIdInputs& in);
    bool dispatchWorldNormal(const WorldNormalInputs& in);
    bool dispatchColorIdHighPoly(const ColorIdHighPolyInputs& in);
    bool dispatchCurvature(const CurvatureInputs& in);
    bool dispatchNormal(const NormalInputs& in);
    bool dispatchAOThickness(const AOThicknessInputs& in);
    // Resolves a (size x factor)-square source into a size-square destination. Modes: 0 box, 1 point,
    // 2 thresholded coverage. Coverage 0 weighs every sub-sample alike.
    bool dispatchDownsample(GLuint source, GLuint destination, int destinationSize, int factor, int mode,
                            GLuint coverage, bool renormalise);
    // Stretches the covered red values of an R16 or RGBA16F texture to [0, 1].
    bool dispatchThicknessNormalize(GLuint texture, GLuint coverage, int size);

    // ---- Limits, for tests and tools -------------------------------------------------------------
    // Caps the bytes one storage block may hold below what the driver grants (0 restores the driver's
    // value). Applies to hierarchies uploaded afterwards.
    void setStorageBlockLimit(uint64_t bytes) { m_storageBlockOverride = bytes; }
    uint64_t storageBlockLimit() const;
    void setRaysPerDraw(int64_t rays) { m_raysPerDraw = rays > 0 ? rays : kDefaultRaysPerDraw; }
    // Runs on the worker before each background build begun afterwards (null: nothing), so that a
    // test can hold a build back or see where it runs.
    void setBuildStartHook(std::function<void()> hook) { m_buildStartHook = std::move(hook); }

    // ---- Read-only views, for tests and tools ----------------------------------------------------
    const BvhSet& lowPolySet() const { return m_low; }
    const BvhSet& highPolySet() const { return m_high; }
    GLuint groupLutBuffer() const { return m_groupLut; }
    int groupLutCapacity() const { return m_groupLutCapacity; }
    // Hierarchies replaced since construction (each side counts once per mesh or smoothing it is
    // built for, when its old hierarchy is dropped).
    int hierarchyUploads() const { return m_hierarchyUploads; }
    GLuint program(const char* label) const;
    bool holdsGlObjects() const;

private:
    // What a worker hands over: the hierarchy, or nothing when it ran out of memory.
    struct Built;
    struct Build
    {
        std::shared_ptr<const Mesh> mesh; // null when nothing is being built
        QFuture<std::shared_ptr<Built>> result;
    };

    struct Selection
    {
        const BvhSet* set = nullptr; // null when nothing can be traced
        bool refused = false;        // the side that would be traced was refused
        bool high = false;
    };

    // The curvature and hierarchy of a mesh; null without memory for them. Any thread.
    static std::shared_ptr<Built> buildHierarchy(const Mesh& mesh, int smoothing, bool withMaterialColors,
                                                 bool withTriGroup);
    // Drops the side's hierarchy and starts building the one of `mesh` (null: none) on a worker.
    void beginSide(bool high, const std::shared_ptr<const Mesh>& mesh);
    // Uploads the side's finished build (waiting for it) into its set.
    void installSide(bool high);
    // Uploads one side's hierarchy; a hierarchy that could not be built or whose buffers do not fit
    // the storage limit or the driver's memory leaves the side empty and refused. `side` names it in
    // warnings.
    void uploadBvh(const Built* built, size_t meshTriangles, BvhSet& set, const char* side);
    void destroyBvh(BvhSet& set);
    // The high poly when usable; nothing when it was refused; else the low poly when usable.
    Selection selectBvh() const;
    // Nodes and triangle chunks of `set` (null: nothing) and the program's chunk size.
    void bindBvh(GLuint program, const BvhSet* set);
    void unbindBvh();
    void bindGroupFilter(bool active, GLuint groupBuffer, GLuint groupPlane);
    bool writeBlock(GLuint buffer, const void* block, size_t bytes);
    // Attaches the target, then draws the program over the span's texels; ray-cast passes
    // (raysPerTexel > 0) go in scissored tiles of a bounded number of rays with a flush after each.
    bool fragmentPass(GLuint program, GLuint target, int size, int64_t raysPerTexel, const char* pass,
                      TexelSpan span);
    // Validates the G-buffer inputs, waits for the hierarchies and picks the one of a ray-cast pass;
    // false (with a warning for a refused side) when the pass must not draw.
    bool beginRayCast(GLuint program, const SurfaceInputs& in, Selection& sel, const char* pass);
    void bindSurface(const SurfaceInputs& in);
    bool createStorage(GLuint& buffer, const void* data, uint64_t bytes, const char* what);
    std::array<GLuint*, 10> programSlots();
    std::array<GLuint*, 7> bufferSlots();

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    GLuint m_positionProgram = 0;
    GLuint m_colorIdProgram = 0;
    GLuint m_colorIdHighPolyProgram = 0;
    GLuint m_worldNormalProgram = 0;
    GLuint m_curvatureProgram = 0;
    GLuint m_normalProgram = 0;
    GLuint m_aoThicknessProgram = 0;
    GLuint m_minMaxProgram = 0;
    GLuint m_remapProgram = 0;
    GLuint m_downsampleProgram = 0;

    GLuint m_positionBlock = 0;
    GLuint m_projectionBlock = 0;
    GLuint m_curvatureBlock = 0;
    GLuint m_normalBlock = 0;
    GLuint m_aoThicknessBlock = 0;
    GLuint m_downsampleBlock = 0;
    GLuint m_minMaxBuffer = 0;

    GLuint m_vao = 0;
    GLuint m_fbo = 0;

    BvhSet m_low;
    BvhSet m_high;
    GLuint m_groupLut = 0;
    int m_groupLutCapacity = 0;

    // Held so that a mesh outlives its hierarchy even when its owner lets go first.
    std::shared_ptr<const Mesh> m_lowMesh;
    std::shared_ptr<const Mesh> m_highMesh;
    int m_curvatureSmoothing = 0;

    uint64_t m_driverBlockLimit = 0;
    uint64_t m_storageBlockOverride = 0;
    bool m_bindingsSuffice = false;
    int64_t m_raysPerDraw = kDefaultRaysPerDraw;
    int m_hierarchyUploads = 0;
    bool m_initialized = false;
    Build m_lowBuild;
    Build m_highBuild;
    std::function<void()> m_buildStartHook;
    // Declared last: destroyed first, it waits for a running build before the rest goes.
    QThreadPool m_workers;
};

static_assert(sizeof(BakeRenderer::PositionBlock) == 32);
static_assert(sizeof(BakeRenderer::ProjectionBlock) == 48);
static_assert(sizeof(BakeRenderer::CurvatureBlock) == 64);
static_assert(sizeof(BakeRenderer::NormalBlock) == 64);
static_assert(sizeof(BakeRenderer::AOThicknessBlock) == 80);
static_assert(sizeof(BakeRenderer::DownsampleBlock) == 16);
static_assert(offsetof(BakeRenderer::ProjectionBlock, nodeCount) == 32);
static_assert(offsetof(BakeRenderer::CurvatureBlock, valueMin) == 48);
static_assert(offsetof(BakeRenderer::NormalBlock, cageOffset) == 48);
static_assert(offsetof(BakeRenderer::AOThicknessBlock, spreadDegrees) == 64);

} // namespace tsln::render
