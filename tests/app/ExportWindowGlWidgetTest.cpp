// File › Export Textures… through the real window: a painted two-material cube exported with a
// click, checked against the viewport's own composites; a run watched, cancelled and failed; and
// the tool keys kept away from the view while the window is open.
#include "AppTestSupport.h"
#include "ExportWindowFixtures.h"
#include "ProjectSessionFixtures.h"

#include "app/ExternalEditSession.h"
#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "export/ExportPreset.h"
#include "export/Exporter.h"
#include "export/ui/ExportDialog.h"
#include "model/Project.h"
#include "support/MeshFixtures.h"
#include "viewport/ScreenRays.h"
#include "viewport/Viewport3D.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <numeric>

using namespace tsln;

namespace {

struct SeenBox
{
    QString title;
    QString text;
};

QImage rgba(const QImage& image)
{
    return image.convertToFormat(QImage::Format_RGBA8888);
}

class ExportWindowGlWidgetTest : public test::MainWindowFixture
{
protected:
    ExportWindowGlWidgetTest() : MainWindowFixture(20000) {}

    // Ctrl+E typed into the main window.
    ExportDialog* openWithCtrlE()
    {
        // Windows of other tests may hold the X server's focus; shortcuts follow Qt's active window.
        QApplication::setActiveWindow(window.get());
        QTest::keyClick(window->windowHandle(), Qt::Key_E, Qt::ControlModifier);
        ExportDialog* dialog = windowProbe(window).exportWindow();
        if (!dialog || !QTest::qWaitFor([dialog] { return dialog->isVisible(); }, 2000))
            return nullptr;
        return dialog;
    }

    // Types the folder into the window's folder field.
    void typeFolder(ExportDialog& dialog, const QString& folder)
    {
        QLineEdit* field = dialog.widgets().folder;
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, folder);
    }

    // The output of `preset` that packs base colour's RGB.
    static const ExportOutput* baseColourOutput(const ExportPreset& preset)
    {
        for (const ExportOutput& out : preset.outputs) {
            if (out.enabled && out.channels[0] == ExportSource{ExportSourceKind::ChannelR, 0, -1, 0.0f})
                return &out;
        }
        return nullptr;
    }

    // The set's file of `output` as the exporter packs the viewport's own read-backs.
    QImage expectedFile(const ExportOutput& output, int set, int N)
    {
        return test::packedFromViewport(view(), *windowProbe(window).currentProject(), output, set, N);
    }
};

