#include "relay/take_times.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The first time stands in the record and the others in a list of their own: adding past the
// limit and forgetting by age must keep the newest, oldest first, across both.
TEST(TakeTimesTest, KeepsTheNewestWithinTheLimitAndForgetsByAge) {
    struct Case {
        std::vector<uint64_t> added;
        std::size_t most;
        uint64_t nowMs;  // then the times more than 1000 ms before it go; 0: none
        std::size_t size;
        uint64_t latest;
    };
    for (const Case& c : {
             Case{{100}, 3, 0, 1, 100},
             Case{{100, 200, 300}, 3, 0, 3, 300},
             Case{{100, 200, 300, 400, 500}, 3, 0, 3, 500},
             Case{{100, 200, 300}, 1, 0, 1, 300},
             Case{{100, 200, 300}, 0, 0, 1, 300},
             Case{{100, 200, 1500}, 3, 1600, 1, 1500},
             Case{{100, 200, 300, 400}, 3, 1250, 2, 400},
         }) {
        TakeTimes times;
        for (const uint64_t at : c.added) {
            times.add(at, c.most);
        }
        if (c.nowMs != 0) {
            times.forgetOlderThan(1000, c.nowMs);
        }
        ASSERT_EQ(times.size(), c.size) << c.added.size() << " added, " << c.most << " kept";
        EXPECT_EQ(times.latest(), c.latest) << c.added.size() << " added, " << c.most << " kept";
    }
}

TEST(TakeTimesTest, ARecordWhoseTakesAreAllForgottenIsEmptyAndStartsAgain) {
    TakeTimes times;
    EXPECT_TRUE(times.empty());
    times.add(100, 5);
    times.add(200, 5);
    times.forgetOlderThan(1000, 5000);
    EXPECT_TRUE(times.empty());
    EXPECT_EQ(times.size(), 0u);
    times.add(6000, 5);
    EXPECT_EQ(times.size(), 1u);
    EXPECT_EQ(times.latest(), 6000u);
}

}  // namespace
