// Brush, symmetry and lighting settings.
#include "io/ProjectIO.h"
#include "io/ProjectIOPrimitives.h"

#include <algorithm>

namespace tsln {

namespace ProjectIO {

using namespace detail;

namespace {

constexpr const char* kStrokeModeNames[] = {"Custom", "Inking", "Painting", "Both", "Droplet", "Constant"};
constexpr const char* kCombineNames[] = {"Multiply", "Add", "Max", "Min"};
constexpr const char* kSensorKindNames[] = {"Pressure", "TiltElevation", "Speed", "Distance", "Fade"};

// Elements in order up to N; missing and non-number elements keep what the field holds.
template <std::size_t N>
void readNumbers(const QJsonValue& value, std::array<float, N>& field)
{
    const QJsonArray array = value.toArray();
    for (std::size_t i = 0; i < N && qsizetype(i) < array.size(); ++i)
        field[i] = float(realFromJson(array[qsizetype(i)], field[i]));
}

// Scalars of the settings objects: a missing or mistyped key keeps the field as it is.
QJsonObject curveToJson(const CubicCurve& curve)
{
    QJsonArray points;
    for (const CubicCurve::Point& p : curve.controlPoints)
        points.append(QJsonObject{{"x", double(p.x)}, {"y", double(p.y)}});
    return QJsonObject{{"controlPoints", points}};
}

} // namespace

QJsonObject curveOptionToJson(const CurveOption& option)
{
    QJsonObject o;
    o["enabled"] = option.enabled;
    o["strength"] = double(option.strength);
    o["minOutput"] = double(option.minOutput);
    o["combine"] = nameOf(kCombineNames, option.combine, 0);
    QJsonArray sensors;
    for (const DynamicSensor& sensor : option.sensors) {
        QJsonObject s;
        s["kind"] = nameOf(kSensorKindNames, sensor.kind, 0);
        s["enabled"] = sensor.enabled;
        s["curve"] = curveToJson(sensor.curve);
        sensors.append(s);
    }
    o["sensors"] = sensors;
    return o;
}

void curveOptionFromJson(CurveOption& option, const QJsonObject& o)
{
    option = CurveOption::makeDefault();
    const FieldReader r{o};
    r.flag("enabled", option.enabled);
    r.real("strength", option.strength);
    r.real("minOutput", option.minOutput);
    if (o.contains("combine"))
        option.combine = CombineMode(std::max(0, indexOfName(kCombineNames, stringFromJson(o.value("combine")))));
    for (const QJsonValue& element : o.value("sensors").toArray()) {
        const QJsonObject s = element.toObject();
        const int kind = std::max(0, indexOfName(kSensorKindNames, stringFromJson(s.value("kind"))));
        if (kind >= int(option.sensors.size()))
            continue;
        DynamicSensor sensor;
        sensor.kind = SensorKind(kind);
        sensor.enabled = boolFromJson(s.value("enabled"), false);
        const QJsonArray points = s.value("curve").toObject().value("controlPoints").toArray();
        if (!points.isEmpty()) {
            std::vector<CubicCurve::Point> list;
            list.reserve(size_t(points.size()));
            for (const QJsonValue& p : points) {
                const QJsonObject po = p.toObject();
                list.push_back({float(realFromJson(po.value("x"), 0.0)), float(realFromJson(po.value("y"), 0.0))});
            }
            sensor.curve.setControlPoints(std::move(list));
        }
        option.sensors[size_t(kind)] = std::move(sensor);
    }
}

namespace {

// The brush's plain numbers and flags with their keys, walked by both the writer and the reader.
template <typename B, typename Visit>
void forEachBrushScalar(B& b, Visit&& visit)
{
    visit("sizePixels", b.sizePixels);
    visit("hardness", b.hardness);
    visit("opacity", b.opacity);
    visit("flow", b.flow);
    visit("spacing", b.spacing);
    visit("scatter", b.scatter);
    visit("pressureSoftness", b.pressureSoftness);
    visit("pressureThresholdMax", b.pressureThresholdMax);
    visit("stabilizerEnabled", b.stabilizerEnabled);
    visit("stabilizerRadius", b.stabilizerRadius);
    visit("stabilizerStrength", b.stabilizerStrength);
    visit("airbrushRate", b.airbrushRate);
    visit("zeroPressureRadius", b.zeroPressureRadius);
    visit("maskValue", b.maskValue);
    visit("roughness", b.roughness);
    visit("metallic", b.metallic);
    visit("aoValue", b.aoValue);
    visit("opacityValue", b.opacityValue);
    visit("heightValue", b.heightValue);
}

} // namespace

QJsonObject brushToJson(const Brush& b)
{
    QJsonObject o;
    forEachBrushScalar(b, FieldWriter{o});
    o["falloffPreset"] = brushFalloffToStr(int32_t(b.falloffPreset));
    o["strokeMode"] = nameOf(kStrokeModeNames, b.strokeMode, 0);
    o["color"] = vec4ToJson(b.color);
    o["emissive"] = vec4ToJson(b.emissive);
    QJsonArray mask;
    for (ChannelKind kind : b.channelMask) // a std::set: ascending kind order
        mask.append(channelKindToStr(kind));
    o["channelMask"] = mask;
    QJsonObject dynamics;
    dynamics["size"] = curveOptionToJson(b.dynamics.size);
    dynamics["opacity"] = curveOptionToJson(b.dynamics.opacity);
    dynamics["flow"] = curveOptionToJson(b.dynamics.flow);
    dynamics["scatter"] = curveOptionToJson(b.dynamics.scatter);
    o["dynamics"] = dynamics;
    return o;
}

void brushFromJson(Brush& b, const QJsonObject& o)
{
    b = Brush();
    forEachBrushScalar(b, FieldReader{o});
    if (o.contains("falloffPreset"))
        b.falloffPreset = BrushFalloff(brushFalloffFromStr(stringFromJson(o.value("falloffPreset"))));
    if (o.contains("strokeMode"))
        b.strokeMode = StrokeMode(std::max(0, indexOfName(kStrokeModeNames, stringFromJson(o.value("strokeMode")))));
    readNumbers(o.value("color"), b.color);
    readNumbers(o.value("emissive"), b.emissive);
    for (const QJsonValue& kind : o.value("channelMask").toArray())
        b.channelMask.insert(channelKindFromStr(kind.toString()));
    if (o.contains("dynamics")) {
        const QJsonObject d = o.value("dynamics").toObject();
        b.dynamics = BrushDynamics::makeDefault();
        if (d.contains("size"))
            curveOptionFromJson(b.dynamics.size, d.value("size").toObject());
        if (d.contains("opacity"))
            curveOptionFromJson(b.dynamics.opacity, d.value("opacity").toObject());
        if (d.contains("flow"))
            curveOptionFromJson(b.dynamics.flow, d.value("flow").toObject());
        if (d.contains("scatter"))
            curveOptionFromJson(b.dynamics.scatter, d.value("scatter").toObject());
    }
}

QJsonObject symmetryToJson(const SymmetrySettings& s)
{
    QJsonObject o;
    o["enabled"] = s.enabled;
    o["type"] = s.type == 1 ? QStringLiteral("Radial") : QStringLiteral("Mirror");
    o["axis"] = s.axis == 1 ? QStringLiteral("Y") : s.axis == 2 ? QStringLiteral("Z") : QStringLiteral("X");
    o["axisOffset"] = vec3ToJson(s.axisOffset);
    o["radialCount"] = s.radialCount;
    o["radialAngleSpan"] = double(s.radialAngleSpan);
    o["flipCopy"] = s.flipCopy;
    o["showPlane"] = s.showPlane;
    o["showIntersection"] = s.showIntersection;
    o["showCursor"] = s.showCursor;
    o["hideWhilePainting"] = s.hideWhilePainting;
    o["showManipulator"] = s.showManipulator;
    o["manipulatorSize"] = double(s.manipulatorSize);
    return o;
}

void symmetryFromJson(SymmetrySettings& s, const QJsonObject& o)
{
    s = SymmetrySettings();
    const FieldReader r{o};
    r.flag("enabled", s.enabled);
    s.type = o.value("type").toString() == QLatin1String("Radial") ? 1 : 0;
    const QString axis = stringFromJson(o.value("axis"));
    s.axis = axis == QLatin1String("Y") ? 1 : axis == QLatin1String("Z") ? 2 : 0;
    readNumbers(o.value("axisOffset"), s.axisOffset);
    r.integer("radialCount", s.radialCount);
    r.real("radialAngleSpan", s.radialAngleSpan);
    r.flag("flipCopy", s.flipCopy);
    r.flag("showPlane", s.showPlane);
    r.flag("showIntersection", s.showIntersection);
    r.flag("showCursor", s.showCursor);
    r.flag("hideWhilePainting", s.hideWhilePainting);
    r.flag("showManipulator", s.showManipulator);
    r.real("manipulatorSize", s.manipulatorSize);
}

QJsonObject lightingToJson(const LightingConfig& l)
{
    QJsonObject o;
    QJsonArray lights;
    for (const LightingConfig::Light& light : l.lights) {
        QJsonObject lo;
        lo["direction"] = vec3ToJson(light.direction);
        lo["color"] = vec3ToJson(light.color);
        lo["intensity"] = double(light.intensity);
        lo["enabled"] = light.enabled;
        lights.append(lo);
    }
    o["lights"] = lights;
    o["ambientTop"] = vec3ToJson(l.ambientTop);
    o["ambientBottom"] = vec3ToJson(l.ambientBottom);
    o["ambientStrength"] = double(l.ambientStrength);
    o["exposureEV"] = double(l.exposureEV);
    o["backgroundColor"] = vec3ToJson(l.backgroundColor);
    return o;
}

void lightingFromJson(LightingConfig& l, const QJsonObject& o)
{
    l = LightingConfig();
    const QJsonArray lights = o.value("lights").toArray();
    for (qsizetype i = 0; i < lights.size() && i < qsizetype(l.lights.size()); ++i) {
        const QJsonObject lo = lights[i].toObject();
        LightingConfig::Light& light = l.lights[size_t(i)];
        readNumbers(lo.value("direction"), light.direction);
        readNumbers(lo.value("color"), light.color);
        light.intensity = float(realFromJson(lo.value("intensity"), light.intensity));
        light.enabled = boolFromJson(lo.value("enabled"), light.enabled);
    }
    readNumbers(o.value("ambientTop"), l.ambientTop);
    readNumbers(o.value("ambientBottom"), l.ambientBottom);
    const FieldReader r{o};
    r.real("ambientStrength", l.ambientStrength);
    r.real("exposureEV", l.exposureEV);
    readNumbers(o.value("backgroundColor"), l.backgroundColor);
}

} // namespace ProjectIO

} // namespace tsln
