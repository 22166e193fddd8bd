#pragma once

// Helpers shared by the readers and writers of the document objects; not part of the public API.

#include "io/ProjectIO.h"
#include "model/SampleParams.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>

namespace tsln {

namespace ProjectIO {

namespace detail {

template <std::size_t N>
int indexOfName(const char* const (&names)[N], const QString& name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i]))
            return int(i);
    }
    return -1;
}

// The name of an enumeration value; values outside the table write the fallback row's name.
template <std::size_t N, typename E>
QString nameOf(const char* const (&names)[N], E value, std::size_t fallback)
{
    const auto i = uint32_t(value);
    return QLatin1String(names[i < N ? i : fallback]);
}

// Equality as written to a document: a NaN differs from everything, its default included.
inline bool differs(float a, float b)
{
    return !(a == b);
}

QJsonArray vec2ToJson(const std::array<float, 2>& v);
// Taken only from an array of exactly two elements; a non-number element takes `elementFallback`.
std::array<float, 2> vec2FromJson(const QJsonValue& value, float elementFallback, const std::array<float, 2>& fallback);

// Whether a "sample" object is written: anything that moves a texel (NaN counts as moved).
bool samplingIsIdentity(const SampleParams& s);

} // namespace detail

} // namespace ProjectIO

} // namespace tsln
