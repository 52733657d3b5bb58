#include "network/reflector_network.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "network/packets.h"
#include "network/protocol.h"
#include "tests/helpers/log_capture.h"
#include "tests/helpers/test_station.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string text(const std::vector<uint8_t>& datagram) {
    return {datagram.begin(), datagram.end()};
}

class ReflectorNetworkTest : public ::testing::Test {
  protected:
    void openNetwork(const std::string& name, const std::string& description, bool debug = false) {
        network = std::make_unique<ReflectorNetwork>(name, description, port, debug);
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(network->open());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Opening YSF network connection\n");
        network->setLinkCount(0);
    }

    std::size_t read() { return network->readPacket(buffer, address, senderPort); }

    // The reply to a status request of `request` bytes from the station.
    std::string statusReply(std::size_t requestLength = 4) {
        std::vector<uint8_t> request(requestLength, 'x');
        std::copy_n(ysf::STATUS_TAG, ysf::TAG_LENGTH, request.begin());
        station.send(request, port);
        EXPECT_EQ(read(), 0u);
        const auto reply = station.tryReceive();
        return reply ? text(*reply) : "<no reply>";
    }

    LogCapture log;
    uint16_t port = freeUdpPort();
    std::unique_ptr<ReflectorNetwork> network;
    TestStation station;
    uint8_t buffer[ysf::RECEIVE_CAPACITY] = {};
    uint32_t address = 0;
    uint32_t senderPort = 0;
};

TEST_F(ReflectorNetworkTest, AnswersAStatusRequestByItself) {
    openNetwork("abc", "");
    EXPECT_EQ(statusReply(), "YSFS14261abc" + std::string(27, ' ') + "000");
    EXPECT_EQ(address, loopbackAddress()) << "the sender is written even for a status request";
    EXPECT_EQ(senderPort, station.port());
}

TEST_F(ReflectorNetworkTest, RequestsOfFourAndOfTwoHundredBytesGetTheSameReply) {
    openNetwork("Alpha", "Test room");
    const std::string reply = statusReply(4);
    EXPECT_EQ(reply.size(), 42u);
    EXPECT_EQ(statusReply(200), reply);
}

TEST_F(ReflectorNetworkTest, CutsAndPadsNameAndDescription) {
    openNetwork("A name longer than sixteen", "A description too long");
    char identifier[6];
    std::snprintf(identifier, sizeof identifier, "%05u",
                  ysf::reflectorIdentifier("A name longer th"));
    EXPECT_EQ(statusReply().substr(4),
              std::string(identifier) + "A name longer thA description 000");
}

TEST_F(ReflectorNetworkTest, TheCountFollowsSetLinkCountUpTo999) {
    openNetwork(std::string(), "");
    struct Case {
        uint32_t count;
        const char* digits;
    };
    for (const Case c : {Case{0, "000"}, Case{998, "998"}, Case{999, "999"}, Case{1000, "999"},
                         Case{5000, "999"}}) {
        network->setLinkCount(c.count);
        const std::string reply = statusReply();
        EXPECT_EQ(reply.substr(0, 9), "YSFS73991");
        EXPECT_EQ(reply.substr(39), c.digits);
    }
}

TEST_F(ReflectorNetworkTest, HandsOnOtherDatagramsWithTheRestOfTheBufferCleared) {
    openNetwork("Alpha", "");
    station.send(std::vector<uint8_t>(ysf::RECEIVE_CAPACITY, 'z'), port);
    ASSERT_EQ(read(), ysf::RECEIVE_CAPACITY);
    station.send("YSFPG4ABC", port);
    ASSERT_EQ(read(), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 9), "YSFPG4ABC");
    EXPECT_EQ(std::vector<uint8_t>(buffer + 9, buffer + ysf::RECEIVE_CAPACITY),
              std::vector<uint8_t>(ysf::RECEIVE_CAPACITY - 9, 0));
}

