#pragma once

#include "commands/SampleParamsCommand.h"
#include "model/ParamTable.h"
#include "model/SampleParams.h"

#include <cstdint>
#include <functional>
#include <span>

class QWidget;

namespace tsln {

class PanelContext;
class ParamSlider;
class Project;

// The texture transform block that closes the fill layer editor's channels page, the texture
// sample page and the content fill page. One table of the controls serves all three hosts, so
// labels, ranges, formats and items cannot drift apart; every edit is one "Texture Transform" step
// holding the whole transform before and after (EditSampleParamsCommand), one per slider drag.

// Where a transform lives, named by ids; the entry id is unused for a layer.
struct SampleTarget
{
    int setIndex = -1;
    std::uint32_t layerId = 0;
    SampleHost host = SampleHost::Layer;
    std::uint32_t entryId = 0;
};

// The controls, numbered as the rows of their merge keys count them.
enum class TransformControl : std::uint8_t {
    TilingU,
    TilingV,
    TilingLock,
    OffsetU,
    OffsetV,
    Rotation,
    Projection,
    TriHardness,
    Wrap,
    Filter,
};

struct TransformRow
{
    enum Kind : std::uint8_t { Slider, Combo, Check };

    TransformControl control;
    Kind kind;
    const char* label;                  // translated in the context "TextureTransformBlock"
    ParamRange range;                   // sliders: from the transform's parameter table
    std::span<const char* const> items; // combos
    float (*read)(const SampleParams&);
    // Writes a control's value; the tiling values write both while the tiling is linked.
    void (*write)(SampleParams&, float);
};

const TransformRow& transformRow(TransformControl control);

// The combo index a stored value shows: clamped to the items; a projection other than UV and
// Triplanar samples like UV and shows "UV".
int transformComboIndex(const TransformRow& row, const SampleParams& sample);

// The transform `target` names, found again; null when it is gone.
SampleParams* findSample(Project* project, const SampleTarget& target);

// One control's value as a "Texture Transform" step; false when nothing was pushed (the gate is
// shut, the target is gone, the value is not a number or would change nothing).
bool editTransform(PanelContext& context, const SampleTarget& target, TransformControl control, float value);

enum class TransformLayout : std::uint8_t {
    LabelsAbove, // the fill layer editor: projection first, a label above each control, a closing note
    Rows,        // the mask entry pages: labelled rows, the projection after the rotation
};

struct TransformBlockHooks
{
    // Connects a slider to `edit` with the owner's drag and release handling (the release closes
    // the merge window, so that one drag is one step).
    std::function<void(ParamSlider* slider, std::function<void(double)> edit)> wireSlider;
    // Runs after a projection step, so that the hardness row is shown exactly for Triplanar.
    std::function<void()> rebuild;
};

// The block as one widget: the section title and the controls showing `shown` (null: sliders rest
// at 0 clamped into their range, combos at their first item, and edits find no transform). The
// Triplanar Hardness row is there only while the stored projection is Triplanar.
QWidget* makeTextureTransformBlock(PanelContext& context, const SampleTarget& target, const SampleParams* shown,
                                   TransformLayout layout, const TransformBlockHooks& hooks);

// The transform as the block's rows see it: only whether the hardness row is there (Triplanar or
// not); every value set to its default. Two transforms of one shape share a block.
SampleParams transformBlockShape(const SampleParams& sample);

// Sets every control of a block made by makeTextureTransformBlock from `shown` (null: as the block
// shows without a transform), without an edit. The block must have been made for `shown`'s shape.
void showTextureTransform(QWidget& block, const SampleParams* shown);

} // namespace tsln