TEST_F(ExportWindowGlWidgetTest, MenuEntryShortcutAndAClickedExportWriteTheViewportsComposites)
{
    // The entry sits between Close Project and Quit, each side a separator.
    QMenu* file = window->menuBar()->findChild<QMenu*>(QStringLiteral("fileMenu"));
    ASSERT_TRUE(file);
    QStringList entries;
    for (QAction* action : file->actions())
        entries.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    const qsizetype at = entries.indexOf(QStringLiteral("Export Textures…"));
    ASSERT_GT(at, 1);
    EXPECT_EQ(entries.mid(at - 2, 5), (QStringList{"Close Project", "—", "Export Textures…", "—", "Quit"}));
    EXPECT_EQ(windowProbe(window).exportMenuAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+E")));
    EXPECT_FALSE(windowProbe(window).exportMenuAction()->isEnabled()) << "no mesh yet";

    const int painted = paintTwoMaterialCube();
    const int other = test::setNamed(*windowProbe(window).currentProject(), "Mat_A");
    ASSERT_GE(other, 0);
    ExportDialog* dialog = openWithCtrlE();
    ASSERT_TRUE(dialog);
    std::vector<int> every(windowProbe(window).currentProject()->textureSets.size());
    std::iota(every.begin(), every.end(), 0);
    EXPECT_EQ(dialog->checkedSetIndices(), every);

    // Typing into the set list reaches the list, not the tool of the view behind the window.
    view().setTool(Viewport3D::Tool::Eraser);
    QListWidget* sets = dialog->widgets().setList;
    QApplication::setActiveWindow(dialog);
    sets->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), sets);
    // The view asks for a tool change by this signal; the tool rail carries it out.
    QSignalSpy toolKeys(&view(), &Viewport3D::toolShortcut);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, QStringLiteral("b"));
    QApplication::sendEvent(sets, &press);
    EXPECT_EQ(toolKeys.count(), 0);
    EXPECT_EQ(view().tool(), Viewport3D::Tool::Eraser);

    const QString out = path("textures");
    ASSERT_TRUE(QDir().mkpath(out));
    typeFolder(*dialog, out);
    const ExportPreset preset = dialog->presetList().presets[std::size_t(dialog->activePresetIndex())];
    const ExportOutput* baseColour = baseColourOutput(preset);
    ASSERT_TRUE(baseColour) << preset.name;
    const Exporter::Options options = dialog->exportOptions();
    const Project& project = *windowProbe(window).currentProject();
    const QString meshName = windowProbe(window).files().meshName();

    std::vector<SeenBox> seen;
    test::ModalAnswers answers(dialog);
    answers.expect<QMessageBox>([&](QMessageBox* box) {
        seen.push_back({box->windowTitle(), box->text()});
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(dialog->widgets().exportButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.allAnswered(); }, 20000));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, QStringLiteral("Export")) << seen[0].text.toStdString();
    EXPECT_FALSE(dialog->isVisible());

    for (int set : {painted, other}) {
        SCOPED_TRACE(set);
        const Exporter::PlannedFile planned =
            Exporter().planFile(project.textureSets[std::size_t(set)], *baseColour, out, meshName, options);
        const QImage written(planned.path);
        ASSERT_FALSE(written.isNull()) << planned.path.toStdString();
        const QImage expected = expectedFile(planned.output, set, planned.N);
        EXPECT_EQ(rgba(written), rgba(expected));
        // The painted red is in the painted set's file only; the other holds its own fill.
        int red = 0;
        std::map<QRgb, int> colours;
        const QImage pixels = rgba(written);
        for (int y = 0; y < pixels.height(); ++y) {
            for (int x = 0; x < pixels.width(); ++x) {
                const QRgb c = pixels.pixel(x, y);
                red += qRed(c) > 200 && qGreen(c) < 40 && qBlue(c) < 40 ? 1 : 0;
                ++colours[c];
            }
        }
        if (set == painted) {
            EXPECT_GT(red, 50);
        } else {
            EXPECT_EQ(red, 0);
            int most = 0;
            for (const auto& [c, n] : colours)
                most = std::max(most, n);
            EXPECT_GT(most, pixels.width() * pixels.height() * 9 / 10) << "one fill colour";
        }
    }
}

