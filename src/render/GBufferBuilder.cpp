#include "render/GBufferBuilder.h"

#include "mesh/IslandMap.h"
#include "mesh/Mesh.h"
#include "mesh/SeamSourceMap.h"
#include "mesh/SurfaceGrid.h"
#include "mesh/SurfaceGridIndex.h"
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
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace tsln::render {

namespace {

constexpr uint16_t kNoIsland = 0xFFFF;
constexpr uint16_t kLastIsland = 0xFFFE;

// Island labels in 16 bits: uncovered texels become 65535, labels beyond the range share 65534.
std::vector<uint16_t> islandIds16(const std::vector<int32_t>& labels)
{
    std::vector<uint16_t> ids(labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
        const int32_t label = labels[i];
        ids[i] = label < 0 ? kNoIsland : uint16_t(std::min<int32_t>(label, kLastIsland));
    }
    return ids;
}

float distance3(const float* a, const float* b)
{
    const float dx = a[0] - b[0];
    const float dy = a[1] - b[1];
    const float dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The coverage image as N x N contiguous bytes (QImage pads its lines to 32 bits).
std::vector<uint8_t> maskBytes(const QImage& image, int n)
{
    std::vector<uint8_t> bytes(size_t(n) * size_t(n));
    for (int y = 0; y < n; ++y)
        std::memcpy(bytes.data() + size_t(y) * size_t(n), image.constScanLine(y), size_t(n));
    return bytes;
}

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

// Per texel, the world distance to its neighbours on the same island (median of the left, right,
// up and down ones that exist), so that a gather radius given in texels can be turned into world
// units where the UV layout is stretched or compressed. Gutter texels and lone texels get the
// average texel width of the mesh.
struct LocalWidths
{
    std::vector<float> widths;
    float avgTexel = 1.0f;
    unsigned long long inIsland = 0;
    double minWidth = 1e30;
    double maxWidth = 0.0;
    double sum = 0.0;
};

static LocalWidths computeLocalWidths(int n, const std::vector<uint8_t>& mask, const std::vector<float>& worldPos,
                                      const float boundsMin[3], const float boundsMax[3])
{
    LocalWidths out;
    const double ex = double(boundsMax[0]) - boundsMin[0];
    const double ey = double(boundsMax[1]) - boundsMin[1];
    const double ez = double(boundsMax[2]) - boundsMin[2];
    const double diagonal = std::sqrt(ex * ex + ey * ey + ez * ez);
    // A mesh without vertices keeps its inverted bounds: its diagonal is not finite.
    out.avgTexel = (std::isfinite(diagonal) && diagonal > 0.0) ? float(diagonal / n) : 1.0f;

    const std::vector<int32_t> labels = computeIslandMap(n, mask);
    const float* pos = worldPos.data();
    out.widths.assign(size_t(n) * size_t(n), out.avgTexel);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const size_t i = size_t(y) * size_t(n) + size_t(x);
            const int32_t label = labels[i];
            if (label < 0)
                continue;
            float d[4];
            int count = 0;
            const auto consider = [&](int nx, int ny) {
                if (nx < 0 || ny < 0 || nx >= n || ny >= n)
                    return;
                const size_t j = size_t(ny) * size_t(n) + size_t(nx);
                if (labels[j] == label)
                    d[count++] = distance3(pos + 4 * i, pos + 4 * j);
            };
            consider(x - 1, y);
            consider(x + 1, y);
            consider(x, y - 1);
            consider(x, y + 1);
            if (count == 0)
                continue;
            // At most four values: an insertion sort.
            for (int a = 1; a < count; ++a)
                for (int b = a; b > 0 && d[b] < d[b - 1]; --b)
                    std::swap(d[b], d[b - 1]);
            out.widths[i] = (count % 2 == 1) ? d[count / 2] : 0.5f * (d[count / 2 - 1] + d[count / 2]);
        }
    }

    for (size_t i = 0; i < out.widths.size(); ++i) {
        if (mask[i] < 128)
            continue;
        ++out.inIsland;
        out.minWidth = std::min(out.minWidth, double(out.widths[i]));
        out.maxWidth = std::max(out.maxWidth, double(out.widths[i]));
        out.sum += out.widths[i];
    }
    return out;
}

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

void GBufferBuilder::initialize()
{
    m_initialized = true;
}

void GBufferBuilder::shutdown()
{
    destroyResources();
    m_initialized = false;
}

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
    if (!(pending ? finish(*pending) : buildEntry(set, mesh, res)))
        return {};
    const Entry* entry = findEntry(set); // the set just built is at the front, so it stays
    m_currentSet = set;
    copyBounds(*entry->mesh);
    return viewOf(*entry);
}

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
    if (!entry || !entry->cpuWorldPos.empty())
        return view;
    try {
        UvRasterOutputs outputs;
        outputs.worldPos = &entry->cpuWorldPos;
        outputs.worldNormal = &entry->cpuWorldNormal;
        computeUvRaster(*entry->mesh, entry->resolution, entry->setIndex, outputs);
    } catch (const std::bad_alloc&) {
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

void GBufferBuilder::eraseEntry(int set)
{
    m_pendingAux.erase(set); // a running job finishes unread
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
    for (auto& [set, entry] : m_cache) {
        if (entry)
            releaseEntry(*entry);
    }
    m_cache.clear();
    m_pendingAux.clear();
    m_recency.clear();
    m_currentSet = -1;
}

std::vector<int> GBufferBuilder::cachedSets() const
{
    return {m_recency.begin(), m_recency.end()};
}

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
    for (GLuint buffer : {entry.grid.occupiedCellsBuffer, entry.grid.cellStartBuffer, entry.grid.entryBuffer,
                          entry.grid.rowStartBuffer, entry.grid.chunkBoundsBuffer}) {
        if (buffer != 0)
            m_gl->glDeleteBuffers(1, &buffer);
    }
    entry.grid = SurfaceGridGpu{};
    entry.smoothAuxBuilt = false;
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
    static const std::vector<float> kEmpty;
    const Entry* entry = currentEntry();
    return entry ? entry->cpuWorldPos : kEmpty;
}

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
        std::vector<uint32_t>().swap(out.gutterWords);
    }
    return true;
}

