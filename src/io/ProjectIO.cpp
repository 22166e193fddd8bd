/*
 * Converts a project to its JSON document and back, with a writer and a reader for each nested
 * part: sets, channels, layers, mask and effect entries, strokes, brush, symmetry and lighting.
 * Writers leave out many values that equal a default, so a reader's fallback has to stay equal to
 * what the writer leaves out. Readers accept missing, mistyped or unknown values and put a
 * fallback in their place; only the schema version makes a load fail. References between parts are
 * settled last: once a set has its channels and layers, strokes get their channel slots and
 * per-layer lists get the right length.
 */
#include "io/ProjectIO.h"

#include <QByteArray>
#include <QDebug>
#include <QVariant>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace tsln {

namespace ProjectIO {

namespace {

// The position of a name is the value of the enumeration, since readers cast the index back.
// Inserting or swapping names changes what existing documents mean; the same holds for the tables
// below.
constexpr const char* kChannelKindNames[kChannelKindCount] = {
    "BaseColor", "Roughness", "Metallic", "Normal", "Height", "Emissive", "Opacity", "AO",
};

// Indexed by ChannelFormat; the legacy names are lower case.
constexpr const char* kChannelFormatNames[kChannelFormatCount] = {
    "L8", "L16", "L16F", "L32F", "RGB8", "RGB16", "RGB16F", "RGB32F", "sRGB8", "r8", "r16f", "rgba8",
};

// "Normal" stands first because row 0 is also what an unknown mode is written as.
constexpr const char* kBlendModeNames[kBlendModeCount] = {
    "Normal",     "Multiply",  "Screen",     "Overlay",     "Darken",     "Lighten",  "LinearDodge",
    "Subtract",   "Difference", "Exclusion", "ColorDodge",  "ColorBurn",  "HardLight", "SoftLight",
    "Divide",     "LinearBurn", "LinearLight", "VividLight", "PinLight",  "Hue",      "Saturation",
    "Color",      "Luminosity", "Replace",   "PassThrough",
};

// Falloffs travel as plain integers in strokes and as an enumeration in the brush; both go through
// this table.
constexpr int kBrushFalloffCount = 8;
constexpr const char* kBrushFalloffNames[kBrushFalloffCount] = {
    "Smooth", "Sharp", "Sphere", "Root", "Linear", "Constant", "Pow4", "InvSquare",
};

// The baked map arrays of a texture set are indexed in this same order.
constexpr const char* kBakedMapNames[kBakedMapCount] = {
    "Normal", "WorldNormal", "AO", "Curvature", "Position", "Thickness", "MaterialID",
};

// No count is given, so the template functions below take the length from the initialiser; a name
// added at the end is picked up without further changes.
constexpr const char* kProjectionNames[] = {"UV", "Triplanar", "Planar", "Spherical", "Cylindrical", "Warp"};

// Searches the table from the front for an exact, case-sensitive match and returns its index, or
// -1. An absent key arrives as an empty string and so ends as -1 too, which callers turn into
// their own default.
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
    // The unsigned cast lets one comparison catch both ends: -1 becomes 4294967295 and takes the
    // fallback row just as a value that is too large does.
    const auto i = uint32_t(value);
    return QLatin1String(names[i < N ? i : fallback]);
}

// Equality as written to a document: a NaN differs from everything, its default included.
bool differs(float a, float b)
{
    // The comparison has no tolerance, so the smallest change is stored; -0.0 equals 0.0 and
    // counts as unchanged.
    return !(a == b);
}

QJsonArray vec2ToJson(const std::array<float, 2>& v)
{
    // Widening a float to double is exact, so narrowing it again on reading returns the same
    // finite value.
    return QJsonArray{double(v[0]), double(v[1])};
}

// Taken only from an array of exactly two elements; a non-number element takes `elementFallback`.
std::array<float, 2> vec2FromJson(const QJsonValue& value, float elementFallback, const std::array<float, 2>& fallback)
{
    // With fallback {1, 1} and elementFallback 1, [2, "x"] gives {2, 1}, while [2] and [2, 3, 4]
    // give the whole fallback.
    if (!value.isArray())
        return fallback;
    const QJsonArray array = value.toArray();
    if (array.size() != 2)
        return fallback;
    return {float(realFromJson(array[0], elementFallback)), float(realFromJson(array[1], elementFallback))};
}

template <std::size_t N>
std::array<float, N> vecFromJson(const QJsonValue& value, const std::array<float, N>& fallback)
{
    // Elements the array lacks keep the fallback, but a present non-number becomes 0: with
    // fallback {1, 1, 1}, [0.2, "x"] gives {0.2, 0, 1}. Surplus elements are ignored.
    std::array<float, N> out = fallback;
    if (!value.isArray())
        return out;
    const QJsonArray array = value.toArray();
    for (std::size_t i = 0; i < N && qsizetype(i) < array.size(); ++i)
        out[i] = float(realFromJson(array[qsizetype(i)], 0.0));
    return out;
}

// "sid" and "me": a whole JSON number, kept as its low 32 bits; anything else 0.
uint32_t wholeLow32(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // 2.5 gives 0 rather than being rounded to an id that might belong to something else.
    if (!std::isfinite(d) || d != std::floor(d))
        return 0;
    // The smallest qint64 marks a number that does not fit. Its own low 32 bits are 0, so treating
    // it as the marker changes no result.
    const qint64 whole = value.toInteger(std::numeric_limits<qint64>::min());
    if (whole == std::numeric_limits<qint64>::min())
        return 0;
    // Unsigned conversion wraps: 4294967297 gives 1 and -1 gives 4294967295.
    return uint32_t(quint64(whole));
}

} // namespace

// --- Enumeration names ---

QString channelKindToStr(ChannelKind kind)
{
    // A kind outside the table is written as "BaseColor", the same kind an unknown name reads as.
    return nameOf(kChannelKindNames, kind, 0);
}

ChannelKind channelKindFromStr(const QString& name)
{
    const int i = indexOfName(kChannelKindNames, name);
    // The cast is reached only with an index from the table, so no undefined kind can come out.
    return i >= 0 ? ChannelKind(i) : ChannelKind::BaseColor;
}

QString channelFormatToStr(ChannelFormat format)
{
    const auto i = uint32_t(format);
    // "RGBA8" is not in the table; channelFormatFromStr() turns it back into the legacy format
    // because it finds no match.
    return i < uint32_t(kChannelFormatCount) ? QString(QLatin1String(kChannelFormatNames[i])) : QStringLiteral("RGBA8");
}

ChannelFormat channelFormatFromStr(const QString& name)
{
    // Every name but those of 0..10 reads as the legacy RGBA8, "rgba8" and "RGBA8" alike.
    const int i = indexOfName(kChannelFormatNames, name);
    // The last row is the legacy "rgba8", so it is kept out of the cast and joins the unknown
    // names.
    return i >= 0 && i < kChannelFormatCount - 1 ? ChannelFormat(i) : ChannelFormat::RGBA8;
}

QString blendModeToStr(BlendMode mode)
{
    // Covers layers and content fill entries alike, so both store the same names.
    return nameOf(kBlendModeNames, mode, 0);
}

BlendMode blendModeFromStr(const QString& name)
{
    const int i = indexOfName(kBlendModeNames, name);
    // An unknown mode, perhaps from a misspelt name, blends as Normal instead of failing the load.
    return i >= 0 ? BlendMode(i) : BlendMode::Normal;
}

QString brushFalloffToStr(int32_t falloff)
{
    // The parameter is a plain integer, so a negative or too large falloff is possible; it is
    // written as "Smooth".
    return nameOf(kBrushFalloffNames, falloff, 0);
}

int32_t brushFalloffFromStr(const QString& name)
{
    // The -1 of an unknown name becomes 0, which is "Smooth".
    return std::max(0, indexOfName(kBrushFalloffNames, name));
}

QString bakedMapToStr(BakedMap map)
{
    // The fallback is Curvature, not the first row, and matches the one in bakedMapFromStr(); a
    // changed fallback has to change in both.
    return nameOf(kBakedMapNames, map, std::size_t(BakedMap::Curvature));
}

BakedMap bakedMapFromStr(const QString& name)
{
    const int i = indexOfName(kBakedMapNames, name);
    // Missing and unknown names both end here as Curvature.
    return i >= 0 ? BakedMap(i) : BakedMap::Curvature;
}

QString bakedMapStatusToStr(BakedMapStatus status)
{
    // Any status other than Baked is written as "NotBaked", so an odd value cannot claim a
    // finished map.
    return status == BakedMapStatus::Baked ? QStringLiteral("Baked") : QStringLiteral("NotBaked");
}

BakedMapStatus bakedMapStatusFromStr(const QString& name)
{
    // The match is exact: "baked" or a missing name means NotBaked.
    return name == QLatin1String("Baked") ? BakedMapStatus::Baked : BakedMapStatus::NotBaked;
}

// --- Scalars, vectors and ids ---

int32_t intFromJson(const QJsonValue& value, int32_t fallback)
{
    // Strings and booleans are not converted: "5" gives the fallback.
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    // The range is tested before the cast, because casting a double that does not fit is
    // undefined. Writing it as a negated "inside" test makes NaN fail too. 3.0 passes, 3.5 and 3e9
    // give the fallback; nothing is rounded or clamped.
    if (!(d >= double(std::numeric_limits<int32_t>::min()) && d <= double(std::numeric_limits<int32_t>::max()))
        || d != std::floor(d))
        return fallback;
    return int32_t(d);
}

double realFromJson(const QJsonValue& value, double fallback)
{
    // Takes any number without a range check, so limits are up to the caller.
    return value.isDouble() ? value.toDouble() : fallback;
}

bool boolFromJson(const QJsonValue& value, bool fallback)
{
    // The numbers 0 and 1 do not count as booleans and give the fallback.
    return value.isBool() ? value.toBool() : fallback;
}

QString stringFromJson(const QJsonValue& value)
{
    // A number is not turned into text; the empty string then means "missing" to the name lookups.
    return value.isString() ? value.toString() : QString();
}

uint32_t idFromJson(const QJsonValue& value)
{
    bool ok = false;
    // Going through QVariant also accepts an id written as a digit string, such as "12".
    // wholeLow32() takes numbers only.
    const qulonglong v = value.toVariant().toULongLong(&ok);
    // Keeps the low 32 bits: 4294967298 gives 2. Missing or unreadable ids give 0.
    return ok ? uint32_t(v & 0xFFFFFFFFull) : 0;
}

QJsonArray vec3ToJson(const std::array<float, 3>& v)
{
    return QJsonArray{double(v[0]), double(v[1]), double(v[2])};
}

// The same four-element form serves colours of channels, fills, strokes and brush.
QJsonArray vec4ToJson(const std::array<float, 4>& v)
{
    return QJsonArray{double(v[0]), double(v[1]), double(v[2]), double(v[3])};
}

std::array<float, 3> vec3FromJson(const QJsonValue& value, const std::array<float, 3>& fallback)
{
    // Inherits the mixed rule of vecFromJson(): absent elements take the fallback, present
    // non-numbers 0.
    return vecFromJson<3>(value, fallback);
}

std::array<float, 4> vec4FromJson(const QJsonValue& value, const std::array<float, 4>& fallback)
{
    return vecFromJson<4>(value, fallback);
}

QJsonArray channelFillsToJson(const std::vector<std::array<float, 4>>& fills)
{
    // The position in the array is the channel slot; no channel name is stored beside it.
    QJsonArray array;
    for (const auto& fill : fills)
        array.append(vec4ToJson(fill));
    return array;
}

