#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

class QEvent;

namespace tsln::test {
class SessionProbe;
} // namespace tsln::test

namespace tsln {

// Runs the document's work from the event loop, one slice at a time, and paces the views' redraws.
// A zero-timeout timer runs one step of at most a slice of GPU time and returns to the event loop,
// as long as a step says work is left; the slice is short for a moment after a press, key, wheel
// turn or drag anywhere in the application (watched by an event filter on the application), so that
// input waits at most about that long, and long while nobody touches the window. Views redraw when
// what they show changed: at once while no long work runs, at most every kRedrawIntervalMs while it
// runs, and once when it ends; a step that changed nothing shown (a bake's slice, a hidden layer's
// replay) asks no view for a frame.
class WorkScheduler final : public QObject
{
    Q_OBJECT

public:
    struct Step
    {
        bool more = false;         // work is left for another step
        bool shownChanged = false; // what the views show may have changed
        bool waited = false;       // nothing was done but wait for a worker's result
    };
    // `runStep` runs one step of at most the given GPU time; `sliceNs` gives that time while the user
    // acts or not; `redrawViews` asks every view for a frame.
    WorkScheduler(std::function<Step(int64_t budgetNs)> runStep, std::function<int64_t(bool userActive)> sliceNs,
                  std::function<void()> redrawViews, QObject* parent = nullptr);
    ~WorkScheduler() override;

    static constexpr int kRedrawIntervalMs = 150;
    // How long after a press, key, wheel turn or drag the user counts as acting.
    static constexpr int kActiveForMs = 400;
    // The pause before the next step when a step did nothing but wait (for a worker).
    static constexpr int kWaitIntervalMs = 8;

    // A step runs from the event loop soon (several requests make one step).
    void requestWork();
    // What the views show changed: a redraw now, or paced while long work runs.
    void viewsChanged();
    // Every view redraws now, whatever runs (a stroke's dabs are handed over in a view's frame).
    void redrawNow();

    // The slice of GPU time a step may spend now.
    int64_t sliceNs() const { return m_sliceNs(userActive()); }
    bool userActive() const;
    // A step said work was left and no step since said it was done.
    bool longWorkRunning() const { return m_longWork; }
    bool workPending() const { return m_workTimer.isActive(); }
    // A paced redraw is waiting for its time.
    bool redrawPending() const { return m_redrawTimer.isActive(); }

    // Input marks the user as acting; nothing is filtered out.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class tsln::test::SessionProbe;

    void runStep();
    void paceRedraw();

    std::function<Step(int64_t)> m_runStep;
    std::function<int64_t(bool)> m_sliceNs;
    std::function<void()> m_redrawViews;
    QTimer m_workTimer;
    QTimer m_redrawTimer;
    QElapsedTimer m_sinceInput;  // invalid before the first input
    QElapsedTimer m_sinceRedraw; // invalid before the first redraw
    bool m_longWork = false;
    bool m_redrawWanted = false;
    bool m_inStep = false;
    int m_stepIntervalMs = 0; // the pause after a step that did work (tests slow the work down)
};

} // namespace tsln
