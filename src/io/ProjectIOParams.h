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
#include <span>
#include <type_traits>
#include <vector>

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

// Hands visit(row, value, atDefault) every saved row of the record's table but its Other rows, in
// table order, with the field's value as written: enumerations by name, codes as 1 or 0. atDefault
// tells whether a row saved only when changed may be left out.
template <typename R, typename Visit>
void forEachSavedValue(const R& record, Visit&& visit)
{
    forEachSavedPlainRow(
        record,
        [&](const ParamField<R>& f, const ChoiceMember<R>& m) {
            const auto n = uint32_t(m.get(record));
            visit(f, QJsonValue(QLatin1String(n < f.names.size() ? f.names[n] : f.names[0])),
                  float(n) == f.initial.v[0]);
        },
        [&](const ParamField<R>& f, const auto& field) {
            using T = std::remove_cvref_t<decltype(field)>;
            T v = field;
            if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
                if (f.flags & kParamSavedAsCode)
                    v = T(v == 1 ? 1 : 0);
            }
            bool atDefault = false;
            if constexpr (std::is_arithmetic_v<T>)
                atDefault = !differs(float(v), f.initial.v[0]);
            if constexpr (std::is_same_v<T, float>)
                visit(f, QJsonValue(double(v)), atDefault);
            else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int32_t>)
                visit(f, QJsonValue(v), atDefault);
            else if constexpr (std::is_same_v<T, uint8_t>)
                visit(f, QJsonValue(int(v)), atDefault);
            else if constexpr (std::is_same_v<T, uint32_t>)
                visit(f, QJsonValue(qint64(v)), atDefault);
            else if constexpr (std::is_same_v<T, std::array<float, 2>>)
                visit(f, QJsonValue(vec2ToJson(v)), atDefault);
            else if constexpr (std::is_same_v<T, std::array<float, 3>>)
                visit(f, QJsonValue(vec3ToJson(v)), atDefault);
            else
                visit(f, QJsonValue(vec4ToJson(v)), atDefault);
        });
}

// Sets the key of every saved row of the record's table but its Other rows.
template <typename R>
void writeParams(QJsonObject& o, const R& record)
{
    forEachSavedValue(record, [&](const ParamField<R>& f, const QJsonValue& value, bool atDefault) {
        if (!((f.flags & kParamSavedWhenChanged) && atDefault))
            o[QLatin1String(f.key)] = value;
    });
}

// Records of one kind saved side by side, as the mesh-map slots of a set: every saved row but the
// Other rows becomes one key holding an array with the field of each record, in order. A row saved
// only when changed is left out while every record holds its default.
template <typename R>
void writeParamArrays(QJsonObject& o, std::span<const R> records)
{
    const ParamTable<R> table = kParamTable<R>;
    std::vector<QJsonArray> arrays(table.size());
    std::vector<bool> changed(table.size(), false);
    for (const R& record : records) {
        forEachSavedValue(record, [&](const ParamField<R>& f, const QJsonValue& value, bool atDefault) {
            const auto row = std::size_t(&f - table.data());
            arrays[row].append(value);
            changed[row] = changed[row] || !atDefault;
        });
    }
    for (std::size_t row = 0; row < table.size(); ++row) {
        const ParamField<R>& f = table[row];
        if (f.key && f.type() != ParamType::Other && !((f.flags & kParamSavedWhenChanged) && !changed[row]))
            o[QLatin1String(f.key)] = arrays[row];
    }
}

// Reads every saved row of the record's table but its Other rows from the value valueOf(row) gives,
// where that is not undefined.
template <typename R, typename ValueOf>
void readParamValues(R& record, ParamRules rules, ValueOf&& valueOf)
{
    forEachSavedPlainRow(
        record,
        [&](const ParamField<R>& f, const ChoiceMember<R>& m) {
            const QJsonValue value = valueOf(f);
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
            const QJsonValue value = valueOf(f);
            if (value.isUndefined())
                return;
            using T = std::remove_cvref_t<decltype(v)>;
            if constexpr (std::is_same_v<T, float>) {
                const bool zero = rules == ParamRules::Entry && !(f.flags & kParamNonNumberReadsDefault);
                v = float(realFromJson(value, zero ? 0.0 : double(v)));
            } else if constexpr (std::is_same_v<T, bool>) {
                v = boolFromJson(value, v);
            } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, uint8_t>) {
                const int32_t read = intFromJson(value, v);
                if (f.flags & kParamSavedAsCode)
                    v = T(read == 1 ? 1 : 0);
                else
                    v = T(read); // one byte keeps the low byte of whatever integer was stored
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

// Reads every saved row of the record's table but its Other rows from the keys present.
template <typename R>
void readParams(const QJsonObject& o, R& record, ParamRules rules)
{
    readParamValues(record, rules, [&](const ParamField<R>& f) { return o.value(QLatin1String(f.key)); });
}

// Reads records written by writeParamArrays: record i takes element i of each array present;
// fields whose array is missing or too short keep their values, elements beyond the records are
// ignored.
template <typename R>
void readParamArrays(const QJsonObject& o, std::span<R> records, ParamRules rules)
{
    for (std::size_t i = 0; i < records.size(); ++i) {
        readParamValues(records[i], rules, [&](const ParamField<R>& f) {
            const QJsonArray array = o.value(QLatin1String(f.key)).toArray();
            return qsizetype(i) < array.size() ? array[qsizetype(i)] : QJsonValue(QJsonValue::Undefined);
        });
    }
}

} // namespace detail

} // namespace ProjectIO

} // namespace tsln
