/*
 * Turns the dabs placed by the base class into paint operations on the UV square. emitDab maps the
 * widget point to UV, looks up the surface there, applies the brush dynamics, sizes the dab in UV
 * and world units and passes the fanned-out copies to the host's queue. While paint selection is
 * active it takes a shorter path through emitSelectionDab, which writes a plain mask dab. Both
 * paths update the dab history only after queueing, so the next dab's motion is measured from the
 * last one that was really painted.
 */
#include "viewport/stroke/Uv2DStrokeDriver.h"

#include "model/PaintOperation.h"
#include "model/Project.h"
#include "viewport/stroke/DabEmission.h"
#include "viewport/stroke/UvStrokeHost.h"

#include <algorithm>
#include <cmath>

namespace tsln {

namespace {

constexpr float kMinRadiusUv = 0.0005f;
// Upper bound for a neighbour's coordinates, just short of the square's far edge.
constexpr float kLastNeighbourCoordinate = 0.9999f;

// The placement's zoom is the side of the UV square in pixels, so 40 pixels at zoom 800 give 0.05.
// A zoom below 1 is treated as 1, which also avoids a division by zero.
float uvRadiusFor(float sizePx, double zoom)
{
    return std::max(sizePx / std::max(static_cast<float>(zoom), 1.0f), kMinRadiusUv);
}

} // namespace

// The host is not owned and may be null; emitDab and spacingRadiusFor check it, and the private
// helpers rely on emitDab having done so.
Uv2DStrokeDriver::Uv2DStrokeDriver(UvStrokeHost* strokeHost) : host(strokeHost) {}

void Uv2DStrokeDriver::onBeginStroke(QPointF position, float)
{
    hasPreviousDab = hasLastWorldPos = false;
    strokeId = allocateStrokeId();
    accumulatedDistance = 0.0f;
    // Both clocks start together, so the first dab measures its time from the press.
    strokeStartTime = lastDabTime = steadyNowNs();
    lastDabScreenPos = position;
}

float Uv2DStrokeDriver::spacingRadiusFor(float pressure) const
{
    Project* project = host ? host->uvStrokeProject() : nullptr;
    if (!project)
        return config.radius;
    // A brush supplied by the host takes precedence over the project's own; emitDab chooses the
    // same way, so spacing and dab size agree.
    const Brush* brush = host->uvStrokeBrush() ? host->uvStrokeBrush() : &project->brush;
    return dynamicSpacingRadius(*brush, config.radius, pressure, tiltX, tiltY);
}

float Uv2DStrokeDriver::medianSpacing(std::vector<float>& spacings)
{
    if (spacings.empty())
        return 0.0f;
    std::sort(spacings.begin(), spacings.end());
    const size_t n = spacings.size();
    // For an even count the two middle values are averaged: 1, 2, 4, 9 gives 3.
    return n % 2 == 1 ? spacings[n / 2] : 0.5f * (spacings[n / 2 - 1] + spacings[n / 2]);
}

// The median times the UV radius, limited to a tenth of the mesh diagonal: a spacing of 4 and a
// radius of 0.05 give 0.2, cut to 0.15 on a diagonal of 1.5. Without spacings the diagonal stands
// in for the median, and without a usable diagonal the UV radius is returned unchanged.
float Uv2DStrokeDriver::worldRadiusFor(std::vector<float>& spacings, float radiusUV, float meshDiagonal)
{
    const bool capped = meshDiagonal > 0.000001f;
    const float cap = 0.1f * meshDiagonal;
    if (!spacings.empty()) {
        const float radius = medianSpacing(spacings) * radiusUV;
        return capped ? std::min(radius, cap) : radius;
    }
    return capped ? std::min(meshDiagonal * radiusUV, cap) : radiusUV;
}

// Needs res above 0, which emitDab checks first. Looks one texel to each side; a neighbour on
// another UV island may lie far away on the mesh, and the median keeps one such outlier from
// inflating the radius.
float Uv2DStrokeDriver::neighbourWorldRadius(float u, float v, const std::array<float, 3>& world, int res,
                                             float radiusUV) const
{
    const float t = 1.0f / static_cast<float>(res);
    const std::array<std::array<float, 2>, 4> neighbours = {{{u + t, v}, {u - t, v}, {u, v + t}, {u, v - t}}};
    spacingScratch.clear();
    for (const auto& n : neighbours) {
        if (n[0] < 0.0f || n[0] > kLastNeighbourCoordinate || n[1] < 0.0f || n[1] > kLastNeighbourCoordinate)
            continue;
        std::array<float, 3> other{};
        if (!host->sampleSurface(n[0], n[1], other))
            continue;
        const float dx = other[0] - world[0], dy = other[1] - world[1], dz = other[2] - world[2];
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Coinciding points are left out, as they would pull the median towards 0. Multiplying by
        // res turns distance per texel into distance per UV unit: 0.002 at 1024 gives 2.048.
        if (d >= 0.00000001f)
            spacingScratch.push_back(d * static_cast<float>(res));
    }
    return worldRadiusFor(spacingScratch, radiusUV, host->meshDiagonal());
}

// Expects the host and project already checked by emitDab. Pressure and brush dynamics play no
// part here: the size comes straight from the brush and the opacity is full.
void Uv2DStrokeDriver::emitSelectionDab(QPointF position)
{
    Project* project = host->uvStrokeProject();
    const UvPlacement placement = host->uvPlacement();
    const QPointF uv = widgetToUv(placement, position);
    if (!insideUvSquare(uv))
        return;
    std::array<float, 3> world{};
    if (!host->sampleSurface(static_cast<float>(uv.x()), static_cast<float>(uv.y()), world))
        return;
    const Brush& brush = host->uvStrokeBrush() ? *host->uvStrokeBrush() : project->brush;
    const float size = std::max(brush.sizePixels, 1.0f);
    const float radiusUV = uvRadiusFor(size, placement.zoom);

    PaintOperation op;
    op.toMask = true;
    op.channel = -1;
    op.useUvDistance = 1;
    op.uv = {static_cast<float>(uv.x()), static_cast<float>(uv.y())};
    op.radiusUV = radiusUV;
    op.radius3D = radiusUV;
    op.worldPos = world;
    op.prevWorldPos = world;
    op.radiusPx = size;
    // The mask value carries the direction: 1 adds to the selection, 0 takes away from it.
    const float value = host->paintSelectSubtracts() ? 0.0f : 1.0f;
    op.color = {value, value, value, 1.0f};
    op.hardness = std::clamp(brush.hardness, 0.0f, 1.0f);
    op.opacity = 1.0f;
    op.falloff = static_cast<int32_t>(brush.falloffPreset);
    op.doMasking = true;
    op.erase = false;
    op.smudgeStrength = 1.0f;
    op.smoothRadius = 2;
    op.smoothStrength = 1.0f;
    op.strokeId = strokeId;
    host->enqueueDab(op);

    // lastWorldPos is not recorded on this path, which is why emitDab tests hasLastWorldPos
    // separately.
    hasPreviousDab = true;
    lastDabScreenPos = position;
    lastDabTime = steadyNowNs();
}

void Uv2DStrokeDriver::emitDab(QPointF position, float pressure)
{
    Project* project = host ? host->uvStrokeProject() : nullptr;
    if (!project)
        return;
    const int64_t now = steadyNowNs();
    const DabMotion motion = dabMotion(hasPreviousDab, position, lastDabScreenPos, now, lastDabTime,
                                       accumulatedDistance, fadeLength);
    // Tested before the target is resolved, so selecting works without an active texture set or a
    // paintable layer.
    if (host->paintSelectActive()) {
        emitSelectionDab(position);
        return;
    }

    TextureSet* set = project->activeTextureSet();
    DabTarget target;
    if (!set || !strokeDabTarget(*set, strokeTarget, target))
        return;
    const Channel* activeChannel = set->activeChannel();

    const UvPlacement placement = host->uvPlacement();
    const QPointF uvPoint = widgetToUv(placement, position);
    if (!insideUvSquare(uvPoint))
        return;
    const float u = static_cast<float>(uvPoint.x()), v = static_cast<float>(uvPoint.y());
    std::array<float, 3> world{};
    if (!host->sampleSurface(u, v, world))
        return;

    const Brush& brush = host->uvStrokeBrush() ? *host->uvStrokeBrush() : project->brush;
    const float p = std::clamp(pressure, 0.0f, 1.0f);
    const DabDynamics dyn =
        evaluateDabDynamics(brush, p, dabSensorInputs(position, tiltX, tiltY, motion, now - strokeStartTime));

    const float sizePx = dyn.size * (brush.sizePixels > 1.0f ? brush.sizePixels : 1.0f);
    const float hardness = std::clamp(brush.hardness, 0.0f, 1.0f);
    // The factors multiply, so opacity 0.8, flow 0.5 and pressure 0.5 with neutral dynamics give
    // 0.2.
    const float opacity = std::clamp(brush.opacity * brush.flow * p * dyn.opacity * dyn.flow, 0.0f, 1.0f);
    // Dynamics can shrink a dab below one pixel, and such a dab is dropped; the negated test drops
    // NaN too.
    if (!(sizePx >= 1.0f))
        return;
    const int res = host->gbufferResolution();
    if (res <= 0)
        return;
    const float radiusUV = uvRadiusFor(sizePx, placement.zoom);
    const float worldRadius = neighbourWorldRadius(u, v, world, res, radiusUV);

    PaintOperation op;
    op.layerId = target.layerId;
    op.channel = set->activeChannelIndex;
    op.channelKind = activeChannel->kind;
    op.toMask = target.toMask;
    op.maskEntryId = target.maskEntryId;
    op.useUvDistance = 1;
    op.uv = {u, v};
    op.radiusUV = radiusUV;
    op.worldPos = world;
    op.hasPrevWorldPos = hasPreviousDab;
    // Falls back to the current point, giving a segment of zero length, on the first dab or after
    // a selection dab.
    op.prevWorldPos = hasPreviousDab && hasLastWorldPos ? lastWorldPos : world;
    op.radius3D = worldRadius;
    op.radiusPx = std::max(brush.sizePixels, 1.0f);
    op.hardness = hardness;
    op.opacity = opacity;
    op.falloff = static_cast<int32_t>(brush.falloffPreset);
    applyStrokeSettings(config, op);
    // Assigned after applyStrokeSettings so that this value stands whatever the config carries.
    op.smudgeStrength = 1.0f;
    op.rotation = brush.rotation;
    op.strokeId = strokeId;

    fanOutDab(brush, op, *set, fanoutKinds, fanoutIndices,
              [this](const PaintOperation& copy) { host->enqueueDab(copy); });

    lastWorldPos = world;
    hasLastWorldPos = true;
    // The first dab has no predecessor, so it adds no length to the stroke.
    if (hasPreviousDab)
        accumulatedDistance += motion.stepLen;
    hasPreviousDab = true;
    lastDabScreenPos = position;
    lastDabTime = now;
}

} // namespace tsln
