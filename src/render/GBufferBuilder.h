#pragma once

#include "render/GBufferView.h"

#include <QFuture>
#include <QImage>
#include <QThreadPool>
#include <QtGui/qopengl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QOpenGLFunctions_4_5_Core;

namespace tsln {
struct Mesh;
struct SurfaceGrid;
struct SurfaceGridIndex;
}

namespace tsln::render {

// The UV-space G-buffer cache: per texture set, GPU textures that hold for every texel of the set's
// square canvas the surface point it paints (world position, normal, tangent) and its coverage masks,
// plus parts built only on demand (UV-island ids for the UV-space filters, tangent, vertex colour and
// sub-mesh group for bakes, CPU copies of position and normal for tools, and the smoothing inputs of the surface
// gathers: seam partners, surface grid, local texel width).
// Building an entry costs a full CPU rasterisation, so entries are kept while the same mesh object
// and resolution are asked for, and the least recently used ones are evicted beyond a capacity.
// An entry holds its mesh, so no mesh made later can take over its identity. The rasterisation of
// a large entry can be started ahead on a worker thread (prepare); the entry is then made from its
// result, which is the same as rasterising in place. The smoothing inputs of a large entry are
// built on a worker too (requestSmoothAux), giving what building them in place gives.
//
// GUI thread only, with the owner's GL context current; the worker touches no GL object and
// nothing of the builder but its own result. GL objects are released only through
// invalidate, invalidateAll, destroyResources, shutdown or eviction; the destructor frees CPU memory
// alone, because the context may no longer be current then.
class GBufferBuilder
{
public:
    using SurfaceGridGpu = render::SurfaceGridGpu;

    // One cached texture set. Texture id 0 means absent.
    struct Entry
    {
        GLuint worldPosTex = 0;           // RGBA16F xyz position, w 1 on covered texels
        GLuint worldNormalTex = 0;        // RGBA16F normalised normal, w 1 on covered texels
        GLuint worldTangentTex = 0;       // RGBA16F normalised tangent, w handedness sign; built on demand
        GLuint colorTex = 0;              // RGBA16F vertex colour, built on demand
        GLuint uvMaskTex = 0;             // R8 coverage, 255 / 0
        GLuint uvMaskConservativeTex = 0; // R8 coverage grown by half a texel
        GLuint islandTex = 0;             // R16UI island id, 65535 uncovered; built on demand
        GLuint groupTex = 0;              // R16UI sub-mesh ordinal, 65535 uncovered; built on demand
        GLuint seamSourceTex = 0;         // RG16UI partner column/row, 65535 none; smoothing input
        GLuint localWidthTex = 0;         // R16F world width of a texel; smoothing input
        SurfaceGridGpu grid;              // smoothing input
        bool smoothAuxBuilt = false;
        // 4 floats per texel, row-major; empty until gbufferWithCpuSurface asks for them.
        std::vector<float> cpuWorldPos;
        std::vector<float> cpuWorldNormal; // same layout
        QImage cpuUvMask;                  // Alpha8, row y = texel row y
        // The gutter map's words when the raster ran ahead on a worker, until the gutter map takes them.
        std::shared_ptr<std::vector<uint32_t>> gutterWords;
        int resolution = 0;
        int setIndex = -1;
        // The mesh the entry was built from. Held, so that it stays alive while the entry reads it and
        // no other mesh can be allocated at its address and be taken for it.
        std::shared_ptr<const Mesh> mesh;
    };

    using View = GBufferView;

    // The smoothing inputs of one entry; all 0 or null when the set has no entry.
    struct SmoothAux
    {
        GLuint seamSourceTex = 0;
        const SurfaceGridGpu* grid = nullptr;
        GLuint localWidthTex = 0;
    };

    static constexpr int kDefaultCapacity = 4;
    // Width, in breadth-first steps, of the gutter band that receives seam partners.
    static constexpr int kSeamBand = 64;

    explicit GBufferBuilder(QOpenGLFunctions_4_5_Core* gl);
    ~GBufferBuilder();
    GBufferBuilder(const GBufferBuilder&) = delete;
    GBufferBuilder& operator=(const GBufferBuilder&) = delete;

    void initialize();
    void shutdown();
    void destroyResources();
    bool isInitialized() const { return m_initialized; }

