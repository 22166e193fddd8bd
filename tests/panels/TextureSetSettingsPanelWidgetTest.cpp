// The texture set settings panel with a project built in code and no viewport: channel rows (grip,
// remove, formats and their notes, the add menu), the removal question, the channel drop decision
// and a real drag whose drop rebuilds the rows, the settings rows that push only real changes, and
// channel renames. The drag that runs its own loop is in TextureSetSettingsDragGlWidgetTest.cpp.
#include "model/DragPayloads.h"
#include "model/Project.h"
#include "model/TextureSet.h"
#include "panels/PanelContext.h"
#include "panels/TextureSetSettingsFixture.h"
#include "panels/kit/LayerRowWidgets.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDrag>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace tsln {
namespace {

using test::dropStaleWidgets;
using test::SettingsFixture;


// Runs a TextureSetSettingsPanel over the fixture's two sets, A with three channels and B with
// one. Tests either change the model directly and call refresh() to rebuild the rows, or operate a
// control and then read channels, fields and undo steps from the project. A rebuild frees the old
// rows, so a widget has to be looked up again afterwards or held in a QPointer. Questions go to
// the askYesCancel seam, which answers at once in place of a dialog. The drop decision and the
// search for painted strokes are also called directly, as plain functions.
TEST(TextureSetSettingsPanelWidgetTest, TheFormatListOffersTheNineFormatsAndShowsALegacyOneMarked)
{
    SettingsFixture f;
    const QStringList offered = {"L8", "L16", "L16F", "L32F", "RGB8", "RGB16", "RGB16F", "RGB32F", "sRGB8"};
    const struct
    {
        ChannelFormat format;
        const char* text;
    } legacy[] = {{ChannelFormat::R8, "R8 (legacy)"}, {ChannelFormat::R16F, "R16F (legacy)"},
                  {ChannelFormat::RGBA8, "RGBA8 (legacy)"}};
    for (const auto& c : legacy) {
        SCOPED_TRACE(c.text);
        // Each round replaces the legacy format of the same channel, so the list must drop the
        // previous extra item and hold ten again, not eleven.
        f.project->textureSets[0].channels[1].format = c.format;
        f.refresh();
        QComboBox* combo = f.inRow<QComboBox>(1, "channelFormat");
        ASSERT_TRUE(combo);
        QStringList items;
        for (int i = 0; i < combo->count(); ++i) {
            items << combo->itemText(i);
            // The first nine items carry their own index as data, so the offered order has to
            // match the first nine ChannelFormat values. The tenth carries the legacy format
            // itself, whose value need not be 9.
            EXPECT_EQ(combo->itemData(i).toInt(), i < 9 ? i : int(c.format));
        }
        EXPECT_EQ(items, offered + QStringList{c.text});
        EXPECT_EQ(combo->currentText(), c.text);
    }
}

// The AO and height rows say what their table rows say of the fields.
TEST(TextureSetSettingsPanelWidgetTest, TheAoAndHeightRowsShowTheirTableRowsTooltips)
{
    SettingsFixture f;
    // The active set is A, which has a Height channel; without one there would be no depth box to
    // find.
    const auto* ao = f.panel->findChild<QComboBox*>(QStringLiteral("aoBakeMode"));
    const auto* depth = f.panel->findChild<QDoubleSpinBox*>(QStringLiteral("heightDepth"));
    ASSERT_TRUE(ao);
    ASSERT_TRUE(depth);
    const QString aoTip = QString::fromUtf8(
        "How the baked AO mesh map combines with the AO channel in the shaded view. Multiply: paintedAO × bakedAO "
        "(default — baked AO darkens the final look). Replace: AO channel only — use when AO is driven through a "
        "fill layer.");
    const QString depthTip = QStringLiteral(
        "Strength of the painted Height channel's contribution to the final normal. 1.0 = default; 0 = height "
        "ignored. Affects the shaded view, the FN view, and the exported normal.");
    EXPECT_EQ(ao->toolTip(), aoTip);
    EXPECT_EQ(depth->toolTip(), depthTip);
    // The text is spelled out once and held against both the widget and the table row, so a change
    // to either alone fails.
    EXPECT_EQ(QString::fromUtf8(paramField<&TextureSet::aoBakeMode>()->tooltip), aoTip);
    EXPECT_EQ(QString::fromUtf8(paramField<&TextureSet::heightDepth>()->tooltip), depthTip);
}

TEST(TextureSetSettingsPanelWidgetTest, ChannelRowsGripsRemoveButtonsFormatsAndTheAddMenu)
{
    SettingsFixture f;
    f.project->textureSets[0].channels[1].format = ChannelFormat::R16F; // legacy
    f.refresh();
    ASSERT_TRUE(f.inRow<QLabel>(0, "channelGrip"));
    EXPECT_TRUE(f.inRow<QLabel>(0, "channelGrip")->isEnabled());
    EXPECT_TRUE(f.inRow<QToolButton>(0, "removeChannel")->isEnabled());
    QComboBox* legacy = f.inRow<QComboBox>(1, "channelFormat");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->count(), 10);
    EXPECT_EQ(legacy->currentText(), "R16F (legacy)");
    // The extra item belongs to the row that needs it: channel 1 has ten entries, channel 0 still
    // nine.
    EXPECT_EQ(f.inRow<QComboBox>(0, "channelFormat")->count(), 9) << "a legacy format offered without need";

