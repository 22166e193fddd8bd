// The layers panel's toolbar, slots, keyboard shortcuts, header and merged edits, on the offscreen
// platform without a viewport, over a project built in code.
#include "LayersPanelFixtures.h"

#include "commands/MergeKey.h"
#include "commands/ValueCommands.h"
#include "model/BlendMode.h"
#include "panels/kit/ParamSlider.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

using namespace tsln;
using namespace tsln::test;

namespace {

// The toolbar's buttons in their order, by tooltip.
const char* const kButtonTips[] = {
    "Add Paint layer",        "Add Fill layer",           "New Folder (Ctrl+G)",
    "Add mask to selected…",  "Duplicate selected layer", "Merge Down (Paint onto Paint only)",
    "Move selected layer up", "Move selected layer down", "Delete selected",
};

// Buttons are found by tooltip, so a changed tip text makes the lookup return null. The tips hold
// a non-ASCII ellipsis, hence the UTF-8 conversion before comparing. If two buttons shared a tip,
// the first one found would be returned.
QToolButton* button(const LayersPanel& panel, const char* tip)
{
    for (QToolButton* b : panel.findChildren<QToolButton*>()) {
        if (b->toolTip() == QString::fromUtf8(tip))
            return b;
    }
    return nullptr;
}

// "1" for each enabled button, "0" for each disabled one, in toolbar order.
std::string enabledButtons(const LayersPanel& panel)
{
    std::string bits;
    for (const char* tip : kButtonTips) {
        QToolButton* b = button(panel, tip);
        // A button that isn't found gives "?" instead of being dereferenced. The string keeps its
        // length of nine, and the failed comparison shows which position is missing.
        bits += !b ? "?" : b->isEnabled() ? "1" : "0";
    }
    return bits;
}

// The sign of `steps` is the direction and its size the number of events: -3 sends three events of
// -120 each, 0 sends none. 120 is Qt's angle delta for one notch of an ordinary wheel.
void wheel(QWidget* w, int steps)
{
    for (int i = 0; i < std::abs(steps); ++i) {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, steps > 0 ? 120 : -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent delivers at once, so the effect of each notch is in place before the next one
        // is sent and the caller can check right after the call.
        QApplication::sendEvent(w, &event);
    }
}

// A press, moves across `xs` and a release on the slider.
void dragSlider(ParamSlider* slider, std::initializer_list<int> xs)
{
    const int y = slider->height() / 2;
    // `xs` needs at least one position, because the first is dereferenced for the press without a
    // check. With exactly one, there is no move and the release lands where the press was.
    auto it = xs.begin();
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(*it, y));
    int last = *it;
    for (++it; it != xs.end(); ++it) {
        QTest::mouseMove(slider, QPoint(*it, y));
        last = *it;
    }
    // The release happens at the last x visited, so it brings no position that the moves hadn't
    // already reported.
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(last, y));
}

// Counts the entries that carry data. Those without are skipped, so the result can be smaller than
// combo->count() and must not be used as an index limit.
int entryCount(const QComboBox* combo)
{
    int n = 0;
    for (int i = 0; i < combo->count(); ++i)
        n += combo->itemData(i).isValid() ? 1 : 0;
    return n;
}

} // namespace

