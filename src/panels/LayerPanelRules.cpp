/*
 * Works out what the layers panel may show and do from the layer tree, and hands back plain values
 * for the caller to act on. The tree rules look layers up by id in the stack and compare sibling
 * positions, where index 0 is the bottom layer and the last index the top. layerActionsFor() takes
 * its merge answer from mergeDownBlock(), so the button's state and the merge itself follow one
 * rule. The remaining functions map entry kinds, colour tags and fills to what a row displays.
 */
#include "panels/LayerPanelRules.h"

#include <array>

namespace tsln {

LayerSubStack subStackUnder(const Layer& layer, bool maskCollapsed, bool isActive,
                            LayerStack::EditTarget target)
{
    const bool maskShown = layer.mask && !maskCollapsed;
    if (layer.isFolder())
        return maskShown ? LayerSubStack::Mask : LayerSubStack::None;
    // The edit target belongs to the stack as a whole, so it says something about this row only
    // when its layer is the active one.
    const bool editingEffect = isActive && target == LayerStack::EditTarget::LayerEffect;
    if (maskShown && !editingEffect)
        return LayerSubStack::Mask;
    // Also reached with a mask that is collapsed, so collapsing the mask of a layer with effects
    // reveals its effects.
    return layer.effects ? LayerSubStack::Effect : LayerSubStack::None;
}

LayerMove planLayerDrop(LayerStack& stack, std::uint32_t draggedId, std::uint32_t targetId,
                        LayerDropZone zone)
{
    LayerMove move;
    if (draggedId == targetId)
        return move;
    const Layer* dragged = stack.findLayer(draggedId);
    const Layer* target = stack.findLayer(targetId);
    if (!dragged || !target)
        return move;

    if (zone == LayerDropZone::Into) {
        // Into a folder that is not the dragged layer's own subtree; on top of its children.
        if (!target->isFolder() || LayerStack::subtreeContains(*dragged, targetId))
            return move;
        const int count = static_cast<int>(target->children.size());
        const auto from = stack.locateInTree(draggedId);
        // With three children, a dragged layer at index 2 of this folder is already on top; at
        // index 0 it still moves.
        if (!from || (from->parentId == targetId && from->index == count - 1))
            return move; // already the folder's top child
        move.kind = LayerMove::Kind::Reparent;
        move.parentId = targetId;
        move.index = count;
        return move;
    }

    const auto from = stack.locateInTree(draggedId);
    const auto to = stack.locateInTree(targetId);
    if (!from || !to)
        return move;
    const int d = from->index;
    const int t = to->index;
    // Indices grow upwards, so landing above the target means the slot after it, and landing below
    // means taking the target's own slot.
    const int above = zone == LayerDropZone::Above ? 1 : 0;
    if (from->parentId == to->parentId) {
        // The dragged layer leaves the list first, so a target above it moves down by one.
        const int n = t + above - (t >= d ? 1 : 0);
        // Dragging index 0 above index 2 gives n = 2 + 1 - 1 = 2, an offset of +2. Dragging index
        // 1 above index 0 gives n = 0 + 1 - 0 = 1, where it already is, so nothing moves.
        if (n == d)
            return move;
        move.kind = LayerMove::Kind::Reorder;
        move.offset = n - d;
        return move;
    }
    // Into the target's folder, which must not be the dragged layer or lie inside it.
    if (to->parentId != 0 && LayerStack::subtreeContains(*dragged, to->parentId))
        return move;
    move.kind = LayerMove::Kind::Reparent;
    move.parentId = to->parentId;
    // No correction as in the reorder case: the dragged layer leaves a different list, so the
    // target's index does not shift.
    move.index = t + above;
    return move;
}

LayerActions layerActionsFor(LayerStack* stack)
{
    LayerActions actions;
    // An active id of 0 means that no layer is active.
    if (!stack || stack->activeLayerId == 0)
        return actions;
    const Layer* layer = stack->findLayer(stack->activeLayerId);
    if (!layer)
        return actions;
    actions.duplicate = true;
    actions.remove = true;
    actions.addMask = !layer->mask;
    const auto where = stack->locateInTree(layer->id);
    if (!where)
        return actions;
    const int i = where->index;
    const int n = static_cast<int>(where->siblings.size());
    // With three siblings, index 2 cannot go up and index 0 cannot go down; an only child can do
    // neither.
    actions.moveUp = i < n - 1;
    actions.moveDown = i > 0;
    actions.mergeDown = mergeDownBlock(*stack, layer->id) == MergeDownBlock::None;
    return actions;
}

MergeDownBlock mergeDownBlock(LayerStack& stack, std::uint32_t layerId)
{
    const auto where = stack.locateInTree(layerId);
    if (!where)
        return MergeDownBlock::NotFound;
    const int i = where->index;
    // This test must come before the lookup at i - 1 below, which would otherwise read in front of
    // the list.
    if (i <= 0)
        return MergeDownBlock::NoLayerBelow;
    if (where->siblings[size_t(i)].kind != LayerKind::Paint)
        return MergeDownBlock::NotPaint;
    if (where->siblings[size_t(i - 1)].kind != LayerKind::Paint)
        return MergeDownBlock::BelowNotPaint;
    return MergeDownBlock::None;
}

EntryKindLook entryKindLook(MaskEntryKind kind)
{
    struct Row
    {
        MaskEntryKind kind;
        EntryKindLook look;
    };
    static constexpr Row kLooks[] = {
        {MaskEntryKind::Paint, {"\u270E", "#d0d0d0", "Paint"}},
        {MaskEntryKind::Fill, {"\u25A0", "#ff9933", "Fill"}},
        {MaskEntryKind::Generator, {"\u2726", "#ff9933", "Generator"}},
        {MaskEntryKind::Filter, {"\u0192", "#5aa9ff", "Filter"}},
        {MaskEntryKind::AnchorPoint, {"\u2693", "#888", "Anchor"}},
        // A content fill looks like a fill, in the plain text colour.
        {MaskEntryKind::ContentFill, {"\u25A0", "#d0d0d0", "Fill"}},
    };
    for (const Row& row : kLooks) {
        if (row.kind == kind)
            return row.look;
    }
    // Reached by a kind without a row in the table, so a new kind needs its row added above.
    return {"?", "#d0d0d0", ""};
}

const ColorTagChoice kColorTagChoices[8] = {
    {QT_TRANSLATE_NOOP("LayersPanel", "None"), 0u},
    {QT_TRANSLATE_NOOP("LayersPanel", "Red"), 0xffcc2222u},
    {QT_TRANSLATE_NOOP("LayersPanel", "Orange"), 0xffcc7722u},
    {QT_TRANSLATE_NOOP("LayersPanel", "Yellow"), 0xffcccc22u},
    {QT_TRANSLATE_NOOP("LayersPanel", "Green"), 0xff22cc22u},
    {QT_TRANSLATE_NOOP("LayersPanel", "Blue"), 0xff2266ccu},
    {QT_TRANSLATE_NOOP("LayersPanel", "Violet"), 0xff7722ccu},
    {QT_TRANSLATE_NOOP("LayersPanel", "Grey"), 0xff666666u},
};

QColor colorTagColour(std::uint32_t tag)
{
    // QColor takes red, green, blue, alpha, while the tag packs alpha highest: 0xffcc7722 becomes
    // (204, 119, 34, 255). Tag 0 comes out fully transparent.
    return QColor(int((tag >> 16) & 0xff), int((tag >> 8) & 0xff), int(tag & 0xff), int((tag >> 24) & 0xff));
}

namespace {

// A component 0..1 as 0..255, rounded half up; anything not a number reads as 0.
int byteOf(float component)
{
    const double v = double(component) * 255.0 + 0.5;
    // Written as a negated comparison because every comparison with NaN is false; `v <= 0.0` would
    // let NaN through to the cast.
    if (!(v > 0.0))
        return 0;
    // Clamped before the cast, since converting an out-of-range double to int is undefined. 0.5
    // gives 128.0 and so 128.
    return v >= 255.0 ? 255 : static_cast<int>(v);
}

} // namespace

QString fillSwatchColor(const Layer& layer)
{
    const std::array<float, 4> fill = layer.channelFills.empty()
                                          ? std::array<float, 4>{0.5f, 0.5f, 0.5f, 1.0f}
                                          : layer.channelFills.front();
    // Each component is padded to two hex digits, so 5 becomes "05" and the string keeps its
    // length. The default grey yields "#808080"; the fourth component is not shown.
    return QStringLiteral("#%1%2%3")
        .arg(byteOf(fill[0]), 2, 16, QLatin1Char('0'))
        .arg(byteOf(fill[1]), 2, 16, QLatin1Char('0'))
        .arg(byteOf(fill[2]), 2, 16, QLatin1Char('0'));
}

} // namespace tsln
