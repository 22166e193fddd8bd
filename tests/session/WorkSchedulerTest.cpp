// The document's work run from the event loop against a scripted list of steps: the scheduler runs a
// step per turn of the loop while work is left, sizes each by whether the user acts, and asks the
// views for a frame only when what they show changed (paced while long work runs) and once at the end.
#include "session/WorkScheduler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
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

} // namespace
} // namespace tsln
