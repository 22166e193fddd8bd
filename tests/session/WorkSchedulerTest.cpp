// The document's work run from the event loop against a scripted list of steps: the scheduler runs a
// step per turn of the loop while work is left, sizes each by whether the user acts, and asks the
// views for a frame only when what they show changed (paced while long work runs, by what the frames
// cost) and once at the end.
#include "session/WorkScheduler.h"

#include "support/SessionProbe.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tsln {
namespace {

constexpr int64_t kActiveNs = 10;
constexpr int64_t kIdleNs = 1000;

// Plays a piece of long work of `steps` steps; `shown` says which of them change what is shown.
struct ScriptedWork
{
    std::vector<bool> shown;
    std::vector<int64_t> budgets; // what each step was given
    int redraws = 0;
    std::vector<size_t> redrawAfterStep; // steps run when each redraw was asked for
    std::function<void(size_t)> duringStep;

    WorkScheduler::Step step(int64_t budgetNs)
    {
        const size_t index = budgets.size();
        budgets.push_back(budgetNs);
        if (duringStep)
            duringStep(index);
        WorkScheduler::Step s;
        s.more = budgets.size() < shown.size();
        s.shownChanged = index < shown.size() && shown[index];
        return s;
    }
};

WorkScheduler makeScheduler(ScriptedWork& work)
{
    return WorkScheduler([&work](int64_t ns) { return work.step(ns); },
                         [](bool active) { return active ? kActiveNs : kIdleNs; },
                         [&work] {
                             ++work.redraws;
                             work.redrawAfterStep.push_back(work.budgets.size());
                         });
}

// Turns the event loop until the work is done and no redraw waits (a hang guard, not a time limit).
bool runUntilIdle(const WorkScheduler& scheduler, const ScriptedWork& work)
{
    return QTest::qWaitFor(
        [&] { return work.budgets.size() >= work.shown.size() && !scheduler.workPending() && !scheduler.longWorkRunning(); },
        20000);
}

TEST(WorkSchedulerTest, StepsThatChangeNothingShownAskNoFrameAndTheEndAsksOne)
{
    ScriptedWork work;
    work.shown.assign(40, false); // a bake's slices: nothing shown changes until the map lands
    WorkScheduler scheduler = makeScheduler(work);
    scheduler.requestWork();
    EXPECT_EQ(work.redraws, 0) << "a request alone redraws nothing";
    ASSERT_TRUE(runUntilIdle(scheduler, work));
    EXPECT_FALSE(scheduler.redrawPending()) << "no paced redraw waits after the end";
    EXPECT_EQ(work.budgets.size(), 40u) << "one step per turn of the loop, until the last says it is done";
    EXPECT_EQ(work.redraws, 1) << "only the end of the long work is shown";
    ASSERT_EQ(work.redrawAfterStep.size(), 1u);
    EXPECT_EQ(work.redrawAfterStep.front(), 40u);
    for (int64_t budget : work.budgets)
        EXPECT_EQ(budget, kIdleNs) << "nobody touched the window";
}

TEST(WorkSchedulerTest, InputShrinksTheNextSliceAtOnce)
{
    ScriptedWork work;
    work.shown.assign(6, false);
    QObject target;
    // Each kind of input, sent between two steps, makes the step after it a short one.
    const QEvent::Type inputs[] = {QEvent::KeyPress, QEvent::MouseButtonPress, QEvent::Wheel};
    work.duringStep = [&](size_t index) {
        if (index >= 1 && index <= 3) {
            QEvent input(inputs[index - 1]);
            QCoreApplication::sendEvent(&target, &input);
        }
    };
    WorkScheduler scheduler = makeScheduler(work);
    EXPECT_FALSE(scheduler.userActive());
    scheduler.requestWork();
    ASSERT_TRUE(runUntilIdle(scheduler, work));
    ASSERT_EQ(work.budgets.size(), 6u);
    EXPECT_EQ(work.budgets[0], kIdleNs);
    EXPECT_EQ(work.budgets[1], kIdleNs) << "the step in which the key came was already sized";
    EXPECT_EQ(work.budgets[2], kActiveNs);
    EXPECT_TRUE(scheduler.userActive());

    // A hover is no input.
    ScriptedWork quiet;
    quiet.shown.assign(1, false);
    WorkScheduler fresh = makeScheduler(quiet);
    QEvent hover(QEvent::HoverMove);
    QCoreApplication::sendEvent(&target, &hover);
    EXPECT_FALSE(fresh.userActive());
}

TEST(WorkSchedulerTest, RedrawsArePacedWhileLongWorkRunsAndImmediateOtherwise)
{
    // No long work: what changed is shown at once, each time.
    {
        ScriptedWork idle;
        WorkScheduler scheduler = makeScheduler(idle);
        scheduler.viewsChanged();
        scheduler.viewsChanged();
        EXPECT_EQ(idle.redraws, 2);
    }
    // Every step of long work changes what is shown: the views are asked at most once per interval
    // (plus the first and the end), however many steps run.
    ScriptedWork work;
    work.shown.assign(200, true);
    work.duringStep = [](size_t) { QTest::qSleep(1); };
    WorkScheduler scheduler = makeScheduler(work);
    QElapsedTimer clock;
    clock.start();
    scheduler.requestWork();
    ASSERT_TRUE(runUntilIdle(scheduler, work));
    const qint64 elapsed = clock.elapsed();
    EXPECT_GE(work.redraws, 1);
    EXPECT_LE(work.redraws, 2 + elapsed / WorkScheduler::kRedrawIntervalMs)
        << work.redraws << " redraws in " << elapsed << " ms of " << work.budgets.size() << " steps";
    EXPECT_EQ(work.redrawAfterStep.back(), 200u) << "the end is shown";

    // A stroke's dabs are not paced: redrawNow asks at once even while long work runs.
    ScriptedWork busy;
    busy.shown.assign(200, false);
    WorkScheduler during = makeScheduler(busy);
    during.requestWork();
    ASSERT_TRUE(QTest::qWaitFor([&] { return during.longWorkRunning(); }, 20000));
    during.viewsChanged();
    const int paced = busy.redraws;
    during.redrawNow();
    EXPECT_EQ(busy.redraws, paced + 1);
    ASSERT_TRUE(runUntilIdle(during, busy));
}

TEST(WorkSchedulerTest, RedrawIntervalGrowsWithTheFramesCostWithinItsBounds)
{
    struct Case
    {
        int64_t costMs, intervalMs;
    };
    const Case cases[] = {
        {0, WorkScheduler::kRedrawIntervalMs},    {20, WorkScheduler::kRedrawIntervalMs},
        {100, 100 * WorkScheduler::kRedrawShare}, {450, 450 * WorkScheduler::kRedrawShare},
        {1000, WorkScheduler::kMostRedrawIntervalMs}, {60000, WorkScheduler::kMostRedrawIntervalMs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WorkScheduler::redrawIntervalMs(c.costMs), c.intervalMs) << "a frame of " << c.costMs << " ms";
}

// Long work whose steps each take kStepMs and change what is shown, with frames that cost `frameMs`
// on the scheduler's clock (drawn, as in the program, before the next step runs): the frames take at
// most their share of the time, at a steady rate, and the end is shown.
TEST(WorkSchedulerTest, PacedRedrawsKeepToTheirShareOfTheTimeWhateverAFrameCosts)
{
    constexpr int64_t kStepMs = 100;
    constexpr size_t kSteps = 150;
    for (const int64_t frameMs : {int64_t(5), int64_t(100), int64_t(450), int64_t(2000)}) {
        SCOPED_TRACE(testing::Message() << "frames of " << frameMs << " ms");
        int64_t clockMs = 1000;
        std::vector<int64_t> askedAt; // the clock when each redraw was asked for
        ScriptedWork work;
        work.shown.assign(kSteps, true);
        work.duringStep = [&](size_t) { clockMs += kStepMs; };
        WorkScheduler scheduler([&work](int64_t ns) { return work.step(ns); }, [](bool) { return kIdleNs; },
                                [&] {
                                    ++work.redraws;
                                    work.redrawAfterStep.push_back(work.budgets.size());
                                    askedAt.push_back(clockMs);
                                    clockMs += frameMs;
                                });
        test::SessionProbe::setPacingClock(scheduler, [&clockMs] { return clockMs; });
        scheduler.requestWork();
        ASSERT_TRUE(runUntilIdle(scheduler, work));
        ASSERT_GE(askedAt.size(), 2u);
        EXPECT_EQ(work.redrawAfterStep.back(), kSteps) << "the end is shown";
        const int64_t interval = WorkScheduler::redrawIntervalMs(frameMs);
        // Every paced redraw (all but the end's) waits its interval after the one before.
        for (size_t i = 1; i + 1 < askedAt.size(); ++i)
            EXPECT_GE(askedAt[i] - askedAt[i - 1], interval) << "redraw " << i;
        // And comes as soon as the step that ends the interval is done: a steady rate.
        for (size_t i = 1; i + 1 < askedAt.size(); ++i)
            EXPECT_LE(askedAt[i] - askedAt[i - 1], interval + kStepMs) << "redraw " << i;
        const int64_t total = clockMs - 1000;
        const int64_t framesMs = int64_t(askedAt.size()) * frameMs;
        // The share bound holds where the interval is not clamped to its most.
        if (frameMs * WorkScheduler::kRedrawShare <= WorkScheduler::kMostRedrawIntervalMs) {
            EXPECT_LE(framesMs - 2 * frameMs, total / WorkScheduler::kRedrawShare)
                << askedAt.size() << " frames in " << total << " ms";
        }
        EXPECT_EQ(scheduler.redrawCostMs(), frameMs) << "what a paced frame cost was measured";
    }
}

// A key posted while a step runs is handled before the frame that shows the step and before the
// next step: a step and a frame never run in one turn of the event loop, so that input waits for one
// of them at most (the frames of a large canvas on a software rasteriser cost as much as a step).
TEST(WorkSchedulerTest, InputPostedDuringAStepGoesBeforeTheFrameAndTheNextStep)
{
    struct Seen
    {
        size_t steps = 0;
        int redraws = 0;
    };
    struct KeyRecorder : QObject
    {
        std::vector<Seen> seen;
        const ScriptedWork* work = nullptr;
        bool event(QEvent* e) override
        {
            if (e->type() != QEvent::KeyPress)
                return QObject::event(e);
            seen.push_back({work->budgets.size(), work->redraws});
            return true;
        }
    };
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "every step changes what is shown" : "only the end is shown");
        ScriptedWork work;
        work.shown.assign(12, shown);
        KeyRecorder keys;
        keys.work = &work;
        std::vector<Seen> posted;
        int64_t clockMs = 1000;
        work.duringStep = [&](size_t index) {
            // Frames are paced at kRedrawIntervalMs: a step longer than that has one due after it.
            clockMs += WorkScheduler::kRedrawIntervalMs + 5;
            posted.push_back({index + 1, work.redraws});
            QCoreApplication::postEvent(&keys, new QKeyEvent(QEvent::KeyPress, Qt::Key_F35, Qt::NoModifier));
        };
        WorkScheduler scheduler = makeScheduler(work);
        test::SessionProbe::setPacingClock(scheduler, [&clockMs] { return clockMs; });
        scheduler.requestWork();
        ASSERT_TRUE(runUntilIdle(scheduler, work));
        ASSERT_EQ(keys.seen.size(), posted.size());
        for (size_t i = 0; i < posted.size(); ++i) {
            EXPECT_EQ(keys.seen[i].steps, posted[i].steps) << "key " << i << " waited for another step";
            EXPECT_EQ(keys.seen[i].redraws, posted[i].redraws) << "key " << i << " waited for a frame";
        }
        EXPECT_EQ(work.redrawAfterStep.back(), 12u) << "the end is shown";
        if (shown) {
            EXPECT_EQ(work.redraws, 12) << "a frame after each step, each ending a pacing interval";
        } else {
            EXPECT_EQ(work.redraws, 1);
        }
    }
}

