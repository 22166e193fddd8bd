#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <QWindow>

namespace tsln {
class MainWindow;
}

namespace tsln::randominput {

// Whether the window has finished what the steps so far started, so that the next step meets the
// same window in every run of the same steps. A random run and a replay take a step only then.
class WindowSettling
{
public:
    explicit WindowSettling(MainWindow& window) : window(window) {}

    // What the window still has to do, empty when nothing: long work (a progress window; a save,
    // an open or a load still draining while no question is asked in `ctx`), work the 3D view has
    // left (replays, uploads, dabs, store and composites, bakes), a running animation (a dock sliding
    // into place) or a pending single-shot timer.
    // Lets the 3D view draw the frames its work needs.
    QString pendingWork(QWidget* ctx);

    // True once nothing has been pending at two checks in a row, the second after the event loop
    // ran again, and the last step ended at least kQuietMs before this check's timer was armed:
    // every timer a step starts with a shorter interval (a submenu opening, a compressed panel
    // refresh) has fired by then, since timers that are due fire in the order they fall due. Each
    // check also waits for the window system to answer what was asked of it before: which window
    // is active, and so which widget has the focus, is settled by the X server, not by the window.
    // That wait runs the event loop; the caller keeps its own steps out of it.
    bool settled(QWidget* ctx, qint64 tickArmedMs, QString& pending);
    // A step began (and nothing it started is known yet) or ended.
    void stepTaken(qint64 nowMs);

    static constexpr qint64 kQuietMs = 40;

private:
    MainWindow& window;
    int quietChecks = 0;
    int framesAsked = 0;
    qint64 lastStepMs = -1;
    QPointer<QWindow> lastFocusWindow;
    QPointer<QWidget> lastFocusWidget;
};

} // namespace tsln::randominput
