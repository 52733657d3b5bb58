#include "network/reflector_network.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "network/packets.h"
#include "network/protocol.h"
#include "platform/wait_set.h"
#include "tests/helpers/log_capture.h"
#include "tests/helpers/stream_capture.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/station_socket.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ReflectorNetworkTest : public ::testing::Test {
  protected:
    void openNetwork(bool debug = false) {
        network = std::make_unique<ReflectorNetwork>(ReflectorNetwork::Settings{"", port, debug});
        StreamCapture capturedOut(stdout);
        ASSERT_TRUE(network->open());
        EXPECT_EQ(capturedOut.take(), "Opening YSF network connection\n");
    }

    std::size_t read() {
        datagram = Datagram{};
        // Fills the bytes with a value that is neither zero nor test data. Zeros seen behind a
        // datagram must then come from readPacket, not from this fixture.
        std::fill(datagram.bytes.begin(), datagram.bytes.end(), uint8_t{0xAA});
        if (!network->readPacket(datagram)) {
            return 0;
        }
        // Reached only on success, so after a read that returns 0 the buffer still holds the
        // datagram before it.
        std::copy(datagram.bytes.begin(), datagram.bytes.end(), buffer);
        return datagram.length;
    }

    LogCapture log;
    // Must stay above station: members are initialised in the order declared, and target() reads
    // port while station is being built.
    uint16_t port = freeUdpPort();
    Target target() const { return loopback(port); }
    std::unique_ptr<ReflectorNetwork> network;
    StationSocket station{target()};
    Datagram datagram;
    uint8_t buffer[ysf::RECEIVE_CAPACITY] = {};
};

TEST_F(ReflectorNetworkTest, HandsOnAStatusRequestWithItsSenderAndSendsTheReplyItIsGiven) {
    openNetwork();
    station.send("YSFS");
    EXPECT_EQ(read(), 4u);
    EXPECT_EQ(datagram.sender, (loopback(station.localPort())));
    const std::string reply =
        ysf::makeStatusReply("abc" + std::string(13, ' '), std::string(14, ' '), 0);
    EXPECT_TRUE(network->sendStatusReply(reply, datagram.sender));
    EXPECT_EQ(station.receive(1000), bytes(reply));
}

TEST_F(ReflectorNetworkTest, HandsOnOtherDatagramsWithTheRestOfTheBufferCleared) {
    openNetwork();
    // Fills the whole capacity first, so that any byte left over from this datagram would show as
    // 'z' behind the shorter one.
    station.send(std::vector<uint8_t>(ysf::RECEIVE_CAPACITY, 'z'));
    ASSERT_EQ(read(), ysf::RECEIVE_CAPACITY);
    station.send("YSFPG4ABC");
    ASSERT_EQ(read(), 9u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 9), "YSFPG4ABC");
    EXPECT_EQ(std::vector<uint8_t>(buffer + 9, buffer + ysf::RECEIVE_CAPACITY),
              std::vector<uint8_t>(ysf::RECEIVE_CAPACITY - 9, 0));
}

TEST_F(ReflectorNetworkTest, ATwoByteDatagramAfterAStatusRequestIsNoStatusRequest) {
    openNetwork();
    station.send("YSFS");
    ASSERT_EQ(read(), 4u);
    // If the bytes of the request before it stayed in place, "YS" would read as "YSFS" and pass
    // for a status request.
    station.send("YS");
    EXPECT_EQ(read(), 2u);
    EXPECT_FALSE(datagram.hasTag(ysf::STATUS_TAG)) << "zeros where the datagram has no bytes";
}

TEST_F(ReflectorNetworkTest, ReturnsZeroAtOnceWithNothingWaiting) {
    openNetwork();
    EXPECT_EQ(read(), 0u);
    EXPECT_THAT(log.messages(), IsEmpty());
}

TEST_F(ReflectorNetworkTest, NeitherALongDatagramNorAnEmptyOneIsDelivered) {
    openNetwork();
    station.send(std::vector<uint8_t>(201, 'z'));
    EXPECT_EQ(read(), 0u);
    station.send(std::vector<uint8_t>{});
    EXPECT_EQ(read(), 0u);
    EXPECT_THAT(log.messages(), ::testing::ElementsAre("Error returned from recvfrom, err: " +
                                                       std::to_string(EMSGSIZE)))
        << "the empty one is no error";
}

