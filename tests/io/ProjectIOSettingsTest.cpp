// Brush (with its dynamics curves), symmetry and lighting objects of the project document.
#include "io/ProjectIO.h"

#include "JsonFixtures.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tsln;
using namespace tsln::ProjectIO;
using tsln::test::jsonObject;
using tsln::test::throughText;

namespace {

// Compares floats exactly, since a value that went through JSON text must return as the same
// float. A failed ASSERT leaves only this helper; the calling test goes on with its next check.
void expectSameCurve(const CubicCurve& a, const CubicCurve& b)
{
    ASSERT_EQ(a.controlPoints.size(), b.controlPoints.size());
    for (size_t i = 0; i < a.controlPoints.size(); ++i) {
        EXPECT_EQ(a.controlPoints[i].x, b.controlPoints[i].x);
        EXPECT_EQ(a.controlPoints[i].y, b.controlPoints[i].y);
    }
    // The points alone are not enough: a curve whose points were restored but whose lut was not
    // rebuilt from them has to fail here.
    EXPECT_EQ(a.lut, b.lut);
}

// Sensors are matched by index, so their order is part of what must survive. The kind check
// catches two sensors that changed places even when their settings are equal.
void expectSameOption(const CurveOption& a, const CurveOption& b)
{
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.strength, b.strength);
    EXPECT_EQ(a.minOutput, b.minOutput);
    EXPECT_EQ(a.combine, b.combine);
    ASSERT_EQ(a.sensors.size(), b.sensors.size());
    for (size_t i = 0; i < a.sensors.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.sensors[i].kind, b.sensors[i].kind);
        EXPECT_EQ(a.sensors[i].enabled, b.sensors[i].enabled);
        expectSameCurve(a.sensors[i].curve, b.sensors[i].curve);
    }
}

// Every field the document stores.
void expectSameStoredBrush(const Brush& a, const Brush& b)
{
    // A field added to the stored brush needs a line here, or losing it goes unnoticed. stampRef
    // and rotation are left out on purpose, because a read resets them; the round-trip test checks
    // those two directly.
    EXPECT_EQ(a.sizePixels, b.sizePixels);
    EXPECT_EQ(a.hardness, b.hardness);
    EXPECT_EQ(a.opacity, b.opacity);
    EXPECT_EQ(a.flow, b.flow);
    EXPECT_EQ(a.spacing, b.spacing);
    EXPECT_EQ(a.scatter, b.scatter);
    EXPECT_EQ(a.pressureSoftness, b.pressureSoftness);
    EXPECT_EQ(a.pressureThresholdMax, b.pressureThresholdMax);
    EXPECT_EQ(a.stabilizerEnabled, b.stabilizerEnabled);
    EXPECT_EQ(a.stabilizerRadius, b.stabilizerRadius);
    EXPECT_EQ(a.stabilizerStrength, b.stabilizerStrength);
    EXPECT_EQ(a.airbrushRate, b.airbrushRate);
    EXPECT_EQ(a.zeroPressureRadius, b.zeroPressureRadius);
    EXPECT_EQ(a.falloffPreset, b.falloffPreset);
    EXPECT_EQ(a.strokeMode, b.strokeMode);
    EXPECT_EQ(a.maskValue, b.maskValue);
    EXPECT_EQ(a.color, b.color);
    EXPECT_EQ(a.roughness, b.roughness);
    EXPECT_EQ(a.metallic, b.metallic);
    EXPECT_EQ(a.aoValue, b.aoValue);
    EXPECT_EQ(a.opacityValue, b.opacityValue);
    EXPECT_EQ(a.heightValue, b.heightValue);
    EXPECT_EQ(a.emissive, b.emissive);
    EXPECT_EQ(a.channelMask, b.channelMask);
    expectSameOption(a.dynamics.size, b.dynamics.size);
    expectSameOption(a.dynamics.opacity, b.dynamics.opacity);
    expectSameOption(a.dynamics.flow, b.dynamics.flow);
    expectSameOption(a.dynamics.scatter, b.dynamics.scatter);
}