    // Built without a parent, the menu belongs to the caller, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(f.panel->buildAddChannelMenu(nullptr));
    ASSERT_TRUE(menu);
    QStringList enabled;
    for (QAction* a : menu->actions()) {
        if (a->isEnabled())
            enabled.append(a->text());
    }
    // Kinds the set already has, here base colour, roughness and height, are listed but disabled,
    // so a set gets no second channel of a kind from this menu.
    EXPECT_EQ(enabled, QStringList({"Metallic", "Normal", "Emissive", "Opacity", "Ambient Occlusion"}));
    // Actions stand in ChannelKind order with the disabled ones counted, so index 7 is Ambient
    // Occlusion although it is only the fifth enabled entry.
    menu->actions()[7]->trigger();
    ASSERT_EQ(f.project->textureSets[0].channels.size(), 4u);
    EXPECT_EQ(f.project->textureSets[0].channels[3].kind, ChannelKind::AmbientOcclusion);
    EXPECT_EQ(f.project->undoStack.undoText(), "Add Channel");
    // No refresh() is called: the command itself must lead to the rebuild, and only the old rows'
    // deletions are delivered here.
    dropStaleWidgets();
    EXPECT_TRUE(f.inRow<QComboBox>(3, "channelFormat")) << "the new channel has no row";

    // A set with one channel.
    f.project->activeTextureSetIndex = 1;
    f.refresh();
    QLabel* grip = f.inRow<QLabel>(0, "channelGrip");
    QToolButton* remove = f.inRow<QToolButton>(0, "removeChannel");
    ASSERT_TRUE(grip && remove);
    EXPECT_FALSE(grip->isEnabled());
    EXPECT_EQ(grip->toolTip(), "Add another channel to enable reordering");
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_EQ(remove->toolTip(), "Can't remove the last channel");
    // Row 1 belonged to set A; finding it now would mean that old rows survived the switch to B.
    EXPECT_FALSE(f.inRow<QWidget>(1, "channelFormat"));
}

