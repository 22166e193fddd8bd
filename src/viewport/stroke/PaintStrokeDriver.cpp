/*
 * Pointer samples pass from addSample to feedSample, which averages them in a ring, pulls the
 * average through the stabiliser and hands the shaped result to walkSpacing, where dabs are placed
 * and given to the subclass's emitDab. Airbrush ticks join the same path at feedSample.
 * beginStroke has to come first, as samples are dropped while no stroke is active; endStroke or
 * cancelStroke closes the stroke and stops the timer. The last dab's position and pressure carry
 * over between samples, so the spacing runs on across them.
 */
#include "viewport/stroke/PaintStrokeDriver.h"

#include "model/Brush.h"
#include "model/Project.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace tsln::ui {

namespace {

std::atomic<std::uint32_t>& strokeIdCounter()
{
    static std::atomic<std::uint32_t> counter{0};
    return counter;
}

std::uint32_t seedFromDevice()
{
    std::random_device device("default");
    return device();
}

// Squares in double and narrows only the root: a difference of 1e20 would overflow float when
// squared.
float distanceBetween(QPointF a, QPointF b)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

} // namespace

PaintStrokeDriver::PaintStrokeDriver() : random(seedFromDevice())
{
    airbrushTimer.setSingleShot(false);
    // The connection has no context object, but it ends with its sender airbrushTimer, a member,
    // so the captured this cannot outlive the driver.
    QObject::connect(&airbrushTimer, &QTimer::timeout, [this] { onAirbrushTick(); });
}

PaintStrokeDriver::~PaintStrokeDriver() = default;

void PaintStrokeDriver::setConfig(const StrokeConfig& newConfig)
{
    config = newConfig;
}

std::uint32_t PaintStrokeDriver::allocateStrokeId()
{
    // fetch_add returns the value before the addition, hence the + 1. Relaxed order is enough
    // because the ids only have to be distinct; no other data is published through the counter.
    return strokeIdCounter().fetch_add(1, std::memory_order_relaxed) + 1;
}

void PaintStrokeDriver::raiseStrokeIdsPast(std::uint32_t id)
{
    if (id == std::numeric_limits<std::uint32_t>::max())
        return;
    std::atomic<std::uint32_t>& counter = strokeIdCounter();
    std::uint32_t current = counter.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the loop also ends when another thread has already
    // brought the counter to id or beyond. With the counter at 5 and id 12, the next allocated id
    // is 13.
    while (current < id && !counter.compare_exchange_weak(current, id, std::memory_order_relaxed)) {
    }
}

void PaintStrokeDriver::raiseStrokeIdsPastProject(const Project& project)
{
    // Stays 0 when no strokes are stored, which leaves the counter as it is.
    std::uint32_t largest = 0;
    for (const TextureSet& set : project.textureSets) {
        set.layerStack.forEachLayerConst(
            [&](const Layer& layer, int) {
                for (const StrokeRecord& record : layer.strokes)
                    largest = std::max(largest, record.strokeId);
            },
            true);
    }
    raiseStrokeIdsPast(largest);
}

void PaintStrokeDriver::onBeginStroke(QPointF, float) {}

void PaintStrokeDriver::onEndStroke() {}

// The base version ignores pressure; an override that uses it makes the step vary along the
// stroke.
float PaintStrokeDriver::spacingRadiusFor(float) const
{
    return config.radius;
}

void PaintStrokeDriver::beginStroke(QPointF position, float pressure)
{
    active = true;
    capWarned = false;
    lastDabPosition = position;
    const float p = applyPressureCurve(pressure);
    // The old samples stay in the array; a zero count is what keeps them out of the next average.
    ringWriteIndex = ringCount = 0;
    hasLatestSample = false;
    lastDabPressure = p;
    stabilisedPosition = position;
    stabilisedPressure = lastRawPressure = p;
    // The hook runs before the first dab so that a subclass can set up what its emitDab reads,
    // such as a new stroke id. That first dab skips jitter and lands on the press point.
    onBeginStroke(position, p);
    emitDab(position, p);
    if (config.airbrush && config.airbrushInterval > 0.0f) {
        // Clamped before the conversion: a huge interval from a settings file must not overflow.
        const double ms = std::trunc(static_cast<double>(config.airbrushInterval) * 1000.0 + 0.5);
        airbrushTimer.start(static_cast<int>(std::clamp(ms, 1.0, 1.0e9)));
    } else {
        airbrushTimer.stop(); // a stroke restarted without the airbrush must not keep its ticks
    }
}