// Work asked for during a step that says it is done (a landed map queues the next, a frame's end
// finds more) runs in a step of its own; a frame due after the step is still asked for before it.
TEST(WorkSchedulerTest, WorkAskedForDuringAStepWaitsForTheFrameDueAfterIt)
{
    struct Case
    {
        const char* what;
        std::vector<bool> more; // what each step says
        size_t askingStep;      // the step during which more work is asked for
    };
    const Case cases[] = {
        {"during long work", {true, false, false}, 1},
        {"at the end of long work", {true, false, true, false}, 1},
        {"in the first step", {false, true, false}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t clockMs = 1000;
        size_t steps = 0;
        std::vector<size_t> redrawAfterStep;
        WorkScheduler* self = nullptr;
        WorkScheduler scheduler(
            [&](int64_t) {
                const size_t index = steps++;
                // Each step ends a pacing interval, so that a frame is due after every one.
                clockMs += WorkScheduler::kRedrawIntervalMs + 5;
                if (index == c.askingStep)
                    self->requestWork();
                WorkScheduler::Step s;
                s.more = index < c.more.size() && c.more[index];
                s.shownChanged = true;
                return s;
            },
            [](bool) { return kIdleNs; }, [&] { redrawAfterStep.push_back(steps); });
        self = &scheduler;
        test::SessionProbe::setPacingClock(scheduler, [&clockMs] { return clockMs; });
        scheduler.requestWork();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return steps >= c.more.size() && !scheduler.workPending() && !scheduler.longWorkRunning(); }, 20000));
        EXPECT_EQ(steps, c.more.size());
        std::vector<size_t> expected;
        for (size_t i = 1; i <= c.more.size(); ++i)
            expected.push_back(i);
        EXPECT_EQ(redrawAfterStep, expected) << "a frame after each step, before the next";
    }
}

