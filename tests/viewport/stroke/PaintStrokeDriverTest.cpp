#include "viewport/stroke/PaintStrokeDriver.h"

#include "support/LogCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace tsln::ui {
namespace {

struct Dab
{
    double x;
    double y;
    float pressure;
};

// Records every dab instead of painting it.
class RecordingDriver : public PaintStrokeDriver
{
public:
    std::vector<Dab> dabs;
    int begins = 0;
    int ends = 0;

    using PaintStrokeDriver::applyPressureCurve;
    bool airbrushRunning() const { return airbrushTimerActive(); }

protected:
    void emitDab(QPointF position, float pressure) override { dabs.push_back({position.x(), position.y(), pressure}); }
    void onBeginStroke(QPointF, float) override { ++begins; }
    void onEndStroke() override { ++ends; }
};

struct Move
{
    double x;
    double y;
    float pressure;
};

// Runs one stroke: press at the first entry, moves for the rest, release.
std::vector<Dab> runStroke(const StrokeConfig& config, const std::vector<Move>& moves)
{
    RecordingDriver driver;
    driver.setConfig(config);
    driver.beginStroke(QPointF(moves.front().x, moves.front().y), moves.front().pressure);
    for (std::size_t i = 1; i < moves.size(); ++i)
        driver.addSample(QPointF(moves[i].x, moves[i].y), moves[i].pressure);
    driver.endStroke();
    return driver.dabs;
}

StrokeConfig plainConfig()
{
    StrokeConfig c;
    c.smoothingWindow = 1;
    c.radius = 10.0f;
    c.spacingPercent = 25; // step = radius * 0.5 = 5 px
    return c;
}

void expectSameDabs(const std::vector<Dab>& a, const std::vector<Dab>& b, const char* what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_DOUBLE_EQ(a[i].x, b[i].x) << what << " dab " << i;
        EXPECT_DOUBLE_EQ(a[i].y, b[i].y) << what << " dab " << i;
        EXPECT_FLOAT_EQ(a[i].pressure, b[i].pressure) << what << " dab " << i;
    }
}

TEST(PaintStrokeDriverTest, PressAndReleaseGiveOneDabAtThePressPointWithCurvedPressure)
{
    StrokeConfig config = plainConfig();
    config.pressureSoftness = -1.0f; // exponent 4
    RecordingDriver driver;
    driver.setConfig(config);
    driver.beginStroke(QPointF(12.5, 7.25), 0.5f);
    driver.endStroke();
    ASSERT_EQ(driver.dabs.size(), 1u);
    EXPECT_DOUBLE_EQ(driver.dabs[0].x, 12.5);
    EXPECT_DOUBLE_EQ(driver.dabs[0].y, 7.25);
    EXPECT_NEAR(driver.dabs[0].pressure, 0.0625f, 1e-6f);
    EXPECT_EQ(driver.begins, 1);
    EXPECT_EQ(driver.ends, 1);

    // Outside a stroke samples are ignored.
    driver.addSample(QPointF(500, 500), 1.0f);
    EXPECT_EQ(driver.dabs.size(), 1u);
}

TEST(PaintStrokeDriverTest, LongMoveGivesDabsAtMultiplesOfTheStepWithLinearPressure)
{
    // A diagonal move of length 37 from (3, 4): dabs at 5, 10, ..., 35 px along it.
    const double len = 37.0;
    const double ux = 0.6;
    const double uy = 0.8;
    const std::vector<Dab> dabs = runStroke(plainConfig(), {{3, 4, 0.2f}, {3 + ux * len, 4 + uy * len, 0.9f}});
    ASSERT_EQ(dabs.size(), 8u);
    for (int k = 1; k <= 7; ++k) {
        const Dab& d = dabs[static_cast<std::size_t>(k)];
        EXPECT_NEAR(d.x, 3 + ux * 5.0 * k, 1e-4) << k;
        EXPECT_NEAR(d.y, 4 + uy * 5.0 * k, 1e-4) << k;
        EXPECT_NEAR(d.pressure, 0.2 + (0.9 - 0.2) * 5.0 * k / len, 1e-5) << k;
    }
}

