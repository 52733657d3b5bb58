#include <gmock/gmock.h>

#include "network/packets.h"
#include "network/protocol.h"
#include "tests/relay/relay_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DataRelayTest : public RelayFixture {
  protected:
    void SetUp() override {
        RelayFixture::SetUp();
        startRelay();
        poll(gateway, "GW1");
        poll(other, "GW2");
        poll(listener, "LISTEN");
        gateway.drain();
        other.drain();
        listener.drain();
        logged();
    }

    void data(const StationSocket& from, const std::string& gatewayField, const std::string& source,
              const std::string& destination, uint8_t control = 0) {
        send(from, dataPacket(gatewayField, source, destination, control));
    }

    // The received-data line for the three callsign fields, each space-padded to 10.
    static std::string receivedLine(const std::string& source, const std::string& destination,
                                    const std::string& gatewayField) {
        return "Received data from " + ysf::fixedWidth(source, 10) + " to " +
               ysf::fixedWidth(destination, 10) + " at " + ysf::fixedWidth(gatewayField, 10);
    }

    StationSocket gateway{target()};
    StationSocket other{target()};
    StationSocket listener{target()};
};

TEST_F(DataRelayTest, RelaysToEveryOtherStationUnchanged) {
    const auto packet = dataPacket("GW1", "G4ABC", "CQCQCQ");
    send(gateway, packet);
    EXPECT_EQ(next(other), packet);
    EXPECT_EQ(next(listener), packet);
    EXPECT_FALSE(gateway.tryReceive()) << "the sender is skipped";
}

TEST_F(DataRelayTest, ALongDatagramIsRelayedAsItsFirst155Bytes) {
    auto packet = dataPacket("GW1", "G4ABC", "CQCQCQ");
    const auto expected = packet;
    packet.resize(200, 0xEE);
    send(gateway, packet);
    EXPECT_EQ(next(other), expected);
}

TEST_F(DataRelayTest, AShortDatagramIsRelayedWithZerosWhereItHasNoBytes) {
    data(other, "GW2", "OLD", "OLD");
    listener.drain();
    auto packet = dataPacket("GW1", "G4ABC", "CQCQCQ");
    packet.resize(40);
    send(gateway, packet);
    auto expected = packet;
    expected.resize(ysf::DATA_LENGTH, 0);
    EXPECT_EQ(next(listener), expected);
}

TEST_F(DataRelayTest, CallsignFieldsAreLoggedPrintableButRelayedAsReceived) {
    auto packet = dataPacket("GW1", "", "CQCQCQ");
    const std::string forged = std::string("\nE: 1\0\x1b", 8);
    std::copy(forged.begin(), forged.end(), packet.begin() + ysf::SOURCE_OFFSET);
    send(gateway, packet);
    EXPECT_THAT(logged(), ElementsAre(receivedLine(".E: 1", "CQCQCQ", "GW1")));
    EXPECT_EQ(next(listener), packet);
}

TEST_F(DataRelayTest, WithTheSenderAloneNothingIsSentButTheTransmissionIsLogged) {
    unlink(other);
    unlink(listener);
    logged();
    data(gateway, "GW1", "G4ABC", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT);
    // Passes until the end is logged: with many tests at once on one machine, a stray datagram
    // of another test's station to this port may be the one the pass above took.
    EXPECT_THAT(passUntilLogged("Received end"), ElementsAre(receivedLine("G4ABC", "CQCQCQ", "GW1"),
                                                             "Received end of transmission"));
    EXPECT_FALSE(gateway.tryReceive());
}

TEST_F(DataRelayTest, BlankCallsignsAreLoggedAsPlaceholdersAndFilledInLater) {
    data(gateway, "GW1", "", "");
    EXPECT_THAT(logged(), ElementsAre(receivedLine("??????????", "??????????", "GW1")));
    data(gateway, "GW1", "G4ABC", "");
    EXPECT_THAT(logged(), ElementsAre(receivedLine("G4ABC", "??????????", "GW1")));
    data(gateway, "GW1", "G4ABC", "");
    data(gateway, "GW1", "M0XYZ", "");
    EXPECT_THAT(logged(), IsEmpty()) << "a real callsign is never replaced";
    data(gateway, "GW1", "", "CQCQCQ");
    EXPECT_THAT(logged(), ElementsAre(receivedLine("G4ABC", "CQCQCQ", "GW1")));
}

