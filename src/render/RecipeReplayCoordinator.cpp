#include "render/RecipeReplayCoordinator.h"

#include "mesh/Mesh.h"
#include "model/Layer.h"
#include "model/Project.h"
#include "model/TextureSet.h"
#include "render/FrameState.h"
#include "render/GBufferBuilder.h"
#include "render/LayerTextures.h"
#include "render/PaintBatching.h"
#include "render/PaintRenderer.h"
#include "render/SmoothBlur.h"
#include "render/StrokeRecordCheck.h"
#include "render/StrokeSnapshot.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <tuple>

namespace tsln::render {

namespace {

constexpr std::array<float, 16> kIdentity = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
                                             0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};

using TargetKey = std::tuple<bool, uint32_t, int32_t>;

TargetKey targetKey(const StrokeRecord& r)
{
    return r.toMask ? TargetKey{true, r.maskEntryId, 0} : TargetKey{false, 0, r.channel};
}

void clearTexture(QOpenGLFunctions_4_5_Core* gl, GLuint texture, float value)
{
    if (texture == 0)
        return;
    const float v[4] = {value, value, value, value};
    gl->glClearTexImage(texture, 0, GL_RGBA, GL_FLOAT, v);
}

} // namespace

// A run of records painted by one draw: positions in the visiting order; of one dab drawn in
// pieces, the one piece.
struct RecipeReplayCoordinator::Batch
{
    size_t begin = 0;
    size_t end = 0;
    std::optional<TexelRect> within;
    int64_t weight = 0; // of a piece: the texels its dab can reach in it
    const std::vector<TexelRect>* reach = nullptr; // of a piece: what its dab can write, where known
};

// What one rasterizeLayer call carries from batch to batch.
struct RecipeReplayCoordinator::LayerPass
{
    int set = 0;
    uint32_t layerId = 0;
    int resolution = 0;
    const MeshRenderer::FrameInputs* frame = nullptr;
    const Project* project = nullptr;
    const std::vector<StrokeRecord>* records = nullptr;
    std::vector<size_t> order;
    // The record that carries the clip mask of each (stroke, target).
    std::map<std::pair<uint32_t, TargetKey>, size_t> clipRecords;

    StrokeDeposit deposit;

    Clock::time_point deadline = Clock::time_point::max();

    const StrokeRecord& at(size_t position) const { return (*records)[order[position]]; }
};

RecipeReplayCoordinator::RecipeReplayCoordinator(const PaintServices& services) : m_services(services) {}

bool RecipeReplayCoordinator::ready(const Project* project) const
{
    return project && m_services.gl && m_services.paint && m_services.storeSynced() && m_services.meshReady();
}

bool RecipeReplayCoordinator::fullReplayPending(const FrameState& state)
{
    return state.fullReplayActive ||
           (state.replayRequested && state.replayLayers.empty() && state.replayLayerJobs.empty());
}

bool RecipeReplayCoordinator::layerReplaysOpen(const FrameState& state)
{
    return !state.replayLayers.empty() || !state.replayLayerJobs.empty();
}

std::pair<int64_t, int64_t> RecipeReplayCoordinator::progress(const FrameState& state)
{
    // A layer is one step for its clear and one for each record, of which the batches painted count.
    const auto work = [](const FrameState::ReplayLayerJob& job) { return int64_t(job.records) + 1; };
    const auto begun = [](const FrameState::ReplayLayerJob& job, int32_t cursor, int32_t recordsDone) {
        return cursor > 0 ? std::clamp<int64_t>(recordsDone, 0, int64_t(job.records)) : 0;
    };
    int64_t done = 0, total = 0;
    if (state.fullReplayActive) {
        for (size_t i = 0; i < state.replayWorkList.size(); ++i) {
            const FrameState::ReplayLayerJob& job = state.replayWorkList[i];
            total += work(job);
            if (i < state.replayCursor)
                done += work(job);
            else if (i == state.replayCursor)
                done += begun(job, state.replayStrokeCursor, state.replayRecordsDone);
        }
    } else if (!state.replayLayerJobs.empty()) {
        done = total = state.replayLayerWorkDone;
        for (const FrameState::ReplayLayerJob& job : state.replayLayerJobs)
            total += work(job);
        done += begun(state.replayLayerJobs.front(), state.replayLayerStrokeCursor, state.replayLayerRecordsDone);
    }
    return {done, total};
}

