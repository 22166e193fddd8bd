// The mask and effect blocks under layer rows: header, rows top first, each kind's look, the
// highlight, the move buttons by position, and what each part of a row does.
#include "LayersPanelEntryFixtures.h"

#include "model/Project.h"

#include <gtest/gtest.h>

using namespace tsln;
using namespace tsln::test;

namespace {

using EditTarget = LayerStack::EditTarget;

// Sets only the id, kind and name. Every other field keeps the MaskEntry default, and the tests
// below count on that default being visible.
MaskEntry entryOf(std::uint32_t id, MaskEntryKind kind, const char* name)
{
    MaskEntry e;
    e.id = id;
    e.kind = kind;
    e.name = name;
    return e;
}

// The colour a glyph is drawn in.
std::string colourOf(const QLabel* glyph)
{
    // A plain QLabel, or a null glyph, fails the cast and gives "none". That matches no "#rrggbb"
    // name, so a missing tint shows up as a failed comparison and not as a crash.
    const auto* tinted = dynamic_cast<const TintedLabel*>(glyph);
    return tinted ? tinted->tint.name().toStdString() : "none";
}

} // namespace

// Builds two layers, one with a mask and one with effects, fills both stacks with the same number
// of entries and reads both blocks back. The wording and the move buttons must agree between the
// two kinds of block; the hint must not.
TEST(LayersPanelSubStacksWidgetTest, HeadersCountEntriesAndOnlyAnEmptyMaskShowsTheHint)
{
    struct Case
    {
        size_t entries;
        const char* mask;
        const char* effects;
        // With three entries the top row can only go down, the middle one both ways and the bottom
        // one only up, hence "-d ud u-". A single entry is top and bottom at once, so both of its
        // buttons are off.
        const char* moves; // of the rows top first: "ud" enabled, "--" disabled
    };
    const Case cases[] = {
        {0, "Mask \u00B7 0 entries", "Effects \u00B7 0 entries", ""},
        {1, "Mask \u00B7 1 entry", "Effects \u00B7 1 entry", "--"},
        {2, "Mask \u00B7 2 entries", "Effects \u00B7 2 entries", "-d u-"},
        {3, "Mask \u00B7 3 entries", "Effects \u00B7 3 entries", "-d ud u-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        ShownPanel f;
        f.project.textureSets.clear();
        f.project.textureSets.push_back(setOf("Body", {masked(paint("M"), true), withEffects(paint("E"))}));
        // The lookups rely on setOf numbering the layers in list order from 1: "M" is 1 and has
        // the mask, "E" is 2 and has the effects.
        Layer& m = *f.stack().findLayer(1);
        Layer& e = *f.stack().findLayer(2);
        // Emptied so that the effect count is exactly c.entries. The mask stack is filled as it
        // comes, so it has to start out empty.
        e.effects->stack.clear();
        for (size_t i = 0; i < c.entries; ++i) {
            m.mask->stack.push_back(entryOf(std::uint32_t(i + 1), MaskEntryKind::Filter, "x"));
            e.effects->stack.push_back(entryOf(std::uint32_t(i + 1), MaskEntryKind::Filter, "x"));
        }
        // Binding comes after the stacks are filled, so the panel builds its rows from the
        // finished data and needs no refresh.
        f.bind();
        for (const auto& [block, text] :
             {std::pair{blockUnder(f.panel, "M", "maskSubStack"), c.mask},
              std::pair{blockUnder(f.panel, "E", "effectSubStack"), c.effects}}) {
            // A fatal check, because the header and "+" are dereferenced next. A missing block
            // ends the whole test here, remaining cases included.
            ASSERT_TRUE(block.frame) << text;
            EXPECT_EQ(block.header->text().toStdString(), text);
            EXPECT_EQ(block.add->text(), "+");
            std::string moves;
            for (const EntryView& row : block.entries) {
                // Adds one two-letter group per row, with a space before all but the first. Two
                // entries give "-d" and then " u-", which joins to "-d u-".
                moves += std::string(moves.empty() ? "" : " ") + (row.up->isEnabled() ? "u" : "-") +
                         (row.down->isEnabled() ? "d" : "-");
                EXPECT_TRUE(row.remove->isEnabled());
            }
            EXPECT_EQ(moves, c.moves);
        }
        const BlockView mask = blockUnder(f.panel, "M", "maskSubStack");
        // The hint pointer is null unless the mask stack is empty. The effect block has no hint
        // even with zero entries, as the last check of the loop shows.
        EXPECT_EQ(mask.hint != nullptr, c.entries == 0);
        if (mask.hint)
            EXPECT_EQ(mask.hint->text(), "Empty stack \u2014 add a generator, filter, or paint entry.");
        EXPECT_EQ(blockUnder(f.panel, "E", "effectSubStack").hint, nullptr);
    }
}

// Puts one entry of each listed kind into a mask and an effect stack and compares the rows with
// the table. Glyph and caption depend on the kind in both blocks, but the colour does so only in
// the mask block.
TEST(LayersPanelSubStacksWidgetTest, RowsListTheTopEntryFirstWithTheLookOfTheirKind)
{
    struct Look
    {
        MaskEntryKind kind;
        const char* glyph;
        // Used for mask rows only; effect rows are expected in "#5aa9ff" whatever their kind. The
        // last table row holds a kind value given by number, which must fall back to "?" with an
        // empty caption.
        const char* maskColour;
        const char* caption;
    };
    const Look looks[] = {
        {MaskEntryKind::Paint, "\u270E", "#d0d0d0", "Paint"},
        {MaskEntryKind::Fill, "\u25A0", "#ff9933", "Fill"},
        {MaskEntryKind::Generator, "\u2726", "#ff9933", "Generator"},
        {MaskEntryKind::Filter, "\u0192", "#5aa9ff", "Filter"},
        {MaskEntryKind::AnchorPoint, "\u2693", "#888", "Anchor"},
        {MaskEntryKind::ContentFill, "\u25A0", "#d0d0d0", "Fill"},
        {MaskEntryKind(9), "?", "#d0d0d0", ""},
    };
    ShownPanel f;
    f.project.textureSets.clear();
    f.project.textureSets.push_back(setOf("Body", {masked(paint("M"), true), withEffects(paint("E"))}));
    Layer& m = *f.stack().findLayer(1);
    Layer& e = *f.stack().findLayer(2);
    e.effects->stack.clear();
    std::uint32_t id = 1;
    for (const Look& look : looks) {
        // Bottom first in the stack, so the rows come in reverse.
        const std::string name = std::string("entry ") + std::to_string(id);
        m.mask->stack.push_back(entryOf(id, look.kind, name.c_str()));
        e.effects->stack.push_back(entryOf(id, look.kind, name.c_str()));
        ++id;
    }
    // Index 2 counts from the bottom, so this hides entry 3, the generator. It is the only hidden
    // entry in the mask, and the effect stack stays untouched.
    m.mask->stack[2].visible = false;
    f.bind();
    const BlockView mask = blockUnder(f.panel, "M", "maskSubStack");
    const BlockView effects = blockUnder(f.panel, "E", "effectSubStack");
    EXPECT_EQ(mask.names(), "entry 7, entry 6, entry 5, entry 4, entry 3, entry 2, entry 1");
    EXPECT_EQ(effects.names(), mask.names());
    const size_t n = std::size(looks);
    for (size_t i = 0; i < n; ++i) {
        // Row i shows stack index n - 1 - i, so with seven entries row 0 is compared with looks[6]
        // and row 6 with looks[0].
        const Look& look = looks[n - 1 - i];
        SCOPED_TRACE(look.caption);
        EXPECT_EQ(mask.entries[i].glyph->text().toStdString(), look.glyph);
        // Passing the expected colour through QColor brings both sides to the same form: "#888"
        // becomes "#888888".
        EXPECT_EQ(colourOf(mask.entries[i].glyph), QColor(look.maskColour).name().toStdString());
        EXPECT_EQ(mask.entries[i].caption->text().toStdString(), look.caption);
        EXPECT_EQ(effects.entries[i].glyph->text().toStdString(), look.glyph);
        EXPECT_EQ(colourOf(effects.entries[i].glyph), "#5aa9ff");
        EXPECT_EQ(effects.entries[i].caption->text().toStdString(), look.caption);
        // The hidden entry has stack index 2, which is row 7 - 1 - 2 = 4, the same as n - 3. That
        // row alone gets the hollow eye.
        EXPECT_EQ(mask.entries[i].eye->text(), i == n - 3 ? "\u25EF" : "\u25C9");
    }
}

// Varies the active layer and the edit target around the mask's activeEntryId to show that neither
// affects which row is marked. The mask rows are ids 3, 2, 1 from the top, so active entry 2 gives
// "-x-".
TEST(LayersPanelSubStacksWidgetTest, TheHighlightFollowsTheStacksActiveEntryAlone)
{
    struct Case
    {
        const char* what;
        // An id and not a row number. Both 0 and an id that no entry has, such as 77, leave all
        // rows unmarked.
        std::uint32_t activeEntry;
        const char* activeLayer;
        EditTarget target;
        const char* highlighted; // the mask rows, top first
    };
    const Case cases[] = {
        {"the generator, its layer's content edited", 2, "Masked", EditTarget::Content, "-x-"},
        {"the paint entry, another layer active", 1, "Bottom", EditTarget::Content, "--x"},
        {"the filter, another layer's mask edited", 3, "Full", EditTarget::MaskEntry, "x--"},
        {"none", 0, "Masked", EditTarget::MaskEntry, "---"},
        {"an id of no entry", 77, "Masked", EditTarget::MaskEntry, "---"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntryPanel f;
        // The three fields are written directly, so the panel only learns of them through the
        // refresh() that follows. The combinations can therefore include ones where the active
        // entry is not what is being edited.
        f.layer("Masked").mask->activeEntryId = c.activeEntry;
        f.stack().activeLayerId = f.id(c.activeLayer);
        f.stack().activeEditTarget = c.target;
        f.panel.refresh();
        std::string highlighted;
        for (const EntryView& row : f.maskBlock("Masked").entries) {
            highlighted += row.row->objectName() == "entrySel" ? "x" : "-";
            // The left margin changes together with the object name: 4 on the marked row and 6 on
            // the others.
            EXPECT_EQ(row.row->layout()->contentsMargins().left(), row.row->objectName() == "entrySel" ? 4 : 6);
        }
        EXPECT_EQ(highlighted, c.highlighted);
    }
}

// Each part of an entry row, pressed once on the tree of the fixture: what becomes the edit target,
// what step is recorded, whether a menu ran, and the entries after it.
TEST(LayersPanelSubStacksWidgetTest, RowPartsSelectOrRecordOneStep)
{
    enum class Part { Row, RowRight, Eye, Up, Down, Delete, Add };
    struct Case
    {
        const char* what;
        const char* block; // "mask" or "effect", under "Masked"
        // It is -1 for the "+", which belongs to the block and not to a row.
        int row;           // top first
        Part part;
        // Empty means the menu closes with nothing chosen. It still counts as shown, but must add
        // no entry and record no step.
        QString choose;    // the menu item the "+" or the right press chooses
        EditTarget target; // of "Masked", which the press leaves active (or not: Content on "Bottom")
        // The id active afterwards in the pressed block's own stack. The mask starts at 3 and the
        // effects at 2, so an unchanged number means the press selected nothing. Deleting Blur (3)
        // makes Paint (1), the bottom entry, active and not Slope (2), which is now on top.
        std::uint32_t activeEntry;
        const char* step; // "" when nothing is recorded
        int menus;
        const char* entries; // of the block afterwards, top first
    };
    // The mask starts as Blur 3, Slope 2, Paint 1 and the effects as Fill 2, Levels 1. An added
    // entry takes the next id, goes on top and becomes the edit target, whereas eye, move and
    // delete leave the target on the content. A right press opens a menu and selects on mask rows
    // only.
    const Case cases[] = {
        {"click a mask entry", "mask", 1, Part::Row, "", EditTarget::MaskEntry, 2, "", 0, "Blur, Slope, Paint"},
        {"right press a mask entry", "mask", 2, Part::RowRight, "", EditTarget::MaskEntry, 1, "", 1,
         "Blur, Slope, Paint"},
        {"the mask eye", "mask", 0, Part::Eye, "", EditTarget::Content, 3, "Toggle Mask Entry Visibility", 0,
         "Blur, Slope, Paint"},
        {"move a mask entry up", "mask", 1, Part::Up, "", EditTarget::Content, 3, "Reorder Mask Entry", 0,
         "Slope, Blur, Paint"},
        {"move a mask entry down", "mask", 1, Part::Down, "", EditTarget::Content, 3, "Reorder Mask Entry", 0,
         "Blur, Paint, Slope"},
        {"delete a mask entry", "mask", 0, Part::Delete, "", EditTarget::Content, 1, "Remove Mask Entry", 0,
         "Slope, Paint"},
        {"the mask's +", "mask", -1, Part::Add, "Add Paint", EditTarget::MaskEntry, 4, "Add Mask Paint", 1,
         "Paint, Blur, Slope, Paint"},
        {"the mask's + closed", "mask", -1, Part::Add, "", EditTarget::Content, 3, "", 1, "Blur, Slope, Paint"},
        {"click an effect", "effect", 1, Part::Row, "", EditTarget::LayerEffect, 1, "", 0, "Fill, Levels"},
        {"right press an effect", "effect", 1, Part::RowRight, "", EditTarget::Content, 2, "", 0, "Fill, Levels"},
        {"the effect eye", "effect", 1, Part::Eye, "", EditTarget::Content, 2, "Toggle Effect Visibility", 0,
         "Fill, Levels"},
        {"move an effect up", "effect", 1, Part::Up, "", EditTarget::Content, 2, "Reorder Layer Effect", 0,
         "Levels, Fill"},
        {"delete an effect", "effect", 0, Part::Delete, "", EditTarget::Content, 1, "Remove Layer Effect", 0,
         "Levels"},
        {"the effects' +", "effect", -1, Part::Add, "Kuwahara", EditTarget::LayerEffect, 3, "Add Layer Effect", 1,
         "Kuwahara, Fill, Levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntryPanel f;
        const bool mask = std::string(c.block) == "mask";
        // The effect block shows once the content thumbnail hides the mask block.
        f.select("Masked");
        if (!mask)
            pressOn(f.row("Masked").content);
        f.menus.choose = c.choose;
        const BlockView block = mask ? f.maskBlock("Masked") : f.effectBlock("Masked");
        ASSERT_TRUE(block.frame);
        // For the "+" cases this stays an empty view. Its widgets must not be touched, so a case
        // with row -1 has to use Part::Add.
        const EntryView row = c.row >= 0 ? block.entries[size_t(c.row)] : EntryView{};
        switch (c.part) {
        case Part::Row:
            // Presses the name label inside the row and not the row widget, so the press must also
            // work when it lands on a child.
            pressOn(row.name);
            break;
        case Part::RowRight:
            rightPressRow(row.row);
            break;
        case Part::Eye:
            pressOn(row.eye);
            break;
        case Part::Up:
            pressOn(row.up);
            break;
        case Part::Down:
            pressOn(row.down);
            break;
        case Part::Delete:
            pressOn(row.remove);
            break;
        case Part::Add:
            pressOn(block.add);
            break;
        }
        EXPECT_EQ(f.stack().activeLayerId, f.id("Masked"));
        EXPECT_EQ(int(f.stack().activeEditTarget), int(c.target));
        const Layer& layer = f.layer("Masked");
        EXPECT_EQ(mask ? layer.mask->activeEntryId : layer.effects->activeEntryId, c.activeEntry);
        EXPECT_EQ(f.lastStep(), c.step);
        // Selecting an entry is not an undo step; only a change to the stack is, and then exactly
        // one.
        EXPECT_EQ(f.steps(), std::string(c.step).empty() ? 0u : 1u);
        EXPECT_EQ(f.menus.shown, c.menus);
        // The rebuilt block shows the stack (the effect block only while the mask block is hidden).
        if (!mask && c.target != EditTarget::LayerEffect)
            pressOn(f.row("Masked").content);
        // Looked up again and not reused from above, because the press may have rebuilt the rows
        // and left the earlier widget pointers out of date.
        const BlockView after = mask ? f.maskBlock("Masked") : f.effectBlock("Masked");
        EXPECT_EQ(after.names(), c.entries);
    }
}

TEST(LayersPanelSubStacksWidgetTest, TheEntryEyeStepRebuildsTheRowsOnUndoAndRedo)
{
    EntryPanel f;
    // With three entries the middle one has index 1 from either end, so row 1 and stack[1] are
    // both Slope.
    pressOn(f.maskBlock("Masked").entries[1].eye);
    EXPECT_FALSE(f.layer("Masked").mask->stack[1].visible);
    EXPECT_EQ(f.maskBlock("Masked").entries[1].eye->text(), "\u25EF");
    f.project.undoStack.undo();
    // The old rows have to be gone before the next lookup, so that the eye is read from a row
    // built after the undo. The redo below needs the same.
    dropOldRows();
    EXPECT_EQ(f.maskBlock("Masked").entries[1].eye->text(), "\u25C9");
    f.project.undoStack.redo();
    dropOldRows();
    EXPECT_EQ(f.maskBlock("Masked").entries[1].eye->text(), "\u25EF");
    // Two toggles are two steps.
    pressOn(f.maskBlock("Masked").entries[1].eye);
    // The redone toggle and this new one stay separate and are not merged, although they hit the
    // same entry; the second brings it back to visible.
    EXPECT_EQ(f.steps(), 2u);
    EXPECT_TRUE(f.layer("Masked").mask->stack[1].visible);
}

// Checks which block a layer shows: the mask block by default, the effect block once an effect is
// the edit target, and not both together. A block that isn't shown comes back with a null frame.
TEST(LayersPanelSubStacksWidgetTest, BlocksFollowTheRowsChoice)
{
    EntryPanel f;
    // A folder with a mask shows its block; a collapsed folder still shows it.
    f.layer("Group").mask = LayerMask{};
    f.layer("Group").expanded = false;
    f.panel.refresh();
    EXPECT_TRUE(f.maskBlock("Group").frame);
    // The mask given to the folder has no entries, so its block consists of the header and the
    // hint.
    EXPECT_TRUE(f.maskBlock("Group").hint);
    // Masked shows its mask; its effects once an effect entry is edited.
    EXPECT_TRUE(f.maskBlock("Masked").frame);
    EXPECT_FALSE(f.effectBlock("Masked").frame);
    // Entry 1 is Levels, the lower of the two effects, which is why row 1 is expected to carry the
    // highlight at the end.
    f.layer("Masked").effects->activeEntryId = 1;
    f.stack().setActiveLayer(f.id("Masked"), EditTarget::LayerEffect);
    f.panel.refresh();
    EXPECT_FALSE(f.maskBlock("Masked").frame);
    EXPECT_EQ(f.effectBlock("Masked").names(), "Fill, Levels");
    EXPECT_EQ(f.effectBlock("Masked").entries[1].row->objectName(), "entrySel");
}