std::vector<std::array<float, 4>> channelFillsFromJson(const QJsonValue& value)
{
    std::vector<std::array<float, 4>> fills;
    // Anything but an array becomes an empty list, and normalizeLayerChannels() later pads a
    // layer's list to the number of channels.
    const QJsonArray array = value.toArray();
    fills.reserve(size_t(array.size()));
    // A broken element becomes four zeros instead of being skipped, since skipping would move
    // every later fill to the wrong channel.
    for (const QJsonValue& element : array)
        fills.push_back(vec4FromJson(element, {0.0f, 0.0f, 0.0f, 0.0f}));
    return fills;
}

// --- Fill sources and sampling ---

QJsonObject textureRefToJson(const TextureRef& ref)
{
    QJsonObject o;
    // A kind other than Image is named "Bake", which is also how the reader takes unknown names.
    o["kind"] = ref.kind == TextureRef::Kind::Image ? QStringLiteral("Image") : QStringLiteral("Bake");
    o["channel"] = ref.channel;
    // Only the field the kind uses is stored. The other one is lost on purpose of size and comes
    // back as Curvature or as image id 0.
    if (ref.kind == TextureRef::Kind::Bake)
        o["bake"] = bakedMapToStr(ref.bake);
    else if (ref.kind == TextureRef::Kind::Image)
        o["imageAssetId"] = qint64(ref.imageAssetId);
    // Auto is the reader's default and adds no key. A value outside the enumeration is written as
    // "Auto" and so reads the same.
    switch (ref.colorSpace) {
    case TextureRef::ColorSpace::Auto: break;
    case TextureRef::ColorSpace::sRGB: o["colorSpace"] = QStringLiteral("sRGB"); break;
    case TextureRef::ColorSpace::Linear: o["colorSpace"] = QStringLiteral("Linear"); break;
    case TextureRef::ColorSpace::Raw: o["colorSpace"] = QStringLiteral("Raw"); break;
    default: o["colorSpace"] = QStringLiteral("Auto"); break;
    }
    if (ref.normalFlipGL)
        o["normalFlipGL"] = true;
    return o;
}

TextureRef textureRefFromJson(const QJsonObject& o)
{
    TextureRef ref;
    // Anything but "Image", a missing key included, makes a reference to a baked map.
    ref.kind = o.value("kind").toString() == QLatin1String("Image") ? TextureRef::Kind::Image : TextureRef::Kind::Bake;
    ref.channel = intFromJson(o.value("channel"), 0);
    // Both branches give Curvature when the name is absent; the lookup gives it for an unknown
    // name as well.
    ref.bake = o.contains("bake") ? bakedMapFromStr(stringFromJson(o.value("bake"))) : BakedMap::Curvature;
    // Read whatever the kind is, so a baked reference that carries an image id keeps it in memory.
    ref.imageAssetId = idFromJson(o.value("imageAssetId"));
    // An absent, mistyped or unknown colour space falls through the comparisons to Auto.
    const QString space = stringFromJson(o.value("colorSpace"));
    if (space == QLatin1String("sRGB"))
        ref.colorSpace = TextureRef::ColorSpace::sRGB;
    else if (space == QLatin1String("Linear"))
        ref.colorSpace = TextureRef::ColorSpace::Linear;
    else if (space == QLatin1String("Raw"))
        ref.colorSpace = TextureRef::ColorSpace::Raw;
    else
        ref.colorSpace = TextureRef::ColorSpace::Auto;
    ref.normalFlipGL = boolFromJson(o.value("normalFlipGL"), false);
    return ref;
}

QJsonArray channelStatesToJson(const std::vector<ChannelLayerState>& states)
{
    QJsonArray array;
    // The position in the array is the channel slot, as in the list of fills, so disabled channels
    // are written too.
    for (const ChannelLayerState& state : states) {
        QJsonObject o;
        o["enabled"] = state.enabled;
        // A constant channel stores neither source nor texture, so the texture reference it may
        // still hold comes back as the default.
        if (state.source != ChannelLayerState::Constant) {
            // A source outside the known values is named "Constant" but still keeps its texture
            // beside it.
            o["source"] = state.source == ChannelLayerState::Texture ? QStringLiteral("Texture") : QStringLiteral("Constant");
            o["texture"] = textureRefToJson(state.texture);
        }
        array.append(o);
    }
    return array;
}

void channelStatesArrayFromJson(const QJsonArray& array, std::vector<ChannelLayerState>& states)
{
    // Fills states that already exist and does not resize the list, so the caller has to size it
    // first. With 8 states and 3 stored elements, states 3 to 7 stay as they were; surplus
    // elements are ignored.
    const qsizetype n = std::min<qsizetype>(array.size(), qsizetype(states.size()));
    for (qsizetype i = 0; i < n; ++i) {
        // An element that is not an object reads as an empty one: the channel is enabled and the
        // rest stays unchanged.
        const QJsonObject o = array[i].toObject();
        ChannelLayerState& state = states[size_t(i)];
        state.enabled = boolFromJson(o.value("enabled"), true);
        // Without the key the caller's source stays, which is the default for the freshly made
        // states passed in here.
        if (o.contains("source")) {
            state.source = o.value("source").toString() == QLatin1String("Texture") ? ChannelLayerState::Texture
                                                                                    : ChannelLayerState::Constant;
        }
        // The newer key wins: beside "texture" the old keys are not looked at.
        if (o.contains("texture")) {
            state.texture = textureRefFromJson(o.value("texture").toObject());
        } else {
            // Older documents named only the mesh map and the sampled channel.
            if (o.contains("textureSource"))
                state.texture.bake = bakedMapFromStr(stringFromJson(o.value("textureSource")));
            // Only the channel is touched, so a document that has this key without "textureSource"
            // keeps the default map.
            if (o.contains("textureChannel"))
                state.texture.channel = intFromJson(o.value("textureChannel"), 0);
        }
    }
}

QJsonObject sampleParamsToJson(const SampleParams& p)
{
    QJsonObject o;
    // The projection goes by name while wrap and filter below go as bare numbers, so their numeric
    // values are part of the format.
    o["projection"] = nameOf(kProjectionNames, p.projection, 0);
    o["scale"] = vec2ToJson(p.scale);
    o["offset"] = vec2ToJson(p.offset);
    o["rotation"] = double(p.rotation);
    o["wrap"] = int(p.wrap);
    o["filter"] = int(p.filter);
    // 0.75 has to match the fallback in sampleParamsFromJson(); changing one alone would alter
    // every document that leaves the key out.
    if (differs(p.triHardness, 0.75f))
        o["triHardness"] = double(p.triHardness);
    if (p.tilingLock)
        o["tilingLock"] = true;
    return o;
}

SampleParams sampleParamsFromJson(const QJsonObject& o)
{
    SampleParams p;
    const int projection = indexOfName(kProjectionNames, stringFromJson(o.value("projection")));
    // An unknown projection turns -1 into 0, which is "UV".
    p.projection = SampleParams::Projection(std::max(0, projection));
    // A broken element reads as 1, not 0, so it cannot collapse the scale on that axis: [2, null]
    // gives {2, 1}.
    p.scale = vec2FromJson(o.value("scale"), 1.0f, {1.0f, 1.0f});
    p.offset = vec2FromJson(o.value("offset"), 0.0f, {0.0f, 0.0f});
    p.rotation = float(realFromJson(o.value("rotation"), 0.0));
    // One-byte fields keep the low byte of whatever integer was stored.
    p.wrap = uint8_t(intFromJson(o.value("wrap"), 0));
    // 257 is kept as 1 and -1 as 255. A fraction is not an integer to intFromJson() and gives 0.
    p.filter = uint8_t(intFromJson(o.value("filter"), 0));
    p.triHardness = float(realFromJson(o.value("triHardness"), 0.75));
    p.tilingLock = boolFromJson(o.value("tilingLock"), false);
    return p;
}

QJsonObject preLitToJson(const PreLitDiffuseParams& p)
{
    QJsonObject o;
    // qint64 holds the whole unsigned range, so a seed above 2147483647 does not turn negative.
    // Ids are written this way throughout.
    o["seed"] = qint64(p.seed);
    o["baseColor"] = vec3ToJson(p.baseColor);
    o["shadowColor"] = vec3ToJson(p.shadowColor);
    o["shadowOpacity"] = double(p.shadowOpacity);
    o["shadowPower"] = double(p.shadowPower);
    o["aoColor"] = vec3ToJson(p.aoColor);
    o["aoOpacity"] = double(p.aoOpacity);
    o["aoPower"] = double(p.aoPower);
    o["curvatureColor"] = vec3ToJson(p.curvatureColor);
    o["curvatureOpacity"] = double(p.curvatureOpacity);
    o["baseLightElevation"] = double(p.baseLightElevation);
    o["baseLightAzimuth"] = double(p.baseLightAzimuth);
    o["baseLightColor"] = vec3ToJson(p.baseLightColor);
    o["baseLightOpacity"] = double(p.baseLightOpacity);
    o["baseLightExponent"] = double(p.baseLightExponent);
    // This object is written in full, so a stored layer keeps its look even if the program's
    // defaults change.
    o["baseLightCount"] = p.baseLightCount;
    o["useSecondaryLight"] = p.useSecondaryLight;
    o["secLightElevation"] = double(p.secLightElevation);
    o["secLightAzimuth"] = double(p.secLightAzimuth);
    o["secLightColor"] = vec3ToJson(p.secLightColor);
    o["secLightOpacity"] = double(p.secLightOpacity);
    o["secLightExponent"] = double(p.secLightExponent);
    o["secLightCount"] = p.secLightCount;
    o["useGradient"] = p.useGradient;
    o["invertGradient"] = p.invertGradient;
    o["gradientDarkColor"] = vec3ToJson(p.gradientDarkColor);
    o["gradientLightColor"] = vec3ToJson(p.gradientLightColor);
    o["darkGradientPower"] = double(p.darkGradientPower);
    o["lightGradientPower"] = double(p.lightGradientPower);
    o["contrast"] = double(p.contrast);
    o["brightness"] = double(p.brightness);
    o["saturation"] = double(p.saturation);
    return o;
}

PreLitDiffuseParams preLitFromJson(const QJsonObject& o)
{
    PreLitDiffuseParams p;
    // The field's own value is the fallback, so the initial values of the struct serve as defaults
    // and are not repeated here.
    auto real = [&](const char* key, float& field) { field = float(realFromJson(o.value(key), field)); };
    // Elements the array lacks keep the default colour component, while a present non-number
    // becomes 0.
    auto vec3 = [&](const char* key, std::array<float, 3>& field) { field = vec3FromJson(o.value(key), field); };
    // Unlike the other fields, a missing or unreadable seed gives 0 and not the struct's initial
    // value.
    p.seed = idFromJson(o.value("seed"));
    vec3("baseColor", p.baseColor);
    vec3("shadowColor", p.shadowColor);
    real("shadowOpacity", p.shadowOpacity);
    real("shadowPower", p.shadowPower);
    vec3("aoColor", p.aoColor);
    real("aoOpacity", p.aoOpacity);
    real("aoPower", p.aoPower);
    vec3("curvatureColor", p.curvatureColor);
    real("curvatureOpacity", p.curvatureOpacity);
    real("baseLightElevation", p.baseLightElevation);
    real("baseLightAzimuth", p.baseLightAzimuth);
    vec3("baseLightColor", p.baseLightColor);
    real("baseLightOpacity", p.baseLightOpacity);
    real("baseLightExponent", p.baseLightExponent);
    // A fractional count or one too large for an int32 keeps the default.
    p.baseLightCount = intFromJson(o.value("baseLightCount"), p.baseLightCount);
    p.useSecondaryLight = boolFromJson(o.value("useSecondaryLight"), p.useSecondaryLight);
    real("secLightElevation", p.secLightElevation);
    real("secLightAzimuth", p.secLightAzimuth);
    vec3("secLightColor", p.secLightColor);
    real("secLightOpacity", p.secLightOpacity);
    real("secLightExponent", p.secLightExponent);
    p.secLightCount = intFromJson(o.value("secLightCount"), p.secLightCount);
    p.useGradient = boolFromJson(o.value("useGradient"), p.useGradient);
    p.invertGradient = boolFromJson(o.value("invertGradient"), p.invertGradient);
    vec3("gradientDarkColor", p.gradientDarkColor);
    vec3("gradientLightColor", p.gradientLightColor);
    real("darkGradientPower", p.darkGradientPower);
    real("lightGradientPower", p.lightGradientPower);
    real("contrast", p.contrast);
    real("brightness", p.brightness);
    real("saturation", p.saturation);
    return p;
}

