// Proves the CPU harness: tests run inside a Qt application with a working event loop,
// which the timer-driven model code (signal compression, debounced saves) relies on.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

TEST(EventLoopHarnessTest, SingleShotTimerFiresOnTheRunningLoop)
{
    ASSERT_NE(QCoreApplication::instance(), nullptr);
    QTimer timer;
    timer.setSingleShot(true);
    QSignalSpy spy(&timer, &QTimer::timeout);
    QElapsedTimer clock;
    clock.start();
    timer.start(20);
    ASSERT_TRUE(spy.wait(2000));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_GE(clock.elapsed(), 15);
}
