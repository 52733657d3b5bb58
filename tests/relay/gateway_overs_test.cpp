#include "relay/gateway_overs.h"

#include <gtest/gtest.h>

namespace {

TEST(GatewayOversTest, SumsASourcesLastTenOversAndForgetsItWhenItLeaves) {
    GatewayOvers overs;
    const SourceKey gateway = Endpoint::ipv4(0x0100007F, 42000);
    EXPECT_EQ(overs.of(gateway), nullptr);
    for (int over = 0; over < 12; ++over) {
        overs.ended(gateway, OverQuality{20, 20, over < 2 ? 10u : 1u, 0, 0, 0, 4.0 * over});
    }
    const auto summary = overs.of(gateway);
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->overs, 10u);
    EXPECT_EQ(summary->expected, 200u);
    EXPECT_EQ(summary->lost, 10u) << "the two first overs, of 10 lost each, fell out";
    EXPECT_DOUBLE_EQ(summary->jitterMs, 4.0 * (2 + 11) / 2);
    const auto before = overs.of(gateway);
    EXPECT_EQ(overs.of(gateway), before) << "shared until the next over ends";
    overs.forget(gateway);
    EXPECT_EQ(overs.of(gateway), nullptr);
}

}  // namespace