void RecipeReplayCoordinator::takeUpLayerRequests(FrameState& state, const Project* project)
{
    if (!state.replayLayers.empty())
        ++state.replayTakeUps;
    if (state.replayLayerJobs.empty())
        state.replayLayerWorkDone = 0;
    for (const auto& [set, layerId] : state.replayLayers) {
        const Layer* layer = project && set >= 0 && size_t(set) < project->textureSets.size()
                                 ? project->textureSets[size_t(set)].layerStack.findLayer(layerId)
                                 : nullptr;
        if (layer && layer->baked)
            continue;
        supersedeLayerJob(state, set, layerId);
        state.replayLayerJobs.push_back({set, layerId, layer ? layer->strokes.size() : 0});
    }
    state.replayLayers.clear();
}

void RecipeReplayCoordinator::supersedeLayerJob(FrameState& state, int set, uint32_t layerId)
{
    std::vector<FrameState::ReplayLayerJob>& jobs = state.replayLayerJobs;
    const auto it = std::find_if(jobs.begin(), jobs.end(), [&](const FrameState::ReplayLayerJob& job) {
        return job.set == set && job.layerId == layerId;
    });
    if (it == jobs.end())
        return;
    if (it == jobs.begin())
        state.replayLayerStrokeCursor = 0;
    jobs.erase(it);
}

void RecipeReplayCoordinator::publish(FrameState& state)
{
    state.staleCacheSets.insert(m_repaintedSets.begin(), m_repaintedSets.end());
    for (int set : m_repaintedSets)
        state.compositeChannels.erase(set);
    m_repaintedSets.clear();
    state.compositeDirty = true;
}

bool RecipeReplayCoordinator::runLayerJobs(const MeshRenderer::FrameInputs& frame, FrameState& state,
                                           const Project* project, Clock::time_point deadline)
{
    std::vector<FrameState::ReplayLayerJob>& jobs = state.replayLayerJobs;
    while (!jobs.empty()) {
        const FrameState::ReplayLayerJob job = jobs.front();
        const int r = rasterizeLayer(job.set, job.layerId, frame, project, state.replayLayerStrokeCursor, deadline,
                                     job.records);
        if (r >= 0) {
            state.replayLayerStrokeCursor = r;
            state.replayLayerRecordsDone = m_stoppedAtRecord;
            return false;
        }
        jobs.erase(jobs.begin());
        state.replayLayerStrokeCursor = 0;
        state.replayLayerWorkDone += int64_t(job.records) + 1;
        if (!jobs.empty() && Clock::now() >= deadline)
            return false;
    }
    return true;
}

bool RecipeReplayCoordinator::finishLayerJobs(const MeshRenderer::FrameInputs& frame, FrameState& state,
                                              const Project* project)
{
    if (!ready(project) || state.replayLayerJobs.empty())
        return false;
    m_repaintedSets.clear();
    // Asked before the jobs end: once they have, the request reads as one for every layer.
    const bool more = fullReplayPending(state) || !state.replayLayers.empty();
    runLayerJobs(frame, state, project, Clock::time_point::max());
    publish(state);
    return !more;
}

void RecipeReplayCoordinator::releaseScratch()
{
    m_smoothSource.reset();
    m_dabSlices.reset();
    m_pieceSlices.reset();
    m_blockSlices.reset();
    if (m_services.textures)
        m_services.textures->releaseReplayScratch();
}

