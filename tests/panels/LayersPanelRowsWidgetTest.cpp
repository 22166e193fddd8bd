// The layers panel's rows on the offscreen platform: what they show, what a click on each part
// selects, the eye, folder expansion, drops of rows onto rows, the fill-template drop, the toolbar
// icons and the keyboard focus.
#include "LayersPanelFixtures.h"

#include "model/DragPayloads.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace tsln;
using namespace tsln::test;
using EditTarget = LayerStack::EditTarget;

namespace {

// The names of a tree's rows as the panel shows them, top first, folders open.
std::string shownTopFirst(const std::vector<Layer>& layers)
{
    std::string text;
    // A stack stores its lowest layer first, so the walk runs backwards to give the order of the
    // panel. For the layers X and G[a, b, c] the text is "G, c, b, a, X".
    for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
        text += (text.empty() ? "" : ", ") + it->name;
        // The check for children matters for an open but empty folder: without it the recursion
        // would return an empty text and leave a stray ", " behind the folder's name.
        if (it->isFolder() && it->expanded && !it->children.empty())
            text += ", " + shownTopFirst(it->children);
    }
    return text;
}

// The shape of a picture (which pixels show) and how strongly it shows (its largest alpha).
struct Picture
{
    std::vector<bool> shape;
    int maxAlpha = 0;
};

// Pixels are read row by row, so two shapes can be compared index by index when their pictures
// have the same size. An empty picture gives an empty shape and a largest alpha of 0.
Picture pictureOf(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    Picture p;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int a = qAlpha(image.pixel(x, y));
            // Whatever is not fully transparent counts as shown. A picture drawn faintly therefore
            // keeps nearly the same shape as at full strength, and fading is judged by maxAlpha
            // alone.
            p.shape.push_back(a > 0);
            p.maxAlpha = std::max(p.maxAlpha, a);
        }
    }
    return p;
}

