/*
 * Turns a stroke position on the 3D view into queued paint operations. onBeginStroke resets the
 * per-stroke state; emitDab then measures the motion, casts a ray, picks the target, applies
 * dynamics and scatter, and fills one operation. That operation goes to the host directly for a
 * selection, or through the channel fan-out for painting, and enqueueWithCopies repeats it for
 * symmetry. The copies are shared scratch, so buildSymmetryCopies must run before
 * enqueueWithCopies reads them. The dab history is written last, so after a refused dab the next
 * one is still measured from the last painted dab.
 */
#include "viewport/stroke/ViewportStrokeDriver.h"

#include "mesh/Mesh.h"
#include "model/PaintOperation.h"
#include "model/Project.h"
#include "model/Stroke.h"
#include "viewport/stroke/TextureSetHit.h"
#include "viewport/stroke/ViewportStrokeHost.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace tsln::ui {

namespace {

bool logDragDirection()
{
    // Read once, on the first call: changing the environment variable later in the run has no
    // effect.
    static const bool enabled = qEnvironmentVariableIsSet("TSLN_VIZ_DRAGDIR");
    return enabled;
}

} // namespace

ViewportStrokeDriver::ViewportStrokeDriver(ViewportStrokeHost* viewHost) : host(viewHost) {}

// The first dab of a stroke has no segment behind it, so the flag is cleared while the last
// position and time start at the press. The new id also keys the scatter numbers.
void ViewportStrokeDriver::onBeginStroke(QPointF position, float)
{
    hasPreviousDab = false;
    dabIndex = 0;
    strokeId = allocateStrokeId();
    strokeStartTime = lastDabTime = steadyNowNs();
    lastDabScreenPos = position;
    accumulatedDistance = 0.0f;
}

// Without a project there is no brush whose dynamics could be evaluated, so the configured radius
// is used unchanged.
float ViewportStrokeDriver::spacingRadiusFor(float pressure) const
{
    Project* project = host ? host->strokeProject() : nullptr;
    if (!project)
        return config.radius;
    const Brush* brush = host->strokeBrush() ? host->strokeBrush() : &project->brush;
    return dynamicSpacingRadius(*brush, config.radius, pressure, tiltX, tiltY);
}

