#include "render/GBufferBuilder.h"

#include "mesh/IslandMap.h"
#include "mesh/Mesh.h"
#include "mesh/SeamSourceMap.h"
#include "mesh/SurfaceGrid.h"
#include "mesh/SurfaceGridIndex.h"
#include "mesh/UvRaster.h"
#include "render/GlBufferSize.h"

#include <QOpenGLFunctions_4_5_Core>
#include <QtConcurrent/QtConcurrentRun>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

// The parts of an entry built only when asked for: the bakes' extra planes, the mask filters'
// island ids and the surface gathers' smoothing inputs.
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

GLuint GBufferBuilder::ensureColorPlane(int set)
{
    return ensurePlane(set, ExtraPlane::Color);
}

GLuint GBufferBuilder::ensureGroupPlane(int set)
{
    return ensurePlane(set, ExtraPlane::Group);
}

GLuint GBufferBuilder::ensureTangentPlane(int set)
{
    return ensurePlane(set, ExtraPlane::Tangent);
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

struct GBufferBuilder::PlaneCpu
{
    std::vector<float> values;    // colour or tangent, 4 per texel
    std::vector<uint16_t> groups; // sub-mesh ordinals
};

GLuint GBufferBuilder::Entry::*GBufferBuilder::planeMember(ExtraPlane plane)
{
    switch (plane) {
    case ExtraPlane::Tangent: return &Entry::worldTangentTex;
    case ExtraPlane::Color: return &Entry::colorTex;
    case ExtraPlane::Group: break;
    }
    return &Entry::groupTex;
}

std::shared_ptr<GBufferBuilder::PlaneCpu> GBufferBuilder::rasterisePlane(const Mesh& mesh, int set, int res,
                                                                         ExtraPlane plane)
{
    try {
        auto out = std::make_shared<PlaneCpu>();
        UvRasterOutputs outputs;
        if (plane == ExtraPlane::Color)
            outputs.vertexColor = &out->values;
        else if (plane == ExtraPlane::Tangent)
            outputs.worldTangent = &out->values;
        else
            outputs.subMeshIds = &out->groups;
        computeUvRaster(mesh, res, set, outputs);
        return out;
    } catch (const std::bad_alloc&) {
        const char* name = plane == ExtraPlane::Color ? "colour" : (plane == ExtraPlane::Tangent ? "tangent" : "group");
        qWarning("GBufferBuilder: not enough memory for the %s plane of set %d at %d x %d", name, set, res, res);
        return nullptr;
    }
}

GLuint GBufferBuilder::uploadPlane(Entry& entry, ExtraPlane plane, const PlaneCpu& cpu)
{
    // The CPU plane is not kept: bakes that need it ask for the texture only.
    GLuint& texture = entry.*planeMember(plane);
    const int res = entry.resolution;
    if (plane == ExtraPlane::Group) {
        texture = createImageR16UI(res);
        uploadR16UI(texture, res, cpu.groups.data());
    } else {
        texture = createImageRGBA16F(res);
        uploadRGBA16FfromFloats(texture, res, cpu.values.data());
    }
    return texture;
}

GLuint GBufferBuilder::ensurePlane(int set, ExtraPlane plane)
{
    Entry* entry = m_gl ? findEntry(set) : nullptr;
    if (!entry || !entry->mesh || entry->resolution <= 0)
        return 0;
    if (entry->*planeMember(plane) != 0)
        return entry->*planeMember(plane);
    std::shared_ptr<PlaneCpu> cpu;
    bool rasterised = false; // by the worker, which warned when it ran out of memory
    if (const auto job = m_pendingPlanes.find({set, int(plane)}); job != m_pendingPlanes.end()) {
        if (job->second.mesh == entry->mesh && job->second.res == entry->resolution) {
            cpu = job->second.job.result(); // waits for the worker
            rasterised = true;
        }
        m_pendingPlanes.erase(job);
    }
    if (!rasterised)
        cpu = rasterisePlane(*entry->mesh, entry->setIndex, entry->resolution, plane);
    return cpu ? uploadPlane(*entry, plane, *cpu) : 0;
}

std::optional<GLuint> GBufferBuilder::requestPlane(int set, ExtraPlane plane)
{
    Entry* entry = m_gl ? findEntry(set) : nullptr;
    if (!entry || !entry->mesh || entry->resolution < m_backgroundFrom || entry->*planeMember(plane) != 0)
        return ensurePlane(set, plane);
    const auto job = m_pendingPlanes.find({set, int(plane)});
    if (job != m_pendingPlanes.end() && job->second.mesh == entry->mesh && job->second.res == entry->resolution) {
        if (!job->second.job.isFinished())
            return std::nullopt;
        return ensurePlane(set, plane); // takes the worker's result
    }
    // The worker holds the mesh, never the entry, which may be dropped meanwhile.
    const std::shared_ptr<const Mesh> mesh = entry->mesh;
    const int res = entry->resolution;
    const int meshSet = entry->setIndex;
    PendingPlane& pending = m_pendingPlanes[{set, int(plane)}];
    pending.mesh = mesh;
    pending.res = res;
    pending.job =
        QtConcurrent::run(&m_workers, [mesh, meshSet, res, plane] { return rasterisePlane(*mesh, meshSet, res, plane); });
    return std::nullopt;
}

void GBufferBuilder::dropPendingPlanes(int set)
{
    // A running job finishes unread.
    std::erase_if(m_pendingPlanes, [set](const auto& job) { return set < 0 || job.first.first == set; });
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

} // namespace tsln::render
