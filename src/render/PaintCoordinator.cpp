#include "render/PaintCoordinator.h"

#include "mesh/Mesh.h"
#include "model/LayerStack.h"
#include "model/Project.h"
#include "render/FrameState.h"
#include "render/GBufferBuilder.h"
#include "render/GatherSlices.h"
#include "render/LayerTextures.h"
#include "render/MeshPaintBvh.h"
#include "render/PaintBatching.h"
#include "render/PaintRenderer.h"
#include "render/SmoothBlur.h"
#include "render/StrokeFrame.h"
#include "render/StrokeRecording.h"
#include "render/StrokeSnapshot.h"

#include <QElapsedTimer>
#include <QOpenGLFunctions_4_5_Core>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace tsln::render {

namespace {

// A stroke changes composited texels outside its tiles only through what reads a layer's texels
// around them: colour effects (blur and the like) and pre-lit diffuse fills. Masks do too, but a
// stroke that paints one is composited in full anyway.
bool strokeChangesOnlyItsTiles(const LayerStack& stack)
{
    bool local = true;
    stack.forEachLayerConst(
        [&](const Layer& layer, int) {
            if (layer.effects || layer.prelit)
                local = false;
        },
        true);
    return local;
}

void deleteTextures(QOpenGLFunctions_4_5_Core* gl, std::initializer_list<GLuint*> textures)
{
    for (GLuint* tex : textures) {
        if (*tex != 0)
            gl->glDeleteTextures(1, tex);
        *tex = 0;
    }
}

} // namespace

PaintCoordinator::PaintCoordinator(const PaintServices& services, MeshPaintBvh* bvh, int tileSize)
    : m_services(services), m_bvh(bvh), m_tileSize(std::max(1, tileSize))
{
}

void PaintCoordinator::releaseStroke(FrameState& state)
{
    QOpenGLFunctions_4_5_Core* gl = m_services.gl;
    if (!gl)
        return;
    // Their snapshots and coverages are kept for the next stroke.
    for (auto& [texture, entry] : state.maskingRecords)
        m_strokeTextures.keep(gl, entry, m_tileSize);
    state.maskingRecords.clear();
    state.maskingActive = false;
    if (state.fillMaskTex != 0)
        gl->glDeleteTextures(1, &state.fillMaskTex);
    state.fillMaskTex = 0;
    state.fillMaskValid = false;
    state.strokeReleasePending = false;
}

void PaintCoordinator::applyStrokeStart(FrameState& state, FrameState::StrokeSettings settings)
{
    releaseStroke(state);
    startStrokeTiles(state);
    m_reachQuery.begin();
    state.stroke = std::move(settings);
    QOpenGLFunctions_4_5_Core* gl = m_services.gl;
    if (!gl)
        return;
    FrameState::StrokeSettings& s = state.stroke;
    const int n = s.maskingResolution;
    // The snapshots and coverages are filled as the stroke's draws reach their tiles.
    if (n > 0) {
        for (GLuint target : s.maskedTextures) {
            if (target == 0 || state.maskingRecords.count(target))
                continue;
            state.maskingRecords.emplace(target, m_strokeTextures.begin(gl, target, n));
        }
    }
    m_strokeTextures.dropUntaken(gl);
    state.maskingActive = !state.maskingRecords.empty();
    if (s.islandMaskSize > 0 && !s.islandMask.empty()) {
        // Filtered as replay filters the recorded clip: the box smooth's taps between texel centres
        // are gated alike.
        state.fillMaskTex = createMaskTexture(gl, s.islandMask, s.islandMaskSize, GL_LINEAR);
        state.fillMaskValid = state.fillMaskTex != 0;
    }
    std::vector<uint8_t>().swap(s.islandMask);
}