TEST(PaintStrokeDriverTest, ShortMovesCarryTheirDistanceOver)
{
    // Moves of 2 px each: nothing until the walk reaches one step (5 px) past the last dab.
    const std::vector<Dab> dabs = runStroke(plainConfig(), {{0, 0, 1}, {2, 0, 1}, {4, 0, 1}, {6, 0, 1}, {8, 0, 1}, {11, 0, 1}});
    ASSERT_EQ(dabs.size(), 3u);
    EXPECT_NEAR(dabs[1].x, 5.0, 1e-9);
    EXPECT_NEAR(dabs[2].x, 10.0, 1e-9);
}

TEST(PaintStrokeDriverTest, OutOfRangeSettingsBehaveAsTheirClampedValues)
{
    // A widening spiral of 150 samples: longer than the largest window, with varying pressure.
    std::vector<Move> wobbly;
    for (int k = 0; k < 150; ++k)
        wobbly.push_back({300.0 + 4.0 * k * std::cos(0.3 * k), 300.0 + 4.0 * k * std::sin(0.3 * k),
                          0.5f + 0.4f * static_cast<float>(std::sin(0.7 * k))});
    struct Case
    {
        const char* what;
        std::function<void(StrokeConfig&)> given;
        std::function<void(StrokeConfig&)> same;
        float radius = 100.0f; // large enough that spacing 0 and 1 would step differently unclamped
    };
    const std::vector<Case> cases = {
        {"spacing 0 as 1", [](StrokeConfig& c) { c.spacingPercent = 0; }, [](StrokeConfig& c) { c.spacingPercent = 1; }},
        {"spacing 250 as 100", [](StrokeConfig& c) { c.spacingPercent = 250; }, [](StrokeConfig& c) { c.spacingPercent = 100; }},
        {"window 0 as 1", [](StrokeConfig& c) { c.smoothingWindow = 0; }, [](StrokeConfig& c) { c.smoothingWindow = 1; }},
        {"window 100 as 64", [](StrokeConfig& c) { c.smoothingWindow = 100; }, [](StrokeConfig& c) { c.smoothingWindow = 64; },
         1.0f},
        {"stabiliser strength 1 as 0.999",
         [](StrokeConfig& c) { c.stabilizerStrength = 1.0f; }, [](StrokeConfig& c) { c.stabilizerStrength = 0.999f; },
         1.0f},
        {"dead zone ignored without strength",
         [](StrokeConfig& c) { c.stabilizerRadius = 50.0f; }, [](StrokeConfig& c) { c.stabilizerRadius = 0.0f; }},
    };
    for (const Case& c : cases) {
        StrokeConfig a = plainConfig();
        a.radius = c.radius;
        a.smoothingWindow = 3;
        StrokeConfig b = a;
        c.given(a);
        c.same(b);
        const std::vector<Dab> dabsA = runStroke(a, wobbly);
        expectSameDabs(dabsA, runStroke(b, wobbly), c.what);
        EXPECT_GT(dabsA.size(), 1u) << c.what;
    }
    // The window cases must not pass just because windows make no difference.
    StrokeConfig one = plainConfig();
    StrokeConfig many = plainConfig();
    many.smoothingWindow = 64;
    EXPECT_NE(runStroke(one, wobbly).size(), runStroke(many, wobbly).size());
}