TEST(WorkSchedulerTest, InputPostedDuringAFrameGoesBeforeTheNextStep)
{
    // A view's frame is a posted event of low priority (a widget's update), drawn and shown some
    // time after it was asked for; a key pressed while it is drawn waits for it, but not also for
    // the step after it.
    struct Recorder : QObject
    {
        ScriptedWork* work = nullptr;
        std::vector<size_t> framesAfterStep, keysAfterStep;
        bool event(QEvent* e) override
        {
            if (e->type() == QEvent::KeyPress) {
                keysAfterStep.push_back(work->budgets.size());
                return true;
            }
            if (e->type() != QEvent::UpdateRequest)
                return QObject::event(e);
            framesAfterStep.push_back(work->budgets.size());
            QCoreApplication::postEvent(this, new QKeyEvent(QEvent::KeyPress, Qt::Key_F35, Qt::NoModifier));
            return true;
        }
    };
    ScriptedWork work;
    work.shown.assign(8, true);
    Recorder view;
    view.work = &work;
    int64_t clockMs = 1000;
    work.duringStep = [&](size_t) { clockMs += WorkScheduler::kRedrawIntervalMs + 5; };
    WorkScheduler scheduler([&work](int64_t ns) { return work.step(ns); },
                            [](bool active) { return active ? kActiveNs : kIdleNs; },
                            [&] {
                                ++work.redraws;
                                QCoreApplication::postEvent(&view, new QEvent(QEvent::UpdateRequest),
                                                            Qt::LowEventPriority);
                            });
    test::SessionProbe::setPacingClock(scheduler, [&clockMs] { return clockMs; });
    scheduler.requestWork();
    ASSERT_TRUE(runUntilIdle(scheduler, work));
    // The frame asked for at the end, then the key pressed in it.
    QCoreApplication::sendPostedEvents(&view);
    QCoreApplication::sendPostedEvents(&view);
    ASSERT_GE(view.framesAfterStep.size(), 2u);
    ASSERT_EQ(view.keysAfterStep.size(), view.framesAfterStep.size());
    for (size_t i = 0; i < view.framesAfterStep.size(); ++i)
        EXPECT_EQ(view.keysAfterStep[i], view.framesAfterStep[i]) << "the key pressed in frame " << i << " waited for a step";
}

TEST(WorkSchedulerTest, AChangeBeforeAPendingStepIsShownAfterIt)
{
    // An edit asks for work and marks the views changed: the frame waits for the step (here the
    // whole of the work), so that it shows the edit done rather than what was before it.
    ScriptedWork work;
    work.shown.assign(1, true);
    WorkScheduler scheduler = makeScheduler(work);
    scheduler.requestWork();
    scheduler.viewsChanged();
    EXPECT_EQ(work.redraws, 0) << "no frame before the step";
    ASSERT_TRUE(runUntilIdle(scheduler, work));
    EXPECT_EQ(work.redraws, 1);
    ASSERT_EQ(work.redrawAfterStep.size(), 1u);
    EXPECT_EQ(work.redrawAfterStep.front(), 1u);

    // With no step pending a change is shown at once.
    ScriptedWork none;
    WorkScheduler idle = makeScheduler(none);
    idle.viewsChanged();
    EXPECT_EQ(none.redraws, 1);
}

} // namespace
} // namespace tsln
