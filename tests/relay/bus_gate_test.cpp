#include "relay/bus_gate.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/helpers/cluster_frames.h"

namespace {

using Kind = BusGate::Verdict::Kind;

constexpr int64_t NOW_UTC_MS = 1766600010000;

// The gate alone, as node "a" with no known nodes; the clock chosen by each test.
class BusGateTest : public ::testing::Test {
  protected:
    Kind frame(const ClusterFrame& frame, uint64_t nowMs) {
        return gate.frame(frame, NOW_UTC_MS, nowMs).kind;
    }

    BusGate gate{"a", {}};
};

TEST_F(BusGateTest, TakesEachOtherNodesFrameOnceAndNeverItsOwn) {
    EXPECT_EQ(frame(clusterFrameOf("b", 7), 0), Kind::Pass);
    EXPECT_EQ(frame(clusterFrameOf("b", 7), 10), Kind::Repeat) << "a repeat";
    EXPECT_EQ(frame(clusterFrameOf("c", 7), 10), Kind::Pass) << "another node's numbers";
    EXPECT_EQ(frame(clusterFrameOf("b", 6), 20), Kind::Repeat)
        << "an older sequence does not move its transmission forward: a replay";
    EXPECT_EQ(frame(clusterFrameOf("b", 8), 20), Kind::Pass);
    ClusterFrame republished = clusterFrameOf("b", 9);
    republished.frame[ysf::DATA_LENGTH - 1] = 0x55;
    EXPECT_EQ(frame(republished, 30), Kind::Pass);
    republished.sequence = 10;
    EXPECT_EQ(frame(republished, 30), Kind::Repeat) << "the same message under a new number";
    republished.sequence = 11;
    republished.frame[0] = 1;
    EXPECT_EQ(frame(republished, 30), Kind::Pass) << "the numbers it spent are not kept";
    republished.sequence = 12;
    republished.sentUtcMs += 100;
    EXPECT_EQ(frame(republished, 130), Kind::Pass) << "the same bytes sent again 100 ms later";
    republished.sequence = 13;
    republished.transmissionId += 1;
    EXPECT_EQ(frame(republished, 130), Kind::Pass) << "the same bytes in the next over";
    EXPECT_EQ(frame(clusterFrameOf("a", 8), 20), Kind::OwnName) << "this node's own";
    EXPECT_EQ(gate.presence("a", 20).kind, Kind::OwnName);
    EXPECT_EQ(gate.duplicates(), 3u);
    EXPECT_EQ(gate.ownNameRefused(), 2u);
}

TEST_F(BusGateTest, NodesBeyondTheMostAreRefusedAndAJoinIsToldOnce) {
    for (std::size_t node = 0; node < BusGate::MOST_NODES; ++node) {
        const BusGate::Verdict verdict = gate.frame(clusterFrameOf(nodeName(node), 1), 0, 0);
        EXPECT_EQ(verdict.kind, Kind::Pass);
        EXPECT_TRUE(verdict.joined);
    }
    EXPECT_FALSE(gate.frame(clusterFrameOf("n0", 2), 0, 10).joined) << "already in the room";
    EXPECT_EQ(frame(clusterFrameOf("one-too-many", 1), 10), Kind::TooManyNodes);
    EXPECT_EQ(gate.presence("another", 10).kind, Kind::TooManyNodes);
    EXPECT_FALSE(gate.admitted("another"));
    EXPECT_EQ(gate.nodesRefused(), 2u);
    gate.forget("n3");
    const BusGate::Verdict back = gate.frame(clusterFrameOf("another", 1), 0, 20);
    EXPECT_EQ(back.kind, Kind::Pass) << "a node gone makes room";
    EXPECT_TRUE(back.joined);
    EXPECT_FALSE(back.madeWayFor);
}

// Past twice its rate saved up, a node's frames are dropped until its bucket fills again; its
// stations' frames of other nodes are not.
TEST_F(BusGateTest, ANodeOverItsRateIsDroppedWhileOthersGoOn) {
    uint64_t sequence = 0;
    for (uint32_t taken = 0; taken < 2 * BusGate::FRAMES_PER_SECOND; ++taken) {
        ASSERT_EQ(frame(clusterFrameOf("b", ++sequence), 0), Kind::Pass) << taken;
    }
    EXPECT_EQ(frame(clusterFrameOf("b", ++sequence), 0), Kind::OverRate);
    EXPECT_EQ(frame(clusterFrameOf("c", 1), 0), Kind::Pass);
    EXPECT_EQ(frame(clusterFrameOf("b", ++sequence), 1000 / BusGate::FRAMES_PER_SECOND), Kind::Pass)
        << "one frame's time later";
}

TEST_F(BusGateTest, AnotherNodesTransmissionIsJudgedByItsFramesAsTheyArriveHere) {
    const int64_t now = NOW_UTC_MS;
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
        BusGate fresh{"a", {}};
        const BusGate::Verdict verdict =
            fresh.frame(clusterFrameOf("b", ++sequence, ++transmission, each.claimed), now, 10000);
        ASSERT_EQ(verdict.kind, Kind::Pass) << each.why;
        EXPECT_EQ(verdict.claim.startedUtcMs, each.judged) << each.why;
        EXPECT_EQ(verdict.claim.node, "b") << each.why;
    }

    const auto startOf = [this](const ClusterFrame& frame, uint64_t nowMs) {
        return gate.frame(frame, NOW_UTC_MS + static_cast<int64_t>(nowMs) - 10000, nowMs)
            .claim.startedUtcMs;
    };
    EXPECT_EQ(startOf(clusterFrameOf("b", 1, 7, 1), 10000), now);
    EXPECT_EQ(startOf(clusterFrameOf("b", 2, 7, 1), 10250), now)
        << "frames 250 ms apart go on with it";
    EXPECT_EQ(startOf(clusterFrameOf("b", 3, 7, 1, true), 10500), now);
    EXPECT_EQ(startOf(clusterFrameOf("b", 4, 7, 1), 10600), now + 600)
        << "the same number after its end frame starts anew";
    EXPECT_EQ(startOf(clusterFrameOf("b", 5, 7, 1), 11000), now + 1000)
        << "and after 400 ms without a frame";
}

}  // namespace
