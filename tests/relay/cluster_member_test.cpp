#include "relay/cluster_member.h"

#include <gtest/gtest.h>

#include "tests/helpers/cluster_frames.h"

namespace {

// The UTC time at the member's millisecond 0: a transmission begun at 1300 has this plus 1300 as
// its start.
constexpr int64_t STARTED_UTC_MS = 1766600000000;

ClusterFrame frameOf(const std::string& node, uint64_t sequence) {
    return clusterFrameOf(node, sequence);
}

// The stations listed and the number claimed are set apart, so that a test can let a node claim
// far more than it lists.
std::shared_ptr<const ClusterPresence> presenceOf(const std::string& node, std::size_t listed,
                                                  uint64_t count) {
    return std::make_shared<const ClusterPresence>(
        ClusterPresence{node, 0, std::vector<PresenceStation>(listed, {"G4ABC", "1", 0}), count});
}

class ClusterMemberTest : public ::testing::Test {
  protected:
    // Must stay above the member, which is given its address: members are built in this order and
    // destroyed in reverse.
    ClusterQueues queues{nullptr};
    ClusterMember member{&queues, "a", "room", STARTED_UTC_MS};
};

TEST_F(ClusterMemberTest, ANodeSilentForHalfAMinuteLeavesTheRoomAndItsStationsWithIt) {
    member.notePresence(std::make_shared<const ClusterPresence>(
                            ClusterPresence{"b", 0, {{"G4ABC", "1", 0}, {"G4DEF", "2", 0}}, 2}),
                        0);
    EXPECT_EQ(member.remoteStations(), 2u);
    EXPECT_TRUE(member.advance(1000)) << "the room changed";
    EXPECT_FALSE(member.advance(2000));
    // The only presence came at 0, so at exactly the timeout the node is still in the room.
    member.advance(ClusterMember::NODE_TIMEOUT_MS);
    EXPECT_EQ(member.remoteNodes().size(), 1u);
    member.advance(ClusterMember::NODE_TIMEOUT_MS + 1001);
    EXPECT_TRUE(member.remoteNodes().empty());
    EXPECT_EQ(member.remoteStations(), 0u);
}

TEST_F(ClusterMemberTest, ASourceKeepsItsTransmissionWhileItTalksOnAndStartsAnotherAfterAPause) {
    const Endpoint source = Endpoint::ipv4(0x0100007f, 42000);
    const auto first = member.claimOf(source, false, 1000);
    EXPECT_EQ(member.claimOf(source, false, 1100).transmissionId, first.transmissionId);
    // The end frame still belongs to the transmission it ends; only the next frame of the source,
    // at 1300, gets a new number and its own start.
    const auto ended = member.claimOf(source, true, 1200);
    EXPECT_EQ(ended.transmissionId, first.transmissionId);
    const auto next = member.claimOf(source, false, 1300);
    EXPECT_NE(next.transmissionId, first.transmissionId) << "after its end frame";
    EXPECT_EQ(next.startedUtcMs, 1766600000000 + 1300);
    // The last frame came at 1300, so 400 ms of silence is enough to end a transmission that had
    // no end frame.
    EXPECT_NE(member.claimOf(source, false, 1700).transmissionId, next.transmissionId)
        << "after a pause";
    EXPECT_EQ(first.node, "a");
}

// Nodes that claim a station each and keep saying so fill the room; a real node that joins
// later and talks takes the place of one that never brought a frame, and a newcomer that only
// claims stations waits: the gate decides, and the roster follows.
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
              NodeRoster::ROOM_STATIONS_LISTED - most)
        << "the room's lists are bounded in all";
    EXPECT_EQ(member.remoteStations(), 2 * most) << "while the counts stay";
}

TEST_F(ClusterMemberTest, AMessageInThisNodesNameFromAnotherConnectionIsRefused) {
    // A frame and a presence report are counted alike, and neither puts this node among the remote
    // ones.
    EXPECT_FALSE(member.accept(frameOf("a", 1), 0));
    member.notePresence(presenceOf("a", 1, 1), 0);
    EXPECT_EQ(member.ownNameRefused(), 2u);
    EXPECT_TRUE(member.remoteNodes().empty());
}

}  // namespace