TEST_F(DataRelayTest, FillingInBothFieldsLogsOnce) {
    data(gateway, "GW1", "", "");
    data(gateway, "GW1", "G4ABC", "CQCQCQ");
    EXPECT_THAT(logged(), ElementsAre(receivedLine("??????????", "??????????", "GW1"),
                                      receivedLine("G4ABC", "CQCQCQ", "GW1")));
}

TEST_F(DataRelayTest, QuestionMarksInThePacketCountAsFillingIn) {
    data(gateway, "GW1", "", "CQCQCQ");
    data(gateway, "GW1", "??????????", "CQCQCQ");
    EXPECT_THAT(logged(), ElementsAre(receivedLine("??????????", "CQCQCQ", "GW1"),
                                      receivedLine("??????????", "CQCQCQ", "GW1")));
}

TEST_F(DataRelayTest, AnotherGatewayDuringATransmissionIsRelayedButNotTracked) {
    data(gateway, "GW1", "G4ABC", "");
    logged();
    data(other, "GW2", "M0XYZ", "CQCQCQ");
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_TRUE(next(listener));
    EXPECT_TRUE(next(gateway));
    data(other, "GW2", "M0XYZ", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT);
    EXPECT_THAT(logged(), ElementsAre("Received end of transmission"));
}

TEST_F(DataRelayTest, AfterTheEndTheSameCallsignsStartANewTransmission) {
    data(gateway, "GW1", "G4ABC", "CQCQCQ", 0xFF);
    data(gateway, "GW1", "G4ABC", "CQCQCQ");
    EXPECT_THAT(logged(),
                ElementsAre(receivedLine("G4ABC", "CQCQCQ", "GW1"), "Received end of transmission",
                            receivedLine("G4ABC", "CQCQCQ", "GW1")));
}

TEST_F(DataRelayTest, OnlyBitZeroOfTheControlByteEndsTheTransmission) {
    data(gateway, "GW1", "G4ABC", "CQCQCQ", 0xFE);
    data(gateway, "GW1", "G4ABC", "CQCQCQ", 0x01);
    EXPECT_THAT(logged(), ElementsAre(receivedLine("G4ABC", "CQCQCQ", "GW1"),
                                      "Received end of transmission"));
}

TEST_F(DataRelayTest, TheWatchdogEndsATransmissionWhoseDataStopped) {
    data(gateway, "GW1", "G4ABC", "CQCQCQ");
    pass(1000);
    data(gateway, "GW1", "G4ABC", "CQCQCQ");
    pass(1499);
    EXPECT_THAT(logged(), ElementsAre(receivedLine("G4ABC", "CQCQCQ", "GW1")))
        << "every data packet restarts the watchdog";
    pass(1);
    EXPECT_THAT(logged(), ElementsAre("Network watchdog has expired"));
    pass(5000);
    EXPECT_THAT(logged(), IsEmpty());
    data(gateway, "GW1", "G4ABC", "CQCQCQ");
    EXPECT_THAT(logged(), ElementsAre(receivedLine("G4ABC", "CQCQCQ", "GW1")));
}

TEST_F(DataRelayTest, DataDoesNotKeepAStationLinked) {
    for (int second = 0; second < 60; ++second) {
        gateway.send(dataPacket("GW1", "G4ABC", "CQCQCQ"));
        awaitArrival();
        pass(1000);
    }
    const auto messages = logged();
    EXPECT_THAT(messages, ::testing::Contains("Removing " + who("GW1       ", gateway.localPort()) +
                                              " disappeared"));
}

TEST_F(DataRelayTest, OnlyTheExactAddressAndPortOfTheSenderIsSkipped) {
    // 127.0.0.2 is loopback too: a station there on the sender's port is another station.
    const StationSocket twin(target(), "127.0.0.2", gateway.localPort());
    poll(twin, "TWIN");
    twin.drain();
    data(gateway, "GW1", "G4ABC", "CQCQCQ");
    EXPECT_TRUE(next(twin));
    EXPECT_FALSE(gateway.tryReceive());
}

}  // namespace
