/*
 * Turns a mesh and a square canvas size into cached GPU textures of surface position, normal and
 * coverage, one entry per texture set. A request hits the cache, takes the raster that prepare
 * started on a worker, or rasterises in place; the last two meet in a Pending, whose planes
 * uploadPart copies to GL in bands before land installs the entry. advance drives the same upload
 * a few bands at a time. m_cache and m_recency hold the same sets, and eviction takes from the
 * back of the list. m_pending lives apart from the cache, so dropping an entry and dropping a
 * raster are separate steps.
 */
#include "render/GBufferBuilder.h"

#include "mesh/Mesh.h"
#include "mesh/UvRaster.h"
#include "render/FreedMemory.h"
#include "render/GlBufferSize.h"
#include "render/GutterMapCpu.h"
#include "render/PixelStoreScope.h"

#include <QElapsedTimer>
#include <QFloat16>
#include <QOpenGLFunctions_4_5_Core>
#include <QtConcurrent/QtConcurrentRun>
#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <new>

namespace tsln::render {

namespace {

// Copies row by row because QImage pads scan lines to 4 bytes: at n = 1023 the source rows are
// 1023 bytes apart and the image's 1024. `bytes` must hold n * n values. A null image means the
// allocation failed.
QImage maskImage(const std::vector<uint8_t>& bytes, int n)
{
    QImage image(n, n, QImage::Format_Alpha8);
    if (image.isNull())
        return image;
    for (int y = 0; y < n; ++y)
        std::memcpy(image.scanLine(y), bytes.data() + size_t(y) * size_t(n), size_t(n));
    return image;
}

} // namespace

// The CPU side of one entry between raster and upload. At 4096 texels a side each byte mask takes
// 16 MiB and each half-float plane 128 MiB, so uploadPart empties the vectors part by part and the
// peak falls as the upload goes on.
struct GBufferBuilder::Planes
{
    std::vector<uint8_t> coverage;
    std::vector<uint8_t> conservative;
    std::vector<qfloat16> position; // 4 per texel
    std::vector<qfloat16> normal;   // 4 per texel
    QImage mask; // the coverage as the entry keeps it
    std::vector<uint32_t> gutterWords; // empty unless made ahead
};

GBufferBuilder::GBufferBuilder(QOpenGLFunctions_4_5_Core* gl) : m_gl(gl) {}

GBufferBuilder::~GBufferBuilder() = default;

// Sets the flag and makes no GL object; textures appear when an entry is built, and gbufferFor
// does not test the flag.
void GBufferBuilder::initialize()
{
    m_initialized = true;
}

void GBufferBuilder::shutdown()
{
    destroyResources();
    m_initialized = false;
}

// Leaves m_initialized as it is, so entries can be built again afterwards. The bounds go back to
// zero because no mesh backs them any more.
void GBufferBuilder::destroyResources()
{
    invalidateAll();
    std::fill(std::begin(m_boundsMin), std::end(m_boundsMin), 0.0f);
    std::fill(std::begin(m_boundsMax), std::end(m_boundsMax), 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Lookup, recency and eviction

GBufferBuilder::Entry* GBufferBuilder::findEntry(int set) const
{
    const auto it = m_cache.find(set);
    return it == m_cache.end() ? nullptr : it->second.get();
}

const GBufferBuilder::Entry* GBufferBuilder::currentEntry() const
{
    return m_currentSet < 0 ? nullptr : findEntry(m_currentSet);
}

// The view borrows: its texture names and its pointers to the CPU copies belong to the entry, so
// it must not be used after the entry is replaced, evicted or invalidated. Asking for another set
// can be enough to evict it.
GBufferBuilder::View GBufferBuilder::viewOf(const Entry& entry) const
{
    View view;
    view.worldPosTex = entry.worldPosTex;
    view.worldNormalTex = entry.worldNormalTex;
    view.worldTangentTex = entry.worldTangentTex;
    view.colorTex = entry.colorTex;
    view.uvMaskTex = entry.uvMaskTex;
    view.uvMaskConservativeTex = entry.uvMaskConservativeTex;
    view.islandTex = entry.islandTex;
    view.groupTex = entry.groupTex;
    view.seamSourceTex = entry.seamSourceTex;
    view.grid = entry.grid;
    view.cpuWorldPos = &entry.cpuWorldPos;
    view.cpuWorldNormal = &entry.cpuWorldNormal;
    view.cpuUvMask = &entry.cpuUvMask;
    view.gutterWords = entry.gutterWords;
    view.resolution = entry.resolution;
    view.valid = true;
    return view;
}

// Copied by value, so the bounds stay readable after the entry that held the mesh has gone.
void GBufferBuilder::copyBounds(const Mesh& mesh)
{
    std::copy(std::begin(mesh.boundsMin), std::end(mesh.boundsMin), m_boundsMin);
    std::copy(std::begin(mesh.boundsMax), std::end(mesh.boundsMax), m_boundsMax);
}

GBufferBuilder::View GBufferBuilder::gbufferFor(int set, const std::shared_ptr<const Mesh>& mesh, int res)
{
    if (!m_gl || !mesh || res <= 0 || set < 0)
        return {};
    if (Entry* entry = findEntry(set)) {
        if (entry->resolution == res && entry->mesh == mesh) {
            // A hit: no GL call and no eviction.
            touchLru(set);
            m_currentSet = set;
            copyBounds(*mesh);
            return viewOf(*entry);
        }
        // Another mesh object or resolution: the old entry goes before the new one is built. A
        // raster pending for the set may be the new one, so it stays.
        forgetEntry(set);
    }
    std::optional<Pending> pending = takePending(set, mesh, res);
    // A taken raster with a null result makes this request fail. The slot is empty by then, so a
    // repeated request rasterises in place. After a failure the set has no entry, because a stale
    // one was erased above.
    if (!(pending ? finish(*pending) : buildEntry(set, mesh, res)))
        return {};
    const Entry* entry = findEntry(set); // the set just built is at the front, so it stays
    m_currentSet = set;
    copyBounds(*entry->mesh);
    return viewOf(*entry);
}

// The order matters: touching the set puts it at the front before eviction trims the back, so the
// new entry cannot evict itself even at capacity 1. A replaced entry is released first, since
// assigning over the pointer would lose its texture names.
void GBufferBuilder::install(int set, std::unique_ptr<Entry> entry)
{
    std::unique_ptr<Entry>& slot = m_cache[set];
    if (slot)
        releaseEntry(*slot);
    slot = std::move(entry);
    touchLru(set);
    evictOverflow();
}

GBufferBuilder::View GBufferBuilder::gbufferWithCpuSurface(int set, const std::shared_ptr<const Mesh>& mesh, int res)
{
    const View view = gbufferFor(set, mesh, res);
    Entry* entry = view.valid ? findEntry(set) : nullptr;
    // The position vector stands for both copies: they are filled by one raster and emptied
    // together on failure.
    if (!entry || !entry->cpuWorldPos.empty())
        return view;
    try {
        UvRasterOutputs outputs;
        outputs.worldPos = &entry->cpuWorldPos;
        outputs.worldNormal = &entry->cpuWorldNormal;
        computeUvRaster(*entry->mesh, entry->resolution, entry->setIndex, outputs);
    } catch (const std::bad_alloc&) {
        // A half-filled pair must not pass for a finished one. With both empty, the next request
        // tries the raster again.
        std::vector<float>().swap(entry->cpuWorldPos);
        std::vector<float>().swap(entry->cpuWorldNormal);
        qWarning("GBufferBuilder: not enough memory for the CPU surface of set %d at %d x %d", set, res, res);
    }
    return viewOf(*entry);
}

GBufferBuilder::View GBufferBuilder::cachedView(int set, const std::shared_ptr<const Mesh>& mesh, int res) const
{
    const Entry* entry = mesh ? findEntry(set) : nullptr;
    if (!entry || entry->mesh != mesh || entry->resolution != res)
        return {};
    return viewOf(*entry);
}

void GBufferBuilder::keepOnly(const std::shared_ptr<const Mesh>& mesh)
{
    if (m_pending.mesh && m_pending.mesh != mesh)
        releasePending();
    // Collected first, because erasing from m_cache inside the range loop would invalidate its
    // iterator. A null mesh matches no entry, so every set is listed then.
    std::vector<int> others;
    for (const auto& [set, entry] : m_cache) {
        if (!entry || entry->mesh != mesh)
            others.push_back(set);
    }
    for (int set : others)
        invalidate(set);
}

void GBufferBuilder::build(const std::shared_ptr<const Mesh>& mesh, int res)
{
    gbufferFor(std::max(m_currentSet, 0), mesh, res);
}

void GBufferBuilder::touchLru(int set)
{
    // A set appears at most once; moving its node keeps a cache hit free of allocations.
    const auto it = std::find(m_recency.begin(), m_recency.end(), set);
    if (it != m_recency.end())
        m_recency.splice(m_recency.begin(), m_recency, it);
    else
        m_recency.push_front(set);
}

// Trims from the least recently used end. The limit is at least 1, so the front set survives: with
// capacity 4 and five sets listed, the fifth goes. A raster pending for an evicted set is left
// running.
void GBufferBuilder::evictOverflow()
{
    while (m_recency.size() > size_t(std::max(m_capacity, 1))) {
        const int set = m_recency.back();
        m_recency.pop_back();
        eraseEntry(set);
        if (set == m_currentSet)
            m_currentSet = -1;
    }
}

// Leaves m_recency and m_currentSet to the caller: evictOverflow has popped the set already, and
// forgetEntry removes it afterwards. The workers' results for the set go too, as they were meant
// for the entry being erased. An unknown set is harmless.
void GBufferBuilder::eraseEntry(int set)
{
    m_pendingAux.erase(set); // a running job finishes unread
    dropPendingPlanes(set);
    const auto it = m_cache.find(set);
    if (it == m_cache.end())
        return;
    if (it->second)
        releaseEntry(*it->second);
    m_cache.erase(it);
}

void GBufferBuilder::setCacheSize(int n)
{
    m_capacity = n > 0 ? n : 1;
    evictOverflow();
}

void GBufferBuilder::invalidate(int set)
{
    dropPending(set);
    forgetEntry(set);
}

// Keeps m_pending, unlike invalidate, which lets gbufferFor replace a stale entry with the raster
// already under way for the same set.
void GBufferBuilder::forgetEntry(int set)
{
    eraseEntry(set);
    m_recency.remove(set);
    if (set == m_currentSet)
        m_currentSet = -1;
}

void GBufferBuilder::invalidateAll()
{
    dropPending(-1);
    // Clearing the map alone would leak the textures and buffers, because Entry has no destructor
    // that deletes GL names.
    for (auto& [set, entry] : m_cache) {
        if (entry)
            releaseEntry(*entry);
    }
    m_cache.clear();
    m_pendingAux.clear();
    dropPendingPlanes(-1);
    m_recency.clear();
    m_currentSet = -1;
}

std::vector<int> GBufferBuilder::cachedSets() const
{
    return {m_recency.begin(), m_recency.end()};
}

// Works on a partly uploaded entry as well, since a name of 0 is skipped. Names are zeroed once
// deleted, so a second release deletes nothing twice. The mesh, the resolution and the set index
// stay in the entry.
void GBufferBuilder::releaseEntry(Entry& entry)
{
    if (!m_gl)
        return;
    for (GLuint* tex : {&entry.worldPosTex, &entry.worldNormalTex, &entry.worldTangentTex, &entry.colorTex,
                        &entry.uvMaskTex, &entry.uvMaskConservativeTex, &entry.islandTex, &entry.groupTex,
                        &entry.seamSourceTex, &entry.localWidthTex}) {
        if (*tex != 0) {
            m_gl->glDeleteTextures(1, tex);
            *tex = 0;
        }
    }
    // This loop runs over copies of the names, so it cannot zero the originals; resetting the
    // whole grid below does that.
    for (GLuint buffer : {entry.grid.occupiedCellsBuffer, entry.grid.cellStartBuffer, entry.grid.entryBuffer,
                          entry.grid.rowStartBuffer, entry.grid.chunkBoundsBuffer}) {
        if (buffer != 0)
            m_gl->glDeleteBuffers(1, &buffer);
    }
    entry.grid = SurfaceGridGpu{};
    entry.smoothAuxBuilt = false;
    // Swapping with a temporary gives the memory back at once, where clear() would keep the
    // capacity.
    std::vector<float>().swap(entry.cpuWorldPos);
    std::vector<float>().swap(entry.cpuWorldNormal);
    entry.cpuUvMask = QImage();
}

// ---------------------------------------------------------------------------------------------
// Accessors of the current entry

bool GBufferBuilder::ready() const
{
    const Entry* entry = currentEntry();
    return entry && entry->worldPosTex != 0;
}

GLuint GBufferBuilder::worldPosTex() const
{
    const Entry* entry = currentEntry();
    return entry ? entry->worldPosTex : 0;
}

GLuint GBufferBuilder::worldNormalTex() const
{
    const Entry* entry = currentEntry();
    return entry ? entry->worldNormalTex : 0;
}

GLuint GBufferBuilder::worldTangentTex() const
{
    const Entry* entry = currentEntry();
    return entry ? entry->worldTangentTex : 0;
}

GLuint GBufferBuilder::colorTex() const
{
    const Entry* entry = currentEntry();
    return entry ? entry->colorTex : 0;
}

GLuint GBufferBuilder::uvMaskTex() const
{
    const Entry* entry = currentEntry();
    return entry ? entry->uvMaskTex : 0;
}

const std::vector<float>& GBufferBuilder::cpuWorldPos() const
{
    // A reference has to refer to something when there is no entry; the static outlives every
    // caller's use of it.
    static const std::vector<float> kEmpty;
    const Entry* entry = currentEntry();
    return entry ? entry->cpuWorldPos : kEmpty;
}

// Gives the entry's resolution even while cpuWorldPos is still empty, so test the vector before
// indexing it by this size.
int GBufferBuilder::cpuWorldPosTexSize() const
{
    const Entry* entry = currentEntry();
    return entry ? entry->resolution : 0;
}

const QImage& GBufferBuilder::cpuUvMask() const
{
    static const QImage kNull;
    const Entry* entry = currentEntry();
    return entry ? entry->cpuUvMask : kNull;
}

// ---------------------------------------------------------------------------------------------
// Building

bool GBufferBuilder::rasterise(const Mesh& mesh, int set, int res, Planes& out)
{
    try {
        UvRasterOutputs outputs;
        outputs.coverageMask = &out.coverage;
        outputs.conservativeMask = &out.conservative;
        // The textures hold half floats: the raster converts each tile as it writes it, so GL gets
        // texels in its own format and no float plane of the whole canvas is made.
        outputs.worldPosHalf = &out.position;
        outputs.worldNormalHalf = &out.normal;
        computeUvRaster(mesh, res, set, outputs);
    } catch (const std::bad_alloc&) {
        qWarning("GBufferBuilder: not enough memory for the G-buffer of set %d at %d x %d", set, res, res);
        return false;
    }
    // The image is a copy of the coverage because the two part ways: the bytes are freed after
    // their upload, while the image stays with the entry for CPU readers.
    out.mask = maskImage(out.coverage, res);
    if (out.mask.isNull()) {
        qWarning("GBufferBuilder: not enough memory for the coverage image of set %d at %d x %d", set, res, res);
        return false;
    }
    return true;
}

bool GBufferBuilder::rasteriseAhead(const Mesh& mesh, int set, int res, Planes& out)
{
    if (!rasterise(mesh, set, res, out))
        return false;
    // The flood of the set's gutter map needs only the coverage: done here, off the GL thread. Without
    // memory for it the map is flooded on the GPU as for an entry built in place.
    try {
        computeGutterWords(out.coverage.data(), out.conservative.data(), res, out.gutterWords);
    } catch (const std::bad_alloc&) {
        // uploadPart takes non-empty words for a complete map, so what an interrupted flood left
        // must go.
        std::vector<uint32_t>().swap(out.gutterWords);
    }
    return true;
}

bool GBufferBuilder::buildEntry(int set, const std::shared_ptr<const Mesh>& mesh, int res)
{
    if (!m_gl || !mesh || res <= 0)
        return false;
    // A local Pending puts the in-place raster on the same upload path as a worker's and leaves
    // m_pending, perhaps busy with another set, untouched.
    Pending pending;
    pending.set = set;
    pending.mesh = mesh;
    pending.res = res;
    pending.planes = std::make_shared<Planes>();
    if (!rasterise(*mesh, set, res, *pending.planes))
        return false;
    return finish(pending);
}

// Advances two counters: uploadedRows within a part and uploaded across the parts, which are both
// masks (0), position (1) and normal (2). The entry grows inside `pending` and is not in the cache
// yet, so no lookup can find it half done.
bool GBufferBuilder::uploadPart(Pending& pending, int maxRows)
{
    Planes& planes = *pending.planes;
    const int res = pending.res;
    if (!pending.entry) {
        pending.entry = std::make_unique<Entry>();
        pending.entry->resolution = res;
        pending.entry->setIndex = pending.set;
        pending.entry->mesh = pending.mesh;
    }
    Entry& entry = *pending.entry;
    // A part's textures are made with its first band; a drop halfway deletes them with the entry.
    const int y = pending.uploadedRows;
    // res - y is at least 1 here, as uploadedRows returns to 0 once a part is whole; std::clamp
    // needs its upper bound not below the lower. The last band shrinks to fit: at res 1000 with
    // bands of 300 rows the fourth has 100.
    const int rows = std::clamp(maxRows, 1, res - y);
    // Counted in texels. The masks use it as a byte offset, and the RGBA planes multiply it by 4
    // values per texel: row 256 at res 2048 starts at texel 524288, value 2097152.
    const size_t first = size_t(y) * size_t(res);
    switch (pending.uploaded) {
    case 0:
        if (y == 0) {
            entry.cpuUvMask = std::move(planes.mask);
            entry.uvMaskTex = createImageR8(res);
            entry.uvMaskConservativeTex = createImageR8(res);
            if (!planes.gutterWords.empty())
                entry.gutterWords = std::make_shared<std::vector<uint32_t>>(std::move(planes.gutterWords));
        }
        uploadRows(entry.uvMaskTex, res, y, rows, GL_RED, GL_UNSIGNED_BYTE, planes.coverage.data() + first, 1);
        uploadRows(entry.uvMaskConservativeTex, res, y, rows, GL_RED, GL_UNSIGNED_BYTE,
                   planes.conservative.data() + first, 1);
        break;
    case 1:
        if (y == 0)
            entry.worldPosTex = createImageRGBA16F(res);
        uploadRows(entry.worldPosTex, res, y, rows, GL_RGBA, GL_HALF_FLOAT, planes.position.data() + first * 4, 2);
        break;
    default:
        if (y == 0)
            entry.worldNormalTex = createImageRGBA16F(res);
        uploadRows(entry.worldNormalTex, res, y, rows, GL_RGBA, GL_HALF_FLOAT, planes.normal.data() + first * 4, 2);
        break;
    }
    pending.uploadedRows += rows;
    if (pending.uploadedRows < res)
        return false;
    // The part is whole: its planes go.
    switch (pending.uploaded) {
    case 0:
        // A worker's future still shares this Planes object, so dropping the pointer would free
        // nothing; emptying its vectors does.
        std::vector<uint8_t>().swap(planes.coverage);
        std::vector<uint8_t>().swap(planes.conservative);
        break;
    case 1: std::vector<qfloat16>().swap(planes.position); break;
    default: std::vector<qfloat16>().swap(planes.normal); break;
    }
    // Zero rows marks the boundary between parts: advance stops its loop on it, and refuses to go
    // on from it when startPart is false.
    pending.uploadedRows = 0;
    return ++pending.uploaded == kUploadParts;
}

// At res 4096 with 8 MiB bands, the masks take 8192 bytes a row and go 1024 rows at a time, in 4
// bands. A half-float plane takes 32768 bytes a row and goes 256 rows at a time, in 16 bands. A
// band smaller than one row still moves one row.
int GBufferBuilder::bandRows(const Pending& pending) const
{
    // The bytes of one row of the part under way: both masks, or one half-float RGBA plane.
    const size_t rowBytes = size_t(std::max(pending.res, 1)) * (pending.uploaded == 0 ? 2 : 8);
    return int(std::clamp<size_t>(m_uploadBandBytes / rowBytes, 1, size_t(std::max(pending.res, 1))));
}

bool GBufferBuilder::finish(Pending& pending)
{
    if (!pending.planes)
        pending.planes = pending.raster.result(); // waits for the worker
    if (!pending.planes)
        return false;
    // Asking for res rows takes the rest of a part in one go, so a fresh raster needs three rounds
    // and one that advance has begun needs no more than that.
    while (!uploadPart(pending, pending.res)) {
    }
    land(pending);
    return true;
}

// Needs a complete upload. The planes' vectors are empty by now and install has released whatever
// the entry displaced, so the trim comes last, when there is most to give back.
void GBufferBuilder::land(Pending& pending)
{
    ++m_entriesBuilt;
    install(pending.set, std::move(pending.entry));
    // A large canvas leaves its planes' pages free in the heap.
    if (pending.res >= m_backgroundFrom)
        returnFreedMemory();
}

// Does not block: an unfinished raster is left for a later call. A budget of 0 uploads one band,
// so a 4096 canvas with 8 MiB bands lands after 4 + 16 + 16 = 36 such calls.
void GBufferBuilder::advance(int64_t budgetNs, bool startPart)
{
    if (!m_gl || !m_pending.mesh || (!startPart && m_pending.uploadedRows == 0))
        return;
    if (!m_pending.planes) {
        if (!m_pending.raster.isFinished())
            return;
        m_pending.planes = m_pending.raster.result();
        if (!m_pending.planes) {
            // The raster ran out of memory: the next request builds in place.
            m_pending = Pending{};
            return;
        }
    }
    // Bands until the budget is spent, at least one; the copies are the CPU's, so the wall clock
    // measures them. A part's texture is allocated with its first band, which a driver that clears
    // new storage pays like an upload of it: a new part waits for the next call.
    QElapsedTimer clock;
    clock.start();
    bool done = false;
    do
        done = uploadPart(m_pending, bandRows(m_pending));
    while (!done && m_pending.uploadedRows > 0 && clock.nsecsElapsed() < budgetNs);
    if (!done)
        return;
    // Moving leaves plain members such as `uploaded` at their old values, hence the fresh Pending.
    // Landing does not make the set current, though the eviction it causes can end another set's
    // turn as current.
    Pending landed = std::move(m_pending);
    m_pending = Pending{};
    land(landed);
}

// The two early returns keep repeated calls cheap: asking again for a cached entry or for the
// raster under way starts no second job. Identity is that of the mesh object, so an equal copy of
// a mesh counts as another.
void GBufferBuilder::prepare(int set, const std::shared_ptr<const Mesh>& mesh, int res)
{
    if (!m_gl || !mesh || set < 0 || res < m_backgroundFrom)
        return;
    if (const Entry* entry = findEntry(set); entry && entry->resolution == res && entry->mesh == mesh)
        return;
    if (m_pending.mesh && m_pending.set == set && m_pending.mesh == mesh && m_pending.res == res)
        return;
    // The worker holds the mesh, never the builder: a dropped raster finishes unread.
    Raster raster = QtConcurrent::run(&m_workers, [mesh, set, res] {
        auto planes = std::make_shared<Planes>();
        return rasteriseAhead(*mesh, set, res, *planes) ? planes : nullptr;
    });
    // Deletes what the previous raster had uploaded and leaves a default Pending, so the counters,
    // planes and entry start empty for the new job.
    releasePending();
    m_pending.set = set;
    m_pending.mesh = mesh;
    m_pending.res = res;
    m_pending.raster = std::move(raster);
}

// False between the worker's finish and the first band, when no entry exists yet; rasterPending is
// still true then.
bool GBufferBuilder::building() const
{
    return m_pending.mesh && (m_pending.entry || !m_pending.raster.isFinished());
}

// All three keys must match. A raster for the same set at another resolution stays pending, and
// the caller builds in place.
std::optional<GBufferBuilder::Pending> GBufferBuilder::takePending(int set, const std::shared_ptr<const Mesh>& mesh,
                                                                   int res)
{
    if (!m_pending.mesh || m_pending.set != set || m_pending.mesh != mesh || m_pending.res != res)
        return std::nullopt;
    Pending pending = std::move(m_pending);
    m_pending = Pending{};
    return pending;
}

// A negative set matches whichever raster is pending, as invalidateAll needs.
void GBufferBuilder::dropPending(int set)
{
    if (m_pending.mesh && (set < 0 || m_pending.set == set))
        releasePending();
}

// The textures are deleted explicitly because resetting the Pending frees the CPU side alone. The
// worker is not stopped; its result is dropped when it ends.
void GBufferBuilder::releasePending()
{
    if (m_pending.entry)
        releaseEntry(*m_pending.entry);
    m_pending = Pending{};
}

// ---------------------------------------------------------------------------------------------
// Textures, buffers and uploads

GLuint GBufferBuilder::createImage(int res, GLenum internalFormat)
{
    if (!m_gl || res <= 0)
        return 0;
    GLuint tex = 0;
    m_gl->glCreateTextures(GL_TEXTURE_2D, 1, &tex);
    m_gl->glTextureStorage2D(tex, 1, internalFormat, res, res);
    m_gl->glTextureParameteri(tex, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    m_gl->glTextureParameteri(tex, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    m_gl->glTextureParameteri(tex, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    m_gl->glTextureParameteri(tex, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return tex;
}

GLuint GBufferBuilder::createImageRGBA16F(int res)
{
    return createImage(res, GL_RGBA16F);
}

GLuint GBufferBuilder::createImageR8(int res)
{
    return createImage(res, GL_R8);
}

GLuint GBufferBuilder::createImageRG16UI(int res)
{
    return createImage(res, GL_RG16UI);
}

GLuint GBufferBuilder::createImageR16UI(int res)
{
    return createImage(res, GL_R16UI);
}

GLuint GBufferBuilder::createImageR16F(int res)
{
    return createImage(res, GL_R16F);
}

// With flags 0 the contents are fixed from the client's side: the buffer can be neither mapped nor
// updated by a sub-data call, so new data needs a new buffer.
GLuint GBufferBuilder::createStorageBuffer(const void* data, uint64_t bytes)
{
    GLuint buffer = 0;
    m_gl->glCreateBuffers(1, &buffer);
    m_gl->glNamedBufferStorage(buffer, GLsizei(bytes), data, 0);
    return buffer;
}

void GBufferBuilder::upload(GLuint tex, int res, GLenum format, GLenum type, const void* data, int alignment)
{
    uploadRows(tex, res, 0, res, format, type, data, alignment);
}

void GBufferBuilder::uploadRows(GLuint tex, int res, int y, int rows, GLenum format, GLenum type, const void* data,
                                int alignment)
{
    if (!m_gl || tex == 0 || res <= 0 || rows <= 0 || !data)
        return;
    // Rows are tightly packed: the alignment must divide the texel size, or an odd canvas size
    // would make GL read past the end of the buffer.
    const PixelStoreScope store(m_gl, PixelStoreScope::Direction::Unpack, alignment);
    m_gl->glTextureSubImage2D(tex, 0, 0, y, res, rows, format, type, data);
}

// `components` must match `format`, as it sets the row stride in `data`. Without memory for the
// staging band the texture keeps what it held, and a warning is the sole sign.
void GBufferBuilder::uploadHalfFromFloats(GLuint tex, int res, GLenum format, int components, const float* data)
{
    if (!m_gl || tex == 0 || res <= 0 || !data)
        return;
    // The texture holds half floats: converting here (vectorised) and handing GL the texels in its
    // own format costs a fraction of GL's per-texel conversion of floats. A band of rows at a time
    // keeps the staging buffer small.
    const size_t rowValues = size_t(res) * size_t(components);
    // A band holds up to 1048576 values, 2 MiB as half floats. With 4 components, res 4096 gives
    // 64 rows a band, and res 1000 gives 262, so its last band has 214. The lower bound of 1
    // covers rows longer than a band.
    const int bandRows = std::max(1, std::min(res, int((size_t(1) << 20) / rowValues)));
    std::vector<qfloat16> band;
    try {
        band.resize(rowValues * size_t(bandRows));
    } catch (const std::bad_alloc&) {
        qWarning("GBufferBuilder: not enough memory to stage a %d x %d upload", res, res);
        return;
    }
    // Two-byte alignment suits one half float per texel: at res 1023 a red row is 2046 bytes,
    // which an alignment of 4 would round up to 2048.
    const PixelStoreScope store(m_gl, PixelStoreScope::Direction::Unpack, 2);
    for (int y = 0; y < res; y += bandRows) {
        const int rows = std::min(bandRows, res - y);
        const size_t count = rowValues * size_t(rows);
        qFloatToFloat16(band.data(), data + rowValues * size_t(y), qsizetype(count));
        m_gl->glTextureSubImage2D(tex, 0, 0, y, res, rows, format, GL_HALF_FLOAT, band.data());
    }
}

void GBufferBuilder::uploadRGBA16FfromFloats(GLuint tex, int res, const float* data)
{
    uploadHalfFromFloats(tex, res, GL_RGBA, 4, data);
}

void GBufferBuilder::uploadR16FfromFloats(GLuint tex, int res, const float* data)
{
    uploadHalfFromFloats(tex, res, GL_RED, 1, data);
}

void GBufferBuilder::uploadRG16UI(GLuint tex, int res, const uint32_t* data)
{
    // On a little-endian machine the low half comes first in memory, so the words already are
    // red-green pairs: 0x00020005 reads as red 5, green 2. Elsewhere the halves are split by hand
    // to give the same pairs.
    if constexpr (std::endian::native == std::endian::little) {
        upload(tex, res, GL_RG_INTEGER, GL_UNSIGNED_SHORT, data, 4);
    } else {
        if (!data || res <= 0)
            return;
        const size_t count = size_t(res) * size_t(res);
        std::vector<uint16_t> halves(2 * count);
        for (size_t i = 0; i < count; ++i) {
            halves[2 * i] = uint16_t(data[i] & 0xFFFFu);
            halves[2 * i + 1] = uint16_t(data[i] >> 16);
        }
        upload(tex, res, GL_RG_INTEGER, GL_UNSIGNED_SHORT, halves.data(), 4);
    }
}

void GBufferBuilder::uploadR16UI(GLuint tex, int res, const uint16_t* data)
{
    upload(tex, res, GL_RED_INTEGER, GL_UNSIGNED_SHORT, data, 2);
}

// Alignment 1 lets rows of any length follow each other directly; GL's default of 4 would step
// 1024 bytes per row at res 1023.
void GBufferBuilder::uploadR8(GLuint tex, int res, const uint8_t* data)
{
    upload(tex, res, GL_RED, GL_UNSIGNED_BYTE, data, 1);
}

} // namespace tsln::render
