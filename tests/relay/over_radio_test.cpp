#include <gmock/gmock.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "network/dch.h"
#include "network/fich.h"
#include "network/packets.h"
#include "network/protocol.h"
#include "tests/helpers/data_blocks.h"
#include "tests/relay/relay_fixture.h"
#include "tools/station/radio_frames.h"

namespace {

// An over as a radio sends it in V/D mode 2, blocks of FN 0 to 7 (FT 7: with data): a header
// whose CSD1 names the destination and source keyed, communication frames whose data channel
// carries the source (FN 1), Rem3+Rem4 with the caller's radio ID (FN 5) and a data block of a
// position in two halves (FN 6 and 7), and a terminator whose CSD2 does not decode. The gateway's
// own callsigns in the network header differ from the radio's.
class OverRadioTest : public RelayFixture {
  protected:
    static std::vector<uint8_t> frame(int64_t index, int64_t count, uint8_t fi, uint8_t fn) {
        auto datagram = talkFrame("GW1", "GATEWAY", "CQCQCQ", index, count, 0);
        Fich fich;
        fich.frameInformation = fi;
        fich.frameNumber = fn;
        fich.frameTotal = 7;
        fich.dataType = 2;
        encodeFich(fich, datagram);
        return {datagram.begin(), datagram.end()};
    }
    static void unit(std::vector<uint8_t>& datagram, const std::string& text,
                     const dch::Place& place) {
        dch::encodeUnit(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                        place, std::span<uint8_t, ysf::DATA_LENGTH>(datagram.data(), 155));
    }
    static void unit(std::vector<uint8_t>& datagram, std::span<const uint8_t> bytes) {
        dch::encodeUnit(bytes, dch::VD_MODE_2,
                        std::span<uint8_t, ysf::DATA_LENGTH>(datagram.data(), 155));
    }
    std::vector<std::vector<uint8_t>> over() const {
        const int64_t count = 10;
        std::vector<std::vector<uint8_t>> frames;
        auto header = frame(0, count, 0, 0);
        unit(header, "CQCQCQ    G4RAD     ", dch::CSD1);
        unit(header, std::string(20, ' '), dch::CSD2);
        frames.push_back(header);
        // An FT-2D at 43 59.20 N, 10 30.55 E.
        const auto block = positionBlock("435Y20", {38, 58, 83});
        for (uint8_t fn = 0; fn < 8; ++fn) {
            auto communication = frame(1 + fn, count, 1, fn);
            if (fn == 0) {
                unit(communication, "CQCQCQ    ", dch::VD_MODE_2);
            } else if (fn == 1) {
                unit(communication, "G4RAD     ", dch::VD_MODE_2);
            } else if (fn < 5) {
                unit(communication, std::string(10, ' '), dch::VD_MODE_2);
            } else if (fn == 5) {
                unit(communication, "     12345", dch::VD_MODE_2);
            } else if (fn == 6) {
                unit(communication, std::span(block).first(10));
            } else if (fn == 7) {
                unit(communication, std::span(block).subspan(10));
            }
            frames.push_back(communication);
        }
        // A terminator whose CSD2 does not decode.
        auto terminator = frame(count - 1, count, 2, 0);
        unit(terminator, "CQCQCQ    G4RAD     ", dch::CSD1);
        frames.push_back(terminator);
        return frames;
    }
};

TEST_F(OverRadioTest, AnOversRadioFactsReachItsLastHeardWithoutRooms) {
    startRelay();
    const StationSocket talker{target()};
    const StationSocket listener{target()};
    linkStation(talker, "GW1");
    linkStation(listener, "LISTEN");
    for (const auto& datagram : over()) {
        send(talker, datagram);
        pass(100);
    }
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
    startRelay();
    const StationSocket talker{target()};
    const StationSocket listener{target()};
    linkStation(talker, "GW1");
    linkStation(listener, "LISTEN");
    for (const auto& datagram : over()) {
        send(talker, datagram);
        pass(100);
    }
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
    startRelay();
    const StationSocket talker{target()};
    const StationSocket listener{target()};
    linkStation(talker, "GW1");
    linkStation(listener, "LISTEN");
    const auto frames = over();
    for (std::size_t index = 0; index < frames.size(); ++index) {
        if (index != 3 && index != 4 && index != 6) {
            send(talker, frames[index]);
        }
        pass(100);
    }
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

}  // namespace
