#include <gtest/gtest.h>

#include <cstdint>

#include "federation/cluster_bridge.h"

namespace {

// The waits between rounds of reconnecting: short at first, never long enough that a node
// stays deaf for half a second after the server is back, and spread a little at random.
TEST(ReconnectDelayTest, StartsShortDoublesAndStaysUnderHalfASecond) {
    const struct {
        int attempts;
        double random;
        int64_t delayMs;
    } cases[] = {
        {0, 0.0, 100}, {0, 1.0, 75},   {1, 0.0, 200},  {2, 0.0, 400},
        {3, 0.5, 350}, {40, 0.0, 400}, {40, 1.0, 300}, {-1, 0.0, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClusterBridge::reconnectDelayMs(c.attempts, c.random), c.delayMs)
            << c.attempts << " attempts, " << c.random;
    }
}

}  // namespace
