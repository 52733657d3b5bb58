#include "support/tick_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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
    // The 1.5 second case expires after 1500 ticks, yet timeoutSeconds reports 1, since the
    // fraction is dropped. The other cases are whole seconds.
    for (const Case c : {Case{60, 0, 60000, 60}, Case{1, 500, 1500, 1}, Case{5, 0, 5000, 5},
                         Case{120, 0, 120000, 120}}) {
        TickTimer timer(1000, c.seconds, c.milliseconds);
        timer.start();
        EXPECT_TRUE(timer.isRunning());
        // Stopping one tick short and then adding a single tick pins the expiry to the exact tick.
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
    // The ticks now add up to 59999, one short of the timeout and still 59 whole seconds; the next
    // 1001 make 61000.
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
    // Advancing by nothing must not bring back the expiry that the second start cleared.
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

// A counter in nanoseconds that the test moves by hand.
int64_t chosenCount = 0;
int64_t chosenCounter() {
    return chosenCount;
}
constexpr int64_t NS_PER_SECOND = 1'000'000'000;

TEST(ElapsedClockTest, CountsWholeMillisecondsSinceTheRestart) {
    chosenCount = 5 * NS_PER_SECOND;
    ElapsedClock clock(chosenCounter, NS_PER_SECOND);
    chosenCount += 7'900'000;
    clock.restart();
    EXPECT_EQ(clock.elapsedMs(), 0) << "the restart is the origin";
    chosenCount += 1'999'999;
    EXPECT_EQ(clock.elapsedMs(), 1) << "truncated";
    chosenCount += 1;
    EXPECT_EQ(clock.elapsedMs(), 2);
    EXPECT_EQ(clock.elapsedMs(), 2) << "reading leaves the start as it was";
}

TEST(ElapsedClockTest, TheSteadyCounterCountsFromItsRestart) {
    ElapsedClock clock;
    clock.restart();
    const int64_t first = clock.elapsedMs();
    EXPECT_LT(first, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(clock.elapsedMs(), first + 20) << "the steady counter moves with real time";
}

TEST(ElapsedClockTest, PassesShorterThanAMillisecondAddUpToTheTimeThatPassed) {
    struct Case {
        int64_t passNs;
        int passes;
    };
    // At 400,000 ns a pass, rounding each pass down on its own would count 0 ms, though 25,000
    // passes last 10,000 ms. At 1,300,000 ns it would count 7777 instead of 10110.
    for (const Case c : {Case{400'000, 25'000}, Case{600'000, 10'000}, Case{999'999, 3'000},
                         Case{1'300'000, 7'777}}) {
        // The count starts away from zero and off a whole millisecond, so the clock has to measure
        // from its own start.
        chosenCount = 123'456'789;
        ElapsedClock clock(chosenCounter, NS_PER_SECOND);
        uint64_t counted = 0;
        for (int i = 0; i < c.passes; ++i) {
            chosenCount += c.passNs;
            counted += clock.takeMs();
        }
        const int64_t passedMs = c.passNs * c.passes / 1'000'000;
        EXPECT_EQ(counted, static_cast<uint64_t>(passedMs)) << c.passNs << " ns a pass";
    }
}

TEST(ElapsedClockTest, TakingHandsOutEachMillisecondOnceAndRestartBeginsAfresh) {
    chosenCount = 0;
    ElapsedClock clock(chosenCounter, NS_PER_SECOND);
    chosenCount = 2'500'000;
    EXPECT_EQ(clock.takeMs(), 2u);
    EXPECT_EQ(clock.takeMs(), 0u) << "the half millisecond waits for the next";
    chosenCount = 3'000'000;
    // The half millisecond left from the first take and the new half make one. The three takes
    // give 2 + 0 + 1, which agrees with elapsedMs.
    EXPECT_EQ(clock.takeMs(), 1u);
    EXPECT_EQ(clock.elapsedMs(), 3) << "elapsedMs counts from the origin and changes nothing";
    clock.restart();
    chosenCount = 3'900'000;
    // Only 0.9 ms have passed since the restart, so there is no whole millisecond to take.
    EXPECT_EQ(clock.takeMs(), 0u);
}

TEST(ElapsedClockTest, ALongStopNeitherOverflowsNorWrapsTheMilliseconds) {
    chosenCount = 0;
    ElapsedClock clock(chosenCounter, NS_PER_SECOND);
    // 200 days: counts * 1000 would overflow 64 bits.
    chosenCount = 200LL * 86'400 * NS_PER_SECOND + 7'000'000;
    EXPECT_EQ(clock.elapsedMs(), 200LL * 86'400'000 + 7);
    // 17,280,000,007 ms do not fit into 32 bits. Wrapped, they would read as 100,130,823, so the
    // result stops at the largest value instead.
    EXPECT_EQ(clock.takeMs(), UINT32_MAX) << "one pass counts at most what 32 bits hold";
}

}  // namespace
