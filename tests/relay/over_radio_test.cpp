#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "federation/aprs_client.h"
#include "network/packets.h"
#include "network/protocol.h"
#include "tests/helpers/local_tcp_server.h"
#include "tests/helpers/radio_over.h"
#include "tests/relay/relay_fixture.h"

namespace {

// The over of radio_over: the gateway GW1 writes GATEWAY into the network header, the radio
// keyed G4RAD.
class OverRadioTest : public RelayFixture {
  protected:
    // Starts the relay and links the talker's gateway and a listener.
    void start() {
        startRelay();
        linkStation(talker, "GW1");
        linkStation(listener, "LISTEN");
    }
    // Sends the over a frame every 100 ms, leaving out the frames at `leftOut`, whose time
    // still passes.
    void sendOver(const std::vector<std::size_t>& leftOut = {}) {
        const auto frames = radio_over::over("GW1", "GATEWAY", "G4RAD");
        for (std::size_t index = 0; index < frames.size(); ++index) {
            if (std::find(leftOut.begin(), leftOut.end(), index) == leftOut.end()) {
                send(talker, frames[index]);
            }
            pass(100);
        }
    }

    const StationSocket talker{target()};
    const StationSocket listener{target()};
};

TEST_F(OverRadioTest, AnOversRadioFactsReachItsLastHeardWithoutRooms) {
    start();
    sendOver();
    EXPECT_EQ(framesAt(listener, 10).size(), 10u) << "every frame relayed as it came";
    advance(2000, 100);
    const auto snapshot = statusFeed().snapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_FALSE(snapshot->lastHeard.empty());
    const TransmissionStatus& heard = snapshot->lastHeard.front();
    EXPECT_EQ(heard.source, ysf::fixedWidth("GATEWAY", 10)) << "the network header as it came";
    ASSERT_TRUE(heard.radio);
    const OverRadio& radio = *heard.radio;
    EXPECT_EQ(radio.source, "G4RAD");
    EXPECT_EQ(radio.destination, "CQCQCQ");
    EXPECT_EQ(radio.downlink, std::nullopt) << "spaces: no node between";
    EXPECT_EQ(radio.radioId, "12345");
    EXPECT_EQ(radio.model, "FT-2D");
    EXPECT_EQ(radio.modelSureness, "published");
    ASSERT_TRUE(radio.position);
    EXPECT_NEAR(radio.position->latitude, 43.98667, 0.0001);
    EXPECT_NEAR(radio.position->longitude, 10.50917, 0.0001);
    EXPECT_GE(radio.position->atMs, heard.startedMs);
    EXPECT_EQ(radio.unitsFailed, 1u) << "the terminator's CSD2";
    EXPECT_EQ(snapshot->overs.byRadioModel, (std::map<std::string, uint64_t>{{"FT-2D", 1}}));
    EXPECT_EQ(snapshot->overs.jitterMs.total, 1u) << "the over's quality counted for the metrics";
}

// A gateway that writes its own callsign into the network header does not carry a blocked
// radio: the callsign its data channel gives meets the block list too, and the log says which
// field was refused. The over's later frames, which carry no callsign, go with it.
TEST_F(OverRadioTest, ABlockedRadioCallsignRefusesTheOverThoughTheHeaderNamesAnother) {
    blockList("G4RAD\n");
    start();
    sendOver();
    EXPECT_TRUE(framesAt(listener).empty());
    EXPECT_THAT(
        logged(),
        ::testing::Contains("Refusing G4RAD      (127.0.0.1:" + std::to_string(talker.localPort()) +
                            "): the radio's own callsign, in its data channel: block list rule "
                            "G4RAD (block.list line 1)"));
    advance(1000, 100);
    EXPECT_EQ(statusFeed().snapshot()->counters.refused, 10u) << "every frame of the over";

    send(talker, dataPacket("GW1", "GATEWAY", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT));
    pass(100);
    EXPECT_EQ(framesAt(listener, 1).size(), 1u) << "an over of another radio passes";
}

// The over's quality in its last heard: three communication frames left out, whose time
// still passes.
TEST_F(OverRadioTest, AnOverWithFramesLeftOutIsMeasuredSo) {
    start();
    sendOver({3, 4, 6});
    advance(2000, 100);
    const auto snapshot = statusFeed().snapshot();
    ASSERT_FALSE(snapshot->lastHeard.empty());
    ASSERT_TRUE(snapshot->lastHeard.front().quality);
    const OverQuality& quality = *snapshot->lastHeard.front().quality;
    EXPECT_EQ(quality.expected, 10u);
    EXPECT_EQ(quality.received, 7u);
    EXPECT_EQ(quality.lost, 3u);
    EXPECT_EQ(quality.outOfOrder + quality.repeated + quality.fichFailed, 0u);
    EXPECT_LT(quality.jitterMs, 10.0) << "frames on time, the loop's passes apart";
    for (const auto& row : *snapshot->stations) {
        if (row->callsign == "GW1") {
            ASSERT_TRUE(row->recentOvers) << "the gateway's last overs";
            EXPECT_EQ(row->recentOvers->overs, 1u);
            EXPECT_EQ(row->recentOvers->expected, 10u);
            EXPECT_EQ(row->recentOvers->lost, 3u);
        } else {
            EXPECT_FALSE(row->recentOvers) << row->callsign << " carried no over";
        }
    }
}

// The lists are asked at every frame of a refused over: a reload that removes the rule lets
// the rest of the over through, and nothing of the old lists is kept.
TEST_F(OverRadioTest, AReloadInTheMiddleOfARefusedOverAsksTheNewLists) {
    blockList("G4RAD\n");
    start();
    const auto frames = radio_over::over("GW1", "GATEWAY", "G4RAD");
    for (std::size_t index = 0; index < 3; ++index) {
        send(talker, frames[index]);
        pass(100);
    }
    EXPECT_TRUE(framesAt(listener).empty());
    relay->policyChanged(std::make_shared<const AccessPolicy>());
    policy.reset();
    for (std::size_t index = 3; index < frames.size(); ++index) {
        send(talker, frames[index]);
        pass(100);
    }
    EXPECT_EQ(framesAt(listener, frames.size() - 3).size(), frames.size() - 3);
}

// With [APRS], the position of an over that ended goes to APRS-IS in the usual TNC2 form, from
// the radio's own callsign; an over whose radio the block list names sends none.
TEST_F(OverRadioTest, AnOversPositionGoesToAprsIsOnceItEndedButNotABlockedRadios) {
    LocalTcpServer server;
    AprsClient client("127.0.0.1:" + std::to_string(server.port), "G4ABC-10", "12345", "test");
    client.start();
    ASSERT_TRUE(server.accept(5000));
    EXPECT_EQ(server.line(5000), "user G4ABC-10 pass 12345 vers Tarnwell test\r\n");
    aprs = &client;
    settings.aprs.callsign = "G4ABC-10";
    blockList("M0BAD\n");
    start();
    sendOver();
    EXPECT_EQ(server.line(5000),
              "G4RAD>APRS,TCPIP*,qAS,G4ABC-10:!4359.20N/01030.55E[via Tarnwell\r\n");
    advance(6000, 100);
    EXPECT_THAT(logged(), ::testing::Contains("APRS-IS: connected to 127.0.0.1:" +
                                              std::to_string(server.port)));
    for (const auto& frame : radio_over::over("GW1", "GATEWAY", "M0BAD")) {
        send(talker, frame);
        pass(100);
    }
    EXPECT_EQ(server.line(1000), "") << "nothing of a blocked radio";
    client.stop();
}

}  // namespace