bool PaintCoordinator::strokeStartPrepared(FrameState& state, const FrameState::StrokeSettings& settings,
                                           int resolution, bool mayWait, FrameAllowance* allowance)
{
    QOpenGLFunctions_4_5_Core* gl = m_services.gl;
    const int n = settings.maskingResolution;
    if (!gl || !mayWait || !allowance || std::max(n, resolution) < m_preparedStartFrom)
        return true;
    // The ended stroke's textures go back to the pool first, as the start's own release would, so
    // that only what no kept texture fits is made.
    releaseStroke(state);
    PaintRenderer* paint = m_services.paint;
    for (bool made = false;; made = true) {
        const bool snapshot = n > 0 && m_strokeTextures.prepareOne(gl, settings.maskedTextures, n, false);
        const bool depth = !snapshot && resolution > 0 && paint && paint->depthResourceMissing(resolution);
        if (!snapshot && !depth)
            return true;
        if (!m_makeSource || (made && allowance->leftNs() <= 0))
            return false;
        QElapsedTimer clock;
        clock.start();
        // One that cannot be made is left to the start, which does without it as before.
        if (!(snapshot ? m_strokeTextures.prepareOne(gl, settings.maskedTextures, n, true)
                       : paint->makeDepthResource(resolution)))
            return true;
        allowance->spend(clock.nsecsElapsed());
    }
}

void PaintCoordinator::applyStrokeEnd(FrameState& state, const FrameState::StrokeEvent& end, const Project* project)
{
    const int active = project ? project->activeTextureSetIndex : -1;
    const TextureSet* set = active >= 0 && size_t(active) < project->textureSets.size()
        ? &project->textureSets[size_t(active)]
        : nullptr;
    finishStroke(state, end, set ? active : -1, set && strokeChangesOnlyItsTiles(set->layerStack));
    // The verdict is taken here, where the stroke's last dabs were drawn; a stroke known to reach
    // waits for nothing.
    m_reachQuery.end();
    m_lastEndApplied = std::max(m_lastEndApplied, end.ticket);
    if (end.ticket != 0) {
        constexpr size_t kKeptVerdicts = 8;
        if (m_endVerdicts.size() >= kKeptVerdicts)
            m_endVerdicts.erase(m_endVerdicts.begin());
        m_endVerdicts.emplace_back(end.ticket, m_reachQuery.reachedNothing(m_services.gl));
    }
}

std::optional<bool> PaintCoordinator::strokeReachedNothing(uint64_t ticket) const
{
    if (ticket == 0 || ticket > m_lastEndApplied)
        return std::nullopt;
    for (const auto& [kept, nothing] : m_endVerdicts)
        if (kept == ticket)
            return nothing;
    return false;
}

void PaintCoordinator::cleanupGpuResources(FrameState& state)
{
    if (!m_services.gl)
        return;
    releaseStroke(state);
    m_strokeTextures.release(m_services.gl);
    m_reachQuery.release(m_services.gl);
}

void PaintCoordinator::deleteDroppedTextures()
{
    if (!m_keptDropDue || !m_services.gl)
        return;
    m_keptDropDue = false;
    m_strokeTextures.release(m_services.gl);
}

void PaintCoordinator::markPaintDirtyTilesLegacy(float u, float v, float radius, int res, int tile, FrameState& state)
{
    std::vector<tiles::TileKey> keys;
    legacyTiles(u, v, radius, res, tile, keys);
    for (const tiles::TileKey& key : keys)
        state.dirtyTiles.markDirty(key);
}

void PaintCoordinator::legacyTiles(float u, float v, float radius, int res, int tile, std::vector<tiles::TileKey>& out)
{
    if (res <= 0 || tile <= 0 || !std::isfinite(u) || !std::isfinite(v) || !std::isfinite(radius))
        return;
    const float side = float(res);
    const auto clampToCanvas = [side](float x) { return std::clamp(x, 0.0f, side); };
    const int x0 = int(clampToCanvas(std::floor((u - radius) * side)));
    const int y0 = int(clampToCanvas(std::floor((v - radius) * side)));
    const int x1 = int(clampToCanvas(std::ceil((u + radius) * side)));
    const int y1 = int(clampToCanvas(std::ceil((v + radius) * side)));
    if (x1 <= x0 || y1 <= y0)
        return;
    for (int ty = y0 / tile; ty <= (y1 - 1) / tile; ++ty)
        for (int tx = x0 / tile; tx <= (x1 - 1) / tile; ++tx)
            out.push_back({tx, ty});
}