    // The entry of `set` for this mesh object and resolution, built when missing or stale. Empty
    // when there is no GL table, no mesh, res <= 0, set < 0 or the build fails. The entry holds the
    // mesh until it is rebuilt, released or evicted.
    View gbufferFor(int set, const std::shared_ptr<const Mesh>& mesh, int res);
    // gbufferFor with the entry's CPU copies of world position and normal, rasterised again from
    // the mesh on the first request and kept with the entry. The passes read the GPU planes alone;
    // only tools that read positions on the CPU ask for these, so a set nobody selects on holds no
    // CPU copy. Without memory for them the view holds empty copies.
    View gbufferWithCpuSurface(int set, const std::shared_ptr<const Mesh>& mesh, int res);
    // The cached entry of `set` for this mesh object and resolution, without building, waiting or
    // touching the recency; empty when there is none.
    View cachedView(int set, const std::shared_ptr<const Mesh>& mesh, int res) const;
    // Drops the entries and the pending raster of every mesh but `mesh`.
    void keepOnly(const std::shared_ptr<const Mesh>& mesh);
    // Builds the current set's entry (set 0 when there is none); the view is dropped.
    void build(const std::shared_ptr<const Mesh>& mesh, int res);

    // Starts rasterising the entry of `set` for this mesh and resolution on a worker thread,
    // unless it is cached or already being rasterised. The next gbufferFor of the same set, mesh
    // and resolution takes the result, waiting for it when it is not done yet, and uploads it.
    // Canvases smaller than backgroundFrom() texels a side take milliseconds: they are built in
    // place by gbufferFor, and prepare starts nothing. One raster runs ahead at a time; starting
    // another drops the first's result.
    void prepare(int set, const std::shared_ptr<const Mesh>& mesh, int res);
    // A raster started by prepare has not finished, or its planes are being uploaded by advance.
    bool building() const;
    // A raster started by prepare has not landed: it runs, it has finished and waits for the next
    // advance to take it, or its planes are being uploaded. Frames are still wanted.
    bool rasterPending() const { return m_pending.mesh != nullptr; }
    // Once per step or frame: when the raster started by prepare has finished, uploads the next
    // bands of rows of its planes (the coverage masks, then the position, then the normal; a band
    // is about kUploadBandBytes) for about `budgetNs` of wall time, at least one band and within
    // one part (a part's texture is allocated with its first band), and, after the last, caches
    // the entry as gbufferFor would have. So no single step pays for a whole plane of a large
    // canvas. A gbufferFor of the set meanwhile uploads what is left at once: no reader ever sees
    // a partly uploaded entry.
    // With `startPart` false only a part under way goes on (the caller allocated enough this call).
    void advance(int64_t budgetNs = 0, bool startPart = true);
    static constexpr size_t kUploadBandBytes = size_t(8) << 20;
    void setUploadBandBytes(size_t bytes) { m_uploadBandBytes = std::max<size_t>(bytes, 1); }
    static constexpr int kBackgroundFrom = 1024;
    void setBackgroundFrom(int resolution) { m_backgroundFrom = std::max(resolution, 1); }
    int backgroundFrom() const { return m_backgroundFrom; }
    // Entries made so far, in place or from a worker's raster.
    uint64_t entriesBuilt() const { return m_entriesBuilt; }

    // Builds the smoothing inputs of the set's existing entry on first request, or takes those a
    // worker builds for it, waiting for them. Never builds an entry.
    SmoothAux ensureSmoothAux(int set);
    // The smoothing inputs of the set's existing entry without waiting: the entry of a canvas from
    // backgroundFrom() texels a side has them built on a worker, started by the first call, and is
    // given them by the first call after the worker has finished; until then this is empty (nullopt).
    // Smaller entries are given them at once, as by ensureSmoothAux. The inputs are those
    // ensureSmoothAux would build, bit for bit. Never builds an entry.
    std::optional<SmoothAux> requestSmoothAux(int set);
    // Whether a worker builds the smoothing inputs of the set, or has built them and they wait for
    // the next request.
    bool smoothAuxBuilding(int set) const;
    // The entry's colour / group / tangent plane, built on first request (only bakes read them);
    // 0 when the set has no entry.
    GLuint ensureColorPlane(int set);
    // The entry's island ids, labelled from its coverage on first request (only the UV-space mask
    // filters read them); 0 when the set has no entry.
    GLuint ensureIslandPlane(int set);
    GLuint ensureGroupPlane(int set);
    GLuint ensureTangentPlane(int set);
    enum class ExtraPlane { Tangent, Color, Group };
    // One of those planes without waiting: the entry of a canvas from backgroundFrom() texels a side
    // has it rasterised on a worker, started by the first call, and is given it by the first call
    // after the worker has finished; until then this is nullopt. Smaller entries are given it at
    // once. The same plane as the ensure call builds; 0 when the set has no entry or no memory for it.
    std::optional<GLuint> requestPlane(int set, ExtraPlane plane);

