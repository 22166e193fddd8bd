#pragma once

#include "render/BoxAverageCells.h"
#include "render/PaintReach.h"

#include <QImage>
#include <QtGui/qopengl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln {
struct Mesh;
}

namespace tsln::render {

struct PaintDispatchPlan;
enum class PaintTargetLayout : int32_t;

class StrokeReachQuery;

// One dab as the paint shader reads it (std430, stride 64). The drag direction is two scalars, not
// a vec2, so that std430 keeps them at 52 and 56.
struct DabInstance {
    float prevWorldPos[3] = {0.0f, 0.0f, 0.0f};
    float radius3D = 0.0f;
    float currWorldPos[3] = {0.0f, 0.0f, 0.0f};
    float opacity = 1.0f;
    float uv[2] = {0.0f, 0.0f};
    float radiusUV = 0.0f;
    float radiusPx = 0.0f;
    float rotation = 0.0f;
    float dragDirX = 0.0f;
    float dragDirY = 0.0f;
    float smudgeStrength = 0.0f;
};
static_assert(sizeof(DabInstance) == 64);
static_assert(offsetof(DabInstance, radius3D) == 12);
static_assert(offsetof(DabInstance, currWorldPos) == 16);
static_assert(offsetof(DabInstance, opacity) == 28);
static_assert(offsetof(DabInstance, uv) == 32);
static_assert(offsetof(DabInstance, radiusUV) == 40);
static_assert(offsetof(DabInstance, radiusPx) == 44);
static_assert(offsetof(DabInstance, rotation) == 48);
static_assert(offsetof(DabInstance, dragDirX) == 52);
static_assert(offsetof(DabInstance, dragDirY) == 56);
static_assert(offsetof(DabInstance, smudgeStrength) == 60);

// CPU mirror of the paint program's std140 uniform block at binding 0.
struct PaintUboData {
    float viewProj[16] = {};
    float color[4] = {};
    float cameraPos[4] = {};
    float hardness = 0.0f;
    int32_t flagBits = 0;
    int32_t doMasking = 0;
    int32_t falloffPreset = 0;
    int32_t useIslandMask = 0;
    int32_t useUvDistance = 0;
    int32_t stampKind = 0;
    int32_t viewportPxW = 1;
    int32_t viewportPxH = 1;
    int32_t erase = 0;
    int32_t smoothMode = 0;
    int32_t smoothRadius = 1;
};
static_assert(sizeof(PaintUboData) == 144);
static_assert(offsetof(PaintUboData, color) == 64);
static_assert(offsetof(PaintUboData, cameraPos) == 80);
static_assert(offsetof(PaintUboData, hardness) == 96);
static_assert(offsetof(PaintUboData, flagBits) == 100);
static_assert(offsetof(PaintUboData, doMasking) == 104);
static_assert(offsetof(PaintUboData, falloffPreset) == 108);
static_assert(offsetof(PaintUboData, useIslandMask) == 112);
static_assert(offsetof(PaintUboData, useUvDistance) == 116);
static_assert(offsetof(PaintUboData, stampKind) == 120);
static_assert(offsetof(PaintUboData, viewportPxW) == 124);
static_assert(offsetof(PaintUboData, viewportPxH) == 128);
static_assert(offsetof(PaintUboData, erase) == 132);
static_assert(offsetof(PaintUboData, smoothMode) == 136);
static_assert(offsetof(PaintUboData, smoothRadius) == 140);

// CPU mirror of the stencil block at binding 1: placement A (centre x, centre y, base width, base
// height), placement B (viewport width, viewport height, scale, rotation), on flag in on[0].
struct StencilUboData {
    float stA[4] = {};
    float stB[4] = {};
    int32_t on[4] = {};
};
static_assert(sizeof(StencilUboData) == 48);
static_assert(offsetof(StencilUboData, stB) == 16);
static_assert(offsetof(StencilUboData, on) == 32);

// Puts brush dabs into a texture: the paint mesh is rasterised at its UV coordinates into the
// target, and the paint program decides per texel how much of each dab lands there. Owns the paint
// program, the dab buffers, the camera prepass (occlusion depth and screen-to-UV map) and the
// stencil image. It makes no decision about what to paint: callers fill PaintInputs per batch.
class PaintRenderer
{
public:
    static constexpr int kDabBatchMax = 16384;
    static constexpr GLsizeiptr kPaintUboSize = 144;
    static constexpr GLsizeiptr kStencilUboSize = 48;
    static constexpr GLsizeiptr kDepthUboSize = 64;
    static constexpr GLsizeiptr kDabSsboSize = GLsizeiptr(kDabBatchMax) * GLsizeiptr(sizeof(DabInstance));
    static constexpr int kDepthSizeMin = 1024;
    static constexpr int kDepthSizeMax = 4096;

