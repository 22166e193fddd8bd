// Export from the window: the refusals, the overwrite question, the written files against the
// exporter's packing of the fakes, and a run that draws, ticks and stops on Cancel, Esc or close.
#include "ExportDialogFixtures.h"

#include "support/FileTestUtil.h"
#include "session/DocumentSession.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace tsln {
namespace {

using test::ExportDialogTest;
using test::SeenBox;

QStringList entries(const QString& folder)
{
    // Looks at the folder's own level; a subfolder counts as one name and its files are not
    // listed.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

bool sameImage(const QImage& written, const QImage& expected)
{
    // A missing or unreadable file loads as a null image and fails. Both sides are converted first
    // because the PNG reader may choose another pixel format than the exporter did.
    return !written.isNull() && written.convertToFormat(QImage::Format_RGBA8888) ==
                                    expected.convertToFormat(QImage::Format_RGBA8888);
}

// Base colour, roughness and metallic of every set: three reads per set.
ExportPreset threeChannelPreset(int outputs)
{
    // Packs three channels into red, green and blue, the third inverted, with a constant in alpha.
    // The constant is i / 10, so output 3 has 0.3 and files of one set differ in alpha alone,
    // which exposes files written under each other's names. The two-digit number keeps names in
    // output order when sorted: $set_00, $set_01 and so on.
    ExportPreset preset;
    preset.name = "Three channels";
    for (int i = 0; i < outputs; ++i) {
        ExportOutput out;
        out.filenameStem = QStringLiteral("$set_%1").arg(i, 2, 10, QLatin1Char('0')).toStdString();
        out.channels = {ExportSource{ExportSourceKind::ChannelR, 0, -1, 0.0f},
                        ExportSource{ExportSourceKind::ChannelR, 1, -1, 0.0f},
                        ExportSource{ExportSourceKind::OneMinusChannelR, 2, -1, 0.0f},
                        ExportSource{ExportSourceKind::Constant, -1, -1, float(i) / 10.0f}};
        preset.outputs.push_back(out);
    }
    return preset;
}

class ExportFlowTest : public ExportDialogTest
{
protected:
    // Clicks Export with the answers given, from the dialog's own event loop as a user would.
    void clickExport(test::ModalAnswers& answers)
    {
        // Answers must be queued before the click, because the boxes open while it is being
        // handled. The first check below catches an expected box that did not come, the second a
        // box nobody expected.
        dialog->widgets().exportButton->click();
        EXPECT_TRUE(answers.allAnswered()) << answers.unexpected().join(',').toStdString();
        EXPECT_TRUE(answers.unexpected().isEmpty()) << answers.unexpected().join(',').toStdString();
    }

    // Grows with each box answered and is not emptied by clickExport(), so tests that run more
    // than one export clear it themselves.
    std::vector<SeenBox> seen;
};

// Each row starts from a window that could export, breaks one condition through `arrange`, and
// expects one warning, an empty output folder and a window that is still open.
TEST_F(ExportFlowTest, EveryRefusalIsOneWarningAndWritesNothing)
{
    struct Row
    {
        const char* what;
        std::function<void(ExportFlowTest&)> arrange;
        QString text;
        // Whether the folder is remembered despite the refusal. It is true for the last two rows,
        // whose checks come once the folder has been accepted, and false where the run is refused
        // earlier or the folder itself is at fault.
        bool folderStored;
    };
    const QString missing = dir.filePath(QStringLiteral("nope"));
    const QString file = dir.filePath(QStringLiteral("a-file"));
    // Exists but is a regular file, so a bare existence test on the path would let it pass as a
    // folder.
    ASSERT_TRUE(test::writeFileBytes(file, "not a folder"));
    const std::vector<Row> rows = {
        {"no project", [](ExportFlowTest& t) { t.dialog->setProject(nullptr); }, "No active project / viewport.", false},
        {"no session", [](ExportFlowTest& t) { t.context.shownSession = nullptr; }, "No active project / viewport.", false},
        {"busy", [](ExportFlowTest& t) { t.context.blocks = EditGate::kBlockProjectBusy; },
         "A project is being saved or opened. Export once it has finished.", false},
        {"bake queued", [](ExportFlowTest& t) { t.view->session().requestBake(0, 1u << 2); },
         "Mesh maps are still being baked. Export once the bake has finished.", false},
        {"layers rebuilding", [](ExportFlowTest& t) { t.context.blocks = EditGate::kBlockFullReplay; },
         "Layers are still being rebuilt from their strokes. Export once they have finished.", false},
        {"empty folder", [](ExportFlowTest& t) { t.dialog->widgets().folder->setText(QStringLiteral("   ")); },
         "Output directory is empty.", false},
        {"missing folder", [&](ExportFlowTest& t) { t.dialog->widgets().folder->setText(missing); },
         "Output directory doesn't exist:\n" + missing, false},
        {"a file for a folder", [&](ExportFlowTest& t) { t.dialog->widgets().folder->setText(file); },
         "Output directory doesn't exist:\n" + file, false},
        {"no sets",
         [](ExportFlowTest& t) {
             // The sets are emptied behind the dialog's back, so the project is handed over again
             // to make the window take up the change.
             t.setSets({});
             t.dialog->setProject(&t.project);
         },
         "Project has no texture sets.", true},
        {"none checked", [](ExportFlowTest& t) { test::findButton(t.dialog.get(), QStringLiteral("None"))->click(); },
         "No texture sets are checked for export.", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A settings store per row, so a folder remembered in one row cannot satisfy or spoil the
        // check in another.
        test::SettingsSandbox fresh;
        setSets({{"Body", 16}, {"Head", 8}});
        // A new view drops what an earlier row left in the old one, such as the queued bake. The
        // old dialog is already gone by now, and openDialog() below restores the session pointer
        // that the "no session" row clears.
        view = std::make_unique<Viewport3D>();
        view->session().setProject(&project);
        test::installFakeReadbacks(*view, project);
        // Two rows close the gate through this shared context, so it is opened again before the
        // next window is built.
        context.blocks = EditGate::kEditFree;
        openDialog();
        dialog->show();
        // Runs last, on a complete and visible window, so its change is the one thing that can
        // cause the refusal.
        row.arrange(*this);
        seen.clear();
        test::ModalAnswers answers(dialog.get());
        test::answerBox(answers, seen, QMessageBox::Ok);
        clickExport(answers);
        // An assertion and not an expectation, because seen[0] is read right after it.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].icon, QMessageBox::Warning);
        EXPECT_EQ(seen[0].title, QStringLiteral("Export"));
        EXPECT_EQ(seen[0].text, row.text);
        EXPECT_EQ(seen[0].format, Qt::PlainText);
        EXPECT_TRUE(entries(out).isEmpty());
        EXPECT_EQ(test::SettingsSandbox::contains(QStringLiteral("export/lastDir")), row.folderStored);
        EXPECT_TRUE(dialog->isVisible());
        // The dialog must be gone before the next row replaces the view it works through.
        dialog.reset();
        view->session().setProject(nullptr);
    }
}

// Runs two rounds on one window: 13 existing files, one more than the question lists, and then a
// single conflict in a subfolder. Both are answered with Cancel, so old contents and missing files
// must stay as they were.
TEST_F(ExportFlowTest, OverwriteQuestionNamesTheFilesAndCancelWritesNothing)
{
    // Names made from a mesh and a material that look like markup are shown as they are.
    setSets({{"<b>Body</b>", 16}, {"Head", 8}});
    openDialog(QStringLiteral("<i>crate"));
    dialog->show();
    std::vector<const char*> stems;
    // Owns the text that `stems` points into, so it is filled completely first and must live until
    // the preset is built.
    std::vector<QByteArray> names;
    for (int i = 0; i < 13; ++i)
        names.push_back(QStringLiteral("$mesh_%1").arg(i, 2, 10, QLatin1Char('0')).toUtf8());
    for (const QByteArray& n : names)
        stems.push_back(n.constData());
    usePreset(test::pngPreset(stems));
    // Unchecks Head, the second set. The stems do not contain $set, so a second checked set would
    // plan the same 13 paths again.
    dialog->widgets().setList->item(2)->setCheckState(Qt::Unchecked);
    QStringList listed;
    for (int i = 0; i < 13; ++i) {
        const QString name = QStringLiteral("<i>crate_%1.png").arg(i, 2, 10, QLatin1Char('0'));
        // Each file holds its own name, so a write to the wrong file would show as well as a lost
        // one.
        ASSERT_TRUE(test::writeFileBytes(outPath(name), "old " + name.toUtf8()));
        listed.append(name);
    }
    const QStringList before = entries(out);
    {
        // The block ends these answers before the second round sets up its own.
        test::ModalAnswers answers(dialog.get());
        test::answerBox(answers, seen, QMessageBox::Cancel);
        clickExport(answers);
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, QStringLiteral("Overwrite Files?"));
    EXPECT_EQ(seen[0].format, Qt::PlainText);
    // Twelve names are listed and the thirteenth is summed up as "1 more". Both values go in with
    // one arg() call, so a percent sign inside the folder path is not taken for a placeholder.
    EXPECT_EQ(seen[0].text, QStringLiteral("13 files already exist in:\n%1\n\n%2\n…and 1 more\n\nOverwrite them?")
                                .arg(out, listed.mid(0, 12).join(QLatin1Char('\n'))));
    EXPECT_EQ(entries(out), before);
    // The names alone would not reveal a file rewritten in place, so the bytes are compared too.
    for (const QString& name : listed)
        EXPECT_EQ(test::fileBytes(outPath(name)), "old " + name.toUtf8());
    EXPECT_TRUE(dialog->isVisible());

    // One existing file, in a subfolder the template names: its path below the folder is listed.
    usePreset(test::pngPreset({"maps/$set_x", "maps/$set_y"}));
    ASSERT_TRUE(QDir(out).mkpath(QStringLiteral("maps")));
    // The slash in the set name "<b>Body</b>" becomes an underscore in the file name, while the
    // slash in the template makes a folder. Only the _y file exists; _x is planned but new.
    ASSERT_TRUE(test::writeFileBytes(outPath(QStringLiteral("maps/<b>Body<_b>_y.png")), "old"));
    seen.clear();
    test::ModalAnswers again(dialog.get());
    test::answerBox(again, seen, QMessageBox::Cancel);
    clickExport(again);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text,
              QStringLiteral("1 file already exist in:\n%1\n\nmaps/<b>Body<_b>_y.png\n\nOverwrite them?").arg(out));
    // The _x file had no conflict, yet it must not appear: Cancel stops the whole run and not just
    // the files in question.
    EXPECT_FALSE(QFileInfo::exists(outPath(QStringLiteral("maps/<b>Body<_b>_x.png"))));
}

// The files written are the files the previews named, and each holds what the exporter packs from
// the fakes' images.
TEST_F(ExportFlowTest, WrittenFilesAreThePreviewedOnesWithThePackedPixels)
{
    setSets({{"Body", 16}, {"Head", 8}});
    openDialog(QStringLiteral("Crate"));
    dialog->show();
    const int perChannel = 4; // the per-channel built-in: channels, a baked map, absent channels
    dialog->widgets().presetCombo->setCurrentIndex(perChannel);
    // Confirms that the combo row and the preset index agree, since the same number picks the
    // preset from the list below.
    ASSERT_EQ(dialog->activePresetIndex(), perChannel);
    QStringList previewed;
    // The preview shows one set at a time, so the names are gathered by visiting both. They are
    // sorted afterwards to match the order entries() gives.
    for (int set : {0, 1}) {
        showSet(set);
        for (const test::ShownRow& row : test::shownPreview(*dialog))
            previewed.append(row.file);
    }
    previewed.sort();
    const ExportPreset preset = dialog->presetList().presets[perChannel];
    // Uses the dialog's own options, so the expected images follow the settings the window will
    // export with.
    const auto expected =
        test::expectedFiles(project, preset, {0, 1}, out, QStringLiteral("Crate"), dialog->exportOptions());

    test::ModalAnswers answers(dialog.get());
    // One answer is enough: the output folder is empty, so no overwrite question comes before the
    // closing message.
    test::answerBox(answers, seen, QMessageBox::Ok);
    clickExport(answers);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].icon, QMessageBox::Information);
    EXPECT_EQ(seen[0].text, QStringLiteral("Exported 18 files using preset \"Per-channel (raw PNG)\".\n\n"
                                           "18 files written to %1.")
                                .arg(out));
    EXPECT_FALSE(dialog->isVisible()) << "a successful export closes the window";
    // Equal lists mean that no previewed file is missing and that nothing extra was written.
    EXPECT_EQ(entries(out), previewed);
    // Nine outputs for each of the two sets. Without this check an empty list would let the loop
    // below pass unnoticed.
    ASSERT_EQ(expected.size(), 18u);
    for (const auto& [path, image] : expected)
        EXPECT_TRUE(sameImage(QImage(path), image)) << path.toStdString();
    EXPECT_EQ(test::SettingsSandbox::value(QStringLiteral("export/lastDir")).toString(), out);
}

