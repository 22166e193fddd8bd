/*
 * Bakes one mesh map at a time across many calls. The caller first polls until the surface, the
 * hierarchies and the extra planes are there, then opens the map with beginMap, draws it by ranges
 * of work with drawSlice and closes it with finishMap. Slices go into a scratch texture; finishMap
 * normalises, resolves or copies that into the store's texture and floods the gutters. beginMap
 * fixes the job, settings and work table that the later two read, and both refuse to run while no
 * map is open.
 */
#include "bake/GlBakeBackend.h"

#include "bake/BakeRenderer.h"
#include "render/DilationRenderer.h"
#include "render/FrameBudget.h"
#include "render/GBufferBuilder.h"
#include "render/LayerTextures.h"

#include <QImage>
#include <QOpenGLFunctions_4_5_Core>
#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace tsln::render {

namespace {

// Makes image writes from shaders visible to the texture copies, image accesses and sampling that
// come after the barrier.
constexpr GLbitfield kWriteBarrier =
    GL_TEXTURE_UPDATE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT;

uint32_t bitOf(BakedMap map)
{
    return 1u << int(map);
}

// The dilation writes its result straight into the store's texture, so this has to name the format
// that texture was made with. Normal, world normal and position take the default.
DilationRenderer::JfaResolveFormat resolveFormat(BakedMap map)
{
    switch (map) {
    case BakedMap::AO:
    case BakedMap::Curvature:
    case BakedMap::Thickness:
        return DilationRenderer::JfaResolveFormat::R16;
    case BakedMap::MaterialID:
        return DilationRenderer::JfaResolveFormat::Rgba8;
    default:
        return DilationRenderer::JfaResolveFormat::Rgba16f;
    }
}

// The format the texture store holds the map in.
GLenum storeFormat(BakedMap map)
{
    // Derived from resolveFormat so that the scratch target and the dilation cannot disagree. The
    // copy in finishMap converts nothing and relies on that too.
    switch (resolveFormat(map)) {
    case DilationRenderer::JfaResolveFormat::R16:
        return GL_R16;
    case DilationRenderer::JfaResolveFormat::Rgba8:
        return GL_RGBA8;
    default:
        return GL_RGBA16F;
    }
}

// Drains errors left by earlier work; true when one of them was GL_OUT_OF_MEMORY. Bounded, since a
// lost context may keep reporting.
bool drainErrors(QOpenGLFunctions_4_5_Core* gl)
{
    bool outOfMemory = false;
    for (int i = 0; i < 16; ++i) {
        const GLenum error = gl->glGetError();
        if (error == GL_NO_ERROR)
            break;
        outOfMemory = outOfMemory || error == GL_OUT_OF_MEMORY;
    }
    return outOfMemory;
}

} // namespace

GlBakeBackend::GlBakeBackend(QOpenGLFunctions_4_5_Core* gl, BakeRenderer* bake, GBufferBuilder* gbuffer,
                             LayerTextures* textures, DilationRenderer* dilation, GbufferHook hook)
    : m_gl(gl), m_bake(bake), m_gbuffer(gbuffer), m_textures(textures), m_dilation(dilation), m_hook(std::move(hook))
{
}

bool GlBakeBackend::gbufferReady() const
{
    // A mesh to bake is there (its ray hierarchy held or being built): each map makes its own
    // surface current, so none need exist yet.
    return m_gbuffer && (m_bake->lowPolySet().usable() || m_bake->hierarchiesBuilding());
}

bool GlBakeBackend::programsReady() const
{
    return m_gl && m_bake && m_bake->ready();
}

bool GlBakeBackend::storeSynced() const
{
    return m_textures && m_textures->holdsChannelTextures();
}

// Asks the driver once and keeps the answer; without a GL table nothing is kept, so a later call
// can still ask. The target is square, so both viewport dimensions bound it. The override can only
// lower the result: with a limit of 8192, an override of 2048 gives 2048 and one of 16384 still
// gives 8192.
int GlBakeBackend::renderSizeLimit()
{
    if (m_queriedLimit == 0 && m_gl) {
        GLint textureSize = 0;
        GLint viewport[2] = {0, 0};
        m_gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureSize);
        m_gl->glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
        m_queriedLimit = std::min({kMaxBakeRenderSize, int(textureSize), int(viewport[0]), int(viewport[1])});
    }
    const int limit = m_queriedLimit > 0 ? m_queriedLimit : kMaxBakeRenderSize;
    return m_sizeOverride > 0 ? std::min(limit, m_sizeOverride) : limit;
}