// --- Stroke records ---

QJsonObject strokeRecordToJson(const StrokeRecord& r)
{
    // strokeRecordFromJson() spells its fallbacks out as literals, such as 2 for smoothRadius and
    // 1.0 for smoothStrength. A new default in the struct has to be repeated there, or keys left
    // out here would read back differently.
    const StrokeRecord d; // the defaults a reader supplies for missing keys
    QJsonObject o;
    // Written even though the reader drops it when "ck" is present; for mask strokes it is the
    // only channel value stored.
    o["ch"] = r.channel;
    // Naming the kind lets a stroke find its channel again after slots have moved. A mask stroke
    // belongs to no channel kind.
    if (!r.toMask)
        o["ck"] = channelKindToStr(r.channelKind);
    o["m"] = r.toMask;
    o["wp"] = vec3ToJson(r.worldPos);
    o["pwp"] = vec3ToJson(r.prevWorldPos);
    o["hpwp"] = r.hasPrevWorldPos;
    // Flags like this one appear only when set; strokes are numerous, and an absent flag reads as
    // false.
    if (r.paintThrough)
        o["bv"] = true;
    o["c"] = vec4ToJson(r.color);
    o["r"] = double(r.radius3D);
    o["h"] = double(r.hardness);
    o["o"] = double(r.opacity);
    // There is no key for hasCamera itself: the reader infers it from a matrix of 16 numbers.
    if (r.hasCamera) {
        QJsonArray vp;
        for (float v : r.viewProj)
            vp.append(double(v));
        o["vp"] = vp;
        o["cp"] = vec3ToJson(r.cameraPos);
    }
    if (r.doMasking)
        o["dm"] = true;
    if (r.erase)
        o["er"] = true;
    if (r.smooth)
        o["sm"] = true;
    if (r.smudge)
        o["smu"] = true;
    if (r.smudgeCarry)
        o["smc"] = true;
    if (differs(r.smudgeStrength, d.smudgeStrength))
        o["smus"] = double(r.smudgeStrength);
    // Written as a bare number, so the values of the mix modes are part of the format.
    if (r.smudgeMixMode != d.smudgeMixMode)
        o["smm"] = r.smudgeMixMode;
    if (r.smoothRadius != d.smoothRadius)
        o["smr"] = r.smoothRadius;
    if (differs(r.smoothRadiusRel, d.smoothRadiusRel))
        o["smru"] = double(r.smoothRadiusRel);
    if (differs(r.smoothStrength, d.smoothStrength))
        o["smst"] = double(r.smoothStrength);
    if (differs(r.rotation, d.rotation))
        o["rot"] = double(r.rotation);
    if (differs(r.dragDirX, d.dragDirX))
        o["ddx"] = double(r.dragDirX);
    if (differs(r.dragDirY, d.dragDirY))
        o["ddy"] = double(r.dragDirY);
    // Stored by name; the reader also takes the number that older documents hold.
    if (r.falloff != d.falloff)
        o["fp"] = brushFalloffToStr(r.falloff);
    // An id of 0 is left out and comes back as 0.
    if (r.strokeId != 0)
        o["sid"] = qint64(r.strokeId);
    if (r.maskEntryId != 0)
        o["me"] = qint64(r.maskEntryId);
    // Pixel radius and viewport belong to a stamp, so a stroke with stampKind 0 loses them on
    // saving.
    if (r.stampKind != 0) {
        o["sk"] = r.stampKind;
        o["rpx"] = double(r.radiusPx);
        // A viewport size of 0 or less is not written and reads back as 0.
        if (r.viewportPxW > 0)
            o["vpw"] = r.viewportPxW;
        if (r.viewportPxH > 0)
            o["vph"] = r.viewportPxH;
        // The reference is stored for stamp kind 3 alone, and the reader looks for it under the
        // same condition.
        if (r.stampKind == 3 && !r.stampRef.empty())
            o["sr"] = QString::fromStdString(r.stampRef);
    }
    // Texture-space placement is independent of the stamp: UV-view strokes and fills use the
    // procedural circle and must still come back as texture-space dabs.
    if (r.useUvDistance != 0)
        o["sp"] = r.useUvDistance;
    // Both coordinates go out as soon as one is non-zero, because the reader takes only an array
    // of exactly two.
    if (differs(r.uv[0], 0.0f) || differs(r.uv[1], 0.0f))
        o["su"] = vec2ToJson(r.uv);
    if (differs(r.radiusUV, 0.0f))
        o["ruv"] = double(r.radiusUV);
    // JSON cannot hold raw bytes, so the mask goes out as Base64: a 64 by 64 mask has 4096 bytes
    // and takes 5464 characters. The side length is stored as well, so the reader can check the
    // size.
    if (!r.fillIslandMask.empty() && r.fillIslandMaskSize > 0) {
        const QByteArray bytes(reinterpret_cast<const char*>(r.fillIslandMask.data()), qsizetype(r.fillIslandMask.size()));
        o["fis"] = QString::fromLatin1(bytes.toBase64());
        o["fisz"] = r.fillIslandMaskSize;
    }
    return o;
}

StrokeRecord strokeRecordFromJson(const QJsonObject& o)
{
    StrokeRecord r;
    // -1 means that the slot is not known; repairStrokeChannels() replaces it when the set's
    // channels have been read.
    r.channel = intFromJson(o.value("ch"), -1);
    if (o.contains("ck")) {
        r.channelKind = channelKindFromStr(stringFromJson(o.value("ck")));
        r.channel = -1; // resolved from the kind once the set's channels are known
    }
    r.toMask = boolFromJson(o.value("m"), false);
    r.worldPos = vec3FromJson(o.value("wp"), {0.0f, 0.0f, 0.0f});
    r.prevWorldPos = vec3FromJson(o.value("pwp"), {0.0f, 0.0f, 0.0f});
    r.hasPrevWorldPos = boolFromJson(o.value("hpwp"), false);
    r.paintThrough = boolFromJson(o.value("bv"), false);
    r.color = vec4FromJson(o.value("c"), {1.0f, 1.0f, 1.0f, 1.0f});
    r.radius3D = float(realFromJson(o.value("r"), 0.0));
    r.hardness = float(realFromJson(o.value("h"), 0.0));
    r.opacity = float(realFromJson(o.value("o"), 1.0));
    const QJsonValue vp = o.value("vp");
    // A matrix of any other length counts as no camera at all, and "cp" is then ignored too.
    if (vp.isArray() && vp.toArray().size() == 16) {
        const QJsonArray array = vp.toArray();
        // A non-number keeps the element the default record has at that place.
        for (int i = 0; i < 16; ++i)
            r.viewProj[size_t(i)] = float(realFromJson(array[i], r.viewProj[size_t(i)]));
        r.cameraPos = vec3FromJson(o.value("cp"), {0.0f, 0.0f, 0.0f});
        r.hasCamera = true;
    }
    r.doMasking = boolFromJson(o.value("dm"), false);
    r.erase = boolFromJson(o.value("er"), false);
    r.smooth = boolFromJson(o.value("sm"), false);
    r.smudge = boolFromJson(o.value("smu"), false);
    r.smudgeCarry = boolFromJson(o.value("smc"), false);
    r.smudgeStrength = float(realFromJson(o.value("smus"), 1.0));
    r.smudgeMixMode = intFromJson(o.value("smm"), 0);
    r.smoothRadius = intFromJson(o.value("smr"), 2);
    r.smoothRadiusRel = float(realFromJson(o.value("smru"), 0.0));
    r.smoothStrength = float(realFromJson(o.value("smst"), 1.0));
    r.rotation = float(realFromJson(o.value("rot"), 0.0));
    r.dragDirX = float(realFromJson(o.value("ddx"), 0.0));
    r.dragDirY = float(realFromJson(o.value("ddy"), 0.0));
    const QJsonValue fp = o.value("fp");
    r.falloff = fp.isString() ? brushFalloffFromStr(fp.toString()) : intFromJson(fp, 0); // older documents: a number
    // Zero also stands for an absent id here, matching the writer, which leaves 0 out.
    r.strokeId = wholeLow32(o.value("sid"));
    r.maskEntryId = wholeLow32(o.value("me"));
    r.stampKind = intFromJson(o.value("sk"), 0);
    // For stamp kind 0 the pixel fields keep the record's initial values even if the document has
    // the keys.
    if (r.stampKind != 0) {
        r.radiusPx = float(realFromJson(o.value("rpx"), 0.0));
        r.viewportPxW = intFromJson(o.value("vpw"), 0);
        r.viewportPxH = intFromJson(o.value("vph"), 0);
        if (r.stampKind == 3)
            r.stampRef = stringFromJson(o.value("sr")).toStdString();
    }
    // Read whatever the stamp kind: older documents carry them only beside a non-zero "sk".
    r.useUvDistance = intFromJson(o.value("sp"), 0);
    r.uv = vec2FromJson(o.value("su"), 0.0f, {0.0f, 0.0f});
    r.radiusUV = float(realFromJson(o.value("ruv"), 0.0));
    if (o.contains("fis") && o.contains("fisz")) {
        // A missing or non-integer side gives 0 and fails the test below.
        const int32_t side = intFromJson(o.value("fisz"), 0);
        // Bound the side before it sizes anything, and compare in 64 bits so that no side wraps.
        if (side > 0 && side <= kMaxIslandMaskSide) {
            // The decoder skips characters that are not Base64 instead of failing, so damage shows
            // up in the length.
            const QByteArray mask = QByteArray::fromBase64(stringFromJson(o.value("fis")).toLatin1());
            // The mask must fill the square exactly: side 64 needs 4096 bytes, and with 4095 the
            // mask is dropped while the rest of the stroke still loads.
            if (qint64(mask.size()) == qint64(side) * qint64(side)) {
                // Mask and side are set together, so the record does not hold one without the
                // other.
                r.fillIslandMask.assign(mask.begin(), mask.end());
                r.fillIslandMaskSize = side;
            }
        }
    }
    return r;
}

// --- Mask and effect entries ---

