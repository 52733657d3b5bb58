/*
 * Drives a clustered reflector from the bus side: frames and presences go straight into its
 * inbound queue, a pass of the loop takes them in, and the outcome is read from what two local
 * stations receive, from the log and from the count in the status reply. startNode comes first in
 * the fixture's tests, because it creates the reflector whose queue the helpers fill and links
 * both stations. The helpers share one sequence counter, which the replay tests set by hand to
 * step outside the normal order. Where two talkers compete for the floor, the start time carried
 * in the bus frame decides, so those tests choose it relative to the wall clock or to the epoch.
 */
#include <gmock/gmock.h>

#include <chrono>
#include <limits>

#include "federation/cluster_message.h"
#include "federation/cluster_queues.h"
#include "network/packets.h"
#include "relay/cluster_member.h"
#include "tests/reflector/reflector_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// A node of room "test" whose bus never answers: the test plays the bus, handing the loop
// the other nodes' messages as the bus thread would.
class ClusterTest : public ReflectorFixture {
  protected:
    // `network` takes bare keys and `more` whole sections, so `more` has to follow: a key placed
    // after it would fall into its last section. The port is free, with no server behind it, so
    // connecting fails. The two polls link both stations, which is why the tests count 2 stations
    // of this node's own.
    void startNode(const std::string& network = "", const std::string& more = "") {
        busPort = freeTcpPort();
        startReflector(network + "\n" + more + "\n[Cluster]\nServers=nats://127.0.0.1:" +
                       std::to_string(busPort) + "\nRoom=test\nNode=a\n");
        poll(local, "G4LOC");
        poll(listener, "G4LSN");
    }

    // A frame of node `node`, its transmission started at `startedUtcMs`.
    void fromBus(const std::vector<uint8_t>& frame, const std::string& node = "b",
                 int64_t startedUtcMs = 0, uint64_t transmission = 1) {
        // The counter is raised before use, so the first frame carries 1, and setting `sequence`
        // to n makes the next frame carry n + 1. The frame's bytes are copied in afterwards and
        // must fit the message's fixed array.
        ClusterFrame message{node, transmission, ++sequence, startedUtcMs, startedUtcMs, {}};
        std::copy(frame.begin(), frame.end(), message.frame.begin());
        reflector->busQueues()->deliver(ClusterQueues::Inbound{message, nullptr});
        pass();
    }

    void presence(const std::string& node, std::size_t stations) {
        // An inbound message here holds either a frame or a presence, with the other left empty.
        // The station records are blank; just their number matters to these tests, and it is given
        // both as the list's length and as the count.
        reflector->busQueues()->deliver(ClusterQueues::Inbound{
            std::nullopt, std::make_shared<const ClusterPresence>(ClusterPresence{
                              node, 0, std::vector<PresenceStation>(stations), stations})});
        pass();
    }

    // The radio callsigns the listener hears of a local talker's 20 frames while node b sends
    // a frame every 250 ms that claims to have started at the epoch.
    std::vector<std::string> heardBesideAFloorHog(bool oneTransmission) {
        // One round lasts 25 + 100 = 125 ms and node b sends in the even rounds, hence its 250 ms.
        // The local talker sends in all 20 rounds, so a result of exactly 20 local callsigns shows
        // both that nothing of node b got through and that no local frame was lost.
        startNode("SingleTalker=1");
        uint64_t transmission = 100;
        std::vector<std::string> heard;
        for (int frame = 0; frame < 20; ++frame) {
            send(local, dataPacket("G4LOC", "M0LOC", "ALL", static_cast<uint8_t>(frame << 1)));
            advance(25, 25);
            if (frame % 2 == 0) {
                // A start of 1 ms after the epoch is older than any real talker's. The number
                // stays at 100 for one long transmission, or goes 101, 102 and so on, so that each
                // frame opens a transmission of its own.
                fromBus(dataPacket("G4HOG", "M0HOG", "ALL", static_cast<uint8_t>(frame << 1)), "b",
                        1, oneTransmission ? transmission : ++transmission);
            }
            for (const auto& relayed : framesAt(listener)) {
                heard.push_back(ysf::printableCallsign(
                    reinterpret_cast<const char*>(relayed.data()) + ysf::SOURCE_OFFSET));
            }
            advance(100, 100);
        }
        return heard;
    }