bool RecipeReplayCoordinator::run(const MeshRenderer::FrameInputs& frame, FrameState& state, const Project* project,
                                  FrameAllowance* allowance)
{
    if (!ready(project))
        return true;
    m_repaintedSets.clear();
    const bool full = fullReplayPending(state);
    // The replay drains the GPU at the end of each slice of batches, so its wall time is its GPU time.
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline =
        start + (allowance ? std::chrono::nanoseconds(allowance->leftNs()) : m_budget);
    const auto endCall = [&](bool complete) {
        if (allowance)
            allowance->spend(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
        publish(state);
        return complete;
    };

    takeUpLayerRequests(state, project);
    // A smoothing source made in part belongs to records that a request taken up since, here or
    // outside the frames, may have changed.
    if (state.replayTakeUps != m_smoothSourceTakeUps) {
        m_smoothSource.reset();
        m_smoothSourceTakeUps = state.replayTakeUps;
    }
    const bool layersRan = !state.replayLayerJobs.empty();
    if (!runLayerJobs(frame, state, project, deadline))
        return endCall(false);
    if (!full)
        return endCall(true);
    if (!state.fullReplayActive) {
        m_smoothSource.reset();
        state.replayWorkList.clear();
        for (size_t i = 0; i < project->textureSets.size(); ++i)
            project->textureSets[i].layerStack.forEachLayerConst(
                [&](const Layer& layer, int) {
                    if (!layer.baked)
                        state.replayWorkList.push_back({int32_t(i), layer.id, layer.strokes.size()});
                },
                false);
        state.replayCursor = 0;
        state.replayStrokeCursor = 0;
        state.fullReplayActive = true;
    }
    // Listed layers that took this frame's budget leave the full replay to the next.
    if (layersRan && Clock::now() >= deadline)
        return endCall(false);

    while (state.replayCursor < state.replayWorkList.size()) {
        const FrameState::ReplayLayerJob job = state.replayWorkList[state.replayCursor];
        const int r =
            rasterizeLayer(job.set, job.layerId, frame, project, state.replayStrokeCursor, deadline);
        if (r >= 0) {
            state.replayStrokeCursor = r;
            state.replayRecordsDone = m_stoppedAtRecord;
            return endCall(false);
        }
        ++state.replayCursor;
        state.replayStrokeCursor = 0;
        if (state.replayCursor < state.replayWorkList.size() && Clock::now() >= deadline)
            return endCall(false);
    }
    state.fullReplayActive = false;
    state.replayWorkList.clear();
    state.replayCursor = 0;
    state.replayStrokeCursor = 0;
    return endCall(true);
}

void RecipeReplayCoordinator::clearForRebuild(int set, const TextureSet& textureSet, const Layer& layer,
                                              const std::vector<size_t>& usable)
{
    QOpenGLFunctions_4_5_Core* gl = m_services.gl;
    LayerTextures* textures = m_services.textures;
    // A channel or paint entry that no record paints loses its texture instead of keeping a cleared
    // one: the layer then reads exactly as before its first stroke there (an undone first stroke
    // leaves nothing behind, and a redo or a reopened project makes no texture either).
    std::set<int32_t> paintedChannels;
    std::set<uint32_t> paintedEntries;
    for (size_t index : usable) {
        const StrokeRecord& record = layer.strokes[index];
        if (!record.toMask)
            paintedChannels.insert(record.channel);
        else if (record.maskEntryId != 0)
            paintedEntries.insert(record.maskEntryId);
    }
    if (layer.kind == LayerKind::Paint) {
        for (size_t c = 0; c < textureSet.channels.size(); ++c) {
            if (paintedChannels.count(int32_t(c))) {
                clearTexture(gl, textures->paintTex(set, layer.id, int32_t(c)), 0.0f);
                textures->notePaintChanged(set, layer.id);
            } else {
                textures->dropTexture(DocTextureKey::layerPaint(set, layer.id, int32_t(c)));
            }
        }
    }
    // A fill layer's constant channels start again from the fill value (only copies already made).
    if (layer.kind == LayerKind::Fill)
        for (size_t c = 0; c < textureSet.channels.size(); ++c)
            textures->resetFillCopy(set, layer.id, int32_t(c));
    if (layer.mask) {
        clearTexture(gl, textures->maskBasePaintTex(set, layer.id), layer.mask->initialBlack ? 0.0f : 1.0f);
        for (const MaskEntry& entry : layer.mask->stack) {
            if (entry.kind != MaskEntryKind::Paint)
                continue;
            if (paintedEntries.count(entry.id))
                clearTexture(gl, textures->maskEntryPaintTex(set, layer.id, entry.id), 0.5f);
            else
                textures->dropTexture(DocTextureKey::maskEntryPaint(set, layer.id, entry.id));
        }
    }
    gl->glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT |
                        GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_FRAMEBUFFER_BARRIER_BIT);
}

GLuint RecipeReplayCoordinator::targetFor(int set, uint32_t layerId, const StrokeRecord& f)
{
    LayerTextures* textures = m_services.textures;
    if (f.toMask)
        return f.maskEntryId != 0 ? textures->ensureMaskEntryPaintTex(set, layerId, f.maskEntryId)
                                  : textures->maskBasePaintTex(set, layerId);
    return textures->ensurePaintTex(set, layerId, f.channel);
}

