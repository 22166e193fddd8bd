// The Presets tab: the preset actions with their questions answered by the test, the output cards,
// and the store after every edit against what a fresh preset list loads back.
#include "ExportDialogFixtures.h"

#include "export/ExportPresetList.h"
#include "export/ui/ExportLabels.h"
#include "support/FileTestUtil.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <utility>

namespace tsln {
namespace {

using test::ExportDialogTest;

// The widgets of one output card, in the order they are built.
struct Card
{
    // Root of the card. The other pointers are its descendants, so they are valid only as long as
    // the editor keeps this card.
    QFrame* frame = nullptr;
    // First of the three check boxes in the card; flip and alpha are the second and third.
    QCheckBox* include = nullptr;
    QLineEdit* stem = nullptr;
    QLabel* ext = nullptr;
    QPushButton* remove = nullptr;
    QComboBox* format = nullptr;
    QComboBox* depth = nullptr;
    QSpinBox* quality = nullptr;
    QComboBox* space = nullptr;
    QCheckBox* flip = nullptr;
    QCheckBox* alpha = nullptr;
    // The combos for the R, G, B and A slots, in that order: index 1 is the source of green, index
    // 3 the source of alpha.
    std::array<QComboBox*, 4> sources{};
};

// Drives the Presets tab through its real widgets and compares three views of the same data: what
// the cards show, what the dialog's preset list holds and what a newly made list reads from the
// settings. Widgets are looked up by object name each time they are needed, because an edit can
// replace the cards.
class PresetEditorTest : public ExportDialogTest
{
protected:
    // Tab 1 is the Presets tab. The set and global settings on tab 0 are covered by the preview
    // tests.
    void SetUp() override
    {
        openDialog();
        dialog->widgets().tabs->setCurrentIndex(1);
    }

    // The editor column as built now (widgets of earlier builds are detached).
    QWidget* editorColumn() const { return dialog->widgets().editorLayout->parentWidget(); }

    // Collects the cards now in the editor column, one for each frame with the card's object name.
    // The pointers go stale once the editor rebuilds, so call this again after adding or removing
    // an output or selecting another preset.
    std::vector<Card> cards() const
    {
        std::vector<Card> result;
        for (QFrame* frame : editorColumn()->findChildren<QFrame*>(QStringLiteral("outputEditCard"))) {
            Card card;
            card.frame = frame;
            // The check boxes are told apart by position alone, so a new one built ahead of these
            // shifts the mapping. QList::value() gives a null pointer for a missing index, so a
            // card with fewer boxes yields nulls here and not an out-of-range access.
            const QList<QCheckBox*> boxes = frame->findChildren<QCheckBox*>();
            card.include = boxes.value(0);
            card.flip = boxes.value(1);
            card.alpha = boxes.value(2);
            card.stem = frame->findChild<QLineEdit*>(QStringLiteral("stemEdit"));
            card.ext = frame->findChild<QLabel*>(QStringLiteral("filenameExt"));
            card.remove = frame->findChild<QPushButton*>(QStringLiteral("removeOutputBtn"));
            // Format, depth, colour space and the four sources share one object name, so position
            // decides: 0 to 2 are the settings, 3 to 6 the R, G, B and A sources.
            const QList<QComboBox*> combos = frame->findChildren<QComboBox*>(QStringLiteral("slotCombo"));
            card.format = combos.value(0);
            card.depth = combos.value(1);
            card.space = combos.value(2);
            for (int i = 0; i < 4; ++i)
                card.sources[std::size_t(i)] = combos.value(3 + i);
            card.quality = frame->findChild<QSpinBox*>(QStringLiteral("miniSpin"));
            result.push_back(card);
        }
        return result;
    }

    // Texts of the labels with this object name in the editor column, in the order the search
    // finds them; an empty list means there is no such label.
    QStringList labelsNamed(const char* objectName) const
    {
        QStringList texts;
        for (QLabel* l : editorColumn()->findChildren<QLabel*>(QLatin1String(objectName)))
            texts.append(l->text());
        return texts;
    }

    // Names in the preset list widget from top to bottom, read from the items and not from the
    // preset list behind them.
    QStringList listed() const
    {
        QStringList names;
        for (int i = 0; i < dialog->widgets().presetListWidget->count(); ++i)
            names.append(dialog->widgets().presetListWidget->item(i)->text());
        return names;
    }

