#include "status/client_addresses.h"

#include <gtest/gtest.h>

namespace {

platform::IpAddress address(const char* text) {
    return *platform::ipAddressFromText(text);
}

ClientAddresses boundTwo() {
    return ClientAddresses(2, *ClientAddresses::proxiesFromText("127.0.0.5, 192.0.2.0/24"));
}

TEST(ClientAddressesTest, AnAddressHoldsTheBoundAndAProxyIsNotBounded) {
    ClientAddresses addresses = boundTwo();
    ClientAddresses::Connection first;
    ClientAddresses::Connection second;
    addresses.connected(first, address("203.0.113.1"));
    EXPECT_TRUE(addresses.mayConnect(address("203.0.113.1")));
    addresses.connected(second, address("203.0.113.1"));
    EXPECT_FALSE(addresses.mayConnect(address("203.0.113.1")));
    EXPECT_TRUE(addresses.mayConnect(address("203.0.113.2")));
    addresses.uncount(second);
    EXPECT_TRUE(addresses.mayConnect(address("203.0.113.1"))) << "a stream or a close frees it";
    addresses.uncount(second);
    EXPECT_EQ(addresses.countOf(address("203.0.113.1")), 1U) << "only once";

    std::vector<ClientAddresses::Connection> proxied(5);
    for (ClientAddresses::Connection& connection : proxied) {
        addresses.connected(connection, address("127.0.0.5"));
    }
    EXPECT_TRUE(addresses.mayConnect(address("127.0.0.5")));
    EXPECT_EQ(addresses.countOf(address("127.0.0.5")), 0U);
}

// One host usually holds a whole /64: its addresses count as one client, IPv4 ones each alone.
TEST(ClientAddressesTest, AnIpv6ClientCountsByItsNetwork) {
    ClientAddresses addresses = boundTwo();
    std::vector<ClientAddresses::Connection> connections(3);
    addresses.connected(connections[0], address("2001:db8:1:2::10"));
    addresses.connected(connections[1], address("2001:db8:1:2:ffff::1"));
    EXPECT_FALSE(addresses.mayConnect(address("2001:db8:1:2::99"))) << "the same /64";
    EXPECT_TRUE(addresses.mayConnect(address("2001:db8:1:3::10"))) << "another /64";
    EXPECT_EQ(addresses.countOf(address("2001:db8:1:2::1")), 2U);
    addresses.connected(connections[2], address("203.0.113.1"));
    EXPECT_EQ(addresses.countOf(address("203.0.113.2")), 0U);
}

TEST(ClientAddressesTest, AProxiedRequestCountsAgainstTheClientItsHeaderNames) {
    struct Case {
        const char* forwardedFor;
        const char* client;
    };
    for (const Case& c : {
             Case{"198.51.100.7", "198.51.100.7"},
             Case{"198.51.100.8, 198.51.100.7", "198.51.100.7"},
             Case{"198.51.100.7, 192.0.2.9", "198.51.100.7"},
             Case{"198.51.100.7,192.0.2.9 127.0.0.5", "198.51.100.7"},
             Case{"[2001:db8::1]", "2001:db8::1"},
             Case{nullptr, "127.0.0.5"},
             Case{"unknown", "127.0.0.5"},
             Case{"192.0.2.1", "127.0.0.5"},
             Case{"", "127.0.0.5"},
         }) {
        ClientAddresses addresses = boundTwo();
        ClientAddresses::Connection connection;
        addresses.connected(connection, address("127.0.0.5"));
        const std::string name = c.forwardedFor != nullptr ? c.forwardedFor : "no header";
        EXPECT_TRUE(addresses.requested(connection, c.forwardedFor)) << name;
        EXPECT_EQ(addresses.countOf(address(c.client)), 1U) << name;
    }
}

TEST(ClientAddressesTest, AClientBehindTheProxyHoldsTheBoundAndARequestOfAnotherMovesIt) {
    ClientAddresses addresses = boundTwo();
    std::vector<ClientAddresses::Connection> connections(3);
    for (ClientAddresses::Connection& connection : connections) {
        addresses.connected(connection, address("127.0.0.5"));
    }
    EXPECT_TRUE(addresses.requested(connections[0], "198.51.100.7"));
    EXPECT_TRUE(addresses.requested(connections[1], "198.51.100.7"));
    EXPECT_FALSE(addresses.requested(connections[2], "198.51.100.7"));
    EXPECT_TRUE(addresses.requested(connections[1], "198.51.100.7")) << "a second request";
    EXPECT_TRUE(addresses.requested(connections[1], "198.51.100.8"));
    EXPECT_EQ(addresses.countOf(address("198.51.100.7")), 1U);
    EXPECT_TRUE(addresses.requested(connections[2], "198.51.100.7"));

    ClientAddresses::Connection direct;
    addresses.connected(direct, address("203.0.113.1"));
    EXPECT_TRUE(addresses.requested(direct, "198.51.100.7")) << "only a proxy names a client";
    EXPECT_EQ(addresses.countOf(address("203.0.113.1")), 1U);
}

TEST(ClientAddressesTest, TrustedProxiesAreAddressesOrBlocks) {
    EXPECT_TRUE(ClientAddresses::proxiesFromText(""));
    EXPECT_EQ(ClientAddresses::proxiesFromText("127.0.0.1, ::1 10.0.0.0/8")->size(), 3U);
    for (const char* bad : {"proxy.example", "10.0.0.0/33", "127.0.0.1, nginx"}) {
        EXPECT_FALSE(ClientAddresses::proxiesFromText(bad)) << bad;
    }
}

}  // namespace