// Serves both as the brush to write and as a dirty target to read into: leftovers of these values
// show when a read fails to reset a field.
Brush unusualBrush()
{
    Brush b;
    b.sizePixels = 12.5f;
    b.hardness = 0.15f;
    b.opacity = 0.9f;
    b.flow = 0.33f;
    b.spacing = 0.07f;
    b.scatter = 0.4f;
    b.pressureSoftness = -0.5f;
    b.pressureThresholdMax = 0.8f;
    b.stabilizerEnabled = true;
    b.stabilizerRadius = 20.0f;
    b.stabilizerStrength = 0.9f;
    b.airbrushRate = 0.05f;
    b.zeroPressureRadius = 0.2f;
    b.falloffPreset = BrushFalloff::InvSquare;
    b.strokeMode = StrokeMode::Droplet;
    b.maskValue = 0.25f;
    b.color = {0.1f, 0.2f, 0.3f, 0.4f};
    b.roughness = 0.8f;
    b.metallic = 0.9f;
    b.aoValue = 0.3f;
    b.opacityValue = 0.6f;
    b.heightValue = 0.7f;
    b.emissive = {0.5f, 0.6f, 0.7f, 0.8f};
    // Listed out of order; the set sorts the kinds by enum value, which is why the round-trip test
    // expects BaseColor, Height, AO in the JSON.
    b.channelMask = {ChannelKind::Height, ChannelKind::BaseColor, ChannelKind::AmbientOcclusion};
    b.dynamics.size.enabled = false;
    b.dynamics.opacity.strength = 0.4f;
    b.dynamics.flow.minOutput = 0.2f;
    b.dynamics.flow.combine = CombineMode::Min;
    b.dynamics.scatter.combine = CombineMode::Add;
    // Each sensor of this option gets the same three-point curve, rising from 0.2 to 0.9 at x 0.3
    // and falling to 0.15, so curves are stored for more than one sensor kind.
    for (DynamicSensor& s : b.dynamics.opacity.sensors) {
        s.enabled = true;
        s.curve.setControlPoints({{0.0f, 0.2f}, {0.3f, 0.9f}, {1.0f, 0.15f}});
    }
    // Needs at least five sensors in a default option. The falling line is the opposite of the
    // identity curve, so a curve that was not restored is easy to tell apart.
    b.dynamics.size.sensors[4].curve.setControlPoints({{0.0f, 1.0f}, {1.0f, 0.0f}});
    b.stampRef = "alpha/dots"; // not stored
    b.rotation = 33.0f;        // not stored
    return b;
}

TEST(ProjectIOSettingsTest, BrushSymmetryAndLightingRoundTripExactly)
{
    const Brush brush = unusualBrush();
    // The target already holds the unusual stampRef and rotation, so the two checks after the read
    // prove that they are reset and not merely left at a default.
    Brush back = unusualBrush();
    brushFromJson(back, throughText(brushToJson(brush)));
    expectSameStoredBrush(back, brush);
    EXPECT_EQ(back.stampRef, kCircleStampRef) << "the tip is not stored";
    EXPECT_EQ(back.rotation, 0.0f);
    EXPECT_EQ(brushToJson(brush)["channelMask"].toArray(), (QJsonArray{"BaseColor", "Height", "AO"}));
    // 12.5 has an exact binary form, so the stored number can be compared without a tolerance.
    EXPECT_EQ(brushToJson(brush)["sizePixels"].toDouble(), double(12.5f));

    Brush plain;
    // Reads a default brush over the unusual one left in back. A setting that the writer skipped
    // or the reader did not reset would keep its old value, as the channel mask would if the empty
    // list were ignored.
    brushFromJson(back, throughText(brushToJson(plain)));
    expectSameStoredBrush(back, plain);
    EXPECT_TRUE(back.channelMask.empty());

    SymmetrySettings s;
    s.enabled = true;
    s.type = 1;
    s.axis = 2;
    s.axisOffset = {0.1f, -0.2f, 0.3f};
    s.radialCount = 11;
    s.radialAngleSpan = 180.0f;
    s.flipCopy = true;
    s.showPlane = true;
    s.showIntersection = false;
    s.showCursor = false;
    s.hideWhilePainting = false;
    s.showManipulator = true;
    s.manipulatorSize = 2.5f;
    SymmetrySettings sb;
    symmetryFromJson(sb, throughText(symmetryToJson(s)));
    // Comparing the written text covers the keys the writer emits but is blind to a field missing
    // from both texts, so two fields are also compared directly.
    EXPECT_EQ(QJsonDocument(symmetryToJson(sb)).toJson(), QJsonDocument(symmetryToJson(s)).toJson());
    EXPECT_EQ(sb.axisOffset, s.axisOffset);
    EXPECT_EQ(sb.radialCount, 11);

    LightingConfig l;
    // Each light differs in another field, so lights that are swapped or merged by the reader
    // change the text.
    l.lights[0].direction = {0.0f, -1.0f, 0.0f};
    l.lights[1].enabled = false;
    l.lights[2].intensity = 9.0f;
    l.lights[2].color = {0.1f, 0.2f, 0.3f};
    l.ambientTop = {0.9f, 0.8f, 0.7f};
    l.ambientBottom = {0.6f, 0.5f, 0.4f};
    l.ambientStrength = 0.3f;
    l.exposureEV = -1.5f;
    l.backgroundColor = {0.0f, 0.5f, 1.0f};
    LightingConfig lb;
    lightingFromJson(lb, throughText(lightingToJson(l)));
    EXPECT_EQ(QJsonDocument(lightingToJson(lb)).toJson(), QJsonDocument(lightingToJson(l)).toJson());
    EXPECT_EQ(lb.lights[2].color, l.lights[2].color);
    EXPECT_FALSE(lb.lights[1].enabled);
}