void GlBakeBackend::setTextureSizeLimit(int size)
{
    m_sizeOverride = std::max(0, size);
}

int GlBakeBackend::storeBakeSize(int set) const
{
    return m_textures ? m_textures->bakeResolution(set) : 0;
}

// Pairs with endCall, which puts back the framebuffers and viewport read here. It also allows one
// seed pass for the call when side passes are wanted; advanceSeeds uses that allowance up.
void GlBakeBackend::beginCall(bool sidePasses)
{
    m_seedPassDue = sidePasses;
    m_gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_drawFramebuffer);
    m_gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_readFramebuffer);
    m_gl->glGetIntegerv(GL_VIEWPORT, m_viewport);
}

void GlBakeBackend::endCall()
{
    m_gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(m_drawFramebuffer));
    m_gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(m_readFramebuffer));
    m_gl->glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
}

BakeBackend::SurfaceState GlBakeBackend::makeGbufferCurrent(int set, int renderSize)
{
    // The builder does not see GL allocation failures; a surface built while one was raised is not
    // trusted.
    drainErrors(m_gl);
    const bool there = !m_hook || m_hook(set, renderSize);
    // The errors were drained just before the hook ran, so an out-of-memory error found here was
    // raised by the hook. Other errors are discarded without failing the surface.
    if (drainErrors(m_gl)) {
        qWarning("BakeDispatch: the GPU ran out of memory building the G-buffer of set %d at %d.", set, renderSize);
        return SurfaceState::Failed;
    }
    if (!there)
        return SurfaceState::Building;
    // The hook only says that it has finished. The builder must also hold the right set at the
    // right size, or the passes would read another surface's planes.
    const bool current =
        m_gbuffer->ready() && m_gbuffer->currentSet() == set && m_gbuffer->cpuWorldPosTexSize() == renderSize;
    return current ? SurfaceState::Current : SurfaceState::Failed;
}

// Never waits: a call uploads at most one finished hierarchy, so the caller asks again until this
// returns true.
bool GlBakeBackend::mapInputsReady(const BakeSettings& settings)
{
    m_bake->beginCurvatureSmoothing(settings.curvatureSmoothness);
    return m_bake->advanceHierarchies();
}