// "on" or "off" by the eye's shape (the nearer of the two pictures), with " faded" when drawn at
// about a third of its strength.
std::string eyeText(const ClickableLabel* eye)
{
    // A missing label gives the same "?" as an eye that matches neither picture, so a row without
    // an eye fails the text comparison instead of crashing the test.
    if (!eye)
        return "?";
    const Picture shown = pictureOf(eye->pixmap().toImage());
    // Counts the pixels that show in one picture but not in the other. The reference is scaled to
    // 14 by 14 first, since shapes of different sizes have no common index.
    const auto distance = [&](const char* path) {
        const Picture reference = pictureOf(QPixmap(QString::fromLatin1(path))
                                                .scaled(14, 14, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                                .toImage());
        // The largest size_t loses against a real count. If both references differ in size from
        // the shown picture, the two distances are equal and the eye reads as "?".
        if (reference.shape.size() != shown.shape.size())
            return size_t(-1);
        size_t differ = 0;
        for (size_t i = 0; i < shown.shape.size(); ++i)
            differ += shown.shape[i] != reference.shape[i] ? 1 : 0;
        return differ;
    };
    const size_t on = distance(":/icons/EYE_ON.png");
    const size_t off = distance(":/icons/EYE_OFF.png");
    std::string text = on == off ? "?" : on < off ? "on" : "off";
    // An opaque pixel has alpha 255 at full strength and about 85 at a third of it, so 128 lies
    // well between the two.
    if (shown.maxAlpha < 128)
        text += " faded";
    return text;
}

// A thumbnail's background ("paint" for the painted gradient, "white" for the white mask's
// gradient, "black" for the black mask's, else the swatch colour) with "*" when its border marks it
// as edited.
std::string thumbText(const ClickableThumb* thumb)
{
    // Layers without a mask have no mask thumbnail, and "-" keeps that field in its place in the
    // row's text.
    if (!thumb)
        return "-";
    const QString name = thumb->objectName();
    std::string text;
    // The object name picks the kind of thumbnail. A mask thumbnail without a "black" property
    // reads as white, because an unset property converts to false.
    if (name == "paintThumb")
        text = "paint";
    else if (name == "maskThumb")
        text = thumb->property("black").toBool() ? "black" : "white";
    else
        text = thumb->swatch().name().toStdString();
    return text + (thumb->property("current").toBool() ? "*" : "");
}

// One shown row: name, left margin, frame name, eye, then the arrow for folders or the content
// thumbnail for other layers, the mask thumbnail, and the caption.
std::string rowText(const RowView& v)
{
    // Builds for example "T|6|rowSel|on|paint*|-|Paint" for a selected paint layer whose content
    // is edited. A folder shows its arrow where the content would stand and, having no caption,
    // ends after the mask: "G|8|row|off|▼|-".
    std::string text = v.text().toStdString() + "|" +
                       std::to_string(v.row->layout()->contentsMargins().left()) + "|" +
                       v.row->objectName().toStdString() + "|" + eyeText(v.eye) + "|";
    text += v.arrow ? v.arrow->text().toStdString() : thumbText(v.content);
    text += "|" + thumbText(v.mask);
    if (v.caption)
        text += "|" + v.caption->text().toStdString();
    return text;
}

// The order of the rows is kept, so comparing the result with an expected list also catches a
// missing, an extra or a misplaced row.
std::vector<std::string> rowTexts(const LayersPanel& panel)
{
    std::vector<std::string> texts;
    for (const RowView& v : shownRows(panel))
        texts.push_back(rowText(v));
    return texts;
}

enum class Part { Frame, Content, Mask, Name, Eye, Arrow };

// The result is null for a part the row does not have, such as the arrow of a paint layer, and
// click() asserts on that. Frame leaves the switch and gives the row itself.
QWidget* partOf(const RowView& v, Part part)
{
    switch (part) {
    case Part::Content:
        return v.content;
    case Part::Mask:
        return v.mask;
    case Part::Name:
        return v.name;
    case Part::Eye:
        return v.eye;
    case Part::Arrow:
        return v.arrow;
    case Part::Frame:
        break;
    }
    return v.row;
}

// A press and release on a part of the named row; the row frame is hit in its left margin.
void click(ShownPanel& f, const char* layer, Part part, Qt::MouseButton button = Qt::LeftButton)
{
    // The row is looked up by name on each call, because an earlier click may have replaced its
    // widget. The assertions below leave just this helper, not the test that called it.
    const RowView v = f.row(layer);
    ASSERT_TRUE(v.row) << layer;
    QWidget* target = partOf(v, part);
    ASSERT_TRUE(target) << layer;
    // Two pixels from the left lies inside the row's left margin, which is 6 or more in the rows
    // tested here, so the press meets the frame and not one of the widgets on it. Other parts are
    // hit in their centre.
    const QPoint at = part == Part::Frame ? QPoint(2, v.row->height() / 2) : target->rect().center();
    QTest::mouseClick(target, button, Qt::NoModifier, at);
    dropOldRows();
}

// A synthetic drag event of `mime` on a widget, at height y; true when accepted.
template <typename Event> bool sendDrag(QWidget* w, QMimeData& mime, int y)
{
    // The three drag events used here share this constructor, which is why one template serves
    // them all. Both move and copy are offered, so a receiver may take either action.
    Event e(QPoint(w->width() / 2, y), Qt::MoveAction | Qt::CopyAction, &mime, Qt::LeftButton,
            Qt::NoModifier);
    // Starting from ignored makes a true result mean that a receiver accepted the event. sendEvent
    // delivers at once, so the answer can be read on return and the event may live on the stack.
    e.ignore();
    QApplication::sendEvent(w, &e);
    return e.isAccepted();
}

bool dragEnter(QWidget* w, QMimeData& mime, int y)
{
    return sendDrag<QDragEnterEvent>(w, mime, y);
}

// Call dragEnter first: Qt passes a drag's moves and its drop to the widget that accepted the
// enter, not to whatever widget is named here.
bool dragMove(QWidget* w, QMimeData& mime, int y)
{
    return sendDrag<QDragMoveEvent>(w, mime, y);
}

bool drop(QWidget* w, QMimeData& mime, int y)
{
    return sendDrag<QDropEvent>(w, mime, y);
}

// Picks a height well inside the wanted zone. For a row of 38 pixels these are 1 for Above, 19 for
// Into and 36 for Below.
int zoneY(const ClickableRow* row, LayerDropZone zone)
{
    const int h = row->height();
    return zone == LayerDropZone::Above ? 1 : zone == LayerDropZone::Into ? h / 2 : h - 2;
}

} // namespace