bool GBufferBuilder::buildEntry(int set, const std::shared_ptr<const Mesh>& mesh, int res)
{
    if (!m_gl || !mesh || res <= 0)
        return false;
    Pending pending;
    pending.set = set;
    pending.mesh = mesh;
    pending.res = res;
    pending.planes = std::make_shared<Planes>();
    if (!rasterise(*mesh, set, res, *pending.planes))
        return false;
    return finish(pending);
}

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
    const int rows = std::clamp(maxRows, 1, res - y);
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
        std::vector<uint8_t>().swap(planes.coverage);
        std::vector<uint8_t>().swap(planes.conservative);
        break;
    case 1: std::vector<qfloat16>().swap(planes.position); break;
    default: std::vector<qfloat16>().swap(planes.normal); break;
    }
    pending.uploadedRows = 0;
    return ++pending.uploaded == kUploadParts;
}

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
    while (!uploadPart(pending, pending.res)) {
    }
    land(pending);
    return true;
}

void GBufferBuilder::land(Pending& pending)
{
    ++m_entriesBuilt;
    install(pending.set, std::move(pending.entry));
    // A large canvas leaves its planes' pages free in the heap.
    if (pending.res >= m_backgroundFrom)
        returnFreedMemory();
}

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
    Pending landed = std::move(m_pending);
    m_pending = Pending{};
    land(landed);
}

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
    releasePending();
    m_pending.set = set;
    m_pending.mesh = mesh;
    m_pending.res = res;
    m_pending.raster = std::move(raster);
}

bool GBufferBuilder::building() const
{
    return m_pending.mesh && (m_pending.entry || !m_pending.raster.isFinished());
}

std::optional<GBufferBuilder::Pending> GBufferBuilder::takePending(int set, const std::shared_ptr<const Mesh>& mesh,
                                                                   int res)
{
    if (!m_pending.mesh || m_pending.set != set || m_pending.mesh != mesh || m_pending.res != res)
        return std::nullopt;
    Pending pending = std::move(m_pending);
    m_pending = Pending{};
    return pending;
}

void GBufferBuilder::dropPending(int set)
{
    if (m_pending.mesh && (set < 0 || m_pending.set == set))
        releasePending();
}

void GBufferBuilder::releasePending()
{
    if (m_pending.entry)
        releaseEntry(*m_pending.entry);
    m_pending = Pending{};
}

GLuint GBufferBuilder::ensureColorPlane(int set)
{
    return ensurePlane(set, &Entry::colorTex);
}