void PaintStrokeDriver::addSample(QPointF position, float pressure)
{
    if (!active)
        return;
    // A sample at an infinite or undefined position would poison the average for a whole window.
    if (!std::isfinite(position.x()) || !std::isfinite(position.y()))
        return;
    // Kept unsmoothed, as the point endStroke walks to.
    latestSample = PaintSample{position, pressure};
    hasLatestSample = true;
    feedSample(position, pressure);
}

void PaintStrokeDriver::feedSample(QPointF position, float pressure)
{
    const int n = std::clamp(config.smoothingWindow, 1, kRingSize);
    const float raw = std::max(pressure, config.pressureFloor);
    lastRawPressure = raw;
    // A smaller window than the last sample's may leave the write index past its end.
    if (ringWriteIndex >= n)
        ringWriteIndex = 0;
    samples[static_cast<std::size_t>(ringWriteIndex)] = PaintSample{position, raw};
    ringWriteIndex = (ringWriteIndex + 1) % n;
    ringCount = std::min(ringCount + 1, n);

    // Pressure is averaged and stabilised raw and goes through the curve only afterwards. A sample
    // the stabiliser rejects places no dab but stays in the ring and still weighs on the following
    // averages.
    PaintSample s = computeAveragedSample();
    if (!applyStabilizer(s))
        return;
    walkSpacing(s.position, applyPressureCurve(s.pressure));
}

void PaintStrokeDriver::endStroke()
{
    // The average trails the pointer by half the window and the stabiliser by its lag; without this
    // walk the stroke would stop that far short of the release point.
    if (active && hasLatestSample)
        walkSpacing(latestSample.position,
                    applyPressureCurve(std::max(latestSample.pressure, config.pressureFloor)));
    cancelStroke();
}

void PaintStrokeDriver::cancelStroke()
{
    if (airbrushTimer.isActive())
        airbrushTimer.stop();
    // Runs before active is cleared, and also when no stroke was active, so an override must cope
    // with a call that has no stroke behind it.
    onEndStroke();
    active = false;
    hasLatestSample = false;
    ringWriteIndex = ringCount = 0;
}

PaintSample PaintStrokeDriver::computeAveragedSample() const
{
    if (ringCount < 1)
        return PaintSample{QPointF(0.0, 0.0), 1.0f};
    double x = 0.0;
    double y = 0.0;
    double p = 0.0;
    // A mean does not depend on order, so the ring is read from slot 0 rather than from its oldest
    // entry.
    for (int i = 0; i < ringCount; ++i) {
        const PaintSample& s = samples[static_cast<std::size_t>(i)];
        x += s.position.x();
        y += s.position.y();
        p += s.pressure;
    }
    return PaintSample{QPointF(x / ringCount, y / ringCount), static_cast<float>(p / ringCount)};
}

bool PaintStrokeDriver::applyStabilizer(PaintSample& s)
{
    const float k = config.stabilizerStrength;
    // Written as a negated comparison so that NaN also counts as off. The stabilised point still
    // follows the samples, because airbrush ticks read it and a later change of strength starts
    // from it.
    if (!(k > 0.0f)) {
        stabilisedPosition = s.position;
        stabilisedPressure = s.pressure;
        return true;
    }
    const float radius = config.stabilizerRadius;
    if (radius > 0.0f) {
        const float dx = static_cast<float>(s.position.x() - stabilisedPosition.x());
        // Inside the dead zone the stabilised point stays put, so slow movement adds up until it
        // leaves the zone. With radius 10, an offset of (6, 6) gives 72 < 100 and is rejected.
        const float dy = static_cast<float>(s.position.y() - stabilisedPosition.y());
        if (dx * dx + dy * dy < radius * radius)
            return false;
    }
    // Capped below 1, since at full weight the point would never move. At strength 0.75, a
    // previous x of 0 and a sample at 8 give 2.
    const float kk = std::min(k, 0.999f);
    s.pressure = kk * stabilisedPressure + (1.0f - kk) * s.pressure;
    const double kd = kk;
    s.position = QPointF(kd * stabilisedPosition.x() + (1.0 - kd) * s.position.x(),
                         kd * stabilisedPosition.y() + (1.0 - kd) * s.position.y());
    stabilisedPosition = s.position;
    stabilisedPressure = s.pressure;
    return true;
}