// Builds a panel for each tree and compares its rows, written out by rowText, with the expected
// lines. The later part looks at what those texts leave out, the stripe of a colour tag, and at a
// panel that has nothing to show.
TEST(LayersPanelRowsWidgetTest, RowsShowTheTreeTopFirstWithTheirLook)
{
    struct Case
    {
        const char* what;
        std::vector<Node> tree;
        const char* active;
        EditTarget target;
        std::vector<std::string> rows;
    };
    // The second field is the left margin: 8 for a row at the top level, 14 more for each folder
    // around it and 2 less when it is selected. So "s1", two folders deep, has 8 + 28 = 36, and
    // the selected "P" inside "G" has 8 + 14 - 2 = 20. Rows inside a hidden folder have faded eyes
    // but keep their own on or off.
    const Case cases[] = {
        {"a flat stack",
         {fill("Base", {1.0f, 0.5f, 0.0f, 1.0f}), paint("L1"), paint("T")},
         "T",
         EditTarget::Content,
         {"T|6|rowSel|on|paint*|-|Paint", "L1|8|row|on|paint|-|Paint", "Base|8|row|on|#ff8000|-|Fill"}},
        {"folders, indentation, a hidden folder and a collapsed one",
         {hidden(folder(
              "G", {paint("a"), folder("S", {hidden(paint("s1"))}), masked(fill("f", {0, 0, 1, 1}), true)})),
          collapsed(folder("C", {paint("c1")})), masked(paint("M"), false)},
         "M",
         EditTarget::Content,
         {"M|6|rowSel|on|paint*|white|Paint", "C|8|row|on|▶|-", "G|8|row|off|▼|-",
          "f|22|row|on faded|#0000ff|black|Fill", "S|22|row|on faded|▼|-",
          "s1|36|row|off faded|paint|-|Paint", "a|22|row|on faded|paint|-|Paint"}},
        {"the mask edited, in a folder with a mask",
         {masked(folder("G", {masked(paint("P"), true)}), false)},
         "P",
         EditTarget::Mask,
         {"G|8|row|on|▼|white", "P|20|rowSel|on|paint|black*|Paint"}},
        {"a folder's mask edited",
         {masked(folder("G", {paint("P")}), true)},
         "G",
         EditTarget::MaskEntry,
         {"G|6|rowSel|on|▼|black*", "P|22|row|on|paint|-|Paint"}},
        {"no active layer", {paint("P")}, nullptr, EditTarget::Content, {"P|8|row|on|paint|-|Paint"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShownPanel f;
        f.project.textureSets.push_back(setOf("S", c.tree));
        // Id 0 stands for no active layer, the last case, in which no row may be marked as
        // selected or edited.
        f.stack().activeLayerId = c.active ? idOf(f.stack(), c.active) : 0;
        f.stack().activeEditTarget = c.target;
        f.bind();
        EXPECT_EQ(rowTexts(f.panel), c.rows);
        for (const RowView& v : shownRows(f.panel)) {
            EXPECT_EQ(v.row->minimumHeight(), 38);
            // Layer names are unique within each tree here, so looking the id up by the shown name
            // checks that the field carries the id of its own layer.
            EXPECT_EQ(v.name->property("layerId").toUInt(), idOf(f.stack(), v.text().toStdString()));
        }
    }

    // Colour tags stripe the row's left edge.
    ShownPanel f;
    f.project.textureSets.push_back(setOf(
        "S", {tagged(paint("Tagged"), 0x80336699u), tagged(paint("Chosen"), 0xff102030u), paint("Plain")}));
    f.select("Chosen");
    f.bind();
    f.select("Chosen");
    // A tag is read as alpha, red, green, blue: 0x80336699 has alpha 0x80 = 128, red 0x33 = 51,
    // green 0x66 = 102 and blue 0x99 = 153. The untagged layer has an invalid stripe colour rather
    // than a black one.
    EXPECT_EQ(f.row("Tagged").row->stripe, QColor(51, 102, 153, 128));
    EXPECT_EQ(f.row("Chosen").row->stripe, QColor(16, 32, 48, 255));
    EXPECT_FALSE(f.row("Plain").row->stripe.isValid());
    for (const char* name : {"Tagged", "Chosen", "Plain"})
        EXPECT_EQ(f.row(name).row->property("tagged").toBool(), std::string(name) != "Plain") << name;

    // Without a project, or without an active set, no rows.
    f.project.activeTextureSetIndex = 5;
    f.panel.refresh();
    EXPECT_TRUE(shownRows(f.panel).empty());
    f.context.setProject(nullptr);
    EXPECT_TRUE(shownRows(f.panel).empty());
}

// Plays a list of clicks on a fresh panel and then checks the selection, the edit target, the
// collapsed mask block and the highlighted row. Selecting must leave the undo stack empty and the
// other texture set alone.
TEST(LayersPanelRowsWidgetTest, AClickOnEachPartOfARowSelectsWhatThePartStandsFor)
{
    struct Click
    {
        const char* layer;
        Part part;
        Qt::MouseButton button = Qt::LeftButton;
    };
    struct Case
    {
        const char* what;
        std::vector<Click> clicks;
        const char* active;
        EditTarget target;
        bool maskCollapsed; // of "Masked"
    };
    // A left click on the content thumbnail of "Masked" also collapses its mask block, and a
    // following click on the mask thumbnail opens it again. "Group" is selected at the start. A
    // right press on the mask thumbnail leaves it so, while the case of the folder's eye selects
    // "Layer 1" first, as otherwise its result would hold without the press.
    const Case cases[] = {
        {"the row frame", {{"Masked", Part::Frame}}, "Masked", EditTarget::Content, false},
        {"the name", {{"Layer 1", Part::Name}}, "Layer 1", EditTarget::Content, false},
        {"the content thumbnail", {{"Masked", Part::Content}}, "Masked", EditTarget::Content, true},
        {"the mask thumbnail", {{"Masked", Part::Mask}}, "Masked", EditTarget::Mask, false},
        {"content, then mask",
         {{"Masked", Part::Content}, {"Masked", Part::Mask}},
         "Masked",
         EditTarget::Mask,
         false},
        {"mask, then frame",
         {{"Masked", Part::Mask}, {"Masked", Part::Frame}},
         "Masked",
         EditTarget::Content,
         false},
        {"a folder's name", {{"Group", Part::Name}}, "Group", EditTarget::Content, false},
        {"a child's frame", {{"B", Part::Frame}}, "B", EditTarget::Content, false},
        {"a right press on the frame",
         {{"Masked", Part::Frame, Qt::RightButton}},
         "Masked",
         EditTarget::Content,
         false},
        {"a right press on the name",
         {{"Layer 1", Part::Name, Qt::RightButton}},
         "Layer 1",
         EditTarget::Content,
         false},
        {"a right press on the mask thumbnail",
         {{"Masked", Part::Mask, Qt::RightButton}},
         "Group",
         EditTarget::Content,
         false},
        {"a right press on a folder's eye",
         {{"Layer 1", Part::Name}, {"Group", Part::Eye, Qt::RightButton}},
         "Group",
         EditTarget::Content,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShownPanel f;
        fillTwoSetProject(f.project);
        f.bind();
        for (const Click& k : c.clicks)
            click(f, k.layer, k.part, k.button);
        EXPECT_EQ(f.stack().activeLayerId, idOf(f.stack(), c.active));
        // The cast to int lets a failure print the two targets as plain numbers.
        EXPECT_EQ(int(f.stack().activeEditTarget), int(c.target));
        // The collapsed state is asked for by set index and layer id, here set 0 and the id 3 of
        // "Masked". Set 1 has a layer with the same id, so a state kept by layer id alone would
        // show up in the next check.
        EXPECT_EQ(f.panel.isMaskBlockCollapsed(0, 3), c.maskCollapsed);
        EXPECT_FALSE(f.panel.isMaskBlockCollapsed(1, 3)) << "the same id in the other set";
        EXPECT_EQ(f.steps(), 0u);
        EXPECT_EQ(f.stack(1).activeLayerId, 3u) << "the other set's selection";
        // The rows show the selection.
        for (const RowView& v : shownRows(f.panel)) {
            // Comparing two booleans checks both directions: the active layer's row must be
            // highlighted and no other row may be.
            EXPECT_EQ(v.row->objectName() == "rowSel", v.text().toStdString() == c.active)
                << v.text().toStdString();
        }
    }
}

// Follows the eye through clicks, undo and redo, comparing the layer's flag in the model with the
// picture in the row. Here layer 2 is "Layer 1" and layer 5 is "A", a child of "Group".
TEST(LayersPanelRowsWidgetTest, TheEyeIsOneStepAndItsRowShowsTheLayersVisibility)
{
    ShownPanel f;
    fillTwoSetProject(f.project);
    f.bind();
    // The window refreshes its panels after every undo and redo, through the document's notices.
    f.project.undoStack.onUndoRedo = [&] { f.context.refreshAll(); };
    click(f, "Layer 1", Part::Eye);
    // The whole list of names is compared, so a second step recorded by the same click would fail
    // here as well.
    EXPECT_EQ(undoNames(f.project.undoStack), "Toggle Layer Visibility");
    EXPECT_FALSE(f.stack().findLayer(2)->visible);
    // The other set has a layer with the same id 2, and it must keep its own visibility.
    EXPECT_TRUE(f.stack(1).findLayer(2)->visible);
    EXPECT_EQ(eyeText(f.row("Layer 1").eye), "off");

    f.project.undoStack.undo();
    dropOldRows();
    EXPECT_EQ(eyeText(f.row("Layer 1").eye), "on");
    f.project.undoStack.redo();
    dropOldRows();
    EXPECT_EQ(eyeText(f.row("Layer 1").eye), "off");

    // Twice, then one undo: hidden.
    click(f, "Layer 1", Part::Eye);
    // The redo had left the layer hidden, so this click shows it and the undo below hides it
    // again. Were two toggles merged into one step, that undo would bring the layer back to
    // visible instead.
    EXPECT_TRUE(f.stack().findLayer(2)->visible);
    f.project.undoStack.undo();
    dropOldRows();
    EXPECT_FALSE(f.stack().findLayer(2)->visible);
    EXPECT_EQ(eyeText(f.row("Layer 1").eye), "off");

    // A folder's eye fades its children's eyes.
    click(f, "Group", Part::Eye);
    // Earlier toggles are still on the stack, so just the newest command is looked at.
    EXPECT_EQ(std::string(f.project.undoStack.undoCommands.back()->name()), "Toggle Folder Visibility");
    EXPECT_EQ(eyeText(f.row("Group").eye), "off");
    EXPECT_EQ(eyeText(f.row("A").eye), "on faded");
    // The child's own flag stays true. Its faded eye comes from the hidden folder, so showing the
    // folder again needs no change to the children.
    EXPECT_TRUE(f.stack().findLayer(5)->visible);
}

// Opening and closing a folder changes the expanded flag in the model and the rows shown, but
// records no undo step, whether it is done by the arrow or by a drag that waits over the folder.
TEST(LayersPanelRowsWidgetTest, FoldersOpenByTheirArrowAndByAHoveringDragWithoutAStep)
{
    ShownPanel f;
    fillTwoSetProject(f.project);
    f.bind();
    EXPECT_EQ(f.shownRowsText(), "Group, C, B, A, Masked, Layer 1, Base");
    EXPECT_FALSE(f.row("Group").row->onHoverExpand) << "an open folder has nothing to open";

    click(f, "Group", Part::Arrow);
    EXPECT_FALSE(f.stack().findLayer(4)->expanded);
    EXPECT_EQ(f.shownRowsText(), "Group, Masked, Layer 1, Base");
    EXPECT_EQ(f.row("Group").arrow->text(), "▶");

    // A layer drag held over the closed folder opens it after 600 ms.
    ClickableRow* row = f.row("Group").row;
    QMimeData mime;
    mime.setData(kLayerIdMime, layerIdPayload(2));
    // The middle of the row is the zone for dropping into the folder. The enter has to be
    // accepted, and it leaves a running wait behind in hoverTimer.
    ASSERT_TRUE(dragEnter(row, mime, zoneY(row, LayerDropZone::Into)));
    ASSERT_TRUE(row->hoverTimer);
    // At 300 ms the delay has not run out and the folder must still be closed. The wait after it
    // allows up to 2000 ms, so a slow machine does not fail the test.
    QTest::qWait(300);
    EXPECT_FALSE(f.stack().findLayer(4)->expanded);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.stack().findLayer(4)->expanded; }, 2000));
    EXPECT_EQ(f.shownRowsText(), "Group, C, B, A, Masked, Layer 1, Base");
    // The drag goes on into the row that now stands for the folder and leaves it, as a real one
    // would: Qt aims a drag's later events at the row that took its enter, the retired one included.
    ClickableRow* shown = f.row("Group").row;
    ASSERT_TRUE(dragEnter(shown, mime, 1));
    QDragLeaveEvent leave;
    QApplication::sendEvent(shown, &leave);

    click(f, "Group", Part::Arrow);
    click(f, "Group", Part::Arrow);
    EXPECT_TRUE(f.stack().findLayer(4)->expanded);
    EXPECT_EQ(f.steps(), 0u);
}

