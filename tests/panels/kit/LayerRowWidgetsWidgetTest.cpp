/*
 * Sends synthetic drag, mouse and key events to a layer row and checks which callbacks run, with
 * what arguments, and what state is left behind. Most cases come from tables, with fixtures
 * rebuilt between cases or groups of cases so that hovers, edits and recorded calls do not carry
 * over. A drag goes through an enter with a payload, then moves, then a drop or a leave, while
 * clicks and edits are read back from the calls list of the fixture. Further tests cover the
 * search for name fields by type and the timer that expands a folder under a hovering drag.
 */
#include "LayerRowFixture.h"

#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <variant>

using namespace tsln;
using Zone = ClickableRow::DropZone;

namespace {

using RowFixture = tsln::test::LayerRowFixture;
using Part = RowFixture::Part;

// Gives gtest readable text to print when zones differ. Whatever is neither Above nor Into reads
// as Below.
QString zoneName(Zone z)
{
    return z == Zone::Above ? "Above" : z == Zone::Into ? "Into" : "Below";
}

} // namespace

// Walks a drag over every pixel row of the widget. A folder has 9 pixels for Above, 20 for Into
// and 9 for Below, and a leaf has no Into, so its two halves get 19 pixels each.
TEST(LayerRowWidgetsWidgetTest, DropZonesSplitA38PixelRow)
{
    struct Case
    {
        bool folder;
        int firstY;
        // Inclusive, so the ranges of one kind of row cover 0 to 37 without a gap.
        int lastY;
        Zone zone;
    };
    const Case cases[] = {
        {true, 0, 8, Zone::Above},   {true, 9, 28, Zone::Into},    {true, 29, 37, Zone::Below},
        {false, 0, 18, Zone::Above}, {false, 19, 37, Zone::Below},
    };
    for (const bool folder : {true, false}) {
        RowFixture f(4, folder);
        ASSERT_EQ(f.row->height(), 38);
        std::vector<std::pair<QFrame*, Zone>> hovers;
        f.row->onDragHover = [&](QFrame* row, Zone zone) { hovers.emplace_back(row, zone); };
        // The drag has to be accepted before the moves mean anything, and 9 is a layer other than
        // the row's own 4.
        ASSERT_TRUE(f.enter("9"));
        for (const Case& c : cases) {
            if (c.folder != folder)
                continue;
            for (int y = c.firstY; y <= c.lastY; ++y) {
                SCOPED_TRACE(
                    QStringLiteral("%1 row, y %2").arg(folder ? "folder" : "leaf").arg(y).toStdString());
                // Drops the hovers of the enter and of earlier moves, so the count below belongs
                // to this move alone.
                hovers.clear();
                EXPECT_TRUE(f.move(y));
                ASSERT_EQ(hovers.size(), 1u);
                EXPECT_EQ(hovers[0].first, f.row);
                EXPECT_EQ(zoneName(hovers[0].second), zoneName(c.zone));
            }
        }
    }
}