void PaintCoordinator::markPaintDirtyTilesForDab(const PaintOperation& op, FrameState& state, const Project* project)
{
    m_dabTiles.clear();
    tilesOfDab(op, project, m_dabTiles);
    const std::uint32_t channels = dabChannels(op, state);
    for (const tiles::TileKey& key : m_dabTiles)
        state.dirtyTiles.markDirty(key, channels);
}

std::uint32_t PaintCoordinator::dabChannels(const PaintOperation& op, const FrameState& state)
{
    // A dab into a layer's channel changes that channel's composite alone (the stroke keeps the
    // masks as they were); one into a mask or the selection changes what every channel shows.
    const bool oneChannel = !state.stroke.intoSelection && !op.toMask && op.channel >= 0 && op.channel < 32;
    return oneChannel ? 1u << op.channel : tiles::DirtyTileSet::kEveryChannel;
}

void PaintCoordinator::markDrawnTiles(FrameState& state, std::uint32_t channels, int resolution)
{
    if (!m_services.paint || !m_services.paint->lastReach(m_drawnRects)) {
        for (const tiles::TileKey& key : m_sliceTiles)
            state.dirtyTiles.markDirty(key, channels);
        return;
    }
    // The composite redoes only the texels the draw could write: a dab's reach is a few hundred
    // texels where its tiles, found through the hierarchy's leaves, are many times that.
    for (const tiles::TileKey& key : m_sliceTiles)
        state.dirtyTiles.markDirtyPart(key, {}, channels);
    for (const TexelRect& drawn : m_drawnRects)
        state.dirtyTiles.markDirtyTexels(drawn, m_tileSize, resolution, channels);
}

void PaintCoordinator::tilesOfDab(const PaintOperation& op, const Project* project, std::vector<tiles::TileKey>& out)
{
    int res = 0;
    if (project) {
        const int set = project->activeTextureSetIndex;
        res = m_services.textures ? m_services.textures->canvasResolution(set) : 0;
        if (res <= 0 && set >= 0 && size_t(set) < project->textureSets.size())
            res = project->textureSets[size_t(set)].resolution;
    }
    // UV-distance dabs (UV view, Fill) cover their UV square whatever the surface around them; the
    // hierarchy's tile lists serve only the canvas they were built for.
    const bool bvhUsable = m_bvh && m_bvh->tileListsValid && m_bvh->tileListResolution == res &&
                           m_bvh->tileListTileSize == m_tileSize;
    if (op.useUvDistance == 0 && bvhUsable) {
        BrushCapsule capsule;
        capsule.a = op.hasPrevWorldPos ? op.prevWorldPos : op.worldPos;
        capsule.b = op.worldPos;
        capsule.radius = op.radius3D;
        m_leaves.clear();
        m_bvh->query(capsule, m_leaves);
        for (int32_t leaf : m_leaves) {
            if (leaf < 0 || size_t(leaf) >= m_bvh->nodes.size())
                continue;
            out.insert(out.end(), m_bvh->nodes[size_t(leaf)].tiles.begin(), m_bvh->nodes[size_t(leaf)].tiles.end());
        }
        return;
    }
    legacyTiles(op.uv[0], op.uv[1], op.radiusUV + 0.005f, res, m_tileSize, out);
}

GLuint PaintCoordinator::targetFor(const PaintOperation& op, const FrameState& state, int set) const
{
    LayerTextures* textures = m_services.textures;
    if (state.stroke.intoSelection)
        return textures->selectionTex(set);
    if (op.toMask)
        return op.maskEntryId != 0 ? textures->ensureMaskEntryPaintTex(set, op.layerId, op.maskEntryId)
                                   : textures->maskBasePaintTex(set, op.layerId);
    return textures->ensurePaintTex(set, op.layerId, op.channel);
}

