#include "bake/BakeCoordinator.h"

#include "bake/GlBakeBackend.h"
#include "model/Project.h"
#include "render/FrameState.h"

#include <QtGlobal>

#include <algorithm>
#include <bit>

namespace tsln::render {

namespace {

const char* mapName(BakedMap map)
{
    static const char* const kNames[kBakedMapCount] = {"Normal",   "WorldNormal", "AO",        "Curvature",
                                                       "Position", "Thickness",   "MaterialID"};
    return kNames[int(map)];
}

// The (n+1)-th set bit of mask in ascending order, or -1.
int nthBit(uint32_t mask, uint64_t n)
{
    for (int bit = 0; bit < kBakedMapCount; ++bit) {
        if ((mask & (1u << bit)) == 0)
            continue;
        if (n == 0)
            return bit;
        --n;
    }
    return -1;
}

int bakeSizeOf(const TextureSet& set)
{
    return set.bakeResolution > 0 ? set.bakeResolution : set.resolution;
}

} // namespace

BakeCoordinator::BakeCoordinator(QOpenGLFunctions_4_5_Core* gl, BakeRenderer* bake, GBufferBuilder* gbuffer,
                                 LayerTextures* textures, DilationRenderer* dilation,
                                 const BakeSettings* settings, GbufferHook hook)
    : BakeCoordinator(std::make_unique<GlBakeBackend>(gl, bake, gbuffer, textures, dilation, std::move(hook)),
                      settings)
{
}

BakeCoordinator::BakeCoordinator(std::unique_ptr<BakeBackend> backend, const BakeSettings* settings)
    : m_backend(std::move(backend)), m_settings(settings)
{
}

BakeCoordinator::~BakeCoordinator() = default;

uint32_t BakeCoordinator::augmentedMask(uint32_t requested)
{
    return (requested & kNeedsWorldNormal) != 0 ? requested | (1u << int(BakedMap::WorldNormal)) : requested;
}

int BakeCoordinator::supersampleFactor(int antiAliasing, int bakeSize, int limit)
{
    int factor = antiAliasing > 1 ? antiAliasing : 1;
    while (factor > 1 && int64_t(factor) * bakeSize > limit)
        factor >>= 1;
    return factor;
}

bool BakeCoordinator::run(FrameState& state, const Project* project, FrameAllowance* allowance)
{
    const int64_t budgetNs = allowance ? allowance->leftNs() : m_budget.beginCall();
    m_callSpentNs = 0;
    m_landedSet = -1;
    m_landedMap = -1;
    if (!state.bakeRunning) {
        if (state.bakeQueue.empty())
            return true;
        if (!startRun(state, project))
            return true;
    } else {
        if (state.bakeCancelRequested) {
            cancelRun(state);
            return true;
        }
        state.bakeSetOrdinal = int32_t(state.bakeJobIndex + 1);
        if (!project) {
            dropOpenMap();
            m_backend->releaseScratch();
            endRun(state, true);
            return true;
        }
    }

    // A map keeps the settings it began with to its last slice.
    const BakeSettings settings = m_mapOpen ? m_mapSettings : m_settings ? *m_settings : BakeSettings{};
    m_backend->beginCall(budgetNs >= kSidePassLeastBudgetNs);
    if (state.bakeJobIndex < state.bakeJobs.size() && processEntry(state, *project, settings, budgetNs)) {
        dropOpenMap();
        m_backend->releaseScratch();
        ++state.bakeJobIndex;
        state.bakeMapCursor = 0;
    }
    m_backend->endCall();
    if (allowance)
        allowance->spend(m_callSpentNs);

    if (state.bakeJobIndex < state.bakeJobs.size()) {
        if (!allowance)
            m_budget.endCall(true);
        return false;
    }
    endRun(state, m_completedInRun == 0);
    return true;
}

bool BakeCoordinator::cancelRun(FrameState& state)
{
    if (!state.bakeRunning)
        return false;
    dropOpenMap();
    m_backend->releaseScratch();
    endRun(state, m_completedInRun == 0);
    return true;
}

bool BakeCoordinator::startRun(FrameState& state, const Project* project)
{
    const char* reason = nullptr;
    if (!project)
        reason = "no project set";
    else if (!m_backend->gbufferReady())
        reason = "GBuffer not ready (no mesh imported?)";
    else if (!m_backend->programsReady())
        reason = "BakeRenderer programs failed to link";
    else if (!m_backend->storeSynced())
        reason = "LayerTextures not synced yet";
    if (reason) {
        qWarning("BakeDispatch: %s; dropping %zu pending set(s).", reason, state.bakeQueue.size());
        state.bakeQueue.clear();
        state.bakeEnded = true;
        return false;
    }

    // Bits beyond the seven maps index nothing; they are dropped here so no later table sees them.
    state.bakeJobs.clear();
    for (const auto& [set, mask] : state.bakeQueue)
        state.bakeJobs.emplace_back(set, mask & kMapBits);
    state.bakeQueue.clear();
    state.bakeRunning = true;
    state.bakeJobIndex = 0;
    state.bakeMapCursor = 0;
    dropOpenMap();
    m_backend->releaseScratch();

    state.bakeMapsDone = 0;
    state.bakeMapsTotal = 0;
    const auto& sets = project->textureSets;
    for (const auto& [set, mask] : state.bakeJobs) {
        if (mask == 0 || set < 0 || size_t(set) >= sets.size() || bakeSizeOf(sets[size_t(set)]) < 1)
            continue;
        state.bakeMapsTotal += std::popcount(augmentedMask(mask));
    }
    state.bakeCancelRequested = false;
    state.bakeCurrentMap = -1;
    state.bakePreparing = false;
    state.bakeMapWorkDone = 0;
    state.bakeMapWorkTotal = 0;
    state.bakeSetCount = int32_t(state.bakeJobs.size());
    state.bakeSetOrdinal = 1;
    m_completedInRun = 0;
    return true;
}

bool BakeCoordinator::processEntry(FrameState& state, const Project& project, const BakeSettings& settings,
                                   int64_t budgetNs)
{
    const auto [set, requested] = state.bakeJobs[state.bakeJobIndex];
    if (requested == 0)
        return true;
    const auto& sets = project.textureSets;
    if (set < 0 || size_t(set) >= sets.size()) {
        qWarning("BakeDispatch: invalid setIdx %d (sets=%zu); skipping.", set, sets.size());
        return true;
    }
    const TextureSet& textureSet = sets[size_t(set)];
    const int bakeSize = bakeSizeOf(textureSet);
    if (bakeSize < 1) {
        qWarning("BakeDispatch: set %d has resolution 0; skipping.", set);
        return true;
    }
    const uint32_t augmented = augmentedMask(requested);
    const int bit = nthBit(augmented, state.bakeMapCursor);
    if (bit < 0)
        return true;

    const int limit = m_backend->renderSizeLimit();
    if (bakeSize > limit) {
        qWarning("BakeDispatch: set %d bake size %d is beyond the GPU's limit of %d; skipping that set.", set,
                 bakeSize, limit);
        return true;
    }
    const int storeSize = m_backend->storeBakeSize(set);
    if (storeSize != bakeSize) {
        qWarning("BakeDispatch: set %d holds its mesh maps at %d, not at its bake size %d; skipping that set.", set,
                 storeSize, bakeSize);
        return true;
    }
    const BakedMap map = BakedMap(bit);
    BakeMapJob job;
    job.set = set;
    job.map = map;
    job.bakeSize = bakeSize;
    job.factor = supersampleFactor(settings.antiAliasing[size_t(bit)], bakeSize, limit);
    job.renderSize = job.factor * bakeSize;
    job.requested = requested;
    job.augmented = augmented;
    job.idSource = textureSet.idSource;
    if (m_mapOpen && (job.set != m_job.set || job.map != m_job.map || job.renderSize != m_job.renderSize ||
                      job.idSource != m_job.idSource)) {
        qWarning("BakeDispatch: set %d changed while its map %s was baked; skipping that set.", set, mapName(map));
        return true;
    }
    if (!m_mapOpen) {
        state.bakeCurrentMap = bit;
        state.bakeMapWorkDone = 0;
        state.bakeMapWorkTotal = 0;
        // What is built off this thread for the map is not there yet: the run waits a call.
        state.bakePreparing = !m_backend->mapInputsReady(settings);
        if (state.bakePreparing)
            return false;
    }
    // Every call: once built, making it current is a lookup. Building it (when the set or the size
    // changed) is this call's work too, or a worker's for a large surface.
    const int64_t surfaceBegan = m_budget.now();
    const BakeBackend::SurfaceState surface = m_backend->makeGbufferCurrent(set, job.renderSize);
    m_callSpentNs += std::max<int64_t>(0, m_budget.now() - surfaceBegan);
    if (surface == BakeBackend::SurfaceState::Failed) {
        qWarning("BakeDispatch: G-buffer not ready after resize to %d for set %d; skipping that set.", bakeSize,
                 set);
        return true;
    }
    // A surface rasterised off this thread: the run waits for it, shown as preparing.
    state.bakePreparing = surface == BakeBackend::SurfaceState::Building;
    if (state.bakePreparing)
        return false;

    Slices slices = Slices::Failed;
    if (!m_mapOpen) {
        // Setting a map up is a row of steps that each may cost a frame on a large surface (the
        // surface, each plane it reads, its targets and work list): the next waits for a call with
        // budget left, and the slices get what the last leaves. Only the map's first call may stop
        // after the surface alone, so that a surface rebuilt at every call still lets the map on.
        if (!m_surfaceWaited && setupSpentBudget(budgetNs)) {
            m_surfaceWaited = true;
            return false;
        }
        m_surfaceWaited = true;
        // A plane is built a call at least; with none left to build, the map is begun.
        for (;;) {
            const int64_t began = m_budget.now();
            const BakeBackend::PlanesState planes = m_backend->prepareMapPlanes(job, settings);
            m_callSpentNs += std::max<int64_t>(0, m_budget.now() - began);
            if (planes == BakeBackend::PlanesState::Ready)
                break;
            state.bakePreparing = planes == BakeBackend::PlanesState::Building;
            if (state.bakePreparing || setupSpentBudget(budgetNs))
                return false;
        }
        m_surfaceWaited = false;
        const int64_t began = m_budget.now();
        state.bakeMapWorkTotal = m_backend->beginMap(job, settings);
        m_callSpentNs += std::max<int64_t>(0, m_budget.now() - began);
        m_job = job;
        m_mapSettings = settings;
        m_sizer.reset();
        m_mapOpen = state.bakeMapWorkTotal > 0;
        if (m_mapOpen && setupSpentBudget(budgetNs))
            return false;
    }
    if (m_mapOpen) {
        if (state.bakeMapWorkDone < state.bakeMapWorkTotal) {
            slices = drawSlices(state, std::max<int64_t>(0, budgetNs - m_callSpentNs));
            // A map whose last slice spent the call's budget is finished in the next call: resolving,
            // dilating and mip-mapping it, and the composites that read it, would lengthen this one.
            if (slices == Slices::Drawn && m_fixedSliceWork == 0 && m_callSpentNs >= budgetNs)
                return false;
        } else {
            slices = Slices::Drawn;
        }
    }
    if (slices == Slices::Pending)
        return false;

    bool drew = false;
    if (slices == Slices::Drawn) {
        m_mapOpen = false;
        m_landedSet = set;
        m_landedMap = bit;
        drew = m_backend->finishMap();
    } else {
        dropOpenMap();
    }
    if (drew) {
        if ((requested & (1u << bit)) != 0) {
            state.completedBakes[set] |= 1u << bit;
            ++m_completedInRun;
        }
    } else {
        qWarning("BakeDispatch: set %d map %s drew nothing; it is not reported as completed.", set, mapName(map));
    }
    ++state.bakeMapCursor;
    ++state.bakeMapsDone;
    return state.bakeMapCursor >= uint64_t(std::popcount(augmented));
}

bool BakeCoordinator::setupSpentBudget(int64_t budgetNs) const
{
    // Tests that draw a fixed slice a call keep to one slice a call whatever the clock says.
    return m_fixedSliceWork == 0 && m_callSpentNs >= budgetNs;
}

BakeCoordinator::Slices BakeCoordinator::drawSlices(FrameState& state, int64_t budgetNs)
{
    int64_t spentNs = 0;
    for (;;) {
        const int64_t left = state.bakeMapWorkTotal - state.bakeMapWorkDone;
        const int64_t work =
            std::min(left, m_fixedSliceWork > 0 ? m_fixedSliceWork : m_sizer.next(budgetNs - spentNs));
        const BakeSliceResult slice = m_backend->drawSlice(state.bakeMapWorkDone, state.bakeMapWorkDone + work);
        ++state.work.bakeSlices;
        if (!slice.drew)
            return Slices::Failed;
        state.bakeMapWorkDone += work;
        const int64_t cost = std::max<int64_t>(1, slice.costNs);
        spentNs += cost + std::max<int64_t>(0, slice.extraNs);
        m_callSpentNs += cost + std::max<int64_t>(0, slice.extraNs);
        m_sizer.record(work, cost);
        if (state.bakeMapWorkDone >= state.bakeMapWorkTotal)
            return Slices::Drawn;
        if (m_fixedSliceWork > 0 || spentNs >= budgetNs)
            return Slices::Pending;
    }
}

void BakeCoordinator::dropOpenMap()
{
    if (m_mapOpen)
        m_backend->dropMap();
    m_mapOpen = false;
}

void BakeCoordinator::endRun(FrameState& state, bool nothing)
{
    m_mapOpen = false;
    m_surfaceWaited = false;
    if (nothing)
        state.bakeEnded = true;
    state.bakeRunning = false;
    state.bakePreparing = false;
    state.bakeJobs.clear();
    state.bakeCancelRequested = false;
    state.bakeJobIndex = 0;
    state.bakeMapCursor = 0;
}

} // namespace tsln::render