    // Start times on the bus are UTC, so they are taken from the system clock and not from the
    // loop's time, which the tests move by hand.
    static int64_t wallClockMs() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    uint16_t busPort = 0;
    // Shared by the frames of all nodes the tests play, and changed directly by those that need a
    // repeated or an older number.
    uint64_t sequence = 0;
    StationSocket local{target()};
    StationSocket listener{target()};
};

TEST_F(ClusterTest, WithoutTheBusANodeServesItsOwnStationsAndSaysSo) {
    startNode();
    // The failure is found outside the test's control, so the loop is run until its line turns up.
    EXPECT_THAT(passUntilLogged("Cluster: cannot reach"),
                Contains("Cluster: cannot reach nats://127.0.0.1:" + std::to_string(busPort) +
                         ": serving this node's stations and trying again"));
    const auto frame = dataPacket("G4LOC", "M0LOC", "ALL");
    send(local, frame);
    EXPECT_THAT(framesAt(listener, 1), ::testing::ElementsAre(frame));
    EXPECT_EQ(statusCount(), "002");
}

TEST_F(ClusterTest, AnotherNodesFrameIsRelayedByteForByteOnceAndLoggedHere) {
    startNode();
    const auto frame = dataPacket("G4FAR", "M0FAR", "ALL");
    fromBus(frame);
    EXPECT_THAT(framesAt(listener, 1), ::testing::ElementsAre(frame));
    EXPECT_THAT(framesAt(local, 1), ::testing::ElementsAre(frame)) << "every local station hears";
    EXPECT_THAT(logged(), Contains("Received data from M0FAR      to ALL        at G4FAR     "));

    // fromBus raises the counter again, so the next frame repeats number 1. Its control byte
    // differs from the first frame's, which leaves the sequence number as the ground for dropping
    // it.
    --sequence;
    fromBus(dataPacket("G4FAR", "M0FAR", "ALL", 2));
    EXPECT_THAT(framesAt(listener), ::testing::IsEmpty()) << "a repeat of its sequence number";
    // The counter has moved on to 2, so it is the node name "a", this node's own, that gets the
    // frame dropped.
    fromBus(dataPacket("G4OWN", "M0OWN", "ALL"), "a");
    EXPECT_THAT(framesAt(listener), ::testing::IsEmpty()) << "a frame naming this node";
}

// A client on the bus may replay a node's frames or flood: a frame whose sequence does not
// move its transmission forward is a replay, and a node brings at most 50 frames a second
// (twice that saved up).
TEST_F(ClusterTest, AReplayedFrameAndAFloodOfANodeAreDropped) {
    startNode();
    fromBus(dataPacket("G4FAR", "M0FAR", "ALL"));
    fromBus(dataPacket("G4FAR", "M0FAR", "ALL", 2));
    EXPECT_EQ(framesAt(listener, 2).size(), 2u);
    // The increment in fromBus wraps this to 0, which is below the 2 already reached in the
    // transmission.
    sequence = std::numeric_limits<uint64_t>::max();
    fromBus(dataPacket("G4FAR", "M0FAR", "ALL", 4));
    EXPECT_THAT(framesAt(listener), ::testing::IsEmpty()) << "an older sequence: a replay";
    // The flood runs from 3 to 152, all moving forward, so the rate limit alone can stop them. The
    // replayed frame above cost nothing of the allowance: 100 less the two good frames leaves 98.
    sequence = 2;
    for (int frame = 0; frame < 150; ++frame) {
        fromBus(dataPacket("G4FAR", "M0FAR", "ALL", static_cast<uint8_t>(frame << 1)));
    }
    EXPECT_EQ(framesAt(listener, 98).size(), 98u) << "the 100 saved up, 2 of them spent before";
    EXPECT_THAT(logged(), Contains("Cluster: dropping frames from node b over its rate limit of "
                                   "50 a second"));
}