PaintCoordinator::SmoothSource PaintCoordinator::smoothingSource(FrameState& state, GLuint target, int set,
                                                                 int resolution, int radius, bool mayWait,
                                                                 FrameAllowance* allowance)
{
    SmoothSource out;
    const PaintServices& s = m_services;
    const auto fallback = [&]() {
        if (!s.gbuffers || !s.mesh)
            return out;
        const GBufferBuilder::View view = s.gbuffers->gbufferFor(set, s.mesh, resolution);
        if (view.valid && view.uvMaskTex != 0) {
            out.coverageAsIsland = true;
            out.coverageTex = view.uvMaskTex;
        }
        return out;
    };

    const auto it = state.maskingRecords.find(target);
    if (!state.maskingActive || it == state.maskingRecords.end() || it->second.snapshotTex == 0)
        return fallback();
    if (!s.gbuffers)
        return out;
    if (!s.masks || !s.dilation || !s.mesh)
        return fallback();
    FrameState::PerTarget& entry = it->second;
    if (entry.smoothingAttempted()) {
        if (entry.preBlurTex == 0)
            return fallback();
        out.blurred = true;
        out.blurredTex = entry.preBlurTex;
        return out;
    }
    const GLenum format = textureInternalFormat(s.gl, entry.snapshotTex);
    if (!smoothBlurSupported(format)) {
        entry.preBlur.step = SmoothBlurProgress::Step::Done;
        return fallback();
    }
    const GBufferBuilder::View view = s.gbuffers->gbufferFor(set, s.mesh, resolution);
    if (!view.valid || view.uvMaskTex == 0)
        return out;
    const std::optional<GBufferBuilder::SmoothAux> ready =
        mayWait ? s.gbuffers->requestSmoothAux(set) : std::optional(s.gbuffers->ensureSmoothAux(set));
    // A source made in slices is made by the calls that may spend time on it, from its textures on.
    const bool sliced = mayWait && allowance && smoothSourceInSlices(resolution, s.gbuffers->backgroundFrom());
    if (!ready || (sliced && !m_makeSource)) {
        out.waits = true;
        return out;
    }
    // The source and the scratch that holds its seed are the stroke's own: the set's scratch serves
    // the replay, which may run between two frames of this source.
    if (entry.preBlurTex == 0) {
        entry.preBlurTex = s.textures->allocateRgba8(resolution);
        entry.preBlurScratchTex = s.textures->allocateRgba8(resolution);
        if (entry.preBlurTex == 0 || entry.preBlurScratchTex == 0) {
            deleteTextures(s.gl, {&entry.preBlurTex, &entry.preBlurScratchTex});
            entry.preBlur.step = SmoothBlurProgress::Step::Done;
            return fallback();
        }
    }
    const SmoothBlurInputs in = smoothBlurInputs(s, set, view, *ready, entry.snapshotTex, smoothBlurScalar(format),
                                                 entry.preBlurTex, entry.preBlurScratchTex, radius);
    // A large canvas's source is made in slices of the call's budget, its dabs waiting meanwhile;
    // otherwise, and for readers, it is finished at once.
    const int64_t start = gatherClockNs();
    const bool done = advanceSmoothBlur(in, entry.preBlur, sliced ? start + allowance->leftNs() : -1,
                                        sliced ? m_fixedBlurBlocks : 0);
    if (sliced)
        allowance->spend(gatherClockNs() - start);
    if (!done) {
        out.waits = true;
        return out;
    }
    deleteTextures(s.gl, {&entry.preBlurScratchTex});
    out.blurred = true;
    out.blurredTex = entry.preBlurTex;
    return out;
}