namespace {

// As with the tables above, the row is the enumeration value. Row 0, "Paint", is not the fallback
// here: writer and reader use Fill for unknown kinds.
constexpr const char* kMaskEntryKindNames[] = {"Paint", "Fill", "Generator", "Filter", "AnchorPoint", "ContentFill"};
constexpr const char* kMaskBlendNames[] = {"Normal", "Multiply", "Screen", "Overlay", "Replace", "LinearLight"};
// maskEntryFromJson() knows one more, older name for "TextureSample" that must stay out of this
// table, as an extra row would shift the values.
constexpr const char* kGeneratorTypeNames[kGeneratorTypeCount] = {
    "CurvatureWear", "AOCavity", "Slope", "Position", "Fill", "TextureSample", "Thickness", "Light", "ColorSelection", "Sandbox",
};
constexpr const char* kFilterTypeNames[kFilterTypeCount] = {"Levels", "HSL", "Blur", "Sharpen", "Kuwahara"};

// Whether a "sample" object is written: anything that moves a texel (NaN counts as moved).
bool samplingIsIdentity(const SampleParams& s)
{
    // Equality is exact. triHardness and tilingLock are not looked at, so a set that differs from
    // the default in those alone counts as identity and is not written.
    return s.projection == SampleParams::Projection::UV && !differs(s.scale[0], 1.0f) && !differs(s.scale[1], 1.0f)
        && !differs(s.offset[0], 0.0f) && !differs(s.offset[1], 0.0f) && !differs(s.rotation, 0.0f) && s.wrap == 0
        && s.filter == 0;
}

// Keys of the parameter sets: a missing number takes its default, a present non-number reads
// as 0; integers and booleans of another type take their defaults.
class ParamReader
{
public:
    // Keeps a reference, so the JSON object has to outlive the reader; a temporary passed here
    // would dangle.
    explicit ParamReader(const QJsonObject& o) : m_o(o) {}

    // True for a key whose value is null as well, which matters where the presence of a key
    // selects the older layout.
    bool has(const char* key) const { return m_o.contains(QLatin1String(key)); }
    // With a field at 0.5, a missing key leaves 0.5, "x" gives 0 and 0.3 gives 0.3. nonNumber
    // replaces the 0 where that would be a poor value.
    void real(const char* key, float& field, float nonNumber = 0.0f) const
    {
        if (has(key))
            field = float(realFromJson(m_o.value(QLatin1String(key)), nonNumber));
    }
    // The field's current value is the fallback, so missing and mistyped keys have the same effect
    // here.
    void integer(const char* key, int32_t& field) const { field = intFromJson(m_o.value(QLatin1String(key)), field); }
    void flag(const char* key, bool& field) const { field = boolFromJson(m_o.value(QLatin1String(key)), field); }
    // Elements that are present but no numbers become 0; missing ones keep the field's component.
    void vec3(const char* key, std::array<float, 3>& field) const { field = vec3FromJson(m_o.value(QLatin1String(key)), field); }
    // Gives an undefined value for a missing key, which the conversion functions treat like a
    // wrong type.
    QJsonValue value(const char* key) const { return m_o.value(QLatin1String(key)); }

private:
    const QJsonObject& m_o;
};

// Visitor for the parameter variant of an entry: std::visit picks the overload for the type held,
// and a variant type without an overload does not compile. The keys written here have to match
// those of the reader function for the same type.
struct ParamsWriter
{
    // A reference to the caller's object, so the const call operators can still add keys to it.
    QJsonObject& o;

    // Paint and anchor entries have no parameters and end up with an empty "params" object.
    void operator()(const std::monostate&) const {}
    void operator()(const GenCurvatureWearParams& p) const
    {
        o["contrast"] = double(p.contrast);
        o["balance"] = double(p.balance);
        // The older key "smoothness" must not be written again: its presence makes the reader set
        // softness to 0.
        o["softness"] = double(p.softness);
        o["rangeMin"] = double(p.rangeMin);
        o["rangeMax"] = double(p.rangeMax);
        o["curvMode"] = p.curvMode;
        o["curvRange"] = double(p.curvRange);
        o["noiseEnable"] = p.noiseEnable;
        o["noiseType"] = p.noiseType;
        o["noiseScale"] = double(p.noiseScale);
        o["noiseIntensity"] = double(p.noiseIntensity);
        o["maskByAO"] = p.maskByAO;
        o["aoThreshold"] = double(p.aoThreshold);
        o["invert"] = p.invert;
    }
    void operator()(const GenAOCavityParams& p) const
    {
        // Written unconditionally, because aoCavityFromJson() tells the current layout from the
        // older one by this key.
        o["balance"] = double(p.balance);
        o["contrast"] = double(p.contrast);
        o["gamma"] = double(p.gamma);
        o["softness"] = double(p.softness);
        o["invert"] = p.invert;
    }
    void operator()(const GenSlopeParams& p) const
    {
        o["axis"] = vec3ToJson(p.axis);
        // Its presence also keeps slopeFromJson() from looking for the older angle window.
        o["balance"] = double(p.balance);
        o["contrast"] = double(p.contrast);
        o["falloff"] = double(p.falloff);
        o["invert"] = p.invert;
    }
    void operator()(const GenPositionParams& p) const
    {
        o["axis"] = vec3ToJson(p.axis);
        o["position"] = double(p.position);
        o["contrast"] = double(p.contrast);
        o["invert"] = p.invert;
        o["noise"] = double(p.noise);
    }
    void operator()(const GenFillParams& p) const { o["value"] = double(p.value); }
    void operator()(const GenTextureSampleParams& p) const
    {
        o["texture"] = textureRefToJson(p.texture);
        o["gain"] = double(p.gain);
        o["offset"] = double(p.offset);
        o["invert"] = p.invert;
        // Left out for plain UV sampling; the reader then keeps the default sampling.
        if (!samplingIsIdentity(p.sample))
            o["sample"] = sampleParamsToJson(p.sample);
    }
    void operator()(const GenThicknessParams& p) const
    {
        o["contrast"] = double(p.contrast);
        o["balance"] = double(p.balance);
        o["gamma"] = double(p.gamma);
        o["invert"] = p.invert;
    }
    void operator()(const GenLightParams& p) const
    {
        o["azimuth"] = double(p.azimuth);
        o["elevation"] = double(p.elevation);
        o["contrast"] = double(p.contrast);
        o["balance"] = double(p.balance);
        o["softness"] = double(p.softness);
        o["invert"] = p.invert;
    }
    void operator()(const GenColorSelectionParams& p) const
    {
        o["texture"] = textureRefToJson(p.texture);
        o["tolerance"] = double(p.tolerance);
        o["invert"] = p.invert;
        QJsonArray picked;
        // The order of the picked colours is kept, and an empty list is written as an empty array.
        for (const auto& colour : p.picked)
            picked.append(vec3ToJson(colour));
        o["picked"] = picked;
    }
    void operator()(const GenSandboxParams& p) const
    {
        // The document holds just the path, not the text of the shader.
        o["shaderPath"] = QString::fromStdString(p.shaderPath);
        QJsonArray values;
        for (float v : p.p)
            values.append(double(v));
        o["p"] = values;
        o["invert"] = p.invert;
    }
    void operator()(const ContentFillParams& p) const
    {
        o["blendMode"] = blendModeToStr(p.blendMode);
        // Fills and states are two parallel lists by channel slot; the reader takes the number of
        // states from the fills.
        o["channelFills"] = channelFillsToJson(p.channelFills);
        o["channelStates"] = channelStatesToJson(p.channelStates);
        if (!samplingIsIdentity(p.sample))
            o["sample"] = sampleParamsToJson(p.sample);
    }
    void operator()(const FilterLevelsParams& p) const
    {
        o["inLow"] = double(p.inLow);
        o["inMid"] = double(p.inMid);
        o["inHigh"] = double(p.inHigh);
        o["outLow"] = double(p.outLow);
        o["outHigh"] = double(p.outHigh);
        o["clampIntermediate"] = p.clampIntermediate;
        // A bare number, unlike channel kinds elsewhere in the document, which go by name.
        // Reordering the kinds would therefore change what a stored filter affects.
        o["affectedChannelKind"] = p.affectedChannelKind;
        o["component"] = p.component;
        o["invert"] = p.invert;
    }
    void operator()(const FilterHSLParams& p) const
    {
        o["hue"] = double(p.hue);
        o["saturation"] = double(p.saturation);
        o["lightness"] = double(p.lightness);
        o["contrast"] = double(p.contrast);
    }
    void operator()(const FilterBlurParams& p) const
    {
        o["radiusPx"] = double(p.radiusPx);
        // Stored as a number and read back without a range check.
        o["quality"] = p.quality;
    }
    void operator()(const FilterSharpenParams& p) const
    {
        o["amount"] = double(p.amount);
        o["radiusPx"] = double(p.radiusPx);
        o["threshold"] = double(p.threshold);
    }
    void operator()(const FilterKuwaharaParams& p) const
    {
        o["radiusPx"] = double(p.radiusPx);
        o["sectors"] = p.sectors;
        o["hardness"] = double(p.hardness);
    }
};

GenCurvatureWearParams curvatureWearFromJson(const ParamReader& r)
{
    GenCurvatureWearParams p;
    r.real("contrast", p.contrast);
    r.real("balance", p.balance);
    // Read before the test for the older key below, which overrides it; the order must stay.
    r.real("softness", p.softness);
    r.real("rangeMin", p.rangeMin);
    r.real("rangeMax", p.rangeMax);
    r.integer("curvMode", p.curvMode);
    r.real("curvRange", p.curvRange);
    r.flag("noiseEnable", p.noiseEnable);
    r.integer("noiseType", p.noiseType);
    r.real("noiseScale", p.noiseScale);
    r.real("noiseIntensity", p.noiseIntensity);
    r.flag("maskByAO", p.maskByAO);
    r.real("aoThreshold", p.aoThreshold);
    r.flag("invert", p.invert);
    // Older documents had a smoothness with another meaning; their shoulder was hard.
    if (r.has("smoothness"))
        p.softness = 0.0f;
    return p;
}

GenAOCavityParams aoCavityFromJson(const ParamReader& r)
{
    GenAOCavityParams p;
    r.real("contrast", p.contrast);
    r.real("gamma", p.gamma);
    r.flag("invert", p.invert);
    // Three layouts: with "balance" both values are read as stored; with "depth" alone the balance
    // is one minus it, so 0.3 becomes 0.7; with neither, the balance keeps its default and
    // softness is still read.
    if (r.has("balance")) {
        r.real("balance", p.balance);
        r.real("softness", p.softness);
    } else if (r.has("depth")) {
        // Older documents stored the inverse of the balance and had no soft shoulder.
        p.balance = 1.0f - float(realFromJson(r.value("depth"), 0.0));
        // Set explicitly, since the struct's default softness would change how an older document
        // looks.
        p.softness = 0.0f;
    } else {
        r.real("softness", p.softness);
    }
    return p;
}

GenSlopeParams slopeFromJson(const ParamReader& r)
{
    GenSlopeParams p;
    r.vec3("axis", p.axis);
    r.real("contrast", p.contrast);
    r.flag("invert", p.invert);
    // A stored balance wins over the window. 0.2 and 0.6 give 0.4; with only "angleMin" 0.1 the
    // upper end is taken as 0.5 and the result is 0.3.
    if (!r.has("balance") && (r.has("angleMin") || r.has("angleMax"))) {
        // Older documents stored an angle window; its middle is the balance.
        const float lo = float(realFromJson(r.value("angleMin"), 0.0));
        const float hi = float(realFromJson(r.value("angleMax"), 0.5));
        p.balance = (lo + hi) / 2.0f;
        // The old window had no falloff, so the default for new entries must not apply.
        p.falloff = 0.0f;
    } else {
        r.real("balance", p.balance);
        r.real("falloff", p.falloff);
    }
    return p;
}

GenPositionParams positionFromJson(const ParamReader& r)
{
    GenPositionParams p;
    // The axis is taken as stored and is not normalised here.
    r.vec3("axis", p.axis);
    r.real("position", p.position);
    r.real("contrast", p.contrast);
    r.flag("invert", p.invert);
    r.real("noise", p.noise);
    return p;
}

GenFillParams fillFromJson(const ParamReader& r)
{
    GenFillParams p;
    r.real("value", p.value);
    return p;
}

GenTextureSampleParams textureSampleFromJson(const ParamReader& r)
{
    GenTextureSampleParams p;
    // The presence of "texture" decides alone; the older keys beside it are ignored.
    if (r.has("texture")) {
        p.texture = textureRefFromJson(r.value("texture").toObject());
    } else {
        // Older documents named a mesh map and a channel only.
        p.texture = TextureRef();
        // Without a "source" this gives Curvature, so an entry with no texture information still
        // refers to a map.
        p.texture.bake = bakedMapFromStr(stringFromJson(r.value("source")));
        p.texture.channel = intFromJson(r.value("channel"), 0);
    }
    // A gain that is present but no number reads as 1; the usual 0 would wipe out the sampled
    // value.
    r.real("gain", p.gain, 1.0f);
    r.real("offset", p.offset);
    r.flag("invert", p.invert);
    // Without the key the sampling stays at its default, which is the case the writer leaves out.
    if (r.has("sample"))
        p.sample = sampleParamsFromJson(r.value("sample").toObject());
    return p;
}

GenThicknessParams thicknessFromJson(const ParamReader& r)
{
    GenThicknessParams p;
    r.real("contrast", p.contrast);
    r.real("balance", p.balance);
    r.real("gamma", p.gamma);
    r.flag("invert", p.invert);
    return p;
}

GenLightParams lightFromJson(const ParamReader& r)
{
    GenLightParams p;
    r.real("azimuth", p.azimuth);
    r.real("elevation", p.elevation);
    r.real("contrast", p.contrast);
    r.real("balance", p.balance);
    r.real("softness", p.softness);
    r.flag("invert", p.invert);
    return p;
}

GenColorSelectionParams colorSelectionFromJson(const ParamReader& r)
{
    GenColorSelectionParams p;
    // There is no older layout to translate here, so a missing texture keeps the default
    // reference.
    if (r.has("texture"))
        p.texture = textureRefFromJson(r.value("texture").toObject());
    // 0.4 applies to a tolerance that is no number; a missing one keeps the struct's initial
    // value.
    r.real("tolerance", p.tolerance, 0.4f);
    r.flag("invert", p.invert);
    const QJsonArray picked = r.value("picked").toArray();
    p.picked.reserve(size_t(picked.size()));
    // A malformed colour becomes black and keeps its place in the list.
    for (const QJsonValue& colour : picked)
        p.picked.push_back(vec3FromJson(colour, {0.0f, 0.0f, 0.0f}));
    return p;
}

GenSandboxParams sandboxFromJson(const ParamReader& r)
{
    GenSandboxParams p;
    p.shaderPath = stringFromJson(r.value("shaderPath")).toStdString();
    const QJsonArray values = r.value("p").toArray();
    // The parameter array has a fixed size: surplus numbers are ignored and missing ones keep
    // their defaults, while a present non-number reads as 0.5.
    for (qsizetype i = 0; i < values.size() && i < qsizetype(p.p.size()); ++i)
        p.p[size_t(i)] = float(realFromJson(values[i], 0.5));
    r.flag("invert", p.invert);
    return p;
}

ContentFillParams contentFillFromJson(const ParamReader& r)
{
    ContentFillParams p;
    p.blendMode = blendModeFromStr(stringFromJson(r.value("blendMode")));
    p.channelFills = channelFillsFromJson(r.value("channelFills"));
    // Has to come before the states are read, since channelStatesArrayFromJson() fills only what
    // exists. With 3 fills and 5 stored states, 3 states remain.
    p.channelStates.assign(p.channelFills.size(), ChannelLayerState());
    channelStatesArrayFromJson(r.value("channelStates").toArray(), p.channelStates);
    if (r.has("sample"))
        p.sample = sampleParamsFromJson(r.value("sample").toObject());
    return p;
}

FilterLevelsParams levelsFromJson(const ParamReader& r)
{
    FilterLevelsParams p;
    r.real("inLow", p.inLow);
    r.real("inMid", p.inMid);
    r.real("inHigh", p.inHigh);
    r.real("outLow", p.outLow);
    r.real("outHigh", p.outHigh);
    r.flag("clampIntermediate", p.clampIntermediate);
    // Any integer is accepted; the kind is not compared with the channels of the set.
    r.integer("affectedChannelKind", p.affectedChannelKind);
    r.integer("component", p.component);
    r.flag("invert", p.invert);
    return p;
}

FilterHSLParams hslFromJson(const ParamReader& r)
{
    FilterHSLParams p;
    r.real("hue", p.hue);
    r.real("saturation", p.saturation);
    r.real("lightness", p.lightness);
    r.real("contrast", p.contrast);
    return p;
}

FilterBlurParams blurFromJson(const ParamReader& r)
{
    FilterBlurParams p;
    r.real("radiusPx", p.radiusPx);
    // A missing or fractional quality keeps the default.
    r.integer("quality", p.quality);
    return p;
}

FilterSharpenParams sharpenFromJson(const ParamReader& r)
{
    FilterSharpenParams p;
    r.real("amount", p.amount);
    r.real("radiusPx", p.radiusPx);
    r.real("threshold", p.threshold);
    return p;
}

FilterKuwaharaParams kuwaharaFromJson(const ParamReader& r)
{
    FilterKuwaharaParams p;
    r.real("radiusPx", p.radiusPx);
    // Taken as stored, with no check against the sector counts the filter supports.
    r.integer("sectors", p.sectors);
    r.real("hardness", p.hardness);
    return p;
}

} // namespace

