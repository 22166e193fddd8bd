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
struct SettingsReader
{
    const QJsonObject& o;

    void real(const char* key, float& field) const { field = float(realFromJson(o.value(QLatin1String(key)), field)); }
    void flag(const char* key, bool& field) const { field = boolFromJson(o.value(QLatin1String(key)), field); }
    void integer(const char* key, int32_t& field) const { field = intFromJson(o.value(QLatin1String(key)), field); }
};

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
    const SettingsReader r{o};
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

QJsonObject brushToJson(const Brush& b)
{
    QJsonObject o;
    o["sizePixels"] = double(b.sizePixels);
    o["hardness"] = double(b.hardness);
    o["opacity"] = double(b.opacity);
    o["flow"] = double(b.flow);
    o["spacing"] = double(b.spacing);
    o["scatter"] = double(b.scatter);
    o["pressureSoftness"] = double(b.pressureSoftness);
    o["pressureThresholdMax"] = double(b.pressureThresholdMax);
    o["stabilizerEnabled"] = b.stabilizerEnabled;
    o["stabilizerRadius"] = double(b.stabilizerRadius);
    o["stabilizerStrength"] = double(b.stabilizerStrength);
    o["airbrushRate"] = double(b.airbrushRate);
    o["zeroPressureRadius"] = double(b.zeroPressureRadius);
    o["falloffPreset"] = brushFalloffToStr(int32_t(b.falloffPreset));
    o["strokeMode"] = nameOf(kStrokeModeNames, b.strokeMode, 0);
    o["maskValue"] = double(b.maskValue);
    o["color"] = vec4ToJson(b.color);
    o["roughness"] = double(b.roughness);
    o["metallic"] = double(b.metallic);
    o["aoValue"] = double(b.aoValue);
    o["opacityValue"] = double(b.opacityValue);
    o["heightValue"] = double(b.heightValue);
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
    const SettingsReader r{o};
    r.real("sizePixels", b.sizePixels);
    r.real("hardness", b.hardness);
    r.real("opacity", b.opacity);
    r.real("flow", b.flow);
    r.real("spacing", b.spacing);
    r.real("scatter", b.scatter);
    r.real("pressureSoftness", b.pressureSoftness);
    r.real("pressureThresholdMax", b.pressureThresholdMax);
    r.flag("stabilizerEnabled", b.stabilizerEnabled);
    r.real("stabilizerRadius", b.stabilizerRadius);
    r.real("stabilizerStrength", b.stabilizerStrength);
    r.real("airbrushRate", b.airbrushRate);
    r.real("zeroPressureRadius", b.zeroPressureRadius);
    if (o.contains("falloffPreset"))
        b.falloffPreset = BrushFalloff(brushFalloffFromStr(stringFromJson(o.value("falloffPreset"))));
    if (o.contains("strokeMode"))
        b.strokeMode = StrokeMode(std::max(0, indexOfName(kStrokeModeNames, stringFromJson(o.value("strokeMode")))));
    r.real("maskValue", b.maskValue);
    readNumbers(o.value("color"), b.color);
    r.real("roughness", b.roughness);
    r.real("metallic", b.metallic);
    r.real("aoValue", b.aoValue);
    r.real("opacityValue", b.opacityValue);
    r.real("heightValue", b.heightValue);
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
    const SettingsReader r{o};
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
    const SettingsReader r{o};
    r.real("ambientStrength", l.ambientStrength);
    r.real("exposureEV", l.exposureEV);
    readNumbers(o.value("backgroundColor"), l.backgroundColor);
}

} // namespace ProjectIO

} // namespace tsln