int RecipeReplayCoordinator::rasterizeLayer(int set, uint32_t layerId, const MeshRenderer::FrameInputs& frame,
                                            const Project* project, int resume, Clock::time_point deadline,
                                            size_t recordLimit)
{
    if (!ready(project) || set < 0 || size_t(set) >= project->textureSets.size())
        return -1;
    const TextureSet& textureSet = project->textureSets[size_t(set)];
    const Layer* layer = textureSet.layerStack.findLayer(layerId);
    const int r = m_services.textures->canvasResolution(set);
    if (!layer || r <= 0)
        return -1;
    noteRepainted(set);

    GLint maxTextureSize = 0;
    m_services.gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    std::vector<size_t> usable;
    std::vector<bool> clipUsable(layer->strokes.size(), false);
    for (size_t i = 0; i < layer->strokes.size(); ++i) {
        const RecordCheck check = checkStrokeRecord(layer->strokes[i], textureSet, *layer, maxTextureSize);
        if (!check.paint)
            continue;
        usable.push_back(i);
        clipUsable[i] = check.useClip;
    }
    const std::vector<size_t> painted(usable.begin(), std::lower_bound(usable.begin(), usable.end(), recordLimit));

    LayerPass pass;
    pass.set = set;
    pass.layerId = layerId;
    pass.resolution = r;
    pass.frame = &frame;
    pass.project = project;
    pass.records = &layer->strokes;
    pass.deadline = deadline;
    pass.order = replayOrder(layer->strokes, painted);
    for (size_t position = 0; position < pass.order.size(); ++position) {
        const size_t index = pass.order[position];
        if (clipUsable[index])
            pass.clipRecords.try_emplace({layer->strokes[index].strokeId, targetKey(layer->strokes[index])}, index);
    }
    const std::vector<Batch> batches = passBatches(pass);

    // A call that stopped inside a stroke left its deposit under way in the set's replay scratch;
    // only the next call of the same layer at the same batch may go on with it. Any other call on
    // the set may have reused that scratch, and a stroke cannot be begun again halfway (its
    // target already holds its first batches), so the layer is then redrawn from its start.
    std::optional<OpenStroke> open;
    if (const auto it = m_openStrokes.find(set); it != m_openStrokes.end()) {
        open = it->second;
        m_openStrokes.erase(it);
    }
    const auto strokeAt = [&](size_t b) { return pass.at(batches[b].begin).strokeId; };
    const auto insideStroke = [&](size_t b) { return b > 0 && b < batches.size() && strokeAt(b - 1) == strokeAt(b); };
    const bool openHere = resume > 0 && size_t(resume) < batches.size() && open && open->layerId == layerId &&
                          open->batch == resume && open->strokeId == strokeAt(size_t(resume));
    if (resume > 0 && insideStroke(size_t(resume))) {
        if (openHere)
            pass.deposit = open->deposit;
        else
            resume = 0;
    } else if (openHere) {
        // A stroke stopped at its first batch while it made box averages: its snapshot (and the
        // averages of it) go on, drawn into by nothing yet.
        pass.deposit = open->deposit;
    }
    if (resume <= 0) {
        resume = 0;
        clearForRebuild(set, textureSet, *layer, usable);
    }
    if (batches.empty())
        return -1;

    // Stops before batch `b`, keeping the deposit of the stroke it goes on with (`kept`: also at the
    // stroke's first batch).
    const auto stopAt = [&](size_t b, const StrokeDeposit& deposit, bool kept = false) {
        m_stoppedAtRecord = int32_t(b < batches.size() ? batches[b].begin : pass.order.size());
        if (insideStroke(b) || (kept && deposit.prepared))
            m_openStrokes[set] = OpenStroke{layerId, int(b), strokeAt(b), deposit};
        return int(b);
    };
    const bool budgeted = deadline != Clock::time_point::max();
    if (!budgeted) {
        for (size_t b = size_t(resume); b < batches.size(); ++b)
            paintBatch(pass, batches[b], false);
        return -1;
    }
    // Batches go in slices of whole batches sized by what the last slice cost a dab, each timed
    // once (the GPU drained at its end, so that the time taken includes the GPU's): the GPU runs a
    // slice's batches back to back instead of waiting for every one. The deadline is looked at
    // after every slice; a long stroke's batches spread over calls as its strokes do. A slice of
    // pieces goes by the texels they reach instead, since one piece may cost a hundred times the
    // next.
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
    };
    for (size_t b = size_t(resume); b < batches.size();) {
        const bool pieces = batches[b].within.has_value();
        // The blocks of box averages a slice's first piece lacks are made first, in steps of their
        // own sized by what a block cost: a block costs what it costs whatever the texels a piece
        // draws. Every piece of the slice then draws only with the blocks it has.
        // Asking first makes nothing and drains nothing: most pieces find their blocks made.
        bool complete = !pieces;
        if (!complete) {
            const StrokeDeposit before = pass.deposit;
            m_blocksOnly = true;
            m_boxBlocksAtMost = 0;
            const bool batchWaits = !paintBatch(pass, batches[b], true);
            m_blocksOnly = false;
            if (batchWaits)
                return stopAt(b, before);
            complete = !m_batchLacksBlocks;
        }
        while (!complete) {
            const StrokeDeposit before = pass.deposit;
            m_blocksOnly = true;
            m_boxBlocksAtMost = int32_t(std::clamp<int64_t>(m_blockSlices.next(std::max<int64_t>(left(), 0)), 1, 1 << 16));
            bool batchWaits = false;
            bool drew = false;
            const int64_t costNs = FrameBudget::timeWall(
                m_services.gl, [&] { return !(batchWaits = !paintBatch(pass, batches[b], true)); }, drew);
            m_blocksOnly = false;
            if (batchWaits)
                return stopAt(b, before);
            if (m_blocksMade > 0)
                m_blockSlices.record(m_blocksMade, costNs);
            complete = !m_batchLacksBlocks;
            // The next call goes on with this snapshot, whose averages it made.
            if (!complete && Clock::now() >= deadline)
                return stopAt(b, pass.deposit, true);
        }
        const int64_t leftNs = left();
        SliceSizer& sizer = pieces ? m_pieceSlices : m_dabSlices;
        // With no time left the call still paints one batch, so that every call gets on.
        const int64_t wanted = leftNs > 0 ? sizer.next(leftNs) : 1;
        int64_t work = 0;
        bool waits = false;
        StrokeDeposit before;
        const size_t first = b;
        const auto fits = [&](size_t at) {
            if (at == first)
                return true;
            if (batches[at].within.has_value() != pieces)
                return false;
            return pieces ? work + batches[at].weight <= wanted : work < wanted;
        };
        const auto draw = [&] {
            while (b < batches.size() && fits(b)) {
                // A batch that waits has painted nothing, but may have taken its stroke's snapshot:
                // the next call takes it again, as the batch that may wait.
                before = pass.deposit;
                // A piece that lacks box averages leads the next slice.
                m_boxBlocksAtMost = pieces ? 0 : -1;
                if (!paintBatch(pass, batches[b], true)) {
                    waits = true;
                    break;
                }
                if (m_batchLacksBlocks)
                    break;
                work += pieces ? batches[b].weight : int64_t(batches[b].end - batches[b].begin);
                ++b;
            }
            return true;
        };
        bool drew = false;
        const int64_t costNs = FrameBudget::timeGpu(m_services.gl, draw, drew);
        sizer.record(work, costNs);
        if (waits)
            return stopAt(b, before);
        if (b < batches.size() && Clock::now() >= deadline)
            return stopAt(b, pass.deposit);
    }
    return -1;
}

