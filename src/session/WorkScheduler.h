#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

namespace tsln::test {
class SessionProbe;
} // namespace tsln::test

namespace tsln {

// Runs the document's work from the event loop, one slice at a time, and paces the views' redraws.
// A zero-timeout timer runs one step of at most a slice of GPU time and returns to the event loop,
// as long as a step says work is left; the slice is short for a moment after a press, key, wheel
// turn or drag anywhere in the application (watched by an event filter on the application), so that
// input waits at most about that long, and long while nobody touches the window. Views redraw when
// what they show changed: at once while no long work runs (after the step asked for, when one is
// due), paced while it runs, and once when it ends; a step that changed nothing shown (a bake's slice, a hidden layer's replay) asks no view for
// a frame. A paced redraw's cost is what the event loop spent between asking for it and the next
// step (the views' frames, drawn and shown); the next one waits until the work had kRedrawShare
// times that, so that where frames are slow (a software rasteriser) they take a small share of the
// time and the work runs near its own speed, between kRedrawIntervalMs and kMostRedrawIntervalMs.
// A step and the views' frames never run in one turn of the event loop: a frame due after a step is
// asked for in the next turn, and the step after it waits until then, so that input that came
// meanwhile waits for one of them at most (on a software rasteriser a frame of a large canvas costs
// as much as a step).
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

    // The least and the most time from one paced redraw to the next.
    static constexpr int kRedrawIntervalMs = 150;
    static constexpr int kMostRedrawIntervalMs = 3000;
    // A paced redraw and the work until the next take kRedrawShare times the redraw's cost.
    static constexpr int kRedrawShare = 5;
    // The time from one paced redraw to the next after a redraw that cost `costMs`.
    static int64_t redrawIntervalMs(int64_t costMs);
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
    // A step, or the frame that follows the last one, is still to come.
    bool workPending() const { return m_next != Next::Nothing; }
    // A paced redraw is waiting for its time.
    bool redrawPending() const { return m_redrawTimer.isActive(); }
    // What the last measured paced redraw cost (0 before the first).
    int64_t redrawCostMs() const { return m_redrawCostMs; }

    // Input marks the user as acting; nothing is filtered out.
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    bool event(QEvent* event) override;

private:
    friend class tsln::test::SessionProbe;

    // What the event loop runs next for the scheduler: a step (the work timer runs), a frame (the
    // views are asked from the next turn), a frame and the step after it, or nothing.
    enum class Next : std::uint8_t
    {
        Nothing,
        Step,
        Frame,
        FrameThenStep,
        // The views were asked during long work: the step waits until their frames were drawn and
        // shown, and the input that came meanwhile was handled (kStepAfterFrames, posted after them).
        StepAfterFrames,
    };
    static constexpr QEvent::Type kStepAfterFrames = QEvent::User;
    bool stepNext() const
    {
        return m_next == Next::Step || m_next == Next::FrameThenStep || m_next == Next::StepAfterFrames;
    }
    void startStep(int pauseMs);

    void runStep();
    void paceRedraw();
    void redrawDue();
    // The views are asked for a frame from the next turn of the event loop, before any step.
    void redrawAfterTurn();
    int64_t nowMs() const { return m_clockMs ? m_clockMs() : m_clock.elapsed(); }

    std::function<Step(int64_t)> m_runStep;
    std::function<int64_t(bool)> m_sliceNs;
    std::function<void()> m_redrawViews;
    QTimer m_workTimer;
    QTimer m_redrawTimer;
    QElapsedTimer m_sinceInput; // invalid before the first input
    QElapsedTimer m_clock;
    std::function<int64_t()> m_clockMs; // the pacing's clock in tests; empty: m_clock
    int64_t m_redrawAskedMs = -1;       // when the views were last asked for a frame; -1 never
    int64_t m_redrawCostMs = 0;
    bool m_redrawCostOpen = false; // the last redraw was asked between steps of long work
    bool m_longWork = false;
    bool m_redrawWanted = false;
    bool m_inStep = false;
    Next m_next = Next::Nothing;
    bool m_stepAfterFramesPosted = false;
    int m_nextStepMs = 0;      // the pause before the next step once it is started
    int m_stepIntervalMs = 0; // the pause after a step that did work (tests slow the work down)
};

} // namespace tsln
