#pragma once

#include <QPointF>
#include <QTimer>

#include <array>
#include <cstdint>
#include <random>

namespace tsln {
class Project;
}

namespace tsln::ui {

// One pointer sample of a stroke.
struct PaintSample
{
    QPointF position; // widget pixels, y down
    float pressure = 1.0f; // 0..1 (1 for a mouse)
};

// Per-stroke settings, copied whole into the driver. The driver reads `radius` to `airbrushInterval`
// and `pressureFloor`; the fields from `doMasking` to `smudgeMixMode` pass through to the emitters.
struct StrokeConfig
{
    float radius = 32.0f; // screen pixels; base of the spacing step and of the scatter offset
    std::int32_t spacingPercent = 10; // used clamped to 1..100
    std::int32_t smoothingWindow = 4; // samples averaged, used clamped to 1..64
    float stabilizerRadius = 0.0f; // dead zone in pixels; 0 = none
    float stabilizerStrength = 0.0f; // weight of the previous stabilised point; 0 = off
    float pressureThresholdMax = 1.0f;
    float pressureSoftness = 0.0f; // -1..1, 0 = linear
    float scatter = 0.0f; // fraction of twice the radius
    std::int32_t scatterAxis = 0; // 0 both, 1 X only, 2 Y only
    std::int32_t scatterDistribution = 0; // 0 uniform in a disc, 1 Gaussian
    bool airbrush = false;
    float airbrushInterval = 0.1f; // seconds
    bool doMasking = true;
    bool erase = false;
    bool fill = false;
    bool smooth = false;
    std::int32_t smoothRadius = 2;
    float smoothRadiusRel = 0.0f;
    float smoothStrength = 1.0f;
    bool smudge = false;
    bool smudgeCarry = false;
    float smudgeStrength = 1.0f;
    std::int32_t smudgeMixMode = 0;
    float pressureFloor = 0.0002f;
};

// Turns the pointer samples of one stroke into evenly spaced dabs: averages the latest samples,
// stabilises them, shapes the pressure, walks the path in steps tied to the brush radius and
// scatters each step. Subclasses decide what a dab is. Not a Qt object; GUI thread only.
class PaintStrokeDriver
{
public:
    // One sample never produces more dabs than this; the rest of its segment is skipped, so a bogus
    // tablet coordinate cannot hold up the view.
    static constexpr int kMaxDabsPerSample = 65536;
    static constexpr int kRingSize = 64;

    PaintStrokeDriver();
    virtual ~PaintStrokeDriver();
    PaintStrokeDriver(const PaintStrokeDriver&) = delete;
    PaintStrokeDriver& operator=(const PaintStrokeDriver&) = delete;

    void setConfig(const StrokeConfig& config);
    const StrokeConfig& strokeConfig() const { return config; }

    void beginStroke(QPointF position, float pressure);
    void addSample(QPointF position, float pressure);
    // The release: the averaged path catches up with the latest sample, walked with the usual
    // spacing, so the stroke ends under the pointer; then the stroke ends.
    void endStroke();
    // Ends the stroke where its dabs are, without catching up (an interrupted stroke).
    void cancelStroke();
    bool isActive() const { return active; }

    // Process-wide stroke ids: 1, 2, 3, ... shared by every driver.
    static std::uint32_t allocateStrokeId();
    // Makes later ids larger than `id` (ids already stored in a document). Does nothing when the
    // counter is already there, or for the largest id, past which the counter would wrap.
    static void raiseStrokeIdsPast(std::uint32_t id);
    // The same past the largest stroke id stored in any layer of the project (after it was opened
    // or had layers added from a file).
    static void raiseStrokeIdsPastProject(const Project& project);

    // The scatter engine, exposed so that tests can seed it and see whether it was drawn from.
    const std::mt19937& randomEngine() const { return random; }
    void setRandomEngine(const std::mt19937& engine) { random = engine; }

    // Pen tilt of the latest tablet sample (-1..1), written by the owning view.
    float tiltX = 0.0f;
    float tiltY = 0.0f;

protected:
    virtual void emitDab(QPointF position, float pressure) = 0;
    virtual void onBeginStroke(QPointF position, float pressure);
    virtual void onEndStroke();
    virtual float spacingRadiusFor(float pressure) const;

    PaintSample computeAveragedSample() const;
    bool applyStabilizer(PaintSample& sample);
    float applyPressureCurve(float pressure) const;
    void walkSpacing(QPointF target, float targetPressure);
    QPointF jitter(QPointF position);
    void onAirbrushTick();
    bool airbrushTimerActive() const { return airbrushTimer.isActive(); }

    StrokeConfig config;

private:
    float spacingStep(float pressure, float factor) const;
    // One sample through the averaging ring, the stabiliser and the spacing walk.
    void feedSample(QPointF position, float pressure);

    bool active = false;
    QPointF lastDabPosition;
    float lastDabPressure = 1.0f;
    std::array<PaintSample, kRingSize> samples{};
    std::int32_t ringWriteIndex = 0;
    std::int32_t ringCount = 0;
    QPointF stabilisedPosition;
    float stabilisedPressure = 1.0f;
    float lastRawPressure = 1.0f;
    // The latest pointer sample of the stroke (airbrush ticks are not pointer samples).
    PaintSample latestSample;
    bool hasLatestSample = false;
    bool capWarned = false;
    QTimer airbrushTimer;
    std::mt19937 random;
};

} // namespace tsln::ui