std::vector<RecipeReplayCoordinator::Batch> RecipeReplayCoordinator::passBatches(const LayerPass& pass)
{
    // A reader's replay, which has no deadline, draws the pieces too: they read the averages kept
    // for the stroke, and give the texels live painting gave.
    const bool pieces = pass.resolution >= m_dabPiecesFrom;
    const uint64_t meshGeneration = m_services.meshes ? m_services.meshes->meshGeneration() : 0;
    if (m_pieces.set != pass.set || m_pieces.layerId != pass.layerId || m_pieces.resolution != pass.resolution ||
        m_pieces.meshGeneration != meshGeneration)
        m_pieces = PieceCache{pass.set, pass.layerId, pass.resolution, meshGeneration, {}};

    std::vector<Batch> batches;
    for (size_t position = 0; position < pass.order.size();) {
        Batch batch{position, position + 1, std::nullopt, 0};
        while (batch.end < pass.order.size() && sameReplayBatch(pass.at(batch.begin), pass.at(batch.end)))
            ++batch.end;
        position = batch.end;
        if (!pieces || !boxSmoothing(pass.set, pass.at(batch.begin))) {
            batches.push_back(batch);
            continue;
        }
        // Each dab alone (brush-path dabs are drawn one after another either way), by the pieces
        // of what it can reach; one that reaches nothing is drawn whole, which draws nothing.
        for (size_t p = batch.begin; p < batch.end; ++p) {
            const StrokeRecord& f = pass.at(p);
            const DabInstance dab = makeDabInstance(f);
            PieceCache::Pieces& cached = m_pieces.byRecord[pass.order[p]];
            if (!cached.found || cached.strokeId != f.strokeId || std::memcmp(&cached.dab, &dab, sizeof dab) != 0 ||
                cached.viewProj != f.viewProj) {
                PaintRenderer::PaintInputs in = batchInputs(m_services, 0, pass.resolution, pass.set, f);
                recordedView(pass, f, in);
                in.dabs = &dab;
                in.dabCount = 1;
                DabPieceList list = piecesOfDab(*m_services.paint, in, m_dabPieceSide, m_reachRects);
                cached = {true,
                          f.strokeId,
                          dab,
                          f.viewProj,
                          std::move(list.rects),
                          std::move(list.weights),
                          std::move(list.reach)};
            }
            if (cached.rects.empty())
                batches.push_back(Batch{p, p + 1, std::nullopt, 0});
            const std::vector<TexelRect>* reach = cached.reach ? &*cached.reach : nullptr;
            for (size_t k = 0; k < cached.rects.size(); ++k)
                batches.push_back(Batch{p, p + 1, cached.rects[k], cached.weights[k], reach});
        }
    }
    return batches;
}