    // Answers the next text question with `text` (or cancels it with an empty optional) and
    // records the text it proposed.
    void answerText(test::ModalAnswers& answers, std::optional<QString> text, QString* proposed = nullptr)
    {
        // The handler runs later, while the click that opens the question is still waiting for it.
        // The answer is therefore captured by value, and the variable behind the pointer must
        // still exist when the question appears.
        answers.expect<QInputDialog>([text, proposed](QInputDialog* input) {
            if (proposed)
                *proposed = input->textValue();
            // No value means Cancel. A string of spaces is a different case: it is typed and
            // accepted, and the dialog has to turn it down itself.
            if (!text) {
                input->reject();
                return;
            }
            input->setTextValue(*text);
            input->accept();
        });
    }

    // The user presets as stored equal the dialog's, read back by a fresh list.
    void expectStoredEqualsShown()
    {
        // A new list holds nothing from the dialog's memory, so a user preset it returns must have
        // come from the settings.
        ExportPresetList fresh;
        fresh.loadUserPresets();
        const ExportPresetList& mine = dialog->presetList();
        // The loop below indexes both lists with one counter, so a difference in length has to
        // stop the helper first. An ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(fresh.presets.size(), mine.presets.size());
        // Built-in presets come first and are skipped: a change to one of them may live in memory
        // without being stored, so the two lists may differ there.
        for (std::size_t i = std::size_t(mine.builtinCount); i < mine.presets.size(); ++i)
            EXPECT_TRUE(fresh.presets[i] == mine.presets[i]) << "preset " << i;
    }

