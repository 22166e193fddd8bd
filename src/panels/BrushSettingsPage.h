#pragma once

// The brush editor's page as a table: one line per control, in the order shown, each over its row
// of the brush's parameter table, which gives the label, the range and the tooltip. A new brush
// setting is its parameter row plus one line here; BrushSettingsWidget builds, follows and writes
// every line the same way.

#include "model/Brush.h"
#include "model/Channel.h"
#include "model/ParamTable.h"

#include <QtGlobal>

#include <cstdint>
#include <optional>
#include <span>

namespace tsln {

// What a line of the brush page shows.
enum class BrushControl : std::uint8_t {
    Section,  // a section title: `text`
    Slider,   // the field's label and a slider in the field's range, with `suffix`
    Turn,     // the field's label, a dial and a slider that show one angle, with `suffix`
    Choice,   // the field's label and a box of `items`: the stored number clamped to them
    Swatch,   // the field's label and a colour swatch; a click opens the picker titled `text`
    Channels, // a check box per channel of the active set, two a row: the field's set of kinds
    Note,     // a small note: `text`
    Alpha,    // the tip's preview and a note, `text`, on where tips are chosen
};

// When a line shows, and what its edits do besides writing the field.
enum BrushLineFlags : std::uint8_t {
    kBrushAlways = 0,
    kBrushWithProject = 1, // only with a project
    kBrushTurningTip = 2,  // only for a tip that turns (with a project)
    kBrushMaterial = 4,    // only in material mode
    kBrushMask = 8,        // only in mask mode
    kBrushRepaints = 16,   // an edit repaints the view: a value the brush lays down
    kBrushAroundZero = 32, // stored 0..1 with 0.5 neutral, shown -1..1 with 0 neutral
};

struct BrushLine
{
    BrushControl control;
    const ParamField<Brush>* field = nullptr;
    std::uint8_t flags = kBrushAlways;
    // Shown only while the active set has a channel of this kind (so only with a project).
    std::optional<ChannelKind> channel = std::nullopt;
    const char* text = nullptr;   // translated in the context "BrushSettingsWidget"
    const char* suffix = nullptr; // after a slider's number
    std::span<const char* const> items = {};
};

inline constexpr const char* kScatterAxisItems[] = {QT_TRANSLATE_NOOP("BrushSettingsWidget", "Both axes"),
                                                    QT_TRANSLATE_NOOP("BrushSettingsWidget", "X only"),
                                                    QT_TRANSLATE_NOOP("BrushSettingsWidget", "Y only")};
inline constexpr const char* kScatterDistributionItems[] = {QT_TRANSLATE_NOOP("BrushSettingsWidget", "Uniform"),
                                                            QT_TRANSLATE_NOOP("BrushSettingsWidget", "Gaussian")};

constexpr BrushLine brushSection(const char* title, std::uint8_t flags = kBrushAlways)
{
    return {BrushControl::Section, nullptr, flags, std::nullopt, title};
}

// The page, top to bottom. Every section title but the first has 6 pixels above it.
inline TSLN_ROWS_CONSTEXPR BrushLine kBrushPage[] = {
    brushSection(QT_TRANSLATE_NOOP("BrushSettingsWidget", "Paint Brush")),
    {BrushControl::Slider, paramField<&Brush::sizePixels>(), kBrushAlways, std::nullopt, nullptr, " px"},
    {BrushControl::Slider, paramField<&Brush::hardness>()},
    {BrushControl::Slider, paramField<&Brush::opacity>()},
    {BrushControl::Slider, paramField<&Brush::flow>()},
    {BrushControl::Slider, paramField<&Brush::spacing>()},
    {BrushControl::Turn, paramField<&Brush::rotation>(), kBrushWithProject | kBrushTurningTip, std::nullopt,
     nullptr, "°"},

    brushSection(QT_TRANSLATE_NOOP("BrushSettingsWidget", "Scatter"), kBrushWithProject),
    {BrushControl::Slider, paramField<&Brush::sizeScatter>(), kBrushWithProject},
    {BrushControl::Slider, paramField<&Brush::flowScatter>(), kBrushWithProject},
    {BrushControl::Slider, paramField<&Brush::rotationScatter>(), kBrushWithProject | kBrushTurningTip,
     std::nullopt, nullptr, "°"},
    {BrushControl::Slider, paramField<&Brush::scatter>(), kBrushWithProject},
    {BrushControl::Choice, paramField<&Brush::scatterAxis>(), kBrushWithProject, std::nullopt, nullptr, nullptr,
     kScatterAxisItems},
    {BrushControl::Choice, paramField<&Brush::scatterDistribution>(), kBrushWithProject, std::nullopt, nullptr,
     nullptr, kScatterDistributionItems},

    brushSection(QT_TRANSLATE_NOOP("BrushSettingsWidget", "Channels Affected"),
                       kBrushWithProject | kBrushMaterial),
    {BrushControl::Channels, paramField<&Brush::channelMask>(), kBrushWithProject | kBrushMaterial},

    brushSection(QT_TRANSLATE_NOOP("BrushSettingsWidget", "Mask Value"), kBrushMask),
    {BrushControl::Slider, paramField<&Brush::maskValue>(), kBrushMask | kBrushRepaints},
    {BrushControl::Note, nullptr, kBrushMask, std::nullopt,
     QT_TRANSLATE_NOOP("BrushSettingsWidget", "1 = reveal · 0 = hide · X to swap")},

    brushSection(QT_TRANSLATE_NOOP("BrushSettingsWidget", "Material"), kBrushMaterial),
    {BrushControl::Swatch, paramField<&Brush::color>(), kBrushMaterial | kBrushRepaints, std::nullopt,
     QT_TRANSLATE_NOOP("BrushSettingsWidget", "Base Color")},
    {BrushControl::Slider, paramField<&Brush::roughness>(), kBrushMaterial | kBrushRepaints},
    {BrushControl::Slider, paramField<&Brush::metallic>(), kBrushMaterial | kBrushRepaints},
    {BrushControl::Swatch, paramField<&Brush::emissive>(), kBrushMaterial | kBrushRepaints, ChannelKind::Emissive,
     QT_TRANSLATE_NOOP("BrushSettingsWidget", "Emissive Color")},
    {BrushControl::Slider, paramField<&Brush::aoValue>(), kBrushMaterial | kBrushRepaints,
     ChannelKind::AmbientOcclusion},
    {BrushControl::Slider, paramField<&Brush::opacityValue>(), kBrushMaterial | kBrushRepaints,
     ChannelKind::Opacity},
    {BrushControl::Slider, paramField<&Brush::heightValue>(), kBrushMaterial | kBrushRepaints | kBrushAroundZero,
     ChannelKind::Height},

    brushSection(QT_TRANSLATE_NOOP("BrushSettingsWidget", "Alpha")),
    {BrushControl::Alpha, nullptr, kBrushAlways, std::nullopt,
     QT_TRANSLATE_NOOP("BrushSettingsWidget", "Pick from Shelf → Alphas")},
};

// Every line names what it shows: a field line without its parameter row would be a control
// without a field.
#if !defined(__SANITIZE_ADDRESS__) // see TSLN_ROWS_CONSTEXPR
constexpr bool brushPageComplete()
{
    for (const BrushLine& line : kBrushPage) {
        switch (line.control) {
        case BrushControl::Section:
        case BrushControl::Note:
        case BrushControl::Alpha:
            if (!line.text)
                return false;
            break;
        case BrushControl::Choice:
            if (!line.field || line.items.empty())
                return false;
            break;
        case BrushControl::Swatch:
            if (!line.field || !line.text || line.field->type() != ParamType::Vec4)
                return false;
            break;
        case BrushControl::Channels:
            if (!line.field || line.field->type() != ParamType::Other)
                return false;
            break;
        default:
            if (!line.field || !line.field->label)
                return false;
        }
    }
    return true;
}
static_assert(brushPageComplete(), "every line of the brush page names its field, or a title its text");
#endif

} // namespace tsln
