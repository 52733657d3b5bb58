#include "network/source_key.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace {

TEST(SourceKeyTest, AnEndpointIsItsOwnKeyAndANodesKeysAreNoEndpoint) {
    const Endpoint station = Endpoint::ipv4(0x0100007F, 42000);
    const SourceKey stationKey = station;
    EXPECT_EQ(stationKey.endpoint(), station);
    EXPECT_EQ(SourceKeyHash{}(stationKey), EndpointHash{}(station));

    const SourceKey node = SourceKey::node(1);
    const SourceKey talker = node.talker(7);
    EXPECT_FALSE(node.endpoint());
    EXPECT_FALSE(talker.endpoint());
    // No endpoint's key is a node's, whatever its address and port: the kind lies past them.
    Endpoint alike;
    alike.address[0] = 1;
    for (const uint32_t port : {0u, 1u, 65535u}) {
        alike.port = port;
        EXPECT_NE(SourceKey(alike), node) << port;
    }

    const std::unordered_set<SourceKey, SourceKeyHash> distinct = {
        node, SourceKey::node(2), talker, node.talker(8), SourceKey::node(2).talker(7), station};
    EXPECT_EQ(distinct.size(), 6u);
}

}  // namespace