// Drops one row on another and checks the tree, the undo stack and the rows. Trees are written in
// stack order, lowest layer first, so Above means later in the text: X dropped above b in G[a, b,
// c] gives G[a, b, X, c].
TEST(LayersPanelRowsWidgetTest, DroppingARowOnAnotherMovesItOrRecordsNothing)
{
    using Z = LayerDropZone;
    struct Case
    {
        const char* what;
        std::vector<Node> tree;
        const char* dragged;
        const char* target;
        Z zone;
        const char* step; // nullptr: no step
        const char* after;
    };
    const std::vector<Node> abc = {paint("A"), paint("B"), paint("C")};
    const std::vector<Node> grouped = {paint("X"), folder("G", {paint("a"), paint("b"), paint("c")})};
    // A drop into a folder puts the layer on top of its children, at the end of the list. So "a"
    // dropped into its own folder gives G[b, c, a], while "c" is already there and records
    // nothing. A folder dropped on a row inside itself, at whatever depth, must also change
    // nothing, since it would become its own descendant.
    const Case cases[] = {
        {"A above C", abc, "A", "C", Z::Above, "Reorder Layer", "B, C, A"},
        {"C below A", abc, "C", "A", Z::Below, "Reorder Layer", "C, A, B"},
        {"A below C", abc, "A", "C", Z::Below, "Reorder Layer", "B, A, C"},
        {"B below C, where it is", abc, "B", "C", Z::Below, nullptr, "A, B, C"},
        {"B above A, where it is", abc, "B", "A", Z::Above, nullptr, "A, B, C"},
        {"into a folder of three", grouped, "X", "G", Z::Into, "Move Layer", "G[a, b, c, X]"},
        {"above a row in a folder", grouped, "X", "b", Z::Above, "Move Layer", "G[a, b, X, c]"},
        {"below a row in a folder", grouped, "X", "a", Z::Below, "Move Layer", "G[X, a, b, c]"},
        {"out of a folder", grouped, "b", "X", Z::Below, "Move Layer", "b, X, G[a, c]"},
        {"a child into its own folder", grouped, "a", "G", Z::Into, "Move Layer", "X, G[b, c, a]"},
        {"the top child into its own folder", grouped, "c", "G", Z::Into, nullptr, "X, G[a, b, c]"},
        {"a folder above its own child", grouped, "G", "b", Z::Above, nullptr, "X, G[a, b, c]"},
        {"a folder below its own child", grouped, "G", "a", Z::Below, nullptr, "X, G[a, b, c]"},
        {"a folder into its own subfolder",
         {folder("G", {folder("S", {paint("s")})})},
         "G",
         "S",
         Z::Into,
         nullptr,
         "G[S[s]]"},
        {"a folder above a row of its subfolder",
         {paint("P"), folder("G", {folder("S", {paint("s")})})},
         "G",
         "s",
         Z::Above,
         nullptr,
         "P, G[S[s]]"},
        {"a folder into another",
         {folder("F", {}), folder("G", {paint("g")})},
         "G",
         "F",
         Z::Into,
         "Move Layer",
         "F[G[g]]"},
        {"a layer that is gone", abc, "gone", "A", Z::Above, nullptr, "A, B, C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShownPanel f;
        f.project.textureSets.push_back(setOf("S", c.tree));
        f.bind();
        const RowView target = f.row(c.target);
        ASSERT_TRUE(target.row);
        // Id 77 plays a layer that was deleted while its row was being dragged. The drop must find
        // no such layer and leave the tree alone.
        const std::uint32_t dragged = std::string(c.dragged) == "gone" ? 77 : idOf(f.stack(), c.dragged);
        QMimeData mime;
        mime.setData(kLayerIdMime, layerIdPayload(dragged));
        const int y = zoneY(target.row, c.zone);
        // Drops that will change nothing go through the same steps: the row accepts the events and
        // the marker shows. What tells them apart is the empty undo stack and the unchanged tree.
        ASSERT_TRUE(dragEnter(target.row, mime, y));
        ASSERT_TRUE(dragMove(target.row, mime, y));
        EXPECT_TRUE(f.panel.dropMarker()->isVisible());
        EXPECT_TRUE(drop(target.row, mime, y));
        EXPECT_FALSE(f.panel.dropMarker()->isVisible());
        EXPECT_EQ(undoNames(f.project.undoStack), c.step ? c.step : "");
        EXPECT_EQ(treeText(f.stack().layers), c.after);
        // A refused drop leaves the rows as they were; a move shows at once.
        if (!c.step)
            EXPECT_EQ(f.row(c.target).row, target.row);
        EXPECT_EQ(f.shownRowsText(), shownTopFirst(f.stack().layers));
        if (c.step) {
            // The names compared above prove that there was exactly one step, so one undo has to
            // give the starting tree back, built here afresh from the same nodes.
            f.project.undoStack.undo();
            EXPECT_EQ(treeText(f.stack().layers), treeText(setOf("S", c.tree).layerStack.layers));
        }
    }
}

// Compares the marker's rectangle with the row under the drag, in the coordinates of the widget
// that holds the rows. The leave at the end of each case hides the marker, so the next case starts
// without one.
TEST(LayersPanelRowsWidgetTest, TheDropMarkerShowsWhereTheRowWouldLand)
{
    ShownPanel f;
    fillTwoSetProject(f.project);
    f.bind();
    QMimeData mime;
    mime.setData(kLayerIdMime, layerIdPayload(2));
    QWidget* marker = f.panel.dropMarker();
    const int w = f.panel.rowsWidget()->width();
    struct Case
    {
        const char* row;
        LayerDropZone zone;
        int dy; // from the row's top
        int height;
        bool frame;
    };
    const RowView group = f.row("Group");
    const int h = group.row->height();
    // A line is 2 pixels high and straddles the row's edge: with a height of 38, Above starts at
    // -1 and Below at 37, covering one pixel on either side. Into frames the whole row. The height
    // is taken from "Group" and used for "Masked" too, so both rows must be equally high.
    const Case cases[] = {
        {"Group", LayerDropZone::Above, -1, 2, false},
        {"Group", LayerDropZone::Into, 0, h, true},
        {"Group", LayerDropZone::Below, h - 1, 2, false},
        {"Masked", LayerDropZone::Below, h - 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        ClickableRow* row = f.row(c.row).row;
        ASSERT_TRUE(dragEnter(row, mime, zoneY(row, c.zone)));
        ASSERT_TRUE(dragMove(row, mime, zoneY(row, c.zone)));
        EXPECT_EQ(marker->geometry(), QRect(0, row->y() + c.dy, w, c.height));
        EXPECT_EQ(marker->styleSheet().contains("border: 2px solid #ff9933"), c.frame);
        EXPECT_TRUE(marker->isVisible());
        QDragLeaveEvent leave;
        QApplication::sendEvent(row, &leave);
        EXPECT_FALSE(marker->isVisible());
    }
}

TEST(LayersPanelRowsWidgetTest, OnlyThePreLitTemplateAddsALayerButEveryTemplateIsTaken)
{
    struct Case
    {
        QByteArray payload;
        bool adds;
    };
    // The payload has to match exactly: capitals, a trailing space or an empty text add no layer,
    // though the drop itself is still accepted.
    const Case cases[] = {
        {"prelit", true}, {"PRELIT", false}, {"smart-rust", false}, {"", false}, {"prelit ", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.toStdString());
        ShownPanel f;
        fillTwoSetProject(f.project);
        f.bind();
        QMimeData mime;
        mime.setData(kFillLayerMime, c.payload);
        // Over a row the drag reaches the panel, which takes it.
        ClickableRow* row = f.row("Masked").row;
        EXPECT_TRUE(dragEnter(row, mime, 5));
        EXPECT_TRUE(dragMove(row, mime, 5));
        EXPECT_TRUE(drop(row, mime, 5));
        EXPECT_EQ(f.steps(), c.adds ? 1u : 0u);
        if (c.adds) {
            // The new layer goes to the end of the stack's list, which is the top, and so it must
            // be the first of the shown rows.
            const Layer& top = f.stack().layers.back();
            EXPECT_EQ(top.kind, LayerKind::Fill);
            EXPECT_TRUE(top.prelit.has_value());
            EXPECT_EQ(undoNames(f.project.undoStack), "Add Fill Layer");
            EXPECT_EQ(shownRows(f.panel).front().text().toStdString(), top.name);
        }
    }

    // A layer drag over the panel outside the rows is not taken.
    ShownPanel f;
    fillTwoSetProject(f.project);
    f.bind();
    QMimeData mime;
    mime.setData(kLayerIdMime, layerIdPayload(2));
    EXPECT_FALSE(dragEnter(&f.panel, mime, 5));
    EXPECT_FALSE(drop(&f.panel, mime, 5));
    EXPECT_EQ(f.steps(), 0u);
}

// Draws a small picture whose visible box is known, then compares the icon made from it pixel by
// pixel in its normal and disabled states. After that come a picture too faint to crop, a missing
// file and the panel's own toolbar icons.
TEST(LayersPanelRowsWidgetTest, ToolbarIconsAreCroppedAndFadedWhenDisabled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QImage image(20, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 3; y <= 8; ++y) {
        for (int x = 4; x <= 11; ++x)
            image.setPixel(x, y, qRgba(200, 100, 50, 200));
    }
    image.setPixel(0, 0, qRgba(255, 255, 255, 8));   // too faint to count
    image.setPixel(15, 12, qRgba(255, 255, 255, 9)); // stretches the box
    const QString path = dir.filePath("icon.png");
    ASSERT_TRUE(image.save(path));

    const QIcon icon = makeFadedDisabledIcon(path);
    ASSERT_FALSE(icon.isNull());
    // Alpha 8 does not count as visible and 9 does. The block covers x 4 to 11 and y 3 to 8, and
    // the pixel at 15, 12 stretches the box to x 4 to 15 and y 3 to 12, hence 12 by 10. The pixel
    // at 0, 0 is left out.
    const QSize cropped(12, 10);
    const QImage normal =
        icon.pixmap(cropped, QIcon::Normal).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage disabled =
        icon.pixmap(cropped, QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(normal.size(), cropped);
    ASSERT_EQ(disabled.size(), cropped);
    for (int y = 0; y < cropped.height(); ++y) {
        for (int x = 0; x < cropped.width(); ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            // The box starts at 4, 3 in the source picture, so each icon pixel is compared with
            // the one that far to the right and down.
            const QRgb original = image.pixel(x + 4, y + 3);
            EXPECT_EQ(qAlpha(normal.pixel(x, y)), qAlpha(original));
            EXPECT_NEAR(qRed(normal.pixel(x, y)), qRed(original), 1);
            EXPECT_NEAR(qBlue(normal.pixel(x, y)), qBlue(original), 1);
            EXPECT_NEAR(qAlpha(disabled.pixel(x, y)), qAlpha(original) * 0.3, 1.0);
            // Disabled pixels of the block have alpha 200 * 0.3 = 60. Colours stored multiplied by
            // so low an alpha lose precision, which is why 3 is allowed here and why the single
            // pixel of alpha 9, left with about 3, is not checked for colour.
            if (qAlpha(original) == 200)
                EXPECT_NEAR(qRed(disabled.pixel(x, y)), 200, 3);
        }
    }

    // Nothing visible keeps the whole picture; a file that cannot be read gives no icon.
    QImage empty(6, 5, QImage::Format_ARGB32);
    empty.fill(qRgba(0, 0, 0, 8));
    ASSERT_TRUE(empty.save(dir.filePath("empty.png")));
    // value(0) gives an invalid size when the icon has none, so a failure shows as a wrong size
    // and not as an access past the end of the list.
    EXPECT_EQ(makeFadedDisabledIcon(dir.filePath("empty.png")).availableSizes().value(0), QSize(6, 5));
    EXPECT_TRUE(makeFadedDisabledIcon(dir.filePath("missing.png")).isNull());

    // Every toolbar icon is embedded with the panel and drawn with a margin the crop removes.
    PanelContext context;
    LayersPanel panel(context);
    for (QToolButton* button : panel.findChildren<QToolButton*>()) {
        SCOPED_TRACE(button->toolTip().toStdString());
        EXPECT_FALSE(button->icon().isNull());
        const QSize size = button->icon().availableSizes().value(0);
        // An icon without sizes would give -1 by -1, whose product of 1 passes this check, so the
        // test for a null icon above is needed as well.
        EXPECT_LT(size.width() * size.height(), 32 * 32);
    }
}

// A click on a row takes the keyboard into the panel, where its keys work; the toolbar and the
// header leave it where it was.
TEST(LayersPanelRowsWidgetTest, ClicksOnRowsTakeTheKeyboardIntoThePanelOtherClicksLeaveIt)
{
    auto* stage = new QWidget; // stands for the viewport
    stage->setFocusPolicy(Qt::StrongFocus);
    stage->setMinimumSize(100, 100);
    PanelBeside f(stage);
    LayersPanel* panel = f.panel;

    const auto rowOf = [&](const char* name) { return rowNamed(*panel, QString::fromUtf8(name)); };
    struct Part
    {
        const char* what;
        // A function rather than a pointer, because a click may replace the rows: the widget is
        // looked up just before it is clicked.
        std::function<QWidget*()> find;
        bool takesTheKeyboard;
    };
    const Part parts[] = {
        {"a row frame", [&] { return rowOf("Masked").row; }, true},
        {"a name", [&] { return rowOf("Layer 1").name; }, true},
        {"a thumbnail", [&] { return rowOf("Masked").content; }, true},
        {"an eye", [&] { return rowOf("A").eye; }, true},
        {"a toolbar button", [&] { return panel->findChild<QToolButton*>(); }, false},
        {"the blend combo", [&] { return panel->blendModeCombo(); }, false},
    };
    for (const Part& part : parts) {
        SCOPED_TRACE(part.what);
        // Every part starts with the keyboard on the stage, so focus left in the panel by the part
        // before cannot pass for an effect of this click.
        stage->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return stage->hasFocus(); }));
        QWidget* target = part.find();
        ASSERT_TRUE(target);
        // The row frame is hit in its left margin at half of its 38 pixels, since its centre could
        // lie on the name field or another child.
        const QPoint at = target == rowOf("Masked").row ? QPoint(2, 19) : target->rect().center();
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at);
        // A press on the combo opens its list, which is closed here so that it does not stand in
        // the way of the focus check.
        if (auto* combo = qobject_cast<QComboBox*>(target))
            combo->hidePopup();
        dropOldRows();
        // The focus goes to the widget that holds the rows and not to the part that was clicked,
        // even when that part is the name field.
        if (part.takesTheKeyboard)
            EXPECT_EQ(QApplication::focusWidget(), panel->rowsWidget());
        else
            EXPECT_EQ(QApplication::focusWidget(), stage);
    }
}