    // One batch of dabs for one target texture.
    struct PaintInputs {
        GLuint targetTex = 0;
        int32_t size = 0;
        GLuint vao = 0;
        int32_t indexCount = 0;
        const Mesh* mesh = nullptr;
        int32_t setIndex = -1;
        std::array<float, 16> viewProj{};
        std::array<float, 3> cameraPos{};
        std::array<float, 4> color{};
        float hardness = 0.0f;
        bool backfaceCull = false;
        bool depthOcclusion = false;
        bool doMasking = false;
        bool erase = false;
        bool smooth = false;
        bool smudge = false;
        uint8_t smudgeCarry = 0;
        int32_t smudgeMixMode = 0;
        int32_t smoothRadius = 1;
        bool useBlurredSnapshot = false;
        GLuint blurredSnapshotTex = 0;
        GLuint snapshotTex = 0;
        GLuint maskAccumTex = 0;
        int32_t falloffPreset = 0;
        bool useIslandMask = false;
        GLuint islandMaskTex = 0;
        bool useSelection = false;
        GLuint selectionTex = 0;
        int32_t stampKind = 0;
        GLuint brushAlphaTex = 0;
        bool useUvDistance = false;
        const DabInstance* dabs = nullptr;
        int32_t dabCount = 0;
        GLuint restoreFbo = 0;
        int32_t restoreViewportW = 0;
        int32_t restoreViewportH = 0;
        int32_t viewportPxW = 0;
        int32_t viewportPxH = 0;
        bool useStencil = false;
        // Which triangles and texels each dab can reach, built from `mesh`: each dab then draws
        // only those. Null, or a reach of another mesh, draws the whole mesh (or set) into the
        // whole target for every dab, which gives the same pixels at the cost of every texel.
        const PaintReach* reach = nullptr;
        // Told whether the batch's dabs reach any texel (the live batches of a stroke); null for
        // batches nobody asks about.
        StrokeReachQuery* reachQuery = nullptr;
        // Brush path: the dabs write only these texels, so that one costly dab can be drawn a
        // piece at a time, each texel once (an airbrush batch, laid over its target once, is
        // drawn whole).
        std::optional<TexelRect> within;
        // Which content of `snapshotTex` the batch reads (FrameState::PerTarget::takenGeneration;
        // 0: not known). A box-smoothing dab drawn `within` one cell of a known content reads the
        // cell's averages, made once for the stroke, instead of taking them itself.
        uint64_t snapshotGeneration = 0;
        // New blocks of those averages the batch may make (-1: as many as it needs); a batch that
        // needs more draws nothing and waits (lastDispatchWaited).
        int32_t boxBlocksAtMost = -1;
        // What the dabs can write, where the caller knows it: makeBoxAverages then plans no draw.
        const std::vector<TexelRect>* boxNeeded = nullptr;
    };

