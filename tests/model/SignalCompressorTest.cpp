/*
 * Checks how a compressor turns many start() requests into few triggered emissions, in both modes
 * and with a mode value outside them. A spy counts emissions right after the requests, before
 * control has returned to the event loop, and again once spy.wait or qWait has let timers run.
 * Throttle must emit at once and hold further requests for one trailing emission, while Debounce
 * must stay silent until the requests pause. The interval test reads the child QTimer directly
 * instead of measuring time.
 */
#include "model/SignalCompressor.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using tsln::SignalCompressor;

// Pins the numeric values at compile time, so reordering the enumerators breaks the build instead
// of silently changing what a plain integer means.
static_assert(int(SignalCompressor::Mode::Debounce) == 0 && int(SignalCompressor::Mode::Throttle) == 1);

// These run on the test binary's real event loop. Intervals are generous against the pauses of a
// loaded machine; the lower bounds allow for coarse timers firing a little early.

TEST(SignalCompressorTest, ThrottleEmitsAtOnceThenOneTrailingEmissionForABurst)
{
    SignalCompressor compressor(50, SignalCompressor::Mode::Throttle);
    QSignalSpy spy(&compressor, &SignalCompressor::triggered);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 10; ++i)
        compressor.start();
    EXPECT_EQ(spy.count(), 1); // the first request is emitted synchronously
    EXPECT_TRUE(compressor.isActive());

    ASSERT_TRUE(spy.wait(2000));
    EXPECT_EQ(spy.count(), 2);
    // The clock started before the first request, so a trailing emission sent before the 50 ms
    // window ended would be caught here.
    EXPECT_GE(clock.elapsed(), 45);

    // The trailing emission opened one more window, which closes without emitting.
    QTest::qWait(200);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_FALSE(compressor.isActive());
}

TEST(SignalCompressorTest, ThrottleSingleRequestEmitsExactlyOnce)
{
    SignalCompressor compressor(30, SignalCompressor::Mode::Throttle);
    QSignalSpy spy(&compressor, &SignalCompressor::triggered);
    compressor.start();
    EXPECT_EQ(spy.count(), 1);
    QTest::qWait(200);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(compressor.isActive());

    // With the window closed, the next request is again emitted at once.
    compressor.start();
    EXPECT_EQ(spy.count(), 2);
}

TEST(SignalCompressorTest, ThrottleStopDropsTheTrailingEmission)
{
    SignalCompressor compressor(40, SignalCompressor::Mode::Throttle);
    QSignalSpy spy(&compressor, &SignalCompressor::triggered);
    compressor.start();
    compressor.start(); // owed as a trailing emission
    compressor.stop();
    EXPECT_FALSE(compressor.isActive());
    QTest::qWait(200);
    EXPECT_EQ(spy.count(), 1);
}

TEST(SignalCompressorTest, ThrottleListenerRequestingFromItsSlotDoesNotRecurse)
{
    SignalCompressor compressor(40, SignalCompressor::Mode::Throttle);
    int emissions = 0;
    QObject::connect(&compressor, &SignalCompressor::triggered, [&] {
        // Only the first emission asks again; otherwise each window would owe another emission and
        // the count would never settle. That request arrives while the outer start() is still
        // running, so it must be held back: the count is 1 when start() returns and 2 after the
        // window.
        if (++emissions == 1)
            compressor.start();
    });
    QSignalSpy spy(&compressor, &SignalCompressor::triggered);
    compressor.start();
    EXPECT_EQ(emissions, 1);
    ASSERT_TRUE(spy.wait(2000));
    EXPECT_EQ(emissions, 2);
    QTest::qWait(150);
    EXPECT_EQ(emissions, 2);
}

TEST(SignalCompressorTest, DebounceWaitsForTheBurstToEnd)
{
    SignalCompressor compressor(300, SignalCompressor::Mode::Debounce);
    QSignalSpy spy(&compressor, &SignalCompressor::triggered);
    QElapsedTimer sinceLast;
    for (int i = 0; i < 10; ++i) {
        compressor.start();
        // Restarted with each request, so it ends up measuring from the tenth. If requests did not
        // restart the timer, the emission would come 300 ms after the first, only about 120 ms
        // after the last, and miss the 270 ms bound.
        sinceLast.start();
        QTest::qWait(20);
        EXPECT_EQ(spy.count(), 0) << "emitted during the burst at request " << i;
    }
    ASSERT_TRUE(spy.wait(3000));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_GE(sinceLast.elapsed(), 270);
    QTest::qWait(350);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(compressor.isActive());
}

TEST(SignalCompressorTest, DebounceStopCancelsTheEmission)
{
    SignalCompressor compressor(30, SignalCompressor::Mode::Debounce);
    QSignalSpy spy(&compressor, &SignalCompressor::triggered);
    compressor.start();
    EXPECT_EQ(spy.count(), 0);
    compressor.stop();
    QTest::qWait(150);
    EXPECT_EQ(spy.count(), 0);
    compressor.start();
    ASSERT_TRUE(spy.wait(2000));
    EXPECT_EQ(spy.count(), 1);
}

TEST(SignalCompressorTest, IntervalIsNeverBelowOneMillisecond)
{
    struct Case
    {
        int requested;
        int expected;
    };
    for (const Case c : {Case{0, 1}, Case{-20, 1}, Case{1, 1}, Case{37, 37}}) {
        SCOPED_TRACE(c.requested);
        SignalCompressor built(c.requested, SignalCompressor::Mode::Debounce);
        // findChild works only while the timer is a QObject child of the compressor; otherwise it
        // returns null and the test crashes here.
        EXPECT_EQ(built.findChild<QTimer*>()->interval(), c.expected);
        EXPECT_TRUE(built.findChild<QTimer*>()->isSingleShot());

        SignalCompressor changed(500, SignalCompressor::Mode::Throttle);
        changed.setInterval(c.requested);
        EXPECT_EQ(changed.findChild<QTimer*>()->interval(), c.expected);
    }
}

TEST(SignalCompressorTest, UnknownModeNeitherEmitsNorStartsTheTimer)
{
    SignalCompressor compressor(10, static_cast<SignalCompressor::Mode>(7));
    QSignalSpy spy(&compressor, &SignalCompressor::triggered);
    compressor.start();
    // The first request would expose a fallback to Throttle by emitting, and either one would
    // expose a fallback to Debounce by leaving the timer active.
    compressor.start();
    EXPECT_FALSE(compressor.isActive());
    QTest::qWait(60);
    EXPECT_EQ(spy.count(), 0);
}
