#include "render/PaintCoordinator.h"

#include "mesh/Mesh.h"
#include "model/LayerStack.h"
#include "model/Project.h"
#include "render/FrameState.h"
#include "render/GBufferBuilder.h"
#include "render/LayerTextures.h"
#include "render/MeshPaintBvh.h"
#include "render/PaintBatching.h"
#include "render/PaintRenderer.h"
#include "render/StrokeFrame.h"
#include "render/StrokeRecording.h"

#include <QOpenGLFunctions_4_5_Core>

#include <algorithm>
#include <cmath>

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

void deletePerTarget(QOpenGLFunctions_4_5_Core* gl, FrameState::PerTarget& t)
{
    for (GLuint* tex : {&t.snapshotTex, &t.accumTex, &t.preBlurTex}) {
        if (*tex != 0)
            gl->glDeleteTextures(1, tex);
        *tex = 0;
    }
}

void deleteAllPerTarget(QOpenGLFunctions_4_5_Core* gl, FrameState& state)
{
    for (auto& [texture, entry] : state.maskingRecords)
        deletePerTarget(gl, entry);
    state.maskingRecords.clear();
}

// The stroke's R8 coverage, cleared on the GPU.
GLuint createAccumulation(QOpenGLFunctions_4_5_Core* gl, int n)
{
    const GLuint texture = createTexture2D(gl, GL_R8, n, GL_LINEAR);
    clearToZero(gl, texture);
    return texture;
}

} // namespace

PaintCoordinator::PaintCoordinator(const PaintServices& services, MeshPaintBvh* bvh)
    : m_services(services), m_bvh(bvh)
{
}

void PaintCoordinator::applyDoMaskingPending(FrameState& state)
{
    QOpenGLFunctions_4_5_Core* gl = m_services.gl;
    if (!gl)
        return;
    if (state.maskingReset) {
        deleteAllPerTarget(gl, state);
        state.maskingActive = false;
        state.maskingReset = false;
        if (!state.maskingPending) {
            state.maskingTargets.clear();
            state.maskingResolution = 0;
            return;
        }
    } else if (!state.maskingPending) {
        return;
    } else if (!state.strokeEnded) {
        deleteAllPerTarget(gl, state);
    }
    // else the ended stroke's last dabs are still queued: they keep its snapshots and coverage, and
    // the next stroke takes each target afresh at its first dab there.

    state.maskingActive = false;
    const int n = state.maskingResolution;
    if (n > 0) {
        for (GLuint target : state.maskingTargets) {
            if (target == 0 || state.maskingRecords.count(target))
                continue;
            const GLenum format = snapshotFormatFor(textureInternalFormat(gl, target));
            FrameState::PerTarget entry;
            entry.snapshotTex = createSnapshotTexture(gl, target, format, n);
            entry.accumTex = createAccumulation(gl, n);
            state.maskingRecords.emplace(target, entry);
        }
        gl->glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
    }
    state.maskingActive = !state.maskingRecords.empty();
    state.maskingPending = false;
}

void PaintCoordinator::applyIslandMaskPending(FrameState& state)
{
    QOpenGLFunctions_4_5_Core* gl = m_services.gl;
    if (!gl)
        return;
    if (state.fillMaskReset) {
        if (state.fillMaskTex != 0)
            gl->glDeleteTextures(1, &state.fillMaskTex);
        state.fillMaskTex = 0;
        state.fillMaskValid = false;
        state.fillMaskReset = false;
        if (!state.fillMaskPending) {
            state.fillMaskResolution = 0;
            std::vector<uint8_t>().swap(state.fillMaskBytes);
            return;
        }
    } else if (!state.fillMaskPending) {
        return;
    }

    if (state.fillMaskTex != 0)
        gl->glDeleteTextures(1, &state.fillMaskTex);
    state.fillMaskTex = 0;
    state.fillMaskValid = false;
    const int n = state.fillMaskResolution;
    if (n > 0) {
        state.fillMaskTex = createMaskTexture(gl, state.fillMaskBytes, n, GL_NEAREST);
        state.fillMaskValid = state.fillMaskTex != 0;
    }
    std::vector<uint8_t>().swap(state.fillMaskBytes);
    state.fillMaskPending = false;
}

void PaintCoordinator::cleanupGpuResources(FrameState& state)
{
    QOpenGLFunctions_4_5_Core* gl = m_services.gl;
    if (!gl)
        return;
    deleteAllPerTarget(gl, state);
    m_reachQuery.release(gl);
    state.maskingActive = false;
    if (state.fillMaskTex != 0)
        gl->glDeleteTextures(1, &state.fillMaskTex);
    state.fillMaskTex = 0;
    state.fillMaskValid = false;
}