TEST_F(ReflectorNetworkTest, ATwoByteDatagramAfterAStatusRequestIsNoStatusRequest) {
    openNetwork("Alpha", "");
    statusReply();
    station.send("YS", port);
    EXPECT_EQ(read(), 2u);
    EXPECT_FALSE(station.tryReceive());
}

TEST_F(ReflectorNetworkTest, ReturnsZeroAtOnceWithNothingWaiting) {
    openNetwork("Alpha", "");
    EXPECT_EQ(read(), 0u);
    EXPECT_THAT(log.messages(), IsEmpty());
}

TEST_F(ReflectorNetworkTest, ALongDatagramIsNotDeliveredAndAnEmptyOneIsAnError) {
    openNetwork("Alpha", "");
    station.send(std::vector<uint8_t>(201, 'z'), port);
    EXPECT_EQ(read(), 0u);
    station.send(std::vector<uint8_t>{}, port);
    EXPECT_EQ(read(), 0u);
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "Error returned from recvfrom, err: " + std::to_string(EMSGSIZE));
    EXPECT_EQ(messages[1].rfind("Error returned from recvfrom, err: ", 0), 0u);
}

TEST_F(ReflectorNetworkTest, SendsTheReflectorsPollAndDataPackets) {
    openNetwork("Alpha", "");
    EXPECT_TRUE(network->sendPoll(loopbackAddress(), station.port()));
    EXPECT_EQ(station.tryReceive(), bytes("YSFPREFLECTOR "));

    const auto data = dataPacket("GW", "SRC", "DST");
    std::vector<uint8_t> longer = data;
    longer.resize(ysf::RECEIVE_CAPACITY, 0xEE);
    EXPECT_TRUE(network->sendData(longer.data(), loopbackAddress(), station.port()));
    EXPECT_EQ(station.tryReceive(), data) << "always exactly 155 bytes";
    EXPECT_THAT(log.messages(), IsEmpty());
}

TEST_F(ReflectorNetworkTest, WithDebugOnDumpsWhatItReceivesAndSendsButNotStatus) {
    openNetwork("Alpha", "", true);
    statusReply();
    station.send("YSFU", port);
    EXPECT_EQ(read(), 4u);
    network->sendPoll(loopbackAddress(), station.port());
    const auto data = dataPacket("GW", "SRC", "DST");
    network->sendData(data.data(), loopbackAddress(), station.port());

    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 2u + 2u + 11u);
    EXPECT_EQ(messages[0], "YSF Network Data Received");
    EXPECT_EQ(messages[1], "0000:  59 53 46 55 " + std::string(36, ' ') + "   *YSFU*");
    EXPECT_EQ(messages[2], "YSF Network Poll Sent");
    EXPECT_EQ(messages[3], "0000:  59 53 46 50 52 45 46 4C 45 43 54 4F 52 20 " +
                               std::string(9, ' ') + "*YSFPREFLECTOR *");
    EXPECT_EQ(messages[4], "YSF Network Data Sent");
    EXPECT_EQ(messages[14].substr(0, 7), "0090:  ");
}

TEST_F(ReflectorNetworkTest, WithDebugOnThePollIsDumpedEvenWhenTheSendFails) {
    openNetwork("Alpha", "", true);
    EXPECT_FALSE(network->sendPoll(loopbackAddress(), 0));
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "YSF Network Poll Sent");
    EXPECT_EQ(messages[2].rfind("Error returned from sendto, err: ", 0), 0u);
}

TEST_F(ReflectorNetworkTest, WaitForPacketReturnsWhenADatagramWaitsOrTheTimeIsUp) {
    openNetwork("Alpha", "");
    EXPECT_FALSE(network->waitForPacket(5));
    station.send("YSFP", port);
    EXPECT_TRUE(network->waitForPacket(1000));
    EXPECT_TRUE(network->waitForPacket(0)) << "waiting takes nothing from the socket";
    EXPECT_EQ(read(), 4u);
}

}  // namespace