GLuint GBufferBuilder::ensureGroupPlane(int set)
{
    return ensurePlane(set, &Entry::groupTex);
}

GLuint GBufferBuilder::ensureTangentPlane(int set)
{
    return ensurePlane(set, &Entry::worldTangentTex);
}

GLuint GBufferBuilder::ensureIslandPlane(int set)
{
    Entry* entry = m_gl ? findEntry(set) : nullptr;
    if (!entry || entry->resolution <= 0 || entry->cpuUvMask.isNull())
        return 0;
    if (entry->islandTex != 0)
        return entry->islandTex;
    const int res = entry->resolution;
    std::vector<uint16_t> ids;
    try {
        ids = islandIds16(computeIslandMap(res, maskBytes(entry->cpuUvMask, res)));
    } catch (const std::bad_alloc&) {
        qWarning("GBufferBuilder: not enough memory for the island plane of set %d at %d x %d", set, res, res);
        return 0;
    }
    entry->islandTex = createImageR16UI(res);
    uploadR16UI(entry->islandTex, res, ids.data());
    return entry->islandTex;
}

GLuint GBufferBuilder::ensurePlane(int set, GLuint Entry::*plane)
{
    Entry* entry = m_gl ? findEntry(set) : nullptr;
    if (!entry || !entry->mesh || entry->resolution <= 0)
        return 0;
    if (entry->*plane != 0)
        return entry->*plane;
    const bool color = plane == &Entry::colorTex;
    const bool tangent = plane == &Entry::worldTangentTex;
    const int res = entry->resolution;
    std::vector<float> values; // colour or tangent
    std::vector<uint16_t> groups;
    try {
        UvRasterOutputs outputs;
        if (color)
            outputs.vertexColor = &values;
        else if (tangent)
            outputs.worldTangent = &values;
        else
            outputs.subMeshIds = &groups;
        computeUvRaster(*entry->mesh, res, entry->setIndex, outputs);
    } catch (const std::bad_alloc&) {
        qWarning("GBufferBuilder: not enough memory for the %s plane of set %d at %d x %d",
                 color ? "colour" : (tangent ? "tangent" : "group"), set, res, res);
        return 0;
    }
    // The CPU plane is not kept: bakes that need it ask for the texture only.
    if (color || tangent) {
        entry->*plane = createImageRGBA16F(res);
        uploadRGBA16FfromFloats(entry->*plane, res, values.data());
    } else {
        entry->groupTex = createImageR16UI(res);
        uploadR16UI(entry->groupTex, res, groups.data());
    }
    return entry->*plane;
}

struct GBufferBuilder::SmoothAuxCpu
{
    std::vector<uint32_t> partners;
    int bandTexels = 0;
    int matched = 0;
    SurfaceGrid grid;
    SurfaceGridIndex gridIndex;
    LocalWidths widths;
};

GBufferBuilder::SmoothAux GBufferBuilder::smoothAuxOf(const Entry& entry)
{
    return {entry.seamSourceTex, &entry.grid, entry.localWidthTex};
}

GBufferBuilder::SmoothAux GBufferBuilder::ensureSmoothAux(int set)
{
    Entry* entry = findEntry(set);
    if (!entry)
        return {};
    if (!entry->smoothAuxBuilt) {
        std::shared_ptr<SmoothAuxCpu> cpu;
        bool built = false; // by the worker, which warned when it ran out of memory
        if (const auto job = m_pendingAux.find(set); job != m_pendingAux.end()) {
            if (job->second.mesh == entry->mesh && job->second.res == entry->resolution) {
                cpu = job->second.job.result(); // waits for the worker
                built = true;
            }
            m_pendingAux.erase(job);
        }
        if (!built && m_gl && entry->mesh && !entry->cpuUvMask.isNull() && entry->resolution > 0)
            cpu = computeSmoothAux(*entry->mesh, set, entry->resolution, entry->cpuUvMask, &entry->cpuWorldPos);
        if (cpu)
            uploadSmoothAux(*entry, set, *cpu);
    }
    return smoothAuxOf(*entry);
}