TEST(TextureSetSettingsPanelWidgetTest, TheFormatTooltipNotesAMismatchedColourSpace)
{
    // The cases refer to these two pointers, and the checks at the end of the loop compare
    // addresses, not text. A case that spelled out the note as a literal of its own could fail to
    // match.
    const char* srgbNote = "Note: this is an sRGB channel stored in a linear format.";
    const char* linearNote = "Note: this is a linear channel stored as sRGB8.";
    struct Case
    {
        ChannelKind kind;
        ChannelFormat format;
        const char* note; // null: none
        const char* sampled;
    };
    const Case cases[] = {
        {ChannelKind::BaseColor, ChannelFormat::sRGB8, nullptr, "sRGB → linear (GPU auto-decode)"},
        {ChannelKind::BaseColor, ChannelFormat::RGB16F, srgbNote, "raw linear"},
        {ChannelKind::Emissive, ChannelFormat::RGBA8, srgbNote, "raw linear"},
        {ChannelKind::Roughness, ChannelFormat::L8, nullptr, "raw linear"},
        {ChannelKind::Roughness, ChannelFormat::sRGB8, linearNote, "sRGB → linear (GPU auto-decode)"},
        {ChannelKind::Normal, ChannelFormat::sRGB8, linearNote, "sRGB → linear (GPU auto-decode)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << " as " << int(c.format));
        SettingsFixture f;
        // The kind is overwritten in place, so the set may hold Roughness twice for a while. That
        // does not matter here, as only the text of row 0 is read.
        f.project->textureSets[0].channels[0].kind = c.kind;
        f.project->textureSets[0].channels[0].format = c.format;
        f.refresh();
        QComboBox* format = f.inRow<QComboBox>(0, "channelFormat");
        ASSERT_TRUE(format);
        const QString tip = format->toolTip();
        // The kind's expected format after "expects" is left open; only the wording up to there is
        // fixed.
        EXPECT_TRUE(tip.startsWith(QStringLiteral("Storage format for this channel.\nKind \"%1\" expects")
                                       .arg(QString::fromLatin1(channelKindName(c.kind)))))
            << tip.toStdString();
        EXPECT_TRUE(tip.contains(QStringLiteral("Storage \"%1\" is sampled as %2.")
                                     .arg(format->currentText(), QString::fromUtf8(c.sampled))));
        EXPECT_EQ(tip.contains(srgbNote), c.note == srgbNote);
        EXPECT_EQ(tip.contains(linearNote), c.note == linearNote);
    }
}

// A stroke record of a kind, on a channel or on a mask.
StrokeRecord strokeOf(ChannelKind kind, bool toMask)
{
    // Only the two fields that decide whether a stroke counts as paint on a channel are set; the
    // rest keep their defaults.
    StrokeRecord r;
    r.channelKind = kind;
    r.toMask = toMask;
    return r;
}

TEST(TextureSetSettingsPanelWidgetTest, RemovalAsksOnlyForAChannelPaintedSomewhereInTheTree)
{
    struct Case
    {
        const char* tree;
        std::function<void(LayerStack&)> build;
        bool asks;
    };
    const Case cases[] = {
        {"unpainted", [](LayerStack&) {}, false},
        {"other kind", [](LayerStack& s) { s.findLayer(2)->strokes.push_back(strokeOf(ChannelKind::BaseColor, false)); },
         false},
        {"roughness on a mask", [](LayerStack& s) {
             // A stroke on a mask names a channel kind too, but paints no channel, so it must not
             // raise the question.
             s.findLayer(2)->strokes.push_back(strokeOf(ChannelKind::Roughness, true));
         }, false},
        {"roughness", [](LayerStack& s) { s.findLayer(2)->strokes.push_back(strokeOf(ChannelKind::Roughness, false)); },
         true},
        {"roughness inside folders", [](LayerStack& s) {
             // Puts the painted layer two folders deep, where a search of the top level alone
             // would miss it. A failed ASSERT_TRUE leaves only this lambda, not the test.
             const std::uint32_t outer = s.addFolder("Outer", 0);
             const std::uint32_t inner = s.addFolder("Inner", outer);
             const std::uint32_t deep = s.addPaintLayer("Deep", 3);
             ASSERT_TRUE(s.reparentLayer(deep, inner, 0));
             s.findLayer(deep)->strokes.push_back(strokeOf(ChannelKind::Roughness, false));
         }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree);
        // Both answers are tried even where no question is due: there, a waiting "no" must not
        // stop the removal.
        for (const bool yes : {false, true}) {
            SettingsFixture f;
            c.build(f.project->textureSets[0].layerStack);
            // The search is checked on its own first, so a failure shows whether the search or the
            // button is at fault.
            EXPECT_EQ(channelHasPaint(f.project->textureSets[0], ChannelKind::Roughness), c.asks);
            f.answer = yes;
            f.refresh();
            QToolButton* remove = f.inRow<QToolButton>(1, "removeChannel");
            ASSERT_TRUE(remove);
            remove->click();
            EXPECT_EQ(f.questions.size(), c.asks ? 1 : 0);
            // Only a question answered with no keeps the channel. A removal is one undo step and
            // leaves two of three channels; a refusal leaves three and pushes nothing.
            const bool removed = !c.asks || yes;
            EXPECT_EQ(f.project->textureSets[0].channels.size(), removed ? 2u : 3u);
            EXPECT_EQ(f.steps(), removed ? 1u : 0u);
            if (removed)
                EXPECT_EQ(f.project->textureSets[0].channels[1].kind, ChannelKind::Height);
        }
    }
}

TEST(TextureSetSettingsPanelWidgetTest, TheRemovalQuestionIsAnsweredAfterTheRowsWereRebuilt)
{
    SettingsFixture f;
    f.project->textureSets[0].layerStack.findLayer(2)->strokes.push_back(strokeOf(ChannelKind::Roughness, false));
    f.refresh();
    // While the question is open, the channel is renamed and the throttled refresh rebuilds its row,
    // freeing the button.
    f.panel->seams().askYesCancel = [&f](QWidget*, const QString&, const QString&) {
        f.project->textureSets[0].channels[1].name = "Renamed while asked";
        f.refresh();
        return true;
    };
    // The QPointer turns null when the button is deleted, which is how the test sees that the
    // rebuild really freed it during its own click.
    QPointer<QToolButton> remove = f.inRow<QToolButton>(1, "removeChannel");
    ASSERT_TRUE(remove);
    // click() returns only after the question has been asked and answered, so the rename, the
    // rebuild and the removal have all happened by the next line.
    remove->click();
    EXPECT_FALSE(remove) << "the rows were not rebuilt";
    // The channel is removed although its name changed meanwhile, so the name cannot be what
    // identifies it after the question.
    ASSERT_EQ(f.project->textureSets[0].channels.size(), 2u);

    // The channel moved away while the question was open: nothing is removed.
    f.refresh();
    f.panel->seams().askYesCancel = [&f](QWidget*, const QString&, const QString&) {
        // The set now holds base colour and height; swapping them puts height at the index that
        // was asked about. Removing by index alone would delete the wrong channel.
        f.project->textureSets[0].reorderChannel(0, 1);
        return true;
    };
    // Without paint on the base colour no question would be asked, and the swap above would not
    // run.
    f.project->textureSets[0].layerStack.findLayer(2)->strokes.push_back(strokeOf(ChannelKind::BaseColor, false));
    f.panel->removeChannel(0, 0);
    EXPECT_EQ(f.project->textureSets[0].channels.size(), 2u);
}

TEST(TextureSetSettingsPanelWidgetTest, AChannelDropMovesOnlyForAValidPayloadFromThisPanel)
{
    struct Case
    {
        const char* payload;
        bool fromThisPanel;
        int row;
        int y;
        int from; // -1: no move
        int to;
    };
    // With a height of 22 the halves meet at 11: y 10 is still the upper half, y 11 already the
    // lower.
    const int h = 22;
    const Case cases[] = {
        {"0", true, 2, 15, 0, 2},  // lower half of row 2
        {"0", true, 2, 10, 0, 1},  // upper half
        {"0", true, 2, 11, 0, 2},  // the integer half belongs to the lower half
        {"3", true, 1, 0, 3, 1},   // upwards, above row 1
        {"3", true, 1, 21, 3, 2},  // upwards, below row 1
        {"2", true, 2, 5, -1, 0},  // its own row
        {"1", true, 2, 5, -1, 0},  // the upper half of the next row moves nothing
        {"", true, 2, 5, -1, 0},
        {"x", true, 2, 5, -1, 0},
        {"-1", true, 2, 5, -1, 0},
        {"+1", true, 2, 5, -1, 0},
        {" 1", true, 2, 5, -1, 0},
        {"99", true, 2, 5, -1, 0},
        {"4", true, 2, 5, -1, 0}, // one past the last channel
        {"0", false, 2, 15, -1, 0}, // another panel's grip
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.payload << "' from this panel " << c.fromThisPanel << " row "
                                        << c.row << " y " << c.y);
        // The targets follow from the gap the pointer marks: row for the upper half, row + 1 for
        // the lower, less one when moving down, because taking the channel out shifts the rest.
        // "0" at row 2, y 15 marks gap 3 and lands at 2; "3" at row 1, y 21 marks gap 2 and stays
        // 2. "1" at row 2, y 5 marks gap 2, which becomes 1, its own place, so there is no move.
        // Payloads must be bare digits: "+1" and " 1" are refused though a lenient parse would
        // read both as 1.
        const std::optional<ChannelMove> move = channelDropMove(QByteArray(c.payload), c.fromThisPanel, 4, c.row, c.y, h);
        ASSERT_EQ(move.has_value(), c.from >= 0);
        if (move) {
            EXPECT_EQ(move->from, c.from);
            EXPECT_EQ(move->to, c.to);
        }
    }
}

