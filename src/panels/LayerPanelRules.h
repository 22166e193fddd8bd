#pragma once

#include "model/LayerStack.h"

#include <QColor>
#include <QString>

#include <cstdint>

namespace tsln {

// The decisions of the layers panel that depend on the layer tree alone: which block a row gets
// under it, what a drop of one row onto another does, which toolbar actions apply, and how a row
// looks. Kept free of widgets so that each is tested on its own and shared by every builder of
// layer rows.

// The block shown under a layer row.
enum class LayerSubStack { None, Mask, Effect };

// A folder shows its mask block unless the user collapsed it. A paint or fill layer shows at most
// one block: its mask's, unless collapsed or unless the layer is active with one of its effects
// being edited; otherwise its effects', when it has any.
LayerSubStack subStackUnder(const Layer& layer, bool maskCollapsed, bool isActive,
                            LayerStack::EditTarget target);

// What a drop of one layer row onto another does to the tree.
struct LayerMove
{
    enum class Kind { None, Reorder, Reparent };
    Kind kind = Kind::None;
    int offset = 0;             // Reorder: sibling positions, +1 is one step up
    std::uint32_t parentId = 0; // Reparent: the new folder (0 the top level)
    int index = 0;              // Reparent: the position there
};

// Drop zones as the rows report them (the values of ClickableRow::DropZone).
enum class LayerDropZone { Above = 0, Into = 1, Below = 2 };

// The move a drop of `draggedId` on the row of `targetId` asks for. None when either layer is
// missing, when the move would change nothing, or when the layer stack would refuse it (a folder
// into itself or into its own subtree, Into on a layer that is not a folder), so that a refused
// drop never becomes an undo step.
LayerMove planLayerDrop(LayerStack& stack, std::uint32_t draggedId, std::uint32_t targetId,
                        LayerDropZone zone);

// Which of the selection-dependent toolbar actions apply to the active layer of `stack` (null: no
// texture set). The same rules guard the actions however they are called.
struct LayerActions
{
    bool addMask = false; // the active layer has no mask
    bool duplicate = false;
    bool remove = false;
    bool mergeDown = false; // a paint layer directly above a paint layer
    bool moveUp = false;    // not the topmost of its siblings
    bool moveDown = false;  // not the bottom-most of its siblings
};
LayerActions layerActionsFor(LayerStack* stack);

// Why a layer cannot merge down, in the order the reasons are tested; None when it can. Only
// siblings count: the bottom child of a folder does not merge into the layer below the folder.
enum class MergeDownBlock { None, NotFound, NoLayerBelow, NotPaint, BelowNotPaint };
MergeDownBlock mergeDownBlock(LayerStack& stack, std::uint32_t layerId);

// How an entry of a mask or effect stack is shown: its glyph, the glyph's colour in a mask block
// (effect blocks draw every glyph in their own blue) and its caption, all plain UTF-8. A kind the
// program does not know shows "?" without a caption.
struct EntryKindLook
{
    const char* glyph;
    const char* maskColour;
    const char* caption;
};
EntryKindLook entryKindLook(MaskEntryKind kind);

// The colour tags a layer can carry, in menu order: the label (translated in the "LayersPanel"
// context) and the packed ARGB value Layer::colorTag stores (0: no tag).
struct ColorTagChoice
{
    const char* label;
    std::uint32_t argb;
};
extern const ColorTagChoice kColorTagChoices[8];

// A colour tag (packed ARGB) as the colour of a row's stripe.
QColor colorTagColour(std::uint32_t colorTag);

// The swatch of a fill layer: its first channel fill as "#rrggbb" (mid grey without fills).
QString fillSwatchColor(const Layer& layer);

} // namespace tsln
