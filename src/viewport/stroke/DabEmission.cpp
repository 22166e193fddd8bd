/*
 * Computes what goes into a paint dab: its target layer or mask, the channels and colours it fans
 * out to, its motion, its dynamics and its symmetry images. Apart from the clock reading, results
 * come from the arguments alone; nothing is remembered between calls, so the caller carries the
 * previous position, time and distance. A dab's motion feeds its sensor inputs, and these feed the
 * dynamics, which add the pressures. The target's mask flag travels in the operation and decides
 * both the fan-out and the colour. The stroke mode's pressure rule is shared by the dynamics and
 * the spacing radius, so both see the same size pressure.
 */
#include "viewport/stroke/DabEmission.h"

#include "mesh/Mesh.h"
#include "model/Project.h"
#include "model/TextureSet.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace tsln {

float srgbToLinear(float v)
{
    if (v < 0.0f)
        return 0.0f;
    if (v > 1.0f)
        return 1.0f;
    // The two pieces meet at about 0.0031, so there is no visible step at the threshold. A NaN
    // fails all three comparisons and comes out of pow as NaN.
    if (v <= 0.04045f)
        return v / 12.92f;
    return std::pow((v + 0.055f) / 1.055f, 2.4f);
}

void buildChannelFanout(const Brush& brush, bool toMask, ChannelKind activeKind, int activeIndex,
                        const TextureSet& set, std::vector<ChannelKind>& kinds, std::vector<int>& indices)
{
    kinds.clear();
    indices.clear();
    if (toMask || brush.channelMask.empty()) {
        // The kind is taken from the caller and not looked up in the set, so kind and index must
        // already belong together.
        kinds.push_back(activeKind);
        indices.push_back(activeIndex);
        return;
    }
    // The indices address set.channels without a check here. The two vectors grow in step, so
    // entry i of both describes the same channel.
    for (int index : strokeChannelIndices(brush, set.channels, activeIndex, false)) {
        kinds.push_back(set.channels[static_cast<size_t>(index)].kind);
        indices.push_back(index);
    }
}

void fanOutDab(const Brush& brush, const PaintOperation& op, const TextureSet& set,
               std::vector<ChannelKind>& kinds, std::vector<int>& indices,
               const std::function<void(const PaintOperation&)>& queue)
{
    // The operation's own channel and kind act as the active channel, so the caller must fill
    // them, and toMask, beforehand.
    buildChannelFanout(brush, op.toMask, op.channelKind, op.channel, set, kinds, indices);
    for (size_t i = 0; i < kinds.size(); ++i) {
        PaintOperation channelOp = op;
        channelOp.channel = indices[i];
        channelOp.channelKind = kinds[i];
        bool paints = true;
        channelOp.color = dabChannelColor(brush, channelOp.channelKind, channelOp.toMask, paints);
        // Channels that take no dab are dropped here, not in the fan-out, so one call may queue
        // nothing. A mask dab is a single copy and is queued whatever its channel kind.
        if (paints)
            queue(channelOp);
    }
}

void applyStrokeSettings(const ui::StrokeConfig& config, PaintOperation& op)
{
    op.doMasking = config.doMasking;
    op.erase = config.erase;
    op.smooth = config.smooth;
    op.smoothRadius = config.smoothRadius;
    op.smoothRadiusRel = config.smoothRadiusRel;
    op.smoothStrength = config.smoothStrength;
}

float dabRandom(uint32_t strokeId, uint32_t salt)
{
    // Unsigned arithmetic wraps modulo 2^32, which the mixing relies on. Changing any constant
    // here changes the jitter of replayed strokes.
    const uint32_t h = strokeId * 747796405u + 2891336453u;
    uint32_t x = h ^ (salt + 0x9E3779B9u + (h << 6) + (h >> 2));
    x ^= x >> 15;
    x *= 0x85EBCA77u;
    x ^= x >> 13;
    // The low 24 bits fit a float exactly, so the largest result is 16777215 / 16777216 and
    // rounding cannot lift it to 1.
    return static_cast<float>(x & 0xFFFFFFu) / 16777216.0f;
}

DabPressures strokeModePressures(StrokeMode mode, float p, float zeroPressureRadius)
{
    // The floor applies to the size alone: in Custom mode, pressure 0.02 with a floor of 0.1 gives
    // size 0.1 but opacity and flow 0.02. The pressure itself is used as given, without a clamp.
    const float z = std::clamp(zeroPressureRadius, 0.0f, 1.0f);
    switch (mode) {
    case StrokeMode::Custom:
        return {std::max(p, z), p, p};
    case StrokeMode::Inking:
        return {std::max(p, z), 1.0f, 1.0f};
    case StrokeMode::Painting:
        return {1.0f, 1.0f, p};
    case StrokeMode::Both:
        return {std::max(p, z), 1.0f, p};
    case StrokeMode::Droplet:
        // Pressing harder shrinks the dab: 0.3 gives size 0.7, and full pressure leaves just the
        // floor.
        return {std::max(1.0f - p, z), 1.0f, 1.0f};
    case StrokeMode::Constant:
        break;
    }
    return {1.0f, 1.0f, 1.0f};
}