TEST(TextureSetSettingsPanelWidgetTest, AForeignChannelDragIsRefusedAtTheRow)
{
    SettingsFixture f;
    f.panel->resize(320, 600);
    f.panel->show();
    QWidget* row = f.panel->findChild<QWidget*>(QStringLiteral("channelRow2"));
    ASSERT_TRUE(row);
    for (const QByteArray payload : {QByteArray("0"), QByteArray("garbage")}) {
        for (QObject* source : {static_cast<QObject*>(nullptr), static_cast<QObject*>(f.panel.get())}) {
            if (source && payload == "0")
                continue; // the one drag a row takes
            QMimeData data;
            // The data carries the right type, so a refusal cannot come from an unknown format.
            data.setData(QLatin1String(kChannelRowMime), payload);
            // A drag from another window names no source in this process.
            QDragEnterEvent enter(QPoint(5, 15), Qt::MoveAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(row, &enter);
            EXPECT_FALSE(enter.isAccepted()) << payload.constData();
            QDropEvent drop(QPointF(5, 15), Qt::MoveAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(row, &drop);
            EXPECT_FALSE(drop.isAccepted());
        }
    }
    EXPECT_EQ(f.steps(), 0u);
    EXPECT_EQ(f.project->textureSets[0].channels[0].kind, ChannelKind::BaseColor);
}

// Shows the panel as the active window with the focus in set A's height depth box; null without it.
QDoubleSpinBox* showWithTheDepthFocused(SettingsFixture& f)
{
    f.panel->resize(320, 600);
    f.panel->show();
    // Keyboard focus takes effect only in the active window, so the window is activated before
    // setFocus is called.
    QApplication::setActiveWindow(f.panel.get());
    auto* depth = f.panel->findChild<QDoubleSpinBox*>(QStringLiteral("heightDepth"));
    // The box exists only while the active set has a Height channel; the null goes on to the
    // caller, which asserts on it.
    if (depth)
        depth->setFocus();
    return depth;
}

// A press elsewhere ends a channel name's edit, and only that: the panel's other line edits (the
// field of the height depth's spin box) are no names and keep their focus and their silence.
TEST(TextureSetSettingsPanelWidgetTest, APressElsewhereLeavesLineEditsThatAreNoNamesAlone)
{
    SettingsFixture f;
    QDoubleSpinBox* depth = showWithTheDepthFocused(f);
    ASSERT_TRUE(depth) << "set A has a Height channel";
    QLineEdit* field = depth->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    // The spin box and its inner field share one focus, so either of them reporting it will do.
    ASSERT_TRUE(field->hasFocus() || depth->hasFocus());
    QSignalSpy finished(field, &QLineEdit::editingFinished);
    QLabel* label = f.panel->findChild<QLabel*>();
    ASSERT_TRUE(label);
    // Sent, not posted by the window system: the application moves no focus for it, and the
    // panel's watch over every press sees it all the same.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), label->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(label, &press);
    EXPECT_EQ(finished.count(), 0) << "the spin box's field was ended as if it were a name";
    EXPECT_TRUE(field->hasFocus() || depth->hasFocus());
    EXPECT_EQ(f.steps(), 0u);
}

TEST(TextureSetSettingsPanelWidgetTest, AFieldLeftByTheClosingPanelPushesNothing)
{
    SettingsFixture f;
    QDoubleSpinBox* depth = showWithTheDepthFocused(f);
    ASSERT_TRUE(depth) << "set A has a Height channel";
    QLineEdit* field = depth->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    // Selecting everything first makes the typed text replace the old number instead of adding to
    // it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("3.5"));
    // Read after the typing and before the panel closes. The edit is still open here, as neither
    // Return nor a change of focus has ended it.
    const float before = f.project->textureSets[0].heightDepth;
    // Closing the window takes the focus from the field while the rows are being deleted: its
    // editingFinished then reached the half-destroyed panel, which pushed the typed depth.
    f.panel.reset();
    // f.panel is null from here on, so refresh() and inRow() must not be called; the project
    // belongs to the fixture and can still be read.
    EXPECT_EQ(f.steps(), 0u);
    EXPECT_EQ(f.project->textureSets[0].heightDepth, before);
}

TEST(TextureSetSettingsPanelWidgetTest, SettingsRowsPushOnlyRealChanges)
{
    SettingsFixture f;
    auto* depth = f.panel->findChild<QDoubleSpinBox*>(QStringLiteral("heightDepth"));
    ASSERT_TRUE(depth) << "set A has a Height channel";
    // The signal is emitted directly, which stands for leaving the field without needing a shown
    // window or the focus.
    emit depth->editingFinished();
    EXPECT_EQ(f.steps(), 0u) << "leaving the depth unchanged pushed";
    depth->setValue(3.5);
    emit depth->editingFinished();
    // Setting the value and finishing the edit make one step together, not one each.
    EXPECT_EQ(f.steps(), 1u);
    EXPECT_EQ(f.project->textureSets[0].heightDepth, 3.5f);

    auto* ao = f.panel->findChild<QComboBox*>(QStringLiteral("aoBakeMode"));
    ASSERT_TRUE(ao);
    // activated is what a user's choice emits, even for the entry already chosen; setCurrentIndex
    // does not emit it. The row therefore has to compare with the stored mode itself.
    emit ao->activated(0);
    EXPECT_EQ(f.steps(), 1u) << "choosing the current AO mode again pushed";
    emit ao->activated(1);
    EXPECT_EQ(f.steps(), 2u);
    EXPECT_EQ(f.project->textureSets[0].aoBakeMode, 1);

    f.refresh();
    QComboBox* format = f.inRow<QComboBox>(0, "channelFormat");
    ASSERT_TRUE(format);
    emit format->activated(format->currentIndex());
    EXPECT_EQ(f.steps(), 2u) << "choosing the current format again pushed";
    // The entry is found by its data, so the test does not depend on where RGB16F stands in the
    // list.
    emit format->activated(format->findData(int(ChannelFormat::RGB16F)));
    EXPECT_EQ(f.steps(), 3u);
    EXPECT_EQ(f.project->textureSets[0].channels[0].format, ChannelFormat::RGB16F);

    // No Height channel: no depth row; the add menu brings it back.
    f.project->activeTextureSetIndex = 1;
    f.refresh();
    EXPECT_FALSE(f.panel->findChild<QDoubleSpinBox*>(QStringLiteral("heightDepth")));
    std::unique_ptr<QMenu> menu(f.panel->buildAddChannelMenu(nullptr));
    // The action's index is the kind's value. Set B has only a base colour, so Height is enabled
    // and can be triggered.
    menu->actions()[int(ChannelKind::Height)]->trigger();
    dropStaleWidgets();
    EXPECT_TRUE(f.panel->findChild<QDoubleSpinBox*>(QStringLiteral("heightDepth")));
}

TEST(TextureSetSettingsPanelWidgetTest, RenamesMergePerChannelAndEndOnAClickElsewhereOrEscape)
{
    SettingsFixture f;
    f.panel->resize(320, 600);
    f.panel->show();
    QApplication::setActiveWindow(f.panel.get());
    const auto rename = [&f](int channel, const QString& text) {
        // The label is looked up on each call, because an earlier rename may have rebuilt the
        // rows.
        EditableLabel* name = f.inRow<EditableLabel>(channel, "channelName");
        ASSERT_TRUE(name);
        name->beginEditing();
        name->setText(text);
        emit name->editingFinished();
    };
    rename(0, "Albedo");
    rename(0, "Albedo 2");
    // Both renames of channel 0 share one step, which must keep the first old name and the last
    // new one.
    EXPECT_EQ(f.steps(), 1u) << "renames of one channel did not merge";
    rename(1, "Rough");
    EXPECT_EQ(f.steps(), 2u) << "renames of two channels merged";
    f.project->activeTextureSetIndex = 1;
    f.refresh();
    rename(0, "Other");
    // Three steps stand now: "Albedo 2" and "Rough" in set A, then "Other" in set B.
    EXPECT_EQ(f.steps(), 3u) << "renames in two sets merged";
    EXPECT_EQ(f.project->textureSets[0].channels[0].name, "Albedo 2");
    // The undos run backwards: "Other", then "Rough", then the merged step, which goes past
    // "Albedo" straight to the first name.
    f.project->undoStack.undo();
    f.project->undoStack.undo();
    f.project->undoStack.undo();
    EXPECT_EQ(f.project->textureSets[0].channels[0].name, "Base Color") << "the merged step kept a later old name";

    // A press anywhere else commits; Escape restores.
    f.project->activeTextureSetIndex = 0;
    f.refresh();
    EditableLabel* name = f.inRow<EditableLabel>(0, "channelName");
    name->beginEditing();
    // Nothing emits editingFinished this time, so the click further down has to end the edit by
    // itself.
    name->setText(QString());
    auto* depthField = f.panel->findChild<QDoubleSpinBox*>(QStringLiteral("heightDepth"))->findChild<QLineEdit*>();
    ASSERT_TRUE(depthField);
    QSignalSpy depthFinished(depthField, &QLineEdit::editingFinished);
    // The target is another channel's combo box, outside the name being edited and itself no name.
    QTest::mouseClick(f.inRow<QComboBox>(1, "channelFormat"), Qt::LeftButton);
    EXPECT_EQ(f.project->textureSets[0].channels[0].name, "") << "an empty name is stored as typed";
    EXPECT_FALSE(name->isEditing());
    EXPECT_EQ(depthFinished.count(), 0) << "a spin box's text field is no name field";
    dropStaleWidgets();
    // The click opened the combo box's list, and this closes it. The panel's window closes as well
    // but is not deleted, so the rest of the test goes on with it.
    QApplication::closeAllWindows();
    f.refresh();
    // The earlier pointer may refer to a freed row after the refresh, so the label is fetched
    // anew.
    name = f.inRow<EditableLabel>(1, "channelName");
    name->beginEditing();
    name->setText("Typed");
    QTest::keyClick(name, Qt::Key_Escape);
    // "Roughness" is the stored name again because the undos above took back "Rough". Escape has
    // to put it back in the label and leave the model without "Typed".
    EXPECT_EQ(name->text(), "Roughness");
    EXPECT_EQ(f.project->textureSets[0].channels[1].name, "Roughness");
}

} // namespace
} // namespace tsln
