#pragma once

// Writing and reading a parameter record by walking its table (model/ParamTable.h): every row with
// a key and a plain type is handled here; Other rows are left to the record's own code, which
// takes their keys from the table too. Not part of the public API.

#include "io/ProjectIOPrimitives.h"
#include "model/ParamTable.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLatin1String>

#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>

namespace tsln {

namespace ProjectIO {

namespace detail {

// How a family of objects reads values of the wrong JSON type. A missing key always keeps the
// field's value, and whole numbers, flags, ids and names read as described in ProjectIO.h.
enum class ParamRules {
    // Mask-entry parameter sets: a present number key that holds no number reads as 0, or as the
    // field's default where its row says so; vectors by the float3 rule.
    Entry,
    // Sample and pre-lit objects: a value of the wrong type keeps the field; vectors by the float3
    // rule.
    FillSource,
    // Brush, symmetry and lighting: as FillSource, but vector elements that are missing or not
    // numbers keep theirs.
    Settings,
};

// The key a member is saved under, as a JSON key. Looked up once, at run time: sanitizer builds
// cannot evaluate the lookup as a constant.
template <auto Member>
QLatin1String keyOf()
{
    static const char* const key = paramKey<Member>();
    Q_ASSERT(key);
    return QLatin1String(key);
}

// Elements in order up to N; missing and non-number elements keep what the field holds.
template <std::size_t N>
void readNumbers(const QJsonValue& value, std::array<float, N>& field)
{
    const QJsonArray array = value.toArray();
    for (std::size_t i = 0; i < N && qsizetype(i) < array.size(); ++i)
        field[i] = float(realFromJson(array[qsizetype(i)], field[i]));
}

// Sets the key of every saved row of the record's table but its Other rows.
template <typename R>
void writeParams(QJsonObject& o, const R& record)
{
    forEachSavedPlainRow(
        record,
        [&](const ParamField<R>& f, const ChoiceMember<R>& m) {
            const auto n = uint32_t(m.get(record));
            o[QLatin1String(f.key)] = QLatin1String(n < f.names.size() ? f.names[n] : f.names[0]);
        },
        [&](const ParamField<R>& f, const auto& v) {
            const QLatin1String key(f.key);
            using T = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_arithmetic_v<T>) {
                if ((f.flags & kParamSavedWhenChanged) && !differs(float(v), f.initial.v[0]))
                    return;
            }
            if constexpr (std::is_same_v<T, float>)
                o[key] = double(v);
            else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int32_t>)
                o[key] = v;
            else if constexpr (std::is_same_v<T, uint8_t>)
                o[key] = int(v);
            else if constexpr (std::is_same_v<T, uint32_t>)
                o[key] = qint64(v);
            else if constexpr (std::is_same_v<T, std::array<float, 2>>)
                o[key] = vec2ToJson(v);
            else if constexpr (std::is_same_v<T, std::array<float, 3>>)
                o[key] = vec3ToJson(v);
            else
                o[key] = vec4ToJson(v);
        });
}

// Reads every saved row of the record's table but its Other rows from the keys present.
template <typename R>
void readParams(const QJsonObject& o, R& record, ParamRules rules)
{
    forEachSavedPlainRow(
        record,
        [&](const ParamField<R>& f, const ChoiceMember<R>& m) {
            const QJsonValue value = o.value(QLatin1String(f.key));
            if (value.isUndefined())
                return;
            int index = -1;
            const QString name = stringFromJson(value);
            for (std::size_t i = 0; i < f.names.size() && index < 0; ++i) {
                if (name == QLatin1String(f.names[i]))
                    index = int(i);
            }
            if (index < 0)
                index = (f.flags & kParamUnknownNameReadsDefault) ? int(f.initial.v[0]) : 0;
            m.set(record, index);
        },
        [&](const ParamField<R>& f, auto& v) {
            const QJsonValue value = o.value(QLatin1String(f.key));
            if (value.isUndefined())
                return;
            using T = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<T, float>) {
                const bool zero = rules == ParamRules::Entry && !(f.flags & kParamNonNumberReadsDefault);
                v = float(realFromJson(value, zero ? 0.0 : double(v)));
            } else if constexpr (std::is_same_v<T, bool>) {
                v = boolFromJson(value, v);
            } else if constexpr (std::is_same_v<T, int32_t>) {
                v = intFromJson(value, v);
            } else if constexpr (std::is_same_v<T, uint8_t>) {
                // One byte keeps the low byte of whatever integer was stored.
                v = uint8_t(intFromJson(value, v));
            } else if constexpr (std::is_same_v<T, uint32_t>) {
                v = idFromJson(value);
            } else if constexpr (std::is_same_v<T, std::array<float, 2>>) {
                // Taken only from an array of exactly two; non-numbers read as the default.
                const QJsonArray array = value.toArray();
                if (value.isArray() && array.size() == 2) {
                    for (qsizetype i = 0; i < 2; ++i)
                        v[size_t(i)] = float(realFromJson(array[i], f.initial.v[size_t(i)]));
                }
            } else if (rules == ParamRules::Settings) {
                readNumbers(value, v);
            } else if constexpr (std::is_same_v<T, std::array<float, 3>>) {
                v = vec3FromJson(value, v);
            } else {
                v = vec4FromJson(value, v);
            }
        });
}

} // namespace detail

} // namespace ProjectIO

} // namespace tsln
