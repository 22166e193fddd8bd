#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QProgressDialog;
class QTimer;
class QWidget;

namespace tsln {

// A long project operation split between the GUI thread and a worker: a window-modal progress
// indicator (textures done of all) keeps the document from being edited while the work runs, and
// the GUI thread keeps turning its event loop, so the window goes on drawing.
class BackgroundProgress
{
public:
    BackgroundProgress(QWidget* parent, const QString& title);
    ~BackgroundProgress();
    BackgroundProgress(const BackgroundProgress&) = delete;
    BackgroundProgress& operator=(const BackgroundProgress&) = delete;

    // GUI thread: a new phase with its own text and count.
    void beginPhase(const QString& text, int total);
    void setDone(int done);
    // Lets the event loop handle what has arrived (paint requests, timers) between two steps.
    void yieldToEventLoop();
    // Runs `job` on a worker thread and returns once it has finished; meanwhile the event loop
    // runs and the indicator follows `report`.
    void runOnWorker(const std::function<void()>& job);

    // Any thread: how far the worker is.
    void report(int done, int total);

private:
    void showReported();

    std::unique_ptr<QProgressDialog> dialog;
    QString phaseText;
    std::atomic<int> reportedDone{0};
    std::atomic<int> reportedTotal{0};
    bool showing = false;
};

} // namespace tsln
