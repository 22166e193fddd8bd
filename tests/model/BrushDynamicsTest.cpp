/*
 * Checks how stroke input becomes a multiplier in three layers. A DynamicSensor normalises one
 * input to 0..1 and shapes it by its curve; a CurveOption combines its enabled sensors, blends the
 * result by strength and applies a floor; BrushDynamics holds such options for size, opacity, flow
 * and scatter. The option tests reach sensors by index, which relies on makeDefault storing them
 * in SensorKind order, and the last test checks that order.
 */
#include "model/CurveOption.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace tsln;

// These numbers double as positions in CurveOption::sensors, so renumbering a kind would also make
// the indices 0 and 4 used below pick other sensors.
static_assert(int(SensorKind::Pressure) == 0 && int(SensorKind::TiltElevation) == 1 && int(SensorKind::Speed) == 2
              && int(SensorKind::Distance) == 3 && int(SensorKind::Fade) == 4 && sizeof(SensorKind) == 4);
static_assert(int(CombineMode::Multiply) == 0 && int(CombineMode::Add) == 1 && int(CombineMode::Max) == 2
              && int(CombineMode::Min) == 3 && sizeof(CombineMode) == 4);

namespace {

// Leaves the curve as constructed, so a test that needs another shape sets its control points
// afterwards.
DynamicSensor sensorOf(SensorKind kind, bool enabled = true)
{
    DynamicSensor s;
    s.kind = kind;
    s.enabled = enabled;
    return s;
}

} // namespace

TEST(BrushDynamicsTest, SensorsReadTheirInputNormalised)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        SensorKind kind;
        PaintInformation info;
        SensorParams params;
        float expected;
    };
    // Starts from a default PaintInformation and lets the callback change just the inputs a row is
    // about, so the expected value can't depend on the others.
    auto info = [](auto&& fill) {
        PaintInformation i;
        fill(i);
        return i;
    };
    // The two SensorParams numbers are the divisors for speed and distance. With the defaults,
    // speed 250 gives 250 / 500 = 0.5 and distance 50 gives 50 / 200 = 0.25. A divisor below 1
    // counts as 1, so speed 0.25 over 0.5 stays 0.25 and a distance divisor of 0 divides nothing
    // by zero. Tilt is the length of the vector: -0.3 and 0.4 give sqrt(0.09 + 0.16) = 0.5, and
    // (1, 1) is cut from about 1.41 to 1.
    const std::vector<Case> cases = {
        {"pressure", SensorKind::Pressure, info([](auto& i) { i.pressure = 0.3f; }), {}, 0.3f},
        {"pressure below 0", SensorKind::Pressure, info([](auto& i) { i.pressure = -0.2f; }), {}, 0.0f},
        {"pressure above 1", SensorKind::Pressure, info([](auto& i) { i.pressure = 1.7f; }), {}, 1.0f},
        {"pressure NaN", SensorKind::Pressure, info([&](auto& i) { i.pressure = nan; }), {}, 0.0f},
        {"tilt full", SensorKind::TiltElevation, info([](auto& i) { i.tiltX = 0.6f; i.tiltY = 0.8f; }), {}, 1.0f},
        {"tilt half", SensorKind::TiltElevation, info([](auto& i) { i.tiltX = -0.3f; i.tiltY = 0.4f; }), {}, 0.5f},
        {"tilt beyond", SensorKind::TiltElevation, info([](auto& i) { i.tiltX = 1.0f; i.tiltY = 1.0f; }), {}, 1.0f},
        {"speed default norm", SensorKind::Speed, info([](auto& i) { i.speed = 250.0f; }), {}, 0.5f},
        {"speed norm below 1", SensorKind::Speed, info([](auto& i) { i.speed = 0.25f; }), {0.5f, 200.0f}, 0.25f},
        {"speed saturates", SensorKind::Speed, info([](auto& i) { i.speed = 5000.0f; }), {}, 1.0f},
        {"distance", SensorKind::Distance, info([](auto& i) { i.distance = 50.0f; }), {}, 0.25f},
        {"distance norm 0", SensorKind::Distance, info([](auto& i) { i.distance = 0.5f; }), {500.0f, 0.0f}, 0.5f},
        {"fade", SensorKind::Fade, info([](auto& i) { i.fade = 0.4f; }), {}, 0.4f},
        {"fade above 1", SensorKind::Fade, info([](auto& i) { i.fade = 3.0f; }), {}, 1.0f},
        {"time is read by none", SensorKind::Fade, info([](auto& i) { i.time = 0.9f; }), {}, 0.0f},
        {"unknown kind", static_cast<SensorKind>(9), info([](auto& i) { i.pressure = 0.5f; }), {}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DynamicSensor s = sensorOf(c.kind);
        // With an untouched curve both calls must agree: extractRaw gives the normalised input and
        // evaluate adds the enabled check and the curve.
        EXPECT_FLOAT_EQ(s.extractRaw(c.info, c.params), c.expected);
        EXPECT_FLOAT_EQ(s.evaluate(c.info, c.params), c.expected);
        // A disabled sensor evaluated on its own gives 0. CurveOption therefore has to skip such
        // sensors, since multiplying by them would turn its whole result into 0.
        EXPECT_EQ(sensorOf(c.kind, false).evaluate(c.info, c.params), 0.0f);
    }
}