TEST(ProjectIOSettingsTest, BrushReadsReplaceTheWholeBrushAndRebuildCurves)
{
    Brush b = unusualBrush();
    // Only one key is given. The other fields must equal a new brush and not the unusual values
    // that b held before.
    brushFromJson(b, jsonObject(R"({"sizePixels": 50})"));
    Brush expected;
    expected.sizePixels = 50.0f;
    expectSameStoredBrush(b, expected);

    brushFromJson(b, jsonObject(R"({"color": [0.2], "channelMask": ["Roughness", "Roughness", "Gloss"],
        "falloffPreset": "linear", "strokeMode": "Inking", "hardness": "x"})"));
    // The one number given replaces the first component and the other three read as 1. In the mask
    // the repeated name collapses in the set, and the unknown "Gloss" reads as BaseColor.
    EXPECT_EQ(b.color, (std::array<float, 4>{0.2f, 1, 1, 1}));
    EXPECT_EQ(b.channelMask, (std::set<ChannelKind>{ChannelKind::BaseColor, ChannelKind::Roughness}));
    // Enum names are case sensitive: "linear" matches nothing and gives Smooth, while "Inking" is
    // found. The text given for hardness leaves its default, 0.65.
    EXPECT_EQ(b.falloffPreset, BrushFalloff::Smooth);
    EXPECT_EQ(b.strokeMode, StrokeMode::Inking);
    EXPECT_EQ(b.hardness, 0.65f);

    brushFromJson(b, jsonObject(R"({"dynamics": {"opacity": {}}})"));
    EXPECT_TRUE(b.dynamics.size.sensors[0].enabled) << "no \"size\" key: the default with pressure on";
    // Once "size" is present, its sensor list decides: only Speed, at index 2, is listed as
    // enabled, so pressure at index 0 is off, unlike in the read above where the key is missing.
    brushFromJson(b, jsonObject(R"({"dynamics": {"size": {"sensors": [{"kind": "Speed", "enabled": true}]}}})"));
    EXPECT_FALSE(b.dynamics.size.sensors[0].enabled);
    EXPECT_TRUE(b.dynamics.size.sensors[2].enabled);

    CurveOption o;
    curveOptionFromJson(o, jsonObject(R"({"combine": "add", "strength": 0.5, "sensors": [
        7,
        {"kind": "Tilt", "enabled": true, "curve": {"controlPoints": [{"x": 0.5, "y": 0.5}]}},
        {"kind": "Fade", "curve": {"controlPoints": [{"x": 1, "y": 0}, {"x": 0.2, "y": 0.9}, {"x": 0.2}, {"y": 1}]}},
        {"kind": "Distance", "enabled": true, "curve": {"controlPoints": [{"x": 0, "y": 0.1}, {"x": 1, "y": 0.2}]}},
        {"kind": "Distance", "enabled": false}]})"));
    // The lower-case "add" is no known name, so the result is Multiply.
    EXPECT_EQ(o.combine, CombineMode::Multiply);
    EXPECT_EQ(o.strength, 0.5f);
    // The result has five sensors, one per kind at a fixed index, however many objects the list
    // holds or in which order.
    ASSERT_EQ(o.sensors.size(), 5u);
    EXPECT_TRUE(o.sensors[0].enabled) << "an unknown kind replaces the pressure sensor";
    EXPECT_EQ(o.sensors[0].kind, SensorKind::Pressure);
    // The single control point given for this sensor does not make a curve, so the identity
    // remains.
    EXPECT_TRUE(o.sensors[0].curve.isIdentity);
    // The points come in as x = 1, 0.2, 0.2 and a missing x, which reads as 0. They are sorted by
    // x, so the last one given, with y = 1, becomes the first.
    const auto& fade = o.sensors[4].curve.controlPoints;
    ASSERT_EQ(fade.size(), 4u);
    EXPECT_EQ(fade[0].x, 0.0f);
    EXPECT_EQ(fade[0].y, 1.0f);
    EXPECT_EQ(fade[1].x, 0.2f);
    EXPECT_EQ(fade[2].x, 0.2f + 0.000001f) << "equal x values are pushed apart";
    EXPECT_EQ(fade[3].x, 1.0f);
    EXPECT_FALSE(o.sensors[4].enabled) << "\"enabled\" missing reads as off";
    EXPECT_FALSE(o.sensors[3].enabled) << "the later object of a kind wins";
    // The second Distance object has no curve, and nothing of the first one's curve is kept: the
    // later object replaces the earlier one whole.
    EXPECT_TRUE(o.sensors[3].curve.isIdentity);
}