void ViewportStrokeDriver::emitDab(QPointF position, float pressure)
{
    const int64_t now = steadyNowNs();
    // Must be computed before the history is overwritten at the end, since it compares this
    // position and time with the last painted dab.
    const DabMotion motion = dabMotion(hasPreviousDab, position, lastDabScreenPos, now, lastDabTime,
                                       accumulatedDistance, fadeLength);
    const float deltaX = motion.deltaX, deltaY = motion.deltaY, stepLen = motion.stepLen;

    const Mesh* mesh = host ? host->strokeMesh() : nullptr;
    Project* project = host ? host->strokeProject() : nullptr;
    if (!mesh || !project)
        return;
    RayHit hit;
    if (!host->castRayAtScreen(position, hit) || !hit.hit)
        return;
    TextureSet* set = project->activeTextureSet();
    if (!set || !set->visible || hitOnAnotherSet(*mesh, hit.subMesh, project->activeTextureSetIndex))
        return;

    const bool selection = host->paintSelectActive();
    DabTarget target;
    const Channel* activeChannel = set->activeChannel();
    // A selection dab needs no paint target: it takes the active layer's id, or 0 without one,
    // where a paint dab without a target is dropped.
    if (selection) {
        const Layer* layer = set->layerStack.activeLayer();
        target.layerId = layer ? layer->id : 0;
    } else if (!strokeDabTarget(*set, strokeTarget, target)) {
        return;
    }

    const Brush& brush = host->strokeBrush() ? *host->strokeBrush() : project->brush;
    const float p = std::clamp(pressure, 0.0f, 1.0f);
    const DabDynamics dyn =
        evaluateDabDynamics(brush, p, dabSensorInputs(position, tiltX, tiltY, motion, now - strokeStartTime));
    const float sizeDyn = dyn.size, opacityDyn = dyn.opacity, flowDyn = dyn.flow;

    const uint32_t index = static_cast<uint32_t>(dabIndex);
    // Scatter only shrinks: with sizeScatter 0.5, a random value of 0.6 gives 1 - 0.6 * 0.5 = 0.7.
    // Size and flow use different offsets in the dab's block of four, so they draw separate
    // numbers.
    const float sizeMul = brush.sizeScatter > 0.0f ? 1.0f - dabRandom(strokeId, index * 4u + 1u) *
                                                                std::min(brush.sizeScatter, 1.0f)
                                                   : 1.0f;
    const float flowMul = brush.flowScatter > 0.0f ? 1.0f - dabRandom(strokeId, index * 4u + 2u) *
                                                                std::min(brush.flowScatter, 1.0f)
                                                   : 1.0f;
    // Unlike size and flow, rotation scatters to both sides: a random value of 0.75 turns the dab
    // by half of rotationScatter, and 0.25 by the same amount the other way.
    const float rotation =
        brush.rotationScatter > 0.0f
            ? brush.rotation + (2.0f * dabRandom(strokeId, index) - 1.0f) * brush.rotationScatter
            : brush.rotation;

    // The brush size is raised to at least 1 before scaling, but the product may still fall below
    // it: 40 pixels with factors 0.5 and 0.7 give 14, while 1 pixel with 0.5 is refused.
    const float sizePx = sizeMul * sizeDyn * (brush.sizePixels > 1.0f ? brush.sizePixels : 1.0f);
    // Written as a negated comparison so that a NaN size is refused too.
    if (!(sizePx >= 1.0f))
        return;
    const float hardness = std::clamp(brush.hardness, 0.0f, 1.0f);
    // Pressure scales the opacity directly, besides its effect through the dynamics: opacity 0.8,
    // flow 0.5 and pressure 0.5 give 0.2 when the other factors are 1.
    const float opacity =
        std::clamp(brush.opacity * brush.flow * p * opacityDyn * flowDyn * flowMul, 0.0f, 1.0f);
    const float worldRadius = host->worldPerPixelAt(hit.position) * sizePx;

    float radiusUV = 0.02f;
    // Widened to 64 bits so that the multiplication cannot wrap. Indices outside the mesh, or an
    // edge of almost no length, leave the default UV radius.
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
            // The hit triangle's first edge gives the UV scale: an edge 2 world units long that
            // spans 0.5 UV turns a world radius of 0.1 into 0.025.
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
    applyStrokeSettings(config, op);
    op.smudge = config.smudge;
    op.smudgeCarry = config.smudgeCarry;
    op.smudgeStrength = config.smudgeStrength;
    op.smudgeMixMode = config.smudgeMixMode;
    op.rotation = rotation;
    // A unit direction, so a step of (3, 4) pixels gives (0.6, 0.8). A step of almost no length
    // gives (0, 0) instead of a division by zero.
    op.dragDirX = stepLen > 0.0001f ? deltaX / stepLen : 0.0f;
    op.dragDirY = stepLen > 0.0001f ? deltaY / stepLen : 0.0f;
    op.strokeId = strokeId;
    // Refused dabs have returned by now and use up no index. The count is of dabs, not of queued
    // operations, which also include channels and symmetry copies.
    ++dabIndex;

    if (logDragDirection())
        qInfo("[smudge] dab dragDir=(%.3f, %.3f)  stepLenPx=%.2f", static_cast<double>(op.dragDirX),
              static_cast<double>(op.dragDirY), static_cast<double>(stepLen));

    if (selection) {
        // White adds to the selection and black subtracts, so erase is forced off. The dab skips
        // the channel fan-out and returns before the history update, with its position standing in
        // for the previous one.
        op.toMask = true;
        op.doMasking = true;
        op.erase = false;
        op.maskEntryId = 0;
        const float v = host->paintSelectSubtracts() ? 0.0f : 1.0f;
        op.color = {v, v, v, 1.0f};
        enqueueWithCopies(op, buildSymmetryCopies(*project, *mesh, op.worldPos, op.worldPos));
        return;
    }

    if (config.fill) {
        // A UV radius of 8 far exceeds the unit square's diagonal of about 1.41, so the whole
        // square lies within it wherever the ray hits.
        op.useUvDistance = 1;
        op.radiusUV = 8.0f;
        op.opacity = 1.0f;
        op.falloff = static_cast<int32_t>(BrushFalloff::Constant);
    }
    Stroke* stroke = host->brushStroke();
    if (hasPreviousDab) {
        op.hasPrevWorldPos = true;
        // Read before setLast below replaces it with this dab's own hit.
        op.prevWorldPos = stroke ? stroke->lastSurface : op.worldPos;
    } else {
        op.prevWorldPos = op.worldPos;
    }

    // Snapped once per dab and reused for each operation of the fan-out, because the copies hold
    // positions only and do not depend on the channel.
    const int copyCount = buildSymmetryCopies(*project, *mesh, op.worldPos, op.prevWorldPos);
    fanOutDab(brush, op, *set, fanoutKinds, fanoutIndices,
              [&](const PaintOperation& copy) { enqueueWithCopies(copy, copyCount); });

    if (stroke)
        stroke->setLast(hit.uv, hit.position);
    // Tested before the flag is set, so the stroke's first painted dab adds no distance.
    if (hasPreviousDab)
        accumulatedDistance += stepLen;
    lastDabTime = now;
    hasPreviousDab = true;
    lastDabScreenPos = position;
}

// Moves each symmetry candidate to the nearest surface point and drops those that find none or
// land on another texture set. Kept copies are packed at the front of the array, so only the first
// `kept` entries belong to this dab; later ones may be left from earlier dabs.
int ViewportStrokeDriver::buildSymmetryCopies(const Project& project, const Mesh& mesh,
                                              const std::array<float, 3>& current,
                                              const std::array<float, 3>& previous)
{
    const int count = symmetryCandidates(project.symmetry, mesh, current, previous, candidates);
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const SymmetryCandidate& candidate = candidates[static_cast<size_t>(i)];
        const ClosestHit snapped = host->closestPointOnMesh(candidate.current);
        if (!snapped.found || hitOnAnotherSet(mesh, snapped.subMesh, project.activeTextureSetIndex))
            continue;
        const ClosestHit snappedPrev = host->closestPointOnMesh(candidate.previous);
        SymXform& copy = copies[static_cast<size_t>(kept++)];
        copy.position = snapped.position;
        // Without a surface point for the previous position, the copy's segment shrinks to its
        // current point.
        copy.prevPosition = snappedPrev.found ? snappedPrev.position : snapped.position;
        copy.uv = snapped.uv;
    }
    return kept;
}

// Queues the original first, then its mirrored versions, which differ from it only in position,
// previous position, UV and paintThrough.
void ViewportStrokeDriver::enqueueWithCopies(const PaintOperation& op, int copyCount)
{
    host->enqueueDab(op);
    for (int i = 0; i < copyCount; ++i) {
        const SymXform& copy = copies[static_cast<size_t>(i)];
        PaintOperation mirrored = op;
        mirrored.worldPos = copy.position;
        mirrored.prevWorldPos = copy.prevPosition;
        mirrored.uv = copy.uv;
        mirrored.paintThrough = true;
        host->enqueueDab(mirrored);
    }
}

} // namespace tsln::ui
