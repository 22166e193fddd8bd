// Mask and effect entries with the parameter sets of their generators and filters; the sets are
// walked by their tables.
#include "io/ProjectIO.h"
#include "io/ProjectIOParams.h"
#include "io/ProjectIOPrimitives.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace tsln {

namespace ProjectIO {

using namespace detail;

namespace {

// The position of a name must equal the value of its GeneratorType, since maskEntryToJson indexes
// the table by the enumerator and maskEntryFromJson casts the found position back: "Slope" at
// position 2 reads as GeneratorType(2). Renaming or reordering changes what existing documents
// load as, and a name no longer found reads as position 0, CurvatureWear.
constexpr const char* kGeneratorTypeNames[kGeneratorTypeCount] = {
    "CurvatureWear", "AOCavity", "Slope", "Position", "Fill", "TextureSample", "Thickness", "Light", "ColorSelection", "Sandbox",
};
// Indexed by FilterType in the same way; an unknown name reads as position 0, Levels.
constexpr const char* kFilterTypeNames[kFilterTypeCount] = {"Levels", "HSL", "Blur", "Sharpen", "Kuwahara"};

// The keys of the parameter sets that their tables do not cover (Other rows), and the keys older
// documents used.
void writeExtras(QJsonObject&, const auto&) {}

// The texture is written whether or not it is default, because the reader takes its absence as the
// sign of an older document.
void writeExtras(QJsonObject& o, const GenTextureSampleParams& p)
{
    o[keyOf<&GenTextureSampleParams::texture>()] = textureRefToJson(p.texture);
    // Identity sampling is left out; the reader then keeps the sampling of a default-constructed
    // set.
    if (!samplingIsIdentity(p.sample))
        o[keyOf<&GenTextureSampleParams::sample>()] = sampleParamsToJson(p.sample);
}

// The colours are saved in the order they are held, each as an array of three numbers.
void writeExtras(QJsonObject& o, const GenColorSelectionParams& p)
{
    o[keyOf<&GenColorSelectionParams::texture>()] = textureRefToJson(p.texture);
    QJsonArray picked;
    for (const auto& colour : p.picked)
        picked.append(vec3ToJson(colour));
    o[keyOf<&GenColorSelectionParams::picked>()] = picked;
}

// The values are saved by position without names, so a value's index is its only identity in the
// document.
void writeExtras(QJsonObject& o, const GenSandboxParams& p)
{
    o[keyOf<&GenSandboxParams::shaderPath>()] = QString::fromStdString(p.shaderPath);
    QJsonArray values;
    for (float v : p.p)
        values.append(double(v));
    o[keyOf<&GenSandboxParams::p>()] = values;
}

// Fills and states are two parallel arrays, one element per channel; the reader sizes the states
// by the fills.
void writeExtras(QJsonObject& o, const ContentFillParams& p)
{
    o[keyOf<&ContentFillParams::channelFills>()] = channelFillsToJson(p.channelFills);
    o[keyOf<&ContentFillParams::channelStates>()] = channelStatesToJson(p.channelStates);
    if (!samplingIsIdentity(p.sample))
        o[keyOf<&ContentFillParams::sample>()] = sampleParamsToJson(p.sample);
}

// Chosen for a set that has no overload of its own. A set that gains Other rows needs a
// writeExtras and a readExtras, or those fields are silently neither saved nor loaded. The new
// overloads must stand above the templates and lambdas that call them to be found.
void readExtras(const QJsonObject&, auto&) {}

// Runs after readParams, so the hard shoulder replaces whatever softness was read. Only the
// presence of the old key counts, not its value.
void readExtras(const QJsonObject& o, GenCurvatureWearParams& p)
{
    // Older documents had a smoothness with another meaning; their shoulder was hard.
    if (o.contains(QLatin1String("smoothness")))
        p.softness = 0.0f;
}

// A document that has the current balance key is left as readParams read it, even if it also holds
// a depth.
void readExtras(const QJsonObject& o, GenAOCavityParams& p)
{
    // Older documents stored the inverse of the balance and had no soft shoulder.
    if (!o.contains(keyOf<&GenAOCavityParams::balance>()) && o.contains(QLatin1String("depth"))) {
        // A depth of 0.3 becomes a balance of 0.7; a depth that is not a number counts as 0 and
        // gives 1.
        p.balance = 1.0f - float(realFromJson(o.value(QLatin1String("depth")), 0.0));
        p.softness = 0.0f;
    }
}

void readExtras(const QJsonObject& o, GenSlopeParams& p)
{
    // Older documents stored an angle window; its middle is the balance.
    const QLatin1String angleMin("angleMin");
    const QLatin1String angleMax("angleMax");
    // One bound is enough to mark the older form. The other then takes its default, 0 for the
    // lower and 0.5 for the upper.
    if (!o.contains(keyOf<&GenSlopeParams::balance>()) && (o.contains(angleMin) || o.contains(angleMax))) {
        const float lo = float(realFromJson(o.value(angleMin), 0.0));
        const float hi = float(realFromJson(o.value(angleMax), 0.5));
        // A window from 0.2 to 0.6 gives 0.4; with only a lower bound of 0.3 the result is (0.3 +
        // 0.5) / 2 = 0.4.
        p.balance = (lo + hi) / 2.0f;
        p.falloff = 0.0f;
    }
}

void readExtras(const QJsonObject& o, GenTextureSampleParams& p)
{
    const QLatin1String texture = keyOf<&GenTextureSampleParams::texture>();
    // The current key wins; the older source and channel are consulted only without it.
    if (o.contains(texture)) {
        p.texture = textureRefFromJson(o.value(texture).toObject());
    } else {
        // Older documents named a mesh map and a channel only.
        p.texture = TextureRef();
        // The reference was just reset, so everything but map and channel is at its default. An
        // unknown or missing map name reads as Curvature, a missing channel as 0.
        p.texture.bake = bakedMapFromStr(stringFromJson(o.value(QLatin1String("source"))));
        p.texture.channel = intFromJson(o.value(QLatin1String("channel")), 0);
    }
    const QLatin1String sample = keyOf<&GenTextureSampleParams::sample>();
    if (o.contains(sample))
        p.sample = sampleParamsFromJson(o.value(sample).toObject());
}

void readExtras(const QJsonObject& o, GenColorSelectionParams& p)
{
    const QLatin1String texture = keyOf<&GenColorSelectionParams::texture>();
    if (o.contains(texture))
        p.texture = textureRefFromJson(o.value(texture).toObject());
    // A missing key or a value that is not an array gives an empty array, hence no picked colours.
    const QJsonArray picked = o.value(keyOf<&GenColorSelectionParams::picked>()).toArray();
    p.picked.reserve(size_t(picked.size()));
    // A broken element still adds a colour, black, so the count matches the file. A short one such
    // as [1] reads as (1, 0, 0).
    for (const QJsonValue& colour : picked)
        p.picked.push_back(vec3FromJson(colour, {0.0f, 0.0f, 0.0f}));
}

void readExtras(const QJsonObject& o, GenSandboxParams& p)
{
    p.shaderPath = stringFromJson(o.value(keyOf<&GenSandboxParams::shaderPath>())).toStdString();
    const QJsonArray values = o.value(keyOf<&GenSandboxParams::p>()).toArray();
    // Bounded by both sizes: surplus values in the file are ignored, and slots the file does not
    // reach keep their defaults. A present element that is no number reads as 0.5.
    for (qsizetype i = 0; i < values.size() && i < qsizetype(p.p.size()); ++i)
        p.p[size_t(i)] = float(realFromJson(values[i], 0.5));
}

void readExtras(const QJsonObject& o, ContentFillParams& p)
{
    p.channelFills = channelFillsFromJson(o.value(keyOf<&ContentFillParams::channelFills>()));
    // The states must have their final size before they are read, as channelStatesArrayFromJson
    // fills existing elements and never adds any. With three fills, five stored states are cut to
    // three, and a single stored state leaves the other two at their defaults.
    p.channelStates.assign(p.channelFills.size(), ChannelLayerState());
    const QJsonValue states = o.value(keyOf<&ContentFillParams::channelStates>());
    channelStatesArrayFromJson(states.toArray(), p.channelStates);
    const QLatin1String sample = keyOf<&ContentFillParams::sample>();
    if (o.contains(sample))
        p.sample = sampleParamsFromJson(o.value(sample).toObject());
}

// A parameter set from its defaults, the keys present and the conversions of older keys.
template <typename P>
P paramsFromJson(const QJsonObject& o)
{
    // Each read starts from a fresh set, so a missing key means the default and nothing carries
    // over from an earlier set. The extras come second because the conversions of older keys must
    // override what the table walk left.
    P p;
    readParams(o, p, ParamRules::Entry);
    readExtras(o, p);
    return p;
}

} // namespace

// Fields with plain table rows are written by writeParams; name, kind, the kind's own field and
// the parameters are added by hand.
QJsonObject maskEntryToJson(const MaskEntry& e)
{
    QJsonObject o;
    writeParams(o, e);
    o[keyOf<&MaskEntry::name>()] = QString::fromStdString(e.name);
    // Fill is passed as the fallback, the same kind the reader picks for a name it does not know.
    o[keyOf<&MaskEntry::kind>()] = nameOf(kMaskEntryKindNames, e.kind, std::size_t(MaskEntryKind::Fill));
    // Only the field that belongs to the kind is saved. A generator type still held by a Filter
    // entry, for example, is lost on saving.
    if (e.kind == MaskEntryKind::Generator)
        o[keyOf<&MaskEntry::generatorType>()] = nameOf(kGeneratorTypeNames, e.generatorType, 0);
    else if (e.kind == MaskEntryKind::Filter)
        o[keyOf<&MaskEntry::filterType>()] = nameOf(kFilterTypeNames, e.filterType, 0);
    else if (e.kind == MaskEntryKind::AnchorPoint)
        o[keyOf<&MaskEntry::anchorTargetLayer>()] = qint64(e.anchorTargetLayer);
    QJsonObject params;
    std::visit(
        [&params](const auto& p) {
            // An entry without parameters holds monostate, which has no table to walk; its params
            // key is still written, as an empty object.
            if constexpr (!std::is_same_v<std::decay_t<decltype(p)>, std::monostate>) {
                writeParams(params, p);
                writeExtras(params, p);
            }
        },
        e.params);
    o[keyOf<&MaskEntry::params>()] = params;
    return o;
}

// Kind and type have to be settled before the parameters are read, because they select which
// parameter set the object is read as.
MaskEntry maskEntryFromJson(const QJsonObject& o)
{
    MaskEntry e;
    readParams(o, e, ParamRules::FillSource);
    e.name = stringFromJson(o.value(keyOf<&MaskEntry::name>())).toStdString();
    const int kind = indexOfName(kMaskEntryKindNames, stringFromJson(o.value(keyOf<&MaskEntry::kind>())));
    e.kind = kind >= 0 ? MaskEntryKind(kind) : MaskEntryKind::Fill;
    if (e.kind == MaskEntryKind::Generator) {
        const QString type = stringFromJson(o.value(keyOf<&MaskEntry::generatorType>()));
        // "BakeSample" is an older name of TextureSample and has to be tested before the table,
        // which does not hold it. The lookup gives -1 for an unknown name, and max turns that into
        // 0, the first type.
        e.generatorType = type == QLatin1String("BakeSample")
            ? GeneratorType::TextureSample
            : GeneratorType(std::max(0, indexOfName(kGeneratorTypeNames, type)));
    } else if (e.kind == MaskEntryKind::Filter) {
        const QString type = stringFromJson(o.value(keyOf<&MaskEntry::filterType>()));
        e.filterType = FilterType(std::max(0, indexOfName(kFilterTypeNames, type)));
    } else if (e.kind == MaskEntryKind::AnchorPoint) {
        e.anchorTargetLayer = idFromJson(o.value(keyOf<&MaskEntry::anchorTargetLayer>()));
    }
    maskEntryParamsFromJson(e, o.value(keyOf<&MaskEntry::params>()).toObject());
    return e;
}

// Replaces the entry's parameters with the set its current kind and type call for, so the variant
// matches them afterwards. Keys missing from the object read as defaults; an empty object thus
// gives a default set.
void maskEntryParamsFromJson(MaskEntry& e, const QJsonObject& params)
{
    switch (e.kind) {
    case MaskEntryKind::Generator:
        switch (e.generatorType) {
        case GeneratorType::CurvatureWear: e.params = paramsFromJson<GenCurvatureWearParams>(params); return;
        case GeneratorType::AOCavity: e.params = paramsFromJson<GenAOCavityParams>(params); return;
        case GeneratorType::Slope: e.params = paramsFromJson<GenSlopeParams>(params); return;
        case GeneratorType::Position: e.params = paramsFromJson<GenPositionParams>(params); return;
        case GeneratorType::Fill: e.params = paramsFromJson<GenFillParams>(params); return;
        case GeneratorType::TextureSample: e.params = paramsFromJson<GenTextureSampleParams>(params); return;
        case GeneratorType::Thickness: e.params = paramsFromJson<GenThicknessParams>(params); return;
        case GeneratorType::Light: e.params = paramsFromJson<GenLightParams>(params); return;
        case GeneratorType::ColorSelection:
            e.params = paramsFromJson<GenColorSelectionParams>(params);
            return;
        case GeneratorType::Sandbox: e.params = paramsFromJson<GenSandboxParams>(params); return;
        }
        // Reached only by a type value outside the enumeration's cases, which ends with no
        // parameters.
        break;
    case MaskEntryKind::Filter:
        switch (e.filterType) {
        case FilterType::Levels: e.params = paramsFromJson<FilterLevelsParams>(params); return;
        case FilterType::HSL: e.params = paramsFromJson<FilterHSLParams>(params); return;
        case FilterType::Blur: e.params = paramsFromJson<FilterBlurParams>(params); return;
        case FilterType::Sharpen: e.params = paramsFromJson<FilterSharpenParams>(params); return;
        case FilterType::Kuwahara: e.params = paramsFromJson<FilterKuwaharaParams>(params); return;
        }
        break;
    // A Fill entry shares its parameter set with the Fill generator.
    case MaskEntryKind::Fill: e.params = paramsFromJson<GenFillParams>(params); return;
    case MaskEntryKind::ContentFill: e.params = paramsFromJson<ContentFillParams>(params); return;
    case MaskEntryKind::Paint:
    case MaskEntryKind::AnchorPoint: break;
    }
    // Paint and AnchorPoint entries have no parameters; this also drops a set the entry held
    // before.
    e.params = std::monostate();
}

} // namespace ProjectIO

} // namespace tsln