QJsonObject maskEntryToJson(const MaskEntry& e)
{
    QJsonObject o;
    o["id"] = qint64(e.id);
    o["name"] = QString::fromStdString(e.name);
    // A kind outside the table is written as "Fill", as the reader would take it.
    o["kind"] = nameOf(kMaskEntryKindNames, e.kind, std::size_t(MaskEntryKind::Fill));
    o["blend"] = nameOf(kMaskBlendNames, e.blend, 0);
    o["opacity"] = double(e.opacity);
    o["visible"] = e.visible;
    // Only the type that belongs to the kind is stored; the other type fields come back with their
    // defaults.
    if (e.kind == MaskEntryKind::Generator)
        o["generatorType"] = nameOf(kGeneratorTypeNames, e.generatorType, 0);
    else if (e.kind == MaskEntryKind::Filter)
        o["filterType"] = nameOf(kFilterTypeNames, e.filterType, 0);
    else if (e.kind == MaskEntryKind::AnchorPoint)
        o["anchorTargetLayer"] = qint64(e.anchorTargetLayer);
    QJsonObject params;
    // The visitor fills the local object, which is put into the entry afterwards. Assigning it
    // first would store a copy that is still empty.
    std::visit(ParamsWriter{params}, e.params);
    o["params"] = params;
    return o;
}

MaskEntry maskEntryFromJson(const QJsonObject& o)
{
    MaskEntry e;
    e.id = idFromJson(o.value("id"));
    e.name = stringFromJson(o.value("name")).toStdString();
    const int kind = indexOfName(kMaskEntryKindNames, stringFromJson(o.value("kind")));
    // An entry of an unknown kind survives as a Fill, and its parameters are then read as those of
    // a Fill.
    e.kind = kind >= 0 ? MaskEntryKind(kind) : MaskEntryKind::Fill;
    // An unknown blend becomes row 0, "Normal".
    e.blend = MaskBlend(std::max(0, indexOfName(kMaskBlendNames, stringFromJson(o.value("blend")))));
    e.opacity = float(realFromJson(o.value("opacity"), 1.0));
    e.visible = boolFromJson(o.value("visible"), true);
    if (e.kind == MaskEntryKind::Generator) {
        const QString type = stringFromJson(o.value("generatorType"));
        // "BakeSample" is the older name of TextureSample; without this line it would be unknown
        // and turn into row 0, CurvatureWear.
        e.generatorType = type == QLatin1String("BakeSample")
            ? GeneratorType::TextureSample
            : GeneratorType(std::max(0, indexOfName(kGeneratorTypeNames, type)));
    } else if (e.kind == MaskEntryKind::Filter) {
        e.filterType = FilterType(std::max(0, indexOfName(kFilterTypeNames, stringFromJson(o.value("filterType")))));
    } else if (e.kind == MaskEntryKind::AnchorPoint) {
        e.anchorTargetLayer = idFromJson(o.value("anchorTargetLayer"));
    }
    // Kind and type must be set by now, because they choose which parameter struct is read.
    maskEntryParamsFromJson(e, o.value("params").toObject());
    return e;
}

void maskEntryParamsFromJson(MaskEntry& e, const QJsonObject& params)
{
    // The reader refers to the caller's object, which lives until this call returns.
    const ParamReader r(params);
    switch (e.kind) {
    case MaskEntryKind::Generator:
        // There is no default label: a value outside the enumeration leaves the switch and ends
        // with empty parameters.
        switch (e.generatorType) {
        case GeneratorType::CurvatureWear: e.params = curvatureWearFromJson(r); return;
        case GeneratorType::AOCavity: e.params = aoCavityFromJson(r); return;
        case GeneratorType::Slope: e.params = slopeFromJson(r); return;
        case GeneratorType::Position: e.params = positionFromJson(r); return;
        case GeneratorType::Fill: e.params = fillFromJson(r); return;
        case GeneratorType::TextureSample: e.params = textureSampleFromJson(r); return;
        case GeneratorType::Thickness: e.params = thicknessFromJson(r); return;
        case GeneratorType::Light: e.params = lightFromJson(r); return;
        case GeneratorType::ColorSelection: e.params = colorSelectionFromJson(r); return;
        case GeneratorType::Sandbox: e.params = sandboxFromJson(r); return;
        }
        break;
    case MaskEntryKind::Filter:
        switch (e.filterType) {
        case FilterType::Levels: e.params = levelsFromJson(r); return;
        case FilterType::HSL: e.params = hslFromJson(r); return;
        case FilterType::Blur: e.params = blurFromJson(r); return;
        case FilterType::Sharpen: e.params = sharpenFromJson(r); return;
        case FilterType::Kuwahara: e.params = kuwaharaFromJson(r); return;
        }
        break;
    // Fill is both an entry kind and a generator type, and both use the same parameter struct.
    case MaskEntryKind::Fill: e.params = fillFromJson(r); return;
    case MaskEntryKind::ContentFill: e.params = contentFillFromJson(r); return;
    case MaskEntryKind::Paint:
    case MaskEntryKind::AnchorPoint: break;
    }
    // Replaces whatever the entry held, so parameters of another kind cannot remain.
    e.params = std::monostate();
}

// --- Layers ---

namespace {

// Ids of a stack only grow: the next id must lie above every stored one, whatever the file says.
// Nothing lies above the largest id; the stack's ids are then used up (0) and adding refuses,
// rather than counting on towards an id that is in use.
uint32_t repairedNextEntryId(uint32_t stored, const std::vector<MaskEntry>& stack)
{
    // The stored value is only a lower limit, and at least 1 because 0 means that the ids are used
    // up. A stored 3 with entries 2 and 7 gives 8.
    uint32_t next = std::max<uint32_t>(stored, 1);
    for (const MaskEntry& e : stack) {
        // Adding 1 to this id would wrap to 0 and hide the problem, so it is caught before the
        // sum.
        if (e.id == std::numeric_limits<uint32_t>::max()) {
            qWarning().noquote() << QStringLiteral("[ProjectIO] A mask or effect stack holds entry id %1; no further "
                                                   "entries can be added to it.")
                                        .arg(e.id);
            return 0;
        }
        next = std::max(next, e.id + 1);
    }
    return next;
}

QJsonArray entriesToJson(const std::vector<MaskEntry>& stack)
{
    QJsonArray array;
    // The order of the array is the order of the stack.
    for (const MaskEntry& e : stack)
        array.append(maskEntryToJson(e));
    return array;
}

std::vector<MaskEntry> entriesFromJson(const QJsonValue& value)
{
    const QJsonArray array = value.toArray();
    std::vector<MaskEntry> stack;
    stack.reserve(size_t(array.size()));
    // An element that is not an object becomes a Fill entry with id 0 instead of being left out.
    for (const QJsonValue& element : array)
        stack.push_back(maskEntryFromJson(element.toObject()));
    return stack;
}

} // namespace

