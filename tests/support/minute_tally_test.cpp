#include "support/minute_tally.h"

#include <gtest/gtest.h>

namespace {

TEST(MinuteTallyTest, WritesTheFirstInFullAndSumsUpTheRestBySummaryAndDistinctSource) {
    MinuteTally tally(2, 100);
    EXPECT_TRUE(tally.mayWriteInFull());
    EXPECT_TRUE(tally.mayWriteInFull());
    EXPECT_FALSE(tally.mayWriteInFull());
    tally.holdBack("polls", ": not allowed", 7);
    tally.holdBack("polls", ": not allowed", 7);
    tally.holdBack("polls", ": not allowed", 8);
    tally.holdBack("frames", ": not allowed", 7);

    const auto summaries = tally.summaries();
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(tally.lineOf("Refused", summaries[0]),
              "Refused 1 frames from 1 sources: not allowed");
    EXPECT_EQ(tally.lineOf("Refused", summaries[1]), "Refused 3 polls from 2 sources: not allowed");

    tally.startMinute();
    EXPECT_TRUE(tally.summaries().empty());
    EXPECT_TRUE(tally.mayWriteInFull());
}

TEST(MinuteTallyTest, PastTheSourcesItCountsTheCountReadsOrMore) {
    MinuteTally tally(0, 2);
    for (std::size_t source = 0; source < 5; ++source) {
        tally.holdBack("transmissions", " while others talked", source);
    }
    const auto summaries = tally.summaries();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(tally.lineOf("Held back", summaries[0]),
              "Held back 5 transmissions from 2 or more sources while others talked");
}

}  // namespace