// Each row builds a fresh panel and compares the whole toolbar as one string, so a button that
// wrongly turns on or off fails the row even if the row is about another button.
TEST(LayersPanelWidgetTest, EachToolbarButtonIsEnabledOnlyWhereItApplies)
{
    struct Case
    {
        const char* what;
        std::vector<Node> tree; // empty: no project bound
        const char* active;     // nullptr: no active layer
        const char* expected;   // paint fill folder | mask duplicate merge up down delete
    };
    // Trees are listed bottom first. For "paint over paint", High is on top, so merge and down are
    // 1 and up is 0: 111111011. For "a folder's only child", the paint layer outside the folder is
    // no sibling of `a`, so merge, up and down are all 0: 111110001.
    const Case cases[] = {
        {"no project", {}, nullptr, "111000000"},
        {"no active layer", {paint("P")}, nullptr, "111000000"},
        {"a single layer", {paint("P")}, "P", "111110001"},
        {"paint over paint", {paint("Low"), paint("High")}, "High", "111111011"},
        {"paint under paint", {paint("Low"), paint("High")}, "Low", "111110101"},
        {"paint over fill", {fill("Low"), paint("High")}, "High", "111110011"},
        {"a folder", {paint("Low"), folder("G", {paint("a")})}, "G", "111110011"},
        {"a folder's only child", {paint("Low"), folder("G", {paint("a")})}, "a", "111110001"},
        {"a layer with a mask", {masked(paint("M"), true)}, "M", "111010001"},
        {"the top sibling", {paint("A"), paint("B"), paint("C")}, "C", "111111011"},
        {"the bottom sibling", {paint("A"), paint("B"), paint("C")}, "A", "111110101"},
        {"an active id no layer has", {paint("P")}, "gone", "111000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShownPanel f;
        if (!c.tree.empty()) {
            f.project.textureSets.push_back(setOf("S", c.tree));
            // The reference points into the textureSets vector, so it is taken after the
            // push_back, which may move the elements.
            LayerStack& stack = f.stack();
            // 0 stands for no active layer. 99 is an id that none of these small trees holds, and
            // the toolbar must then look just as it does with no active layer.
            stack.activeLayerId = !c.active                         ? 0
                                  : std::string(c.active) == "gone" ? 99
                                                                    : idOf(stack, c.active);
            // Binding comes last, when the set and its active layer are in place. The "no project"
            // row skips it and checks the panel in its unbound state.
            f.bind();
        }
        EXPECT_EQ(enabledButtons(f.panel), c.expected);
    }
}

// Slots are called through member pointers, one per fresh panel. Two things are compared: the
// names in the undo history, where a refused action must leave none, and the resulting tree.
TEST(LayersPanelWidgetTest, EachSlotPushesItsStepOnlyWhereItApplies)
{
    using Slot = void (LayersPanel::*)();
    struct Case
    {
        const char* what;
        Slot slot;
        std::vector<Node> tree;
        const char* active;
        const char* step;  // the new undo step; nullptr: the history is unchanged
        // Brackets hold a folder's children, so "A, G[a, b]" is A below folder G, and "Folder[]"
        // is an empty folder.
        const char* after; // the tree afterwards, bottom first
    };
    const std::vector<Node> paints = {paint("A"), paint("B")};
    const std::vector<Node> grouped = {paint("A"), folder("G", {paint("a"), paint("b")})};
    // A new paint or fill layer goes on top of the stack even with A active, while a duplicate
    // goes directly above its original: "A, A Copy, B". Ungrouping puts the children where the
    // folder was. Masks don't appear in the tree text, so for the mask rows the step name tells
    // whether one was added.
    const Case cases[] = {
        {"add paint", &LayersPanel::onAddPaintLayer, paints, "A", "Add Paint Layer", "A, B, Layer 1"},
        {"add fill", &LayersPanel::onAddFillLayer, paints, "A", "Add Fill Layer", "A, B, Fill"},
        {"add pre-lit", &LayersPanel::onAddPreLitDiffuseLayer, paints, "A", "Add Fill Layer",
         "A, B, Pre-lit Diffuse"},
        {"folder, paint selected", &LayersPanel::onAddFolder, grouped, "A", "Add Folder",
         "A, G[a, b], Folder[]"},
        {"folder, folder selected", &LayersPanel::onAddFolder, grouped, "G", "Add Folder",
         "A, G[a, b, Folder[]]"},
        {"ungroup a folder", &LayersPanel::onUngroupActiveFolder, grouped, "G", "Ungroup Folder", "A, a, b"},
        {"ungroup a paint layer", &LayersPanel::onUngroupActiveFolder, grouped, "a", nullptr, "A, G[a, b]"},
        {"black mask", &LayersPanel::onAddBlackMask, paints, "B", "Add Mask", "A, B"},
        {"white mask", &LayersPanel::onAddWhiteMask, paints, "B", "Add Mask", "A, B"},
        {"black mask on a masked layer",
         &LayersPanel::onAddBlackMask,
         {masked(paint("M"), false)},
         "M",
         nullptr,
         "M"},
        {"white mask on a masked layer",
         &LayersPanel::onAddWhiteMask,
         {masked(paint("M"), true)},
         "M",
         nullptr,
         "M"},
        {"delete", &LayersPanel::onDeleteLayer, grouped, "a", "Remove Layer", "A, G[b]"},
        {"delete, nothing active", &LayersPanel::onDeleteLayer, grouped, nullptr, nullptr, "A, G[a, b]"},
        {"duplicate", &LayersPanel::onDuplicateLayer, paints, "A", "Duplicate Layer", "A, A Copy, B"},
        {"merge down without a renderer to merge on", &LayersPanel::onMergeDownLayer, paints, "B", nullptr,
         "A, B"},
        {"merge down onto a fill layer",
         &LayersPanel::onMergeDownLayer,
         {fill("F"), paint("P")},
         "P",
         nullptr,
         "F, P"},
        {"merge down the bottom child", &LayersPanel::onMergeDownLayer, grouped, "a", nullptr, "A, G[a, b]"},
        {"move up", &LayersPanel::onMoveLayerUp, grouped, "a", "Reorder Layer", "A, G[b, a]"},
        {"move up the top child", &LayersPanel::onMoveLayerUp, grouped, "b", nullptr, "A, G[a, b]"},
        {"move down", &LayersPanel::onMoveLayerDown, grouped, "G", "Reorder Layer", "G[a, b], A"},
        {"move down the bottom layer", &LayersPanel::onMoveLayerDown, grouped, "A", nullptr, "A, G[a, b]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShownPanel f;
        f.project.textureSets.push_back(setOf("S", c.tree));
        f.stack().activeLayerId = c.active ? idOf(f.stack(), c.active) : 0;
        f.bind();
        (f.panel.*c.slot)();
        // The name list of an untouched history is the empty string, which is what a null `step`
        // is turned into for the comparison.
        EXPECT_EQ(undoNames(f.project.undoStack), c.step ? c.step : "");
        EXPECT_EQ(treeText(f.stack().layers), c.after);
    }

    // Without a texture set to act on, adding does nothing: no step that changes nothing.
    ShownPanel f;
    f.project.textureSets.push_back(setOf("S", paints));
    // There is one set, so index 3 is past the end of the vector and there is no active set to add
    // to.
    f.project.activeTextureSetIndex = 3;
    f.bind();
    for (Slot slot : {&LayersPanel::onAddPaintLayer, &LayersPanel::onAddFillLayer,
                      &LayersPanel::onAddPreLitDiffuseLayer, &LayersPanel::onAddFolder})
        (f.panel.*slot)();
    // The four slots ran on the same panel, so a step pushed by any one of them shows up in this
    // count.
    EXPECT_EQ(f.steps(), 0u);
}

// Runs several slots in a row on one panel and checks model, rows and toolbar together. In the
// first set, id 2 is "Layer 1" and id 3 is "Masked"; the second set uses the same ids for other
// layers.
TEST(LayersPanelWidgetTest, SlotsShowTheirResultInTheRowsAndKeepTheLayersTheyDoNotTouch)
{
    ShownPanel f;
    fillTwoSetProject(f.project);
    f.bind();
    f.select("Masked");
    f.panel.onAddBlackMask(); // a layer with a mask keeps it as it was
    EXPECT_TRUE(f.stack().findLayer(3)->mask->initialBlack);
    f.select("Layer 1");
    f.panel.onAddWhiteMask();
    ASSERT_TRUE(f.stack().findLayer(2)->mask);
    EXPECT_FALSE(f.stack().findLayer(2)->mask->initialBlack);
    ASSERT_TRUE(f.row("Layer 1").mask) << "the new mask's thumbnail";
    // The fourth digit, for adding a mask, is 0 now that "Layer 1" has one.
    EXPECT_EQ(enabledButtons(f.panel), "111010111");
    // The same ids in the other set are left alone.
    EXPECT_FALSE(f.stack(1).findLayer(2)->mask);
    f.panel.onAddPaintLayer();
    // Rows read top first, the reverse of the tree text, and a folder comes before its children:
    // Group, C, B, A. The new "Layer 2" is at the top although "Layer 1" was active.
    EXPECT_EQ(f.shownRowsText(), "Layer 2, Group, C, B, A, Masked, Layer 1, Base");
}

// The same window pair serves all rows. What differs is which widget holds the focus when the key
// arrives, because that decides whether the panel's shortcut applies.
TEST(LayersPanelWidgetTest, GroupingKeysActOnlyWhileTheFocusIsInThePanel)
{
    PanelBeside f(new QLineEdit);
    Project& project = f.project;
    LayersPanel* panel = f.panel;
    QWidget* elsewhere = f.other;

    struct Case
    {
        const char* what;
        const char* active;
        bool focusInPanel;
        QKeyCombination key;
        const char* step;
        const char* after;
    };
    const Case cases[] = {
        {"Ctrl+G on a folder", "Group", true, Qt::CTRL | Qt::Key_G, "Add Folder",
         "Base, Layer 1, Masked, Group[A, B, C, Folder[]]"},
        {"Ctrl+G on a paint layer", "A", true, Qt::CTRL | Qt::Key_G, "Add Folder",
         "Base, Layer 1, Masked, Group[A, B, C], Folder[]"},
        {"Ctrl+Shift+G on a folder", "Group", true, Qt::CTRL | Qt::SHIFT | Qt::Key_G, "Ungroup Folder",
         "Base, Layer 1, Masked, A, B, C"},
        {"Ctrl+Shift+G on a paint layer", "A", true, Qt::CTRL | Qt::SHIFT | Qt::Key_G, nullptr,
         "Base, Layer 1, Masked, Group[A, B, C]"},
        {"Ctrl+G with the focus outside the panel", "Group", false, Qt::CTRL | Qt::Key_G, nullptr,
         "Base, Layer 1, Masked, Group[A, B, C]"},
        {"Ctrl+Shift+G with the focus outside the panel", "Group", false, Qt::CTRL | Qt::SHIFT | Qt::Key_G,
         nullptr, "Base, Layer 1, Masked, Group[A, B, C]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier rows change the tree and the history, so both are reset for each row. The stack
        // reference and the active id are then taken from the refilled project.
        fillTwoSetProject(project);
        project.undoStack.clear();
        LayerStack& stack = project.textureSets[0].layerStack;
        stack.setActiveLayer(idOf(stack, c.active), LayerStack::EditTarget::Content);
        panel->refresh();
        // The opacity control stands in for any focusable widget inside the panel. The cast gives
        // both branches of the conditional the same pointer type.
        QWidget* target = c.focusInPanel ? static_cast<QWidget*>(panel->opacityControl()) : elsewhere;
        target->setFocus();
        // Focus depends on window activation, which can arrive late. Sending the key before the
        // target has the focus would test the wrong situation.
        ASSERT_TRUE(QTest::qWaitFor([&] { return target->hasFocus(); }));
        QTest::keyClick(target, c.key.key(), c.key.keyboardModifiers());
        EXPECT_EQ(undoNames(project.undoStack), c.step ? c.step : "");
        EXPECT_EQ(treeText(stack.layers), c.after);
    }
}

// The header is filled from the active layer by setting the same controls that the user edits.
// This test guards the difference: syncing must leave the history empty, while a change made
// through the combo must push one step.
TEST(LayersPanelWidgetTest, TheHeaderFollowsTheActiveLayerWithoutPushingAnything)
{
    ShownPanel f;
    f.project.textureSets.push_back(
        setOf("S", {paint("P"), folder("Pass", {paint("x")}, BlendMode::PassThrough), folder("Plain", {})}));
    // Opacity and mode are written straight into the model before binding, so they leave no undo
    // step behind to disturb the counts below.
    f.stack().findLayer(idOf(f.stack(), "P"))->opacity = 0.25f;
    f.stack().findLayer(idOf(f.stack(), "P"))->blendMode = BlendMode::Overlay;
    f.bind();
    QComboBox* combo = f.panel.blendModeCombo();
    ParamSlider* slider = f.panel.opacityControl();

    // Entries: 24 for a layer, 25 for a folder with Pass Through last; each label carries its mode.
    for (const char* name : {"P", "Plain"}) {
        SCOPED_TRACE(name);
        f.select(name);
        const bool isFolder = std::string(name) == "Plain";
        EXPECT_EQ(entryCount(combo), isFolder ? 25 : 24);
        int last = -1;
        for (int i = 0; i < combo->count(); ++i) {
            if (!combo->itemData(i).isValid())
                continue;
            // An entry's index is not its mode, since entries without data take up indices too.
            // The mode is read from the data here, and findData does the reverse mapping further
            // down.
            const int mode = combo->itemData(i).toInt();
            EXPECT_EQ(combo->itemText(i).toStdString(), blendModeLabel(static_cast<BlendMode>(mode)));
            last = mode;
        }
        // The last entry is not the highest mode number: a layer's list of 24 ends with 22. A
        // folder's list ends with 24, Pass Through.
        EXPECT_EQ(last, isFolder ? 24 : 22);
    }
    EXPECT_EQ(f.steps(), 0u);

    f.select("P");
    EXPECT_EQ(combo->currentText(), "Overlay");
    // 0.25 has an exact binary form, so the float in the layer and the double in the slider can be
    // compared without a wider tolerance.
    EXPECT_DOUBLE_EQ(slider->value(), 0.25);
    EXPECT_TRUE(slider->isEnabled());

    // A pass-through folder has no opacity of its own.
    f.select("Pass");
    EXPECT_EQ(combo->currentText(), "Pass Through");
    // The slider shows 1.0 here instead of keeping the 0.25 of the layer selected before.
    EXPECT_DOUBLE_EQ(slider->value(), 1.0);
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_TRUE(slider->toolTip().startsWith("Pass-through folders have implicit 100% opacity."));
    EXPECT_EQ(f.steps(), 0u) << "the header sync wrote to the document";

    // setCurrentIndex emits currentIndexChanged when the index really changes, so it stands in for
    // a choice by the user. The folder was on Pass Through, so going to mode 0 is such a change.
    combo->setCurrentIndex(combo->findData(0));
    EXPECT_EQ(undoNames(f.project.undoStack), "Set Blend Mode");
    EXPECT_EQ(f.stack().findLayer(idOf(f.stack(), "Pass"))->blendMode, BlendMode::Normal);
    EXPECT_TRUE(slider->isEnabled());
    EXPECT_TRUE(slider->toolTip().isEmpty());
    EXPECT_EQ(combo->currentText(), "Normal");
    // The undo leaves the blend mode step on the redo list, which the end of the test relies on.
    f.project.undoStack.undo();
    f.panel.refresh();
    EXPECT_EQ(combo->currentText(), "Pass Through");
    EXPECT_FALSE(slider->isEnabled());

    // Without an active layer the header stays as it was and edits change nothing.
    f.stack().activeLayerId = 0;
    f.panel.refresh();
    combo->setCurrentIndex(combo->findData(1));
    wheel(slider, -3);
    EXPECT_EQ(f.steps(), 0u);
    // The count of one is the blend mode step undone above. It can still be redone, so the combo
    // and wheel edits without an active layer have not disturbed the history.
    EXPECT_EQ(f.project.undoStack.redoCommands.size(), 1u);
}

// Covers when opacity edits merge: moves within one drag do, as do wheel notches on one layer, but
// two drags don't, nor do edits of equal layer ids in different sets.
TEST(LayersPanelWidgetTest, OpacityDragsAndWheelStepsMergeIntoOneStepPerLayerAndSet)
{
    ShownPanel f;
    fillTwoSetProject(f.project);
    f.bind();
    ParamSlider* slider = f.panel.opacityControl();
    f.select("Layer 1");
    const std::uint32_t id = idOf(f.stack(), "Layer 1");
    const int w = slider->width();
    // The drags below use fractions of the width. On a very narrow slider, w / 4 and w / 5 would
    // fall on nearly the same pixel and the moves would change little.
    ASSERT_GT(w, 40);

    // A drag of many steps is one step; releasing and dragging again makes a second.
    dragSlider(slider, {w - 1, w * 9 / 10, w * 8 / 10, w * 7 / 10, w * 6 / 10, w / 2});
    EXPECT_EQ(undoNames(f.project.undoStack), "Edit Layer Opacity");
    // The drag ends at w / 2, so the opacity is about one half. The tolerance leaves room for
    // rounding to whole pixels.
    EXPECT_NEAR(f.stack().findLayer(id)->opacity, 0.5f, 0.02f);
    const float afterFirst = f.stack().findLayer(id)->opacity;
    dragSlider(slider, {w / 4, w / 5});
    EXPECT_EQ(undoNames(f.project.undoStack), "Edit Layer Opacity; Edit Layer Opacity");
    f.project.undoStack.undo();
    // Compared exactly with the value read after the first drag, because undo must restore the
    // stored number and not one close to it.
    EXPECT_EQ(f.stack().findLayer(id)->opacity, afterFirst);
    f.project.undoStack.undo();
    EXPECT_EQ(f.stack().findLayer(id)->opacity, 1.0f);
    // The opacity is back at 1.0, and clearing drops the two undone steps, so the wheel part
    // starts from a known value and a count of zero.
    f.project.undoStack.clear();

    // Wheel steps on one layer merge.
    f.panel.refresh();
    wheel(slider, -4);
    EXPECT_EQ(f.steps(), 1u);
    // One notch is 0.01, so four downward notches from 1.0 give 0.96. The small tolerance covers
    // float rounding over the four subtractions.
    EXPECT_NEAR(f.stack().findLayer(id)->opacity, 0.96f, 1e-5f);
    f.project.undoStack.clear();

    // Layer 3 of set 0, then layer 3 of set 1: the same id in another set is another step.
    f.select("Masked");
    wheel(slider, -3);
    f.project.setActiveTextureSetIndex(1);
    f.select("Head", 1);
    // The merge check below only means something if both layers have the same id, so this is
    // asserted before the second edit.
    ASSERT_EQ(idOf(f.stack(1), "Head"), idOf(f.stack(0), "Masked"));
    wheel(slider, -2);
    EXPECT_EQ(f.steps(), 2u) << "an edit of set 1 merged into set 0's step";
    // Three notches in set 0 give 0.97 and two in set 1 give 0.98. The different counts make it
    // visible if a value ends up in the wrong set.
    EXPECT_NEAR(f.stack(0).findLayer(3)->opacity, 0.97f, 1e-5f);
    EXPECT_NEAR(f.stack(1).findLayer(3)->opacity, 0.98f, 1e-5f);
    f.project.undoStack.undo();
    EXPECT_NEAR(f.stack(0).findLayer(3)->opacity, 0.97f, 1e-5f) << "set 0 lost its value to set 1's undo";
    EXPECT_EQ(f.stack(1).findLayer(3)->opacity, 1.0f);
    f.project.undoStack.redo();
    EXPECT_NEAR(f.stack(1).findLayer(3)->opacity, 0.98f, 1e-5f);
    EXPECT_NEAR(f.stack(0).findLayer(3)->opacity, 0.97f, 1e-5f);

    // The keys name set, layer and field.
    const auto* last = dynamic_cast<const ScalarEditCommand*>(f.project.undoStack.undoCommands.back().get());
    ASSERT_TRUE(last);
    // The redo has put set 1's edit at the end of the list, so the expected key has set index 1
    // and layer id 3.
    EXPECT_EQ(last->key(), fieldMergeKey(MergeRecord::Layer, {1, 3}, paramRowIndex<&Layer::opacity>()));
}

// Follows one name through typing, merging, cancelling and undoing, then repeats the rename on the
// same layer id in the other set to show that merging stops at the set.
TEST(LayersPanelWidgetTest, TwoRenamesOfALayerAreOneStepAndEscapeRenamesNothing)
{
    ShownPanel f;
    fillTwoSetProject(f.project);
    f.bind();

    // Edits a name as a user would. `from` must be the name shown at that moment, since the row is
    // looked up by it. The assertions inside leave the lambda, not the test, so a failed rename
    // doesn't stop the lines after it.
    auto rename = [&](const char* from, const char* to, Qt::Key end) {
        EditableLabel* name = f.row(from).name;
        ASSERT_TRUE(name) << from;
        QTest::mouseDClick(name, Qt::LeftButton, Qt::NoModifier, QPoint(4, name->height() / 2));
        ASSERT_TRUE(name->isEditing());
        // Select all and Backspace empty the field first, so `to` replaces the old name whatever
        // the double-click selected. With an empty `to`, no further characters are typed and the
        // field stays empty.
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(name, Qt::Key_Backspace);
        QTest::keyClicks(name, QString::fromUtf8(to));
        QTest::keyClick(name, end);
        dropOldRows();
    };
    rename("Layer 1", "Rust", Qt::Key_Return);
    rename("Rust", "Rust 2", Qt::Key_Return);
    // Two committed renames, one step: the second merged into the first, which keeps "Layer 1" as
    // the name to go back to.
    EXPECT_EQ(undoNames(f.project.undoStack), "Rename Layer");
    EXPECT_TRUE(f.row("Rust 2").name);
    rename("Rust 2", "Never", Qt::Key_Escape);
    EXPECT_EQ(f.steps(), 1u);
    EXPECT_EQ(f.stack().findLayer(2)->name, "Rust 2");
    EXPECT_TRUE(f.row("Rust 2").name) << "Escape brings the old name back";

    // Renaming the same id in the other set is a step of its own.
    f.project.setActiveTextureSetIndex(1);
    f.panel.refresh();
    rename("Layer 1", "Face", Qt::Key_Return);
    EXPECT_EQ(f.steps(), 2u);
    // Undo goes newest first: this one takes back "Face" in set 1, and the next takes back the
    // merged rename in set 0, from "Rust 2" straight to "Layer 1".
    f.project.undoStack.undo();
    EXPECT_EQ(f.stack(1).findLayer(2)->name, "Layer 1");
    EXPECT_EQ(f.stack(0).findLayer(2)->name, "Rust 2");
    f.project.undoStack.undo();
    EXPECT_EQ(f.stack(0).findLayer(2)->name, "Layer 1")
        << "the undo brings back the name before the first rename";

    // An empty name is passed on as it is.
    f.project.setActiveTextureSetIndex(0);
    f.panel.refresh();
    rename("Layer 1", "", Qt::Key_Return);
    EXPECT_EQ(f.stack().findLayer(2)->name, "");
}

// While a save or an open runs (or every layer is rebuilt, a bake is handed over or a stroke is
// painted), the panel records nothing; choosing layers and opening folders go on.
TEST(LayersPanelWidgetTest, NothingIsRecordedWhileTheGateIsShut)
{
    struct Case
    {
        const char* what;
        std::function<void(ShownPanel&)> act;
    };
    // Wraps a slot so that it fits the `act` field beside the handwritten lambdas. The member
    // pointer is captured by value because the wrapper outlives this call.
    const auto slot = [](void (LayersPanel::*s)()) { return [s](ShownPanel& f) { (f.panel.*s)(); }; };
    const Case cases[] = {
        {"add paint", slot(&LayersPanel::onAddPaintLayer)},
        {"add fill", slot(&LayersPanel::onAddFillLayer)},
        {"add folder", slot(&LayersPanel::onAddFolder)},
        {"black mask", slot(&LayersPanel::onAddBlackMask)},
        {"delete", slot(&LayersPanel::onDeleteLayer)},
        {"duplicate", slot(&LayersPanel::onDuplicateLayer)},
        {"move down", slot(&LayersPanel::onMoveLayerDown)},
        {"the pre-lit template", [](ShownPanel& f) { f.panel.addFillLayerFromTemplate("prelit"); }},
        {"blend mode",
         [](ShownPanel& f) {
             QComboBox* combo = f.panel.blendModeCombo();
             combo->setCurrentIndex(combo->findData(int(BlendMode::Screen)));
             // The control has already moved to Screen when the edit is refused, so it must be set
             // back, or it would show a mode the layer doesn't have.
             EXPECT_EQ(combo->currentText(), "Normal") << "the combo shows the layer's mode again";
         }},
        {"opacity",
         [](ShownPanel& f) {
             wheel(f.panel.opacityControl(), -3);
             EXPECT_EQ(f.panel.opacityControl()->value(), 1.0)
                 << "the slider shows the layer's opacity again";
         }},
        {"eye",
         [](ShownPanel& f) {
             EditableLabel* name = f.row("Layer 1").name;
             ASSERT_TRUE(name);
             ClickableLabel* eye = f.row("Layer 1").eye;
             QTest::mouseClick(eye, Qt::LeftButton, Qt::NoModifier, eye->rect().center());
         }},
        {"rename",
         [](ShownPanel& f) {
             EditableLabel* name = f.row("Layer 1").name;
             name->beginEditing();
             QTest::keyClicks(name, "X");
             QTest::keyClick(name, Qt::Key_Return);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShownPanel f;
        fillTwoSetProject(f.project);
        f.bind();
        f.select("Layer 1");
        const std::string before = treeText(f.stack().layers);
        // The gate is shut after binding and selecting, so the refused action is the only thing
        // that happens while it is shut.
        f.context.setProjectBusy(true);
        c.act(f);
        dropOldRows();
        EXPECT_EQ(f.steps(), 0u);
        EXPECT_EQ(treeText(f.stack().layers), before);
        const Layer* layer = f.stack().findLayer(2);
        // The tree text doesn't reveal a mask, so the fields that these actions could change are
        // checked one by one. Id 2 is "Layer 1", the layer selected above.
        EXPECT_TRUE(layer->visible && layer->opacity == 1.0f && layer->blendMode == BlendMode::Normal &&
                    !layer->mask && layer->name == "Layer 1");
    }

    // Choosing a layer and opening a folder are no document edits.
    ShownPanel f;
    fillTwoSetProject(f.project);
    f.bind();
    f.context.setProjectBusy(true);
    QTest::mouseClick(f.row("Masked").name, Qt::LeftButton);
    dropOldRows();
    EXPECT_EQ(f.stack().activeLayerId, 3u);
    ClickableLabel* arrow = f.row("Group").arrow;
    QTest::mouseClick(arrow, Qt::LeftButton, Qt::NoModifier, arrow->rect().center());
    // The folder starts open, so one click on its arrow closes it. Id 4 is "Group".
    EXPECT_FALSE(f.stack().findLayer(4)->expanded);

    // Once the gate opens again, the same slot records its step.
    f.context.setProjectBusy(false);
    f.panel.onAddPaintLayer();
    // This panel also took the two clicks made while the gate was shut. A single name in the
    // history shows that neither of them was recorded.
    EXPECT_EQ(undoNames(f.project.undoStack), "Add Paint Layer");
}

// Closing the panel takes the focus from a name being edited, which then commits: the panel must not
// hear of it while it goes.
TEST(LayersPanelWidgetTest, APanelDestroyedWhileANameIsEditedRecordsNothing)
{
    // The project and the context are declared outside the inner block, so they outlive the panel
    // and can be examined after its destructor has run.
    Project project;
    fillTwoSetProject(project);
    PanelContext context;
    {
        LayersPanel panel(context);
        panel.resize(360, 640);
        panel.show();
        panel.activateWindow();
        // The name can only lose the focus on closing if it had it, and that takes an active
        // window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        context.setProject(&project);
        EditableLabel* name = rowNamed(panel, QStringLiteral("Layer 1")).name;
        ASSERT_TRUE(name);
        QTest::mouseDClick(name, Qt::LeftButton, Qt::NoModifier, QPoint(4, name->height() / 2));
        ASSERT_TRUE(name->isEditing());
        // No Return follows: the typed text is still uncommitted when the block ends and the panel
        // is destroyed.
        QTest::keyClicks(name, QStringLiteral("Typed"));
    }
    EXPECT_EQ(project.undoStack.undoCommands.size(), 0u);
    EXPECT_EQ(project.textureSets[0].layerStack.findLayer(2)->name, "Layer 1");
}

// Closing the panel unhooks the layer names' rename reports; line edits of the panel that are no
// names (a spin box's field, a typed value) have no such hook and are left as they are.
TEST(LayersPanelWidgetTest, ClosingLeavesLineEditsThatAreNoNamesAlone)
{
    PanelContext context;
    auto panel = std::make_unique<LayersPanel>(context);
    // The field is a child of the panel, so the panel deletes it. QPointer turns null at that
    // point instead of dangling, which the last check uses.
    QPointer<QLineEdit> field = new QLineEdit(QStringLiteral("typed"), panel.get());
    // A spin box contains a QLineEdit of its own, so a search for line edits below the panel finds
    // that one as well as the plain field.
    auto* spin = new QSpinBox(panel.get());
    spin->setValue(3);
    // Destroys the panel here, with no project bound. Reaching the next line at all shows that its
    // destructor coped with line edits that aren't layer names.
    panel.reset();
    EXPECT_TRUE(field.isNull());
}
