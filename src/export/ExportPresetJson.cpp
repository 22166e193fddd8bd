#include "export/ExportPresetJson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tsln {

namespace {

QString text(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

std::string stringOr(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString().toStdString() : std::string();
}

bool boolOr(const QJsonObject& o, const char* key, bool fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isBool() ? v.toBool() : fallback;
}

// Only whole numbers within 32 bits count.
int32_t intOr(const QJsonObject& o, const char* key, int32_t fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    if (!(d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max()) ||
        d != std::trunc(d))
        return fallback;
    return static_cast<int32_t>(d);
}

// The low eight bits of a 32-bit number.
uint8_t byteOr(const QJsonObject& o, const char* key, uint8_t fallback)
{
    return static_cast<uint8_t>(static_cast<uint32_t>(intOr(o, key, fallback)) & 0xffu);
}

// Any JSON number, narrowed to a float; beyond the float range it becomes an infinity instead of
// an undefined conversion.
float floatOr(const QJsonObject& o, const char* key, float fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    if (d > FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (d < -FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

QJsonObject sourceToJson(const ExportSource& s)
{
    QJsonObject o;
    o.insert(QLatin1String("kind"), static_cast<int>(s.kind));
    o.insert(QLatin1String("channelIndex"), s.channelIndex);
    o.insert(QLatin1String("bakedMapIndex"), s.bakedMapIndex);
    o.insert(QLatin1String("constant"), static_cast<double>(s.constant));
    return o;
}

ExportSource sourceFromJson(const QJsonObject& o)
{
    ExportSource s;
    s.kind = static_cast<ExportSourceKind>(byteOr(o, "kind", 0));
    s.channelIndex = intOr(o, "channelIndex", -1);
    s.bakedMapIndex = intOr(o, "bakedMapIndex", -1);
    s.constant = floatOr(o, "constant", 0.0f);
    return s;
}

QJsonObject outputToJson(const ExportOutput& out)
{
    QJsonArray channels;
    for (const ExportSource& s : out.channels)
        channels.append(sourceToJson(s));
    QJsonObject o;
    o.insert(QLatin1String("filenameStem"), text(out.filenameStem));
    o.insert(QLatin1String("sRGB"), out.colorSpace == 1);
    o.insert(QLatin1String("flipNormalY"), out.flipNormalY);
    o.insert(QLatin1String("writeAlpha"), out.writeAlpha);
    o.insert(QLatin1String("enabled"), out.enabled);
    o.insert(QLatin1String("format"), static_cast<int>(out.format));
    o.insert(QLatin1String("bitDepth"), static_cast<int>(out.bitDepth));
    o.insert(QLatin1String("jpegQuality"), out.jpegQuality);
    o.insert(QLatin1String("channels"), channels);
    return o;
}

ExportOutput outputFromJson(const QJsonObject& o)
{
    ExportOutput out; // a freshly made output, then every key with its stored default
    out.filenameStem = stringOr(o, "filenameStem");
    out.colorSpace = boolOr(o, "sRGB", false) ? 1 : 0;
    out.flipNormalY = boolOr(o, "flipNormalY", false);
    out.writeAlpha = boolOr(o, "writeAlpha", false);
    out.enabled = boolOr(o, "enabled", true);
    out.format = static_cast<ExportFormat>(byteOr(o, "format", 0));
    out.bitDepth = static_cast<ExportBitDepth>(byteOr(o, "bitDepth", 0));
    out.jpegQuality = intOr(o, "jpegQuality", 95);
    const QJsonArray channels = o.value(QLatin1String("channels")).toArray();
    for (qsizetype i = 0; i < channels.size() && i < static_cast<qsizetype>(out.channels.size()); ++i)
        out.channels[static_cast<size_t>(i)] = sourceFromJson(channels.at(i).toObject());
    return out;
}

} // namespace

QJsonObject exportPresetToJson(const ExportPreset& preset)
{
    QJsonArray outputs;
    for (const ExportOutput& out : preset.outputs)
        outputs.append(outputToJson(out));
    QJsonObject o;
    o.insert(QLatin1String("name"), text(preset.name));
    o.insert(QLatin1String("description"), text(preset.description));
    o.insert(QLatin1String("outputs"), outputs);
    return o;
}

ExportPreset exportPresetFromJson(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    ExportPreset preset;
    preset.name = stringOr(o, "name");
    preset.description = stringOr(o, "description");
    for (const QJsonValue& out : o.value(QLatin1String("outputs")).toArray())
        preset.outputs.push_back(outputFromJson(out.toObject()));
    return preset;
}

QString exportPresetsToText(std::span<const ExportPreset> presets)
{
    QJsonArray array;
    for (const ExportPreset& preset : presets)
        array.append(exportPresetToJson(preset));
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

bool exportPresetsFromText(const QString& text, std::vector<ExportPreset>& presets)
{
    if (text.isEmpty())
        return true;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return false;
    for (const QJsonValue& value : doc.array())
        presets.push_back(exportPresetFromJson(value));
    return true;
}

} // namespace tsln
