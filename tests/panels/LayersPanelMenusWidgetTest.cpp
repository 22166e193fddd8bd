// The layers panel's menus: the layer menu, a mask's add menu, a layer's effect menu and a mask
// entry's menu, read item by item over the situations of a layer, and what each chosen item records.
#include "LayersPanelEntryFixtures.h"

#include "model/Project.h"
#include "panels/kit/ParamSlider.h"

#include <QPointer>

#include <gtest/gtest.h>

using namespace tsln;
using namespace tsln::test;

namespace {

using EditTarget = LayerStack::EditTarget;

// Menus are compared as text: "/" separates a submenu from its item, "!" marks a disabled item,
// "*" a checked one, and braces hold the tool tip. The leading space belongs to the format, as
// this is appended right after the "!". The number is written out here while the tests fill stacks
// up to kMaxStackEntries, so a new limit needs this text changed too.
const char kFullTip[] = " {This stack holds the maximum of 16 entries.}";

// Where a menu is opened from.
enum class From { LayerRow, MaskThumb, EffectPlus, MaskEntryRow };

// The answer to the menu, f.menus.choose, must be set before this call, because the menu is shown
// and answered inside it. entryRow counts from the top of the mask block and matters for
// MaskEntryRow alone.
void open(EntryPanel& f, From from, const char* layer, int entryRow = 0)
{
    switch (from) {
    case From::LayerRow:
        rightPressRow(f.row(layer).row);
        break;
    case From::MaskThumb:
        pressOn(f.row(layer).mask, Qt::RightButton);
        break;
    case From::EffectPlus:
        // The effect block shows while the mask block is hidden.
        if (f.row(layer).mask)
            pressOn(f.row(layer).content);
        // The block is looked up after the press on the content thumbnail, since that press is
        // what brings it into view.
        pressOn(f.effectBlock(layer).add);
        break;
    case From::MaskEntryRow:
        // Entry rows run top first while the mask's stack runs bottom first, so with three entries
        // row 0 is stack[2] and row 2 is stack[0].
        rightPressRow(f.maskBlock(layer).entries[size_t(entryRow)].row);
        break;
    }
}

} // namespace

TEST(LayersPanelMenusWidgetTest, TheLayerMenuOfAPaintLayer)
{
    // The later tests show the fixture's tree to be, bottom first, Bottom, Fill, Paint, Group[P,
    // F], Masked, Full. "Paint" therefore lies on a fill layer, which is why its Merge Down is
    // disabled below.
    EntryPanel f;
    open(f, From::LayerRow, "Paint");
    EXPECT_EQ(f.menus.shown, 1);
    EXPECT_EQ(f.stack().activeLayerId, f.id("Paint")) << "the layer is selected before its menu opens";
    // The list is the whole menu in order. A submenu's own line comes before the lines of its
    // items, and "-" is a separator.
    const std::vector<std::string> expected = {
        "Rename",
        "Duplicate",
        "Delete Layer",
        "Merge Down! {Layer below must be a Paint layer}",
        "-",
        "Add Black Mask",
        "Add White Mask",
        "Clear Mask! {Reset the painted mask to its black/white seed. Keeps the mask and its generators/filters "
        "\u2014 only what you painted is cleared.}",
        "Remove Mask!",
        "Add Effect",
        "Add Effect/Fill",
        "Add Effect/Levels",
        "Add Effect/Kuwahara",
        "Add Effect/HSL",
        "-",
        "Set Color Tag",
        "Set Color Tag/None*",
        "Set Color Tag/Red",
        "Set Color Tag/Orange",
        "Set Color Tag/Yellow",
        "Set Color Tag/Green",
        "Set Color Tag/Blue",
        "Set Color Tag/Violet",
        "Set Color Tag/Grey",
        "Hide Layer",
        "Reset Opacity to 100%!",
        "-",
        "Save as Smart Material\u2026! {Group the layers into a folder first \u2014 a smart material is a reusable "
        "layer stack, not a single layer.}",
        "Apply Smart Material\u2026",
    };
    EXPECT_EQ(f.menus.items, expected);
}