TEST(BrushDynamicsTest, SensorBypassesIdentityCurvesAndShapesOthers)
{
    // Within the identity tolerance but off y = x: the table would give 8e-6 at 0, the bypass 0.
    DynamicSensor s = sensorOf(SensorKind::Pressure);
    s.curve.setControlPoints({{0.0f, 0.000008f}, {1.0f, 0.999992f}});
    // The exact comparisons below depend on this flag. If the curve were not taken as identity,
    // pressure 0 would read 8e-6 from the table and the test would fail for a different reason.
    ASSERT_TRUE(s.curve.isIdentity);
    PaintInformation info;
    info.pressure = 0.0f;
    EXPECT_EQ(s.evaluate(info, {}), 0.0f);
    info.pressure = 1.0f;
    EXPECT_EQ(s.evaluate(info, {}), 1.0f);

    // Replacing the points also has to clear the identity flag, otherwise the bypass would return
    // 0.25 here and not the 0.75 of the falling curve.
    s.curve.setControlPoints({{0.0f, 1.0f}, {1.0f, 0.0f}});
    info.pressure = 0.25f;
    EXPECT_FLOAT_EQ(s.evaluate(info, {}), s.curve.evaluate(0.25f));
    EXPECT_NEAR(s.evaluate(info, {}), 0.75f, 1e-6f);
}