namespace {

// Right-handed rotation of `p` about the line through `c` along axis `a`.
std::array<float, 3> rotateAbout(const std::array<float, 3>& p, const std::array<float, 3>& c, int a,
                                 float cs, float sn)
{
    const int u = (a + 1) % 3; // (y, z) for X, (z, x) for Y, (x, y) for Z
    const int v = (a + 2) % 3;
    // The copy keeps the coordinate along the axis. About Z through the origin, a quarter turn
    // takes (1, 0, 0) to (0, 1, 0).
    std::array<float, 3> r = p;
    const float du = p[u] - c[u];
    const float dv = p[v] - c[v];
    r[u] = c[u] + du * cs - dv * sn;
    r[v] = c[v] + du * sn + dv * cs;
    return r;
}

} // namespace

int symmetryCandidates(const SymmetrySettings& symmetry, const Mesh& mesh,
                       const std::array<float, 3>& current, const std::array<float, 3>& previous,
                       SymmetryCandidates& out)
{
    if (!symmetry.enabled)
        return 0;
    std::array<float, 3> c{};
    // The pivot is the centre of the mesh bounds moved by the offset, so an offset of 0 mirrors
    // about the middle of the mesh and not the world origin.
    for (int k = 0; k < 3; ++k)
        c[k] = 0.5f * (mesh.boundsMin[k] + mesh.boundsMax[k]) + symmetry.axisOffset[k];
    // The axis indexes three-element arrays below, so an out-of-range value is pulled to X or Z.
    const int a = std::clamp(symmetry.axis, 0, 2);
    if (symmetry.type == 0) {
        out[0].current = current;
        out[0].previous = previous;
        // Reflection across the plane at c: with c = 2, a coordinate of 5 becomes -1. The previous
        // point is reflected too, so the image moves as a mirrored stroke.
        out[0].current[a] = 2.0f * c[a] - current[a];
        out[0].previous[a] = 2.0f * c[a] - previous[a];
        return 1;
    }
    if (symmetry.type != 1 || symmetry.radialCount <= 1)
        return 0;
    // The count includes the original dab, so a cap of 64 yields at most 63 images, exactly what
    // `out` holds.
    const int n = std::min(symmetry.radialCount, kMaxSymmetryCandidates + 1);
    const double span = static_cast<double>(symmetry.radialAngleSpan) * std::numbers::pi / 180.0;
    for (int i = 1; i < n; ++i) {
        // Dividing by n and not n - 1 keeps a full circle from landing on the original again: 360
        // degrees with 4 gives 90, 180 and 270. The original is angle 0, hence the start at 1.
        const double angle = i * span / n;
        const float cs = static_cast<float>(std::cos(angle));
        const float sn = static_cast<float>(std::sin(angle));
        out[static_cast<size_t>(i - 1)].current = rotateAbout(current, c, a, cs, sn);
        out[static_cast<size_t>(i - 1)].previous = rotateAbout(previous, c, a, cs, sn);
    }
    return n - 1;
}