TEST(LayersPanelMenusWidgetTest, TheLayerMenuFollowsTheLayer)
{
    // A case names just the items its situation affects; the rest of the menu is covered by the
    // full list in the test above.
    struct Case
    {
        const char* what;
        const char* layer;
        std::function<void(EntryPanel&)> setup;
        std::vector<std::string> items; // "path" followed by "" means the item is absent
    };
    // "Below" in the merge item means the next sibling down. "P" is the bottom child of its
    // folder, so it has nothing to merge into although "Paint" lies under the folder. The layer's
    // own kind is judged before its neighbour's: "F" lies on a paint layer and is still refused
    // for being a fill. For opacity, 0.9999995 counts as 100% and leaves the reset disabled, while
    // 0.99 enables it.
    const Case cases[] = {
        {"the bottom layer", "Bottom", nullptr, {"Merge Down! {No layer below to merge into}"}},
        {"a fill layer over a paint layer", "Fill", nullptr, {"Merge Down! {Only Paint layers can be merged}"}},
        {"the bottom child of a folder", "P", nullptr, {"Merge Down! {No layer below to merge into}"}},
        {"a fill layer in a folder", "F", nullptr, {"Merge Down! {Only Paint layers can be merged}"}},
        {"a paint layer over a folder", "Masked", nullptr, {"Merge Down! {Layer below must be a Paint layer}"}},
        {"a paint layer over a paint layer", "Full", nullptr, {"Merge Down"}},
        {"a folder",
         "Group",
         nullptr,
         {"Ungroup (Ctrl+Shift+G)", "Add Effect!", "Save as Smart Material\u2026",
          "Merge Down! {Only Paint layers can be merged}"}},
        {"a paint layer has no ungroup", "Paint", nullptr, {"Ungroup (Ctrl+Shift+G)", ""}},
        {"a layer with a mask",
         "Masked",
         nullptr,
         {"Add Black Mask!", "Add White Mask!", "Remove Mask", "Add Effect/HSL"}},
        {"a mask's clear item", "Masked", nullptr, {"Clear Mask {Reset the painted mask to its black/white seed. "
                                                    "Keeps the mask and its generators/filters \u2014 only what you "
                                                    "painted is cleared.}"}},
        {"opacity 1", "Paint", [](EntryPanel& f) { f.layer("Paint").opacity = 1.0f; }, {"Reset Opacity to 100%!"}},
        {"opacity 0.9999995",
         "Paint",
         [](EntryPanel& f) { f.layer("Paint").opacity = 0.9999995f; },
         {"Reset Opacity to 100%!"}},
        {"opacity 0.99", "Paint", [](EntryPanel& f) { f.layer("Paint").opacity = 0.99f; }, {"Reset Opacity to 100%"}},
        {"a hidden layer", "Paint", [](EntryPanel& f) { f.layer("Paint").visible = false; }, {"Show Layer"}},
        {"a red tag",
         "Paint",
         [](EntryPanel& f) { f.layer("Paint").colorTag = 0xffcc2222u; },
         {"Set Color Tag/Red*", "Set Color Tag/None"}},
        {"an unknown tag checks none",
         "Paint",
         [](EntryPanel& f) { f.layer("Paint").colorTag = 0xff123456u; },
         {"Set Color Tag/None", "Set Color Tag/Grey"}},
        {"a full effect stack",
         "Paint",
         [](EntryPanel& f) {
             // The stack is filled through the model up to its limit. The items inside the submenu
             // are then disabled with the tip, but "Add Effect" itself stays enabled so that the
             // tips can be reached.
             for (size_t i = 0; i < LayerStack::kMaxStackEntries; ++i)
                 f.stack().addLayerEffect(f.id("Paint"), FilterType::Levels);
         },
         {std::string("Add Effect/Fill!") + kFullTip, std::string("Add Effect/HSL!") + kFullTip, "Add Effect"}},
        {"fifteen effects", "Paint",
         [](EntryPanel& f) {
             // The condition i + 1 < limit stops one short: with 16 as the limit it adds 15
             // effects, leaving one free slot, so the items must be enabled and without a tip.
             for (size_t i = 0; i + 1 < LayerStack::kMaxStackEntries; ++i)
                 f.stack().addLayerEffect(f.id("Paint"), FilterType::Levels);
         },
         {"Add Effect/Fill", "Add Effect/HSL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new panel for each case keeps one setup's changes out of the next.
        EntryPanel f;
        if (c.setup)
            c.setup(f);
        // The setups write to the model directly, so the panel has to be told to rebuild before
        // its rows are used.
        f.panel.refresh();
        open(f, From::LayerRow, c.layer);
        // With no menu shown, or with more than one, the item checks below would read the wrong
        // list, so the test stops here.
        ASSERT_EQ(f.menus.shown, 1);
        for (size_t i = 0; i < c.items.size(); ++i) {
            const std::string& line = c.items[i];
            // An empty string after a line turns that line into a check for absence. For {"Ungroup
            // (Ctrl+Shift+G)", ""} the loop at i = 0 sees the empty items[1] and expects the
            // lookup to return an empty text.
            if (i + 1 < c.items.size() && c.items[i + 1].empty()) {
                EXPECT_EQ(f.menus.item(line), "") << line;
                // This steps onto the empty marker and the loop's own increment steps past it, so
                // the marker is never looked up as a path.
                ++i;
                continue;
            }
            // The lookup wants the bare path, so the line is cut at its first marker: "Set Color
            // Tag/Red*" gives "Set Color Tag/Red", and a line without markers is kept whole. An
            // item whose label contained one of these three characters couldn't be tested this
            // way.
            const std::string path = line.substr(0, line.find_first_of("!*{") == std::string::npos
                                                        ? line.size()
                                                        : line.find_first_of("!*{"));
            // A tip without a preceding "!" leaves a space at the cut: "Clear Mask {Reset..."
            // gives "Clear Mask ", which is trimmed to "Clear Mask". The path must not be empty,
            // as back() needs a character.
            const std::string trimmed = path.back() == ' ' ? path.substr(0, path.size() - 1) : path;
            // The full line is compared, so a plain "Merge Down" also asserts that the item is
            // enabled, unchecked and has no tip.
            EXPECT_EQ(f.menus.item(trimmed), line);
        }
    }
}

TEST(LayersPanelMenusWidgetTest, TheAddAndEntryMenusFollowTheStacks)
{
    struct Case
    {
        const char* what;
        From from;
        const char* layer;
        int entryRow;
        std::vector<std::string> items;
    };
    // An available Add Paint carries this tip; on a full mask the limit's tip takes its place.
    const std::string paintTip = " {Add a paintable layer on top of the generators/filters \u2014 for painting over a "
                                 "generated mask. To paint the mask itself, just click the mask thumbnail; you don't "
                                 "need to add a Paint entry.}";
    // These menus are compared whole. A full mask disables the items within the submenus but not
    // the submenus themselves. The effect block's menu has no HSL, unlike the layer menu's Add
    // Effect. For entries, row 0 can't move up and row 2 can't move down, as "Masked" has three of
    // them.
    const Case cases[] = {
        {"a mask's add menu",
         From::MaskThumb,
         "Masked",
         0,
         {"Add Generator", "Add Generator/Curvature Wear", "Add Generator/AO Cavity", "Add Generator/Slope",
          "Add Generator/Position", "Add Generator/Fill", "Add Generator/Thickness", "Add Generator/Light",
          "Add Generator/Sandbox (shader)", "Color Selection", "Add Filter", "Add Filter/Levels", "Add Filter/Blur",
          "Add Filter/Sharpen", "Add Paint" + paintTip}},
        {"a full mask's add menu",
         From::MaskThumb,
         "Full",
         0,
         {"Add Generator", "Add Generator/Curvature Wear!" + std::string(kFullTip),
          "Add Generator/AO Cavity!" + std::string(kFullTip), "Add Generator/Slope!" + std::string(kFullTip),
          "Add Generator/Position!" + std::string(kFullTip), "Add Generator/Fill!" + std::string(kFullTip),
          "Add Generator/Thickness!" + std::string(kFullTip), "Add Generator/Light!" + std::string(kFullTip),
          "Add Generator/Sandbox (shader)!" + std::string(kFullTip), "Color Selection!" + std::string(kFullTip),
          "Add Filter", "Add Filter/Levels!" + std::string(kFullTip), "Add Filter/Blur!" + std::string(kFullTip),
          "Add Filter/Sharpen!" + std::string(kFullTip), "Add Paint!" + std::string(kFullTip)}},
        {"an effect menu", From::EffectPlus, "Masked", 0, {"Fill", "-", "Levels", "Kuwahara"}},
        {"the top entry's menu",
         From::MaskEntryRow,
         "Masked",
         0,
         {"Hide Entry", "Move Up!", "Move Down", "Duplicate Entry!", "-", "Delete Entry"}},
        {"a middle entry's menu",
         From::MaskEntryRow,
         "Masked",
         1,
         {"Hide Entry", "Move Up", "Move Down", "Duplicate Entry!", "-", "Delete Entry"}},
        {"the bottom entry's menu",
         From::MaskEntryRow,
         "Masked",
         2,
         {"Hide Entry", "Move Up", "Move Down!", "Duplicate Entry!", "-", "Delete Entry"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntryPanel f;
        open(f, c.from, c.layer, c.entryRow);
        ASSERT_EQ(f.menus.shown, 1);
        EXPECT_EQ(f.menus.items, c.items);
    }

    // A single hidden entry: both moves off, "Show Entry".
    EntryPanel f;
    Layer& masked = f.layer("Masked");
    // Shrinking the vector keeps stack[0], the bottom entry, which is then both top and bottom of
    // its block.
    masked.mask->stack.resize(1);
    masked.mask->stack[0].visible = false;
    f.panel.refresh();
    open(f, From::MaskEntryRow, "Masked", 0);
    EXPECT_EQ(f.menus.items,
              (std::vector<std::string>{"Show Entry", "Move Up!", "Move Down!", "Duplicate Entry!", "-", "Delete Entry"}));
    // A folder with a mask gets the whole add menu.
    f.layer("Group").mask = LayerMask{};
    f.panel.refresh();
    open(f, From::MaskThumb, "Group");
    // The count runs on over the panel's lifetime: one menu for the single entry and one for the
    // folder's mask.
    EXPECT_EQ(f.menus.shown, 2);
    // The lines are Add Generator with 8 items, Color Selection, Add Filter with 3 items, and Add
    // Paint: 1 + 8 + 1 + 1 + 3 + 1 = 15.
    EXPECT_EQ(f.menus.items.size(), 15u);
}

// Each chosen item: the step it records and the model afterwards.
TEST(LayersPanelMenusWidgetTest, AChosenItemIsOneStep)
{
    struct Case
    {
        const char* what;
        From from;
        const char* layer;
        int entryRow;
        const char* choose;
        const char* step; // "" when nothing is recorded
        std::function<void(EntryPanel&)> check;
    };
    // New entries are appended, so the back of the vector is the topmost entry. The explicit
    // return type avoids copying it.
    const auto topMaskEntry = [](EntryPanel& f) -> const MaskEntry& { return f.layer("Masked").mask->stack.back(); };
    // A new entry must become what the user edits next: its layer is active, the edit target names
    // the right stack, and that stack's active id is the one just appended. The stack has to
    // exist, since mask or effects is dereferenced here. The enums are compared as int so that a
    // failure prints numbers.
    const auto newEntryIsEdited = [](EntryPanel& f, const char* layer, EditTarget target) {
        const Layer& l = f.layer(layer);
        EXPECT_EQ(f.stack().activeLayerId, l.id);
        EXPECT_EQ(int(f.stack().activeEditTarget), int(target));
        if (target == EditTarget::MaskEntry)
            EXPECT_EQ(l.mask->activeEntryId, l.mask->stack.back().id);
        else
            EXPECT_EQ(l.effects->activeEntryId, l.effects->stack.back().id);
    };
    // An empty step means that the undo stack stays untouched. That covers choosing a disabled
    // item on a full mask, merging without a renderer and closing the menu. The last of these is
    // written as an empty choice.
    const Case cases[] = {
        {"the generator labelled Fill samples a texture", From::MaskThumb, "Masked", 0, "Add Generator/Fill",
         "Add Mask Generator",
         [&](EntryPanel& f) {
             // The menu label and the generator type differ here: "Fill" creates a TextureSample
             // generator and keeps the label as the entry's name.
             EXPECT_EQ(topMaskEntry(f).generatorType, GeneratorType::TextureSample);
             EXPECT_EQ(topMaskEntry(f).name, "Fill");
             newEntryIsEdited(f, "Masked", EditTarget::MaskEntry);
             // Row 0 of the block is the entry just appended, and its object name is the one that
             // the selected entry's row carries.
             const EntryView top = f.maskBlock("Masked").entries[0];
             EXPECT_EQ(top.glyph->text(), "\u2726");
             EXPECT_EQ(top.caption->text(), "Generator");
             EXPECT_EQ(top.row->objectName(), "entrySel");
         }},
        {"colour selection from the top level", From::MaskThumb, "Masked", 0, "Color Selection", "Add Mask Generator",
         [&](EntryPanel& f) {
             EXPECT_EQ(topMaskEntry(f).generatorType, GeneratorType::ColorSelection);
             newEntryIsEdited(f, "Masked", EditTarget::MaskEntry);
         }},
        {"a filter", From::MaskThumb, "Masked", 0, "Add Filter/Sharpen", "Add Mask Filter",
         [&](EntryPanel& f) {
             EXPECT_EQ(topMaskEntry(f).kind, MaskEntryKind::Filter);
             EXPECT_EQ(topMaskEntry(f).filterType, FilterType::Sharpen);
         }},
        {"a full mask takes nothing, even when asked", From::MaskThumb, "Full", 0, "Add Paint", "",
         [](EntryPanel& f) { EXPECT_EQ(f.layer("Full").mask->stack.size(), LayerStack::kMaxStackEntries); }},
        {"a fill effect gets each channel's default", From::EffectPlus, "Masked", 0, "Fill", "Add Fill Effect",
         [&](EntryPanel& f) {
             const MaskEntry& top = f.layer("Masked").effects->stack.back();
             EXPECT_EQ(top.kind, MaskEntryKind::ContentFill);
             // get_if() returns null when the entry holds another kind of parameters. The ASSERT
             // then leaves this lambda, not the whole test.
             const auto* params = std::get_if<ContentFillParams>(&top.params);
             ASSERT_TRUE(params);
             const auto& channels = f.project.textureSets[0].channels;
             // The sizes must match before the loop indexes both lists by channel.
             ASSERT_EQ(params->channelFills.size(), channels.size());
             for (size_t i = 0; i < channels.size(); ++i)
                 EXPECT_EQ(params->channelFills[i], channels[i].fill) << i;
             newEntryIsEdited(f, "Masked", EditTarget::LayerEffect);
         }},
        {"HSL from the layer menu makes the stack", From::LayerRow, "Paint", 0, "Add Effect/HSL", "Add Layer Effect",
         [&](EntryPanel& f) {
             ASSERT_TRUE(f.layer("Paint").effects);
             // A size of exactly one shows that the stack was created for this effect and not
             // filled with anything else.
             EXPECT_EQ(f.layer("Paint").effects->stack.size(), 1u);
             EXPECT_EQ(f.layer("Paint").effects->stack[0].filterType, FilterType::HSL);
             newEntryIsEdited(f, "Paint", EditTarget::LayerEffect);
         }},
        {"a tag", From::LayerRow, "Paint", 0, "Set Color Tag/Violet", "Set Color Tag",
         [](EntryPanel& f) { EXPECT_EQ(f.layer("Paint").colorTag, 0xff7722ccu); }},
        {"a black mask", From::LayerRow, "Paint", 0, "Add Black Mask", "Add Mask",
         [](EntryPanel& f) {
             ASSERT_TRUE(f.layer("Paint").mask);
             EXPECT_TRUE(f.layer("Paint").mask->initialBlack);
         }},
        {"a white mask", From::LayerRow, "Paint", 0, "Add White Mask", "Add Mask",
         [](EntryPanel& f) { EXPECT_FALSE(f.layer("Paint").mask->initialBlack); }},
        {"remove the mask", From::LayerRow, "Masked", 0, "Remove Mask", "Remove Mask",
         [](EntryPanel& f) { EXPECT_FALSE(f.layer("Masked").mask); }},
        {"duplicate", From::LayerRow, "Paint", 0, "Duplicate", "Duplicate Layer",
         [](EntryPanel& f) { EXPECT_EQ(f.shownRowsText(), "Full, Masked, Group, F, P, Paint Copy, Paint, Fill, Bottom"); }},
        {"delete", From::LayerRow, "Paint", 0, "Delete Layer", "Remove Layer",
         [](EntryPanel& f) { EXPECT_EQ(f.shownRowsText(), "Full, Masked, Group, F, P, Fill, Bottom"); }},
        {"ungroup", From::LayerRow, "Group", 0, "Ungroup (Ctrl+Shift+G)", "Ungroup Folder",
         [](EntryPanel& f) { EXPECT_EQ(treeText(f.stack().layers), "Bottom, Fill, Paint, P, F, Masked, Full"); }},
        {"hide", From::LayerRow, "Paint", 0, "Hide Layer", "Toggle Layer Visibility",
         [](EntryPanel& f) { EXPECT_FALSE(f.layer("Paint").visible); }},
        {"show a folder", From::LayerRow, "Group", 0, "Hide Layer", "Toggle Layer Visibility",
         [](EntryPanel& f) { EXPECT_FALSE(f.layer("Group").visible); }},
        {"merge down needs the renderer", From::LayerRow, "Full", 0, "Merge Down", "",
         [](EntryPanel& f) { EXPECT_TRUE(f.id("Full")); }},
        {"hide an entry", From::MaskEntryRow, "Masked", 1, "Hide Entry", "Toggle Mask Entry Visibility",
         [](EntryPanel& f) {
             // With three entries the middle one has index 1 from either end, so stack[1] and
             // entries[1] are the same entry although the two lists run in opposite directions.
             EXPECT_FALSE(f.layer("Masked").mask->stack[1].visible);
             EXPECT_EQ(f.maskBlock("Masked").entries[1].eye->text(), "\u25EF");
         }},
        {"move an entry up", From::MaskEntryRow, "Masked", 1, "Move Up", "Reorder Mask Entry",
         [](EntryPanel& f) { EXPECT_EQ(f.maskBlock("Masked").names(), "Slope, Blur, Paint"); }},
        {"move an entry down", From::MaskEntryRow, "Masked", 1, "Move Down", "Reorder Mask Entry",
         [](EntryPanel& f) { EXPECT_EQ(f.maskBlock("Masked").names(), "Blur, Paint, Slope"); }},
        {"delete an entry", From::MaskEntryRow, "Masked", 2, "Delete Entry", "Remove Mask Entry",
         [](EntryPanel& f) { EXPECT_EQ(f.maskBlock("Masked").names(), "Blur, Slope"); }},
        {"a menu closed without a choice", From::LayerRow, "Paint", 0, "", "",
         [](EntryPanel& f) { EXPECT_EQ(f.layer("Paint").name, "Paint"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EntryPanel f;
        f.menus.choose = QString::fromUtf8(c.choose);
        open(f, c.from, c.layer, c.entryRow);
        ASSERT_EQ(f.menus.shown, 1);
        EXPECT_EQ(f.lastStep(), c.step);
        // The count is checked beside the name because lastStep() alone wouldn't reveal that a
        // choice had recorded two steps.
        EXPECT_EQ(f.steps(), std::string(c.step).empty() ? 0u : 1u);
        c.check(f);
    }
}

TEST(LayersPanelMenusWidgetTest, TheEyeAndTheEntryMenuRecordTheSameStep)
{
    EntryPanel f;
    // The eye hides the top entry first; that is why the menu opened next offers "Show Entry" and
    // not "Hide Entry".
    pressOn(f.maskBlock("Masked").entries[0].eye);
    f.menus.choose = QStringLiteral("Show Entry");
    open(f, From::MaskEntryRow, "Masked", 0);
    // Both commands are indexed below, so a missing step must end the test here.
    ASSERT_EQ(f.steps(), 2u);
    EXPECT_STREQ(f.project.undoStack.undoCommands[0]->name(), f.project.undoStack.undoCommands[1]->name());
    // stack[2] is the entry of row 0. Hidden by the eye and shown by the menu, it is back where it
    // began.
    EXPECT_TRUE(f.layer("Masked").mask->stack[2].visible);
}

TEST(LayersPanelMenusWidgetTest, ATagAlreadyThereRecordsNothingAndKeepsTheRows)
{
    EntryPanel f;
    // This is the value that the Green item sets, so choosing Green changes nothing.
    f.layer("Paint").colorTag = 0xff22cc22u;
    f.panel.refresh();
    // A QPointer turns null when its object is destroyed, so it can tell a kept row from a rebuilt
    // one.
    QPointer<ClickableRow> shown;
    // The row is noted while the menu is open, because the press that opens it may itself select
    // the layer and rebuild the rows. What counts is that nothing is rebuilt after the choice.
    f.menus.onShown = [&] { shown = f.row("Paint").row; };
    f.menus.choose = QStringLiteral("Set Color Tag/Green");
    open(f, From::LayerRow, "Paint");
    EXPECT_EQ(f.steps(), 0u);
    ASSERT_TRUE(shown);
    EXPECT_EQ(f.row("Paint").row, shown.data()) << "no refresh after the menu";
}

TEST(LayersPanelMenusWidgetTest, TheOpacityResetIsAStepOfItsOwn)
{
    EntryPanel f;
    f.layer("Paint").opacity = 0.99f;
    f.menus.choose = QStringLiteral("Reset Opacity to 100%");
    open(f, From::LayerRow, "Paint");
    EXPECT_EQ(f.lastStep(), "Reset Layer Opacity");
    EXPECT_EQ(f.layer("Paint").opacity, 1.0f);
    // An open merge would let the next opacity change be absorbed into the reset's step.
    EXPECT_FALSE(f.project.undoStack.mergeOpen);
    // A slider edit afterwards is a step of its own.
    f.panel.opacityControl()->setValue(0.5);
    EXPECT_EQ(f.steps(), 2u);
    // The two undos go from 0.5 to 1.0 and from there to 0.99. Had the slider edit merged with the
    // reset, there would be just one step to undo.
    f.project.undoStack.undo();
    f.project.undoStack.undo();
    EXPECT_EQ(f.layer("Paint").opacity, 0.99f);
}

TEST(LayersPanelMenusWidgetTest, RenameStartsTheRowsNameEditOnce)
{
    EntryPanel f;
    f.menus.choose = QStringLiteral("Rename");
    open(f, From::LayerRow, "Paint");
    // The name field is looked up after the menu has closed, so it belongs to the row shown now
    // even if the press rebuilt the rows.
    EditableLabel* name = f.row("Paint").name;
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->isEditing());
    EXPECT_EQ(name->selectedText(), "Paint");
    // Starting an edit is not a change of the model, so no step may exist yet.
    EXPECT_EQ(f.steps(), 0u);
    EXPECT_FALSE(f.row("Fill").name->isEditing());

    // A field already being edited keeps its edit as it is.
    EntryPanel g;
    g.menus.choose = QStringLiteral("Rename");
    QPointer<EditableLabel> field;
    // The edit is begun and typed into while the menu is still open, so the Rename choice meets a
    // field that is already in use.
    g.menus.onShown = [&] {
        field = g.row("Paint").name;
        field->beginEditing();
        field->setText(QStringLiteral("typed"));
    };
    open(g, From::LayerRow, "Paint");
    ASSERT_TRUE(field);
    EXPECT_TRUE(field->isEditing());
    // Beginning the edit a second time would save the current text again and leave "typed" here,
    // losing the name to return to.
    EXPECT_EQ(field->savedText, "Paint");
    EXPECT_EQ(field->text(), "typed");
}

TEST(LayersPanelMenusWidgetTest, SmartMaterialItemsDoNothingWithoutAViewport)
{
    for (const char* item : {"Save as Smart Material\u2026", "Apply Smart Material\u2026"}) {
        SCOPED_TRACE(item);
        EntryPanel f;
        // The replaced dialogs count their calls and answer with acceptance, so a count of zero
        // means that they were not asked, not that they were cancelled.
        int asked = 0;
        LayerMenuSeams& seams = f.panel.menuSeams();
        seams.askText = [&](QWidget*, const QString&, const QString&, const QString&, QString& answer) {
            ++asked;
            answer = QStringLiteral("Name");
            return true;
        };
        seams.openFile = [&](QWidget*, const QString&, const QString&, const QString&) {
            ++asked;
            return QStringLiteral("/nowhere.tsmat");
        };
        seams.libraryRoot = [] { return QStringLiteral("/nonexistent-library"); };
        f.menus.choose = QString::fromUtf8(item);
        // A folder is used because Save as Smart Material is enabled for it, as the layer menu
        // cases show; on a single layer the item would be disabled and the check would prove
        // little.
        open(f, From::LayerRow, "Group");
        EXPECT_EQ(f.menus.shown, 1);
        EXPECT_EQ(asked, 0);
        EXPECT_EQ(f.steps(), 0u);
    }
}
