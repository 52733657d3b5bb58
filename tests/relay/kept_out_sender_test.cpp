#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/sender.h"
#include "relay/station_table.h"
#include "relay/status_publisher.h"
#include "tests/helpers/log_capture.h"

namespace {

// A held-back frame's event names its sender as what it is: a station of the table with the
// times of its link and last poll; a link's far reflector by name and address alone, since it
// never linked or polled here as a station; a node by name alone, as its frames come over the bus.
TEST(KeptOutSenderTest, AHeldBackEventShowsAStationsTimesAndNoneForALinkOrANode) {
    const LogCapture log;
    StatusFeed feed;
    StatusPublisher publisher(&feed, {}, {.lastHeard = 20, .showAddresses = true},
                              1'700'000'000'000);
    StationTable table;
    const std::string field = "GW1       ";
    const LinkedStation& station =
        table.link(std::span(reinterpret_cast<const uint8_t*>(field.data()), 10),
                   Endpoint::ipv4(0x0100007F, 40001), 500);
    const SenderName farSide{{'R', 'E', 'F', '0', '0', '1', ' ', ' ', ' ', ' ', '\0'},
                             Endpoint::ipv4(0x0200007F, 42000)};
    const NodeName node{farSide.callsign, SourceKey::node(1)};
    ClusterFrame busFrame;
    struct Case {
        const char* kind;
        Sender sender;
        std::string callsign;
        std::string address;
        bool linkedHere;
    };
    for (const Case& c : {Case{"station", Sender::station(station), "GW1", "127.0.0.1", true},
                          Case{"link", Sender::link(farSide, 0), "REF001", "127.0.0.2", false},
                          Case{"node", Sender::node(node, busFrame, 0), "REF001", "", false}}) {
        publisher.heldBack(c.sender, "M0XYZ     ", "G4ABC", 2000);
        feed.flush();
        uint64_t sequence = feed.lastSequence() - 1;
        bool missed = false;
        const std::vector<StatusEvent> events = feed.eventsAfter(sequence, 0, missed);
        ASSERT_EQ(events.size(), 1u) << c.kind;
        ASSERT_TRUE(events[0].station) << c.kind;
        EXPECT_EQ(events[0].station->callsign, c.callsign) << c.kind;
        EXPECT_EQ(events[0].station->address, c.address) << c.kind;
        EXPECT_EQ(events[0].station->linkedSinceMs != 0, c.linkedHere) << c.kind;
        EXPECT_EQ(events[0].station->lastPollMs != 0, c.linkedHere) << c.kind;
        EXPECT_EQ(events[0].source, "M0XYZ") << c.kind;
    }
}

}  // namespace