TEST(ProjectIOSettingsTest, SymmetryAndLightingReadLeniently)
{
    SymmetrySettings s;
    s.radialCount = 3;
    // Names in the wrong case read as index 0, 6.5 reads as 6, and both the text and the missing
    // third number of the offset read as 0.
    symmetryFromJson(s, jsonObject(R"({"type": "radial", "axis": "y", "radialCount": 6.5, "axisOffset": [1, "x"]})"));
    EXPECT_EQ(s.type, 0);
    EXPECT_EQ(s.axis, 0);
    EXPECT_EQ(s.radialCount, 6);
    EXPECT_EQ(s.axisOffset, (std::array<float, 3>{1, 0, 0}));
    // Reading does not clamp the count: 0 and 1000 come back as they are, so a bound cannot be
    // assumed on a count that was read.
    for (int count : {0, 1000}) {
        symmetryFromJson(s, jsonObject(QStringLiteral(R"({"radialCount": %1, "type": "Radial", "axis": "Z"})").arg(count).toUtf8()));
        EXPECT_EQ(s.radialCount, count);
        EXPECT_EQ(s.type, 1);
        EXPECT_EQ(s.axis, 2);
    }

    LightingConfig l;
    l.exposureEV = 3.0f;
    // Lights are matched by position. The bare 4 leaves light 1 at its defaults without shifting
    // the next object, which still goes to light 2; the fourth object has no light to go to and is
    // ignored.
    lightingFromJson(l, jsonObject(R"({"lights": [{"intensity": 2, "color": [0.5]}, 4,
        {"direction": [0, 0, 5, 9]}, {"intensity": 99}]})"));
    const LightingConfig d;
    EXPECT_EQ(l.lights[0].intensity, 2.0f);
    // Components missing from the colour come from this light's own defaults, 0.95 and 0.85.
    EXPECT_EQ(l.lights[0].color, (std::array<float, 3>{0.5f, 0.95f, 0.85f}));
    EXPECT_EQ(l.lights[1].intensity, d.lights[1].intensity);
    // The fourth number is ignored.
    EXPECT_EQ(l.lights[2].direction, (std::array<float, 3>{0, 0, 5}));
    EXPECT_EQ(l.lights[2].intensity, d.lights[2].intensity);
    EXPECT_EQ(l.exposureEV, 0.0f) << "a read starts from the defaults";
    lightingFromJson(l, jsonObject(R"({"lights": [{"enabled": false}]})"));
    EXPECT_FALSE(l.lights[0].enabled);
    // A list shorter than three leaves the remaining lights at their defaults, which are enabled.
    EXPECT_TRUE(l.lights[1].enabled && l.lights[2].enabled);
}

} // namespace