    struct DepthPrepassInputs {
        GLuint vao = 0;
        int32_t indexCount = 0;
        std::array<float, 16> viewProj{};
        GLuint restoreFbo = 0;
        int32_t restoreViewportW = 0;
        int32_t restoreViewportH = 0;
        int32_t size = 0;
        // The mesh's upload (MeshRenderer::meshGeneration): a prepass of the same mesh, camera and
        // size as the last one keeps it. 0: a mesh not known by its upload, drawn at every call.
        uint64_t meshGeneration = 0;
    };

    explicit PaintRenderer(QOpenGLFunctions_4_5_Core* gl);
    ~PaintRenderer() = default;
    PaintRenderer(const PaintRenderer&) = delete;
    PaintRenderer& operator=(const PaintRenderer&) = delete;

    void initialize();
    void shutdown();
    bool isInitialized() const { return initialized; }

    // A null image removes the stencil. A larger image than GL can hold is scaled down to fit.
    void setStencilTexture(const QImage& image);
    void setStencilParams(float centreX, float centreY, float scale, float rotation, float baseWidth,
                          float baseHeight, float viewportWidth, float viewportHeight);

    // The camera prepass (depth and screen UVs, at the canvas's size clamped to 1024..4096) is kept
    // while the mesh, camera and size are unchanged: every pass that draws into its maps comes
    // through here, so what is kept is always the last camera asked for. requestDepthPrepass draws
    // nothing: each dispatchPaint then draws the part of the maps its dabs read (in blocks, kept for
    // the next batch), so that a batch after a camera change costs the screen area of its dabs
    // rather than a whole map (at 4096, hundreds of milliseconds). dispatchDepthPrepass draws the
    // whole maps, for passes that read all of them.
    void requestDepthPrepass(const DepthPrepassInputs& in);
    void dispatchDepthPrepass(const DepthPrepassInputs& in);
    void dispatchPaint(const PaintInputs& in);
    // What the last dispatchPaint could change: false when it drew the whole mesh, whose texels
    // nothing bounds short of the whole target; else true with `out` set to rectangles holding every
    // texel it could write (none when it drew nothing).
    bool lastReach(std::vector<TexelRect>& out) const;
    // Makes up to `maxBlocks` blocks of the box averages dispatchPaint(in) would read and lacks,
    // drawing nothing; returns how many it made. `complete`: none is lacking any more (also for a
    // batch that reads none).
    int makeBoxAverages(const PaintInputs& in, int maxBlocks, bool& complete);
    // Whether the last dispatchPaint drew nothing for want of the box averages it was allowed to make.
    bool lastDispatchWaited() const { return m_lastWaited; }
    int64_t dispatchesWaited() const { return m_waits; } // since the start (tests)
    // The texel rectangles that dispatchPaint(in) can change, as its draws are clipped to them;
    // false when it would draw the whole target (no reach of `in.mesh`).
    bool reachedRects(const PaintInputs& in, std::vector<TexelRect>& rects);

    void ensureDepthResources(int size);
    // Whether the prepass's maps at `size` (clamped as above) are still to be made; makeDepthResource
    // makes one of them (false when none was missing or it could not be made): at 4096 each is an
    // allocation of a frame's time or more.
    bool depthResourceMissing(int size) const;
    bool makeDepthResource(int size);
    void createDepthResources();

