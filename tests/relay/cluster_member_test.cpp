#include "relay/cluster_member.h"

#include <gtest/gtest.h>

namespace {

ClusterFrame frameOf(const std::string& node, uint64_t sequence) {
    ClusterFrame frame;
    frame.node = node;
    frame.sequence = sequence;
    return frame;
}

class ClusterMemberTest : public ::testing::Test {
  protected:
    ClusterQueues queues{nullptr};
    ClusterMember member{&queues, "a", "room", 1766600000000};
};

TEST_F(ClusterMemberTest, TakesEachOtherNodesFrameOnceAndNeverItsOwn) {
    EXPECT_TRUE(member.accept(frameOf("b", 7), 0));
    EXPECT_FALSE(member.accept(frameOf("b", 7), 10)) << "a repeat";
    EXPECT_TRUE(member.accept(frameOf("c", 7), 10)) << "another node's numbers are its own";
    EXPECT_FALSE(member.accept(frameOf("b", 6), 20))
        << "not seen before, but its transmission has moved on: a replay";
    EXPECT_TRUE(member.accept(frameOf("b", 8), 20));
    EXPECT_FALSE(member.accept(frameOf("a", 8), 20)) << "this node's own";
    EXPECT_EQ(member.duplicates(), 2u);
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
        // Appended, as GCC 12 warns falsely of the concatenation in a Release build.
        std::string name = "n";
        name += std::to_string(node);
        EXPECT_TRUE(member.accept(frameOf(name, 1), 0));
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

}  // namespace