bool RecipeReplayCoordinator::boxSmoothing(int set, const StrokeRecord& f) const
{
    return f.smooth && f.doMasking && !f.toMask &&
           !smoothBlurSupported(m_services.textures->paintInternalFormat(set, f.channel));
}

void RecipeReplayCoordinator::recordedView(const LayerPass& pass, const StrokeRecord& f,
                                           PaintRenderer::PaintInputs& in)
{
    // Paint-through copies keep the recorded camera for their screen-space stamp shape and smudge
    // direction, with culling and occlusion off, as they were painted.
    if (f.hasCamera) {
        in.viewProj = columnMajorFromRowMajor(f.viewProj);
        in.cameraPos = f.cameraPos;
        in.backfaceCull = in.depthOcclusion = !f.paintThrough && f.useUvDistance == 0;
    } else {
        in.viewProj = kIdentity;
        in.cameraPos = {0.0f, 0.0f, 0.0f};
    }
    in.stampKind = f.stampKind;
    in.useUvDistance = f.useUvDistance != 0;
    const bool recordedViewport = f.viewportPxW >= 1 && f.viewportPxH >= 1;
    in.viewportPxW = recordedViewport ? f.viewportPxW : pass.frame->viewportWidth;
    in.viewportPxH = recordedViewport ? f.viewportPxH : pass.frame->viewportHeight;
}

bool RecipeReplayCoordinator::makeSmoothSource(const LayerPass& pass, const Batch& batch, GLuint target,
                                               const GBufferBuilder::SmoothAux& aux,
                                               const GBufferBuilder::View& view, GLuint source,
                                               GLuint blurred, GLuint scratch, int radius, bool scalar,
                                               bool mayStop)
{
    const PaintServices& s = m_services;
    const SmoothBlurInputs in = smoothBlurInputs(s, pass.set, view, aux, source, scalar, blurred, scratch, radius);
    // A large canvas's source is made in slices up to the call's deadline; the call stops at this
    // batch until it is done, and the next call of the same job goes on from where it got.
    // Either way the set's source textures are rewritten, so a source another call left half made in
    // them is gone.
    const bool sliced = mayStop && smoothSourceInSlices(pass.resolution, s.gbuffers->backgroundFrom());
    if (!sliced) {
        m_smoothSource.reset();
        produceSmoothBlur(in);
        return true;
    }
    const SmoothSourceKey key{pass.set, pass.layerId, pass.at(batch.begin).strokeId, target, batch.begin};
    if (!m_smoothSource || m_smoothSource->key != key)
        m_smoothSource = SmoothSourceWork{key, SmoothBlurProgress{}};
    const auto deadline =
        std::chrono::duration_cast<std::chrono::nanoseconds>(pass.deadline.time_since_epoch());
    if (!advanceSmoothBlur(in, m_smoothSource->progress, deadline.count(), m_fixedBlurBlocks))
        return false;
    m_smoothSource.reset();
    return true;
}

