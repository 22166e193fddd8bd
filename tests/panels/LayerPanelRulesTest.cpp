// The layer panel's decisions that need no widget: which block goes under a row, and the swatch
// colour of a fill layer.
#include "LayersPanelFixtures.h"

#include "panels/LayerPanelRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tsln;
using EditTarget = LayerStack::EditTarget;

namespace {

// Turns the value into a word, so a failed comparison prints "mask" or "effect" instead of a
// number.
const char* name(LayerSubStack s)
{
    return s == LayerSubStack::Mask ? "mask" : s == LayerSubStack::Effect ? "effect" : "none";
}

} // namespace

// The mask block goes first, and the effects take its place when the mask is collapsed or when an
// effect of this very layer is being edited. The edit target counts only for the active layer. A
// folder shows its mask or nothing, whatever the target is.
TEST(LayerPanelRulesTest, ARowGetsAtMostOneBlockUnderIt)
{
    using test::masked;
    using test::withEffects;
    struct Case
    {
        const char* what;
        test::Node node;
        bool collapsed;
        bool active;
        EditTarget target;
        LayerSubStack expected;
    };
    const test::Node both = withEffects(masked(test::paint("P"), false));
    const Case cases[] = {
        {"a plain paint layer", test::paint("P"), false, true, EditTarget::Content, LayerSubStack::None},
        {"a mask", masked(test::paint("P"), true), false, false, EditTarget::Content, LayerSubStack::Mask},
        {"a collapsed mask", masked(test::paint("P"), true), true, false, EditTarget::Content,
         LayerSubStack::None},
        {"effects", withEffects(test::fill("F")), false, false, EditTarget::Content, LayerSubStack::Effect},
        {"mask and effects", both, false, false, EditTarget::Content, LayerSubStack::Mask},
        {"mask and effects, mask collapsed", both, true, true, EditTarget::Content, LayerSubStack::Effect},
        {"mask and effects, an effect edited", both, false, true, EditTarget::LayerEffect,
         LayerSubStack::Effect},
        {"mask and effects, another layer's effect edited", both, false, false, EditTarget::LayerEffect,
         LayerSubStack::Mask},
        {"mask and effects, the mask edited", both, false, true, EditTarget::Mask, LayerSubStack::Mask},
        {"a folder with a mask", masked(test::folder("G", {}), true), false, true, EditTarget::LayerEffect,
         LayerSubStack::Mask},
        {"a folder with a collapsed mask", masked(test::folder("G", {}), true), true, false,
         EditTarget::Content, LayerSubStack::None},
        {"a folder never shows effects", withEffects(test::folder("G", {})), false, false,
         EditTarget::Content, LayerSubStack::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The set is a local of the loop body because the layer below is a reference into it.
        const TextureSet set = test::setOf("S", {c.node});
        const Layer& layer = set.layerStack.layers.front();
        EXPECT_STREQ(name(subStackUnder(layer, c.collapsed, c.active, c.target)), name(c.expected));
    }
}

TEST(LayerPanelRulesTest, TheSwatchRoundsTheFirstChannelFillToBytes)
{
    // NaN compares false with every number, so std::clamp would let it through, and converting it
    // to an integer is undefined; it has to be dealt with before the conversion. The last case
    // expects 0 for it.
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        std::vector<std::array<float, 4>> fills;
        const char* expected;
    };
    // Each component is scaled by 255 and rounded: 0.5 gives 127.5 and so 128, which is 80 in hex,
    // and 0.2, 0.4, 0.6 give 51, 102, 153, which is 336699. In the rounding case 0.498 falls to 0,
    // 1.004 to 1, and 254.6 rises to 255. The fourth component leaves the colour alone: 0 in the
    // second case still gives the full colour.
    const Case cases[] = {
        {{{1.0f, 0.5f, 0.0f, 1.0f}}, "#ff8000"},
        {{{0.2f, 0.4f, 0.6f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f}}, "#336699"}, // the first channel only
        {{}, "#808080"},                                                   // no channels: mid grey
        {{{-0.5f, 2.0f, 1.0f / 255.0f, 1.0f}}, "#00ff01"},                 // clamped; one step
        {{{0.498f / 255.0f, 0.502f / 255.0f * 2.0f, 254.6f / 255.0f, 1.0f}}, "#0001ff"}, // rounded half up
        {{{kNaN, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 1.0f}},
         "#00ff00"},
    };
    for (const Case& c : cases) {
        Layer layer;
        layer.kind = LayerKind::Fill;
        layer.channelFills = c.fills;
        EXPECT_EQ(fillSwatchColor(layer).toStdString(), c.expected);
    }
}

TEST(LayerPanelRulesTest, MergeDownNamesTheFirstReasonThatHolds)
{
    using test::fill;
    using test::folder;
    using test::paint;
    // Layers are listed bottom first, and "below" means the next one down in the same list. g1 is
    // the lowest in its folder, so it has nothing below it even though OverFill lies under the
    // folder.
    TextureSet set = test::setOf("S", {paint("Bottom"), fill("F"), paint("OverFill"),
                                       folder("G", {fill("g1"), paint("g2"), paint("g3")}), paint("OverFolder"),
                                       paint("Top")});
    LayerStack& stack = set.layerStack;
    struct Case
    {
        const char* layer;
        MergeDownBlock block;
    };
    // g1 is a fill as well as the lowest of its list, and the expected answer is NoLayerBelow: the
    // position is judged before the kind. G sits on a paint layer and is still refused for being a
    // folder, while OverFolder is refused because the folder is what lies below it.
    const Case cases[] = {
        {"Bottom", MergeDownBlock::NoLayerBelow}, {"F", MergeDownBlock::NotPaint},
        {"OverFill", MergeDownBlock::BelowNotPaint}, {"G", MergeDownBlock::NotPaint},
        {"g1", MergeDownBlock::NoLayerBelow},       {"g2", MergeDownBlock::BelowNotPaint},
        {"g3", MergeDownBlock::None},               {"OverFolder", MergeDownBlock::BelowNotPaint},
        {"Top", MergeDownBlock::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layer);
        // The ids are looked up by name, so the table does not depend on how they are handed out.
        EXPECT_EQ(int(mergeDownBlock(stack, test::idOf(stack, c.layer))), int(c.block));
    }
    // An id that belongs to no layer gets an answer of its own, apart from that of a layer with
    // nothing below it.
    EXPECT_EQ(int(mergeDownBlock(stack, 999)), int(MergeDownBlock::NotFound));
}