int64_t steadyNowNs()
{
    // The clock's epoch is unspecified, so only differences between readings mean something. It
    // does not run backwards when the system time is changed.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool strokeDabTarget(const TextureSet& set, const std::optional<DabTarget>& strokeTarget, DabTarget& target)
{
    if (!strokeTarget)
        return resolveDabTarget(set, target);
    // Only the layer and an active channel are checked again; the mask and the edit target stay as
    // they were when the stroke began.
    if (!set.layerStack.findLayer(strokeTarget->layerId) || !set.activeChannel())
        return false;
    target = *strokeTarget;
    return true;
}

bool resolveDabTarget(const TextureSet& set, DabTarget& target)
{
    const Layer* layer = set.layerStack.activeLayer();
    if (!layer || !set.activeChannel())
        return false;
    // Resetting first keeps a mask flag or entry id from an earlier dab out of this one. Later
    // checks can still fail after the layer id is written, so the target counts only when the
    // result is true.
    target = DabTarget{};
    target.layerId = layer->id;
    switch (set.layerStack.activeEditTarget) {
    case LayerStack::EditTarget::Mask:
        if (!layer->mask)
            return false;
        // The entry id stays 0 here, which separates the mask itself from one of its entries.
        target.toMask = true;
        return true;
    case LayerStack::EditTarget::MaskEntry: {
        if (!layer->mask)
            return false;
        const auto& stack = layer->mask->stack;
        const auto it = std::find_if(stack.begin(), stack.end(),
                                     [&](const MaskEntry& e) { return e.id == layer->mask->activeEntryId; });
        if (it == stack.end() || it->kind != MaskEntryKind::Paint)
            return false;
        target.toMask = true;
        target.maskEntryId = it->id;
        return true;
    }
    case LayerStack::EditTarget::Content:
        return layer->kind != LayerKind::Fill;
    case LayerStack::EditTarget::LayerEffect:
        return true;
    }
    return false;
}

std::array<float, 4> dabChannelColor(const Brush& brush, ChannelKind kind, bool toMask, bool& paints)
{
    paints = true;
    // The mask test comes before the kind, so a mask dab paints even when the active channel is
    // Normal.
    if (toMask) {
        const float v = std::clamp(brush.maskValue, 0.0f, 1.0f);
        return {v, v, v, 1.0f};
    }
    switch (kind) {
    case ChannelKind::BaseColor:
        return {srgbToLinear(brush.color[0]), srgbToLinear(brush.color[1]), srgbToLinear(brush.color[2]),
                1.0f};
    case ChannelKind::Emissive:
        return {srgbToLinear(brush.emissive[0]), srgbToLinear(brush.emissive[1]),
                srgbToLinear(brush.emissive[2]), 1.0f};
    case ChannelKind::Roughness:
        return {brush.roughness, 1.0f, 0.0f, 1.0f};
    case ChannelKind::Metallic:
        return {brush.metallic, 1.0f, 0.0f, 1.0f};
    case ChannelKind::Height:
        return {brush.heightValue, 1.0f, 0.0f, 1.0f};
    case ChannelKind::Opacity:
        return {brush.opacityValue, 1.0f, 0.0f, 1.0f};
    case ChannelKind::AmbientOcclusion:
        return {brush.aoValue, 1.0f, 0.0f, 1.0f};
    case ChannelKind::Normal:
        break;
    }
    paints = false; // Normal and unknown kinds take no brush dabs
    return {1.0f, 1.0f, 1.0f, 1.0f};
}

DabMotion dabMotion(bool hasPreviousDab, QPointF position, QPointF lastPosition, int64_t nowNs,
                    int64_t lastDabNs, float accumulatedDistance, float fadeLength)
{
    DabMotion m;
    // The difference is taken in integers and scaled in double, since a float cannot hold clock
    // readings in nanoseconds accurately.
    const float dt = static_cast<float>(static_cast<double>(nowNs - lastDabNs) * 1e-9);
    m.deltaX = static_cast<float>(position.x() - lastPosition.x());
    m.deltaY = static_cast<float>(position.y() - lastPosition.y());
    m.stepLen = std::sqrt(m.deltaX * m.deltaX + m.deltaY * m.deltaY);
    if (hasPreviousDab) {
        // Steps of 0.1 ms or less count as no speed, which avoids huge values from events that
        // arrive together. A step of (6, 8) pixels in 0.02 s is 10 / 0.02 = 500.
        m.speed = dt > 0.0001f ? m.stepLen / dt : 0.0f;
        // The total includes this step, and the caller must pass it back as the next dab's
        // accumulated distance. With 90 behind it, a step of 10 and a fade length of 400, the fade
        // is 0.25.
        m.distance = accumulatedDistance + m.stepLen;
        m.fade = fadeLength > 0.0f ? std::clamp(m.distance / fadeLength, 0.0f, 1.0f) : 0.0f;
    }
    return m;
}

PaintInformation dabSensorInputs(QPointF position, float tiltX, float tiltY, const DabMotion& motion,
                                 int64_t elapsedNs)
{
    PaintInformation info;
    info.screenPos[0] = static_cast<float>(position.x());
    info.screenPos[1] = static_cast<float>(position.y());
    info.tiltX = tiltX;
    info.tiltY = tiltY;
    info.speed = motion.speed;
    info.distance = motion.distance;
    info.time = static_cast<float>(static_cast<double>(elapsedNs) * 1e-9);
    info.fade = motion.fade;
    return info;
}

DabDynamics evaluateDabDynamics(const Brush& brush, float pressure, PaintInformation info)
{
    const DabPressures fed = strokeModePressures(brush.strokeMode, pressure, brush.zeroPressureRadius);
    DabDynamics d;
    // One pressure field serves three curves, so it must be set right before each evaluation.
    // `info` is a copy, and the caller's pressure stays as it was.
    info.pressure = fed.size;
    d.size = brush.dynamics.size.evaluate(info, kDabSensorParams);
    info.pressure = fed.opacity;
    d.opacity = brush.dynamics.opacity.evaluate(info, kDabSensorParams);
    info.pressure = fed.flow;
    d.flow = brush.dynamics.flow.evaluate(info, kDabSensorParams);
    return d;
}

float dynamicSpacingRadius(const Brush& brush, float configRadius, float pressure, float tiltX, float tiltY)
{
    // Speed, distance, time and fade keep their defaults, so curves driven by them do not vary the
    // spacing.
    PaintInformation info;
    info.pressure =
        strokeModePressures(brush.strokeMode, std::clamp(pressure, 0.0f, 1.0f), brush.zeroPressureRadius)
            .size;
    info.tiltX = tiltX;
    info.tiltY = tiltY;
    const float size = brush.dynamics.size.evaluate(info, kDabSensorParams);
    // The floor keeps the spacing from collapsing at light pressure: size 0.02 with radius 20
    // would give 0.4, and gives 1.
    return std::max(size * configRadius, 1.0f);
}

} // namespace tsln
