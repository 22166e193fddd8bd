// The Settings tab of the export window: the set preview against the exporter's own plan, the red
// rows, the footer's estimate, the overrides and what the window restores from the settings.
#include "ExportDialogFixtures.h"

#include "export/ExportFileNames.h"
#include "export/ui/ElidedPathLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tsln {
namespace {

using test::ExportDialogTest;
using test::pngPreset;
using test::shownPreview;

// File names of the preview rows, in the order shown. Unticked rows are left out by default, which
// makes the result comparable with plannedFiles() element by element.
std::vector<QString> shownFiles(const ExportDialog& dialog, bool enabledOnly = true)
{
    std::vector<QString> files;
    for (const test::ShownRow& row : shownPreview(dialog)) {
        if (row.included || !enabledOnly)
            files.push_back(row.file);
    }
    return files;
}

// Asks an exporter what it would write for one set, using the dialog's own active preset, folder
// and options. Nothing is exported; the paths are only planned.
std::vector<QString> plannedFiles(const ExportDialog& dialog, const Project& project, int set, const QString& mesh)
{
    std::vector<QString> files;
    const ExportPreset& preset = dialog.presetList().presets[std::size_t(dialog.activePresetIndex())];
    // The planned paths are made relative to the output folder because the preview lists them that
    // way.
    for (const QString& path : Exporter().plannedOutputPaths(project, preset, {set}, dialog.outputFolder(), mesh,
                                                             dialog.exportOptions()))
        files.push_back(QDir(dialog.outputFolder()).relativeFilePath(path));
    return files;
}

// The names shown are the names the run plans, for every preset, set and override of the table,
// and mean what the templates say.
TEST_F(ExportDialogTest, PreviewNamesAreTheFilesTheRunPlans)
{
    // Each row is checked twice: the preview against the exporter's plan, and the preview against
    // names written out by hand. The second check catches a mistake that both sides share.
    struct Row
    {
        const char* what;
        const char* mesh;
        const char* setName;
        std::vector<const char*> stems;
        // -1 stands for "Based on preset"; any other value forces one format for the outputs,
        // which shows in the extension.
        int fileType; // the file-type combo's data
        std::vector<QString> expected;
    };
    // In the second row $channel becomes the text after the stem's last underscore, here
    // "$resolution", and this inserted text is not expanded again; the template's own $resolution
    // becomes 16. Likewise a mesh called "m$set" keeps its token. Without an underscore, $channel
    // stays as written.
    const std::vector<Row> rows = {
        {"stem without underscore", "Mesh", "Body", {"$channel"}, -1, {"$channel.png"}},
        {"channel and resolution", "Mesh", "Body", {"$mesh_$textureSet_$channel_$resolution"}, -1,
         {"Mesh_Body_$resolution_16.png"}},
        {"empty mesh name", "", "Body", {"$mesh_$set_base"}, -1, {"mesh_Body_base.png"}},
        {"empty set name", "Mesh", "", {"$mesh_$textureSet_base"}, -1, {"Mesh_set_base.png"}},
        {"set named ../x", "Mesh", "../x", {"$set_base"}, -1, {".._x_base.png"}},
        {"mesh named m$set", "m$set", "Body", {"$mesh_base"}, -1, {"m$set_base.png"}},
        {"template with a subfolder", "Mesh", "Body", {"maps/$set/$channel_rough"}, -1, {"maps/Body/rough_rough.png"}},
        {"TIFF", "M", "S", {"a"}, 1, {"a.tif"}},
        {"JPEG", "M", "S", {"a"}, 2, {"a.jpg"}},
        {"BMP", "M", "S", {"a"}, 3, {"a.bmp"}},
        {"WebP", "M", "S", {"a"}, 4, {"a.webp"}},
        {"TGA", "M", "S", {"a"}, 5, {"a.tga"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The project is filled before the window opens. The second set makes sure that the
        // preview shows the chosen set and not simply the only one.
        setSets({{row.setName, 16}, {"Other", 8}});
        openDialog(QString::fromUtf8(row.mesh));
        usePreset(pngPreset(row.stems));
        dialog->widgets().fileType->setCurrentIndex(dialog->widgets().fileType->findData(row.fileType));
        showSet(0);
        // Page 1 is the set preview and page 0 the global settings; without this check, rows of a
        // page that is not showing could be compared.
        ASSERT_EQ(dialog->widgets().detail->currentIndex(), 1);
        EXPECT_EQ(shownFiles(*dialog), plannedFiles(*dialog, project, 0, QString::fromUtf8(row.mesh)));
        EXPECT_EQ(shownFiles(*dialog), row.expected);
        // The folder the names are relative to heads the preview.
        EXPECT_EQ(dialog->widgets().previewFolder->toolTip(), QDir(out).absolutePath());
    }

    // Every output of every built-in preset, with and without a resolution override.
    setSets({{"Body", 16}, {"Head", 0}});
    // The second set has size 0, so the names are also compared for a set that brings no
    // resolution of its own.
    openDialog(QStringLiteral("Crate"));
    for (int p = 0; p < dialog->presetList().builtinCount; ++p) {
        dialog->widgets().presetCombo->setCurrentIndex(p);
        // These are combo indices, not pixel sizes: item 0 leaves the sets' own sizes in force and
        // item 3 overrides them.
        for (int resolution : {0, 3}) {
            dialog->widgets().resolution->setCurrentIndex(resolution);
            for (int set : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "preset " << p << " set " << set << " resolution " << resolution);
                showSet(set);
                EXPECT_EQ(shownFiles(*dialog), plannedFiles(*dialog, project, set, QStringLiteral("Crate")));
            }
        }
    }
}

// Checks which preview rows are marked as refused and that each marked row, and no other, gives a
// reason. At the end a real run confirms one of the cases.
TEST_F(ExportDialogTest, RowsTheRunWouldRefuseAreMarkedWithTheReason)
{
    struct Row
    {
        const char* what;
        std::vector<std::pair<const char*, int>> sets;
        std::vector<const char*> stems;
        // One flag per set, true to untick it; left empty, the sets stay checked.
        std::vector<bool> uncheck; // per set
        std::vector<bool> refused; // per output of set 0
    };
    // With the stems $set_a, $set_b, $set_a, the set Body gives Body_a twice, so rows 0 and 2 are
    // both marked, not just the later one. The stem "same" collides only between sets, so
    // unticking Head clears the mark.
    const std::vector<Row> rows = {
        {"plain", {{"Body", 16}, {"Head", 8}}, {"$set_a", "$set_b"}, {}, {false, false}},
        {"two outputs, one file", {{"Body", 16}}, {"$set_a", "$set_b", "$set_a"}, {}, {true, false, true}},
        {"two sets, one file", {{"Body", 16}, {"Head", 8}}, {"same", "$set_b"}, {}, {true, false}},
        {"the other set unchecked", {{"Body", 16}, {"Head", 8}}, {"same", "$set_b"}, {false, true}, {false, false}},
        {"outside the folder", {{"Body", 16}}, {"../$set_a", "$set_b"}, {}, {true, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        setSets(row.sets);
        openDialog();
        usePreset(pngPreset(row.stems));
        for (std::size_t s = 0; s < row.uncheck.size(); ++s) {
            // Row 0 of the list is the global one, so set s is found at row s + 1.
            if (row.uncheck[s])
                dialog->widgets().setList->item(int(s) + 1)->setCheckState(Qt::Unchecked);
        }
        showSet(0);
        const std::vector<test::ShownRow> shown = shownPreview(*dialog);
        // The loop indexes both vectors, so a different number of rows has to end the test here.
        ASSERT_EQ(shown.size(), row.refused.size());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].refused, row.refused[i]) << i;
            EXPECT_EQ(shown[i].refusal.isEmpty(), !row.refused[i]) << i;
        }
    }
    // The run itself refuses what was marked.
    setSets({{"Body", 16}});
    openDialog();
    // The index is kept so that the run gets the dialog's copy of the preset, the same one the
    // preview works with.
    const int index = usePreset(pngPreset({"../$set_a"}));
    const Exporter::Result r = Exporter().run(project, dialog->presetList().presets[std::size_t(index)], {0}, out,
                                              QStringLiteral("Mesh"), dialog->exportOptions());
    EXPECT_FALSE(r.ok);
}

// The estimate depends on the enabled outputs, the checked sets and one resolution: the override
// if there is one, else the largest set, else 1024.
TEST_F(ExportDialogTest, FooterEstimatesFilesSizeAndTime)
{
    struct Row
    {
        const char* what;
        std::vector<std::pair<const char*, int>> sets;
        int outputs;        // enabled outputs of the preset
        int resolutionItem; // of the resolution combo
        int uncheck;        // sets unchecked from the first on
        const char* expected;
    };
    // Ten equal sets of 512; with the 4096 override in that row, their own size must not matter.
    std::vector<std::pair<const char*, int>> ten(10, {"S", 512});
    // The size follows the pixel count, about 2.2 MB per file at 1024. A file at 2048 is four
    // times that, 8.8 MB, so three make 26.4 MB; at 512 it is a quarter, about 563 KB; at 4096 it
    // is 35.2 MB, and 90 files make 3168.0 MB.
    const std::vector<Row> rows = {
        {"one 2048 set, three outputs", {{"Body", 2048}}, 3, 0, 0, "3 files · ~26.4 MB total · estimated <1 s"},
        {"one 512 set, one output", {{"Body", 512}}, 1, 0, 0, "1 file · ~563 KB total · estimated <1 s"},
        {"override 4096, ten sets, nine outputs", ten, 9, 4, 0, "90 files · ~3168.0 MB total · estimated 9.1 s"},
        {"every set unchecked", {{"Body", 2048}, {"Head", 512}}, 3, 0, 2, "0 files · ~0 KB total · estimated <1 s"},
        {"largest set counts", {{"Body", 512}, {"Head", 1024}}, 1, 0, 0, "2 files · ~4.4 MB total · estimated <1 s"},
        {"no set above 0 estimates at 1024", {{"Body", 0}}, 1, 0, 0, "1 file · ~2.2 MB total · estimated <1 s"},
        {"a project without sets writes nothing", {}, 3, 0, 0, "0 files · ~0 KB total · estimated <1 s"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        setSets(row.sets);
        openDialog();
        // One stem more than the row asks for, since the last output is switched off below. The
        // equal names do no harm: the footer counts outputs, not distinct files.
        std::vector<const char*> stems(std::size_t(row.outputs + 1), "$set_x");
        ExportPreset preset = pngPreset(stems);
        preset.outputs.back().enabled = false; // a disabled output never counts
        usePreset(preset);
        dialog->widgets().resolution->setCurrentIndex(row.resolutionItem);
        // Starts at row 1, because row 0 is the global entry and has no check box.
        for (int s = 0; s < row.uncheck; ++s)
            dialog->widgets().setList->item(s + 1)->setCheckState(Qt::Unchecked);
        EXPECT_EQ(test::plainText(dialog->widgets().summary->text()).toStdString(), row.expected);
    }
}

// The preview must name the format and depth that will really be used: first the overrides replace
// the preset's values, then the depth is reduced or changed to what the resulting format can hold.
TEST_F(ExportDialogTest, EffectiveFormatAndDepthFollowTheOverridesAndTheFormat)
{
    struct Row
    {
        int fileType;
        int bitDepth; // data of the global depth combo
        ExportFormat format;
        ExportBitDepth depth;
        const char* shown;
    };
    using F = ExportFormat;
    using D = ExportBitDepth;
    // Examples: a 32-bit float depth on PNG becomes 16-bit; a 16-bit PNG output forced to JPEG
    // becomes 8-bit, while dithering survives the same change; EXR turns 8-bit into 16-bit float.
    // An override of 16 bits applies to the forced PNG even though the preset asks for an 8-bit
    // JPEG.
    const std::vector<Row> rows = {
        {-1, -1, F::PNG, D::Bit16, "PNG · 16-bit"},
        {-1, -1, F::PNG, D::Float32, "PNG · 16-bit"},
        {-1, -1, F::TIFF, D::Bit8Dither, "TIFF · 8-bit + dither"},
        {2, -1, F::PNG, D::Bit16, "JPEG · 8-bit"},
        {2, -1, F::PNG, D::Bit8Dither, "JPEG · 8-bit + dither"},
        {-1, -1, F::EXR, D::Bit8, "EXR · 16-bit float"},
        {-1, -1, F::TGA, D::Float16, "TGA · 8-bit"},
        {0, 2, F::JPEG, D::Bit8, "PNG · 16-bit"},
        {1, 0, F::PNG, D::Bit16, "TIFF · 8-bit"},
    };
    // The window is opened once, so the overrides of one row are still set when the next begins;
    // each row therefore sets both combos.
    openDialog();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        ExportPreset preset = pngPreset({"$set_x"});
        preset.outputs[0].format = row.format;
        preset.outputs[0].bitDepth = row.depth;
        usePreset(preset);
        // The file type has to come first, because changing it decides which depths the second
        // combo offers.
        dialog->widgets().fileType->setCurrentIndex(dialog->widgets().fileType->findData(row.fileType));
        dialog->widgets().bitDepth->setCurrentIndex(dialog->widgets().bitDepth->findData(row.bitDepth));
        // Confirms that the wanted depth is selected before the shown text is judged; findData()
        // returns -1 for a value the combo does not hold.
        ASSERT_EQ(dialog->widgets().bitDepth->currentData().toInt(), row.bitDepth);
        showSet(0);
        const std::vector<test::ShownRow> shown = shownPreview(*dialog);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].format.toStdString(), row.shown);
    }
}