size_t PaintCoordinator::paintBatch(const MeshRenderer::FrameInputs& frame, const DrawCamera& camera,
                                  FrameState& state, const Project* project, int set, int r, size_t begin,
                                  size_t end, bool mayWait, FrameAllowance* allowance)
{
    const PaintOperation& f = state.paintOps[begin];
    const GLuint target = targetFor(f, state, set);
    if (target == 0)
        return end;
    PaintRenderer::PaintInputs in = batchInputs(m_services, target, r, set, f);
    // The target's pre-stroke state: a smoothing or smudging dab reads it away from the texels it
    // writes, and the pre-blurred source reads all of it; other draws take their tiles below.
    const auto entry = state.maskingRecords.find(target);
    FrameState::PerTarget* masked = entry != state.maskingRecords.end() ? &entry->second : nullptr;
    if (masked && (f.smooth || f.smudge || masked->side != r))
        takeWholeStrokeTarget(m_services.gl, *masked, target, m_tileSize);
    SmoothSource source;
    if (f.smooth) {
        source = smoothingSource(state, target, set, r, in.smoothRadius, mayWait, allowance);
        if (source.waits)
            return begin;
    }
    // The depth of the mesh as this camera sees it (kept by the paint renderer from call to call
    // while the camera, mesh and canvas are the same; not made in the frames a batch only waits
    // through).
    depthPrepass(frame, camera.viewProj, r);
    std::vector<DabInstance> dabs;
    dabs.reserve(end - begin);
    for (size_t i = begin; i < end; ++i)
        dabs.push_back(makeDabInstance(state.paintOps[i]));

    in.viewProj = camera.viewProj;
    in.cameraPos = camera.position;
    in.backfaceCull = in.depthOcclusion = f.useUvDistance == 0 && !f.paintThrough;
    in.doMasking = state.maskingActive && f.doMasking && masked && f.layerId != 0;
    if (masked) {
        in.snapshotTex = masked->snapshotTex;
        in.snapshotGeneration = masked->takenGeneration;
        in.maskAccumTex = masked->accumTex;
    }
    bool coverageIsland = false;
    if (f.smooth) {
        in.useBlurredSnapshot = source.blurred;
        in.blurredSnapshotTex = source.blurredTex;
        coverageIsland = source.coverageAsIsland;
        in.useIslandMask = coverageIsland;
        in.islandMaskTex = source.coverageTex;
    }
    // The stroke's clip (its Fill region or UV island, narrowed by the selection when it began) gates
    // its dabs as replay gates them with the recorded clip; the selection texture as it is at this
    // frame plays no part. A box smooth keeps the coverage as its tap mask and takes the clip as a
    // gate.
    if (state.fillMaskValid) {
        if (f.smooth && !in.useBlurredSnapshot && coverageIsland) {
            in.useSelection = true;
            in.selectionTex = state.fillMaskTex;
        } else {
            in.useIslandMask = true;
            in.islandMaskTex = state.fillMaskTex;
        }
    }
    if (!state.stroke.ignoreBrushTip) {
        const std::string& tip = state.stroke.brushTip;
        in.stampKind = stampKindForTip(tip);
        if (in.stampKind == 3)
            in.brushAlphaTex = resolveStampTexture(tip, m_services.alphas, m_services.images, project);
    }
    in.useUvDistance = f.useUvDistance != 0;
    in.restoreFbo = frameFramebuffer(frame);
    in.restoreViewportW = frame.viewportWidth;
    in.restoreViewportH = frame.viewportHeight;
    in.viewportPxW = camera.viewportPxW;
    in.viewportPxH = camera.viewportPxH;
    in.useStencil = state.stroke.throughStencil;
    in.reachQuery = &m_reachQuery;

    const bool sliced = mayWait && allowance && in.doMasking && in.snapshotTex != 0 && in.maskAccumTex != 0;
    const bool boxSmooth = f.smooth && !in.useBlurredSnapshot && in.doMasking && r >= m_dabPiecesFrom;
    size_t at = begin;
    do {
        // A box-smoothing dab goes by its pieces, which read the averages each cell keeps for the
        // stroke: a piece at a time where the call may wait, all of them in a call that may not.
        if (boxSmooth) {
            m_sliceTiles.clear();
            tilesOfDab(state.paintOps[at], project, m_sliceTiles);
            if (masked)
                takeStrokeTiles(m_services.gl, *masked, target, m_sliceTiles, m_tileSize);
            in.dabs = dabs.data() + (at - begin);
            in.dabCount = 1;
            const auto drawn = [&] {
                markDrawnTiles(state, dabChannels(f, state), r);
                notePainted(state);
            };
            if (!drawInPieces(in, f.strokeId, sliced ? allowance : nullptr, drawn))
                return at;
            ++at;
            continue;
        }
        const size_t count = sliced ? std::clamp<size_t>(size_t(m_dabSlices.next(allowance->leftNs())), 1, end - at)
                                    : end - at;
        m_sliceTiles.clear();
        for (size_t i = at; i < at + count; ++i) {
            m_dabTiles.clear();
            tilesOfDab(state.paintOps[i], project, m_dabTiles);
            m_sliceTiles.insert(m_sliceTiles.end(), m_dabTiles.begin(), m_dabTiles.end());
        }
        // Any draw into a masked target, masked or not, takes its tiles first: they must still hold
        // what the stroke found.
        if (masked)
            takeStrokeTiles(m_services.gl, *masked, target, m_sliceTiles, m_tileSize);
        in.dabs = dabs.data() + (at - begin);
        in.dabCount = int32_t(count);
        const auto draw = [&] {
            dumpPaintBatch("LIVE", f.strokeId, f.layerId, f.channel, f.toMask, in);
            m_services.paint->dispatchPaint(in);
            return true;
        };
        if (sliced) {
            bool drew = false;
            const int64_t cost = FrameBudget::timeGpu(m_services.gl, draw, drew);
            allowance->spend(cost);
            m_dabSlices.record(int64_t(count), cost);
        } else {
            draw();
        }
        markDrawnTiles(state, dabChannels(f, state), r);
        at += count;
    } while (at < end && (!sliced || allowance->leftNs() > 0));
    return at;
}