std::optional<GBufferBuilder::SmoothAux> GBufferBuilder::requestSmoothAux(int set)
{
    Entry* entry = findEntry(set);
    if (!entry)
        return SmoothAux{};
    if (entry->smoothAuxBuilt || entry->resolution < m_backgroundFrom || !m_gl || !entry->mesh
        || entry->cpuUvMask.isNull())
        return ensureSmoothAux(set);
    const auto job = m_pendingAux.find(set);
    if (job != m_pendingAux.end() && job->second.mesh == entry->mesh && job->second.res == entry->resolution) {
        if (!job->second.job.isFinished())
            return std::nullopt;
        return ensureSmoothAux(set); // takes the worker's result
    }
    // The worker holds the mesh and a shared copy of the coverage, never the entry, and rasterises
    // the positions again: the entry may be dropped or given its CPU surface meanwhile.
    const std::shared_ptr<const Mesh> mesh = entry->mesh;
    const int res = entry->resolution;
    const QImage mask = entry->cpuUvMask;
    PendingAux& pending = m_pendingAux[set];
    pending.mesh = mesh;
    pending.res = res;
    pending.job = QtConcurrent::run(&m_workers,
                                    [mesh, set, res, mask] { return computeSmoothAux(*mesh, set, res, mask, nullptr); });
    return std::nullopt;
}

bool GBufferBuilder::smoothAuxBuilding(int set) const
{
    return m_pendingAux.count(set) != 0;
}

std::shared_ptr<GBufferBuilder::SmoothAuxCpu> GBufferBuilder::computeSmoothAux(const Mesh& mesh, int set, int n,
                                                                               const QImage& coverage,
                                                                               const std::vector<float>* positions)
{
    // Every CPU array is made before the first GL object, so running out of memory leaves the entry
    // as it was and the build is tried again on the next request.
    try {
        auto out = std::make_shared<SmoothAuxCpu>();
        // The positions are rasterised again unless a tool keeps them, and dropped after.
        std::vector<float> rasterised;
        if (!positions || positions->empty()) {
            UvRasterOutputs outputs;
            outputs.worldPos = &rasterised;
            computeUvRaster(mesh, n, set, outputs);
            positions = &rasterised;
        }
        const std::vector<uint8_t> mask = maskBytes(coverage, n);
        out->partners = SeamSourceMap::compute(n, mask, *positions, mesh.boundsMin, mesh.boundsMax, kSeamBand,
                                               &out->bandTexels, &out->matched);
        out->grid = SurfaceGrid::build(n, mask, *positions, mesh.boundsMin, mesh.boundsMax);
        out->gridIndex = SurfaceGridIndex::build(out->grid);
        out->widths = computeLocalWidths(n, mask, *positions, mesh.boundsMin, mesh.boundsMax);
        return out;
    } catch (const std::bad_alloc&) {
        qWarning("GBufferBuilder: not enough memory for the smoothing inputs of set %d at %d x %d", set, n, n);
        return nullptr;
    }
}

void GBufferBuilder::uploadSmoothAux(Entry& entry, int set, const SmoothAuxCpu& cpu)
{
    const int n = entry.resolution;
    entry.seamSourceTex = createImageRG16UI(n);
    uploadRG16UI(entry.seamSourceTex, n, cpu.partners.data());
    qInfo("[seam-map] set %d res %d: %d/%d band texels matched (%.1f%%)", set, n, cpu.matched, cpu.bandTexels,
          cpu.bandTexels > 0 ? 100.0 * cpu.matched / cpu.bandTexels : 0.0);

    uploadSurfaceGrid(entry, set, cpu.grid, cpu.gridIndex);

    const LocalWidths& widths = cpu.widths;
    entry.localWidthTex = createImageR16F(n);
    uploadR16FfromFloats(entry.localWidthTex, n, widths.widths.data());
    qInfo("[local-width] set %d res %d: avgTexel %.6f | per-texel min %.6f max %.6f mean %.6f (%llu in-island)",
          set, n, double(widths.avgTexel), widths.inIsland > 0 ? widths.minWidth : double(widths.avgTexel),
          widths.maxWidth, widths.inIsland > 0 ? widths.sum / double(widths.inIsland) : 0.0, widths.inIsland);

    // Also after a failed grid: the seam and width textures exist and the build is not repeated.
    entry.smoothAuxBuilt = true;
}