// Returns 0 when the driver runs out of memory. Storage made this way cannot be resized or change
// format, so callers delete the texture and create another when either differs.
GLuint GlBakeBackend::createScratch(GLenum format, int size, const char* what)
{
    drainErrors(m_gl);
    GLuint texture = 0;
    m_gl->glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    m_gl->glTextureStorage2D(texture, 1, format, size, size);
    m_gl->glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    m_gl->glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    m_gl->glTextureParameteri(texture, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    m_gl->glTextureParameteri(texture, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (drainErrors(m_gl)) {
        qWarning("BakeDispatch: the GPU could not allocate the %s (%d x %d).", what, size, size);
        m_gl->glDeleteTextures(1, &texture);
        return 0;
    }
    return texture;
}

void GlBakeBackend::releaseSupersampleScratch()
{
    // Seeds remember their mask by GL name. The driver may hand a deleted name out again, so seeds
    // flooded from this coverage go together with it.
    if (m_coverage != 0 && m_seeds.uvMask == m_coverage && m_dilation)
        m_dilation->releaseJfaSeeds(m_seeds);
    for (GLuint* texture : {&m_supersample, &m_coverage}) {
        if (*texture != 0)
            m_gl->glDeleteTextures(1, texture);
        *texture = 0;
    }
    m_scratchSize = 0;
}

void GlBakeBackend::releaseMapTarget()
{
    if (m_mapTarget != 0)
        m_gl->glDeleteTextures(1, &m_mapTarget);
    m_mapTarget = 0;
    m_mapTargetFormat = 0;
    m_mapTargetSize = 0;
}

// Closes any open map and frees all the textures held between maps. Without a GL table only the
// bookkeeping is reset, since nothing can be deleted.
void GlBakeBackend::releaseScratch()
{
    m_mapOpen = false;
    m_planesSet = -1;
    if (!m_gl)
        return;
    releaseSupersampleScratch();
    releaseMapTarget();
    if (m_worldNormal != 0)
        m_gl->glDeleteTextures(1, &m_worldNormal);
    m_worldNormal = 0;
    m_worldNormalDrawn = false;
    if (m_dilation)
        m_dilation->releaseJfaSeeds(m_seeds);
}

// The flood runs at bake size. A supersampled map therefore uses the resolved coverage, while at
// factor 1 the G-buffer's own mask already has that size.
GLuint GlBakeBackend::dilationMask() const
{
    return m_job.factor > 1 ? m_coverage : m_gbuffer->uvMaskTex();
}

// True means that seeds for this mask and size have been started, not that their flood is
// complete; callers test or finish that themselves.
bool GlBakeBackend::seedsFor(GLuint mask, int size)
{
    if (!m_dilation || mask == 0)
        return false;
    // The seeds depend on the coverage alone, so every map of the surface shares them; a G-buffer
    // built since may have taken over the mask's name.
    if (m_seeds.uvMask == mask && m_seeds.size == size && m_seedsEntries == m_gbuffer->entriesBuilt())
        return true;
    m_seedsEntries = m_gbuffer->entriesBuilt();
    return m_dilation->beginJfaSeeds(m_seeds, mask, size);
}

int64_t GlBakeBackend::advanceSeeds()
{
    // One pass a call: the flood of the gutters is spread over the frames that draw the map.
    if (!m_seedPassDue || !seedsFor(dilationMask(), m_job.bakeSize) || m_seeds.done())
        return 0;
    m_seedPassDue = false;
    return timed([&] {
        m_dilation->advanceJfaSeeds(m_seeds);
        return true;
    }).costNs;
}

int GlBakeBackend::scratchTextureCount() const
{
    return int(m_supersample != 0) + int(m_coverage != 0) + int(m_mapTarget != 0) + int(m_worldNormal != 0) +
           int(m_seeds.tex[0] != 0) + int(m_seeds.tex[1] != 0);
}

bool GlBakeBackend::ensureSupersampleScratch(const BakeMapJob& job)
{
    if (m_scratchSize == job.renderSize && m_supersample != 0)
        return true;
    releaseSupersampleScratch();
    // The target has render size and the coverage bake size. A 2048 bake at factor 2 draws into
    // 4096 x 4096 texels of 8 bytes, 128 MiB, beside 4 MiB of coverage.
    m_supersample = createScratch(GL_RGBA16F, job.renderSize, "supersample target");
    m_coverage = m_supersample ? createScratch(GL_R8, job.bakeSize, "coverage texture") : 0;
    if (m_coverage == 0) {
        releaseSupersampleScratch();
        return false;
    }
    // Thresholded, so that the dilation treats a texel as island when any sub-sample is.
    if (!m_bake->dispatchDownsample(m_gbuffer->uvMaskTex(), m_coverage, job.bakeSize, job.factor, 2, 0, false)) {
        releaseSupersampleScratch();
        return false;
    }
    m_gl->glMemoryBarrier(kWriteBarrier);
    m_scratchSize = job.renderSize;
    return true;
}

// Names the texture that receives the finished map. A world normal that was not requested is only
// an input of the occlusion and thickness passes, so it stays in a scratch and the store is left
// alone.
GLuint GlBakeBackend::bakeTarget(const BakeMapJob& job)
{
    if (job.map == BakedMap::WorldNormal && (job.requested & bitOf(BakedMap::WorldNormal)) == 0) {
        if (m_worldNormal == 0)
            m_worldNormal = createScratch(GL_RGBA16F, job.bakeSize, "world-normal scratch");
        return m_worldNormal;
    }
    const GLuint texture = m_textures->ensureBakeTex(job.set, job.map);
    if (texture == 0)
        qWarning("BakeDispatch: ensureBakeTex returned 0 for set=%d, mapIdx=%d", job.set, int(job.map));
    return texture;
}

// A requested world normal is read from the store, so it has to be finished before the maps that
// use it. The scratch counts only once finishMap has completed it; 0 makes the pass fall back to
// the G-buffer normal.
GLuint GlBakeBackend::worldNormalFor(const BakeMapJob& job) const
{
    if ((job.requested & bitOf(BakedMap::WorldNormal)) != 0)
        return m_textures->bakeTex(job.set, BakedMap::WorldNormal);
    return m_worldNormalDrawn ? m_worldNormal : 0;
}

bool GlBakeBackend::ensureSliceWork(const BakeMapJob& job)
{
    const GLuint mask = m_gbuffer->uvMaskTex();
    if (mask == 0)
        return false;
    if (m_work.size() == job.renderSize && m_workSet == job.set && m_workMask == mask)
        return true;
    // The current entry keeps its coverage on the CPU as well: the texels per row are counted there,
    // with no read-back of the mask texture.
    const QImage& coverage = m_gbuffer->cpuUvMask();
    const int size = job.renderSize;
    if (coverage.width() != size || coverage.height() != size) {
        qWarning("BakeDispatch: the coverage of set %d at %d is not at hand.", job.set, size);
        // An empty table has size 0 and matches no job, so the next call counts again instead of
        // using the rows of an earlier surface.
        m_work = BakeSliceWork();
        return false;
    }
    std::vector<int> coveredPerRow(size_t(size), 0);
    for (int y = 0; y < size; ++y) {
        const uchar* row = coverage.constScanLine(y);
        coveredPerRow[size_t(y)] = int(std::count_if(row, row + size, [](uchar v) { return v > 127; }));
    }
    m_work = BakeSliceWork(size, coveredPerRow);
    m_workSet = job.set;
    m_workMask = mask;
    return true;
}

// Abandons the open map but keeps its textures for the next one. Clearing the set makes
// prepareMapPlanes start again from its first plane.
void GlBakeBackend::dropMap()
{
    m_mapOpen = false;
    m_planesSet = -1;
}

// The choices follow the allocations in beginMap and have to change with them. A supersampled
// world normal is drawn into the supersample target like any other map and reaches its scratch in
// finishMap.
GLuint GlBakeBackend::sliceTarget() const
{
    if (m_job.factor > 1)
        return m_supersample;
    // A world normal nobody asked for lives in a scratch already: it is drawn there directly.
    if (m_job.map == BakedMap::WorldNormal && (m_job.requested & bitOf(BakedMap::WorldNormal)) == 0)
        return m_worldNormal;
    return m_mapTarget;
}

// Depends on the settings and the high poly but not on the map, so prepareMapPlanes and beginMap
// reach the same answer as long as the high poly stays the same.
bool GlBakeBackend::readsGroups(const BakeSettings& settings) const
{
    return settings.aoSelfOcclusion != 0 || settings.thicknessSelfOcclusion != 0 ||
           (settings.matchByMeshName != 0 && m_bake->highPolySet().usable());
}

bool GlBakeBackend::readsVertexColors(const BakeMapJob& job) const
{
    // High-poly material IDs are asked for: they come from the high poly when there is one, and a
    // refused one fails the map; only without a high poly do the vertex colours stand in.
    const bool highPolyAnswers = m_bake->highPolySet().usable() || m_bake->highPolyRefused();
    // Has to agree with the MaterialID case of dispatch, which reads the colour plane under the
    // same conditions; otherwise the plane would first be built in the middle of a slice.
    return job.map == BakedMap::MaterialID && (job.idSource != 1 || !highPolyAnswers);
}

// Built means that one plane is there and the caller should ask again, Building that a worker
// still has it, Ready that nothing is left. A normal map with self-occlusion by name gives Built
// for the tangents, Built for the groups, then Ready.
BakeBackend::PlanesState GlBakeBackend::prepareMapPlanes(const BakeMapJob& job, const BakeSettings& settings)
{
    // A surface built since (another size, another mesh) holds none of the planes asked for.
    if (job.set != m_planesSet || job.map != m_planesMap || m_gbuffer->entriesBuilt() != m_planesEntries) {
        m_planesSet = job.set;
        m_planesMap = job.map;
        m_planesEntries = m_gbuffer->entriesBuilt();
        m_planeStep = 0;
    }
    // One plane a call; a plane built earlier is only looked up. A large one is rasterised on a
    // worker, and the step waits for it.
    using Plane = GBufferBuilder::ExtraPlane;
    const std::pair<Plane, bool> planes[kPlaneSteps] = {{Plane::Tangent, job.map == BakedMap::Normal},
                                                        {Plane::Color, readsVertexColors(job)},
                                                        {Plane::Group, readsGroups(settings)}};
    for (; m_planeStep < kPlaneSteps; ++m_planeStep) {
        const auto [plane, wanted] = planes[m_planeStep];
        if (!wanted)
            continue;
        if (!m_gbuffer->requestPlane(job.set, plane))
            return PlanesState::Building;
        // The return skips the loop's own increment. Without this one the next call would find the
        // same plane again and never reach Ready.
        ++m_planeStep;
        return PlanesState::Built;
    }
    return PlanesState::Ready;
}

// Returns the map's total work, which the caller divides into slices, or 0 when a texture or the
// coverage is missing. The map counts as open only at the very end, so after an early return
// drawSlice and finishMap do nothing.
int64_t GlBakeBackend::beginMap(const BakeMapJob& job, const BakeSettings& settings)
{
    m_mapOpen = false;
    m_job = job;
    m_jobSettings = settings;
    // The next map of this one's set and kind asks for its planes again.
    m_planesSet = -1;
    // Built already when the coordinator asked mapInputsReady first; else built now.
    m_bake->ensureCurvatureSmoothing(settings.curvatureSmoothness);
    m_matchRequest = settings.matchByMeshName != 0 && m_bake->highPolySet().usable();
    m_groupPrepared = readsGroups(settings);
    if (m_groupPrepared)
        m_bake->prepareGroupLut(settings.lowPolySuffix, settings.highPolySuffix);

    if (job.factor > 1) {
        // Each branch frees the other's textures first, so the supersample target and the map
        // target are never held together.
        releaseMapTarget();
        if (!ensureSupersampleScratch(job))
            return 0;
    } else {
        releaseSupersampleScratch();
        if (job.map == BakedMap::WorldNormal && (job.requested & bitOf(BakedMap::WorldNormal)) == 0) {
            if (bakeTarget(job) == 0)
                return 0;
            // The scratch is about to be overwritten. Until finishMap completes it, worldNormalFor
            // must not offer the mixture of old and new texels.
            m_worldNormalDrawn = false;
        } else if (m_mapTarget == 0 || m_mapTargetFormat != storeFormat(job.map) ||
                   m_mapTargetSize != job.bakeSize) {
            releaseMapTarget();
            m_mapTarget = createScratch(storeFormat(job.map), job.bakeSize, "map target");
            if (m_mapTarget == 0)
                return 0;
            m_mapTargetFormat = storeFormat(job.map);
            m_mapTargetSize = job.bakeSize;
        }
    }
    // Only a warning, because a usable high poly may still be traced. A pass that finds no
    // hierarchy reports by itself that it drew nothing.
    if ((job.augmented & 0x25u) != 0 && !m_bake->lowPolySet().usable())
        qWarning("BakeDispatch: raycast bake requested for set %d but low-poly BVH not built.", job.set);
    if (!ensureSliceWork(job))
        return 0;
    // Taken after ensureCurvatureSmoothing, which may itself replace hierarchies. A count taken
    // earlier would make the first slice drop the map.
    m_hierarchyUploads = m_bake->hierarchyUploads();
    m_mapOpen = true;
    return m_work.total();
}

template <typename Draw>
BakeSliceResult GlBakeBackend::timed(Draw&& draw)
{
    BakeSliceResult result;
    // The callable returns whether it wrote its target, and that answer ends up in result.drew
    // beside the measured time.
    result.costNs = FrameBudget::timeGpu(m_gl, draw, result.drew);
    return result;
}

// Draws the texels between two work offsets of the open map. An empty result, with nothing drawn,
// tells the caller that the map is closed or was dropped.
BakeSliceResult GlBakeBackend::drawSlice(int64_t workFirst, int64_t workEnd)
{
    if (!m_mapOpen)
        return {};
    if (m_bake->hierarchyUploads() != m_hierarchyUploads) {
        // The slices drawn so far traced other triangles: the map would mix two meshes.
        qWarning("BakeDispatch: the meshes of set %d changed while its map %d was baked; dropping the map.",
                 m_job.set, int(m_job.map));
        m_mapOpen = false;
        return {};
    }
    const int64_t seedNs = advanceSeeds();
    // Slices that share a work offset also share the texel offset, so no texel is skipped or drawn
    // twice. texelAt never runs backwards, which keeps the count from going negative; a negative
    // count would mean the rest of the target.
    const int64_t first = m_work.texelAt(workFirst);
    const int64_t end = m_work.texelAt(workEnd);
    const GLuint target = sliceTarget();
    BakeSliceResult result = timed([&] { return dispatch(m_job, m_jobSettings, target, {first, end - first}); });
    // The seed pass is reported apart from costNs, which then measures the slice alone and can be
    // set against its work.
    result.extraNs = seedNs;
    return result;
}

// Can run once per beginMap, since the map is closed before anything can fail. The order matters:
// the range is stretched at render size, then the map is resolved or copied, then the gutters are
// flooded, and the mipmaps come last.
bool GlBakeBackend::finishMap()
{
    if (!m_mapOpen)
        return false;
    m_mapOpen = false;
    const BakeMapJob& job = m_job;
    const GLuint drawn = sliceTarget();
    // The remap needs the whole map's range, so it waits for the last slice.
    if (job.map == BakedMap::Thickness && !m_bake->dispatchThicknessNormalize(drawn, m_gbuffer->uvMaskTex(), job.renderSize))
        return false;
    // The store's texture is asked for only now. A map dropped between slices therefore leaves the
    // store's earlier content untouched.
    const GLuint bakeTexture = bakeTarget(job);
    if (bakeTexture == 0)
        return false;
    if (bakeTexture != m_worldNormal)
        m_textures->markBakeWritten(job.set, job.map); // copies kept of the map are stale from here on
    if (job.factor > 1) {
        m_gl->glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
        // IDs are picked, not averaged: the mean of pure red and pure blue would be a purple that
        // belongs to neither part.
        const bool point = job.map == BakedMap::MaterialID;
        // Averaging shortens unit vectors, two normals at right angles giving a length of about
        // 0.71, so the resolve brings them back to length 1.
        const bool renormalise = job.map == BakedMap::Normal || job.map == BakedMap::WorldNormal;
        if (!m_bake->dispatchDownsample(drawn, bakeTexture, job.bakeSize, job.factor, point ? 1 : 0,
                                        point ? 0 : m_gbuffer->uvMaskTex(), renormalise))
            return false;
    } else if (drawn != bakeTexture) {
        drainErrors(m_gl);
        m_gl->glCopyImageSubData(drawn, GL_TEXTURE_2D, 0, 0, 0, 0, bakeTexture, GL_TEXTURE_2D, 0, 0, 0, 0,
                                 job.bakeSize, job.bakeSize, 1);
        if (m_gl->glGetError() != GL_NO_ERROR) {
            drainErrors(m_gl);
            qWarning("BakeDispatch: set %d map %d could not be copied into its texture.", job.set, int(job.map));
            return false;
        }
    }
    m_gl->glMemoryBarrier(kWriteBarrier);
    if (seedsFor(dilationMask(), job.bakeSize)) {
        // Runs whatever passes the slices did not get to, since the resolve needs the complete
        // flood. Later maps of the same surface find the seeds done and pay only for the resolve.
        while (!m_dilation->advanceJfaSeeds(m_seeds)) {
        }
        m_dilation->resolveJfaSeeds(m_seeds, bakeTexture, resolveFormat(job.map));
    } else if (dilationMask() != 0 && m_dilation) {
        m_dilation->dispatchJFA(bakeTexture, dilationMask(), job.bakeSize, resolveFormat(job.map));
    }
    if (bakeTexture == m_worldNormal) {
        m_worldNormalDrawn = true;
        return true;
    }
    // Mipmaps are made after the dilation, so that lower levels average filled gutters and not
    // background at the island edges. IDs get none, because averaging would mix them.
    if (job.map != BakedMap::MaterialID)
        m_gl->glGenerateTextureMipmap(bakeTexture);
    return true;
}

// Draws one span of one map into the given target and returns whether the pass wrote it. The
// inputs are gathered afresh for each slice, so they follow the G-buffer's current textures.
bool GlBakeBackend::dispatch(const BakeMapJob& job, const BakeSettings& s, GLuint target,
                             BakeRenderer::TexelSpan span)
{
    // Zero when beginMap prepared no group table, so the passes do not get a plane without the
    // table that goes with it.
    const GLuint groupPlane = m_groupPrepared ? m_gbuffer->ensureGroupPlane(job.set) : 0;
    auto fill = [&](BakeRenderer::SurfaceInputs& in) {
        in.span = span;
        in.target = target;
        in.worldPos = m_gbuffer->worldPosTex();
        in.worldNormal = m_gbuffer->worldNormalTex();
        in.uvMask = m_gbuffer->uvMaskTex();
        in.renderSize = job.renderSize;
        for (int a = 0; a < 3; ++a) {
            in.boxMin[a] = m_gbuffer->meshBoundsMin()[a];
            in.boxExtent[a] = m_gbuffer->meshBoundsMax()[a] - m_gbuffer->meshBoundsMin()[a];
        }
    };
    // A box of 3 x 4 x 12 units has a diagonal of 13, so a distance setting of 0.5 lets rays reach
    // 6.5 units.
    auto diagonal = [](const BakeRenderer::SurfaceInputs& in) {
        return std::sqrt(in.boxExtent[0] * in.boxExtent[0] + in.boxExtent[1] * in.boxExtent[1] +
                         in.boxExtent[2] * in.boxExtent[2]);
    };

    switch (job.map) {
    case BakedMap::Normal: {
        BakeRenderer::NormalInputs in;
        fill(in);
        in.worldTangent = m_gbuffer->ensureTangentPlane(job.set);
        in.yConvention = s.normalYConvention;
        in.cageOffset = s.cageOffset;
        in.ignoreBackfaces = s.normalIgnoreBackfaces;
        in.matchByName = m_matchRequest;
        in.groupPlane = groupPlane;
        return m_bake->dispatchNormal(in);
    }
    case BakedMap::WorldNormal: {
        BakeRenderer::WorldNormalInputs in;
        fill(in);
        in.cageOffset = s.cageOffset;
        in.matchByName = m_matchRequest;
        in.groupPlane = groupPlane;
        return m_bake->dispatchWorldNormal(in);
    }
    case BakedMap::AO:
    case BakedMap::Thickness: {
        const bool ao = job.map == BakedMap::AO;
        BakeRenderer::AOThicknessInputs in;
        fill(in);
        in.mode = ao ? 0 : 1;
        in.sampleCount = ao ? s.aoRays : s.thicknessRays;
        // Both distances are fractions of the box diagonal, so one slider fits meshes of any scale.
        in.maxDistance = (ao ? s.aoMaxDistance : s.thicknessMaxDistance) * diagonal(in);
        in.cageOffset = s.cageOffset;
        in.ignoreBackfaces = ao ? s.aoIgnoreBackfaces : s.thicknessIgnoreBackfaces;
        in.spreadDegrees = ao ? s.aoSpreadDegrees : s.thicknessSpreadDegrees;
        in.minOccluder = ao ? s.aoMinOccluderDistance : s.thicknessMinOccluderDistance;
        in.worldNormalBake = worldNormalFor(job);
        in.selfOcclusion = ao ? s.aoSelfOcclusion : s.thicknessSelfOcclusion;
        in.groupPlane = groupPlane;
        return m_bake->dispatchAOThickness(in);
    }
    case BakedMap::Curvature: {
        BakeRenderer::CurvatureInputs in;
        fill(in);
        in.cageOffset = s.cageOffset;
        in.valueMin = s.curvatureMin;
        in.valueMax = s.curvatureMax;
        in.matchByName = m_matchRequest;
        in.groupPlane = groupPlane;
        return m_bake->dispatchCurvature(in);
    }
    case BakedMap::Position: {
        BakeRenderer::PositionInputs in;
        fill(in);
        return m_bake->dispatchPosition(in);
    }
    case BakedMap::MaterialID:
        if (job.idSource == 1 && m_bake->highPolySet().usable()) {
            BakeRenderer::ColorIdHighPolyInputs in;
            fill(in);
            in.cageOffset = s.cageOffset;
            in.matchByName = m_matchRequest;
            in.groupPlane = groupPlane;
            return m_bake->dispatchColorIdHighPoly(in);
        }
        if (job.idSource == 1 && m_bake->highPolyRefused()) {
            // Vertex colours stand in only when there is no high poly at all, not for a refused one.
            qWarning("BakeDispatch: set %d asks for high-poly material IDs, but the high poly was refused.", job.set);
            return false;
        }
        {
            BakeRenderer::ColorIdInputs in;
            in.span = span;
            in.target = target;
            in.colorPlane = m_gbuffer->ensureColorPlane(job.set);
            in.uvMask = m_gbuffer->uvMaskTex();
            in.renderSize = job.renderSize;
            return m_bake->dispatchColorId(in);
        }
    }
    // Reached only for a map value without a case above; the slice then counts as not drawn.
    return false;
}

} // namespace tsln::render