// The averaged (and stabilised) path trails the pointer while the stroke runs; the release walks it on
// to the last sample with the usual spacing, so the last dab lies less than one step before the release
// point and every dab after the press lies one step from the one before. An interrupted stroke does
// not catch up.
TEST(PaintStrokeDriverTest, ReleaseCatchesUpWithTheLastSampleAtTheUsualSpacing)
{
    struct Case
    {
        const char* what;
        int window;
        float stabiliser, deadZone;
        double sampleStep; // pixels between samples, along x from the press at 0
        int samples;
        bool lagsWhileRunning;
    };
    const Case cases[] = {
        {"window of 4, a fast pointer", 4, 0.0f, 0.0f, 40.0, 10, true},
        {"window of 16", 16, 0.0f, 0.0f, 12.0, 30, true},
        {"stabiliser with a dead zone", 4, 0.8f, 8.0f, 10.0, 30, true},
        {"a straight line: a sample every two pixels", 4, 0.0f, 0.0f, 2.0, 151, false},
        {"window of 1: nothing to catch up", 1, 0.0f, 0.0f, 7.0, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StrokeConfig config = plainConfig(); // step 5 px
        config.smoothingWindow = c.window;
        config.stabilizerStrength = c.stabiliser;
        config.stabilizerRadius = c.deadZone;
        RecordingDriver driver;
        driver.setConfig(config);
        driver.beginStroke(QPointF(0, 20), 1.0f);
        for (int i = 1; i <= c.samples; ++i)
            driver.addSample(QPointF(c.sampleStep * i, 20), 1.0f);
        const double release = c.sampleStep * c.samples;
        ASSERT_FALSE(driver.dabs.empty());
        if (c.lagsWhileRunning) {
            EXPECT_GT(release - driver.dabs.back().x, 10.0) << "the averaging still trails while the stroke runs";
        }
        driver.endStroke();
        EXPECT_FALSE(driver.isActive());
        const Dab& last = driver.dabs.back();
        EXPECT_LE(last.x, release + 1e-9);
        EXPECT_LT(release - last.x, 5.0) << "the stroke ends under the pointer";
        for (std::size_t k = 1; k < driver.dabs.size(); ++k) {
            EXPECT_NEAR(driver.dabs[k].x - driver.dabs[k - 1].x, 5.0, 1e-6) << k;
            EXPECT_EQ(driver.dabs[k].y, 20.0) << k;
        }
    }

    // A cancel stops where the dabs are.
    RecordingDriver driver;
    StrokeConfig config = plainConfig();
    config.smoothingWindow = 4;
    driver.setConfig(config);
    driver.beginStroke(QPointF(0, 0), 1.0f);
    for (int i = 1; i <= 10; ++i)
        driver.addSample(QPointF(40.0 * i, 0), 1.0f);
    const std::size_t dabs = driver.dabs.size();
    driver.cancelStroke();
    EXPECT_FALSE(driver.isActive());
    EXPECT_EQ(driver.dabs.size(), dabs);
    EXPECT_EQ(driver.ends, 1);
    driver.endStroke(); // ending an ended stroke adds nothing
    EXPECT_EQ(driver.dabs.size(), dabs);
}

TEST(PaintStrokeDriverTest, PressureCurveMapsThresholdAndFloor)
{
    struct Case
    {
        float threshold;
        float raw;
        float expected;
    };
    const std::vector<Case> cases = {
        {0.5f, 0.25f, 0.5f}, {0.5f, 0.5f, 1.0f}, {0.5f, 0.8f, 1.0f}, {1.0f, 0.0f, 0.0002f},
        {1.0f, 0.4f, 0.4f},  {0.0f, 0.4f, 0.4f}, // a threshold of 0 divides by nothing
    };
    for (const Case& c : cases) {
        StrokeConfig config = plainConfig();
        config.pressureThresholdMax = c.threshold;
        RecordingDriver driver;
        driver.setConfig(config);
        EXPECT_NEAR(driver.applyPressureCurve(c.raw), c.expected, 1e-6f) << c.threshold << " " << c.raw;
    }

    // A zero-pressure sample is floored before averaging and again after the curve.
    const std::vector<Dab> dabs = runStroke(plainConfig(), {{0, 0, 0.0f}, {20, 0, 0.0f}});
    ASSERT_EQ(dabs.size(), 5u);
    for (const Dab& d : dabs)
        EXPECT_FLOAT_EQ(d.pressure, 0.0002f);
}

TEST(PaintStrokeDriverTest, StabiliserDeadZoneHoldsThePointAndSmoothingFollows)
{
    StrokeConfig config = plainConfig();
    config.stabilizerStrength = 0.5f;
    config.stabilizerRadius = 8.0f;
    RecordingDriver driver;
    driver.setConfig(config);
    driver.beginStroke(QPointF(0, 0), 1.0f);
    // All within 8 px of the press point: nothing moves, so the stabilised point stays at the origin.
    driver.addSample(QPointF(7, 0), 1.0f);
    driver.addSample(QPointF(0, 7.9), 1.0f);
    driver.addSample(QPointF(-5, 5), 1.0f);
    EXPECT_EQ(driver.dabs.size(), 1u);
    // 40 px out: halfway from the held origin gives 20, so dabs at 5, 10, 15, 20.
    driver.addSample(QPointF(40, 0), 1.0f);
    ASSERT_EQ(driver.dabs.size(), 5u);
    EXPECT_NEAR(driver.dabs.back().x, 20.0, 1e-9);
    // The stabilised point is now at 20: a sample at 27 is inside the dead zone again.
    driver.addSample(QPointF(27, 0), 1.0f);
    EXPECT_EQ(driver.dabs.size(), 5u);
    // At 36 it moves to 28 (one more dab at 25).
    driver.addSample(QPointF(36, 0), 1.0f);
    ASSERT_EQ(driver.dabs.size(), 6u);
    EXPECT_NEAR(driver.dabs.back().x, 25.0, 1e-9);
    driver.endStroke();
}

TEST(PaintStrokeDriverTest, ScatterDrawsOnlyWhenAskedAndKeepsItsAxis)
{
    const std::vector<QPointF> path = {QPointF(10, 20), QPointF(60, 20), QPointF(200, 20)};
    struct Case
    {
        float scatter;
        int axis;
        int distribution;
    };
    const std::vector<Case> cases = {{0.0f, 0, 0}, {0.0f, 0, 1}, {0.5f, 0, 0}, {0.5f, 1, 0}, {0.5f, 2, 1}, {1.0f, 0, 1}};
    for (const Case& c : cases) {
        StrokeConfig config = plainConfig();
        config.scatter = c.scatter;
        config.scatterAxis = c.axis;
        config.scatterDistribution = c.distribution;
        RecordingDriver driver;
        driver.setConfig(config);
        driver.setRandomEngine(std::mt19937(1234u));
        driver.beginStroke(path[0], 1.0f);
        for (std::size_t i = 1; i < path.size(); ++i)
            driver.addSample(path[i], 1.0f);
        driver.endStroke();
        const bool untouched = driver.randomEngine() == std::mt19937(1234u);
        EXPECT_EQ(untouched, c.scatter == 0.0f) << c.scatter;

        // Unscattered dabs lie at 10 + 5k on y = 20; the scatter stays within scatter * 2 * radius.
        ASSERT_EQ(driver.dabs.size(), 39u);
        const double reach = c.scatter * 2.0 * config.radius;
        bool moved = false;
        for (std::size_t k = 0; k < driver.dabs.size(); ++k) {
            const double dx = driver.dabs[k].x - (10.0 + 5.0 * static_cast<double>(k));
            const double dy = driver.dabs[k].y - 20.0;
            EXPECT_LE(std::hypot(dx, dy), reach * std::sqrt(2.0) + 1e-9) << k;
            if (c.distribution == 0) {
                EXPECT_LE(std::hypot(dx, dy), reach + 1e-4) << k;
            }
            if (c.axis == 1) {
                EXPECT_EQ(dy, 0.0) << k;
            }
            if (c.axis == 2) {
                EXPECT_NEAR(dx, 0.0, 1e-9) << k;
            }
            moved = moved || dx != 0.0 || dy != 0.0;
        }
        EXPECT_EQ(moved, c.scatter > 0.0f);
        // The first dab lies on the press point, never scattered.
        EXPECT_EQ(driver.dabs[0].x, 10.0);
        EXPECT_EQ(driver.dabs[0].y, 20.0);
    }
}

TEST(PaintStrokeDriverTest, AirbrushTicksFeedTheStrokeUntilItEnds)
{
    StrokeConfig config = plainConfig();
    config.smoothingWindow = 2;
    config.radius = 1.0f; // step 1 px at 25 %
    config.airbrush = true;
    config.airbrushInterval = 0.004f;
    RecordingDriver driver;
    driver.setConfig(config);
    driver.beginStroke(QPointF(0, 0), 1.0f);
    driver.addSample(QPointF(0, 0), 1.0f);
    driver.addSample(QPointF(100, 0), 1.0f); // the window of two averages to 50
    ASSERT_EQ(driver.dabs.size(), 51u);
    EXPECT_TRUE(driver.airbrushRunning());

    // The resting pointer's ticks replace ring entries with the stabilised point, moving the
    // average on to 75 first: dabs appear without any new sample.
    QElapsedTimer clock;
    clock.start();
    while (driver.dabs.size() < 70u && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GE(driver.dabs.size(), 70u);
    EXPECT_NEAR(driver.dabs[70].x, 70.0, 1e-3);

    driver.endStroke();
    EXPECT_FALSE(driver.airbrushRunning());
    const std::size_t atEnd = driver.dabs.size();
    clock.restart();
    while (clock.elapsed() < 40)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    driver.addSample(QPointF(300, 0), 1.0f);
    EXPECT_EQ(driver.dabs.size(), atEnd);

    // A stroke restarted while active without the airbrush stops the ticks of the first one.
    driver.beginStroke(QPointF(0, 0), 1.0f);
    EXPECT_TRUE(driver.airbrushRunning());
    config.airbrush = false;
    driver.setConfig(config);
    driver.beginStroke(QPointF(0, 0), 1.0f);
    EXPECT_FALSE(driver.airbrushRunning());
    driver.endStroke();
}

TEST(PaintStrokeDriverTest, OneBogusSampleIsCappedAndTheStrokeGoesOn)
{
    test::LogCapture log;
    StrokeConfig config = plainConfig();
    config.radius = 1.0f;
    config.spacingPercent = 1; // step 1 px
    RecordingDriver driver;
    driver.setConfig(config);
    driver.beginStroke(QPointF(0, 0), 1.0f);
    driver.addSample(QPointF(1.0e7, 0), 1.0f);
    EXPECT_EQ(driver.dabs.size(), 1u + PaintStrokeDriver::kMaxDabsPerSample);
    EXPECT_EQ(log.warningCount("PaintStrokeDriver"), 1);
    // The walk continues from the far sample, not from where the cap stopped it.
    driver.addSample(QPointF(1.0e7 + 3.0, 0), 1.0f);
    EXPECT_EQ(driver.dabs.size(), 4u + PaintStrokeDriver::kMaxDabsPerSample);
    EXPECT_NEAR(driver.dabs.back().x, 1.0e7 + 3.0, 1e-4);
    // Samples at undefined positions are ignored.
    driver.addSample(QPointF(std::numeric_limits<double>::quiet_NaN(), 0), 1.0f);
    driver.addSample(QPointF(std::numeric_limits<double>::infinity(), 0), 1.0f);
    EXPECT_EQ(driver.dabs.size(), 4u + PaintStrokeDriver::kMaxDabsPerSample);
    driver.endStroke();
}

TEST(PaintStrokeDriverTest, StrokeIdsRiseByOneAcrossDriversAndCanBeRaised)
{
    const std::uint32_t a = PaintStrokeDriver::allocateStrokeId();
    const std::uint32_t b = PaintStrokeDriver::allocateStrokeId();
    EXPECT_EQ(b, a + 1);

    PaintStrokeDriver::raiseStrokeIdsPast(b + 1000);
    EXPECT_EQ(PaintStrokeDriver::allocateStrokeId(), b + 1001);
    // Never lowered.
    PaintStrokeDriver::raiseStrokeIdsPast(5);
    EXPECT_EQ(PaintStrokeDriver::allocateStrokeId(), b + 1002);
    // The largest id would wrap the counter to 0: ignored.
    PaintStrokeDriver::raiseStrokeIdsPast(std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(PaintStrokeDriver::allocateStrokeId(), b + 1003);
}

} // namespace
} // namespace tsln::ui
