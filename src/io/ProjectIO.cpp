#include "io/ProjectIO.h"

#include <QByteArray>
#include <QVariant>

#include <cmath>
#include <limits>

namespace tsln {

namespace ProjectIO {

namespace {

constexpr const char* kChannelKindNames[kChannelKindCount] = {
    "BaseColor", "Roughness", "Metallic", "Normal", "Height", "Emissive", "Opacity", "AO",
};

// Indexed by ChannelFormat; the legacy names are lower case.
constexpr const char* kChannelFormatNames[kChannelFormatCount] = {
    "L8", "L16", "L16F", "L32F", "RGB8", "RGB16", "RGB16F", "RGB32F", "sRGB8", "r8", "r16f", "rgba8",
};

constexpr const char* kBlendModeNames[kBlendModeCount] = {
    "Normal",     "Multiply",  "Screen",     "Overlay",     "Darken",     "Lighten",  "LinearDodge",
    "Subtract",   "Difference", "Exclusion", "ColorDodge",  "ColorBurn",  "HardLight", "SoftLight",
    "Divide",     "LinearBurn", "LinearLight", "VividLight", "PinLight",  "Hue",      "Saturation",
    "Color",      "Luminosity", "Replace",   "PassThrough",
};

constexpr int kBrushFalloffCount = 8;
constexpr const char* kBrushFalloffNames[kBrushFalloffCount] = {
    "Smooth", "Sharp", "Sphere", "Root", "Linear", "Constant", "Pow4", "InvSquare",
};

constexpr const char* kBakedMapNames[kBakedMapCount] = {
    "Normal", "WorldNormal", "AO", "Curvature", "Position", "Thickness", "MaterialID",
};

constexpr const char* kProjectionNames[] = {"UV", "Triplanar", "Planar", "Spherical", "Cylindrical", "Warp"};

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
bool differs(float a, float b)
{
    return !(a == b);
}

QJsonArray vec2ToJson(const std::array<float, 2>& v)
{
    return QJsonArray{double(v[0]), double(v[1])};
}

// Taken only from an array of exactly two elements; a non-number element takes `elementFallback`.
std::array<float, 2> vec2FromJson(const QJsonValue& value, float elementFallback, const std::array<float, 2>& fallback)
{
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
    if (!std::isfinite(d) || d != std::floor(d))
        return 0;
    const qint64 whole = value.toInteger(std::numeric_limits<qint64>::min());
    if (whole == std::numeric_limits<qint64>::min())
        return 0;
    return uint32_t(quint64(whole));
}

} // namespace

// --- Enumeration names ---

QString channelKindToStr(ChannelKind kind)
{
    return nameOf(kChannelKindNames, kind, 0);
}

ChannelKind channelKindFromStr(const QString& name)
{
    const int i = indexOfName(kChannelKindNames, name);
    return i >= 0 ? ChannelKind(i) : ChannelKind::BaseColor;
}

QString channelFormatToStr(ChannelFormat format)
{
    const auto i = uint32_t(format);
    return i < uint32_t(kChannelFormatCount) ? QString(QLatin1String(kChannelFormatNames[i])) : QStringLiteral("RGBA8");
}

ChannelFormat channelFormatFromStr(const QString& name)
{
    // Every name but those of 0..10 reads as the legacy RGBA8, "rgba8" and "RGBA8" alike.
    const int i = indexOfName(kChannelFormatNames, name);
    return i >= 0 && i < kChannelFormatCount - 1 ? ChannelFormat(i) : ChannelFormat::RGBA8;
}

QString blendModeToStr(BlendMode mode)
{
    return nameOf(kBlendModeNames, mode, 0);
}

BlendMode blendModeFromStr(const QString& name)
{
    const int i = indexOfName(kBlendModeNames, name);
    return i >= 0 ? BlendMode(i) : BlendMode::Normal;
}

QString brushFalloffToStr(int32_t falloff)
{
    return nameOf(kBrushFalloffNames, falloff, 0);
}

int32_t brushFalloffFromStr(const QString& name)
{
    return std::max(0, indexOfName(kBrushFalloffNames, name));
}

QString bakedMapToStr(BakedMap map)
{
    return nameOf(kBakedMapNames, map, std::size_t(BakedMap::Curvature));
}

BakedMap bakedMapFromStr(const QString& name)
{
    const int i = indexOfName(kBakedMapNames, name);
    return i >= 0 ? BakedMap(i) : BakedMap::Curvature;
}

QString bakedMapStatusToStr(BakedMapStatus status)
{
    return status == BakedMapStatus::Baked ? QStringLiteral("Baked") : QStringLiteral("NotBaked");
}

BakedMapStatus bakedMapStatusFromStr(const QString& name)
{
    return name == QLatin1String("Baked") ? BakedMapStatus::Baked : BakedMapStatus::NotBaked;
}

// --- Scalars, vectors and ids ---

int32_t intFromJson(const QJsonValue& value, int32_t fallback)
{
    if (!value.isDouble())
        return fallback;
    const double d = value.toDouble();
    if (!(d >= double(std::numeric_limits<int32_t>::min()) && d <= double(std::numeric_limits<int32_t>::max()))
        || d != std::floor(d))
        return fallback;
    return int32_t(d);
}

double realFromJson(const QJsonValue& value, double fallback)
{
    return value.isDouble() ? value.toDouble() : fallback;
}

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
    const qulonglong v = value.toVariant().toULongLong(&ok);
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

std::vector<std::array<float, 4>> channelFillsFromJson(const QJsonValue& value)
{
    std::vector<std::array<float, 4>> fills;
    const QJsonArray array = value.toArray();
    fills.reserve(size_t(array.size()));
    for (const QJsonValue& element : array)
        fills.push_back(vec4FromJson(element, {0.0f, 0.0f, 0.0f, 0.0f}));
    return fills;
}

// --- Fill sources and sampling ---

QJsonObject textureRefToJson(const TextureRef& ref)
{
    QJsonObject o;
    o["kind"] = ref.kind == TextureRef::Kind::Image ? QStringLiteral("Image") : QStringLiteral("Bake");
    o["channel"] = ref.channel;
    if (ref.kind == TextureRef::Kind::Bake)
        o["bake"] = bakedMapToStr(ref.bake);
    else if (ref.kind == TextureRef::Kind::Image)
        o["imageAssetId"] = qint64(ref.imageAssetId);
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
    ref.kind = o.value("kind").toString() == QLatin1String("Image") ? TextureRef::Kind::Image : TextureRef::Kind::Bake;
    ref.channel = intFromJson(o.value("channel"), 0);
    ref.bake = o.contains("bake") ? bakedMapFromStr(stringFromJson(o.value("bake"))) : BakedMap::Curvature;
    ref.imageAssetId = idFromJson(o.value("imageAssetId"));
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
    for (const ChannelLayerState& state : states) {
        QJsonObject o;
        o["enabled"] = state.enabled;
        if (state.source != ChannelLayerState::Constant) {
            o["source"] = state.source == ChannelLayerState::Texture ? QStringLiteral("Texture") : QStringLiteral("Constant");
            o["texture"] = textureRefToJson(state.texture);
        }
        array.append(o);
    }
    return array;
}

void channelStatesArrayFromJson(const QJsonArray& array, std::vector<ChannelLayerState>& states)
{
    const qsizetype n = std::min<qsizetype>(array.size(), qsizetype(states.size()));
    for (qsizetype i = 0; i < n; ++i) {
        const QJsonObject o = array[i].toObject();
        ChannelLayerState& state = states[size_t(i)];
        state.enabled = boolFromJson(o.value("enabled"), true);
        if (o.contains("source")) {
            state.source = o.value("source").toString() == QLatin1String("Texture") ? ChannelLayerState::Texture
                                                                                    : ChannelLayerState::Constant;
        }
        if (o.contains("texture")) {
            state.texture = textureRefFromJson(o.value("texture").toObject());
        } else {
            // Older documents named only the mesh map and the sampled channel.
            if (o.contains("textureSource"))
                state.texture.bake = bakedMapFromStr(stringFromJson(o.value("textureSource")));
            if (o.contains("textureChannel"))
                state.texture.channel = intFromJson(o.value("textureChannel"), 0);
        }
    }
}

QJsonObject sampleParamsToJson(const SampleParams& p)
{
    QJsonObject o;
    o["projection"] = nameOf(kProjectionNames, p.projection, 0);
    o["scale"] = vec2ToJson(p.scale);
    o["offset"] = vec2ToJson(p.offset);
    o["rotation"] = double(p.rotation);
    o["wrap"] = int(p.wrap);
    o["filter"] = int(p.filter);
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
    p.projection = SampleParams::Projection(std::max(0, projection));
    p.scale = vec2FromJson(o.value("scale"), 1.0f, {1.0f, 1.0f});
    p.offset = vec2FromJson(o.value("offset"), 0.0f, {0.0f, 0.0f});
    p.rotation = float(realFromJson(o.value("rotation"), 0.0));
    // One-byte fields keep the low byte of whatever integer was stored.
    p.wrap = uint8_t(intFromJson(o.value("wrap"), 0));
    p.filter = uint8_t(intFromJson(o.value("filter"), 0));
    p.triHardness = float(realFromJson(o.value("triHardness"), 0.75));
    p.tilingLock = boolFromJson(o.value("tilingLock"), false);
    return p;
}

QJsonObject preLitToJson(const PreLitDiffuseParams& p)
{
    QJsonObject o;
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
    auto real = [&](const char* key, float& field) { field = float(realFromJson(o.value(key), field)); };
    auto vec3 = [&](const char* key, std::array<float, 3>& field) { field = vec3FromJson(o.value(key), field); };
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
    const StrokeRecord d; // the defaults a reader supplies for missing keys
    QJsonObject o;
    o["ch"] = r.channel;
    if (!r.toMask)
        o["ck"] = channelKindToStr(r.channelKind);
    o["m"] = r.toMask;
    o["wp"] = vec3ToJson(r.worldPos);
    o["pwp"] = vec3ToJson(r.prevWorldPos);
    o["hpwp"] = r.hasPrevWorldPos;
    if (r.paintThrough)
        o["bv"] = true;
    o["c"] = vec4ToJson(r.color);
    o["r"] = double(r.radius3D);
    o["h"] = double(r.hardness);
    o["o"] = double(r.opacity);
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
    if (r.falloff != d.falloff)
        o["fp"] = brushFalloffToStr(r.falloff);
    if (r.strokeId != 0)
        o["sid"] = qint64(r.strokeId);
    if (r.maskEntryId != 0)
        o["me"] = qint64(r.maskEntryId);
    if (r.stampKind != 0) {
        o["sk"] = r.stampKind;
        o["rpx"] = double(r.radiusPx);
        if (r.viewportPxW > 0)
            o["vpw"] = r.viewportPxW;
        if (r.viewportPxH > 0)
            o["vph"] = r.viewportPxH;
        if (r.stampKind == 3 && !r.stampRef.empty())
            o["sr"] = QString::fromStdString(r.stampRef);
    }
    // Texture-space placement is independent of the stamp: UV-view strokes and fills use the
    // procedural circle and must still come back as texture-space dabs.
    if (r.useUvDistance != 0)
        o["sp"] = r.useUvDistance;
    if (differs(r.uv[0], 0.0f) || differs(r.uv[1], 0.0f))
        o["su"] = vec2ToJson(r.uv);
    if (differs(r.radiusUV, 0.0f))
        o["ruv"] = double(r.radiusUV);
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
    if (vp.isArray() && vp.toArray().size() == 16) {
        const QJsonArray array = vp.toArray();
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
    r.strokeId = wholeLow32(o.value("sid"));
    r.maskEntryId = wholeLow32(o.value("me"));
    r.stampKind = intFromJson(o.value("sk"), 0);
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
        const int32_t side = intFromJson(o.value("fisz"), 0);
        // Bound the side before it sizes anything, and compare in 64 bits so that no side wraps.
        if (side > 0 && side <= kMaxIslandMaskSide) {
            const QByteArray mask = QByteArray::fromBase64(stringFromJson(o.value("fis")).toLatin1());
            if (qint64(mask.size()) == qint64(side) * qint64(side)) {
                r.fillIslandMask.assign(mask.begin(), mask.end());
                r.fillIslandMaskSize = side;
            }
        }
    }
    return r;
}

} // namespace ProjectIO

} // namespace tsln
