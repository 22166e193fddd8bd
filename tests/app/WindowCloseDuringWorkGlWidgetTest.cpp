// The main window closed while a bake or an export runs, by a call and as the window manager asks:
// the unsaved-changes question comes as usual, Cancel keeps the window and the work goes on to its
// end, Discard closes it, and no file under a final name is ever part-written.
#include "AppTestSupport.h"
#include "BakeWindowFixtures.h"
#include "ProjectSessionFixtures.h"

#include "app/MainWindow.h"
#include "support/MainWindowProbe.h"
#include "bake/ui/BakeDialog.h"
#include "export/ExportPreset.h"
#include "export/Exporter.h"
#include "export/ui/ExportDialog.h"
#include "model/BakedMap.h"
#include "model/Project.h"
#include "support/ModalAnswers.h"
#include "session/DocumentSession.h"
#include "viewport/Viewport3D.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

using namespace tsln;

namespace {

// How the close reaches the window.
enum class CloseBy { Call, WindowManager };

void closeWindow(MainWindow& window, CloseBy by)
{
    if (by == CloseBy::Call)
        window.close();
    else
        window.windowHandle()->close(); // through the platform window, as a close from the window manager
}

struct CloseRow
{
    const char* what;
    CloseBy by;
    QMessageBox::StandardButton answer;
};

const std::vector<CloseRow>& closeRows()
{
    static const std::vector<CloseRow> rows = {
        {"closed by a call, Cancel", CloseBy::Call, QMessageBox::Cancel},
        {"closed by the window manager, Cancel", CloseBy::WindowManager, QMessageBox::Cancel},
        {"closed by a call, Discard", CloseBy::Call, QMessageBox::Discard},
        {"closed by the window manager, Discard", CloseBy::WindowManager, QMessageBox::Discard},
    };
    return rows;
}

class WindowCloseDuringWorkGlWidgetTest : public test::MainWindowFixture
{
protected:
    WindowCloseDuringWorkGlWidgetTest() : MainWindowFixture(20000) {}

    // Expects the unsaved-changes question and answers it with `answer`; `asked` counts the questions.
    void answerPrompt(test::ModalAnswers& answers, QMessageBox::StandardButton answer, int& asked)
    {
        answers.expect<QMessageBox>([answer, &asked](QMessageBox* box) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("Unsaved Changes"));
            ++asked;
            box->button(answer)->click();
        });
    }
};

// Closed between two slices of a bake, from the bake's own progress report: Cancel lets the bake
// finish with its step recorded; Discard closes the window, and the window then goes with the bake
// still under way.
TEST_F(WindowCloseDuringWorkGlWidgetTest, ABakeRunsOnAfterCancelAndDiscardCloses)
{
    for (const CloseRow& row : closeRows()) {
        SCOPED_TRACE(row.what);
        if (!window) {
            window = std::make_unique<MainWindow>();
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
            ASSERT_TRUE(drained());
        }
        paintTwoMaterialCube();
        ASSERT_TRUE(windowProbe(window).files().isDirty());
        Project& project = *windowProbe(window).currentProject();
        for (int set = 0; set < int(project.textureSets.size()); ++set)
            view().session().setBakeResolution(set, 32);
        windowProbe(window).onOpenBakeDialog();
        BakeDialog* dialog = windowProbe(window).bakeWindow();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        test::bakeOnlySets(*dialog, project, {QStringLiteral("Mat_A"), QStringLiteral("Mat_B")});
        dialog->findChild<QSpinBox*>(QStringLiteral("aoRays"))->setValue(512);

        int asked = 0;
        bool closedOnce = false;
        test::ModalAnswers answers(window.get());
        answerPrompt(answers, row.answer, asked);
        QObject listener;
        QObject::connect(&view().session(), &DocumentSession::bakeProgress, &listener, [&](int done) {
            if (done >= 1 && !closedOnce) {
                closedOnce = true;
                closeWindow(*window, row.by);
            }
        });
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("bakeButton")), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return closedOnce && answers.allAnswered(); }, 60000));
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(',').toStdString();

        if (row.answer == QMessageBox::Cancel) {
            EXPECT_TRUE(window->isVisible());
            ASSERT_TRUE(test::bakeRunOver(*window));
            int baked = 0;
            for (const TextureSet& set : project.textureSets)
                for (BakedMapStatus status : set.status)
                    baked += status == BakedMapStatus::Baked ? 1 : 0;
            EXPECT_EQ(baked, 14) << "the bake ran to its end";
            EXPECT_EQ(project.undoStack.undoCommands.size(), 2u) << "the stroke and the bake";
            // The window takes a new project afterwards as usual.
            windowProbe(window).files().setDirty(false);
        } else {
            EXPECT_FALSE(window->isVisible());
            EXPECT_EQ(dialog->footer(), BakeDialog::Footer::Baking);
            // The program ends here: the window goes with the bake under way.
            window.reset();
        }
    }
}

