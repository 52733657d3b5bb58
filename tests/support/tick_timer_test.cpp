#include "support/tick_timer.h"

#include <gtest/gtest.h>

#include "support/elapsed_clock.h"

namespace {

TEST(TickTimerTest, AStoppedTimerNeitherCountsNorExpires) {
    TickTimer timer(1000, 60);
    timer.advance(100000);
    EXPECT_FALSE(timer.isRunning());
    EXPECT_FALSE(timer.expired());
    EXPECT_EQ(timer.elapsedSeconds(), 0u);
    EXPECT_EQ(timer.timeoutSeconds(), 60u);
}

TEST(TickTimerTest, ExpiresExactlyAtTheStoredTimeout) {
    struct Case {
        uint32_t seconds;
        uint32_t milliseconds;
        uint32_t expiresAfter;
        uint32_t timeoutSeconds;
    };
    for (const Case c : {Case{60, 0, 60000, 60}, Case{1, 500, 1500, 1}, Case{5, 0, 5000, 5},
                         Case{120, 0, 120000, 120}}) {
        TickTimer timer(1000, c.seconds, c.milliseconds);
        timer.start();
        EXPECT_TRUE(timer.isRunning());
        timer.advance(c.expiresAfter - 1);
        EXPECT_FALSE(timer.expired()) << c.expiresAfter;
        timer.advance(1);
        EXPECT_TRUE(timer.expired()) << c.expiresAfter;
        EXPECT_EQ(timer.timeoutSeconds(), c.timeoutSeconds);
    }
}

TEST(TickTimerTest, ElapsedSecondsAreWholeSecondsSinceTheStart) {
    TickTimer timer(1000, 60);
    timer.start();
    EXPECT_EQ(timer.elapsedSeconds(), 0u);
    timer.advance(999);
    EXPECT_EQ(timer.elapsedSeconds(), 0u);
    timer.advance(1);
    EXPECT_EQ(timer.elapsedSeconds(), 1u);
    timer.advance(58999);
    EXPECT_EQ(timer.elapsedSeconds(), 59u);
    timer.advance(1001);
    EXPECT_TRUE(timer.expired());
    EXPECT_EQ(timer.elapsedSeconds(), 61u) << "an expired timer keeps counting";
}

TEST(TickTimerTest, StartingAgainBeginsAfreshEvenWhenExpired) {
    TickTimer timer(1000, 1, 500);
    timer.start();
    timer.advance(5000);
    ASSERT_TRUE(timer.expired());
    timer.start();
    EXPECT_FALSE(timer.expired());
    EXPECT_EQ(timer.elapsedSeconds(), 0u);
    timer.advance(0);
    EXPECT_FALSE(timer.expired());
    timer.stop();
    EXPECT_FALSE(timer.isRunning());
}

TEST(TickTimerTest, ATimeoutOfZeroNeverRuns) {
    // One tick per second for 2^32 - 1 seconds stores 2^32, which wraps to a timeout of 0.
    TickTimer timer(1, 0xFFFFFFFFu);
    timer.start();
    timer.advance(10);
    EXPECT_FALSE(timer.isRunning());
    EXPECT_FALSE(timer.expired());
    EXPECT_EQ(timer.timeoutSeconds(), 0u);
}

TEST(ElapsedClockTest, CountsWholeMillisecondsSinceTheRestart) {
    ElapsedClock clock;
    clock.restart();
    const int64_t first = clock.elapsedMs();
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 1000);
    EXPECT_GE(clock.elapsedMs(), first) << "reading leaves the start as it was";
}

}  // namespace
