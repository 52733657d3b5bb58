#include "policy/rate_limits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/helpers/log_capture.h"

namespace {

using ::testing::ElementsAre;

const Endpoint SOURCE = Endpoint::ipv4(0x0100007F, 40001);

// A burst over the limit is said at its first drop, and the drops after it are said when its
// minute is over, even when the source fell silent and would otherwise be forgotten.
TEST(RateLimitsTest, EveryDropOfABurstIsCountedInTheMinuteItHappened) {
    const LogCapture log;
    RateLimits limits(50, 0, 0);
    uint32_t dropped = 0;
    // 200 datagrams in 400 ms: 100 saved up, 19 more earned meanwhile.
    for (uint64_t at = 0; at < 400; at += 2) {
        dropped += limits.admitDatagram(SOURCE, at) == RateLimits::Verdict::Admit ? 0u : 1u;
    }
    ASSERT_EQ(dropped, 81u);
    for (uint64_t at = 5000; at <= 65000; at += 5000) {
        limits.prune(at);
    }
    EXPECT_THAT(log.messages(),
                ElementsAre("Dropping datagrams from 127.0.0.1:40001 over its rate limit (1 "
                            "dropped in the last 60 s)",
                            "Dropping datagrams from 127.0.0.1:40001 over its rate limit (80 "
                            "dropped in 0.2 s, the last 64.6 s ago)"))
        << "a minute later, the time the drops fell in";
    limits.prune(130000);
    EXPECT_EQ(log.messages().size(), 2u) << "a minute without drops says nothing";
}

}  // namespace
