// The progress window of a long project operation: its text and its bar tell the same count, also
// when a newer count arrives while the window turns the event loop inside its own update.
#include "app/BackgroundProgress.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

struct Shown
{
    int textDone = -1;
    int textTotal = -1;
    int barValue = -1;
    int barMaximum = -1;
};

// What the window shows: the "(d of t textures)" of its text and its bar.
Shown shownBy(const QWidget& parent)
{
    Shown shown;
    const auto* dialog = parent.findChild<QProgressDialog*>(QStringLiteral("projectProgress"));
    if (!dialog)
        return shown;
    const QRegularExpressionMatch count =
        QRegularExpression(QStringLiteral(R"(\((\d+) of (\d+) textures\))")).match(dialog->labelText());
    if (count.hasMatch()) {
        shown.textDone = count.captured(1).toInt();
        shown.textTotal = count.captured(2).toInt();
    }
    if (const auto* bar = dialog->findChild<QProgressBar*>()) {
        shown.barValue = bar->value();
        shown.barMaximum = bar->maximum();
    }
    return shown;
}

TEST(BackgroundProgressWidgetTest, TextAndBarShowOneCountWhenANewerCountArrivesDuringAnUpdate)
{
    QWidget parent;
    parent.show();
    tsln::BackgroundProgress progress(&parent, QStringLiteral("Opening Project"));
    progress.beginPhase(QStringLiteral("Reading box.tsl"), 24);
    QCoreApplication::processEvents();

    // The window turns the event loop while it shows 3; a newer count, 7, is shown from there.
    QTimer::singleShot(0, [&progress] { progress.setDone(7); });
    progress.setDone(3);
    Shown shown = shownBy(parent);
    EXPECT_EQ(shown.textTotal, 24);
    EXPECT_EQ(shown.barMaximum, 24);
    EXPECT_EQ(shown.textDone, shown.barValue) << "the text and the bar tell different counts";

    // A worker's reports: whatever the window shows on the way, the end shows the last count.
    progress.runOnWorker([&progress] {
        for (int done = 0; done <= 24; ++done) {
            progress.report(done, 24);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    shown = shownBy(parent);
    EXPECT_EQ(shown.textDone, 24);
    EXPECT_EQ(shown.barValue, 24);
}

} // namespace
