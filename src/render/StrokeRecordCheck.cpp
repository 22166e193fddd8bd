/*
 * Decides whether a stored stroke record can be painted and whether its clip mask can be used. The
 * target lookup runs first, then the finiteness test, and the clip is considered only if both
 * pass. Nothing is modified; the answer is returned as two flags.
 */
#include "render/StrokeRecordCheck.h"

#include "model/Layer.h"
#include "model/MaskEntry.h"
#include "model/TextureSet.h"

#include <algorithm>
#include <cmath>

namespace tsln::render {

namespace {

template <typename Array>
bool allFinite(const Array& values)
{
    return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

bool finiteValues(const StrokeRecord& r)
{
    const float scalars[] = {r.radius3D, r.radiusUV, r.radiusPx, r.opacity,  r.hardness,      r.rotation,
                             r.dragDirX, r.dragDirY, r.smoothRadiusRel, r.smoothStrength, r.smudgeStrength};
    if (!std::all_of(std::begin(scalars), std::end(scalars), [](float v) { return std::isfinite(v); }))
        return false;
    if (!allFinite(r.worldPos) || !allFinite(r.uv) || !allFinite(r.color))
        return false;
    // The previous position and the camera are tested only when their flags mark them present, so
    // leftover values in an unflagged field do not reject the record.
    if (r.hasPrevWorldPos && !allFinite(r.prevWorldPos))
        return false;
    return !r.hasCamera || (allFinite(r.viewProj) && allFinite(r.cameraPos));
}

bool targetExists(const StrokeRecord& r, const TextureSet& set, const Layer& layer)
{
    if (!r.toMask)
        return r.channel >= 0 && size_t(r.channel) < set.channels.size();
    if (!layer.mask)
        return false;
    // Entry 0 needs no stack entry: the layer having a mask is enough.
    if (r.maskEntryId == 0)
        return true;
    return std::any_of(layer.mask->stack.begin(), layer.mask->stack.end(), [&](const MaskEntry& e) {
        return e.id == r.maskEntryId && e.kind == MaskEntryKind::Paint;
    });
}

} // namespace

RecordCheck checkStrokeRecord(const StrokeRecord& record, const TextureSet& set, const Layer& layer,
                              int32_t maxTextureSize)
{
    RecordCheck check;
    check.paint = targetExists(record, set, layer) && finiteValues(record);
    const int64_t side = record.fillIslandMaskSize;
    // A maxTextureSize of 4096 lowers the limit to 4096. Within it, a side of 512 needs exactly
    // 262144 bytes.
    const int64_t limit = std::min<int64_t>(kMaxClipSide, maxTextureSize);
    check.useClip = check.paint && !record.fillIslandMask.empty() && side >= 1 && side <= limit &&
                    int64_t(record.fillIslandMask.size()) == side * side;
    return check;
}

} // namespace tsln::render
