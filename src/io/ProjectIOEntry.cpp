// Mask and effect entries with the parameter sets of their generators and filters.
#include "io/ProjectIO.h"
#include "io/ProjectIOPrimitives.h"

#include <algorithm>
#include <variant>

namespace tsln {

namespace ProjectIO {

using namespace detail;

namespace {

constexpr const char* kMaskEntryKindNames[] = {"Paint", "Fill", "Generator", "Filter", "AnchorPoint", "ContentFill"};
constexpr const char* kMaskBlendNames[] = {"Normal", "Multiply", "Screen", "Overlay", "Replace", "LinearLight"};
constexpr const char* kGeneratorTypeNames[kGeneratorTypeCount] = {
    "CurvatureWear", "AOCavity", "Slope", "Position", "Fill", "TextureSample", "Thickness", "Light", "ColorSelection", "Sandbox",
};
constexpr const char* kFilterTypeNames[kFilterTypeCount] = {"Levels", "HSL", "Blur", "Sharpen", "Kuwahara"};

// Keys of the parameter sets: a missing number takes its default, a present non-number reads
// as 0; integers and booleans of another type take their defaults.
class ParamReader
{
public:
    explicit ParamReader(const QJsonObject& o) : m_o(o) {}

    bool has(const char* key) const { return m_o.contains(QLatin1String(key)); }
    void real(const char* key, float& field, float nonNumber = 0.0f) const
    {
        if (has(key))
            field = float(realFromJson(m_o.value(QLatin1String(key)), nonNumber));
    }
    void integer(const char* key, int32_t& field) const { field = intFromJson(m_o.value(QLatin1String(key)), field); }
    void flag(const char* key, bool& field) const { field = boolFromJson(m_o.value(QLatin1String(key)), field); }
    void vec3(const char* key, std::array<float, 3>& field) const { field = vec3FromJson(m_o.value(QLatin1String(key)), field); }
    QJsonValue value(const char* key) const { return m_o.value(QLatin1String(key)); }

private:
    const QJsonObject& m_o;
};

struct ParamsWriter
{
    QJsonObject& o;

    void operator()(const std::monostate&) const {}
    void operator()(const GenCurvatureWearParams& p) const
    {
        o["contrast"] = double(p.contrast);
        o["balance"] = double(p.balance);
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
        o["balance"] = double(p.balance);
        o["contrast"] = double(p.contrast);
        o["gamma"] = double(p.gamma);
        o["softness"] = double(p.softness);
        o["invert"] = p.invert;
    }
    void operator()(const GenSlopeParams& p) const
    {
        o["axis"] = vec3ToJson(p.axis);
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
        for (const auto& colour : p.picked)
            picked.append(vec3ToJson(colour));
        o["picked"] = picked;
    }
    void operator()(const GenSandboxParams& p) const
    {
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
    if (r.has("balance")) {
        r.real("balance", p.balance);
        r.real("softness", p.softness);
    } else if (r.has("depth")) {
        // Older documents stored the inverse of the balance and had no soft shoulder.
        p.balance = 1.0f - float(realFromJson(r.value("depth"), 0.0));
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
    if (!r.has("balance") && (r.has("angleMin") || r.has("angleMax"))) {
        // Older documents stored an angle window; its middle is the balance.
        const float lo = float(realFromJson(r.value("angleMin"), 0.0));
        const float hi = float(realFromJson(r.value("angleMax"), 0.5));
        p.balance = (lo + hi) / 2.0f;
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
    if (r.has("texture")) {
        p.texture = textureRefFromJson(r.value("texture").toObject());
    } else {
        // Older documents named a mesh map and a channel only.
        p.texture = TextureRef();
        p.texture.bake = bakedMapFromStr(stringFromJson(r.value("source")));
        p.texture.channel = intFromJson(r.value("channel"), 0);
    }
    r.real("gain", p.gain, 1.0f);
    r.real("offset", p.offset);
    r.flag("invert", p.invert);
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
    if (r.has("texture"))
        p.texture = textureRefFromJson(r.value("texture").toObject());
    r.real("tolerance", p.tolerance, 0.4f);
    r.flag("invert", p.invert);
    const QJsonArray picked = r.value("picked").toArray();
    p.picked.reserve(size_t(picked.size()));
    for (const QJsonValue& colour : picked)
        p.picked.push_back(vec3FromJson(colour, {0.0f, 0.0f, 0.0f}));
    return p;
}

GenSandboxParams sandboxFromJson(const ParamReader& r)
{
    GenSandboxParams p;
    p.shaderPath = stringFromJson(r.value("shaderPath")).toStdString();
    const QJsonArray values = r.value("p").toArray();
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
    o["kind"] = nameOf(kMaskEntryKindNames, e.kind, std::size_t(MaskEntryKind::Fill));
    o["blend"] = nameOf(kMaskBlendNames, e.blend, 0);
    o["opacity"] = double(e.opacity);
    o["visible"] = e.visible;
    if (e.kind == MaskEntryKind::Generator)
        o["generatorType"] = nameOf(kGeneratorTypeNames, e.generatorType, 0);
    else if (e.kind == MaskEntryKind::Filter)
        o["filterType"] = nameOf(kFilterTypeNames, e.filterType, 0);
    else if (e.kind == MaskEntryKind::AnchorPoint)
        o["anchorTargetLayer"] = qint64(e.anchorTargetLayer);
    QJsonObject params;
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
    e.kind = kind >= 0 ? MaskEntryKind(kind) : MaskEntryKind::Fill;
    e.blend = MaskBlend(std::max(0, indexOfName(kMaskBlendNames, stringFromJson(o.value("blend")))));
    e.opacity = float(realFromJson(o.value("opacity"), 1.0));
    e.visible = boolFromJson(o.value("visible"), true);
    if (e.kind == MaskEntryKind::Generator) {
        const QString type = stringFromJson(o.value("generatorType"));
        e.generatorType = type == QLatin1String("BakeSample")
            ? GeneratorType::TextureSample
            : GeneratorType(std::max(0, indexOfName(kGeneratorTypeNames, type)));
    } else if (e.kind == MaskEntryKind::Filter) {
        e.filterType = FilterType(std::max(0, indexOfName(kFilterTypeNames, stringFromJson(o.value("filterType")))));
    } else if (e.kind == MaskEntryKind::AnchorPoint) {
        e.anchorTargetLayer = idFromJson(o.value("anchorTargetLayer"));
    }
    maskEntryParamsFromJson(e, o.value("params").toObject());
    return e;
}

void maskEntryParamsFromJson(MaskEntry& e, const QJsonObject& params)
{
    const ParamReader r(params);
    switch (e.kind) {
    case MaskEntryKind::Generator:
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
    case MaskEntryKind::Fill: e.params = fillFromJson(r); return;
    case MaskEntryKind::ContentFill: e.params = contentFillFromJson(r); return;
    case MaskEntryKind::Paint:
    case MaskEntryKind::AnchorPoint: break;
    }
    e.params = std::monostate();
}

} // namespace ProjectIO

} // namespace tsln
