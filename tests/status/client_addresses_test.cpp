#include "status/client_addresses.h"

#include <gtest/gtest.h>

namespace {

using Clock = ClientAddresses::Clock;
using Turn = ClientAddresses::Turn;

// The text must be a valid address, since the result is dereferenced without a check.
platform::IpAddress address(const char* text) {
    return *platform::ipAddressFromText(text);
}

constexpr uint32_t PROXY_HEADS = 3;

ClientAddresses boundTwo() {
    return ClientAddresses(2, *ClientAddresses::proxiesFromText("127.0.0.5, 192.0.2.0/24"), 64,
                           PROXY_HEADS);
}

// A whole head on `connection`, parked by the server when it must wait.
Turn request(ClientAddresses& addresses, ClientAddresses::Connection& connection,
             const char* forwardedFor = nullptr, Clock::time_point at = Clock::now()) {
    const Turn turn = addresses.requested(connection, forwardedFor, at).turn;
    if (turn == Turn::Wait) {
        addresses.parked(connection);
    }
    return turn;
}

// Two places, then 64 waiting places whose heads are read; beyond them nothing is accepted.
TEST(ClientAddressesTest, AnAddressHoldsItsPlacesAndWaitsBesideThemUpToTheQueue) {
    ClientAddresses addresses = boundTwo();
    const platform::IpAddress client = address("203.0.113.1");
    std::vector<ClientAddresses::Connection> connections(2 + ClientAddresses::WAITING_PER_ADDRESS);
    for (ClientAddresses::Connection& connection : connections) {
        ASSERT_TRUE(addresses.mayConnect(client));
        addresses.connected(connection, client);
    }
    EXPECT_FALSE(addresses.mayConnect(client));
    EXPECT_TRUE(addresses.mayConnect(address("203.0.113.2"))) << "another address";

    EXPECT_EQ(request(addresses, connections[0]), Turn::Now);
    EXPECT_EQ(request(addresses, connections[5]), Turn::Wait);
    EXPECT_EQ(request(addresses, connections[3]), Turn::Wait);
    EXPECT_EQ(addresses.uncount(connections[1]), &connections[5]) << "the first to wait";
    EXPECT_EQ(addresses.uncount(connections[0]), &connections[3]);
    EXPECT_EQ(addresses.uncount(connections[0]), nullptr) << "only once";
    EXPECT_EQ(request(addresses, connections[5]), Turn::Now) << "it holds its place now";
    EXPECT_EQ(request(addresses, connections[4]), Turn::Wait);
    EXPECT_EQ(addresses.countOf(client), connections.size() - 2);
    EXPECT_TRUE(addresses.mayConnect(client));
}

// An answered connection that waits idle for its next request holds its place only until one
// of its client would wait: then, or when it is answered while one waits, the place moves.
TEST(ClientAddressesTest, AnIdleConnectionGivesItsPlaceToOneThatWaits) {
    ClientAddresses addresses = boundTwo();
    const platform::IpAddress client = address("203.0.113.1");
    std::vector<ClientAddresses::Connection> connections(3);
    for (ClientAddresses::Connection& connection : connections) {
        addresses.connected(connection, client);
    }
    EXPECT_EQ(request(addresses, connections[0]), Turn::Now);
    EXPECT_EQ(addresses.answered(connections[0]), nullptr) << "no one waits: it stays, idle";
    EXPECT_EQ(request(addresses, connections[0]), Turn::Now) << "its own next request";
    EXPECT_EQ(addresses.answered(connections[0]), nullptr);
    EXPECT_EQ(request(addresses, connections[2]), Turn::Now) << "the idle one gave its place up";
    EXPECT_EQ(request(addresses, connections[0]), Turn::Wait) << "and its next request waits";
    EXPECT_EQ(addresses.answered(connections[2]), &connections[0]) << "one waits: it goes on";
    EXPECT_EQ(request(addresses, connections[2]), Turn::Wait);
    EXPECT_EQ(addresses.uncount(connections[1]), &connections[2]);
    EXPECT_EQ(addresses.countOf(client), 2U) << "the two left, both placed";
}

TEST(ClientAddressesTest, AWaitEndsOverdueAfterItsLimitAndEveryWaitEndsWhenTheServerStops) {
    ClientAddresses addresses = boundTwo();
    const platform::IpAddress client = address("203.0.113.1");
    std::vector<ClientAddresses::Connection> connections(5);
    for (ClientAddresses::Connection& connection : connections) {
        addresses.connected(connection, client);
    }
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(request(addresses, connections[2], nullptr, start), Turn::Wait);
    EXPECT_EQ(request(addresses, connections[3], nullptr, start + std::chrono::seconds(3)),
              Turn::Wait);
    EXPECT_EQ(addresses.requested(connections[4], nullptr, start).turn, Turn::Wait)
        << "not parked yet";
    EXPECT_TRUE(addresses.takeOverdue(start + std::chrono::seconds(9)).empty());
    const auto overdue = addresses.takeOverdue(start + ClientAddresses::WAIT_LIMIT);
    ASSERT_EQ(overdue.size(), 1U);
    EXPECT_EQ(overdue[0], &connections[2]);
    EXPECT_TRUE(connections[2].overdue);
    EXPECT_FALSE(connections[3].overdue);

    const auto atStop = addresses.takeAllForStop();
    ASSERT_EQ(atStop.size(), 1U) << "only a parked one is resumed by another thread";
    EXPECT_EQ(atStop[0], &connections[3]);
    EXPECT_FALSE(addresses.parked(connections[4])) << "the server resumes it itself";
    EXPECT_TRUE(connections[4].overdue);
    for (ClientAddresses::Connection& connection : connections) {
        addresses.uncount(connection);
    }
    EXPECT_EQ(addresses.countOf(client), 0U);
}

// A proxy's unfinished heads count against it, a bound of their own; each request counts
// against the client it names, who waits and then is refused as one address would be.
TEST(ClientAddressesTest, AProxysHeadsCountAgainstItAndItsRequestsAgainstTheirClients) {
    ClientAddresses addresses = boundTwo();
    const platform::IpAddress proxy = address("127.0.0.5");
    std::vector<ClientAddresses::Connection> heads(PROXY_HEADS);
    for (ClientAddresses::Connection& connection : heads) {
        ASSERT_TRUE(addresses.mayConnect(proxy));
        addresses.connected(connection, proxy);
    }
    EXPECT_FALSE(addresses.mayConnect(proxy)) << "three unfinished heads";
    EXPECT_EQ(request(addresses, heads[0], "198.51.100.7"), Turn::Now);
    EXPECT_TRUE(addresses.mayConnect(proxy)) << "a whole head counts against its client";
    EXPECT_EQ(addresses.countOf(address("198.51.100.7")), 1U);

    std::vector<ClientAddresses::Connection> more(2 + ClientAddresses::WAITING_PER_ADDRESS);
    std::size_t waiting = 0;
    std::size_t refused = 0;
    for (ClientAddresses::Connection& connection : more) {
        addresses.connected(connection, proxy);
        const Turn turn = request(addresses, connection, "198.51.100.7");
        waiting += turn == Turn::Wait ? 1 : 0;
        refused += turn == Turn::Refused ? 1 : 0;
    }
    EXPECT_EQ(waiting, ClientAddresses::WAITING_PER_ADDRESS);
    EXPECT_EQ(refused, 1U);
    EXPECT_EQ(request(addresses, heads[1], "198.51.100.8"), Turn::Now) << "another client";
    EXPECT_EQ(addresses.uncount(heads[0]), &more[1]) << "the first of the client's queue";

    ClientAddresses::Connection direct;
    addresses.connected(direct, address("203.0.113.1"));
    EXPECT_EQ(request(addresses, direct, "198.51.100.7"), Turn::Now)
        << "only a proxy names a client";
    EXPECT_EQ(addresses.countOf(address("203.0.113.1")), 1U);
}

// One host usually holds a whole /64: its addresses count as one client, IPv4 ones each alone.
TEST(ClientAddressesTest, AnIpv6ClientCountsByItsNetwork) {
    ClientAddresses addresses = boundTwo();
    std::vector<ClientAddresses::Connection> connections(3);
    addresses.connected(connections[0], address("2001:db8:1:2::10"));
    addresses.connected(connections[1], address("2001:db8:1:2:ffff::1"));
    addresses.connected(connections[2], address("2001:db8:1:2::99"));
    EXPECT_EQ(request(addresses, connections[2]), Turn::Wait) << "the same /64";
    EXPECT_EQ(addresses.countOf(address("2001:db8:1:2::1")), 3U);
    EXPECT_EQ(addresses.countOf(address("2001:db8:1:3::1")), 0U) << "another /64";
    ClientAddresses::Connection ipv4;
    addresses.connected(ipv4, address("203.0.113.1"));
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
        EXPECT_EQ(request(addresses, connection, c.forwardedFor), Turn::Now) << name;
        EXPECT_EQ(addresses.countOf(address(c.client)), 1U) << name;
    }
}

TEST(ClientAddressesTest, TrustedProxiesAreAddressesOrBlocks) {
    EXPECT_TRUE(ClientAddresses::proxiesFromText(""));
    EXPECT_EQ(ClientAddresses::proxiesFromText("127.0.0.1, ::1 10.0.0.0/8")->size(), 3U);
    // One bad entry fails the whole list, as "nginx" does after a valid address; /33 is longer
    // than an IPv4 address.
    for (const char* bad : {"proxy.example", "10.0.0.0/33", "127.0.0.1, nginx"}) {
        EXPECT_FALSE(ClientAddresses::proxiesFromText(bad)) << bad;
    }
}

}  // namespace
