// Numbers typed into the export window's fields: not-a-number, infinities, huge and negative
// values never reach the options or the stored presets.
#include "ExportDialogFixtures.h"
#include "export/ExportPresetList.h"
#include "support/TypedNumbers.h"

#include <QApplication>
#include <QComboBox>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace tsln {
namespace {

using test::ExportDialogTest;

TEST_F(ExportDialogTest, TypedNumbersAreClampedOrRefusedInEveryField)
{
    openDialog();
    ExportPreset preset = test::pngPreset({"jpeg", "webp"});
    preset.outputs[0].format = ExportFormat::JPEG; // the quality field shows for these two
    preset.outputs[1].format = ExportFormat::WebP;
    usePreset(preset);
    dialog->widgets().padding->setCurrentIndex(2); // a finite dilation: the distance field is on
    dialog->show();
    QTabWidget* tabs = dialog->widgets().tabs;
    int fields = 0;
    for (int tab = 0; tab < tabs->count(); ++tab) {
        SCOPED_TRACE(tabs->tabText(tab).toStdString());
        tabs->setCurrentIndex(tab);
        QApplication::processEvents();
        const test::TypedNumbers typed = test::typeHostileNumbers(dialog.get());
        fields += typed.fields;
        for (const std::string& fault : typed.faults)
            ADD_FAILURE() << fault;
    }
    EXPECT_GE(fields, 3) << "the padding and both quality fields";

    const Exporter::Options options = dialog->exportOptions();
    EXPECT_GE(options.paddingPx, 1);
    EXPECT_LE(options.paddingPx, 512);
    ExportPresetList stored;
    stored.loadUserPresets();
    ASSERT_FALSE(stored.presets.empty());
    for (const ExportOutput& output : stored.presets.back().outputs) {
        EXPECT_GE(output.jpegQuality, 1) << output.filenameStem;
        EXPECT_LE(output.jpegQuality, 100) << output.filenameStem;
    }
}

} // namespace
} // namespace tsln
