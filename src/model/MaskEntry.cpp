/*
 * Builds new entries for mask and effect stacks, with kind, blend, name and default parameters
 * chosen to fit together. The functions touch no stack: the id stays 0 until LayerStack appends
 * the entry and numbers it. A generator or filter type and its parameter struct are set in the
 * same call, because the variant does not tie one to the other.
 */
#include "model/MaskEntry.h"

namespace tsln {

MaskEntry makeMaskGeneratorEntry(GeneratorType type)
{
    MaskEntry entry;
    entry.kind = MaskEntryKind::Generator;
    entry.blend = MaskBlend::Normal;
    entry.generatorType = type;
    // A type added to the enum needs a case here, or its entries keep an empty name and the
    // monostate alternative.
    switch (type) {
    case GeneratorType::CurvatureWear:
        entry.name = "Curvature Wear";
        entry.params = GenCurvatureWearParams{};
        break;
    case GeneratorType::AOCavity:
        entry.name = "AO Cavity";
        entry.params = GenAOCavityParams{};
        break;
    case GeneratorType::Slope:
        entry.name = "Slope";
        entry.params = GenSlopeParams{};
        break;
    case GeneratorType::Position:
        entry.name = "Position";
        entry.params = GenPositionParams{};
        break;
    case GeneratorType::Fill:
        entry.name = "Fill";
        entry.params = GenFillParams{};
        break;
    case GeneratorType::TextureSample:
        entry.name = "Fill"; // the same name as the fill generator, as users know it
        entry.params = GenTextureSampleParams{};
        break;
    case GeneratorType::Thickness:
        entry.name = "Thickness";
        entry.params = GenThicknessParams{};
        break;
    case GeneratorType::Light:
        entry.name = "Light";
        entry.params = GenLightParams{};
        break;
    case GeneratorType::ColorSelection:
        entry.name = "Color Selection";
        entry.params = GenColorSelectionParams{};
        break;
    case GeneratorType::Sandbox:
        entry.name = "Sandbox";
        entry.params = GenSandboxParams{};
        break;
    }
    return entry;
}

MaskEntry makeMaskFilterEntry(FilterType type)
{
    MaskEntry entry;
    entry.kind = MaskEntryKind::Filter;
    // Filters transform the running value in place; opacity mixes with the value before them.
    entry.blend = MaskBlend::Replace;
    // Has no bearing on a filter, which is chosen by filterType; the value equals the member's
    // default.
    entry.generatorType = GeneratorType::CurvatureWear;
    entry.filterType = type;
    switch (type) {
    case FilterType::Levels:
        entry.name = "Levels";
        entry.params = FilterLevelsParams{};
        break;
    case FilterType::HSL:
        entry.name = "HSL";
        entry.params = FilterHSLParams{};
        break;
    case FilterType::Blur:
        entry.name = "Blur";
        entry.params = FilterBlurParams{};
        break;
    case FilterType::Sharpen:
        entry.name = "Sharpen";
        entry.params = FilterSharpenParams{};
        break;
    case FilterType::Kuwahara:
        entry.name = "Kuwahara";
        entry.params = FilterKuwaharaParams{};
        break;
    }
    return entry;
}

// The parameters stay at monostate, since a paint entry's content is a texture and not a set of
// values.
MaskEntry makeMaskPaintEntry()
{
    MaskEntry entry;
    entry.name = "Paint";
    entry.kind = MaskEntryKind::Paint;
    entry.blend = MaskBlend::LinearLight;
    return entry;
}

MaskEntry makeContentFillEntry(const std::vector<std::array<float, 4>>& colors)
{
    MaskEntry entry;
    entry.name = "Fill";
    entry.kind = MaskEntryKind::ContentFill;
    entry.blend = MaskBlend::Normal;
    ContentFillParams params;
    params.channelFills = colors;
    // Keeps the states parallel to the fills: three colours give three fills and three default
    // states, and an empty list leaves both empty.
    params.channelStates.resize(colors.size());
    entry.params = std::move(params);
    return entry;
}

} // namespace tsln