TEST_F(ClusterTest, TheStatusReplyCountsTheRoomUntilANodeFallsSilent) {
    startNode();
    presence("b", 3);
    // 2 of this node, 3 of b and 995 of c make 1000, one more than the reply's three digits can
    // show.
    presence("c", 995);
    EXPECT_EQ(statusCount(), "999") << "1000 in all, capped";
    // A node's new presence replaces its last one and is not added to it: 2 + 3 + 1 = 6.
    presence("c", 1);
    EXPECT_EQ(statusCount(), "006");
    // Neither node reports again, so both pass the limit, while the two local stations are still
    // linked after the same silence.
    advance(ClusterMember::NODE_TIMEOUT_MS + 2000);
    EXPECT_EQ(statusCount(), "002") << "this node's own two";
    EXPECT_THAT(logged(), Contains("Cluster: node b silent for 30 s, dropped from the room"));
}

TEST_F(ClusterTest, AFrameThatCameFromTheBusAndAgainFromAStationIsALoop) {
    startNode();
    const auto frame = dataPacket("G4FAR", "M0FAR", "ALL");
    fromBus(frame);
    // Takes the bus's copy away, so the check below sees just what the station's copy might have
    // caused.
    framesAt(listener);
    send(local, frame);
    EXPECT_THAT(framesAt(listener), ::testing::IsEmpty());
    EXPECT_THAT(logged(), Contains(HasSubstr("seen twice within 1 s: a loop in the network")));
}

TEST_F(ClusterTest, ABlockedRadioCallsignFromAnotherNodeIsRefusedHereToo) {
    const std::string list = dir.write("block.list", "M0BAD\n");
    // The block list needs its own section, hence the empty first argument. The gateway G4FAR is
    // not listed; the rule meets the radio callsign inside the frame.
    startNode("", "[Access]\nBlockList=" + list);
    fromBus(dataPacket("G4FAR", "M0BAD", "ALL"));
    EXPECT_THAT(framesAt(listener), ::testing::IsEmpty());
    EXPECT_THAT(logged(), Contains(HasSubstr("Refusing M0BAD      (node b): block list rule")));
}

TEST_F(ClusterTest, UnderOneTalkerTheTransmissionThatStartedFirstHoldsTheFloor) {
    // The local talker starts at about the present, and the two bus talkers are placed 1 s after
    // and 1 s before it. Using two nodes, b and c, keeps the refused transmission apart from the
    // one that wins.
    startNode("SingleTalker=1");
    send(local, dataPacket("G4LOC", "M0LOC", "ALL"));
    framesAt(listener);
    // Another node's talker who started later is held back here as there.
    fromBus(dataPacket("G4FAR", "M0LATE", "ALL"), "b", wallClockMs() + 1000);
    EXPECT_THAT(framesAt(listener), ::testing::IsEmpty());
    EXPECT_THAT(logged(), Contains("Holding back b          (node b) while M0LOC talks"));
    // One who started before this node's talker takes the floor from it.
    fromBus(dataPacket("G4FAR", "M0EARLY", "ALL"), "c", wallClockMs() - 1000);
    EXPECT_EQ(framesAt(listener, 1).size(), 1u);
    // The local talker goes on with its next frame and is now the one held back, since its start
    // is the later of the two.
    send(local, dataPacket("G4LOC", "M0LOC", "ALL", 2));
    EXPECT_THAT(framesAt(listener), ::testing::IsEmpty());
    EXPECT_THAT(logged(), Contains(HasSubstr("Holding back G4LOC      (127.0.0.1:")));
}