// A stop after the second file, by each way the user has: two files are new and whole, the later
// ones keep their bytes, nothing temporary is left, the window says so and stays as it was.
TEST_F(ExportFlowTest, CancelEscAndCloseStopARunAfterTheFilesWritten)
{
    struct Row
    {
        const char* what;
        std::function<void(ExportDialog&)> stop;
    };
    const std::vector<Row> rows = {
        {"Cancel", [](ExportDialog& d) { d.widgets().cancel->click(); }},
        {"Esc", [](ExportDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close button", [](ExportDialog& d) { d.close(); }},
    };
    setSets({{"Body", 16}, {"Head", 8}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Clears the six files of the row before, so that each way of stopping starts with an
        // empty folder.
        for (const QString& name : entries(out))
            QFile::remove(outPath(name));
        openDialog();
        dialog->show();
        const ExportPreset preset = threeChannelPreset(6);
        usePreset(preset);
        // Leaves Body alone checked, so the six outputs make six files.
        dialog->widgets().setList->item(2)->setCheckState(Qt::Unchecked);
        const auto expected = test::expectedFiles(project, preset, {0}, out, QStringLiteral("Mesh"), {});
        // Old contents at all six paths show afterwards which files the run reached. They also
        // bring up the overwrite question, answered first with Yes.
        for (const auto& [path, image] : expected)
            ASSERT_TRUE(test::writeFileBytes(path, "old " + QFileInfo(path).fileName().toUtf8()));

        bool stopped = false;
        bool onlyCancelLive = false;
        QString summary;
        // The handler runs inside the signal, in the middle of the export, so it can see the
        // window in its running state and stop it at a known point. Reports before the second file
        // are passed over, and `stopped` keeps a later report from stopping the run twice.
        QObject::connect(dialog.get(), &ExportDialog::exportProgress, dialog.get(), [&](int written, int planned) {
            EXPECT_EQ(planned, 6);
            if (written < 2 || stopped)
                return;
            stopped = true;
            const ExportDialog::Widgets& w = dialog->widgets();
            // Sampled here because the controls are enabled again and the progress bar hidden once
            // the run is over.
            onlyCancelLive = !w.tabs->isEnabled() && !w.exportButton->isEnabled() && !w.savePreset->isEnabled() &&
                             w.cancel->isEnabled() && w.progress->isVisible() && w.progress->value() == 2;
            // Read before the stop, which may change the text. It counts the file in progress: two
            // are written, so the third is named.
            summary = w.summary->text();
            row.stop(*dialog);
        });
        seen.clear();
        test::ModalAnswers answers(dialog.get());
        // The order matters: Yes goes to the overwrite question and Ok to the notice that the run
        // was cancelled.
        test::answerBox(answers, seen, QMessageBox::Yes);
        test::answerBox(answers, seen, QMessageBox::Ok);
        clickExport(answers);

        EXPECT_TRUE(onlyCancelLive);
        EXPECT_EQ(summary, QStringLiteral("Exporting 3 of 6 files…"));
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[1].text, QStringLiteral("Export cancelled — 2 of 6 files were written to %1.").arg(out));
        // Splitting at index 2 relies on expectedFiles() listing the files in the order the run
        // writes them. The first two must hold new pixels and the other four their old bytes.
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const QString& path = expected[i].first;
            if (i < 2)
                EXPECT_TRUE(sameImage(QImage(path), expected[i].second)) << path.toStdString();
            else
                EXPECT_EQ(test::fileBytes(path), "old " + QFileInfo(path).fileName().toUtf8()) << path.toStdString();
        }
        EXPECT_EQ(entries(out).size(), 6) << "no temporary file is left";
        // Matters most for the close button: during a run it cancels the export and the window
        // stays open.
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(dialog->widgets().tabs->isEnabled());
        EXPECT_TRUE(dialog->widgets().exportButton->isEnabled());
        EXPECT_FALSE(dialog->widgets().progress->isVisible());
        EXPECT_EQ(dialog->widgets().folder->text(), out);
        // The stop must leave the user's choices alone, so Head is still unchecked.
        EXPECT_EQ(dialog->checkedSetIndices(), std::vector<int>{0});
        dialog.reset();
    }
}

// The window keeps taking its events while an export reads slow images: a 50 ms timer ticks.
TEST_F(ExportFlowTest, ATimerKeepsTickingDuringARun)
{
    setSets({{"Body", 16}, {"Head", 16}});
    // Replaces the fixture's hooks with slow ones. Three channels for two sets make six reads, 360
    // ms in all, against a tick every 50 ms.
    test::installFakeReadbacks(*view, project, [] { QThread::msleep(60); });
    openDialog();
    dialog->show();
    usePreset(threeChannelPreset(2));
    int ticks = 0;
    // Stays at -1 if the last progress report does not come, which fails the final check instead
    // of passing by chance.
    int ticksAtEnd = -1;
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    QObject::connect(dialog.get(), &ExportDialog::exportProgress, dialog.get(), [&](int written, int planned) {
        // Taken at the last file and not after the click returns, because the closing message box
        // runs an event loop of its own and would add ticks the export did not earn.
        if (written == planned)
            ticksAtEnd = ticks;
    });
    test::ModalAnswers answers(dialog.get());
    test::answerBox(answers, seen, QMessageBox::Ok);
    QElapsedTimer clock;
    clock.start();
    timer.start();
    clickExport(answers);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].icon, QMessageBox::Information) << seen[0].text.toStdString();
    // Six reads of 60 ms: about seven ticks; a run that never turns the event loop gives none.
    EXPECT_GE(ticksAtEnd, 3) << clock.elapsed() << " ms";
}

} // namespace
} // namespace tsln