    // Capacity n, at least 1; evicts the least recently used entries beyond it.
    void setCacheSize(int n);
    int cacheSize() const { return m_capacity; }
    void invalidate(int set);
    void invalidateAll();

    // Cached sets, most recently used first.
    std::vector<int> cachedSets() const;
    int currentSet() const { return m_currentSet; }
    const float* meshBoundsMin() const { return m_boundsMin; }
    const float* meshBoundsMax() const { return m_boundsMax; }

    // Accessors of the current set's entry; 0, an empty vector or a null image without one.
    bool ready() const;
    GLuint worldPosTex() const;
    GLuint worldNormalTex() const;
    GLuint worldTangentTex() const;
    GLuint colorTex() const;
    GLuint uvMaskTex() const;
    const std::vector<float>& cpuWorldPos() const;
    int cpuWorldPosTexSize() const;
    const QImage& cpuUvMask() const;

    // res x res textures with one level, nearest filtering and clamp-to-edge wrapping.
    GLuint createImageRGBA16F(int res);
    GLuint createImageR8(int res);
    GLuint createImageRG16UI(int res);
    GLuint createImageR16UI(int res);
    GLuint createImageR16F(int res);

    // Each replaces the whole level 0 from tightly packed texels, with the pixel-store state that
    // matches the element size, and restores the previous state.
    void uploadRGBA16FfromFloats(GLuint tex, int res, const float* data);
    void uploadR16FfromFloats(GLuint tex, int res, const float* data);
    // Each 32-bit value is split into its low half (red) and high half (green).
    void uploadRG16UI(GLuint tex, int res, const uint32_t* data);
    void uploadR16UI(GLuint tex, int res, const uint16_t* data);
    void uploadR8(GLuint tex, int res, const uint8_t* data);

private:
    // What the rasteriser hands over: the planes in the formats their textures take.
    struct Planes;
    // The smoothing inputs as built on the CPU: seam partners, surface grid and local widths.
    struct SmoothAuxCpu;
    // Smoothing inputs built on the worker for the entry of this mesh and resolution.
    struct PendingAux
    {
        std::shared_ptr<const Mesh> mesh;
        int res = 0;
        QFuture<std::shared_ptr<SmoothAuxCpu>> job; // null result without memory
    };
    // One raster on the worker: its planes, null when they did not fit in memory.
    using Raster = QFuture<std::shared_ptr<Planes>>;
    struct Pending
    {
        int set = -1;
        std::shared_ptr<const Mesh> mesh; // null when no raster is pending
        int res = 0;
        Raster raster;
        std::shared_ptr<Planes> planes; // the raster's result once taken, emptied part by part
        std::unique_ptr<Entry> entry;   // the textures uploaded so far
        int uploaded = 0;               // parts uploaded, of kUploadParts
        int uploadedRows = 0;           // rows of the part under way uploaded
    };
    static constexpr int kUploadParts = 3;