void GBufferBuilder::uploadSurfaceGrid(Entry& entry, int set, const SurfaceGrid& grid,
                                       const SurfaceGridIndex& index)
{
    const int n = entry.resolution;
    if (!(grid.cellSize > 0.0f) || grid.entryData.empty() || index.rowStart.empty()) {
        qWarning("[surface-grid] set %d res %d: build failed (degenerate bounds?)", set, n);
        return;
    }
    // At 16384 x 16384 the entries alone pass 4 GiB: a grid whose buffers cannot be created whole
    // stays zero, as a failed build does, instead of handing the gathers truncated buffers.
    const uint64_t occupiedBytes = uint64_t(grid.occupiedCells.size()) * sizeof(int32_t);
    const uint64_t cellStartBytes = uint64_t(grid.cellStart.size()) * sizeof(int32_t);
    const uint64_t entryBytes = uint64_t(grid.entryData.size()) * sizeof(SurfaceGrid::Entry);
    const uint64_t rowStartBytes = uint64_t(index.rowStart.size()) * sizeof(int32_t);
    const uint64_t chunkBoundsBytes = uint64_t(index.chunkBounds.size()) * sizeof(float);
    if (!glBufferSizeFits(occupiedBytes, "GBufferBuilder", "the surface grid's cell buffer") ||
        !glBufferSizeFits(cellStartBytes, "GBufferBuilder", "the surface grid's cell-start buffer") ||
        !glBufferSizeFits(entryBytes, "GBufferBuilder", "the surface grid's entry buffer") ||
        !glBufferSizeFits(rowStartBytes, "GBufferBuilder", "the surface grid's row-start buffer") ||
        !glBufferSizeFits(chunkBoundsBytes, "GBufferBuilder", "the surface grid's chunk-bounds buffer"))
        return;
    SurfaceGridGpu& gpu = entry.grid;
    gpu.occupiedCellsBuffer = createStorageBuffer(grid.occupiedCells.data(), occupiedBytes);
    gpu.cellStartBuffer = createStorageBuffer(grid.cellStart.data(), cellStartBytes);
    gpu.entryBuffer = createStorageBuffer(grid.entryData.data(), entryBytes);
    gpu.rowStartBuffer = createStorageBuffer(index.rowStart.data(), rowStartBytes);
    gpu.chunkBoundsBuffer = createStorageBuffer(index.chunkBounds.data(), chunkBoundsBytes);
    std::copy(std::begin(grid.origin), std::end(grid.origin), gpu.origin);
    gpu.cellSize = grid.cellSize;
    std::copy(std::begin(grid.dims), std::end(grid.dims), gpu.dims);
    gpu.occupiedCellCount = uint32_t(grid.occupiedCells.size());
    gpu.entryCount = uint32_t(grid.entryData.size());

    uint32_t maxPerCell = 0;
    for (size_t k = 1; k < grid.cellStart.size(); ++k)
        maxPerCell = std::max(maxPerCell, uint32_t(grid.cellStart[k] - grid.cellStart[k - 1]));
    qInfo("[surface-grid] set %d res %d: %u texels, %u cells (%dx%dx%d), %.1f avg/cell, %u max/cell, "
          "cellSize %.4f",
          set, n, gpu.entryCount, gpu.occupiedCellCount, gpu.dims[0], gpu.dims[1], gpu.dims[2],
          gpu.occupiedCellCount > 0 ? double(gpu.entryCount) / gpu.occupiedCellCount : 0.0, maxPerCell,
          double(gpu.cellSize));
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

void GBufferBuilder::uploadHalfFromFloats(GLuint tex, int res, GLenum format, int components, const float* data)
{
    if (!m_gl || tex == 0 || res <= 0 || !data)
        return;
    // The texture holds half floats: converting here (vectorised) and handing GL the texels in its
    // own format costs a fraction of GL's per-texel conversion of floats. A band of rows at a time
    // keeps the staging buffer small.
    const size_t rowValues = size_t(res) * size_t(components);
    const int bandRows = std::max(1, std::min(res, int((size_t(1) << 20) / rowValues)));
    std::vector<qfloat16> band;
    try {
        band.resize(rowValues * size_t(bandRows));
    } catch (const std::bad_alloc&) {
        qWarning("GBufferBuilder: not enough memory to stage a %d x %d upload", res, res);
        return;
    }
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

void GBufferBuilder::uploadR8(GLuint tex, int res, const uint8_t* data)
{
    upload(tex, res, GL_RED, GL_UNSIGNED_BYTE, data, 1);
}

} // namespace tsln::render