TEST_F(ExportDialogTest, GlobalDepthComboOffersWhatTheFileTypeHolds)
{
    struct Row
    {
        int fileType;
        std::vector<QString> items;
        bool enabled;
    };
    // Each row changes the file type (the window starts on "Based on preset").
    const std::vector<Row> rows = {
        {0, {"Based on preset", "8-bit", "16-bit"}, true},
        {1, {"Based on preset", "8-bit", "16-bit"}, true},
        {2, {"Based on preset", "8-bit"}, true},
        {5, {"Based on preset", "8-bit"}, true},
        {-1, {"Based on preset"}, false},
    };
    // One window serves the whole table, so the last row also shows the combo shrinking again and
    // being disabled when the file type goes back to the preset's.
    openDialog();
    QComboBox* fileType = dialog->widgets().fileType;
    QComboBox* depth = dialog->widgets().bitDepth;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fileType);
        fileType->setCurrentIndex(fileType->findData(row.fileType));
        std::vector<QString> items;
        for (int i = 0; i < depth->count(); ++i)
            items.push_back(depth->itemText(i));
        EXPECT_EQ(items, row.items);
        EXPECT_EQ(depth->isEnabled(), row.enabled);
        // The choice is written as soon as it is made, without closing the window or starting an
        // export.
        EXPECT_EQ(test::SettingsSandbox::value(QStringLiteral("export/fileTypeOverride")).toInt(), row.fileType);
    }
    // A depth the new type cannot hold falls back to the preset's, and is stored so.
    fileType->setCurrentIndex(fileType->findData(0));
    // Data 2 is the 16-bit depth. It survives the change from PNG to TIFF and is dropped for JPEG,
    // in the combo and in the settings alike.
    depth->setCurrentIndex(depth->findData(2));
    EXPECT_EQ(test::SettingsSandbox::value(QStringLiteral("export/bitDepthOverride")).toInt(), 2);
    fileType->setCurrentIndex(fileType->findData(1));
    EXPECT_EQ(depth->currentData().toInt(), 2) << "TIFF holds 16-bit too";
    fileType->setCurrentIndex(fileType->findData(2));
    EXPECT_EQ(depth->currentData().toInt(), -1);
    EXPECT_EQ(test::SettingsSandbox::value(QStringLiteral("export/bitDepthOverride")).toInt(), -1);
}