// Sends each payload through an enter and a drop and checks three things separately: whether the
// drop was accepted, whether the callback ran and with which ids, and whether the hover feedback
// ended.
TEST(LayerRowWidgetsWidgetTest, OnlyAPayloadThatNamesALayerIsDropped)
{
    struct Case
    {
        QByteArray payload;
        std::optional<std::uint32_t> dragged; // the drop callback's dragged id; nothing: no call
        bool accepted;
    };
    // A payload counts only as plain decimal digits for an id from 1 to 4294967295. The row's own
    // id is the special case: it is accepted, but the callback does not run. The explicit length 3
    // keeps the zero byte after 12 in the payload.
    const Case cases[] = {
        {"12", 12u, true},
        {"3", std::nullopt, true}, // the row itself: a move that changes nothing
        {"0", std::nullopt, false},
        {"+12", std::nullopt, false},
        {" 12", std::nullopt, false},
        {"12 ", std::nullopt, false},
        {"-12", std::nullopt, false},
        {"1e3", std::nullopt, false},
        {"abc", std::nullopt, false},
        {"", std::nullopt, false},
        {QByteArray("12\0", 3), std::nullopt, false},
        {"4294967295", 4294967295u, true},
        {"4294967296", std::nullopt, false},
        {"4294967299", std::nullopt, false}, // would wrap to the row's own id 3
        {"4294967303", std::nullopt, false}, // would wrap to layer 7
        {"99999999999999999999999", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.toStdString());
        RowFixture f(3);
        std::vector<std::tuple<std::uint32_t, std::uint32_t, Zone>> drops;
        // This counter goes out of scope before the fixture. That works because the drop below
        // marks the drag as ended, so the fixture's destructor sends no leave that would still
        // write to it.
        int left = 0;
        f.row->onLayerDropped = [&](std::uint32_t dragged, std::uint32_t target, Zone zone) {
            drops.emplace_back(dragged, target, zone);
        };
        f.row->onDragLeft = [&] { ++left; };
        // The result is not checked, and the drop follows even after a refused enter, so the drop
        // has to judge the payload for itself.
        f.enter(c.payload);
        // Height 30 is in the lower half of a leaf row, hence the zone Below expected further
        // down.
        EXPECT_EQ(f.drop(30), c.accepted);
        EXPECT_EQ(left, 1) << "the drop ends the hover feedback in every case";
        if (c.dragged) {
            ASSERT_EQ(drops.size(), 1u);
            EXPECT_EQ(std::get<0>(drops[0]), *c.dragged);
            EXPECT_EQ(std::get<1>(drops[0]), 3u);
            EXPECT_EQ(zoneName(std::get<2>(drops[0])), "Below");
        } else {
            EXPECT_TRUE(drops.empty());
        }
    }

    // A row that stands for no layer takes no drop at all.
    RowFixture none(0);
    int drops = 0;
    none.row->onLayerDropped = [&](std::uint32_t, std::uint32_t, Zone) { ++drops; };
    EXPECT_FALSE(none.row->acceptDrops());
    EXPECT_FALSE(none.enter("12"));
    EXPECT_FALSE(none.drop(5));
    EXPECT_EQ(drops, 0);
    // Drags of other kinds are not the row's business.
    RowFixture other(3);
    other.row->onLayerDropped = [&](std::uint32_t, std::uint32_t, Zone) { ++drops; };
    QMimeData text;
    // The text would be a valid layer id, so only the missing layer-id format can be the reason
    // for refusing it.
    text.setText("12");
    QDragEnterEvent enter(QPoint(10, 5), Qt::MoveAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Set to ignored beforehand, so that an accepted event can only come from a handler that
    // accepted it.
    enter.ignore();
    QApplication::sendEvent(other.row, &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_EQ(drops, 0);
}

TEST(LayerRowWidgetsWidgetTest, AFixtureDoneMidDragEndsTheDragWhileItsRowLives)
{
    // Qt sends a drag's later events to the widget that accepted its enter, also after that widget
    // is gone; a drag each case leaves open would reach a destroyed row from the next test on.
    enum class End { Open, Drop, Leave };
    for (const End end : {End::Open, End::Drop, End::Leave}) {
        SCOPED_TRACE(static_cast<int>(end));
        // Lives outside the inner block because the fixture's destructor can still run the
        // callback that counts here.
        int left = 0;
        {
            // The block ends the fixture's life before the count is checked. With End::Open the
            // leave comes from its destructor; after a drop or a leave the destructor must not
            // send a second one.
            RowFixture f(3);
            f.row->onDragLeft = [&] { ++left; };
            ASSERT_TRUE(f.enter("12"));
            if (end == End::Drop)
                f.drop(30);
            else if (end == End::Leave)
                f.leave();
        }
        EXPECT_EQ(left, 1) << "every drag ends once, before its row is destroyed";
    }
}

// Presses and releases each button on one part of the row and compares the full list of calls, so
// a callback that runs in addition to the right one fails the case too.
TEST(LayerRowWidgetsWidgetTest, ClicksAndRightPressesGoToTheWidgetUnderTheCursor)
{
    struct Case
    {
        const char* what;
        Part target;
        Qt::MouseButton button;
        QString expected; // "%1" stands for the global position of the press
    };
    const Case cases[] = {
        {"a click on the row frame", Part::Frame, Qt::LeftButton, "row click"},
        {"a click on the thumbnail runs only its own callback", Part::Thumb, Qt::LeftButton, "thumb click"},
        {"a click on the caption", Part::Caption, Qt::LeftButton, "caption click"},
        {"a click on the name", Part::Name, Qt::LeftButton, "name click"},
        {"a right press on the row frame", Part::Frame, Qt::RightButton, "row menu %1"},
        {"a right press on a thumbnail without a menu reaches the row", Part::Thumb, Qt::RightButton,
         "row menu %1"},
        {"a right press on the name", Part::Name, Qt::RightButton, "name menu %1"},
        {"a middle click does nothing", Part::Frame, Qt::MiddleButton, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RowFixture f(5);
        QWidget* target = f.part(c.target);
        const QPoint pos = RowFixture::pressPoint(c.target);
        QTest::mousePress(target, c.button, Qt::NoModifier, pos);
        QTest::mouseRelease(target, c.button, Qt::NoModifier, pos);
        QStringList expected;
        // An empty text stands for no call at all, so the list has to stay empty instead of
        // holding one empty entry.
        if (!c.expected.isEmpty())
            expected << (c.expected.contains("%1")
                             ? c.expected.arg(tsln::test::atText(target->mapToGlobal(pos)))
                             : c.expected);
        EXPECT_EQ(f.calls, expected);
        EXPECT_FALSE(f.row->pressed);
        EXPECT_FALSE(f.name->hasFocus()) << "a click on a row takes no keyboard focus";
    }
}

namespace {

// The inputs of an edit, in the order a case plays them. Those without members need no data,
// because apply picks the position or the target itself.
struct DoubleClick
{
};
struct Begin // the layer menu's Rename
{
};
struct Click
{
};
struct Type
{
    QString text;
};
struct Key
{
    Qt::Key key;
};
struct FocusAway
{
};
using Input = std::variant<DoubleClick, Begin, Click, Type, Key, FocusAway>;

// Plays one input on the fixture's name field. All of them go to that field except FocusAway,
// which gives the focus to the other text field in the window.
void apply(RowFixture& f, const Input& input)
{
    const QPoint p(10, 8);
    if (std::holds_alternative<DoubleClick>(input)) {
        // A user's double-click begins with an ordinary press and release, which is why each case
        // with a DoubleClick expects exactly one name click in its calls.
        QTest::mousePress(f.name, Qt::LeftButton, Qt::NoModifier, p);
        QTest::mouseRelease(f.name, Qt::LeftButton, Qt::NoModifier, p);
        QTest::mouseDClick(f.name, Qt::LeftButton, Qt::NoModifier, p);
        QTest::mouseRelease(f.name, Qt::LeftButton, Qt::NoModifier, p);
    } else if (std::holds_alternative<Begin>(input)) {
        f.name->beginEditing();
    } else if (std::holds_alternative<Click>(input)) {
        // Near the right edge the click puts the text cursor behind the last letter and clears the
        // selection, so typing x then gives Layer 1x instead of replacing the name.
        QTest::mouseClick(f.name, Qt::LeftButton, Qt::NoModifier,
                          QPoint(f.name->width() - 2, 8)); // after the text
    } else if (auto* t = std::get_if<Type>(&input)) {
        QTest::keyClicks(f.name, t->text);
    } else if (auto* k = std::get_if<Key>(&input)) {
        QTest::keyClick(f.name, k->key);
    } else if (std::holds_alternative<FocusAway>(input)) {
        f.elsewhere->setFocus(Qt::MouseFocusReason);
    }
}

} // namespace

// Plays a list of inputs on a read-only name and checks the calls, the text and the editing state
// that remain. A rename is reported when an edit ends by Enter or loss of focus with a changed
// text. Escape and an unchanged name report nothing.
TEST(LayerRowWidgetsWidgetTest, EditableLabelEditsOnDoubleClickAndCommitsOrCancels)
{
    struct Case
    {
        const char* what;
        std::vector<Input> inputs;
        QStringList calls;
        QString text;
        bool editingAfter;
    };
    const Case cases[] = {
        {"a click while read-only", {Click{}}, {"name click"}, "Layer 1", false},
        {"a double-click starts editing", {DoubleClick{}}, {"name click"}, "Layer 1", true},
        {"typing replaces the selected name, Enter keeps it",
         {DoubleClick{}, Type{"Stone"}, Key{Qt::Key_Return}},
         {"name click", "rename 'Stone' from 'Layer 1'"},
         "Stone",
         false},
        {"Escape after several keys brings the old name back",
         {DoubleClick{}, Type{"abc"}, Key{Qt::Key_Backspace}, Type{"d"}, Key{Qt::Key_Escape}},
         {"name click"},
         "Layer 1",
         false},
        {"Enter on an unchanged name renames nothing",
         {DoubleClick{}, Key{Qt::Key_Enter}},
         {"name click"},
         "Layer 1",
         false},
        {"losing the focus keeps a changed name",
         {DoubleClick{}, Type{"Rust"}, FocusAway{}},
         {"name click", "rename 'Rust' from 'Layer 1'"},
         "Rust",
         false},
        {"losing the focus with the name unchanged ends the edit",
         {DoubleClick{}, FocusAway{}},
         {"name click"},
         "Layer 1",
         false},
        {"an empty name is passed on",
         {DoubleClick{}, Key{Qt::Key_Backspace}, Key{Qt::Key_Return}},
         {"name click", "rename '' from 'Layer 1'"},
         "",
         false},
        {"the second edit starts from the first one's name",
         {Begin{}, Type{"A"}, Key{Qt::Key_Return}, Begin{}, Type{"B"}, Key{Qt::Key_Return}, Begin{},
          Key{Qt::Key_Escape}},
         {"rename 'A' from 'Layer 1'", "rename 'B' from 'A'"},
         "B",
         false},
        {"a click while editing goes to the text field", {Begin{}, Click{}, Type{"x"}}, {}, "Layer 1x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RowFixture f(6);
        for (const Input& input : c.inputs)
            apply(f, input);
        // Read while the fixture is alive: in a case that ends while editing, closing the window
        // could still commit the name and add a call.
        EXPECT_EQ(f.calls, c.calls);
        EXPECT_EQ(f.name->text(), c.text);
        // The read-only flag, the property, the focus and the focus policy have to change
        // together, so all four are compared with the same expected state.
        EXPECT_EQ(f.name->isReadOnly(), !c.editingAfter);
        // The theme styles both states by the property; the field has no style sheet of its own.
        EXPECT_EQ(f.name->property("editing").toBool(), c.editingAfter);
        EXPECT_TRUE(f.name->styleSheet().isEmpty());
        EXPECT_EQ(f.name->hasFocus(), c.editingAfter);
        // Outside an edit the policy is NoFocus, so neither a click nor the Tab key can bring the
        // focus to the name.
        EXPECT_EQ(f.name->focusPolicy() == Qt::NoFocus, !c.editingAfter);
        // Limited to the case with a single input, because typing or clicking afterwards changes
        // the selection.
        if (c.editingAfter && c.inputs.size() == 1) {
            EXPECT_EQ(f.name->selectedText(), "Layer 1") << "editing starts with the whole name selected";
        }
    }
}

// Panels find their name fields by type (to end an edit on a press elsewhere, to silence them while
// they go): a search for EditableLabel must pass over the other line edits, a spin box's among them.
TEST(LayerRowWidgetsWidgetTest, ASearchForNameFieldsFindsThemAlone)
{
    QWidget host;
    auto* name = new EditableLabel(QStringLiteral("Layer 1"));
    name->setParent(&host);
    new QLineEdit(QStringLiteral("plain"), &host);
    new QDoubleSpinBox(&host);
    // Makes sure the search has something to pass over: the name, the plain field and the line
    // edit that the spin box creates inside itself.
    ASSERT_GE(host.findChildren<QLineEdit*>().size(), 3);

    // findChildren matches by meta-object and descends into children. Without a meta-object of its
    // own, EditableLabel would share the one of QLineEdit, and all three fields would match.
    const QList<EditableLabel*> found = host.findChildren<EditableLabel*>();
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.front(), name);
}

// Checks the hover timer in three steps: it does not exist without a callback, a leave or a drop
// stops it, and a drag that stays expands the folder once.
TEST(LayerRowWidgetsWidgetTest, AFolderOpensOnceADragHasHoveredFor600Ms)
{
    // Only a row with the callback starts a timer.
    {
        RowFixture f(8, true);
        EXPECT_TRUE(f.enter("2"));
        EXPECT_EQ(f.row->hoverTimer, nullptr);
    }
    // Leaving and dropping stop it.
    for (const bool dropped : {false, true}) {
        RowFixture f(8, true);
        f.row->onHoverExpand = [&] { f.calls << "expand"; };
        f.enter("2");
        // Has to end the test on null, since the next lines use the pointer.
        ASSERT_NE(f.row->hoverTimer, nullptr);
        EXPECT_TRUE(f.row->hoverTimer->isActive());
        if (dropped)
            f.drop(10);
        else
            f.leave();
        EXPECT_FALSE(f.row->hoverTimer->isActive());
    }
    // Staying over the row: one expansion, not before 600 ms.
    RowFixture f(8, true);
    f.row->onHoverExpand = [&] { f.calls << "expand"; };
    QElapsedTimer clock;
    // Stays at -1 if the callback does not run, which then fails the check against 600.
    qint64 expandedAfter = -1;
    f.row->onHoverExpand = [&] {
        f.calls << "expand";
        expandedAfter = clock.elapsed();
    };
    // Started before the enter that starts the timer, so the measured time cannot come out shorter
    // than the timer's own wait.
    clock.start();
    f.enter("2");
    f.move(12);
    // Runs the event loop while waiting, without which the timer could not fire. The 5 seconds are
    // only an upper bound for a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(f.calls.size(), 1, 5000);
    EXPECT_EQ(f.calls, QStringList{"expand"});
    EXPECT_GE(expandedAfter, 600);
    // Longer than one 600 ms period, so a timer that repeated would add a second call within this
    // wait.
    QTest::qWait(700);
    EXPECT_EQ(f.calls, QStringList{"expand"}) << "once per entry";
}