QJsonObject layerToJson(const Layer& layer)
{
    QJsonObject o;
    o["id"] = qint64(layer.id);
    o["name"] = QString::fromStdString(layer.name);
    // A kind other than Fill or Folder is written as "Paint", which is the reader's fallback too.
    o["kind"] = layer.kind == LayerKind::Fill ? QStringLiteral("Fill")
        : layer.kind == LayerKind::Folder    ? QStringLiteral("Folder")
                                             : QStringLiteral("Paint");
    o["blendMode"] = blendModeToStr(layer.blendMode);
    o["opacity"] = double(layer.opacity);
    o["visible"] = layer.visible;
    o["channelFills"] = channelFillsToJson(layer.channelFills);
    o["channelStates"] = channelStatesToJson(layer.channelStates);
    if (!samplingIsIdentity(layer.sample))
        o["sample"] = sampleParamsToJson(layer.sample);
    // The key itself says that the layer has a mask, so a mask with an empty stack is written as
    // well.
    if (layer.mask) {
        QJsonObject mask;
        mask["initialBlack"] = layer.mask->initialBlack;
        mask["activeEntryId"] = qint64(layer.mask->activeEntryId);
        // Stored so that ids of deleted entries are not handed out again after loading; the
        // remaining entries alone would not show them.
        mask["nextEntryId"] = qint64(layer.mask->nextEntryId);
        mask["stack"] = entriesToJson(layer.mask->stack);
        o["mask"] = mask;
    }
    if (layer.effects) {
        QJsonObject effects;
        effects["activeEntryId"] = qint64(layer.effects->activeEntryId);
        effects["nextEntryId"] = qint64(layer.effects->nextEntryId);
        effects["stack"] = entriesToJson(layer.effects->stack);
        o["effects"] = effects;
    }
    if (layer.prelit)
        o["prelit"] = preLitToJson(*layer.prelit);
    // Strokes go out in list order and are read back in the same order.
    if (!layer.strokes.empty()) {
        QJsonArray strokes;
        for (const StrokeRecord& r : layer.strokes)
            strokes.append(strokeRecordToJson(r));
        o["strokes"] = strokes;
    }
    // Recurses once for each folder level. Children found on a layer that is not a folder are not
    // written.
    if (layer.isFolder()) {
        if (!layer.children.empty()) {
            QJsonArray children;
            for (const Layer& child : layer.children)
                children.append(layerToJson(child));
            o["children"] = children;
        }
        // Expanded is the reader's default, so the key marks collapsed folders only.
        if (!layer.expanded)
            o["expanded"] = false;
    }
    if (layer.colorTag != 0)
        o["colorTag"] = qint64(layer.colorTag);
    // Left out when false, which is what the reader assumes.
    if (layer.baked)
        o["baked"] = true;
    return o;
}

LayerMask maskFromJson(const QJsonObject& o)
{
    LayerMask mask;
    // A mask without the key starts black.
    mask.initialBlack = boolFromJson(o.value("initialBlack"), true);
    mask.activeEntryId = idFromJson(o.value("activeEntryId"));
    mask.stack = entriesFromJson(o.value("stack"));
    // A Fill entry at the bottom of a mask is what older documents used for the initial colour.
    if (!mask.stack.empty() && mask.stack.front().kind == MaskEntryKind::Fill) {
        // Remembered before the erase, since the active id may point at the entry that goes away.
        const uint32_t removed = mask.stack.front().id;
        mask.stack.erase(mask.stack.begin());
        // Moves the selection to the new bottom entry, or to 0 when the mask is now empty, so that
        // it does not name a removed entry. A selection elsewhere in the stack is kept.
        if (mask.activeEntryId == removed)
            mask.activeEntryId = mask.stack.empty() ? 0 : mask.stack.front().id;
    }
    // Runs after the removal, so only the entries that stay can raise the next id.
    mask.nextEntryId = repairedNextEntryId(idFromJson(o.value("nextEntryId")), mask.stack);
    return mask;
}

EffectStack effectStackFromJson(const QJsonObject& o)
{
    EffectStack effects;
    effects.activeEntryId = idFromJson(o.value("activeEntryId"));
    // Unlike in a mask, a Fill at the bottom of an effect stack is kept.
    effects.stack = entriesFromJson(o.value("stack"));
    effects.nextEntryId = repairedNextEntryId(idFromJson(o.value("nextEntryId")), effects.stack);
    return effects;
}

Layer layerFromJson(const QJsonObject& o)
{
    Layer layer;
    layer.id = idFromJson(o.value("id"));
    layer.name = stringFromJson(o.value("name")).toStdString();
    const QString kind = stringFromJson(o.value("kind"));
    // Unknown kinds become Paint, so children stored with them are not read.
    layer.kind = kind == QLatin1String("Fill") ? LayerKind::Fill
        : kind == QLatin1String("Folder")      ? LayerKind::Folder
                                               : LayerKind::Paint;
    layer.blendMode = blendModeFromStr(stringFromJson(o.value("blendMode")));
    layer.opacity = float(realFromJson(o.value("opacity"), 1.0));
    layer.visible = boolFromJson(o.value("visible"), true);

    layer.channelFills = channelFillsFromJson(o.value("channelFills"));
    // One state for each fill, made before the states are read into them. Lists that do not fit
    // the channels are corrected later by normalizeLayerChannels().
    layer.channelStates.assign(layer.channelFills.size(), ChannelLayerState());
    // The newer key wins. The older "channelEnabled" is an array of plain booleans by channel slot
    // and leaves the other state fields at their defaults.
    if (o.contains("channelStates")) {
        channelStatesArrayFromJson(o.value("channelStates").toArray(), layer.channelStates);
    } else if (o.contains("channelEnabled")) {
        const QJsonArray enabled = o.value("channelEnabled").toArray();
        for (qsizetype i = 0; i < enabled.size() && i < qsizetype(layer.channelStates.size()); ++i)
            layer.channelStates[size_t(i)].enabled = boolFromJson(enabled[i], true);
    }
    if (o.contains("sample"))
        layer.sample = sampleParamsFromJson(o.value("sample").toObject());
    if (o.contains("mask"))
        layer.mask = maskFromJson(o.value("mask").toObject());
    // Without the key the layer has no effect stack at all, which is not the same as having an
    // empty one.
    if (o.contains("effects"))
        layer.effects = effectStackFromJson(o.value("effects").toObject());
    if (o.contains("prelit"))
        layer.prelit = preLitFromJson(o.value("prelit").toObject());
    if (o.contains("strokes")) {
        const QJsonArray strokes = o.value("strokes").toArray();
        layer.strokes.reserve(size_t(strokes.size()));
        // Strokes that name a channel kind carry slot -1 from here until the texture set repairs
        // them.
        for (const QJsonValue& r : strokes)
            layer.strokes.push_back(strokeRecordFromJson(r.toObject()));
    }
    // Depends on the kind read above; children of other layers are ignored.
    if (layer.isFolder() && o.contains("children")) {
        const QJsonArray children = o.value("children").toArray();
        layer.children.reserve(size_t(children.size()));
        // Recursion follows the nesting of the document, one call level for each folder level.
        for (const QJsonValue& child : children)
            layer.children.push_back(layerFromJson(child.toObject()));
    }
    layer.expanded = boolFromJson(o.value("expanded"), true);
    layer.baked = boolFromJson(o.value("baked"), false);
    if (o.contains("colorTag"))
        layer.colorTag = idFromJson(o.value("colorTag"));
    // Passing through makes sense for folders only. The test needs both kind and blend mode, so it
    // comes after they have been read.
    if (!layer.isFolder() && layer.blendMode == BlendMode::PassThrough)
        layer.blendMode = BlendMode::Normal;
    return layer;
}

QJsonObject serializeLayer(const Layer& layer)
{
    // Covers the layer with its children and strokes, but not the channels it refers to.
    return layerToJson(layer);
}

Layer deserializeLayer(const QJsonObject& object)
{
    // Neither strokes nor channel lists are fitted to a texture set here; textureSetFromJson()
    // does that for whole sets. A stroke that names a kind still has channel -1, and the caller
    // has to resolve it.
    return layerFromJson(object);
}

// --- Brush, symmetry and lighting ---

namespace {

// Row 0 is the fallback when a stroke mode is written or read with an unknown value.
constexpr const char* kStrokeModeNames[] = {"Custom", "Inking", "Painting", "Both", "Droplet", "Constant"};
constexpr const char* kCombineNames[] = {"Multiply", "Add", "Max", "Min"};
// The row is also the slot in the list of sensors of a curve option, so it must agree with the
// order in which that list is built.
constexpr const char* kSensorKindNames[] = {"Pressure", "TiltElevation", "Speed", "Distance", "Fade"};
// Three names, matched by the literal 3 where textureSetToJson() looks a target up.
constexpr const char* kEditTargetNames[] = {"Content", "Mask", "MaskEntry"};

// Elements in order up to N; missing and non-number elements keep what the field holds.
template <std::size_t N>
void readNumbers(const QJsonValue& value, std::array<float, N>& field)
{
    const QJsonArray array = value.toArray();
    // Differs from vecFromJson() in one case: on {1, 1, 1}, [0.1, "x", 0.3] gives {0.1, 1, 0.3},
    // because the broken element keeps its value instead of becoming 0.
    for (std::size_t i = 0; i < N && qsizetype(i) < array.size(); ++i)
        field[i] = float(realFromJson(array[qsizetype(i)], field[i]));
}

// Scalars of the settings objects: a missing or mistyped key keeps the field as it is.
struct SettingsReader
{
    // Only a reference, so the object has to live as long as the reader.
    const QJsonObject& o;