float PaintStrokeDriver::applyPressureCurve(float pressure) const
{
    return shapeStrokePressure(pressure, config.pressureThresholdMax, config.pressureSoftness,
                               config.pressureFloor);
}

float PaintStrokeDriver::spacingStep(float pressure, float factor) const
{
    const float r = spacingRadiusFor(pressure);
    // The inner floor covers tiny radii; the outer one keeps the step at a pixel or more, so each
    // pass of the walk makes progress. Radius 3 at 10 percent gives 0.6, raised to 1.
    return std::max(std::max(r, 1.0f) * factor, 1.0f);
}

void PaintStrokeDriver::walkSpacing(QPointF target, float targetPressure)
{
    // Dividing by 50 makes the percentage one of the diameter: radius 32 at 10 percent gives a
    // step of 6.4 pixels. A target 20 pixels away then gets dabs at 6.4, 12.8 and 19.2, and the
    // remaining 0.8 counts towards the next sample.
    const float factor = static_cast<float>(std::clamp(config.spacingPercent, 1, 100)) / 50.0f;
    float d = distanceBetween(lastDabPosition, target);
    float step = spacingStep(lastDabPressure, factor);
    int emitted = 0;
    while (d >= step) {
        if (emitted == kMaxDabsPerSample) {
            if (!capWarned) {
                qWarning("PaintStrokeDriver: a sample %.1f px past the last dab at a step of %g px; "
                         "skipping the rest of the segment after %d dabs.",
                         static_cast<double>(d), static_cast<double>(step), kMaxDabsPerSample);
                capWarned = true;
            }
            // Moving the last dab to the target drops the skipped part for good; otherwise the
            // next sample would take it up again.
            lastDabPosition = target;
            lastDabPressure = std::max(targetPressure, config.pressureFloor);
            return;
        }
        const double t = static_cast<double>(step) / static_cast<double>(d);
        const QPointF position = lastDabPosition + t * (target - lastDabPosition);
        const float tf = static_cast<float>(t);
        const float pressure = std::max((1.0f - tf) * lastDabPressure + tf * targetPressure, config.pressureFloor);
        emitDab(jitter(position), pressure);
        ++emitted;
        // The unscattered position is stored, so scatter cannot bend the path or change the
        // spacing.
        lastDabPosition = position;
        lastDabPressure = pressure;
        d = distanceBetween(lastDabPosition, target);
        step = spacingStep(pressure, factor);
    }
}

QPointF PaintStrokeDriver::jitter(QPointF position)
{
    const float a = config.scatter;
    // Returns before any draw, so a stroke without scatter leaves the engine's state untouched.
    if (!(a > 0.0f))
        return position;
    float jx = 0.0f;
    float jy = 0.0f;
    if (config.scatterDistribution == 1) {
        std::normal_distribution<float> normal(0.0f, 0.4f);
        jx = std::clamp(normal(random), -1.0f, 1.0f);
        jy = std::clamp(normal(random), -1.0f, 1.0f);
    } else {
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        // Rejection sampling: points of the square outside the unit disc are drawn again, which
        // keeps the spread even in all directions. The limit bounds the loop; after 16 misses the
        // last point is used.
        for (int attempt = 0; attempt < 16; ++attempt) {
            jx = uniform(random);
            jy = uniform(random);
            if (jx * jx + jy * jy <= 1.0f)
                break;
        }
    }
    if (config.scatterAxis == 1)
        jy = 0.0f;
    else if (config.scatterAxis == 2)
        jx = 0.0f;
    // The offset is a fraction of the diameter: scatter 0.5 at radius 32 moves a dab by up to 32
    // pixels along an axis.
    const double scale = static_cast<double>(a) * 2.0 * static_cast<double>(config.radius);
    return position + QPointF(jx * scale, jy * scale);
}

void PaintStrokeDriver::onAirbrushTick()
{
    // Calls feedSample directly, so latestSample still holds the pointer's own last position for
    // endStroke.
    if (active)
        feedSample(stabilisedPosition, lastRawPressure);
}

} // namespace tsln::ui
