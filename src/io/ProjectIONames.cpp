// Enumeration names, numbers, vectors and ids: the primitives every document object is built from.
#include "io/ProjectIO.h"
#include "io/ProjectIOPrimitives.h"
#include "model/TextureSet.h"

#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tsln {

namespace ProjectIO {

using namespace detail;

namespace {

// Positions must follow the values of BakedMap, because bakedMapFromStr casts the found position
// to the enumeration.
constexpr const char* kBakedMapNames[kBakedMapCount] = {
    "Normal", "WorldNormal", "AO", "Curvature", "Position", "Thickness", "MaterialID",
};

// Two kinds of gap are treated differently: elements the array lacks keep the fallback, while
// present elements that are not numbers read as 0. With a fallback of (0.5, 0.5, 0.5), the array
// [1, "x"] gives (1, 0, 0.5). Surplus elements are ignored.
template <std::size_t N>
std::array<float, N> vecFromJson(const QJsonValue& value, const std::array<float, N>& fallback)
{
    std::array<float, N> out = fallback;
    if (!value.isArray())
        return out;
    const QJsonArray array = value.toArray();
    for (std::size_t i = 0; i < N && qsizetype(i) < array.size(); ++i)
        out[i] = float(realFromJson(array[qsizetype(i)], 0.0));
    return out;
}

} // namespace

namespace detail {

// Widening float to double is exact, so the cast back to float on reading restores the same value.
QJsonArray vec2ToJson(const std::array<float, 2>& v)
{
    return QJsonArray{double(v[0]), double(v[1])};
}

// Stricter than the longer vectors: anything but an array of exactly two gives the whole fallback.
// Inside such an array, only an element that is no number is replaced, by elementFallback: ["x",
// 2] reads as (elementFallback, 2).
std::array<float, 2> vec2FromJson(const QJsonValue& value, float elementFallback, const std::array<float, 2>& fallback)
{
    if (!value.isArray())
        return fallback;
    const QJsonArray array = value.toArray();
    if (array.size() != 2)
        return fallback;
    return {float(realFromJson(array[0], elementFallback)), float(realFromJson(array[1], elementFallback))};
}

} // namespace detail

// --- Enumeration names ---

QString channelKindToStr(ChannelKind kind)
{
    return nameOf(kChannelKindNames, kind, 0);
}

ChannelKind channelKindFromStr(const QString& name)
{
    const int i = indexOfName(kChannelKindNames, name);
    // A name the table does not hold gives a negative index, which must not be cast to the
    // enumeration.
    return i >= 0 ? ChannelKind(i) : ChannelKind::BaseColor;
}

QString channelFormatToStr(ChannelFormat format)
{
    // The unsigned cast turns a negative value into a very large one, so the single upper test
    // covers both ends of the range.
    const auto i = uint32_t(format);
    return i < uint32_t(kChannelFormatCount) ? QString(QLatin1String(kChannelFormatNames[i])) : QStringLiteral("RGBA8");
}

ChannelFormat channelFormatFromStr(const QString& name)
{
    // Every name but those of 0..10 reads as the legacy RGBA8, "rgba8" and "RGBA8" alike.
    const int i = indexOfName(kChannelFormatNames, name);
    // The - 1 shuts out the last name in the table, which therefore takes the RGBA8 branch as
    // well.
    return i >= 0 && i < kChannelFormatCount - 1 ? ChannelFormat(i) : ChannelFormat::RGBA8;
}

QString blendModeToStr(BlendMode mode)
{
    return nameOf(kBlendModeNames, mode, 0);
}

BlendMode blendModeFromStr(const QString& name)
{
    const int i = indexOfName(kBlendModeNames, name);
    // Unknown modes blend as Normal, so a layer with an unrecognised mode still loads.
    return i >= 0 ? BlendMode(i) : BlendMode::Normal;
}

QString brushFalloffToStr(int32_t falloff)
{
    return nameOf(kBrushFalloffNames, falloff, 0);
}

int32_t brushFalloffFromStr(const QString& name)
{
    // Not found is -1, which max lifts to 0, the first falloff and also the fallback used for
    // writing.
    return std::max(0, indexOfName(kBrushFalloffNames, name));
}

QString bakedMapToStr(BakedMap map)
{
    // Curvature is the fallback in both directions, unlike most names here, which fall back to the
    // first of their table.
    return nameOf(kBakedMapNames, map, std::size_t(BakedMap::Curvature));
}

BakedMap bakedMapFromStr(const QString& name)
{
    const int i = indexOfName(kBakedMapNames, name);
    return i >= 0 ? BakedMap(i) : BakedMap::Curvature;
}

QString bakedMapStatusToStr(BakedMapStatus status)
{
    return nameOf(kBakedMapStatusNames, status, 0);
}

BakedMapStatus bakedMapStatusFromStr(const QString& name)
{
    // Only the exact name of Baked counts. Any other text reads as NotBaked, so a damaged status
    // never claims a finished map.
    return indexOfName(kBakedMapStatusNames, name) == int(BakedMapStatus::Baked) ? BakedMapStatus::Baked
                                                                                  : BakedMapStatus::NotBaked;
}

// --- Scalars, vectors and ids ---

int32_t intFromJson(const QJsonValue& value, int32_t fallback)
{
    // Text and flags are not converted: "3" and true both give the fallback.
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined. Writing it as a negated condition also turns away NaN, which fails every
    // comparison. Fractions are refused, not rounded: 3.0 reads as 3, 2.5 as the fallback.
    if (!(d >= double(std::numeric_limits<int32_t>::min()) && d <= double(std::numeric_limits<int32_t>::max()))
        || d != std::floor(d))
        return fallback;
    return int32_t(d);
}

double realFromJson(const QJsonValue& value, double fallback)
{
    return value.isDouble() ? value.toDouble() : fallback;
}

// Numbers are not taken as flags, so a stored 1 gives the fallback.
bool boolFromJson(const QJsonValue& value, bool fallback)
{
    return value.isBool() ? value.toBool() : fallback;
}

QString stringFromJson(const QJsonValue& value)
{
    return value.isString() ? value.toString() : QString();
}

uint32_t idFromJson(const QJsonValue& value)
{
    bool ok = false;
    // Going through a variant also accepts ids stored as decimal text, which intFromJson would
    // refuse.
    const qulonglong v = value.toVariant().toULongLong(&ok);
    // Only the low 32 bits are kept, so 4294967297 reads as 1. A missing or unreadable id gives 0,
    // which maskFromJson also uses for no active entry.
    return ok ? uint32_t(v & 0xFFFFFFFFull) : 0;
}

QJsonArray vec3ToJson(const std::array<float, 3>& v)
{
    return QJsonArray{double(v[0]), double(v[1]), double(v[2])};
}

QJsonArray vec4ToJson(const std::array<float, 4>& v)
{
    return QJsonArray{double(v[0]), double(v[1]), double(v[2]), double(v[3])};
}

// The fallback is applied per element, so callers may pass the field's current value to keep the
// elements a short array lacks.
std::array<float, 3> vec3FromJson(const QJsonValue& value, const std::array<float, 3>& fallback)
{
    return vecFromJson<3>(value, fallback);
}

std::array<float, 4> vec4FromJson(const QJsonValue& value, const std::array<float, 4>& fallback)
{
    return vecFromJson<4>(value, fallback);
}

QJsonArray channelFillsToJson(const std::vector<std::array<float, 4>>& fills)
{
    QJsonArray array;
    for (const auto& fill : fills)
        array.append(vec4ToJson(fill));
    return array;
}

// The number of fills matters beyond this vector: layers and content fills size their channel
// states by it.
std::vector<std::array<float, 4>> channelFillsFromJson(const QJsonValue& value)
{
    std::vector<std::array<float, 4>> fills;
    const QJsonArray array = value.toArray();
    fills.reserve(size_t(array.size()));
    // A broken element becomes four zeros instead of being skipped; skipping would move every
    // later fill to the wrong channel.
    for (const QJsonValue& element : array)
        fills.push_back(vec4FromJson(element, {0.0f, 0.0f, 0.0f, 0.0f}));
    return fills;
}

} // namespace ProjectIO

} // namespace tsln