    // Rasterises the planes of an entry; false (with a warning) without memory for them.
    static bool rasterise(const Mesh& mesh, int set, int res, Planes& out);
    // rasterise, then the gutter map's words from the coverage (worker rasters only).
    static bool rasteriseAhead(const Mesh& mesh, int set, int res, Planes& out);
    // Uploads the next band of at most `maxRows` rows of the part under way of `pending`'s planes
    // into its entry, and frees that part of the planes once it is whole; true once every part is
    // uploaded.
    bool uploadPart(Pending& pending, int maxRows);
    // The rows of one band of the part under way.
    int bandRows(const Pending& pending) const;
    // Caches the entry of `pending`, with every part not uploaded yet uploaded now; false when its
    // raster failed. Waits for the worker when the raster has not finished.
    bool finish(Pending& pending);
    // Counts and caches the fully uploaded entry of `pending`, and returns a large raster's freed
    // pages to the system.
    void land(Pending& pending);
    // The pending raster of exactly this set, mesh and resolution, taken out of the builder; none
    // when there is none.
    std::optional<Pending> takePending(int set, const std::shared_ptr<const Mesh>& mesh, int res);
    void dropPending(int set);
    // Forgets the pending raster and deletes the textures of its partly uploaded entry.
    void releasePending();
    // Caches `entry` as the entry of `set`, replacing any other, and evicts beyond the capacity.
    void install(int set, std::unique_ptr<Entry> entry);
    Entry* findEntry(int set) const;
    const Entry* currentEntry() const;
    View viewOf(const Entry& entry) const;
    void copyBounds(const Mesh& mesh);
    void releaseEntry(Entry& entry);
    void eraseEntry(int set);
    // Erases the set's entry and its place in the recency; the set stops being current.
    void forgetEntry(int set);
    void touchLru(int set);
    void evictOverflow();
    // Rasterises and caches the entry; false when it failed.
    bool buildEntry(int set, const std::shared_ptr<const Mesh>& mesh, int res);
    // One extra plane as rasterised on the CPU; null (with a warning) without memory. Touches no GL
    // object and nothing of the builder: runs on workers.
    struct PlaneCpu;
    static std::shared_ptr<PlaneCpu> rasterisePlane(const Mesh& mesh, int set, int res, ExtraPlane plane);
    GLuint uploadPlane(Entry& entry, ExtraPlane plane, const PlaneCpu& cpu);
    static GLuint Entry::*planeMember(ExtraPlane plane);
    GLuint ensurePlane(int set, ExtraPlane plane);
    // Forgets the workers' planes of the set (every set when negative).
    void dropPendingPlanes(int set);
    // Null (with a warning) without memory. `positions`: the entry's CPU positions, rasterised
    // again when null or empty. Touches no GL object and nothing of the builder: runs on workers.
    static std::shared_ptr<SmoothAuxCpu> computeSmoothAux(const Mesh& mesh, int set, int res, const QImage& coverage,
                                                          const std::vector<float>* positions);
    void uploadSmoothAux(Entry& entry, int set, const SmoothAuxCpu& cpu);
    static SmoothAux smoothAuxOf(const Entry& entry);
    void uploadSurfaceGrid(Entry& entry, int set, const SurfaceGrid& grid, const SurfaceGridIndex& index);
    GLuint createImage(int res, GLenum internalFormat);
    // `bytes` must fit a GL buffer size (glBufferSizeFits).
    GLuint createStorageBuffer(const void* data, uint64_t bytes);
    void upload(GLuint tex, int res, GLenum format, GLenum type, const void* data, int alignment);
    // Replaces rows [y, y + rows) of level 0 from tightly packed rows starting at `data`.
    void uploadRows(GLuint tex, int res, int y, int rows, GLenum format, GLenum type, const void* data,
                    int alignment);
    // Converts `components` floats per texel to half floats, band by band, and uploads them.
    void uploadHalfFromFloats(GLuint tex, int res, GLenum format, int components, const float* data);

    QOpenGLFunctions_4_5_Core* m_gl = nullptr;
    std::unordered_map<int, std::unique_ptr<Entry>> m_cache;
    std::list<int> m_recency; // most recently used at the front
    int m_capacity = kDefaultCapacity;
    int m_currentSet = -1;
    float m_boundsMin[3] = {0.0f, 0.0f, 0.0f};
    float m_boundsMax[3] = {0.0f, 0.0f, 0.0f};
    bool m_initialized = false;
    int m_backgroundFrom = kBackgroundFrom;
    size_t m_uploadBandBytes = kUploadBandBytes;
    uint64_t m_entriesBuilt = 0;
    Pending m_pending;
    std::unordered_map<int, PendingAux> m_pendingAux; // by set
    // An extra plane rasterised on the worker for the entry of this mesh and resolution.
    struct PendingPlane
    {
        std::shared_ptr<const Mesh> mesh;
        int res = 0;
        QFuture<std::shared_ptr<PlaneCpu>> job; // null result without memory
    };
    std::map<std::pair<int, int>, PendingPlane> m_pendingPlanes; // by set and ExtraPlane
    // Declared last: destroyed first, it waits for a running raster before the rest goes.
    QThreadPool m_workers;
};

} // namespace tsln::render
