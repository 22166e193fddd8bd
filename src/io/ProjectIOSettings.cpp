// Brush, symmetry and lighting settings, walked by their tables.
#include "io/ProjectIO.h"
#include "io/ProjectIOParams.h"
#include "io/ProjectIOPrimitives.h"

#include <algorithm>

namespace tsln {

namespace ProjectIO {

using namespace detail;

namespace {

// Converts the brush, its pressure-style dynamics, the symmetry settings and the lighting to JSON
// and back. Each reader first resets its target to defaults and then overlays what the document
// holds, so missing keys end as defaults and not as earlier values. Plain fields go through the
// shared parameter tables; nested lists such as sensors, channel masks and lights are handled by
// hand. The sensor names below are indexed by the value of SensorKind, and the same number picks a
// sensor's slot on loading, so their order must match the enumeration.
constexpr const char* kSensorKindNames[] = {"Pressure", "TiltElevation", "Speed", "Distance", "Fade"};

// Only the control points are stored; the reader hands them to setControlPoints instead of filling
// the curve directly.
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
    writeParams(o, option);
    QJsonArray sensors;
    for (const DynamicSensor& sensor : option.sensors) {
        QJsonObject s;
        // A kind outside the table is written under row 0, "Pressure".
        s["kind"] = nameOf(kSensorKindNames, sensor.kind, 0);
        s["enabled"] = sensor.enabled;
        s["curve"] = curveToJson(sensor.curve);
        sensors.append(s);
    }
    o[keyOf<&CurveOption::sensors>()] = sensors;
    return o;
}

// Begins with the default option, whose sensor list fixes how many slots exist. A sensor the
// document does not mention keeps its default state.
void curveOptionFromJson(CurveOption& option, const QJsonObject& o)
{
    option = CurveOption::makeDefault();
    readParams(o, option, ParamRules::Settings);
    for (const QJsonValue& element : o.value(keyOf<&CurveOption::sensors>()).toArray()) {
        const QJsonObject s = element.toObject();
        // An unknown or missing name counts as row 0, "Pressure".
        const int kind = std::max(0, indexOfName(kSensorKindNames, stringFromJson(s.value("kind"))));
        // The name table may be longer than the option's sensor list, so the slot is checked
        // before it is used as an index.
        if (kind >= int(option.sensors.size()))
            continue;
        DynamicSensor sensor;
        sensor.kind = SensorKind(kind);
        sensor.enabled = boolFromJson(s.value("enabled"), false);
        const QJsonArray points = s.value("curve").toObject().value("controlPoints").toArray();
        // With no points saved the sensor keeps the curve it was constructed with.
        if (!points.isEmpty()) {
            std::vector<CubicCurve::Point> list;
            list.reserve(size_t(points.size()));
            for (const QJsonValue& p : points) {
                const QJsonObject po = p.toObject();
                list.push_back({float(realFromJson(po.value("x"), 0.0)), float(realFromJson(po.value("y"), 0.0))});
            }
            sensor.curve.setControlPoints(std::move(list));
        }
        // Placed by kind and not by position in the array, so the saved order is irrelevant, and
        // of two entries of one kind the later wins.
        option.sensors[size_t(kind)] = std::move(sensor);
    }
}

QJsonObject brushToJson(const Brush& b)
{
    QJsonObject o;
    writeParams(o, b);
    QJsonArray mask;
    for (ChannelKind kind : b.channelMask) // a std::set: ascending kind order
        mask.append(channelKindToStr(kind));
    o[keyOf<&Brush::channelMask>()] = mask;
    QJsonObject dynamics;
    // The same table drives brushFromJson, so a dynamics option added to it is saved and loaded
    // without changes here.
    for (const ParamField<BrushDynamics>& f : kParamTable<BrushDynamics>)
        dynamics[QLatin1String(f.key)] = curveOptionToJson(*otherField<CurveOption>(f, b.dynamics));
    o[keyOf<&Brush::dynamics>()] = dynamics;
    return o;
}

void brushFromJson(Brush& b, const QJsonObject& o)
{
    b = Brush();
    readParams(o, b, ParamRules::Settings);
    // The mask is a set, so a kind listed twice is held once.
    for (const QJsonValue& kind : o.value(keyOf<&Brush::channelMask>()).toArray())
        b.channelMask.insert(channelKindFromStr(kind.toString()));
    const QLatin1String dynamicsKey = keyOf<&Brush::dynamics>();
    if (o.contains(dynamicsKey)) {
        const QJsonObject d = o.value(dynamicsKey).toObject();
        // Options missing from the object keep the values of makeDefault, since only keys that are
        // present are read over it.
        b.dynamics = BrushDynamics::makeDefault();
        for (const ParamField<BrushDynamics>& f : kParamTable<BrushDynamics>) {
            const QLatin1String key(f.key);
            if (d.contains(key))
                curveOptionFromJson(*otherField<CurveOption>(f, b.dynamics), d.value(key).toObject());
        }
    }
}

QJsonObject symmetryToJson(const SymmetrySettings& s)
{
    QJsonObject o;
    writeParams(o, s);
    return o;
}

void symmetryFromJson(SymmetrySettings& s, const QJsonObject& o)
{
    s = SymmetrySettings();
    readParams(o, s, ParamRules::Settings);
}

QJsonObject lightingToJson(const LightingConfig& l)
{
    QJsonObject o;
    QJsonArray lights;
    // Lights carry no id of their own: their position in the array is what pairs them up again on
    // loading.
    for (const LightingConfig::Light& light : l.lights) {
        QJsonObject lo;
        writeParams(lo, light);
        lights.append(lo);
    }
    o[keyOf<&LightingConfig::lights>()] = lights;
    writeParams(o, l);
    return o;
}

void lightingFromJson(LightingConfig& l, const QJsonObject& o)
{
    l = LightingConfig();
    const QJsonArray lights = o.value(keyOf<&LightingConfig::lights>()).toArray();
    // Bounded by both lists. With room for 3 lights, 5 saved ones lose the last two, and 2 saved
    // ones leave the third at its default.
    for (qsizetype i = 0; i < lights.size() && i < qsizetype(l.lights.size()); ++i)
        readParams(lights[i].toObject(), l.lights[size_t(i)], ParamRules::Settings);
    readParams(o, l, ParamRules::Settings);
}

} // namespace ProjectIO

} // namespace tsln