    // The reference points into the dialog's preset vector. Adding or deleting a preset can move
    // the elements, so copy what is needed before such a step.
    const ExportPreset& active() const
    {
        return dialog->presetList().presets[std::size_t(dialog->activePresetIndex())];
    }
    int builtins() const { return dialog->presetList().builtinCount; }
};

// Walks through the built-in presets by list row and checks that selecting a row also moves the
// active index and the combo, and that the editor offers nothing to change: cards disabled, Rename
// and Delete off, Duplicate on.
TEST_F(PresetEditorTest, BuiltInPresetsAreShownReadOnly)
{
    const ExportDialog::Widgets& w = dialog->widgets();
    for (int p = 0; p < builtins(); ++p) {
        SCOPED_TRACE(p);
        w.presetListWidget->setCurrentRow(p);
        ASSERT_EQ(dialog->activePresetIndex(), p);
        EXPECT_EQ(w.presetCombo->currentIndex(), p);
        EXPECT_EQ(labelsNamed("builtinBanner"),
                  QStringList{"Built-in preset — read-only. Use Duplicate to make an editable copy."});
        EXPECT_EQ(int(cards().size()), int(active().outputs.size()));
        // Enabled state is asked relative to the editor column, so only a disabled card, or a
        // disabled parent between the two, gives false; the state of the window around it plays no
        // part.
        for (const Card& card : cards())
            EXPECT_FALSE(card.frame->isEnabledTo(editorColumn()));
        EXPECT_FALSE(w.rename->isEnabled());
        EXPECT_FALSE(w.remove->isEnabled());
        EXPECT_TRUE(w.duplicate->isEnabled());
        // For a built-in preset the add button must be absent, not merely disabled, so the texts
        // of the buttons present are searched.
        for (QPushButton* b : editorColumn()->findChildren<QPushButton*>())
            EXPECT_NE(b->text(), QStringLiteral("+ Add output"));
    }
}

// The rows run one after another on the same dialog, and each starts from the presets and the
// selection the previous one left. That is why the second duplicate carries "(custom)" twice: the
// first copy had become the active preset.
TEST_F(PresetEditorTest, CreateDuplicateAndSaveAddUserPresets)
{
    // Copied as strings, since the preset vector grows while the rows run.
    const std::string firstName = active().name;
    const std::string secondName = ExportPresets::allBuiltins()[1].name;
    struct Row
    {
        const char* what;
        std::function<void(PresetEditorTest&)> act;
        // When false, no answer is queued, so a question that appears all the same is recorded as
        // unexpected and fails the row.
        bool asks;                      // a name is asked for
        // Cancel and an accepted blank name both add nothing, but they reach that result by
        // different paths, so each has its own row.
        std::optional<QString> answer;  // the name typed; none for Cancel
        QString proposed;               // the name the question offers
        std::optional<std::string> added; // the new preset's name; none when nothing is added
    };
    // Takes a pointer to a member of Widgets, so the table can name a button without touching the
    // dialog; the button itself is looked up when the row runs.
    const auto click = [](QPushButton* ExportDialog::Widgets::*button) {
        return [button](PresetEditorTest& t) { (t.dialog->widgets().*button)->click(); };
    };
    const std::vector<Row> rows = {
        {"duplicate a built-in", click(&ExportDialog::Widgets::duplicate), false, {}, {}, firstName + " (custom)"},
        {"duplicate the copy", click(&ExportDialog::Widgets::duplicate), false, {}, {},
         firstName + " (custom) (custom)"},
        {"create with spaces around", click(&ExportDialog::Widgets::create), true, QStringLiteral("  Foo  "),
         QStringLiteral("New Preset"), "Foo"},
        {"create with only spaces", click(&ExportDialog::Widgets::create), true, QStringLiteral("   "),
         QStringLiteral("New Preset"), std::nullopt},
        {"create cancelled", click(&ExportDialog::Widgets::create), true, std::nullopt, QStringLiteral("New Preset"),
         std::nullopt},
        {"save a built-in",
         [](PresetEditorTest& t) {
             // Preset 1 is selected first, so the name offered is built from secondName whatever
             // the earlier rows left active.
             t.dialog->selectPreset(1);
             t.dialog->widgets().savePreset->click();
         },
         true, QStringLiteral("Mine"), QString::fromStdString(secondName) + QStringLiteral(" (custom)"), "Mine"},
        {"save cancelled",
         [](PresetEditorTest& t) {
             t.dialog->selectPreset(1);
             t.dialog->widgets().savePreset->click();
         },
         true, std::nullopt, QString::fromStdString(secondName) + QStringLiteral(" (custom)"), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A full copy is needed here, because `after` below refers to the live vector and would
        // otherwise be compared with itself.
        const std::vector<ExportPreset> before = dialog->presetList().presets;
        const int activeBefore = dialog->activePresetIndex();
        test::ModalAnswers answers(dialog.get());
        QString proposed;
        // The answer has to be queued before the click: the question is modal, and the click does
        // not return until it is closed.
        if (row.asks)
            answerText(answers, row.answer, &proposed);
        row.act(*this);
        EXPECT_TRUE(answers.allAnswered());
        EXPECT_TRUE(answers.unexpected().isEmpty());
        // If nothing was asked, `proposed` stays empty and matches the empty value in the row.
        EXPECT_EQ(proposed, row.proposed);
        const std::vector<ExportPreset>& after = dialog->presetList().presets;
        // Where nothing may be added, the whole vector is compared, so a changed name or output in
        // an existing preset is caught as well as a new entry.
        if (!row.added) {
            EXPECT_EQ(after, before);
            continue;
        }
        // Save copies the preset it selects first; Duplicate the active one.
        const bool saved = std::string(row.what).rfind("save", 0) == 0;
        // Looked up in the copy taken before the action, because by now the new preset is the
        // active one. With one preset added earlier, a duplicate reads the index that was active
        // then, while a save always reads index 1.
        const ExportPreset& source = before[std::size_t(saved ? 1 : activeBefore)];
        ASSERT_EQ(after.size(), before.size() + 1);
        // A new preset goes to the end of the list and becomes the active one; the list widget and
        // the combo must follow.
        EXPECT_EQ(dialog->activePresetIndex(), int(after.size()) - 1);
        EXPECT_EQ(active().name, *row.added);
        EXPECT_EQ(listed().last().toStdString(), *row.added);
        EXPECT_EQ(dialog->widgets().presetCombo->currentText().toStdString(), *row.added);
        // Compares the old range with the start of the new one. The size check above guarantees
        // that the new vector is long enough for this.
        EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << "nothing else changes";
        // Create starts from fixed defaults and not from a copy, so its single output is checked
        // field by field: red read from channel 0 of the set, alpha the constant 1, and alpha
        // writing off.
        if (std::string(row.what) == "create with spaces around") {
            ASSERT_EQ(active().outputs.size(), 1u);
            const ExportOutput& out = active().outputs[0];
            EXPECT_EQ(active().description, "Custom preset");
            EXPECT_EQ(out.filenameStem, "$mesh_$textureSet_BaseColor");
            EXPECT_EQ(out.colorSpace, 1);
            EXPECT_FALSE(out.writeAlpha);
            EXPECT_TRUE(out.enabled);
            EXPECT_EQ(out.format, ExportFormat::PNG);
            EXPECT_EQ(out.bitDepth, ExportBitDepth::Bit8);
            EXPECT_EQ(out.channels[0], (ExportSource{ExportSourceKind::ChannelR, 0, -1, 0.0f}));
            EXPECT_EQ(out.channels[3], (ExportSource{ExportSourceKind::Constant, -1, -1, 1.0f}));
        } else {
            EXPECT_EQ(active().outputs, source.outputs) << "a copy carries every output";
        }
        expectStoredEqualsShown();
    }
}

// Cancelling is what keeps this test small: the proposal is recorded, and the count must still be
// the number of built-ins, so merely asking for a name adds nothing.
TEST_F(PresetEditorTest, SaveProposesTheNameWithCustom)
{
    dialog->selectPreset(2);
    const std::string name = active().name;
    QString proposed;
    test::ModalAnswers answers(dialog.get());
    answerText(answers, std::nullopt, &proposed);
    dialog->widgets().savePreset->click();
    EXPECT_TRUE(answers.allAnswered());
    EXPECT_EQ(proposed.toStdString(), name + " (custom)");
    EXPECT_EQ(int(dialog->presetList().presets.size()), builtins());
}

// Starts with three user presets after the built-ins and deletes them one by one, checking which
// preset is selected after each step. With b built-ins, One, Two and Three sit at b, b + 1 and b +
// 2.
TEST_F(PresetEditorTest, RenameAndDeleteUserPresets)
{
    for (const char* name : {"One", "Two", "Three"}) {
        ExportPreset preset = test::pngPreset({"$set_x"});
        preset.name = name;
        usePreset(preset);
    }
    // Each call makes its own ModalAnswers, so a question left unanswered is reported for the
    // rename that missed it and cannot be used up by a later step.
    const auto rename = [&](std::optional<QString> text) {
        test::ModalAnswers answers(dialog.get());
        answerText(answers, text);
        dialog->widgets().rename->click();
        EXPECT_TRUE(answers.allAnswered());
    };
    // Answers the confirmation box with the given button and appends what it showed to `seen`,
    // which goes on growing over the calls.
    const auto remove = [&](QMessageBox::StandardButton button, std::vector<test::SeenBox>& seen) {
        test::ModalAnswers answers(dialog.get());
        test::answerBox(answers, seen, button);
        dialog->widgets().remove->click();
        EXPECT_TRUE(answers.allAnswered());
    };
    // Built-ins come first, so their count is also the index of the first user preset.
    const int one = builtins();

    // Renamed to another preset's name: both are listed.
    dialog->selectPreset(one + 1);
    // The spaces around the name are trimmed, and a name already in use is accepted: Two becomes a
    // second "One", so presets have to be told apart by index and not by name.
    rename(QStringLiteral("  One "));
    EXPECT_EQ(active().name, "One");
    EXPECT_EQ(listed().count(QStringLiteral("One")), 2);
    EXPECT_EQ(dialog->widgets().presetCombo->itemText(one + 1), QStringLiteral("One"));
    expectStoredEqualsShown();
    // A blank name and a cancelled question both leave the old name in place.
    rename(QStringLiteral("  "));
    rename(std::nullopt);
    EXPECT_EQ(active().name, "One");

    // Delete in the middle selects the one that followed; No keeps it.
    std::vector<test::SeenBox> seen;
    remove(QMessageBox::No, seen);
    EXPECT_EQ(int(dialog->presetList().presets.size()), one + 3);
    remove(QMessageBox::Yes, seen);
    ASSERT_EQ(seen.size(), 2u);
    // Entry 0 is the box answered with No, entry 1 the one answered with Yes. The text says "One"
    // because the preset at b + 1 was renamed above.
    EXPECT_EQ(seen[1].title, QStringLiteral("Delete Preset"));
    EXPECT_EQ(seen[1].text, QStringLiteral("Delete preset \"One\"? This cannot be undone."));
    // Plain text matters because the preset name is typed by the user: with rich text, a name
    // containing tags would be shown formatted.
    EXPECT_EQ(seen[1].format, Qt::PlainText);
    EXPECT_EQ(int(dialog->presetList().presets.size()), one + 2);
    // The index stays at b + 1, but the preset there is now Three, which moved up by one.
    EXPECT_EQ(dialog->activePresetIndex(), one + 1);
    EXPECT_EQ(active().name, "Three");
    expectStoredEqualsShown();

    // Deleting the last one selects the one before; deleting the only user preset the last built-in.
    remove(QMessageBox::Yes, seen);
    // Three was the last entry, so there is none after it and the selection steps back to b.
    EXPECT_EQ(dialog->activePresetIndex(), one);
    remove(QMessageBox::Yes, seen);
    // With no user preset left, the selection lands on b - 1, a built-in, and Delete must be
    // disabled there.
    EXPECT_EQ(dialog->activePresetIndex(), one - 1);
    EXPECT_FALSE(dialog->widgets().remove->isEnabled());
    // An empty list is stored as an empty array; the key is not simply left with its former
    // content.
    EXPECT_EQ(test::SettingsSandbox::value(QStringLiteral("export/userPresets")).toString(), QStringLiteral("[]"));
}

TEST_F(PresetEditorTest, CardRowsShowTheirFieldsLabelsAndRanges)
{
    usePreset(test::pngPreset({"$set_a"}));
    const std::vector<Card> all = cards();
    ASSERT_EQ(all.size(), 1u);
    const Card& c = all[0];
    EXPECT_EQ(c.flip->text(), QStringLiteral("Flip Y"));
    EXPECT_EQ(c.alpha->text(), QStringLiteral("Write alpha"));
    // These labels are searched in the whole editor column, so the exact list holds only because
    // the preset has a single output.
    EXPECT_EQ(labelsNamed("metaLabel"), (QStringList{"Format", "Depth", "Color space"}));
    EXPECT_EQ(c.quality->minimum(), 1);
    EXPECT_EQ(c.quality->maximum(), 100);

    // Each control shows its row's tooltip.
    const std::pair<QWidget*, const char*> tips[] = {
        {c.include, "Include this output map in the export"},
        {c.stem, "Filename template — tokens: $mesh  $textureSet  $channel  $resolution"},
        {c.format, "Output file format"},
        {c.depth, "Bit depth (gated by format; 16-bit/float arrive in later phases)"},
        {c.quality, "JPEG / WebP quality"},
        {c.flip, "Invert green channel (DirectX normal convention)"},
        {c.alpha, "Emit a 4-channel image (off → RGB only; A slot ignored)"},
    };
    for (const auto& [control, tip] : tips) {
        EXPECT_EQ(control->toolTip(), QString::fromUtf8(tip));
        // Shows that the text also occurs in the parameter table for outputs. A tooltip reworded
        // in only one of the two places fails one of these checks.
        bool inTable = false;
        // A row may have no tooltip, so the pointer is tested before it is converted.
        for (const ParamField<ExportOutput>& row : kParamTable<ExportOutput>)
            inTable = inTable || (row.tooltip && QString::fromUtf8(row.tooltip) == QString::fromUtf8(tip));
        EXPECT_TRUE(inTable) << tip;
    }
}

// Edits the first of two outputs through its card, one control per row. The effects add up from
// row to row, so the order matters: "to JPEG" needs the 16-bit depth set just before it, and
// "alpha on" undoes "alpha off".
TEST_F(PresetEditorTest, CardControlsEditTheOutputAndStoreAtOnce)
{
    usePreset(test::pngPreset({"$set_a", "$set_b"}));
    struct Row
    {
        const char* what;
        std::function<void(const Card&)> act;
        // Receives the stored output and the card as collected before the edit, so the check
        // relies on an edit updating its card in place.
        std::function<void(const ExportOutput&, const Card&)> check;
    };
    const std::vector<Row> rows = {
        {"template", [](const Card& c) { QTest::keyClicks(c.stem, "_x"); },
         [](const ExportOutput& o, const Card&) { EXPECT_EQ(o.filenameStem, "$set_a_x"); }},
        {"PNG 16-bit", [](const Card& c) { c.depth->setCurrentIndex(c.depth->findData(2)); },
         [](const ExportOutput& o, const Card&) { EXPECT_EQ(o.bitDepth, ExportBitDepth::Bit16); }},
        {"to JPEG",
         [](const Card& c) { c.format->setCurrentIndex(int(ExportFormat::JPEG)); },
         [](const ExportOutput& o, const Card& c) {
             EXPECT_EQ(o.format, ExportFormat::JPEG);
             // The previous row set 16 bits, which JPEG cannot hold, so the output itself must
             // drop to 8 bits and not just the combo.
             EXPECT_EQ(o.bitDepth, ExportBitDepth::Bit8);
             // Visibility is asked relative to the card, because the window is never shown in this
             // test and isVisible() would be false in any case.
             EXPECT_TRUE(c.quality->isVisibleTo(c.frame));
             EXPECT_EQ(c.ext->text(), QStringLiteral(".jpg"));
         }},
        {"quality", [](const Card& c) { c.quality->setValue(40); },
         [](const ExportOutput& o, const Card&) { EXPECT_EQ(o.jpegQuality, 40); }},
        {"back to PNG",
         [](const Card& c) { c.format->setCurrentIndex(int(ExportFormat::PNG)); },
         [](const ExportOutput& o, const Card& c) {
             EXPECT_EQ(o.format, ExportFormat::PNG);
             // Going back to PNG does not bring the earlier 16 bits back; the depth stays at what
             // JPEG left.
             EXPECT_EQ(o.bitDepth, ExportBitDepth::Bit8);
             EXPECT_FALSE(c.quality->isVisibleTo(c.frame));
             EXPECT_EQ(c.ext->text(), QStringLiteral(".png"));
         }},
        {"colour space", [](const Card& c) { c.space->setCurrentIndex(1); },
         [](const ExportOutput& o, const Card&) { EXPECT_EQ(o.colorSpace, 1); }},
        {"flip", [](const Card& c) { c.flip->click(); },
         [](const ExportOutput& o, const Card&) { EXPECT_TRUE(o.flipNormalY); }},
        {"alpha off keeps the A source",
         [](const Card& c) { c.alpha->click(); },
         [](const ExportOutput& o, const Card& c) {
             EXPECT_FALSE(o.writeAlpha);
             EXPECT_FALSE(c.sources[3]->isEnabled());
             // Turning alpha off only disables the combo. The stored source is kept, so turning
             // alpha on again needs no new choice.
             EXPECT_EQ(o.channels[3], (ExportSource{ExportSourceKind::ChannelA, 0, -1, 0.0f}));
             EXPECT_EQ(c.sources[3]->currentText(), QStringLiteral("Base Color · A"));
         }},
        {"alpha on shows it again",
         [](const Card& c) { c.alpha->click(); },
         [](const ExportOutput& o, const Card& c) {
             EXPECT_TRUE(o.writeAlpha);
             EXPECT_TRUE(c.sources[3]->isEnabled());
             EXPECT_EQ(c.sources[3]->currentText(), QStringLiteral("Base Color · A"));
         }},
        {"G from one minus metallic",
         [](const Card& c) { c.sources[1]->setCurrentIndex(c.sources[1]->findText(QStringLiteral("1 − Metallic"))); },
         [](const ExportOutput& o, const Card&) {
             // Index 2 is the metallic channel, and the kind carries the inversion. The item is
             // found by its shown text, which contains a real minus sign and not a hyphen.
             EXPECT_EQ(o.channels[1], (ExportSource{ExportSourceKind::OneMinusChannelR, 2, -1, 0.0f}));
         }},
        {"excluded", [](const Card& c) { c.include->click(); },
         [](const ExportOutput& o, const Card&) { EXPECT_FALSE(o.enabled); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<Card> shown = cards();
        ASSERT_EQ(shown.size(), 2u);
        ASSERT_TRUE(shown[0].frame->isEnabledTo(editorColumn()));
        row.act(shown[0]);
        row.check(active().outputs[0], shown[0]);
        // Compared with a newly built preset, so an edit that reaches the wrong output is noticed
        // whichever field it touches.
        EXPECT_EQ(active().outputs[1], test::pngPreset({"$set_b"}).outputs[0]) << "the other output stays";
        expectStoredEqualsShown();
    }

    // EXR is listed but cannot be chosen.
    const Card card = cards()[0];
    // The enabled state belongs to the model's item and cannot be read through QComboBox, hence
    // the cast.
    auto* model = qobject_cast<QStandardItemModel*>(card.format->model());
    ASSERT_TRUE(model);
    // The format combo's rows follow the enum's values, so the enum is used directly as the row
    // index here and in the edits above.
    EXPECT_EQ(card.format->itemText(int(ExportFormat::EXR)), QStringLiteral("EXR"));
    EXPECT_FALSE(model->item(int(ExportFormat::EXR))->isEnabled());

    // Removing every output leaves the hint above the add button; adding brings a card back.
    for (int i = 0; i < 2; ++i) {
        // Index 0 both times: once the first card is gone, the second has taken its place.
        cards()[0].remove->click();
        // Delivers pending deferred deletions now, without waiting for an event loop, so widgets
        // given up by the removal are gone before the next search.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(active().outputs.empty());
    EXPECT_TRUE(cards().empty());
    EXPECT_EQ(labelsNamed("sectionLabelHint"), QStringList{"No outputs yet — add one below."});
    expectStoredEqualsShown();
    test::findButton(editorColumn(), QStringLiteral("+ Add output"))->click();
    ASSERT_EQ(active().outputs.size(), 1u);
    EXPECT_EQ(active().outputs[0].filenameStem, "$mesh_$textureSet_New");
    // An added output starts with colour space 0, unlike the first output of a newly created
    // preset, which starts with 1.
    EXPECT_EQ(active().outputs[0].colorSpace, 0);
    EXPECT_EQ(cards().size(), 1u);
    expectStoredEqualsShown();
}

// Builds one output per row with the row's source in the red slot, then reads the red combo of
// each card. A source missing from the fixed list must still be shown, through one additional
// item, and must not be replaced by a listed one.
TEST_F(PresetEditorTest, SourceCombosShowEveryListedSourceAndAnyOther)
{
    using K = ExportSourceKind;
    struct Row
    {
        ExportSource source;
        const char* shown;
        // True if the source matches no listed item, so the combo needs one more entry to show it.
        bool extra; // an item beyond the list
    };
    // The first row is a constant so close to zero that it counts as the listed "Constant 0",
    // while 0.5 gets an item of its own. Baked map 9 has no name and shows as "?".
    const std::vector<Row> rows = {
        {{K::Constant, -1, -1, 0.0000005f}, "Constant 0", false},
        {{K::Constant, -1, -1, 1.0f}, "Constant 1", false},
        {{K::Constant, -1, -1, 0.5f}, "0.5", true},
        {{K::ChannelR, 1, -1, 0.0f}, "Roughness", false},
        {{K::ChannelG, 1, -1, 0.0f}, "Rough.g", true},
        {{K::OneMinusChannelR, 1, -1, 0.0f}, "1 − Roughness", false},
        {{K::BakedMapR, -1, 3, 0.0f}, "Bake: Curvature", false},
        {{K::BakedMapR, -1, 9, 0.0f}, "?", true},
        {{K::FinalNormalG, -1, -1, 0.0f}, "Final Normal · G", false},
        {{K::ChannelA, 5, -1, 0.0f}, "Emiss.a", true},
    };
    ExportPreset preset = test::pngPreset({});
    for (const Row& row : rows) {
        ExportOutput out = test::pngPreset({"x"}).outputs[0];
        out.channels[0] = row.source;
        preset.outputs.push_back(out);
    }
    usePreset(preset);
    const std::vector<Card> shown = cards();
    ASSERT_EQ(shown.size(), rows.size());
    const int listSize = int(ExportLabels::slotSourceList().size());
    // The length is fixed here so that a change to the list is noticed; a combo then holds 29
    // items, or 30 with the additional one.
    ASSERT_EQ(listSize, 29);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].shown);
        QComboBox* combo = shown[i].sources[0];
        EXPECT_EQ(combo->currentText().toStdString(), rows[i].shown);
        EXPECT_EQ(combo->count(), listSize + (rows[i].extra ? 1 : 0));
        // The selected item carries exactly the row's source in each row but the first. There the
        // item is the listed constant 0 while the output holds 0.0000005, so the two must differ.
        EXPECT_EQ(combo->currentData().value<ExportSource>() == rows[i].source, rows[i].extra || i != 0);
    }
    // Building the cards changed nothing.
    EXPECT_EQ(active().outputs, preset.outputs);
}

// A store that cannot be written is reported in the footer until a later write succeeds; every
// keystroke of a template is stored, without a box.
TEST_F(PresetEditorTest, AFailedStoreIsReportedUntilAWriteSucceeds)
{
    usePreset(test::pngPreset({"$set_a"}));
    QLabel* warning = dialog->widgets().presetWarning;
    EXPECT_FALSE(warning->isVisibleTo(dialog.get()));

    // The settings folder below a regular file: nothing can be written there, also not by root.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    // A regular file cannot contain a folder, so creating the settings folder below it fails
    // whatever the user's rights are.
    ASSERT_TRUE(test::writeFileBytes(blocker, "a file"));
    test::SettingsSandbox::pointAt(blocker + QStringLiteral("/settings"));
    test::ModalAnswers answers(dialog.get()); // any box would be recorded as unexpected
    // Two keystrokes are two edits, and each tries to store. The warning has to appear without a
    // message box getting in the way of typing.
    QTest::keyClicks(cards()[0].stem, "xy");
    EXPECT_TRUE(warning->isVisibleTo(dialog.get()));
    EXPECT_EQ(warning->text(),
              QStringLiteral("Your export presets could not be saved; changes will be lost when Tessaline closes."));
    // Another failing write must not clear the warning. The copy is made in memory all the same
    // and becomes the preset edited below.
    dialog->widgets().duplicate->click();
    EXPECT_TRUE(warning->isVisibleTo(dialog.get()));

    // One more keystroke writes the whole list, so the edits and the copy made while storing
    // failed reach the settings too, which the comparison below confirms.
    test::SettingsSandbox::pointAt(settings.folder());
    QTest::keyClicks(cards()[0].stem, "z");
    EXPECT_FALSE(warning->isVisibleTo(dialog.get()));
    expectStoredEqualsShown();
    // Lets a box that was only scheduled open now, so it is recorded before the list of unexpected
    // ones is read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(',').toStdString();
}

// Pictures of the window for a person to look at: a set's preview and the Presets tab.
TEST_F(PresetEditorTest, SavesPicturesOfTheWindow)
{
    // The second set name contains tags, so the picture shows whether names are displayed
    // literally.
    setSets({{"Body", 2048}, {"<b>Strap</b>", 1024}});
    // SetUp has already opened the window, so the changed project has to be handed in again.
    dialog->setProject(&project);
    dialog->setMeshName(QStringLiteral("Crate"));
    // Chosen to put several states into one picture: two outputs with the same file name, one
    // outside the output folder, and one in a subfolder that is switched off below.
    ExportPreset preset = test::pngPreset({"$mesh_$set_color", "$mesh_$set_color", "../$set_outside", "maps/$set_rough"});
    preset.outputs[3].enabled = false;
    usePreset(preset);
    dialog->widgets().tabs->setCurrentIndex(0);
    showSet(0);
    dialog->show();
    // Pending layout and paint events have to run before the grab, otherwise the picture could
    // show an unfinished window.
    QCoreApplication::processEvents();
    const QString folder = QStringLiteral(TSLN_TEST_OUTPUT_DIR);
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(dialog->grab().save(QDir(folder).filePath(QStringLiteral("export_dialog_preview.png"))));
    dialog->widgets().tabs->setCurrentIndex(1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->grab().save(QDir(folder).filePath(QStringLiteral("export_dialog_presets.png"))));
}

} // namespace
} // namespace tsln