void PaintCoordinator::notePainted(FrameState& state)
{
    state.compositeDirty = true;
    state.skipMaskEvaluation = false;
    state.lightDirtyMarks = false;
}

bool PaintCoordinator::drawInPieces(PaintRenderer::PaintInputs& in, uint32_t strokeId, FrameAllowance* allowance,
                                    const std::function<void()>& drawn)
{
    const DabInstance& dab = *in.dabs;
    const bool same = m_openDab && m_openDab->strokeId == strokeId && m_openDab->target == in.targetTex &&
                      std::memcmp(&m_openDab->dab, &dab, sizeof dab) == 0;
    if (!same) {
        in.within.reset();
        OpenDab open{strokeId, in.targetTex, dab, {}, {}, {}, 0};
        DabPieceList list = piecesOfDab(*m_services.paint, in, m_dabPieceSide, m_drawnRects);
        // A dab that reaches nothing is still handed over whole: the stroke's reach query counts it.
        if (list.rects.empty()) {
            m_openDab.reset();
            m_services.paint->dispatchPaint(in);
            drawn();
            return true;
        }
        open.pieces = std::move(list.rects);
        open.weights = std::move(list.weights);
        open.reach = std::move(list.reach);
        m_openDab = std::move(open);
    }
    OpenDab& open = *m_openDab;
    while (open.next < open.pieces.size()) {
        // In a call that may wait, the blocks of box averages the next piece lacks are made first,
        // in steps of their own sized by what a block cost: a block costs what it costs whatever
        // the texels a piece draws.
        if (allowance && !boxAveragesMade(in, open.pieces[open.next], *allowance)) {
            in.within.reset();
            return false;
        }
        // As many pieces as the time left fits at the last slice's cost a texel, one at least; each
        // is a draw of its own, which reads the averages of its cell. A later piece that lacks
        // blocks of them ends the slice.
        size_t to = open.next + 1;
        const int64_t fits = allowance ? m_pieceSlices.next(allowance->leftNs()) : INT64_MAX;
        for (int64_t planned = open.weights[open.next];
             to < open.pieces.size() && planned + open.weights[to] <= fits;)
            planned += open.weights[to++];
        int64_t weight = 0;
        const auto draw = [&] {
            for (size_t k = open.next; k < to; ++k) {
                in.within = open.pieces[k];
                in.boxBlocksAtMost = allowance ? 0 : -1;
                m_services.paint->dispatchPaint(in);
                if (m_services.paint->lastDispatchWaited()) {
                    to = k;
                    break;
                }
                weight += open.weights[k];
                drawn();
            }
            return true;
        };
        if (allowance) {
            bool drew = false;
            const int64_t cost = FrameBudget::timeGpu(m_services.gl, draw, drew);
            allowance->spend(cost);
            m_pieceSlices.record(weight, cost);
        } else {
            draw();
        }
        open.next = to;
        if (allowance && allowance->leftNs() <= 0)
            break;
    }
    in.within.reset();
    in.boxBlocksAtMost = -1;
    if (open.next < open.pieces.size())
        return false;
    m_openDab.reset();
    return true;
}

