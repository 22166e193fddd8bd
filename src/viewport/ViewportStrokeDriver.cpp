/*
 * Turns the points of a brush stroke into paint operations queued on the host. onBeginStroke
 * resets the per-stroke state and must run before the first emitDab. Each emitDab casts a ray at
 * the screen position, evaluates the brush dynamics from pressure, tilt and motion, and fills one
 * operation, which is then repeated per painted channel and per symmetry copy. Motion is measured
 * against the last recorded dab, so that state is updated only at the end of emitDab.
 */
#include "viewport/ViewportStrokeDriver.h"

#include "mesh/Mesh.h"
#include "model/PaintOperation.h"
#include "model/Project.h"
#include "model/Stroke.h"
#include "viewport/ViewportStrokeHost.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tsln::ui {

namespace {

// Steady rather than wall-clock time, so a clock adjustment during a stroke cannot make an
// interval negative.
int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool logDragDirection()
{
    // Read once, on the first call; changing the variable later in the process has no effect.
    static const bool enabled = qEnvironmentVariableIsSet("TSLN_VIZ_DRAGDIR");
    return enabled;
}

// Shared by the spacing and the dab evaluation, so both read the size dynamics with the same
// sensor settings.
const SensorParams kSensorParams{500.0f, 200.0f};

// Whether a surface hit lies on a sub-mesh of another texture set. A hit without a valid sub-mesh
// index is accepted.
bool onAnotherSet(const Mesh& mesh, int32_t subMesh, int32_t setIndex)
{
    return subMesh >= 0 && static_cast<size_t>(subMesh) < mesh.subMeshes.size() &&
           static_cast<int64_t>(mesh.subMeshes[static_cast<size_t>(subMesh)].materialIndex) != setIndex;
}

// maskEntryId stays 0 when the dab goes to the layer content or to the mask as a whole.
struct Target
{
    uint32_t layerId = 0;
    bool toMask = false;
    uint32_t maskEntryId = 0;
};

// Where a paint dab goes for the set's active layer and edit target; false when nothing can take it.
bool resolvePaintTarget(const TextureSet& set, Target& target)
{
    const Layer* layer = set.layerStack.activeLayer();
    if (!layer || !set.activeChannel())
        return false;
    target.layerId = layer->id;
    switch (set.layerStack.activeEditTarget) {
    case LayerStack::EditTarget::Mask:
        if (!layer->mask)
            return false;
        target.toMask = true;
        target.maskEntryId = 0;
        return true;
    case LayerStack::EditTarget::MaskEntry: {
        if (!layer->mask)
            return false;
        const auto& stack = layer->mask->stack;
        const auto it = std::find_if(stack.begin(), stack.end(),
                                     [&](const MaskEntry& e) { return e.id == layer->mask->activeEntryId; });
        // Only an entry of the Paint kind can take dabs; a stale active id ends here as well.
        if (it == stack.end() || it->kind != MaskEntryKind::Paint)
            return false;
        target.toMask = true;
        target.maskEntryId = it->id;
        return true;
    }
    case LayerStack::EditTarget::Content:
        // A fill layer refuses content dabs, yet its mask can still be painted through the cases
        // above.
        return layer->kind != LayerKind::Fill;
    case LayerStack::EditTarget::LayerEffect:
        return true;
    }
    return false;
}

// Picks the dab colour for one channel. A mask target wins over the channel kind and gives a grey
// of maskValue. Colour channels are converted from sRGB to linear, while scalar channels carry
// their value unconverted in red. `paints` comes back false when the channel must be skipped.
std::array<float, 4> channelColor(const Brush& brush, ChannelKind kind, bool toMask, bool& paints)
{
    paints = true;
    if (toMask) {
        const float v = std::clamp(brush.maskValue, 0.0f, 1.0f);
        return {v, v, v, 1.0f};
    }
    switch (kind) {
    case ChannelKind::BaseColor:
        return {srgbToLinear(brush.color[0]), srgbToLinear(brush.color[1]), srgbToLinear(brush.color[2]), 1.0f};
    case ChannelKind::Emissive:
        return {srgbToLinear(brush.emissive[0]), srgbToLinear(brush.emissive[1]), srgbToLinear(brush.emissive[2]),
                1.0f};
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

} // namespace

ViewportStrokeDriver::ViewportStrokeDriver(ViewportStrokeHost* viewHost) : host(viewHost) {}

void ViewportStrokeDriver::onBeginStroke(QPointF position, float)
{
    // With no previous dab, the first one gets speed, distance and fade of 0. The fresh stroke id
    // also changes the scatter sequence.
    hasPreviousDab = false;
    dabIndex = 0;
    strokeId = allocateStrokeId();
    strokeStartTime = lastDabTime = steadyNowNs();
    lastDabScreenPos = position;
    accumulatedDistance = 0.0f;
}

// Gives the pressure-dependent radius for spacing, based on config.radius and never below 1 once a
// project exists. A size factor of 0.5 on a radius of 20 gives 10; a factor of 0.01 gives 0.2,
// raised to 1. Without a project the configured radius is returned as it is.
float ViewportStrokeDriver::spacingRadiusFor(float pressure) const
{
    Project* project = host ? host->strokeProject() : nullptr;
    if (!project)
        return config.radius;
    const Brush* brush = host->strokeBrush() ? host->strokeBrush() : &project->brush;
    PaintInformation info;
    info.pressure = strokeModePressures(brush->strokeMode, std::clamp(pressure, 0.0f, 1.0f), brush->zeroPressureRadius).size;
    info.tiltX = tiltX;
    info.tiltY = tiltY;
    const float size = brush->dynamics.size.evaluate(info, kSensorParams);
    return std::max(size * config.radius, 1.0f);
}

void ViewportStrokeDriver::emitDab(QPointF position, float pressure)
{
    const int64_t now = steadyNowNs();
    const float dt = static_cast<float>(static_cast<double>(now - lastDabTime) * 1e-9);
    const float deltaX = static_cast<float>(position.x() - lastDabScreenPos.x());
    const float deltaY = static_cast<float>(position.y() - lastDabScreenPos.y());
    const float stepLen = std::sqrt(deltaX * deltaX + deltaY * deltaY);
    float speed = 0.0f;
    float distance = 0.0f;
    float fade = 0.0f;
    if (hasPreviousDab) {
        // Intervals of 0.1 ms or less count as speed 0, which avoids dividing by almost nothing. A
        // 12 pixel step in 0.01 s gives 1200 pixels per second.
        speed = dt > 0.0001f ? stepLen / dt : 0.0f;
        distance = accumulatedDistance + stepLen;
        // At 50 pixels into a fadeLength of 200 the fade is 0.25; past 200 it stays at 1.
        fade = fadeLength > 0.0f ? std::clamp(distance / fadeLength, 0.0f, 1.0f) : 0.0f;
    }

    const Mesh* mesh = host ? host->strokeMesh() : nullptr;
    Project* project = host ? host->strokeProject() : nullptr;
    if (!mesh || !project)
        return;
    RayHit hit;
    // A miss leaves the previous-dab state untouched, so the next accepted dab measures its step
    // from the last recorded one.
    if (!host->castRayAtScreen(position, hit) || !hit.hit)
        return;
    TextureSet* set = project->activeTextureSet();
    if (!set || !set->visible || onAnotherSet(*mesh, hit.subMesh, project->activeTextureSetIndex))
        return;

    const bool selection = host->paintSelectActive();
    Target target;
    const Channel* activeChannel = set->activeChannel();
    // Painting a selection needs no paintable layer target, so it skips resolvePaintTarget and
    // accepts layer id 0.
    if (selection) {
        const Layer* layer = set->layerStack.activeLayer();
        target.layerId = layer ? layer->id : 0;
    } else if (!resolvePaintTarget(*set, target)) {
        return;
    }

    const Brush& brush = host->strokeBrush() ? *host->strokeBrush() : project->brush;
    const float p = std::clamp(pressure, 0.0f, 1.0f);
    const DabPressures fed = strokeModePressures(brush.strokeMode, p, brush.zeroPressureRadius);
    PaintInformation info;
    info.screenPos[0] = static_cast<float>(position.x());
    info.screenPos[1] = static_cast<float>(position.y());
    info.tiltX = tiltX;
    info.tiltY = tiltY;
    info.speed = speed;
    info.distance = distance;
    info.time = static_cast<float>(static_cast<double>(now - strokeStartTime) * 1e-9);
    info.fade = fade;
    // The stroke mode can feed a different pressure to size, opacity and flow, so `info` is
    // refilled before each evaluation. Moving an evaluation past the next assignment would give it
    // the wrong pressure.
    info.pressure = fed.size;
    const float sizeDyn = brush.dynamics.size.evaluate(info, kSensorParams);
    info.pressure = fed.opacity;
    const float opacityDyn = brush.dynamics.opacity.evaluate(info, kSensorParams);
    info.pressure = fed.flow;
    const float flowDyn = brush.dynamics.flow.evaluate(info, kSensorParams);

    const uint32_t index = static_cast<uint32_t>(dabIndex);
    // Scatter only reduces the size: with sizeScatter 0.4, a random value of 0.5 gives 0.8. The
    // values derive from stroke id and dab index; dab 3 uses slot 13 for size and 14 for flow.
    const float sizeMul = brush.sizeScatter > 0.0f
                              ? 1.0f - dabRandom(strokeId, index * 4u + 1u) * std::min(brush.sizeScatter, 1.0f)
                              : 1.0f;
    const float flowMul = brush.flowScatter > 0.0f
                              ? 1.0f - dabRandom(strokeId, index * 4u + 2u) * std::min(brush.flowScatter, 1.0f)
                              : 1.0f;
    // Scatter swings both ways around the brush rotation: with a scatter of 20, a random value of
    // 0.75 adds 10 and 0.5 adds nothing.
    const float rotation = brush.rotationScatter > 0.0f
                               ? brush.rotation + (2.0f * dabRandom(strokeId, index) - 1.0f) * brush.rotationScatter
                               : brush.rotation;

    const float sizePx = sizeMul * sizeDyn * (brush.sizePixels > 1.0f ? brush.sizePixels : 1.0f);
    // Written as a negated comparison so that a NaN size is rejected along with sizes below one
    // pixel.
    if (!(sizePx >= 1.0f))
        return;
    const float hardness = std::clamp(brush.hardness, 0.0f, 1.0f);
    // Pressure multiplies the opacity directly, on top of its effect through the dynamics. Opacity
    // 0.8, flow 0.5 and pressure 0.5 with neutral dynamics give 0.2.
    const float opacity = std::clamp(brush.opacity * brush.flow * p * opacityDyn * flowDyn * flowMul, 0.0f, 1.0f);
    const float worldRadius = host->worldPerPixelAt(hit.position) * sizePx;

    // Converts the world radius to UV units by the stretch of the hit triangle's first edge. An
    // edge 2 units long that spans 0.1 in UV turns a world radius of 0.5 into 0.025. The 0.02
    // remains when the indices are out of range or the edge has no length.
    float radiusUV = 0.02f;
    const uint64_t first = uint64_t(hit.triangle) * 3;
    if (first + 1 < mesh->indices.size() && mesh->indices[first] < mesh->vertices.size() &&
        mesh->indices[first + 1] < mesh->vertices.size()) {
        const Mesh::Vertex& v0 = mesh->vertices[mesh->indices[first]];
        const Mesh::Vertex& v1 = mesh->vertices[mesh->indices[first + 1]];
        const float wx = v1.position[0] - v0.position[0];
        const float wy = v1.position[1] - v0.position[1];
        const float wz = v1.position[2] - v0.position[2];
        const float worldLen = std::sqrt(wx * wx + wy * wy + wz * wz);
        if (worldLen > 0.000001f) {
            const float uvLen = std::hypot(v1.uv[0] - v0.uv[0], v1.uv[1] - v0.uv[1]);
            radiusUV = std::clamp(uvLen / worldLen * worldRadius, 0.001f, 0.5f);
        }
    }

    PaintOperation op;
    op.layerId = target.layerId;
    op.channel = set->activeChannelIndex;
    op.channelKind = activeChannel ? activeChannel->kind : ChannelKind::BaseColor;
    op.toMask = target.toMask;
    op.maskEntryId = target.maskEntryId;
    op.uv = hit.uv;
    op.radiusUV = radiusUV;
    op.worldPos = hit.position;
    op.radius3D = worldRadius;
    op.radiusPx = sizePx;
    op.color = {1.0f, 1.0f, 1.0f, 1.0f};
    op.hardness = hardness;
    op.opacity = opacity;
    op.falloff = static_cast<int32_t>(brush.falloffPreset);
    op.doMasking = config.doMasking;
    op.erase = config.erase;
    op.smooth = config.smooth;
    op.smudge = config.smudge;
    op.smudgeCarry = config.smudgeCarry;
    op.smudgeStrength = config.smudgeStrength;
    op.smudgeMixMode = config.smudgeMixMode;
    op.smoothRadius = config.smoothRadius;
    op.smoothRadiusRel = config.smoothRadiusRel;
    op.smoothStrength = config.smoothStrength;
    op.rotation = rotation;
    // Unit direction of the drag on screen: a step of (3, 4) gives (0.6, 0.8). A dab that has
    // hardly moved gets (0, 0) instead of a division by zero.
    op.dragDirX = stepLen > 0.0001f ? deltaX / stepLen : 0.0f;
    op.dragDirY = stepLen > 0.0001f ? deltaY / stepLen : 0.0f;
    op.strokeId = strokeId;
    ++dabIndex;

    if (logDragDirection())
        qInfo("[smudge] dab dragDir=(%.3f, %.3f)  stepLenPx=%.2f", static_cast<double>(op.dragDirX),
              static_cast<double>(op.dragDirY), static_cast<double>(stepLen));

    // Selection dabs write white to add and black to subtract, whatever the brush colour or the
    // erase setting. They return before the fill, the channel fan-out and the previous-dab update.
    if (selection) {
        op.toMask = true;
        op.doMasking = true;
        op.erase = false;
        op.maskEntryId = 0;
        const float v = host->paintSelectSubtracts() ? 0.0f : 1.0f;
        op.color = {v, v, v, 1.0f};
        enqueueWithCopies(op, buildSymmetryCopies(*project, *mesh, op.worldPos, op.worldPos));
        return;
    }

    // Fill replaces the computed radius, opacity and falloff. A UV radius of 8 reaches far beyond
    // the 0..1 square, whose diagonal is about 1.41.
    if (config.fill) {
        op.useUvDistance = 1;
        op.radiusUV = 8.0f;
        op.opacity = 1.0f;
        op.falloff = static_cast<int32_t>(BrushFalloff::Constant);
    }
    Stroke* stroke = host->brushStroke();
    if (hasPreviousDab) {
        op.hasPrevWorldPos = true;
        // Joins this dab to the last surface point of the stroke; without a stroke object the
        // segment shrinks to the current point.
        op.prevWorldPos = stroke ? stroke->lastSurface : op.worldPos;
    } else {
        op.prevWorldPos = op.worldPos;
    }

    // Built once per dab and reused for each channel, because the copies depend on positions only.
    const int copyCount = buildSymmetryCopies(*project, *mesh, op.worldPos, op.prevWorldPos);
    buildChannelFanout(brush, op.toMask, op.channelKind, op.channel, *set, fanoutKinds, fanoutIndices);
    for (size_t i = 0; i < fanoutKinds.size(); ++i) {
        PaintOperation channelOp = op;
        channelOp.channel = fanoutIndices[i];
        channelOp.channelKind = fanoutKinds[i];
        bool paints = true;
        channelOp.color = channelColor(brush, channelOp.channelKind, channelOp.toMask, paints);
        // A channel that takes no brush dabs, such as Normal, is skipped without stopping the
        // others.
        if (paints)
            enqueueWithCopies(channelOp, copyCount);
    }

    // Must follow the read of lastSurface above, or the dab would be joined to itself.
    if (stroke)
        stroke->setLast(hit.uv, hit.position);
    // Runs before hasPreviousDab is set, so the step leading to the first dab is not counted,
    // matching `distance` above.
    if (hasPreviousDab)
        accumulatedDistance += stepLen;
    lastDabTime = now;
    hasPreviousDab = true;
    lastDabScreenPos = position;
}

// Fills the front of `copies` with the symmetry candidates snapped to the mesh surface and returns
// how many were kept. Candidates that find no surface, or land on another texture set, are dropped
// and leave no gap. The entries hold until the next call overwrites them. Callers must have a
// valid host.
int ViewportStrokeDriver::buildSymmetryCopies(const Project& project, const Mesh& mesh,
                                              const std::array<float, 3>& current, const std::array<float, 3>& previous)
{
    const int count = symmetryCandidates(project.symmetry, mesh, current, previous, candidates);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const SymmetryCandidate& candidate = candidates[static_cast<size_t>(i)];
        const ClosestHit snapped = host->closestPointOnMesh(candidate.current);
        if (!snapped.found || onAnotherSet(mesh, snapped.subMesh, project.activeTextureSetIndex))
            continue;
        const ClosestHit snappedPrev = host->closestPointOnMesh(candidate.previous);
        SymXform& copy = copies[static_cast<size_t>(kept++)];
        copy.position = snapped.position;
        // If the previous point finds no surface, the copy starts and ends at its own position.
        copy.prevPosition = snappedPrev.found ? snappedPrev.position : snapped.position;
        copy.uv = snapped.uv;
    }
    return kept;
}

// Queues the dab itself first, then one variant per kept copy. `copyCount` must come from the
// latest buildSymmetryCopies call, since the positions are read from the shared array.
void ViewportStrokeDriver::enqueueWithCopies(const PaintOperation& op, int copyCount)
{
    host->enqueueDab(op);
    for (int i = 0; i < copyCount; ++i) {
        const SymXform& copy = copies[static_cast<size_t>(i)];
        PaintOperation mirrored = op;
        mirrored.worldPos = copy.position;
        mirrored.prevWorldPos = copy.prevPosition;
        mirrored.uv = copy.uv;
        // Set on the copies only, which can lie on parts of the model facing away from the view;
        // the original keeps its own value.
        mirrored.paintThrough = true;
        host->enqueueDab(mirrored);
    }
}

} // namespace tsln::ui
