#include "BackgroundProgress.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QProgressDialog>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace tsln {

BackgroundProgress::BackgroundProgress(QWidget* parent, const QString& title)
    : dialog(std::make_unique<QProgressDialog>(parent))
{
    dialog->setObjectName(QStringLiteral("projectProgress"));
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setCancelButton(nullptr); // a half-written or half-read project has no use
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(0);
    dialog->setMinimumWidth(360);
    dialog->setRange(0, 0);
    dialog->show();
}

BackgroundProgress::~BackgroundProgress()
{
    dialog->hide();
}

void BackgroundProgress::beginPhase(const QString& text, int total)
{
    phaseText = text;
    reportedDone = 0;
    reportedTotal = total;
    showReported();
}

void BackgroundProgress::setDone(int done)
{
    reportedDone = done;
    showReported();
}

void BackgroundProgress::report(int done, int total)
{
    reportedTotal = total;
    reportedDone = done;
}

void BackgroundProgress::showReported()
{
    // A modal progress window turns the event loop inside setValue, where the next tick may show
    // a newer count: the text goes first, so text and bar end on the same count.
    if (showing)
        return;
    showing = true;
    const int total = reportedTotal.load();
    const int done = std::min(reportedDone.load(), total);
    dialog->setLabelText(total > 0 ? QCoreApplication::translate("MainWindow", "%1 (%2 of %3 textures)")
                                         .arg(phaseText)
                                         .arg(done)
                                         .arg(total)
                                   : phaseText);
    // No work to count: a busy indicator.
    dialog->setRange(0, std::max(total, 0));
    dialog->setValue(total > 0 ? done : 0);
    showing = false;
}

void BackgroundProgress::yieldToEventLoop()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void BackgroundProgress::runOnWorker(const std::function<void()>& job)
{
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    QTimer ticker;
    ticker.setInterval(50);
    QObject::connect(&ticker, &QTimer::timeout, [this] { showReported(); });
    ticker.start();
    watcher.setFuture(QtConcurrent::run(job));
    if (!watcher.isFinished())
        loop.exec();
    watcher.waitForFinished();
    showReported();
}

} // namespace tsln