void PaintCoordinator::markPaintDirtyTilesLegacy(float u, float v, float radius, int res, int tile, FrameState& state)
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
            state.dirtyTiles.markDirty({tx, ty});
}

void PaintCoordinator::markPaintDirtyTilesForDab(const PaintOperation& op, FrameState& state, const Project* project)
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
                           m_bvh->tileListTileSize == kTileSize;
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
            for (const auto& key : m_bvh->nodes[size_t(leaf)].tiles)
                state.dirtyTiles.markDirty(key);
        }
        return;
    }
    markPaintDirtyTilesLegacy(op.uv[0], op.uv[1], op.radiusUV + 0.005f, res, kTileSize, state);
}

GLuint PaintCoordinator::targetFor(const PaintOperation& op, const FrameState& state, int set) const
{
    LayerTextures* textures = m_services.textures;
    if (state.paintIntoSelection)
        return textures->selectionTex(set);
    if (op.toMask)
        return op.maskEntryId != 0 ? textures->ensureMaskEntryPaintTex(set, op.layerId, op.maskEntryId)
                                   : textures->maskBasePaintTex(set, op.layerId);
    return textures->ensurePaintTex(set, op.layerId, op.channel);
}

PaintCoordinator::SmoothSource PaintCoordinator::smoothingSource(FrameState& state, GLuint target, int set,
                                                                 int resolution, int radius)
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
    if (entry.smoothingAttempted) {
        if (entry.preBlurTex == 0)
            return fallback();
        out.blurred = true;
        out.blurredTex = entry.preBlurTex;
        return out;
    }
    const GLenum format = textureInternalFormat(s.gl, entry.snapshotTex);
    if (!smoothBlurSupported(format)) {
        entry.smoothingAttempted = true;
        return fallback();
    }
    const GBufferBuilder::View view = s.gbuffers->gbufferFor(set, s.mesh, resolution);
    if (!view.valid || view.uvMaskTex == 0)
        return out;
    s.textures->ensureSmoothBlurScratch(set);
    const GLuint scratch = s.textures->smoothBlurScratchTex(set);
    if (scratch == 0)
        return fallback();
    const GLuint result = s.textures->allocateRgba8(resolution);
    if (result == 0)
        return fallback();
    const GBufferBuilder::SmoothAux aux = s.gbuffers->ensureSmoothAux(set);
    produceSmoothBlur(s.gl, s.masks, s.dilation, entry.snapshotTex, view.uvMaskTex, result, scratch, resolution,
                      std::clamp(radius, 1, 64), smoothBlurScalar(format), aux.seamSourceTex, s.gather,
                      view.worldPosTex, view.worldNormalTex, aux.grid, aux.localWidthTex, SmoothRegion{}, true);
    entry.preBlurTex = result;
    entry.smoothingAttempted = true;
    out.blurred = true;
    out.blurredTex = result;
    return out;
}

