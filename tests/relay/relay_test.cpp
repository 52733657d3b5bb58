#include "relay/relay.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network/protocol.h"
#include "support/log.h"
#include "tests/helpers/stream_capture.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/station_socket.h"

namespace {

// One frame of a case: who sends it, after how many milliseconds of the relay's time, and
// whether it ends the transmission.
struct Frame {
    std::size_t from;
    const char* source;
    uint32_t afterMs;
    bool last = false;
};

struct RelayCase {
    const char* name;
    bool singleTalker;
    uint32_t talkTimeoutSeconds;
    std::vector<Frame> frames;
    // The data frames each of the three stations hears.
    std::array<std::size_t, 3> heard;
    // What the relay counts of it.
    uint64_t CounterValues::*counter;
    uint64_t counted;
};

// A Relay built directly from its settings on a free loopback port, driven pass by pass with
// chosen milliseconds, three stations linked to it; what the frame path answers shows in what
// the stations hear and what the relay counts.
class RelayTest : public ::testing::TestWithParam<RelayCase> {
  protected:
    void SetUp() override {
        logInit("", "", 0, 0);
        const RelayCase& c = GetParam();
        RelaySettings settings;
        settings.network.address = "127.0.0.1";
        settings.network.port = port;
        settings.talk.singleTalker = c.singleTalker;
        settings.talk.talkTimeoutSeconds = c.talkTimeoutSeconds;
        settings.talk.blockTimeSeconds = 30;
        relay = std::make_unique<Relay>(settings, std::make_shared<const AccessPolicy>(), &feed,
                                        StatusPublisher::Identity{}, 0);
        StreamCapture capturedOut(stdout);
        ASSERT_TRUE(relay->open());
        capturedOut.take();
        for (std::size_t i = 0; i < stations.size(); ++i) {
            send(*stations[i], pollPacket("GW" + std::to_string(i)));
            ASSERT_TRUE(stations[i]->receive(WAIT_MS)) << "the poll answer";
        }
    }

    // The station sends; passes of 0 ms follow until the relay has taken it.
    void send(const StationSocket& station, const std::vector<uint8_t>& datagram) {
        const uint64_t before = relay->datagramsTaken();
        station.send(datagram);
        for (int waits = 0; relay->datagramsTaken() == before && waits < WAIT_MS; ++waits) {
            relay->pass(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The data frames waiting at a station, after the last of them has had time to come.
    std::size_t framesAt(const StationSocket& station) {
        std::size_t frames = 0;
        for (auto datagram = station.receive(SETTLE_MS); datagram;
             datagram = station.receive(SETTLE_MS)) {
            frames += datagram->size() == ysf::DATA_LENGTH ? 1u : 0u;
        }
        return frames;
    }

    static constexpr int WAIT_MS = 5000;
    static constexpr int SETTLE_MS = 50;
    uint16_t port = freeUdpPort();
    StatusFeed feed;
    std::unique_ptr<Relay> relay;
    std::array<std::unique_ptr<StationSocket>, 3> stations{
        std::make_unique<StationSocket>(loopback(port)),
        std::make_unique<StationSocket>(loopback(port)),
        std::make_unique<StationSocket>(loopback(port))};
};

TEST_P(RelayTest, ActsOnTheFramePathsVerdict) {
    const RelayCase& c = GetParam();
    uint8_t number = 0;
    for (const Frame& frame : c.frames) {
        relay->pass(frame.afterMs);
        const uint8_t control = static_cast<uint8_t>((number++ << 1) | (frame.last ? 1 : 0));
        send(*stations[frame.from], dataPacket("GW", frame.source, "ALL", control));
    }
    for (std::size_t i = 0; i < stations.size(); ++i) {
        EXPECT_EQ(framesAt(*stations[i]), c.heard[i]) << "station " << i;
    }
    relay->pass(ysf::WATCHDOG_MS);
    ASSERT_NE(feed.snapshot(), nullptr);
    EXPECT_EQ(feed.snapshot()->counters.*c.counter, c.counted);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, RelayTest,
    ::testing::Values(
        RelayCase{"RelayedToEveryOtherStation",
                  false,
                  0,
                  {{0, "G4ABC", 0}, {0, "G4ABC", 100}, {0, "G4ABC", 100, true}},
                  {0, 3, 3},
                  &CounterValues::framesRelayed,
                  3},
        RelayCase{"HeldBackWhileAnotherHoldsTheFloor",
                  true,
                  0,
                  {{0, "G4ABC", 0}, {0, "G4ABC", 100}, {1, "M0XYZ", 100}, {0, "G4ABC", 100}},
                  {0, 3, 3},
                  &CounterValues::framesHeldBack,
                  1},
        RelayCase{"CutByTheTalkTimeOut",
                  false,
                  1,
                  {{0, "G4ABC", 0}, {0, "G4ABC", 600}, {0, "G4ABC", 600}, {0, "G4ABC", 100}},
                  {0, 2, 2},
                  &CounterValues::talkTimeouts,
                  1},
        RelayCase{"AnEndFrameEndsTheTransmissionAndTheNextBeginsAnother",
                  false,
                  0,
                  {{0, "G4ABC", 0, true}, {0, "G4ABC", 2000}},
                  {0, 2, 2},
                  &CounterValues::transmissions,
                  2}),
    [](const ::testing::TestParamInfo<RelayCase>& param) { return std::string(param.param.name); });

}  // namespace