// The result follows 1 + strength * (combined - 1), with strength held to 0..1 first and the floor
// applied last. Strength 0 therefore means no effect, an output of 1, and not an output of 0.
TEST(BrushDynamicsTest, OptionCombinesEnabledSensorsAndBlendsByStrength)
{
    // Pressure reads 0.7 and fade 0.6 (or 0.2 alone where noted); the other sensors stay off.
    struct Case
    {
        const char* what;
        bool enabled;
        float strength;
        float minOutput;
        CombineMode combine;
        bool pressureOn;
        bool fadeOn;
        float expected;
    };
    // Multiply gives 0.7 * 0.6 = 0.42, while Add reaches 1.3 and is cut to 1. Half strength over
    // fade 0.6 gives 1 - 0.5 * 0.4 = 0.8. A strength of -1 counts as 0 and one of 3 as 1. A floor
    // of 4 is held to 1, so the output stays a fraction. The unknown combine mode returns 0.7
    // because pressure comes before fade in the sensor list.
    const std::vector<Case> cases = {
        {"multiply", true, 1.0f, 0.0f, CombineMode::Multiply, true, true, 0.42f},
        {"add saturates", true, 1.0f, 0.0f, CombineMode::Add, true, true, 1.0f},
        {"max", true, 1.0f, 0.0f, CombineMode::Max, true, true, 0.7f},
        {"min", true, 1.0f, 0.0f, CombineMode::Min, true, true, 0.6f},
        {"unknown combine keeps the first", true, 1.0f, 0.0f, static_cast<CombineMode>(7), true, true, 0.7f},
        {"single sensor", true, 1.0f, 0.0f, CombineMode::Multiply, false, true, 0.6f},
        {"half strength", true, 0.5f, 0.0f, CombineMode::Multiply, false, true, 0.8f},
        {"strength below 0", true, -1.0f, 0.0f, CombineMode::Multiply, false, true, 1.0f},
        {"strength above 1", true, 3.0f, 0.0f, CombineMode::Multiply, false, true, 0.6f},
        {"floor", true, 1.0f, 0.65f, CombineMode::Multiply, false, true, 0.65f},
        {"floor above 1", true, 1.0f, 4.0f, CombineMode::Multiply, false, true, 1.0f},
        {"no sensor enabled", true, 1.0f, 0.0f, CombineMode::Multiply, false, false, 1.0f},
        {"option disabled", false, 1.0f, 0.0f, CombineMode::Multiply, true, true, 1.0f},
    };
    PaintInformation info;
    info.pressure = 0.7f;
    info.fade = 0.6f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh option for each row, so no setting carries over from the row before.
        CurveOption option = CurveOption::makeDefault();
        option.enabled = c.enabled;
        option.strength = c.strength;
        option.minOutput = c.minOutput;
        option.combine = c.combine;
        // Index 0 is Pressure and index 4 is Fade. The three sensors between them are disabled by
        // makeDefault and are not touched here.
        option.sensors[0].enabled = c.pressureOn;
        option.sensors[4].enabled = c.fadeOn;
        EXPECT_NEAR(option.evaluate(info, {}), c.expected, 1e-6f);
    }

    // Strength 0.5 over a combined 0.2 gives 0.6; a floor of 0.7 lifts it to 0.7.
    CurveOption option = CurveOption::makeDefault();
    option.strength = 0.5f;
    option.sensors[0].enabled = true;
    info.pressure = 0.2f;
    EXPECT_NEAR(option.evaluate(info, {}), 0.6f, 1e-6f);
    // The order of the steps shows here: a floor applied before the blend would raise 0.2 to 0.7
    // and then give 0.85.
    option.minOutput = 0.7f;
    EXPECT_NEAR(option.evaluate(info, {}), 0.7f, 1e-6f);

    // Built without makeDefault, an option still has to give the neutral 1, so that multiplying by
    // it changes nothing.
    CurveOption empty;
    EXPECT_EQ(empty.evaluate(info, {}), 1.0f);
}

TEST(BrushDynamicsTest, DefaultsLetPressureDriveSizeOnly)
{
    const BrushDynamics dynamics = BrushDynamics::makeDefault();
    for (const CurveOption* option : {&dynamics.size, &dynamics.opacity, &dynamics.flow, &dynamics.scatter}) {
        EXPECT_TRUE(option->enabled);
        EXPECT_EQ(option->strength, 1.0f);
        EXPECT_EQ(option->minOutput, 0.0f);
        EXPECT_EQ(option->combine, CombineMode::Multiply);
        // ASSERT ends the test on a wrong count, because the loop below would otherwise index past
        // the end of the vector.
        ASSERT_EQ(option->sensors.size(), 5u);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(option->sensors[k].kind, static_cast<SensorKind>(k));
            // Comparing addresses tells which member the loop is at, so one body can expect
            // pressure enabled for size and disabled for the other three.
            EXPECT_EQ(option->sensors[k].enabled, option == &dynamics.size && k == 0);
            EXPECT_TRUE(option->sensors[k].curve.isIdentity);
        }
    }
    // Speed and fade get values that would show if their sensors were on: with fade enabled as
    // well, size would be 0.25 * 0.5 = 0.125.
    PaintInformation info;
    info.pressure = 0.25f;
    info.speed = 400.0f;
    info.fade = 0.5f;
    EXPECT_FLOAT_EQ(dynamics.size.evaluate(info, {}), 0.25f);
    EXPECT_EQ(dynamics.opacity.evaluate(info, {}), 1.0f);
    EXPECT_EQ(dynamics.flow.evaluate(info, {}), 1.0f);
    EXPECT_EQ(dynamics.scatter.evaluate(info, {}), 1.0f);
}
