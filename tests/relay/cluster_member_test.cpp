#include "relay/cluster_member.h"

#include <gtest/gtest.h>

namespace {

// A frame whose bytes differ with its sequence, as every real frame's do.
ClusterFrame frameOf(const std::string& node, uint64_t sequence) {
    ClusterFrame frame;
    frame.node = node;
    frame.sequence = sequence;
    for (std::size_t byte = 0; byte < 8; ++byte) {
        frame.frame[ysf::DATA_LENGTH - 1 - byte] = static_cast<uint8_t>(sequence >> (8 * byte));
    }
    return frame;
}

constexpr int64_t STARTED_UTC_MS = 1766600000000;

ClusterFrame frameOf(const std::string& node, uint64_t sequence, uint64_t transmission,
                     int64_t startedUtcMs, bool last = false) {
    ClusterFrame frame = frameOf(node, sequence);
    frame.transmissionId = transmission;
    frame.startedUtcMs = startedUtcMs;
    frame.frame[ysf::CONTROL_OFFSET] = last ? ysf::END_OF_TRANSMISSION_BIT : 0;
    return frame;
}

std::shared_ptr<const ClusterPresence> presenceOf(const std::string& node, std::size_t listed,
                                                  uint64_t count) {
    return std::make_shared<const ClusterPresence>(
        ClusterPresence{node, 0, std::vector<PresenceStation>(listed, {"G4ABC", "1", 0}), count});
}

std::string nodeName(std::size_t number) {
    // Appended, as GCC 12 warns falsely of the concatenation in a Release build.
    std::string name = "n";
    name += std::to_string(number);
    return name;
}

class ClusterMemberTest : public ::testing::Test {
  protected:
    ClusterQueues queues{nullptr};
    ClusterMember member{&queues, "a", "room", STARTED_UTC_MS};
};

TEST_F(ClusterMemberTest, TakesEachOtherNodesFrameOnceAndNeverItsOwn) {
    EXPECT_TRUE(member.accept(frameOf("b", 7), 0));
    EXPECT_FALSE(member.accept(frameOf("b", 7), 10)) << "a repeat";
    EXPECT_TRUE(member.accept(frameOf("c", 7), 10)) << "another node's numbers are its own";
    EXPECT_FALSE(member.accept(frameOf("b", 6), 20))
        << "not seen before, but its transmission has moved on: a replay";
    EXPECT_TRUE(member.accept(frameOf("b", 8), 20));
    ClusterFrame republished = frameOf("b", 9);
    republished.frame[ysf::CONTROL_OFFSET] = 2;
    EXPECT_TRUE(member.accept(republished, 30));
    republished.sequence = 1000;
    EXPECT_FALSE(member.accept(republished, 30)) << "the same message under a new number";
    republished.frame[ysf::CONTROL_OFFSET] = 4;
    EXPECT_TRUE(member.accept(republished, 30)) << "the numbers it spent are not kept";
    republished.sentUtcMs += 100;
    republished.sequence = 1001;
    EXPECT_TRUE(member.accept(republished, 130)) << "the same bytes sent again 100 ms later";
    republished.transmissionId = 1;
    republished.sequence = 1002;
    EXPECT_TRUE(member.accept(republished, 130)) << "the same bytes in the next over";
    EXPECT_FALSE(member.accept(frameOf("a", 8), 20)) << "this node's own";
    EXPECT_EQ(member.duplicates(), 3u);
}

TEST_F(ClusterMemberTest, ANodeSilentForHalfAMinuteLeavesTheRoomAndItsStationsWithIt) {
    member.notePresence(std::make_shared<const ClusterPresence>(
                            ClusterPresence{"b", 0, {{"G4ABC", "1", 0}, {"G4DEF", "2", 0}}, 2}),
                        0);
    EXPECT_EQ(member.remoteStations(), 2u);
    EXPECT_TRUE(member.advance(1000)) << "the room changed";
    EXPECT_FALSE(member.advance(2000));
    member.advance(ClusterMember::NODE_TIMEOUT_MS);
    EXPECT_EQ(member.remoteNodes().size(), 1u);
    member.advance(ClusterMember::NODE_TIMEOUT_MS + 1001);
    EXPECT_TRUE(member.remoteNodes().empty());
    EXPECT_EQ(member.remoteStations(), 0u);
}

TEST_F(ClusterMemberTest, NodesBeyondTheMostAreRefused) {
    for (std::size_t node = 0; node < ClusterMember::MOST_NODES; ++node) {
        EXPECT_TRUE(member.accept(frameOf(nodeName(node), 1), 0));
    }
    EXPECT_FALSE(member.accept(frameOf("one-too-many", 1), 0));
    member.notePresence(std::make_shared<const ClusterPresence>(
                            ClusterPresence{"another", 0, {{"G4ABC", "1", 0}}, 1}),
                        0);
    EXPECT_EQ(member.remoteNodes().size(), ClusterMember::MOST_NODES);
    EXPECT_EQ(member.remoteStations(), 0u);
    EXPECT_EQ(member.nodesRefused(), 2u);
    EXPECT_TRUE(member.accept(frameOf("n0", 2), 10)) << "a known node goes on";
}

TEST_F(ClusterMemberTest, ASourceKeepsItsTransmissionWhileItTalksOnAndStartsAnotherAfterAPause) {
    const Endpoint source = Endpoint::ipv4(0x0100007f, 42000);
    const auto first = member.claimOf(source, false, 1000);
    EXPECT_EQ(member.claimOf(source, false, 1100).transmissionId, first.transmissionId);
    const auto ended = member.claimOf(source, true, 1200);
    EXPECT_EQ(ended.transmissionId, first.transmissionId);
    const auto next = member.claimOf(source, false, 1300);
    EXPECT_NE(next.transmissionId, first.transmissionId) << "after its end frame";
    EXPECT_EQ(next.startedUtcMs, 1766600000000 + 1300);
    EXPECT_NE(member.claimOf(source, false, 1700).transmissionId, next.transmissionId)
        << "after a pause";
    EXPECT_EQ(first.node, "a");
}

// Anyone on the bus may claim a start: one far from this node's clock would hold the floor
// against every talker, so it is taken as now; and a transmission lasts here as its frames
// arrive here.
TEST_F(ClusterMemberTest, AnotherNodesTransmissionIsJudgedByItsFramesAsTheyArriveHere) {
    const int64_t now = STARTED_UTC_MS + 10000;
    const struct {
        const char* why;
        int64_t claimed;
        int64_t judged;
    } starts[] = {
        {"a start a second ago stands", now - 1000, now - 1000},
        {"one just ahead of this clock stands", now + 1500, now + 1500},
        {"the epoch is taken as now", 1, now},
        {"a start an hour ahead too", now + 3600000, now},
    };
    uint64_t sequence = 0;
    uint64_t transmission = 0;
    for (const auto& each : starts) {
        ClusterMember fresh{&queues, "a", "room", STARTED_UTC_MS};
        const auto claim =
            fresh.accept(frameOf("b", ++sequence, ++transmission, each.claimed), 10000);
        ASSERT_TRUE(claim) << each.why;
        EXPECT_EQ(claim->startedUtcMs, each.judged) << each.why;
    }

    const auto first = member.accept(frameOf("b", 1, 7, 1), 10000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->startedUtcMs, now);
    EXPECT_EQ(member.accept(frameOf("b", 2, 7, 1), 10250)->startedUtcMs, now)
        << "frames 250 ms apart go on with it";
    EXPECT_EQ(member.accept(frameOf("b", 3, 7, 1, true), 10500)->startedUtcMs, now);
    EXPECT_EQ(member.accept(frameOf("b", 4, 7, 1), 10600)->startedUtcMs, now + 600)
        << "the same number after its end frame starts anew";
    EXPECT_EQ(member.accept(frameOf("b", 5, 7, 1), 11000)->startedUtcMs, now + 1000)
        << "and after 400 ms without a frame";
}

// Nodes that claim a station each and keep saying so fill the room; a real node that joins
// later and talks takes the place of one that never brought a frame, and a newcomer that only
// claims stations waits.
TEST_F(ClusterMemberTest, ANodeMakesWayByWhatItDoesNotByWhatItClaims) {
    ClusterMember room{&queues, "a", "room", STARTED_UTC_MS, ClusterAdmission{0, {"known"}}};
    const uint64_t idle = ClusterMember::IDLE_NODE_MS;
    for (uint64_t at = 0; at <= idle; at += ClusterMember::PRESENCE_PERIOD_MS) {
        for (std::size_t node = 0; node < ClusterMember::MOST_NODES; ++node) {
            room.notePresence(presenceOf(nodeName(node), 1, 1), at);
        }
        if (at == 0) {
            EXPECT_TRUE(room.accept(frameOf("known", 1), 0)) << "a known node beyond the most";
            EXPECT_TRUE(room.accept(frameOf("n7", 1), 0)) << "n7 talks";
        }
    }
    EXPECT_TRUE(room.accept(frameOf("n7", 2), idle - 1000));
    EXPECT_FALSE(room.accept(frameOf("real", 1), idle - 1)) << "none did nothing for a minute yet";
    room.notePresence(presenceOf("claimant", 5, 5), idle);
    EXPECT_EQ(room.remoteNodes().count("claimant"), 0u) << "a newcomer that only claims waits";
    EXPECT_TRUE(room.accept(frameOf("real", 2), idle)) << "a newcomer that talks";
    EXPECT_EQ(room.remoteNodes().count("n0"), 0u) << "the first that brought no frame made way";
    EXPECT_TRUE(room.accept(frameOf("other", 1), idle));
    EXPECT_EQ(room.remoteNodes().count("n1"), 0u) << "whatever it claimed";
    EXPECT_EQ(room.remoteNodes().count("n7"), 1u) << "it talked: kept";
    EXPECT_EQ(room.remoteNodes().size(), ClusterMember::MOST_NODES + 1);
}

TEST_F(ClusterMemberTest, WhatANodeSaysOfItsStationsIsBounded) {
    ClusterMember room{&queues, "a", "room", STARTED_UTC_MS, ClusterAdmission{3, {}}};
    room.notePresence(presenceOf("b", 5, 100000), 0);
    room.notePresence(presenceOf("c", 2, 2), 0);
    EXPECT_EQ(room.remoteNodes().at("b").stations->size(), 3u);
    EXPECT_EQ(room.remoteNodes().at("b").stationCount, 3u) << "each claim capped";
    EXPECT_EQ(room.remoteStations(), 5u);

    const std::size_t most = ClusterMember::DEFAULT_STATIONS_PER_NODE;
    member.notePresence(presenceOf("b", most, most), 0);
    member.notePresence(presenceOf("c", most, most), 0);
    EXPECT_EQ(member.remoteNodes().at("c").stations->size(),
              ClusterMember::ROOM_STATIONS_LISTED - most)
        << "the room's lists are bounded in all";
    EXPECT_EQ(member.remoteStations(), 2 * most) << "while the counts stay";
}

TEST_F(ClusterMemberTest, AMessageInThisNodesNameFromAnotherConnectionIsRefused) {
    EXPECT_FALSE(member.accept(frameOf("a", 1), 0));
    member.notePresence(presenceOf("a", 1, 1), 0);
    EXPECT_EQ(member.ownNameRefused(), 2u);
    EXPECT_TRUE(member.remoteNodes().empty());
}

}  // namespace
