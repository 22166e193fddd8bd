#include "render/StrokeRecording.h"

#include "model/Project.h"
#include "render/PaintBatching.h"
#include "render/PaintDispatchDumper.h"

#include <algorithm>

namespace tsln {

int32_t stampKindForTip(std::string_view tipId)
{
    if (tipId == "procedural/square")
        return 1;
    if (tipId == "procedural/hexagon")
        return 2;
    if (tipId.size() <= 6)
        return 0;
    if (tipId.starts_with("alpha/") || tipId.starts_with("image/"))
        return 3;
    return 0;
}

StrokeRecord makeStrokeRecord(const PaintOperation& op, const StrokeRecordingInputs& in, RecordedTargets& recorded)
{
    StrokeRecord r;
    r.channel = op.channel;
    r.channelKind = op.channelKind;
    r.toMask = op.toMask;
    r.maskEntryId = op.maskEntryId;
    r.useUvDistance = op.useUvDistance;
    r.uv = op.uv;
    r.radiusUV = op.radiusUV;
    r.worldPos = op.worldPos;
    r.prevWorldPos = op.prevWorldPos;
    r.hasPrevWorldPos = op.hasPrevWorldPos;
    r.radius3D = op.radius3D;
    r.paintThrough = op.paintThrough;
    r.radiusPx = op.radiusPx;
    r.color = op.color;
    r.hardness = op.hardness;
    r.opacity = op.opacity;
    r.falloff = op.falloff;
    r.doMasking = op.doMasking;
    r.erase = op.erase;
    r.smooth = op.smooth;
    r.smudge = op.smudge;
    r.smudgeCarry = op.smudgeCarry;
    r.smudgeStrength = op.smudgeStrength;
    r.smudgeMixMode = op.smudgeMixMode;
    r.smoothRadius = op.smoothRadius;
    r.smoothRadiusRel = op.smoothRadiusRel;
    r.smoothStrength = op.smoothStrength;
    r.rotation = op.rotation;
    r.dragDirX = op.dragDirX;
    r.dragDirY = op.dragDirY;
    r.strokeId = op.strokeId;

    // The stamp comes from the stroke brush whether or not a clip mask confines the stroke, so a
    // stroke under a selection replays with its own tip. Fill strokes paint procedural circles.
    if (!in.fillStroke) {
        r.stampKind = stampKindForTip(in.tipId);
        if (r.stampKind == 3)
            r.stampRef = std::string(in.tipId);
    }

    // Only the first record of each target carries the clip mask; replay keeps it for the rest.
    if (in.clipMask && !in.clipMask->empty()) {
        const RecordedTarget target{op.toMask, op.maskEntryId, op.channel};
        if (recorded.insert(target).second) {
            r.fillIslandMask = *in.clipMask;
            r.fillIslandMaskSize = in.clipMaskSize;
        }
    }

    if (in.camera && op.useUvDistance == 0) {
        r.hasCamera = true;
        r.viewProj = in.camera->viewProj;
        r.cameraPos = in.camera->position;
        r.viewportPxW = std::max(1, in.camera->viewportPxW);
        r.viewportPxH = std::max(1, in.camera->viewportPxH);
    }
    return r;
}

size_t recordPaintOperations(Project* project, const std::vector<PaintOperation>& ops,
                             const StrokeRecordingInputs& in, RecordedTargets& recorded)
{
    if (in.paintSelectStroke || !project)
        return 0;
    TextureSet* set = project->activeTextureSet();
    if (!set)
        return 0;
    // The operations are one group for the renderer: the dabs that begin its draws are marked.
    size_t nextDraw = 0;
    size_t appended = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
        const PaintOperation& op = ops[i];
        const bool drawStart = i == nextDraw;
        if (drawStart)
            nextDraw = render::liveBatchEnd(ops, i, ops.size());
        Layer* layer = set->layerStack.findLayer(op.layerId);
        if (!layer)
            continue;
        StrokeRecord record = makeStrokeRecord(op, in, recorded);
        record.liveBatchStart = drawStart;
        if (diag::dumpEnabled()) {
            // The same positions the live dispatch logs, so both blocks of a dab compare equal.
            diag::DumpDab dab;
            const auto& prev = op.hasPrevWorldPos ? op.prevWorldPos : op.worldPos;
            std::copy(prev.begin(), prev.end(), dab.prev);
            std::copy(op.worldPos.begin(), op.worldPos.end(), dab.curr);
            dab.r3d = op.radius3D;
            dab.op = op.opacity;
            diag::dumpRecordWrite(op.strokeId, op.layerId, op.channel, op.toMask, layer->strokes.size(), dab,
                                  op.hardness, op.doMasking ? 1 : 0, op.falloff, record.hasCamera);
        }
        layer->strokes.push_back(std::move(record));
        ++appended;
    }
    return appended;
}

} // namespace tsln