// Closed from the export's progress report, while the export window waits for its next file: the
// question comes as usual where the close reaches the window, the export runs to its end, and every
// file is whole and alone in its folder.
TEST_F(WindowCloseDuringWorkGlWidgetTest, AnExportRunsToItsEndAndLeavesOnlyWholeFiles)
{
    paintTwoMaterialCube();
    windowProbe(window).onOpenExportDialog();
    ExportDialog* dialog = windowProbe(window).exportWindow();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));

    // Runs an export into `folder`, calling `during` once from the progress report after the first
    // file; `answers` holds the questions expected before the export's report.
    const auto exportInto = [&](const QString& folder, const std::function<void()>& during,
                                test::ModalAnswers& answers) {
        EXPECT_TRUE(QDir().mkpath(folder));
        dialog->widgets().folder->setText(folder);
        bool called = false;
        QObject listener;
        QObject::connect(dialog, &ExportDialog::exportProgress, &listener, [&](int written) {
            if (written >= 1 && !called && during) {
                called = true;
                during();
            }
        });
        std::vector<QString> seen;
        answers.expect<QMessageBox>([&](QMessageBox* box) {
            seen.push_back(box->windowTitle());
            box->button(QMessageBox::Ok)->click();
        });
        QTest::mouseClick(dialog->widgets().exportButton, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return answers.allAnswered(); }, 60000));
        EXPECT_EQ(seen, std::vector<QString>{QStringLiteral("Export")});
        EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(',').toStdString();
    };
    const Project& project = *windowProbe(window).currentProject();
    const ExportPreset preset = dialog->presetList().presets[std::size_t(dialog->activePresetIndex())];
    const std::vector<QString> planned = Exporter().plannedOutputPaths(
        project, preset, dialog->checkedSetIndices(), QStringLiteral("/"), windowProbe(window).files().meshName(),
        dialog->exportOptions());
    ASSERT_GE(planned.size(), 3u);

    const QString reference = path("reference");
    {
        test::ModalAnswers answers(dialog);
        exportInto(reference, {}, answers);
    }
    std::map<QString, QByteArray> whole;
    for (const QString& file : QDir(reference).entryList(QDir::Files)) {
        QFile f(QDir(reference).filePath(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        whole[file] = f.readAll();
    }
    ASSERT_EQ(whole.size(), planned.size());

    for (const CloseRow& row : closeRows()) {
        SCOPED_TRACE(row.what);
        windowProbe(window).onOpenExportDialog();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        int asked = 0;
        test::ModalAnswers answers(dialog);
        answerPrompt(answers, row.answer, asked);
        const QString folder = path(row.what);
        exportInto(folder, [&] { closeWindow(*window, row.by); }, answers);
        EXPECT_EQ(asked, 1);

        const QStringList files = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_EQ(std::size_t(files.size()), whole.size()) << files.join(',').toStdString();
        for (const QString& file : files) {
            QFile f(QDir(folder).filePath(file));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
            ASSERT_TRUE(whole.count(file)) << "a file not of the export: " << file.toStdString();
            EXPECT_EQ(f.readAll(), whole[file]) << file.toStdString();
        }
        const bool closed = row.answer == QMessageBox::Discard;
        EXPECT_EQ(window->isVisible(), !closed);
        if (closed)
            window->show();
        windowProbe(window).files().setDirty(true);
    }
}

} // namespace