TEST_F(ReflectorNetworkTest, SendsTheReflectorsPollAndDataPackets) {
    openNetwork();
    EXPECT_TRUE(network->sendPoll(loopback(station.localPort())));
    EXPECT_EQ(station.receive(1000), bytes("YSFPREFLECTOR "));

    const auto data = dataPacket("GW", "SRC", "DST");
    std::vector<uint8_t> longer = data;
    // The padding is 0xEE, so a send that went by the vector's size would reach the station with
    // extra bytes.
    longer.resize(ysf::RECEIVE_CAPACITY, 0xEE);
    EXPECT_TRUE(network->sendData(longer, loopback(station.localPort())));
    EXPECT_EQ(station.receive(1000), data) << "always exactly 155 bytes";
    EXPECT_THAT(log.messages(), IsEmpty());
}

TEST_F(ReflectorNetworkTest, WithDebugOnDumpsWhatItReceivesAndSendsButNotStatus) {
    openNetwork(true);
    station.send("YSFS");
    EXPECT_EQ(read(), 4u);
    network->sendStatusReply(std::string(42, 'S'), loopback(station.localPort()));
    station.send("YSFU");
    EXPECT_EQ(read(), 4u);
    network->sendPoll(loopback(station.localPort()));
    const auto data = dataPacket("GW", "SRC", "DST");
    network->sendData(data, loopback(station.localPort()));

    const auto messages = log.messages();
    // YSFU and the poll give a title and one row each. The data packet gives a title and ten rows,
    // as 155 bytes at 16 a row need ten. The status request and its reply add nothing.
    ASSERT_EQ(messages.size(), 2u + 2u + 11u);
    EXPECT_EQ(messages[0], "YSF Network Data Received");
    // Each of the 12 bytes missing from the row takes three columns, hence the 36 spaces.
    EXPECT_EQ(messages[1], "0000:  59 53 46 55 " + std::string(36, ' ') + "   *YSFU*");
    EXPECT_EQ(messages[2], "YSF Network Poll Sent");
    EXPECT_EQ(messages[3], "0000:  59 53 46 50 52 45 46 4C 45 43 54 4F 52 20 " +
                               std::string(9, ' ') + "*YSFPREFLECTOR *");
    EXPECT_EQ(messages[4], "YSF Network Data Sent");
    // The last row starts at 0x90, which is 144, and holds the remaining 11 bytes.
    EXPECT_EQ(messages[14].substr(0, 7), "0090:  ");
}

TEST_F(ReflectorNetworkTest, WithDebugOnThePollIsDumpedEvenWhenTheSendFails) {
    openNetwork(true);
    EXPECT_FALSE(network->sendPoll(loopback(0)));
    const auto messages = log.messages();
    // A title, one dump row and the error, in that order: the dump is written before the send is
    // tried.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "YSF Network Poll Sent");
    EXPECT_EQ(messages[2].rfind("Error returned from sendto, err: ", 0), 0u);
}

TEST_F(ReflectorNetworkTest, AWaitSetOnTheSocketWakesWhenADatagramWaitsOrTheTimeIsUp) {
    openNetwork();
    platform::WaitSet waitSet;
    ASSERT_TRUE(waitSet.add(network->descriptor()));
    EXPECT_TRUE(waitSet.wait(5).empty());
    station.send("YSFP");
    station.send("YSFP");
    ASSERT_EQ(waitSet.wait(1000).size(), 1u);
    EXPECT_EQ(waitSet.wait(0).size(), 1u) << "waiting takes nothing from the socket";
    // False although two datagrams wait in the kernel: it speaks only of what an earlier read has
    // already taken in.
    EXPECT_FALSE(network->moreMayWait());
    EXPECT_EQ(read(), 4u);
    // The second datagram has left the kernel's queue, so the descriptor no longer wakes a waiter
    // for it. A caller must read on while this is true before it waits again.
    EXPECT_TRUE(network->moreMayWait()) << "the second came in the same batch";
    EXPECT_EQ(read(), 4u);
    EXPECT_FALSE(network->moreMayWait());
}

}  // namespace
