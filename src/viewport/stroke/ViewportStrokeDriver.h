#pragma once

#include "model/Channel.h"
#include "viewport/stroke/DabEmission.h"
#include "viewport/stroke/PaintStrokeDriver.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tsln {

struct Mesh;
struct PaintOperation;
class Project;
class ViewportStrokeHost;

namespace ui {

// The 3D view's stroke driver: casts each dab onto the mesh, evaluates the brush dynamics, sizes the
// dab in world and UV units, fans it out to the target channels, repeats it by the symmetry settings
// and queues the operations on its host. Every refusal (no mesh, no hit, a hidden set, another set's
// part, a missing target, a dab under one pixel) is silent and leaves the dab history unchanged.
class ViewportStrokeDriver : public PaintStrokeDriver
{
public:
    explicit ViewportStrokeDriver(ViewportStrokeHost* host);

    uint32_t currentStrokeId() const { return strokeId; }
    int32_t emittedDabCount() const { return dabIndex; }
    // The target of the next stroke's dabs, resolved by the view when the stroke begins; none: each dab
    // resolves it from the active layer.
    void setStrokeTarget(std::optional<DabTarget> target) { strokeTarget = target; }

protected:
    void emitDab(QPointF position, float pressure) override;
    void onBeginStroke(QPointF position, float pressure) override;
    float spacingRadiusFor(float pressure) const override;

private:
    struct SymXform
    {
        std::array<float, 3> position{};
        std::array<float, 3> prevPosition{};
        std::array<float, 2> uv{};
    };

    // Snapped symmetry copies of one dab, kept in `copies`; returns how many.
    int buildSymmetryCopies(const Project& project, const Mesh& mesh, const std::array<float, 3>& current,
                            const std::array<float, 3>& previous);
    void enqueueWithCopies(const PaintOperation& op, int copyCount);

    ViewportStrokeHost* host = nullptr;
    std::optional<DabTarget> strokeTarget;
    bool hasPreviousDab = false;
    int64_t strokeStartTime = 0; // steady clock, nanoseconds
    int64_t lastDabTime = 0;
    QPointF lastDabScreenPos;
    float accumulatedDistance = 0.0f; // pixels
    float fadeLength = 0.0f; // normaliser of the fade input; nothing sets it, so fade reads 0
    uint32_t strokeId = 0;
    int32_t dabIndex = 0;

    // Scratch kept across dabs so that a dab allocates nothing once they have grown.
    std::vector<ChannelKind> fanoutKinds;
    std::vector<int> fanoutIndices;
    SymmetryCandidates candidates{};
    std::array<SymXform, kMaxSymmetryCandidates> copies{};
};

} // namespace ui
} // namespace tsln