bool PaintCoordinator::boxAveragesMade(PaintRenderer::PaintInputs& in, const TexelRect& piece,
                                       FrameAllowance& allowance)
{
    in.within = piece;
    // The dab's reach, known since its pieces were cut, tells which blocks it needs without
    // planning its draws again at each step.
    in.boxNeeded = m_openDab && m_openDab->reach ? &*m_openDab->reach : nullptr;
    const auto unset = qScopeGuard([&] { in.boxNeeded = nullptr; });
    // Most pieces find their blocks made by the dabs before them: asking makes nothing and drains
    // nothing.
    bool complete = false;
    m_services.paint->makeBoxAverages(in, 0, complete);
    while (!complete) {
        const int wanted = int(std::clamp<int64_t>(m_blockSlices.next(allowance.leftNs()), 1, 1 << 16));
        int made = 0;
        bool drew = false;
        const int64_t cost = FrameBudget::timeWall(
            m_services.gl, [&] { return (made = m_services.paint->makeBoxAverages(in, wanted, complete)) > 0; }, drew);
        allowance.spend(cost);
        if (made > 0)
            m_blockSlices.record(made, cost);
        if (!complete && allowance.leftNs() <= 0)
            return false;
    }
    return true;
}

PaintCoordinator::DrawCamera PaintCoordinator::cameraOf(const FrameState::PaintOpGroup* group,
                                                       const MeshRenderer::FrameInputs& frame)
{
    DrawCamera c;
    if (group && group->camera) {
        const RecordCamera& handedOver = *group->camera;
        c.viewProj = columnMajorFromRowMajor(handedOver.viewProj);
        c.position = handedOver.position;
        c.viewportPxW = std::max(1, handedOver.viewportPxW);
        c.viewportPxH = std::max(1, handedOver.viewportPxH);
        return c;
    }
    c.viewProj = columnMajor(frame.viewProj);
    c.position = {frame.cameraPos.x(), frame.cameraPos.y(), frame.cameraPos.z()};
    c.viewportPxW = frame.viewportWidth;
    c.viewportPxH = frame.viewportHeight;
    return c;
}

void PaintCoordinator::depthPrepass(const MeshRenderer::FrameInputs& frame, const std::array<float, 16>& viewProj,
                                    int r)
{
    PaintRenderer::DepthPrepassInputs pre;
    pre.vao = m_services.meshes->meshVertexArray();
    pre.indexCount = m_services.meshes->indexCount();
    pre.viewProj = viewProj;
    pre.restoreFbo = frameFramebuffer(frame);
    pre.restoreViewportW = frame.viewportWidth;
    pre.restoreViewportH = frame.viewportHeight;
    pre.size = r;
    pre.meshGeneration = m_services.meshes->meshGeneration();
    m_services.paint->requestDepthPrepass(pre);
}

void PaintCoordinator::keepQueuedFrom(FrameState& state, size_t first, std::vector<FrameState::StrokeEvent>& events,
                                      size_t next)
{
    state.paintOps.erase(state.paintOps.begin(), state.paintOps.begin() + long(first));
    // The group that holds `first` keeps its camera for the dabs left of it.
    std::vector<FrameState::PaintOpGroup>& groups = state.paintOpGroups;
    auto from = std::upper_bound(groups.begin(), groups.end(), first,
                                 [](size_t at, const FrameState::PaintOpGroup& g) { return at < g.begin; });
    if (from != groups.begin())
        --from;
    groups.erase(groups.begin(), from);
    for (FrameState::PaintOpGroup& g : groups)
        g.begin = g.begin > first ? g.begin - first : 0;
    state.strokeEvents.clear();
    for (size_t i = next; i < events.size(); ++i) {
        events[i].at -= first;
        state.strokeEvents.push_back(std::move(events[i]));
    }
    state.paintOpsWaiting = true;
}