    // A present non-number keeps the field, whereas ParamReader would give 0.
    void real(const char* key, float& field) const { field = float(realFromJson(o.value(QLatin1String(key)), field)); }
    void flag(const char* key, bool& field) const { field = boolFromJson(o.value(QLatin1String(key)), field); }
    void integer(const char* key, int32_t& field) const { field = intFromJson(o.value(QLatin1String(key)), field); }
};

QJsonObject curveToJson(const CubicCurve& curve)
{
    QJsonArray points;
    // Points are written in the order the curve holds them.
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
    // Disabled sensors are stored too, with their curves, so switching one off does not lose its
    // settings.
    for (const DynamicSensor& sensor : option.sensors) {
        QJsonObject s;
        // The name decides the slot on reading, so the order of the array carries no meaning.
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
    // Starts from the defaults, not from what the option held, so a sensor missing in the document
    // gets its default.
    option = CurveOption::makeDefault();
    const SettingsReader r{o};
    r.flag("enabled", option.enabled);
    r.real("strength", option.strength);
    r.real("minOutput", option.minOutput);
    // A missing key keeps the default mode; an unknown name gives "Multiply".
    if (o.contains("combine"))
        option.combine = CombineMode(std::max(0, indexOfName(kCombineNames, stringFromJson(o.value("combine")))));
    for (const QJsonValue& element : o.value("sensors").toArray()) {
        const QJsonObject s = element.toObject();
        // An unknown sensor name becomes row 0, so it lands in the slot of "Pressure".
        const int kind = std::max(0, indexOfName(kSensorKindNames, stringFromJson(s.value("kind"))));
        // Protects the indexed assignment below in case the option has fewer slots than there are
        // names.
        if (kind >= int(option.sensors.size()))
            continue;
        DynamicSensor sensor;
        sensor.kind = SensorKind(kind);
        sensor.enabled = boolFromJson(s.value("enabled"), false);
        const QJsonArray points = s.value("curve").toObject().value("controlPoints").toArray();
        // With no points the new sensor keeps its own initial curve; an empty list is not handed
        // to the curve.
        if (!points.isEmpty()) {
            std::vector<CubicCurve::Point> list;
            list.reserve(size_t(points.size()));
            for (const QJsonValue& p : points) {
                const QJsonObject po = p.toObject();
                // A missing or broken coordinate becomes 0.
                list.push_back({float(realFromJson(po.value("x"), 0.0)), float(realFromJson(po.value("y"), 0.0))});
            }
            sensor.curve.setControlPoints(std::move(list));
        }
        // Replaces the whole slot, so if a kind appears twice the later one wins.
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
    // Cast to a plain integer because the name function is shared with strokes, which store the
    // falloff that way.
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
    // Kinds go by name, so the mask does not depend on which channels a set has.
    for (ChannelKind kind : b.channelMask) // a std::set: ascending kind order
        mask.append(channelKindToStr(kind));
    o["channelMask"] = mask;
    QJsonObject dynamics;
    // The four options share one layout; a new option needs its line here and in brushFromJson().
    dynamics["size"] = curveOptionToJson(b.dynamics.size);
    dynamics["opacity"] = curveOptionToJson(b.dynamics.opacity);
    dynamics["flow"] = curveOptionToJson(b.dynamics.flow);
    dynamics["scatter"] = curveOptionToJson(b.dynamics.scatter);
    o["dynamics"] = dynamics;
    return o;
}

void brushFromJson(Brush& b, const QJsonObject& o)
{
    // Nothing of the previous brush survives: keys the document lacks get the values of a new
    // brush.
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
    // Absent and unknown differ: without the key the brush default stays, while an unknown name
    // gives "Smooth".
    if (o.contains("falloffPreset"))
        b.falloffPreset = BrushFalloff(brushFalloffFromStr(stringFromJson(o.value("falloffPreset"))));
    // The same distinction: no key keeps the default mode, an unknown name gives "Custom".
    if (o.contains("strokeMode"))
        b.strokeMode = StrokeMode(std::max(0, indexOfName(kStrokeModeNames, stringFromJson(o.value("strokeMode")))));
    r.real("maskValue", b.maskValue);
    // A colour with fewer than four numbers keeps the default for the rest.
    readNumbers(o.value("color"), b.color);
    r.real("roughness", b.roughness);
    r.real("metallic", b.metallic);
    r.real("aoValue", b.aoValue);
    r.real("opacityValue", b.opacityValue);
    r.real("heightValue", b.heightValue);
    readNumbers(o.value("emissive"), b.emissive);
    // An unknown name inserts BaseColor, and duplicates merge because the mask is a set.
    for (const QJsonValue& kind : o.value("channelMask").toArray())
        b.channelMask.insert(channelKindFromStr(kind.toString()));
    if (o.contains("dynamics")) {
        const QJsonObject d = o.value("dynamics").toObject();
        // Reached only when the document has dynamics; options missing inside them then keep these
        // defaults. Without the key the dynamics of a new brush stay.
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
    // Type and axis are numbers in memory and names in the document. Unexpected numbers are
    // written as "Mirror" and "X", the reader's fallbacks.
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
    // Resets first, so that a partly filled object does not mix with the previous settings.
    s = SymmetrySettings();
    const SettingsReader r{o};
    r.flag("enabled", s.enabled);
    // Anything but "Radial" means mirror, a missing key included.
    s.type = o.value("type").toString() == QLatin1String("Radial") ? 1 : 0;
    const QString axis = stringFromJson(o.value("axis"));
    // "Y" gives 1, "Z" gives 2 and everything else 0, the X axis.
    s.axis = axis == QLatin1String("Y") ? 1 : axis == QLatin1String("Z") ? 2 : 0;
    readNumbers(o.value("axisOffset"), s.axisOffset);
    // Accepts any integer; a fraction or a wrong type keeps the default count.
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
    // Lights that are switched off are written too, since their position in the array identifies
    // them.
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
    // The number of lights is fixed by the config. Surplus ones are ignored, and lights the
    // document lacks keep their defaults.
    for (qsizetype i = 0; i < lights.size() && i < qsizetype(l.lights.size()); ++i) {
        const QJsonObject lo = lights[i].toObject();
        LightingConfig::Light& light = l.lights[size_t(i)];
        // Directions are taken as stored, without normalising them.
        readNumbers(lo.value("direction"), light.direction);
        readNumbers(lo.value("color"), light.color);
        light.intensity = float(realFromJson(lo.value("intensity"), light.intensity));
        light.enabled = boolFromJson(lo.value("enabled"), light.enabled);
    }
    readNumbers(o.value("ambientTop"), l.ambientTop);
    readNumbers(o.value("ambientBottom"), l.ambientBottom);
    // The reader takes the scalars only; the colours go through readNumbers(), which needs no
    // reader object.
    const SettingsReader r{o};
    r.real("ambientStrength", l.ambientStrength);
    r.real("exposureEV", l.exposureEV);
    readNumbers(o.value("backgroundColor"), l.backgroundColor);
}

// --- Project, texture sets and channels ---

namespace {

// The three small codes of a texture set: 1 only from the integer 1.
int32_t codeFromJson(const QJsonValue& value)
{
    // 1 and 1.0 give 1; 2, true and "1" give 0, so a code a newer program might use falls back to
    // the first choice.
    return intFromJson(value, 0) == 1 ? 1 : 0;
}

QJsonObject channelToJson(const Channel& c)
{
    QJsonObject o;
    o["kind"] = channelKindToStr(c.kind);
    o["name"] = QString::fromStdString(c.name);
    o["fill"] = vec4ToJson(c.fill);
    // Stored by name; channelFromJson() treats a missing name differently from an unknown one.
    o["format"] = channelFormatToStr(c.format);
    return o;
}

QJsonObject bakedMapsToJson(const TextureSet& set)
{
    QJsonObject o;
    QJsonArray status, linked;
    bool anyImageSource = false;
    bool anyFlip = false;
    for (int i = 0; i < kBakedMapCount; ++i) {
        // One element for each map, in table order, so the arrays need no names beside them.
        status.append(bakedMapStatusToStr(set.status[size_t(i)]));
        linked.append(bool(set.linked[size_t(i)]));
        anyImageSource = anyImageSource || set.meshMapSource[size_t(i)] == 1;
        anyFlip = anyFlip || set.meshMapFlipY[size_t(i)];
    }
    o["status"] = status;
    o["linked"] = linked;
    // One map with an image source brings out both arrays in full length, since the position tells
    // which map is meant. Without any, the keys are missing and the reader sets 0 throughout.
    if (anyImageSource) {
        QJsonArray source, ids;
        for (int i = 0; i < kBakedMapCount; ++i) {
            // Written as 0 or 1 whatever the byte holds, matching what codeFromJson() accepts.
            source.append(set.meshMapSource[size_t(i)] == 1 ? 1 : 0);
            ids.append(qint64(set.meshMapImageId[size_t(i)]));
        }
        o["meshMapSource"] = source;
        o["meshMapImageId"] = ids;
    }
    // Left out when no map is flipped, which is the reader's default.
    if (anyFlip) {
        QJsonArray flips;
        for (int i = 0; i < kBakedMapCount; ++i)
            flips.append(bool(set.meshMapFlipY[size_t(i)]));
        o["meshMapFlipY"] = flips;
    }
    return o;
}

QJsonObject textureSetToJson(const TextureSet& set)
{
    QJsonObject o;
    o["name"] = QString::fromStdString(set.name);
    o["resolution"] = set.resolution;
    // 0 stands for baking at the set's own resolution and is expressed by leaving the key out.
    if (set.bakeResolution > 0)
        o["bakeResolution"] = set.bakeResolution;
    o["activeChannelIndex"] = set.activeChannelIndex;
    o["visible"] = set.visible;
    o["aoBakeMode"] = set.aoBakeMode;
    // 2.0 is repeated as the fallback in textureSetFromJson(); the two have to stay equal.
    if (differs(set.heightDepth, 2.0f))
        o["heightDepth"] = double(set.heightDepth);
    o["idSource"] = set.idSource;
    o["highPolyPath"] = QString::fromStdString(set.highPolyPath);
    QJsonArray channels;
    for (const Channel& c : set.channels)
        channels.append(channelToJson(c));
    o["channels"] = channels;
    QJsonObject stack;
    stack["activeLayerId"] = qint64(set.layerStack.activeLayerId);
    // The unsigned cast sends negative values past the limit as well, and they are written as
    // "Content".
    const auto target = uint32_t(set.layerStack.activeEditTarget);
    stack["activeEditTarget"] = QLatin1String(kEditTargetNames[target < 3 ? target : 0]);
    QJsonArray layers;
    // Top-level layers only; layerToJson() takes the children of folders along.
    for (const Layer& layer : set.layerStack.layers)
        layers.append(layerToJson(layer));
    stack["layers"] = layers;
    o["layerStack"] = stack;
    o["bakedMaps"] = bakedMapsToJson(set);
    return o;
}

void bakedMapsFromJson(TextureSet& set, const QJsonObject& o)
{
    // Everything is reset first, so arrays that are short or missing leave defined values: not
    // baked, linked, no image source, no flip.
    set.status.fill(BakedMapStatus::NotBaked);
    set.linked.fill(true);
    set.meshMapSource.fill(0);
    set.meshMapImageId.fill(0);
    set.meshMapFlipY.fill(false);
    const QJsonArray status = o.value("status").toArray();
    // The second limit keeps a longer array in the document from writing past the fixed number of
    // maps.
    for (qsizetype i = 0; i < status.size() && i < kBakedMapCount; ++i)
        set.status[size_t(i)] = bakedMapStatusFromStr(stringFromJson(status[i]));
    const QJsonArray linked = o.value("linked").toArray();
    for (qsizetype i = 0; i < linked.size() && i < kBakedMapCount; ++i)
        set.linked[size_t(i)] = boolFromJson(linked[i], true);
    // Image ids are looked at only beside the sources, just as the writer stores them together.
    if (o.contains("meshMapSource")) {
        const QJsonArray source = o.value("meshMapSource").toArray();
        for (qsizetype i = 0; i < source.size() && i < kBakedMapCount; ++i)
            set.meshMapSource[size_t(i)] = uint8_t(codeFromJson(source[i]));
        const QJsonArray ids = o.value("meshMapImageId").toArray();
        // An id that cannot be read gives 0, even if the source of that map says image.
        for (qsizetype i = 0; i < ids.size() && i < kBakedMapCount; ++i)
            set.meshMapImageId[size_t(i)] = idFromJson(ids[i]);
    }
    const QJsonArray flips = o.value("meshMapFlipY").toArray();
    for (qsizetype i = 0; i < flips.size() && i < kBakedMapCount; ++i)
        set.meshMapFlipY[size_t(i)] = boolFromJson(flips[i], false);
}

// Records naming a channel by kind get its slot; records naming a slot take its kind.
void repairStrokeChannels(TextureSet& set)
{
    const int n = int(set.channels.size());
    set.layerStack.forEachLayer([&](Layer& layer, int) {
        for (StrokeRecord& r : layer.strokes) {
            // Strokes on a mask belong to no channel, so neither slot nor kind is changed.
            if (r.toMask)
                continue;
            // Takes the first channel of the stroke's kind. With BaseColor, Roughness and Normal,
            // a Normal stroke gets slot 2; if no channel has the kind, slot 0 remains.
            if (r.channel < 0) {
                r.channel = 0;
                for (int i = 0; i < n; ++i) {
                    if (set.channels[size_t(i)].kind == r.channelKind) {
                        r.channel = i;
                        break;
                    }
                }
            } else if (r.channel < n) {
                // Keeps slot and kind in step for older strokes that stored the slot only. A slot
                // beyond the channels leaves the stroke as it is.
                r.channelKind = set.channels[size_t(r.channel)].kind;
            }
        }
    }, true);
}

// Every paint and fill layer holds one fill and one state per channel; folders hold neither.
void normalizeLayerChannels(TextureSet& set)
{
    const size_t n = set.channels.size();
    bool changed = false;
    set.layerStack.forEachLayer([&](Layer& layer, int) {
        // Noted as a change before the lists are cleared, otherwise the warning below would miss
        // it.
        if (layer.isFolder()) {
            changed = changed || !layer.channelFills.empty() || !layer.channelStates.empty();
            layer.channelFills.clear();
            layer.channelStates.clear();
            return;
        }
        if (layer.channelFills.size() != n || layer.channelStates.size() != n)
            changed = true;
        // Surplus fills go from the end, so those that stay keep their slots.
        while (layer.channelFills.size() > n)
            layer.channelFills.pop_back();
        // Pads one slot at a time. With 3 channels and 1 stored fill, a fill layer gets the fills
        // of channels 1 and 2, while a paint layer gets fully transparent black and so shows
        // nothing there.
        while (layer.channelFills.size() < n) {
            const size_t slot = layer.channelFills.size();
            layer.channelFills.push_back(layer.kind == LayerKind::Fill ? set.channels[slot].fill
                                                                       : std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f});
        }
        // New states are default ones; surplus states are cut off at the end.
        layer.channelStates.resize(n);
    }, true);
    // Collected over the whole set, so a set gives one warning however many layers needed fitting.
    if (changed) {
        qWarning().noquote() << QStringLiteral("[ProjectIO] Texture set \"%1\": per-layer channelFills/channelStates lengths "
                                               "didn't match channels.size()=%2 \u2014 normalized (pad/truncate). Possible "
                                               "hand-edited JSON, schema drift, or mid-CRUD save corruption.")
                                    .arg(QString::fromStdString(set.name))
                                    .arg(n);
    }
}

} // namespace

Channel channelFromJson(const QJsonObject& o)
{
    Channel c;
    c.kind = channelKindFromStr(stringFromJson(o.value("kind")));
    c.name = stringFromJson(o.value("name")).toStdString();
    // Without a stored fill the channel is opaque mid-grey; a shorter array takes the missing
    // components from it.
    c.fill = vec4FromJson(o.value("fill"), {0.5f, 0.5f, 0.5f, 1.0f});
    // A missing format depends on the kind of the channel, so the kind is read first. An unknown
    // format name instead gives the legacy RGBA8.
    c.format = o.contains("format") ? channelFormatFromStr(stringFromJson(o.value("format")))
                                    : makeDefaultChannel(c.kind).format;
    return c;
}

void textureSetFromJson(TextureSet& set, const QJsonObject& o)
{
    set.name = stringFromJson(o.value("name")).toStdString();
    // Sizes that a crafted file could use to ask for enormous textures are refused: the largest
    // the program's own choosers offer is the limit.
    set.resolution = intFromJson(o.value("resolution"), kDefaultTextureResolution);
    // Also catches 0 and negative sizes; a missing or fractional value has already become the
    // default and passes.
    if (!isTextureResolutionValid(set.resolution)) {
        qWarning().noquote() << QStringLiteral("[ProjectIO] Texture set \"%1\": resolution %2 is outside 1..%3; using %4.")
                                    .arg(QString::fromStdString(set.name))
                                    .arg(set.resolution)
                                    .arg(kMaxTextureResolution)
                                    .arg(kDefaultTextureResolution);
        set.resolution = kDefaultTextureResolution;
    }
    set.bakeResolution = intFromJson(o.value("bakeResolution"), 0);
    // 0 is allowed here, unlike for the resolution above, because it means that the set's
    // resolution is used.
    if (set.bakeResolution < 0 || set.bakeResolution > kMaxTextureResolution) {
        qWarning().noquote() << QStringLiteral("[ProjectIO] Texture set \"%1\": bake resolution %2 is outside 0..%3; using the "
                                               "set's resolution.")
                                    .arg(QString::fromStdString(set.name))
                                    .arg(set.bakeResolution)
                                    .arg(kMaxTextureResolution);
        set.bakeResolution = 0;
    }
    // Held back until the channels are known, since it can only be clamped against their number.
    const int32_t activeChannel = intFromJson(o.value("activeChannelIndex"), 0);
    set.visible = boolFromJson(o.value("visible"), true);
    set.aoBakeMode = codeFromJson(o.value("aoBakeMode"));
    set.heightDepth = float(realFromJson(o.value("heightDepth"), 2.0));
    set.idSource = codeFromJson(o.value("idSource"));
    set.highPolyPath = stringFromJson(o.value("highPolyPath")).toStdString();

    // The set may have been used before; without clearing, loaded channels would be added to old
    // ones.
    set.channels.clear();
    for (const QJsonValue& c : o.value("channels").toArray())
        set.channels.push_back(channelFromJson(c.toObject()));
    // -1 means that there is no channel, and it also avoids calling clamp with an upper limit
    // below 0. With 3 channels a stored 5 becomes 2 and -4 becomes 0.
    set.activeChannelIndex = set.channels.empty() ? -1 : std::clamp(activeChannel, 0, int32_t(set.channels.size()) - 1);

    const QJsonObject stack = o.value("layerStack").toObject();
    set.layerStack.layers.clear();
    const QJsonArray layers = stack.value("layers").toArray();
    set.layerStack.layers.reserve(size_t(layers.size()));
    for (const QJsonValue& layer : layers)
        set.layerStack.layers.push_back(layerFromJson(layer.toObject()));
    // Needs the finished list of layers, so that new layers get ids no loaded one has.
    set.layerStack.recomputeNextIdAfterLoad();
    const int target = std::max(0, indexOfName(kEditTargetNames, stringFromJson(stack.value("activeEditTarget"))));
    // Comes after the layers are in place, because the id refers to one of them. An unknown edit
    // target has become 0, "Content".
    set.layerStack.setActiveLayer(idFromJson(stack.value("activeLayerId")), LayerStack::EditTarget(target));

    // Both steps compare layers with the channels, so they have to follow the reading of the two
    // lists.
    repairStrokeChannels(set);
    normalizeLayerChannels(set);
    // Called even when the document has no "bakedMaps": an empty object sets every map to its
    // default.
    bakedMapsFromJson(set, o.value("bakedMaps").toObject());
}

QJsonObject projectToJson(const Project& project)
{
    QJsonObject root;
    // projectFromJson() refuses a document without this key or with a higher number.
    root["schemaVersion"] = kSchemaVersion;
    root["app"] = QStringLiteral("Tessaline");
    root["activeTextureSetIndex"] = project.activeTextureSetIndex;
    root["meshPath"] = QString::fromStdString(project.meshPath);
    root["highPolyPath"] = QString::fromStdString(project.highPolyPath);
    QJsonArray sets;
    // The order of the sets is kept, because the active set is stored as an index.
    for (const TextureSet& set : project.textureSets)
        sets.append(textureSetToJson(set));
    root["textureSets"] = sets;
    root["brush"] = brushToJson(project.brush);
    root["symmetry"] = symmetryToJson(project.symmetry);
    root["lighting"] = lightingToJson(project.lighting);

    // A project without imported images has no such key at all, and the reader then ends with an
    // empty list.
    if (!project.importedImages.empty()) {
        // Images kept only while referenced are listed only when a layer still names them;
        // mesh maps do not count.
        std::unordered_set<uint32_t> referenced;
        // Goes through every set, so an image used in one of them is kept for the whole project.
        for (const TextureSet& set : project.textureSets) {
            for (const Layer& layer : set.layerStack.layers) {
                forEachTextureRef(layer, [&](const TextureRef& ref) {
                    if (ref.kind == TextureRef::Kind::Image)
                        referenced.insert(ref.imageAssetId);
                });
            }
        }
        QJsonArray images;
        for (const ImageAsset& image : project.importedImages) {
            // The test is on the image id: an image kept for the session only is dropped unless a
            // reference was found, and other images are listed even when unused.
            if (image.sessionOnly && !referenced.count(image.id))
                continue;
            // Describes the image but holds no pixels; ProjectFileWriter stores the bytes as
            // separate archive entries named after the id.
            QJsonObject o;
            o["id"] = qint64(image.id);
            o["name"] = QString::fromStdString(image.name);
            o["w"] = image.width;
            o["h"] = image.height;
            if (image.alpha)
                o["alpha"] = true;
            images.append(o);
        }
        root["importedImages"] = images;
    }
    return root;
}

bool projectFromJson(Project& project, const QJsonObject& root, QString& error)
{
    // A missing key, a string or a fraction all give 0 and are refused as not being a project.
    const int32_t version = intFromJson(root.value("schemaVersion"), 0);
    if (version == 0) {
        error = QStringLiteral("Missing schemaVersion \u2014 not a Tessaline project document.");
        return false;
    }
    // Both refusals come before the first change, so a rejected document leaves the project as it
    // was.
    if (version > kSchemaVersion) {
        error = QStringLiteral("Project schema v%1 newer than this build (v%2).").arg(version).arg(kSchemaVersion);
        return false;
    }

    project.textureSets.clear();
    const QJsonArray sets = root.value("textureSets").toArray();
    project.textureSets.reserve(size_t(sets.size()));
    for (const QJsonValue& element : sets) {
        // A new set for each element, moved into the list when complete; an element that is not an
        // object gives a set with defaults.
        TextureSet set;
        textureSetFromJson(set, element.toObject());
        project.textureSets.push_back(std::move(set));
    }
    // Set after the list is filled, since the index refers to the sets just loaded.
    project.setActiveTextureSetIndex(intFromJson(root.value("activeTextureSetIndex"), 0));
    project.meshPath = stringFromJson(root.value("meshPath")).toStdString();
    project.highPolyPath = stringFromJson(root.value("highPolyPath")).toStdString();
    // Without the key the brush the project already has stays; the same goes for symmetry and
    // lighting. Sets and images are replaced in any case.
    if (root.contains("brush"))
        brushFromJson(project.brush, root.value("brush").toObject());
    if (root.contains("symmetry"))
        symmetryFromJson(project.symmetry, root.value("symmetry").toObject());
    if (root.contains("lighting"))
        lightingFromJson(project.lighting, root.value("lighting").toObject());

    project.importedImages.clear();
    // Not stored in the document but worked out from the images: ids 4 and 9 give 10, and no
    // images give 1.
    project.nextImageId = 1;
    for (const QJsonValue& element : root.value("importedImages").toArray()) {
        const QJsonObject o = element.toObject();
        ImageAsset image;
        image.id = idFromJson(o.value("id"));
        image.name = stringFromJson(o.value("name")).toStdString();
        image.width = intFromJson(o.value("w"), 0);
        image.height = intFromJson(o.value("h"), 0);
        image.alpha = boolFromJson(o.value("alpha"), false);
        // The largest id is passed over because adding 1 would wrap to 0; such an image is still
        // loaded.
        if (image.id >= project.nextImageId && image.id != std::numeric_limits<uint32_t>::max())
            project.nextImageId = image.id + 1;
        // The asset has its description but no bytes yet, since the document does not contain
        // them.
        project.importedImages.push_back(std::move(image));
    }
    return true;
}

} // namespace ProjectIO

} // namespace tsln
