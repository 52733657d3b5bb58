#include "relay/frame_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "network/packets.h"

namespace {

using Kind = FrameVerdict::Kind;

// The frame path on its own, driven with chosen milliseconds: no socket, no relay.
class FramePathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each station gets a port of its own, as the path tells senders apart by their endpoint.
        for (uint32_t number = 0; number < stations.size(); ++number) {
            stations[number].endpoint = Endpoint::ipv4(0x0100007f, 40000 + number);
        }
    }

    FramePath withSettings(bool singleTalker, uint32_t talkTimeoutSeconds = 0) {
        return FramePath({singleTalker, talkTimeoutSeconds, 30, 0});
    }

    // A frame of `source` from station `from`, numbered `number` and with the end bit when
    // `last`.
    FrameVerdict frame(FramePath& path, std::size_t from, const std::string& source, uint8_t number,
                       uint64_t nowMs, bool last = false, bool checkRepeats = false) {
        Datagram datagram;
        const auto bytes = ysf::makeDataPacket(
            "GW", source, "ALL", static_cast<uint8_t>((number << 1) | (last ? 1 : 0)));
        std::copy(bytes.begin(), bytes.end(), datagram.bytes.begin());
        datagram.length = bytes.size();
        datagram.sender = stations[from].endpoint;
        return path.admit(FrameArrival{datagram, Sender::station(stations[from])}, policy, cluster,
                          table, checkRepeats, nowMs);
    }

    std::vector<LinkedStation> stations = std::vector<LinkedStation>(3);
    AccessPolicy policy;
    ClusterMember cluster{nullptr, "a", "room", 0};
    StationTable table;
};

TEST_F(FramePathTest, AFrameLetThroughStartsTheTransmissionAndItsEndFrameEndsIt) {
    FramePath path = withSettings(false);
    const FrameVerdict first = frame(path, 0, "G4ABC", 0, 0);
    EXPECT_EQ(first.kind, Kind::Relay);
    EXPECT_EQ(first.change, TransmissionTracker::Change::Started);
    EXPECT_EQ(frame(path, 0, "G4ABC", 1, 100).change, TransmissionTracker::Change::None);
    EXPECT_TRUE(path.tracker().inProgress());
    // The helper keeps its datagram to itself, so the same end frame is built again here for
    // endedBy(), which is called with the verdict that admit() gave on it.
    Datagram end;
    const auto bytes = ysf::makeDataPacket("GW", "G4ABC", "ALL", (2 << 1) | 1);
    std::copy(bytes.begin(), bytes.end(), end.bytes.begin());
    const FrameVerdict last = frame(path, 0, "G4ABC", 2, 200, true);
    EXPECT_TRUE(last.last);
    EXPECT_TRUE(path.endedBy(last, 0, end.buffer()));
    EXPECT_FALSE(path.tracker().inProgress());
}

TEST_F(FramePathTest, UnderOneTalkerAnotherStationIsHeldBackOncePerTransmission) {
    FramePath path = withSettings(true);
    EXPECT_EQ(frame(path, 0, "G4ABC", 0, 0).kind, Kind::Relay);
    // The second frame matters: a station with a single frame holds the floor against nobody, and
    // M0XYZ would be relayed.
    EXPECT_EQ(frame(path, 0, "G4ABC", 1, 100).kind, Kind::Relay);
    const FrameVerdict held = frame(path, 1, "M0XYZ", 0, 150);
    EXPECT_EQ(held.kind, Kind::HeldBack);
    EXPECT_TRUE(held.heldBackAnew);
    EXPECT_EQ(frame(path, 0, "G4ABC", 2, 200).kind, Kind::Relay);
    const FrameVerdict again = frame(path, 1, "M0XYZ", 1, 250);
    EXPECT_EQ(again.kind, Kind::HeldBack);
    EXPECT_FALSE(again.heldBackAnew) << "the same held-back over";
}

TEST_F(FramePathTest, TheSameBytesFromAnotherSenderCameRoundAndARefusedCallsignIsRefused) {
    FramePath path = withSettings(false);
    EXPECT_EQ(frame(path, 0, "G4ABC", 0, 0, false, true).kind, Kind::Relay);
    // Callsign and number are the same, so the bytes are equal and only the sending endpoint
    // differs.
    const FrameVerdict copy = frame(path, 1, "G4ABC", 0, 10, false, true);
    EXPECT_EQ(copy.kind, Kind::CameRound);
    EXPECT_EQ(copy.firstSender, stations[0].endpoint);
    EXPECT_TRUE(copy.sayLoop);

    std::string error;
    auto block = AccessList::parse("M0BAD\n", error);
    ASSERT_TRUE(block) << error;
    // Replacing the policy between two frames is enough, as the path is given it anew on each
    // call.
    policy = AccessPolicy(std::move(block), "block.list", std::nullopt, "", 0);
    EXPECT_EQ(frame(path, 2, "M0BAD", 0, 20).kind, Kind::Refused);
}

TEST_F(FramePathTest, TheTalkTimeOutCutsAndThenDrops) {
    FramePath path = withSettings(false, 1);
    uint64_t nowMs = 0;
    uint8_t number = 0;
    FrameVerdict verdict;
    // Frames at 0 to 1000 ms are relayed, the one at exactly 1 s included, and the one at 1100 is
    // cut. Leaving the loop skips the step, so nowMs and number still belong to the cut frame. The
    // bound of 30 ends the loop even if no cut comes.
    for (; number < 30 && (verdict = frame(path, 0, "G4ABC", number, nowMs)).kind == Kind::Relay;
         ++number, nowMs += 100) {
    }
    EXPECT_EQ(verdict.kind, Kind::Cut);
    EXPECT_EQ(nowMs, 1100u) << "the first frame past 1 s of talk";
    EXPECT_EQ(frame(path, 0, "G4ABC", ++number, nowMs + 100).kind, Kind::Dropped);
    // Another station and endpoint, but the same callsign: changing the gateway does not win new
    // talk time.
    EXPECT_EQ(frame(path, 1, "G4ABC", 0, nowMs + 200).kind, Kind::Dropped)
        << "its callsign through another gateway too";
}

}  // namespace