TEST(ClusterStartUpTest, SettingsThatCannotWorkEndStartUp) {
    // The cases in order: no room, a scheme other than nats, a dot in the room (NATS separates the
    // parts of a subject with dots), a space in the node name, and a user with no password.
    // Everything else in the file is usable and the port is free, so the refusal comes from the
    // cluster section.
    for (const char* cluster : {
             "Servers=nats://127.0.0.1:4222\n",
             "Servers=http://127.0.0.1:4222\nRoom=test\n",
             "Servers=nats://127.0.0.1:4222\nRoom=a.b\n",
             "Servers=nats://127.0.0.1:4222\nRoom=test\nNode=has space\n",
             "Servers=nats://127.0.0.1:4222\nRoom=test\nUser=tarnwell\n",
         }) {
        // Fresh for each case and declared before the reflector, so the directory outlives the
        // reflector that reads its settings from there.
        const TempDir dir;
        const std::string ini = dir.write(
            "test.ini", "[Log]\nFileLevel=0\n[Network]\nPort=" + std::to_string(freeUdpPort()) +
                            "\n[Cluster]\n" + cluster);
        Reflector reflector(ini);
        EXPECT_FALSE(reflector.startUp()) << cluster;
    }
}

// A client on the bus that claims its transmissions started at the epoch: a frame every
// 250 ms, in one transmission or a new one each time, takes no floor from a talker.
TEST_F(ClusterTest, ABusFrameClaimingTheEpochTakesNoFloorFromATalker) {
    // Callsigns come out padded to 10 characters, hence the blanks in the expected value.
    EXPECT_EQ(heardBesideAFloorHog(true), std::vector<std::string>(20, "M0LOC     "));
}

TEST_F(ClusterTest, LoneBusFramesClaimingTheEpochTakeNoFloorFromATalker) {
    EXPECT_EQ(heardBesideAFloorHog(false), std::vector<std::string>(20, "M0LOC     "));
}

TEST_F(ClusterTest, TheTalkTimeOutCutsAnotherNodesTalkerHereAndNoOtherOfItsTalkers) {
    // Frames come 100 ms apart in one transmission. Those at 0, 100 and so on up to 1000 ms pass,
    // which makes 11; the one at 1100 ms is over 1 s and is cut off.
    startNode("TalkTimeout=1\nBlockTime=5");
    int relayed = 0;
    for (int frame = 0; frame < 20; ++frame) {
        fromBus(dataPacket("G4FAR", "M0LONG", "ALL", static_cast<uint8_t>(frame << 1)));
        relayed += static_cast<int>(framesAt(listener).size());
        advance(100, 100);
    }
    EXPECT_EQ(relayed, 11) << "1 s of talk: the frames of its first 1.0 s";
    EXPECT_THAT(logged(), Contains("Cutting off G4FAR      (node b): talking for more than 1 s"));
    // Same node and same gateway callsign, but transmission 2 and another radio: the cut-off
    // applies to the talker, not to the node that brought it.
    fromBus(dataPacket("G4FAR", "M0NEXT", "ALL"), "b", 0, 2);
    EXPECT_EQ(framesAt(listener, 1).size(), 1u) << "the node's next talker";
    // About 0.9 s after the cut-off, well within the block of 5 s, the blocked radio callsign is
    // tried through a local gateway and is refused there too.
    const auto throughHere = dataPacket("G4LOC", "M0LONG", "ALL");
    send(local, throughHere);
    EXPECT_THAT(framesAt(listener), ::testing::IsEmpty()) << "its callsign through this node";
}

TEST_F(ClusterTest, EachNodesClaimIsCountedUpToMaxStations) {
    // Of the 500 claimed, 10 count, and this node's own 2 are added.
    startNode("MaxStations=10");
    presence("b", 500);
    EXPECT_EQ(statusCount(), "012");
}

}  // namespace
