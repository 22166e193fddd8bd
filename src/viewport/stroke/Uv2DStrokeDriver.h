#pragma once

#include "model/Channel.h"
#include "viewport/stroke/DabEmission.h"
#include "viewport/stroke/PaintStrokeDriver.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tsln {

class UvStrokeHost;

// The UV view's stroke driver. Samples are widget points of the UV view; each dab is placed by UV
// distance at the point's UV, takes its world position from the UV G-buffer and its world radius from
// the G-buffer's texel spacing there, and is fanned out and coloured like a 3D dab before it goes to
// the host's dab queue. No symmetry copies and no per-dab scatter. Every refusal is silent and leaves
// the dab history unchanged.
class Uv2DStrokeDriver : public ui::PaintStrokeDriver
{
public:
    explicit Uv2DStrokeDriver(UvStrokeHost* host);

    uint32_t currentStrokeId() const { return strokeId; }
    // The target of the next stroke's dabs, resolved by the view when the stroke begins; none: each dab
    // resolves it from the active layer.
    void setStrokeTarget(std::optional<DabTarget> target) { strokeTarget = target; }

    // The world units one UV unit spans at a dab: the median of the valid neighbour spacings, or
    // none. `spacings` is sorted in place.
    static float medianSpacing(std::vector<float>& spacings);
    // The world radius of a dab of `radiusUV` from the neighbour spacings and the mesh diagonal.
    static float worldRadiusFor(std::vector<float>& spacings, float radiusUV, float meshDiagonal);

protected:
    void emitDab(QPointF position, float pressure) override;
    void onBeginStroke(QPointF position, float pressure) override;
    float spacingRadiusFor(float pressure) const override;

private:
    void emitSelectionDab(QPointF position);
    float neighbourWorldRadius(float u, float v, const std::array<float, 3>& world, int res,
                               float radiusUV) const;

    UvStrokeHost* host = nullptr;
    std::optional<DabTarget> strokeTarget;
    bool hasPreviousDab = false;
    std::array<float, 3> lastWorldPos{};
    bool hasLastWorldPos = false;
    int64_t strokeStartTime = 0; // steady clock, nanoseconds
    int64_t lastDabTime = 0;
    QPointF lastDabScreenPos;
    float accumulatedDistance = 0.0f; // pixels
    float fadeLength = 0.0f;          // normaliser of the fade input; nothing sets it, so fade reads 0
    uint32_t strokeId = 0;

    // Scratch kept across dabs.
    std::vector<ChannelKind> fanoutKinds;
    std::vector<int> fanoutIndices;
    mutable std::vector<float> spacingScratch;
};

} // namespace tsln