void PaintCoordinator::takeTargetForStroke(FrameState::PerTarget& entry, GLuint target, uint32_t strokeId, int resolution)
{
    if (entry.strokeId == strokeId)
        return;
    const bool earlierStroke = entry.strokeId != 0;
    entry.strokeId = strokeId;
    if (!earlierStroke)
        return;
    // Strokes handed over before one frame share it: the one before has painted this target, and
    // this one starts afresh from what it left, as each stroke's records replay.
    QOpenGLFunctions_4_5_Core* gl = m_services.gl;
    if (entry.snapshotTex != 0)
        gl->glCopyImageSubData(target, GL_TEXTURE_2D, 0, 0, 0, 0, entry.snapshotTex, GL_TEXTURE_2D, 0, 0, 0, 0,
                               resolution, resolution, 1);
    if (entry.accumTex != 0)
        clearToZero(gl, entry.accumTex);
    if (entry.preBlurTex != 0)
        gl->glDeleteTextures(1, &entry.preBlurTex);
    entry.preBlurTex = 0;
    entry.smoothingAttempted = false;
    gl->glMemoryBarrier(GL_TEXTURE_UPDATE_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
}

void PaintCoordinator::paintBatch(const MeshRenderer::FrameInputs& frame, FrameState& state, const Project* project,
                                  int set, int r, size_t begin, size_t end)
{
    const PaintOperation& f = state.paintOps[begin];
    const GLuint target = targetFor(f, state, set);
    if (target == 0)
        return;
    for (size_t i = begin; i < end; ++i)
        markPaintDirtyTilesForDab(state.paintOps[i], state, project);

    std::vector<DabInstance> dabs;
    dabs.reserve(end - begin);
    for (size_t i = begin; i < end; ++i)
        dabs.push_back(makeDabInstance(state.paintOps[i]));

    PaintRenderer::PaintInputs in = batchInputs(m_services, target, r, set, f);
    in.viewProj = columnMajor(frame.viewProj);
    in.cameraPos = {frame.cameraPos.x(), frame.cameraPos.y(), frame.cameraPos.z()};
    in.backfaceCull = in.depthOcclusion = f.useUvDistance == 0 && !f.paintThrough;
    const auto entry = state.maskingRecords.find(target);
    const bool masked =
        state.maskingActive && f.doMasking && entry != state.maskingRecords.end() && f.layerId != 0;
    if (masked)
        takeTargetForStroke(entry->second, target, f.strokeId, state.maskingResolution);
    in.doMasking = masked;
    if (entry != state.maskingRecords.end()) {
        in.snapshotTex = entry->second.snapshotTex;
        in.maskAccumTex = entry->second.accumTex;
    }
    in.useIslandMask = state.fillMaskValid;
    in.islandMaskTex = state.fillMaskTex;
    if (f.smooth) {
        const SmoothSource source = smoothingSource(state, target, set, r, in.smoothRadius);
        in.useBlurredSnapshot = source.blurred;
        in.blurredSnapshotTex = source.blurredTex;
        if (source.coverageAsIsland && !in.useIslandMask) {
            in.useIslandMask = true;
            in.islandMaskTex = source.coverageTex;
        }
    }
    in.useSelection = !state.paintIntoSelection && m_services.textures->hasSelection(set);
    in.selectionTex = m_services.textures->selectionTex(set);
    if (!state.ignoreBrushTip) {
        const std::string& tip = project->brush.stampRef;
        in.stampKind = stampKindForTip(tip);
        if (in.stampKind == 3)
            in.brushAlphaTex = resolveStampTexture(tip, m_services.alphas, m_services.images, project);
    }
    in.useUvDistance = f.useUvDistance != 0;
    in.dabs = dabs.data();
    in.dabCount = int32_t(dabs.size());
    in.restoreFbo = frameFramebuffer(frame);
    in.restoreViewportW = in.viewportPxW = frame.viewportWidth;
    in.restoreViewportH = in.viewportPxH = frame.viewportHeight;
    in.useStencil = state.throughStencil;
    in.reachQuery = &m_reachQuery;

    dumpPaintBatch("LIVE", f.strokeId, f.layerId, f.channel, f.toMask, in);
    m_services.paint->dispatchPaint(in);
}

void PaintCoordinator::run(const MeshRenderer::FrameInputs& frame, FrameState& state, const Project* project)
{
    applyDoMaskingPending(state);
    applyIslandMaskPending(state);

    if (!state.paintOps.empty()) {
        const int set = project ? project->activeTextureSetIndex : -1;
        const bool ready = project && m_services.gl && m_services.paint && m_services.storeSynced() &&
                           m_services.meshReady() && set >= 0 && size_t(set) < project->textureSets.size();
        const int r = ready ? m_services.textures->canvasResolution(set) : 0;
        if (ready && r > 0) {
            PaintRenderer::DepthPrepassInputs pre;
            pre.vao = m_services.meshes->meshVertexArray();
            pre.indexCount = m_services.meshes->indexCount();
            pre.viewProj = columnMajor(frame.viewProj);
            pre.restoreFbo = frameFramebuffer(frame);
            pre.restoreViewportW = frame.viewportWidth;
            pre.restoreViewportH = frame.viewportHeight;
            pre.size = r;
            m_services.paint->dispatchDepthPrepass(pre);

            // Each group handed over at once is split into draws as its records were marked.
            for (const auto& [begin, end] : liveDraws(state.paintOps, state.paintOpGroups))
                paintBatch(frame, state, project, set, r, begin, end);
            state.compositeDirty = true;
            state.skipMaskEvaluation = false;
            state.lightDirtyMarks = false;
        }
        state.paintOps.clear();
        state.paintOpGroups.clear();
    }

    if (!state.strokeEnded)
        return;
    state.strokeEnded = false;
    clearStrokeTargetFlags(state); // the ended stroke's last dabs are painted
    state.compositeDirty = true;
    state.skipMaskEvaluation = state.strokeKeepsMasks;
    state.lightDirtyMarks = false;
    const int active = project ? project->activeTextureSetIndex : -1;
    const TextureSet* set = active >= 0 && size_t(active) < project->textureSets.size()
        ? &project->textureSets[size_t(active)]
        : nullptr;
    if (set && state.strokeKeepsMasks && !state.dirtyTiles.empty() && strokeChangesOnlyItsTiles(set->layerStack)) {
        // The stroke's tiles are composited once more (its last dabs) and dilated; nothing else moved.
        state.endedStrokeSet = active;
    } else {
        state.dirtyTiles.clear();
        if (active >= 0) {
            state.dirtySets.insert(active);
            state.compositeChannels.erase(active);
        }
    }
    state.maskingReset = true;
    state.fillMaskReset = true;
}

} // namespace tsln::render
