#pragma once

#include "model/Brush.h"
#include "model/Channel.h"
#include "model/DynamicSensor.h"
#include "model/PaintOperation.h"
#include "viewport/stroke/PaintStrokeDriver.h"

#include <QPointF>

#include <array>
#include <cstdint>
#include <optional>
#include <functional>
#include <vector>

namespace tsln {

struct Mesh;
struct SymmetrySettings;
struct TextureSet;

// Copies of `op`, one per channel the dab fans out to (buildChannelFanout), each with its channel, kind
// and colour; kinds that take no dabs are skipped. `kinds` and `indices` are scratch.
void fanOutDab(const Brush& brush, const PaintOperation& op, const TextureSet& set,
               std::vector<ChannelKind>& kinds, std::vector<int>& indices,
               const std::function<void(const PaintOperation&)>& queue);

// The masked-deposit, erase and smoothing settings of a stroke, as every paint dab carries them.
void applyStrokeSettings(const ui::StrokeConfig& config, PaintOperation& op);

// IEC 61966-2-1 decoding of one sRGB component; inputs outside 0..1 are clamped.
float srgbToLinear(float v);

// The channels one dab paints, as parallel vectors (cleared first): the active channel alone for a
// mask or an empty channel set, else the set's first channel of each chosen kind, in kind order.
void buildChannelFanout(const Brush& brush, bool toMask, ChannelKind activeKind, int activeIndex,
                        const TextureSet& set, std::vector<ChannelKind>& kinds, std::vector<int>& indices);

// A number in [0, 1) that depends only on the stroke id and a salt: dabs of a stroke get the same
// size, flow and rotation jitter when the stroke is replayed, whatever ran in between.
float dabRandom(uint32_t strokeId, uint32_t salt);

// The pressures a stroke mode feeds to the size, opacity and flow dynamics.
struct DabPressures
{
    float size = 1.0f;
    float opacity = 1.0f;
    float flow = 1.0f;
};
DabPressures strokeModePressures(StrokeMode mode, float pressure, float zeroPressureRadius);

// Symmetry images of a dab before they are snapped to the surface: mirror gives one, radial up to 63.
struct SymmetryCandidate
{
    std::array<float, 3> current{};
    std::array<float, 3> previous{};
};
inline constexpr int kMaxSymmetryCandidates = 63;
using SymmetryCandidates = std::array<SymmetryCandidate, kMaxSymmetryCandidates>;
// Fills `out` and returns how many; 0 unless the symmetry is enabled.
int symmetryCandidates(const SymmetrySettings& symmetry, const Mesh& mesh,
                       const std::array<float, 3>& current, const std::array<float, 3>& previous,
                       SymmetryCandidates& out);

// Steady-clock time in nanoseconds: the clock of the drivers' speed and time inputs.
int64_t steadyNowNs();

// The normalisers of the speed and distance sensors of both drivers.
inline constexpr SensorParams kDabSensorParams{500.0f, 200.0f};

// Where a paint dab of a set's active layer goes, by the layer stack's edit target.
struct DabTarget
{
    uint32_t layerId = 0;
    bool toMask = false;
    uint32_t maskEntryId = 0;
};
// False when nothing can take the dab: no active layer or channel, a mask target without a mask, a
// mask entry that is missing or not a paint entry, or a Fill layer's content.
bool resolveDabTarget(const TextureSet& set, DabTarget& target);
// The target of one dab of a stroke: the stroke's own, fixed when it began, while its layer is still
// in the set (so that a change of the active layer during the stroke cannot put dabs outside the
// stroke's undo step); without one, as resolveDabTarget.
bool strokeDabTarget(const TextureSet& set, const std::optional<DabTarget>& strokeTarget, DabTarget& target);

// The linear colour of one fanned-out channel copy: the brush's mask grey, its sRGB-decoded base or
// emissive colour, or a scalar as (value, 1, 0, 1). `paints` is false for kinds that take no dabs (Normal).
std::array<float, 4> dabChannelColor(const Brush& brush, ChannelKind kind, bool toMask, bool& paints);

// The motion inputs of a dab against the previous one; all 0 but the step for the first dab.
struct DabMotion
{
    float deltaX = 0.0f, deltaY = 0.0f, stepLen = 0.0f; // widget pixels since the previous dab
    float speed = 0.0f;                                 // pixels per second
    float distance = 0.0f;                              // pixels since the stroke began
    float fade = 0.0f;                                  // 0..1 of fadeLength; 0 when that is 0
};
DabMotion dabMotion(bool hasPreviousDab, QPointF position, QPointF lastPosition, int64_t nowNs,
                    int64_t lastDabNs, float accumulatedDistance, float fadeLength);

// The sensor inputs of a dab at a widget position, all but the pressure; `elapsedNs` since the stroke began.
PaintInformation dabSensorInputs(QPointF position, float tiltX, float tiltY, const DabMotion& motion,
                                 int64_t elapsedNs);

// The size, opacity and flow dynamics of a dab: the stroke mode's pressures fed through the brush's
// curves, with every other sensor input taken from `info`.
struct DabDynamics
{
    float size = 1.0f, opacity = 1.0f, flow = 1.0f;
};
DabDynamics evaluateDabDynamics(const Brush& brush, float pressure, PaintInformation info);

// The spacing radius of a stroke for one pressure: the configured radius scaled by the size dynamics
// (pressure and tilt only), at least one pixel.
float dynamicSpacingRadius(const Brush& brush, float configRadius, float pressure, float tiltX, float tiltY);

} // namespace tsln
