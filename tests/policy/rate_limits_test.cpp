#include "policy/rate_limits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

const Endpoint SOURCE = Endpoint::ipv4(0x0100007F, 40001);

// A burst over the limit is said at its first drop, and the drops after it are said when its
// minute is over, even when the source fell silent and would otherwise be forgotten.
TEST(RateLimitsTest, EveryDropOfABurstIsCountedInTheMinuteItHappened) {
    RateLimits limits({50, 0, 0});
    uint32_t dropped = 0;
    // 200 datagrams in 400 ms: 100 saved up, 19 more earned meanwhile.
    for (uint64_t at = 0; at < 400; at += 2) {
        dropped += limits.admitDatagram(SOURCE, at) == RateLimits::Verdict::Admit ? 0u : 1u;
    }
    ASSERT_EQ(dropped, 81u);
    auto warnings = limits.takeWarnings();
    ASSERT_EQ(warnings.size(), 1u) << "said at its first drop";
    EXPECT_TRUE(warnings[0].atDrop);
    EXPECT_EQ(warnings[0].source, SOURCE);
    EXPECT_STREQ(warnings[0].what, "datagrams");
    EXPECT_EQ(warnings[0].dropped, 1u);
    for (uint64_t at = 5000; at <= 65000; at += 5000) {
        limits.prune(at);
    }
    warnings = limits.takeWarnings();
    ASSERT_EQ(warnings.size(), 1u) << "a minute later, the rest of the burst";
    EXPECT_FALSE(warnings[0].atDrop);
    EXPECT_EQ(warnings[0].dropped, 80u);
    EXPECT_EQ(warnings[0].spanMs, 174u) << "the time the drops fell in";
    EXPECT_EQ(warnings[0].agoMs, 64602u) << "and how long ago the last";
    limits.prune(130000);
    EXPECT_TRUE(limits.takeWarnings().empty()) << "a minute without drops says nothing";
}

}  // namespace