bool RecipeReplayCoordinator::paintBatch(LayerPass& pass, const Batch& batch, bool mayWait)
{
    m_batchLacksBlocks = false;
    m_blocksMade = 0;
    QOpenGLFunctions_4_5_Core* gl = m_services.gl;
    LayerTextures* textures = m_services.textures;
    const StrokeRecord& f = pass.at(batch.begin);
    const int set = pass.set;
    const int r = pass.resolution;

    const GLuint target = targetFor(set, pass.layerId, f);
    if (target == 0)
        return true;
    StrokeDeposit& deposit = pass.deposit;
    if (deposit.prepared && deposit.target != target)
        deposit.prepared = false;

    std::vector<DabInstance> dabs;
    dabs.reserve(batch.end - batch.begin);
    for (size_t p = batch.begin; p < batch.end; ++p)
        dabs.push_back(makeDabInstance(pass.at(p)));

    PaintRenderer::PaintInputs in = batchInputs(m_services, target, r, set, f);

    // Masked deposit: the set's replay snapshot and accumulation, taken afresh at each stroke's first
    // batch on a target.
    GLenum targetFormat = GL_RGBA8;
    bool freshSnapshot = false;
    if (f.doMasking) {
        targetFormat = textureInternalFormat(gl, target);
        textures->ensureReplayScratch(set);
        textures->ensureReplaySnapshotFormat(set, snapshotFormatFor(targetFormat));
        const GLuint snapshot = textures->replaySnapshotTex(set);
        const GLuint accum = textures->replayMaskAccumTex(set);
        if (snapshot != 0 && accum != 0) {
            if (!deposit.prepared || deposit.stroke != f.strokeId) {
                deposit = StrokeDeposit{true, target, f.strokeId, false, {}};
                freshSnapshot = true;
            }
            deposit.taken.snapshotTex = snapshot;
            deposit.taken.accumTex = accum;
            deposit.taken.side = r;
            if (f.smooth || f.smudge)
                takeWholeStrokeTarget(gl, deposit.taken, target, kSnapshotTile);
            in.doMasking = true;
            in.snapshotTex = snapshot;
            in.maskAccumTex = accum;
        } else {
            deposit.prepared = false;
        }
    }

    // Smoothing source: made once per stroke and target from the pre-stroke snapshot, over the whole
    // texture as live painting makes it, so that every texel the stroke reaches sees the same source.
    bool coverageIsland = false;
    GLuint coverageTex = 0;
    if (f.smooth) {
        const PaintServices& s = m_services;
        GBufferBuilder::View view;
        if (s.gbuffers && s.mesh)
            view = s.gbuffers->gbufferFor(set, s.mesh, r);
        const bool viewOk = view.valid && view.uvMaskTex != 0;
        if (in.doMasking && !deposit.smoothReady && smoothBlurSupported(targetFormat) && s.masks && s.dilation &&
            viewOk) {
            textures->ensureSmoothBlurScratch(set);
            const GLuint blurred = textures->replaySmoothBlurTex(set);
            const GLuint scratch = textures->smoothBlurScratchTex(set);
            if (blurred != 0 && scratch != 0) {
                // Waiting is left to the batch that took the snapshot: a later one would resume
                // from a target its stroke already painted.
                const bool mayStop = mayWait && freshSnapshot;
                const std::optional<GBufferBuilder::SmoothAux> ready =
                    mayStop ? s.gbuffers->requestSmoothAux(set)
                            : std::optional(s.gbuffers->ensureSmoothAux(set));
                if (!ready)
                    return false;
                if (!makeSmoothSource(pass, batch, target, *ready, view, in.snapshotTex, blurred, scratch,
                                      in.smoothRadius, smoothBlurScalar(targetFormat), mayStop))
                    return false;
                deposit.smoothReady = true;
            }
        }
        if (in.doMasking && deposit.smoothReady) {
            in.useBlurredSnapshot = true;
            in.blurredSnapshotTex = textures->replaySmoothBlurTex(set);
        } else if (viewOk) {
            coverageIsland = true;
            coverageTex = view.uvMaskTex;
        }
    }

    recordedView(pass, f, in);
    if (f.hasCamera) {
        // Drawn again only where the camera differs from the last prepass of anyone (live
        // painting between two slices of a replay draws its own).
        PaintRenderer::DepthPrepassInputs pre;
        pre.vao = in.vao;
        pre.indexCount = in.indexCount;
        pre.viewProj = in.viewProj;
        pre.restoreFbo = frameFramebuffer(*pass.frame);
        pre.restoreViewportW = pass.frame->viewportWidth;
        pre.restoreViewportH = pass.frame->viewportHeight;
        pre.size = r;
        pre.meshGeneration = m_services.meshes->meshGeneration();
        m_services.paint->requestDepthPrepass(pre);
    }

    in.useIslandMask = coverageIsland;
    in.islandMaskTex = coverageTex;
    if (f.stampKind == 3)
        in.brushAlphaTex = resolveStampTexture(f.stampRef, m_services.alphas, m_services.images, pass.project);
    in.dabs = dabs.data();
    in.dabCount = int32_t(dabs.size());
    in.within = batch.within;
    in.restoreFbo = frameFramebuffer(*pass.frame);
    in.restoreViewportW = pass.frame->viewportWidth;
    in.restoreViewportH = pass.frame->viewportHeight;
    if (m_blocksOnly) {
        // The blocks of box averages the batch lacks, which its tap mask (the coverage, never the
        // clip) and the snapshot, taken whole for a smoothing stroke, decide.
        in.snapshotGeneration = in.doMasking ? deposit.taken.takenGeneration : 0;
        in.boxNeeded = batch.reach;
        bool complete = true;
        m_blocksMade = m_services.paint->makeBoxAverages(in, m_boxBlocksAtMost, complete);
        m_batchLacksBlocks = !complete;
        return true;
    }

    // The stroke's clip mask, stored on its first record per target, clips every batch of the stroke
    // there. A box smooth keeps the coverage as its tap mask and takes the clip as a gate, as the
    // selection gated it live.
    GLuint clip = 0;
    const auto clipIt = pass.clipRecords.find({f.strokeId, targetKey(f)});
    if (clipIt != pass.clipRecords.end()) {
        const StrokeRecord& holder = (*pass.records)[clipIt->second];
        clip = createMaskTexture(gl, holder.fillIslandMask, holder.fillIslandMaskSize, GL_LINEAR);
        if (clip != 0) {
            const bool boxSmooth = f.smooth && !in.useBlurredSnapshot && coverageIsland;
            if (boxSmooth) {
                in.useSelection = true;
                in.selectionTex = clip;
            } else {
                in.useIslandMask = true;
                in.islandMaskTex = clip;
            }
        }
    }

    // The stroke's snapshot and accumulation hold what the stroke found wherever this batch can
    // change the target.
    if (in.doMasking && !deposit.taken.takenWhole) {
        if (m_services.paint->reachedRects(in, m_reachRects)) {
            m_reachTiles.clear();
            for (const TexelRect& rect : m_reachRects) {
                if (rect.empty())
                    continue;
                for (int ty = rect.y0 / kSnapshotTile; ty <= (rect.y1 - 1) / kSnapshotTile; ++ty)
                    for (int tx = rect.x0 / kSnapshotTile; tx <= (rect.x1 - 1) / kSnapshotTile; ++tx)
                        m_reachTiles.push_back({tx, ty});
            }
            takeStrokeTiles(gl, deposit.taken, target, m_reachTiles, kSnapshotTile);
        } else {
            takeWholeStrokeTarget(gl, deposit.taken, target, kSnapshotTile);
        }
    }

    if (in.doMasking)
        in.snapshotGeneration = deposit.taken.takenGeneration;
    in.boxBlocksAtMost = mayWait ? m_boxBlocksAtMost : -1;
    dumpPaintBatch("REPLAY", f.strokeId, pass.layerId, f.channel, f.toMask, in);
    m_services.paint->dispatchPaint(in);
    m_batchLacksBlocks = m_services.paint->lastDispatchWaited();
    if (clip != 0)
        gl->glDeleteTextures(1, &clip);
    return true;
}

} // namespace tsln::render