void PaintCoordinator::run(const MeshRenderer::FrameInputs& frame, FrameState& state, const Project* project,
                           bool mayWait, FrameAllowance* allowance, bool makeSource)
{
    m_makeSource = makeSource;
    state.paintOpsWaiting = false;
    if (state.strokeReleasePending)
        releaseStroke(state);

    const int set = project ? project->activeTextureSetIndex : -1;
    const bool ready = !state.paintOps.empty() && project && m_services.gl && m_services.paint &&
                       m_services.storeSynced() && m_services.meshReady() && set >= 0 &&
                       size_t(set) < project->textureSets.size();
    const int r = ready ? m_services.textures->canvasResolution(set) : 0;

    // The queued starts and ends are applied where they fall among the dabs; dabs that cannot be
    // painted (no mesh, no active set) are dropped, their strokes still start and end.
    std::vector<FrameState::StrokeEvent> events = std::move(state.strokeEvents);
    state.strokeEvents.clear();
    size_t next = 0;
    bool started = false;
    // Where a start waits for its textures, the dabs from its place on and the events from it on are
    // kept for a later call.
    bool startWaits = false;
    const auto applyEventsBefore = [&](size_t position) {
        for (; next < events.size() && events[next].at <= position; ++next) {
            if (events[next].start) {
                const size_t first = std::min(position, state.paintOps.size());
                if (events[next].at >= first &&
                    !strokeStartPrepared(state, events[next].settings, r, mayWait, allowance)) {
                    keepQueuedFrom(state, first, events, next);
                    startWaits = true;
                    return;
                }
                // The start spends the frame's allowance as the dabs do: at a large canvas, making
                // its snapshots may cost a frame's share by itself.
                QElapsedTimer clock;
                clock.start();
                applyStrokeStart(state, std::move(events[next].settings));
                if (allowance)
                    allowance->spend(clock.nsecsElapsed());
                started = true;
            } else {
                applyStrokeEnd(state, events[next], project);
            }
        }
    };
    // Each group handed over at once is split into draws as its records were marked, and painted
    // with its own camera.
    const std::vector<FrameState::PaintOpGroup>& groups = state.paintOpGroups;
    size_t group = 0;
    bool painted = false;
    for (const auto& [begin, end] : liveDraws(state.paintOps, groups)) {
        applyEventsBefore(begin);
        if (startWaits)
            return;
        if (r <= 0)
            continue;
        if (mayWait && allowance && (started || painted) && allowance->leftNs() <= 0) {
            // A start or a batch that spent what the frame allows leaves the dabs after it to the
            // next frame, which paints them (nothing comes before them there): a batch draws at
            // least one slice whatever is left, and at a large canvas one smoothing dab may cost a
            // frame or more by itself, so each batch queued would add one to the call.
            keepQueuedFrom(state, begin, events, next);
            return;
        }
        while (group + 1 < groups.size() && groups[group + 1].begin <= begin)
            ++group;
        const DrawCamera camera = cameraOf(group < groups.size() && groups[group].begin <= begin ? &groups[group]
                                                                                                  : nullptr,
                                           frame);
        const size_t drawn =
            paintBatch(frame, camera, state, project, set, r, begin, end, mayWait, allowance);
        if (drawn > begin) {
            painted = true;
            notePainted(state);
        }
        if (drawn < end) {
            // The starts and ends up to this batch were applied: its stroke's state is made.
            keepQueuedFrom(state, drawn, events, next);
            return;
        }
    }
    applyEventsBefore(SIZE_MAX);
    if (startWaits)
        return;
    state.paintOps.clear();
    state.paintOpGroups.clear();
}

} // namespace tsln::render