// Progress, a cancel by a click and a file that cannot be written, through the window.
TEST_F(ExportWindowGlWidgetTest, ARunShowsProgressStopsOnCancelAndCountsAFailedFile)
{
    paintTwoMaterialCube();
    // An external edit under way: its auto-apply must wait while an export reads the layers.
    QImage picture(4, 4, QImage::Format_RGBA8888);
    picture.fill(Qt::darkGreen);
    windowProbe(window).setCaptureFolder(path("edits"));
    test::SettingsSandbox::setValue(QStringLiteral("external/imageEditorPath"), QStringLiteral("/bin/true"));
    ASSERT_TRUE(windowProbe(window).roundTrip().begin(picture));
    ExternalEditSession* edit = windowProbe(window).externalEdit();
    ASSERT_TRUE(edit && edit->busy);
    EXPECT_FALSE(edit->busy());
    struct Row
    {
        const char* what;
        bool cancelAfterFirst;
        bool blockSecond; // a folder where the second file goes
        QString title;
        int written;
    };
    const std::vector<Row> rows = {
        {"to the end", false, false, "Export", -1},
        {"cancelled after the first file", true, false, "Export", 1},
        {"second file blocked", false, true, "Export Failed", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ExportDialog* dialog = openWithCtrlE();
        ASSERT_TRUE(dialog);
        const QString out = path(row.what);
        ASSERT_TRUE(QDir().mkpath(out));
        typeFolder(*dialog, out);
        const Project& project = *windowProbe(window).currentProject();
        const ExportPreset preset = dialog->presetList().presets[std::size_t(dialog->activePresetIndex())];
        const std::vector<QString> planned = Exporter().plannedOutputPaths(
            project, preset, dialog->checkedSetIndices(), out, windowProbe(window).files().meshName(), dialog->exportOptions());
        ASSERT_GE(planned.size(), 3u);
        if (row.blockSecond) {
            ASSERT_TRUE(QDir().mkpath(planned[1]));
        }

        std::vector<std::pair<int, int>> heard;
        bool barShown = true;
        bool editWaits = true;
        const QMetaObject::Connection watch =
            QObject::connect(dialog, &ExportDialog::exportProgress, dialog, [&](int written, int total) {
                heard.emplace_back(written, total);
                barShown = barShown && dialog->widgets().progress->isVisible();
                editWaits = editWaits && edit->busy();
                if (row.cancelAfterFirst && written == 1)
                    QTest::mouseClick(dialog->widgets().cancel, Qt::LeftButton);
            });
        std::vector<SeenBox> seen;
        test::ModalAnswers answers(dialog);
        if (row.blockSecond) {
            // The folder in the way exists: the overwrite question comes first.
            answers.expect<QMessageBox>([&](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        }
        answers.expect<QMessageBox>([&](QMessageBox* box) {
            seen.push_back({box->windowTitle(), box->text()});
            box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(dialog->widgets().exportButton, Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.allAnswered(); }, 20000));
        QObject::disconnect(watch);

        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].title, row.title) << seen[0].text.toStdString();
        EXPECT_TRUE(barShown);
        EXPECT_TRUE(editWaits);
        EXPECT_FALSE(edit->busy());
        ASSERT_FALSE(heard.empty());
        for (const auto& [written, total] : heard)
            EXPECT_EQ(total, int(planned.size()));
        const int written = row.written < 0 ? int(planned.size()) : row.written;
        for (std::size_t i = 0; i < planned.size(); ++i) {
            const bool file = QFileInfo(planned[i]).isFile();
            EXPECT_EQ(file, int(i) < written) << planned[i].toStdString();
        }
        if (row.cancelAfterFirst) {
            EXPECT_EQ(seen[0].text, QStringLiteral("Export cancelled — 1 of %1 files were written to %2.")
                                        .arg(planned.size())
                                        .arg(out));
        }
        if (row.blockSecond) {
            EXPECT_TRUE(seen[0].text.startsWith(QStringLiteral("Failed to write ") + planned[1]));
        }
        EXPECT_EQ(dialog->isVisible(), row.written >= 0) << "only a finished export closes the window";
        dialog->close();
    }
}

// A replacement of the project closes the window and takes the project from it before it goes;
// the next opening shows the new project's sets, all checked, on the global page.
TEST_F(ExportWindowGlWidgetTest, AReplacementClosesTheWindowAndAReopeningShowsTheNewSets)
{
    paintTwoMaterialCube();
    ExportDialog* dialog = openWithCtrlE();
    ASSERT_TRUE(dialog);
    QListWidget* sets = dialog->widgets().setList;
    sets->item(1)->setCheckState(Qt::Unchecked);
    sets->setCurrentRow(2);
    {
        test::ModalAnswers answers(window.get());
        answers.expect<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Discard)->click(); });
        windowProbe(window).files().onCloseProject();
        EXPECT_TRUE(answers.allAnswered());
    }
    ASSERT_TRUE(drained());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(sets->count(), 1) << "only the global row: the window holds no project";

    test::newProjectThroughDialog(*window, path("cube.obj"));
    ASSERT_TRUE(drained());
    ASSERT_EQ(openWithCtrlE(), dialog) << "the one window is kept";
    std::vector<int> every(windowProbe(window).currentProject()->textureSets.size());
    std::iota(every.begin(), every.end(), 0);
    EXPECT_EQ(dialog->checkedSetIndices(), every);
    EXPECT_EQ(sets->currentRow(), 0);
    dialog->close();
}

} // namespace