// Writes settings first, opens a window on them and checks what the controls make of the values,
// including ones outside their range or not valid together.
TEST_F(ExportDialogTest, OverridesAreRestoredFromTheSettings)
{
    struct Row
    {
        const char* what;
        std::vector<std::pair<const char*, QVariant>> stored;
        std::function<void(const ExportDialog::Widgets&)> check;
    };
    const std::vector<Row> rows = {
        {"padding 0 shows 1 and is written back",
         {{"export/paddingPx", 0}},
         [](const ExportDialog::Widgets& w) {
             // 0 lies below the field's minimum, so it is raised to 1, and the corrected value
             // also replaces the stored one.
             EXPECT_EQ(w.paddingPx->value(), 1);
             EXPECT_EQ(test::SettingsSandbox::value(QStringLiteral("export/paddingPx")).toInt(), 1);
             // The row stores no padding mode, and the distance only applies to a finite dilation,
             // so the field is disabled although it shows a value.
             EXPECT_FALSE(w.paddingPx->isEnabled());
         }},
        {"padding mode 7 is the infinite one",
         {{"export/paddingMode", 7}},
         [](const ExportDialog::Widgets& w) { EXPECT_EQ(w.padding->currentText(), QStringLiteral("Dilation infinite")); }},
        {"a finite mode enables the distance",
         {{"export/paddingMode", 2}, {"export/paddingPx", 40}},
         [](const ExportDialog::Widgets& w) {
             EXPECT_EQ(w.padding->currentData().toInt(), 2);
             EXPECT_TRUE(w.paddingPx->isEnabled());
             EXPECT_EQ(w.paddingPx->value(), 40);
         }},
        {"a depth PNG cannot hold",
         {{"export/fileTypeOverride", 0}, {"export/bitDepthOverride", 4}},
         [](const ExportDialog::Widgets& w) {
             // Only the depth is given up; the file type it does not fit stays as stored.
             EXPECT_EQ(w.fileType->currentText(), QStringLiteral("PNG"));
             EXPECT_EQ(w.bitDepth->currentText(), QStringLiteral("Based on preset"));
         }},
        {"PNG at 16 bits and a resolution",
         {{"export/fileTypeOverride", 0}, {"export/bitDepthOverride", 2}, {"export/resolutionOverride", 3}},
         [](const ExportDialog::Widgets& w) {
             EXPECT_EQ(w.bitDepth->currentText(), QStringLiteral("16-bit"));
             EXPECT_EQ(w.resolution->currentText(), QStringLiteral("2048"));
         }},
        {"values out of range",
         {{"export/fileTypeOverride", 6}, {"export/resolutionOverride", 9}, {"export/paddingPx", 9000}},
         [](const ExportDialog::Widgets& w) {
             // Each value falls back in its own way: an unknown file type and resolution return to
             // the first choice, while the distance of 9000 is cut to the maximum of 512.
             EXPECT_EQ(w.fileType->currentData().toInt(), -1);
             EXPECT_EQ(w.resolution->currentIndex(), 0);
             EXPECT_EQ(w.paddingPx->value(), 512);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A sandbox for each row, so that nothing stored by one row is read by the next.
        test::SettingsSandbox fresh;
        for (const auto& [key, value] : row.stored)
            test::SettingsSandbox::setValue(QString::fromLatin1(key), value);
        // The window has to open after the values are stored, since it is the opening that
        // restores them.
        openDialog();
        row.check(dialog->widgets());
        // The dialog is a member of the fixture and would outlive this row's sandbox, so it is
        // closed while that sandbox still exists.
        dialog.reset();
    }
}

// Follows the check marks through None, Invert and All, and checks that the global row takes no
// part in them.
TEST_F(ExportDialogTest, SetListChecksAndTheGlobalRow)
{
    setSets({{"A", 16}, {"B", 16}, {"C", 16}});
    openDialog();
    QListWidget* list = dialog->widgets().setList;
    // Three sets and the global row at the top.
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Global settings"));
    EXPECT_FALSE(list->item(0)->flags() & Qt::ItemIsUserCheckable);
    EXPECT_EQ(dialog->widgets().detail->currentIndex(), 0);
    const auto click = [this](const char* text) { test::findButton(dialog.get(), QString::fromUtf8(text))->click(); };

    EXPECT_EQ(dialog->checkedSetIndices(), (std::vector<int>{0, 1, 2}));
    click("None");
    EXPECT_EQ(dialog->checkedSetIndices(), std::vector<int>{});
    click("Invert");
    EXPECT_EQ(dialog->checkedSetIndices(), (std::vector<int>{0, 1, 2}));
    // Row 2 is set 1 because of the global row, so sets 0 and 2 remain; inverting this mixed state
    // gives set 1 alone, which a plain switch between all and none would not.
    list->item(2)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(dialog->checkedSetIndices(), (std::vector<int>{0, 2}));
    click("Invert");
    EXPECT_EQ(dialog->checkedSetIndices(), std::vector<int>{1});
    click("All");
    EXPECT_EQ(dialog->checkedSetIndices(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked) << "the global row has no box to tick";

    // A project handed in again starts all checked, on the global page.
    list->item(1)->setCheckState(Qt::Unchecked);
    // Leaves the global page and one set unticked first, so the reset done by setProject() can be
    // seen.
    showSet(2);
    dialog->setProject(&project);
    EXPECT_EQ(dialog->checkedSetIndices(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(dialog->widgets().detail->currentIndex(), 0);
}

// Unticking an output of a built-in preset in the preview counts at once and stores nothing.
TEST_F(ExportDialogTest, IncludeBoxOfABuiltInPresetIsKeptInMemoryOnly)
{
    openDialog();
    showSet(0);
    // The footer text is kept to show that the click reaches the estimate as well as the row.
    const QString before = test::plainText(dialog->widgets().summary->text());
    std::vector<test::ShownRow> shown = shownPreview(*dialog);
    ASSERT_GE(shown.size(), 2u);
    QLayout* layout = dialog->widgets().previewLayout;
    QCheckBox* first = nullptr;
    for (int i = 0; i < layout->count() && !first; ++i) {
        // The layout also holds items that are not output rows, and an item without a widget
        // returns null, so both are passed over until the first row is found.
        if (QWidget* w = layout->itemAt(i)->widget(); w && w->objectName() == QLatin1String("outputRow"))
            first = w->findChild<QCheckBox*>();
    }
    ASSERT_TRUE(first);
    first->click();
    // Gives the window a chance to finish refreshing before the rows are read again; the list
    // collected earlier describes the state before the click.
    QCoreApplication::processEvents();
    shown = shownPreview(*dialog);
    EXPECT_FALSE(shown[0].included);
    EXPECT_FALSE(shown[0].nameEnabled);
    EXPECT_NE(test::plainText(dialog->widgets().summary->text()), before);
    // The flag changes in the dialog's own copy of the built-in preset, which is what the preview,
    // the footer and the run read.
    EXPECT_FALSE(dialog->presetList().presets[0].outputs[0].enabled);
    // The key must not exist at all: even an empty list of user presets would mean that the click
    // had caused a write.
    EXPECT_FALSE(test::SettingsSandbox::contains(QStringLiteral("export/userPresets")));
}

} // namespace
} // namespace tsln
