/*
 * Exercises a waiter that runs the event loop until a given signal arrives or a time limit passes,
 * returning true only for the signal. Timers act as both signal sources and clocks, and elapsed
 * times show which of the two ended a wait.
 */
#include "settings/signalwaiter.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

namespace signalwaiter_test_unit {

namespace
{

// A limit of -1 means no time-out. With no signal either, nothing could end the wait, so it
// returns false at once.
TEST(SignalWaiter, NothingToWaitForWithoutTimeOut)
{
    QSignalWaiter waiter(nullptr, nullptr);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(waiter.wait(-1));
    EXPECT_LT(t.elapsed(), 100);
}

TEST(SignalWaiter, TimeOutWithoutAPair)
{
    QSignalWaiter waiter(nullptr, nullptr);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(waiter.wait(60));
    // Slightly under 60 to allow for a timer that fires early.
    EXPECT_GE(t.elapsed(), 55);
}

TEST(SignalWaiter, SignalEndsTheWait)
{
    QTimer source;
    source.setSingleShot(true);
    QSignalWaiter waiter(&source, SIGNAL(timeout()));
    source.start(30);
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(waiter.wait(5000));
    // Well below the 5000 ms limit, so the signal must have ended the wait.
    EXPECT_LT(t.elapsed(), 2000);
}

TEST(SignalWaiter, ZeroTimeOutEndsFalse)
{
    QTimer source; // never started
    QSignalWaiter waiter(&source, SIGNAL(timeout()));
    EXPECT_FALSE(waiter.wait(0));
}

TEST(SignalWaiter, SignalBeatsAnExpiredTimerInTheSamePass)
{
    // Both events are due before the first processing pass: the caught flag
    // is tested first.
    QTimer source;
    source.setSingleShot(true);
    QSignalWaiter waiter(&source, SIGNAL(timeout()));
    source.start(0);
    EXPECT_TRUE(waiter.wait(0));
}

TEST(SignalWaiter, PairGivenToWaitWinsAndNullSignalFallsBack)
{
    QTimer stored, given;
    stored.setSingleShot(true);
    given.setSingleShot(true);
    QSignalWaiter waiter(&stored, SIGNAL(timeout()));
    given.start(20);
    // The stored timer is not running, so only the given pair can end this wait.
    EXPECT_TRUE(waiter.wait(2000, &given, SIGNAL(timeout())));

    // A sender without a signal: the stored pair is used.
    stored.start(20);
    EXPECT_TRUE(waiter.wait(2000, &given, nullptr));
}

TEST(SignalWaiter, EarlierTimeOutDoesNotCutALaterWaitShort)
{
    QTimer source;
    source.setSingleShot(true);
    QSignalWaiter waiter(&source, SIGNAL(timeout()));
    source.start(10);
    EXPECT_TRUE(waiter.wait(200)); // its 200 ms timer would still be pending
    // About 190 ms of the first limit remain here. If that timer still counted, it would end this
    // 400 ms wait early with false.
    source.start(400);
    EXPECT_TRUE(waiter.wait(2000));
}

} // namespace

} // namespace signalwaiter_test_unit
