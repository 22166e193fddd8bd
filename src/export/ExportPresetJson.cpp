/*
 * Maps presets to JSON and back on three nested levels: the preset, its outputs, and the channel
 * sources of each output. Table-driven templates carry the plain rows of outputs and sources;
 * strings, the colour space and nested arrays are handled by hand, so such a field needs a line in
 * both directions. Both directions take their keys from the same parameter tables, which keeps
 * them in step. Readers start from a default-constructed record, and only parsing the text can
 * report failure.
 */
#include "export/ExportPresetJson.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace tsln {

namespace {

QString text(const std::string& utf8)
{
    return QString::fromStdString(utf8);
}

std::string stringOr(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // Takes no fallback, unlike the helpers below: a missing key or a number gives an empty
    // string, which replaces what the caller held.
    return v.isString() ? v.toString().toStdString() : std::string();
}

bool boolOr(const QJsonObject& o, const char* key, bool fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // Nothing is coerced: a stored 1 or "true" is not a JSON boolean and gives the fallback.
    return v.isBool() ? v.toBool() : fallback;
}

// Only whole numbers within 32 bits count.
int32_t intOr(const QJsonObject& o, const char* key, int32_t fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return fallback;
    const double d = v.toDouble();
    // The range is tested before the cast, because converting an out-of-range double to an integer
    // is undefined; the negated form also rejects NaN. So 3.0 gives 3, while 3.5 and 2147483648
    // give the fallback.
    if (!(d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max()) ||
        d != std::trunc(d))
        return fallback;
    return static_cast<int32_t>(d);
}

// The low eight bits of a 32-bit number.
uint8_t byteOr(const QJsonObject& o, const char* key, uint8_t fallback)
{
    // Wraps instead of clamping: 300 becomes 44 and -1 becomes 255, while 2.5 is already refused
    // by intOr and gives the fallback.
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

// Sets the key of every saved row of the record's table but its Other rows: enumerations as their
// numbers. The export tables hold numbers, whole numbers, small numbers, flags and choices only.
template <typename R>
void writeFields(QJsonObject& o, const R& record)
{
    forEachSavedPlainRow(
        record,
        [&](const ParamField<R>& f, const ChoiceMember<R>& m) { o.insert(QLatin1String(f.key), int(m.get(record))); },
        [&](const ParamField<R>& f, const auto& v) {
            const QLatin1String key(f.key);
            using T = std::remove_cvref_t<decltype(v)>;
            // Widening a float to double is exact, so floatOr narrows it back to the same value. A
            // type outside these four matches no branch and is skipped silently; a new one needs a
            // branch here and in readFields.
            if constexpr (std::is_same_v<T, float>)
                o.insert(key, static_cast<double>(v));
            else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int32_t>)
                o.insert(key, v);
            else if constexpr (std::is_same_v<T, uint8_t>)
                o.insert(key, int(v));
        });
}

// Reads every saved row of the record's table but its Other rows; a key that is missing or holds
// another JSON type keeps what the field holds.
template <typename R>
void readFields(const QJsonObject& o, R& record)
{
    forEachSavedPlainRow(
        record,
        [&](const ParamField<R>& f, const ChoiceMember<R>& m) {
            // The current choice is the fallback. The number is not checked against the
            // enumerators, so an unknown one is set as it stands.
            m.set(record, byteOr(o, f.key, uint8_t(m.get(record))));
        },
        [&](const ParamField<R>& f, auto& v) {
            using T = std::remove_cvref_t<decltype(v)>;
            // Each field is passed as its own fallback, which is how an unusable key leaves it
            // unchanged.
            if constexpr (std::is_same_v<T, float>)
                v = floatOr(o, f.key, v);
            else if constexpr (std::is_same_v<T, bool>)
                v = boolOr(o, f.key, v);
            else if constexpr (std::is_same_v<T, int32_t>)
                v = intOr(o, f.key, v);
            else if constexpr (std::is_same_v<T, uint8_t>)
                v = byteOr(o, f.key, v);
        });
}

template <auto Member>
QLatin1String keyOf()
{
    // Looked up once per member and then reused. QLatin1String copies nothing, so the key text
    // must outlive every view returned here.
    static const char* const key = paramKey<Member>();
    return QLatin1String(key);
}

QJsonObject sourceToJson(const ExportSource& s)
{
    QJsonObject o;
    writeFields(o, s);
    return o;
}

ExportSource sourceFromJson(const QJsonObject& o)
{
    ExportSource s;
    readFields(o, s);
    return s;
}

QJsonObject outputToJson(const ExportOutput& out)
{
    QJsonArray channels;
    for (const ExportSource& s : out.channels)
        channels.append(sourceToJson(s));
    QJsonObject o;
    writeFields(o, out);
    o.insert(keyOf<&ExportOutput::filenameStem>(), text(out.filenameStem));
    // Stored as a boolean, not a number: 1 is written as true and anything else as false, so a
    // value of 2 would come back as 0.
    o.insert(keyOf<&ExportOutput::colorSpace>(), out.colorSpace == 1);
    o.insert(keyOf<&ExportOutput::channels>(), channels);
    return o;
}

ExportOutput outputFromJson(const QJsonObject& o)
{
    // A freshly made output, but a missing or unusable "writeAlpha" reads as alpha off.
    ExportOutput out;
    out.writeAlpha = false;
    // Must follow the alpha reset, since readFields keeps the present value when a key is
    // unusable.
    readFields(o, out);
    out.filenameStem = stringOr(o, paramKey<&ExportOutput::filenameStem>());
    out.colorSpace = boolOr(o, paramKey<&ExportOutput::colorSpace>(), false) ? 1 : 0;
    const QJsonArray channels = o.value(keyOf<&ExportOutput::channels>()).toArray();
    // Bounded by both sizes: with two stored entries, slots 0 and 1 are read and later slots keep
    // their defaults, while surplus entries are ignored. An entry that is not an object resets its
    // slot to a default source.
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
    o.insert(keyOf<&ExportPreset::name>(), text(preset.name));
    o.insert(keyOf<&ExportPreset::description>(), text(preset.description));
    o.insert(keyOf<&ExportPreset::outputs>(), outputs);
    return o;
}

ExportPreset exportPresetFromJson(const QJsonValue& value)
{
    const QJsonObject o = value.toObject();
    ExportPreset preset;
    preset.name = stringOr(o, paramKey<&ExportPreset::name>());
    preset.description = stringOr(o, paramKey<&ExportPreset::description>());
    // An entry that is not an object still adds an output, made of defaults with alpha off, so the
    // number and order of outputs are kept.
    for (const QJsonValue& out : o.value(keyOf<&ExportPreset::outputs>()).toArray())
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
    // Tested before parsing, because Qt reports empty input as a parse error, whereas here it
    // means that nothing has been stored yet.
    if (text.isEmpty())
        return true;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Both checks come before the first append, so a failure leaves the caller's vector untouched.
    // A lone object such as {} parses but is refused.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return false;
    for (const QJsonValue& value : doc.array())
        presets.push_back(exportPresetFromJson(value));
    return true;
}

} // namespace tsln
