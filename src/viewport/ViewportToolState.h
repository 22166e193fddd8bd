#pragma once

#include "render/StrokeContext.h"
#include "render/StrokeRecording.h"

#include <QVector3D>

#include <cstdint>
#include <vector>

namespace tsln {

// The brush cursor of the 3D view, written by mouse moves.
struct ViewportCursor
{
    bool onMesh = false;
    QVector3D worldPos{0.0f, 0.0f, 0.0f};
    QVector3D worldNormal{0.0f, 0.0f, 1.0f};
    float worldRadius = 0.05f;
};

// The running stroke's recording state: the clip mask its records carry (a Fill region, the
// selection or the UV island) and the targets that already received it.
struct StrokeClip
{
    std::vector<std::uint8_t> mask;
    int size = 0;
    RecordedTargets recordedKeys;

    void clear()
    {
        mask.clear();
        size = 0;
        recordedKeys.clear();
    }

    // Hands the clip, as the stroke's records will keep it, to the renderer's stroke context: the
    // live dabs are gated by it alone.
    void handTo(render::StrokeContext& context) const
    {
        context.hasIslandMask = !mask.empty() && size > 0;
        context.islandMask = context.hasIslandMask ? mask : std::vector<std::uint8_t>();
        context.islandMaskSize = context.hasIslandMask ? size : 0;
    }
};

} // namespace tsln