    // GL function table first, then the names; 0 always means absent.
    QOpenGLFunctions_4_5_Core* gl = nullptr;
    GLuint paintProgram = 0;
    GLuint depthProgram = 0;
    GLuint paintUbo = 0;
    GLuint dabSsbo = 0;
    GLuint depthUbo = 0;
    GLuint paintFbo = 0;
    GLuint stencilUbo = 0;
    // Stored sRGB, so that sampling decodes it; stencilRawView reads the same bytes undecoded.
    GLuint stencilTex = 0;
    GLuint stencilRawView = 0;
    int32_t stencilWidth = 0;
    int32_t stencilHeight = 0;
    std::array<float, 4> stencilPlacementA{0.0f, 0.0f, 1.0f, 0.0f}; // centre x, centre y, scale, rotation
    std::array<float, 4> stencilPlacementB{};                      // base w, base h, viewport w, viewport h
    GLuint depthTex = 0;
    GLuint depthFbo = 0;
    GLuint screenUvTex = 0;
    int32_t depthSize = 0;
    // The prepass asked for last and which blocks of its maps are drawn (kDepthBlock texels square,
    // row by row); none is kept for a mesh not known by its upload.
    static constexpr int kDepthBlock = 64;
    struct DepthDrawn {
        GLuint vao = 0;
        int32_t indexCount = 0;
        uint64_t meshGeneration = 0;
        std::array<float, 16> viewProj{};
        std::vector<uint8_t> blocks;
        bool begun = false; // a block was drawn
    };
    std::optional<DepthDrawn> depthDrawn;
    int64_t depthPrepassesDrawn = 0; // every prepass begun: its first blocks drawn (tests)
    int64_t depthTexelsDrawn = 0;    // texels of the maps drawn, all prepasses (tests)
    // Texels drawn beyond what a batch reads, for the batches after it (tests set 0 to draw only
    // what is read, to the block).
    int32_t depthDrawAhead = 2 * kDepthBlock;
    bool initialized = false;

    // Airbrush scratch: the batch's union coverage (R32F) and, with the stencil, its per-texel
    // deposit colour (RGBA16F), both at the target size; and the program that lays them over the
    // target.
    GLuint resolveProgram = 0;
    GLint resolveColorLocation = -1;
    GLint resolveLayoutLocation = -1;
    GLint resolveDepositLocation = -1;
    GLuint unionTex = 0;
    GLuint depositTex = 0;
    int32_t unionSize = 0;
    int32_t depositSize = 0;

    // The paint program's dab offset: a draw's instance i paints dab dabBase + i of the buffer.
    static constexpr GLint kDabBaseLocation = 0;
    // Where the bound cell of box averages lies (first texel x, y; z 0 when none is bound).
    static constexpr GLint kBoxAverageAtLocation = 1;
    BoxAverageCells& boxAverages() { return m_boxAverages; }

private:
    bool ensureScratch(int size, bool withDeposit);
    void dropStencil();
    void detachPaintTargets();
    // Plans the batch's draws into m_reachPlan; false when it is drawn over the whole target.
    bool planReach(const PaintInputs& in);
    bool boxRequest(const PaintInputs& in, const PaintDispatchPlan& plan, PaintTargetLayout layout, bool reached,
                    BoxAverageCells::Request& out);
    GLuint boxCell(const PaintInputs& in, const PaintDispatchPlan& plan, PaintTargetLayout layout, bool reached,
                   int maxBlocks, bool& complete);
    PaintTargetLayout targetLayout(GLuint target) const;
    void drawMesh(const PaintInputs& in, GLsizei instances);
    void drawWholeMesh(const PaintInputs& in, bool brushPath, int32_t smoothMode);
    void drawReached(const PaintInputs& in, bool brushPath, int32_t smoothMode);
    void scissoredPasses(const std::vector<TexelRect>* rects, const std::function<void()>& pass);
    void writeScreenUvDebugImage();
    // Draws the blocks of the requested prepass's maps that `need` touches and are not drawn yet.
    void drawDepthArea(const TexelRect& need, GLuint restoreFbo, int32_t restoreViewportW, int32_t restoreViewportH);

    BoxAverageCells m_boxAverages;
    std::vector<TexelRect> m_boxNeeded;
    bool m_lastWaited = false;
    int64_t m_waits = 0;
    ReachPlan m_reachPlan;
    std::vector<TexelRect> m_reachRects;
    std::vector<TexelRect> m_lastReach;
    bool m_lastReachBounded = true;
    std::vector<TexelRect> m_cover;
    std::vector<GLsizei> m_runCounts;
    std::vector<const void*> m_runOffsets;
};

} // namespace tsln::render
