#include "network/udp_socket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "support/log.h"
#include "tests/helpers/log_capture.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/station_socket.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Receives what is waiting on `socket` into a 200-byte buffer; the sender's address and port
// are written only when a datagram is returned.
std::size_t receiveInto(UdpSocket& socket, std::vector<uint8_t>& buffer, uint32_t& address,
                        uint32_t& port) {
    buffer.assign(200, 0);
    Endpoint sender{address, port};
    const std::size_t length = socket.receive(buffer.data(), buffer.size(), sender);
    address = sender.address;
    port = sender.port;
    return length;
}

TEST(UdpSocketOpenTest, RefusesALocalAddressThatIsNotAnIpv4Address) {
    for (const char* text : {"not-an-address", "255.255.255.255", "1.2.3.4.5"}) {
        LogCapture log;
        UdpSocket socket(text, freeUdpPort());
        EXPECT_FALSE(socket.open());
        EXPECT_THAT(log.messages(),
                    ElementsAre(std::string("The local address is invalid - ") + text));
    }
}

TEST(UdpSocketOpenTest, BindsToAGivenLocalAddress) {
    const LogCapture log;
    const uint16_t port = freeUdpPort();
    UdpSocket socket("127.0.0.1", port);
    ASSERT_TRUE(socket.open());
    const StationSocket station(Target{loopbackAddress(), port});
    station.send("YSFP");
    std::vector<uint8_t> buffer;
    uint32_t address = 0;
    uint32_t senderPort = 0;
    EXPECT_EQ(receiveInto(socket, buffer, address, senderPort), 4u);
    EXPECT_EQ(address, loopbackAddress());
    EXPECT_EQ(senderPort, station.localPort());
    EXPECT_THAT(log.messages(), IsEmpty());
}

TEST(UdpSocketOpenTest, ReportsAPortHeldByASocketWithoutTheReuseOption) {
    const LogCapture log;
    const StationSocket holder(Target{loopbackAddress(), 9}, "127.0.0.1");
    UdpSocket socket("", holder.localPort());
    EXPECT_FALSE(socket.open());
    EXPECT_THAT(log.messages(),
                ElementsAre("Could not bind the UDP socket to 0.0.0.0:" +
                                std::to_string(holder.localPort()),
                            "Cannot bind the UDP address, err: " + std::to_string(EADDRINUSE)));
}

TEST(UdpSocketOpenTest, PortZeroAndItsWideAliasLeaveTheSocketUnbound) {
    for (const uint32_t port : {0u, 65536u}) {
        const LogCapture log;
        UdpSocket socket("", port);
        EXPECT_TRUE(socket.open());
        std::vector<uint8_t> buffer;
        uint32_t address = 0;
        uint32_t senderPort = 0;
        EXPECT_EQ(receiveInto(socket, buffer, address, senderPort), 0u);
        EXPECT_THAT(log.messages(), IsEmpty());
    }
}

class UdpSocketTrafficTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(socket.open()); }

    std::size_t receive() { return receiveInto(socket, buffer, address, senderPort); }

    LogCapture log;
    uint16_t port = freeUdpPort();
    Target target() const { return {loopbackAddress(), port}; }
    UdpSocket socket{"", port};
    StationSocket station{target()};
    std::vector<uint8_t> buffer;
    uint32_t address = 7;
    uint32_t senderPort = 7;
};

TEST_F(UdpSocketTrafficTest, ReturnsZeroAtOnceWithNothingWaiting) {
    EXPECT_EQ(receive(), 0u);
    EXPECT_EQ(address, 7u);
    EXPECT_EQ(senderPort, 7u);
    EXPECT_THAT(log.messages(), IsEmpty());
}

TEST_F(UdpSocketTrafficTest, DeliversADatagramOfUpToCapacityBytes) {
    station.send(std::vector<uint8_t>(200, 0x41));
    EXPECT_EQ(receive(), 200u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(200, 0x41));
    EXPECT_EQ(senderPort, station.localPort());
}

TEST_F(UdpSocketTrafficTest, ADatagramLongerThanCapacityIsNotDelivered) {
    station.send(std::vector<uint8_t>(201, 0x41));
    EXPECT_EQ(receive(), 0u);
    EXPECT_EQ(senderPort, 7u);
    EXPECT_THAT(log.messages(),
                ElementsAre("Error returned from recvfrom, err: " + std::to_string(EMSGSIZE)));
    EXPECT_EQ(receive(), 0u) << "the long datagram is gone";
}

TEST_F(UdpSocketTrafficTest, AZeroLengthDatagramIsAReceiveErrorWithItsOwnCode) {
    station.send(std::vector<uint8_t>(201, 0x41));
    EXPECT_EQ(receive(), 0u);
    station.send(std::vector<uint8_t>{});
    EXPECT_EQ(receive(), 0u);
    EXPECT_THAT(log.messages(),
                ElementsAre("Error returned from recvfrom, err: " + std::to_string(EMSGSIZE),
                            "Error returned from recvfrom, err: 0"));
}

TEST_F(UdpSocketTrafficTest, AFloodOfBadDatagramsWritesTheFirstErrorOnly) {
    for (int i = 0; i < 500; ++i) {
        station.send(std::vector<uint8_t>{});
        station.send(std::vector<uint8_t>(300, 0x41));
        receive();
        receive();
    }
    EXPECT_THAT(log.messages(),
                ElementsAre("Error returned from recvfrom, err: 0",
                            "Error returned from recvfrom, err: " + std::to_string(EMSGSIZE)));
    logAdvance(LOG_REPEAT_WINDOW_MS);
    EXPECT_THAT(log.messages(),
                ElementsAre("Error returned from recvfrom, err: 0",
                            "Error returned from recvfrom, err: " + std::to_string(EMSGSIZE),
                            "Error returned from recvfrom, err: 0 repeated 499 times in the last "
                            "60 s",
                            "Error returned from recvfrom, err: " + std::to_string(EMSGSIZE) +
                                " repeated 499 times in the last 60 s"));
}

TEST_F(UdpSocketTrafficTest, DatagramsTakenInOneBatchComeOutOneACallInOrder) {
    for (uint8_t i = 0; i < 40; ++i) {
        station.send(std::vector<uint8_t>(i + 1u, i));
    }
    for (uint8_t i = 0; i < 40; ++i) {
        ASSERT_EQ(receive(), i + 1u) << "datagram " << int{i};
        EXPECT_EQ(buffer[0], i);
    }
    EXPECT_EQ(receive(), 0u);
    EXPECT_GE(socket.receiveBufferBytes(), 212992) << "at least the kernel's default";
}

TEST_F(UdpSocketTrafficTest, SendsToEachInBatchesAndGoesOnPastAFailedSend) {
    std::vector<std::unique_ptr<StationSocket>> receivers;
    std::vector<Endpoint> destinations;
    for (int i = 0; i < 150; ++i) {
        receivers.push_back(std::make_unique<StationSocket>(target(), "127.0.0.1"));
        destinations.push_back({loopbackAddress(), receivers.back()->localPort()});
        if (i == 70) {
            destinations.push_back({loopbackAddress(), 0});  // port 0 is no destination
        }
    }
    const std::vector<uint8_t> datagram = dataPacket("GW", "SRC", "DST");
    EXPECT_EQ(socket.sendToEach(datagram.data(), datagram.size(), destinations), 150u);
    for (const auto& receiver : receivers) {
        EXPECT_EQ(receiver->tryReceive(), datagram);
    }
    EXPECT_EQ(socket.sent(), 150u);
    EXPECT_EQ(socket.sendErrors(), 1u);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_THAT(log.messages()[0], StartsWith("Error returned from sendto, err: "));
}

TEST_F(UdpSocketTrafficTest, SendsToAnAddressAndPort) {
    const std::vector<uint8_t> datagram{'Y', 'S', 'F', 'P'};
    EXPECT_TRUE(
        socket.send(datagram.data(), datagram.size(), {loopbackAddress(), station.localPort()}));
    EXPECT_EQ(station.receive(1000), datagram);
}

TEST_F(UdpSocketTrafficTest, ASendThatFailsIsLogged) {
    // Port 0 is no destination.
    const uint8_t byte = 0;
    EXPECT_FALSE(socket.send(&byte, 1, {loopbackAddress(), 0}));
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_THAT(log.messages()[0], HasSubstr("Error returned from sendto, err: "));
}

}  // namespace

// A port on 127.0.0.1 where nothing listens any more.
uint16_t closedPort() {
    const StationSocket gone(Target{loopbackAddress(), freeUdpPort()});
    return gone.localPort();
}

TEST(UdpSocketUnreachableTest, APortUnreachableAnswerIsHandedOutAndCostsNoOtherDatagram) {
    LogCapture log;
    const uint16_t socketPort = freeUdpPort();
    UdpSocket socket("127.0.0.1", socketPort);
    ASSERT_TRUE(socket.open());
    const uint16_t port = closedPort();
    const StationSocket listener(Target{loopbackAddress(), socketPort});
    const Endpoint closed{loopbackAddress(), port};
    const Endpoint open{loopbackAddress(), listener.localPort()};
    const uint8_t datagram[4] = {'Y', 'S', 'F', 'D'};

    EXPECT_TRUE(socket.send(datagram, sizeof datagram, closed));
    EXPECT_TRUE(socket.send(datagram, sizeof datagram, open))
        << "the error the first caused is not this send's";
    const Endpoint both[] = {closed, open, closed, open};
    EXPECT_EQ(socket.sendToEach(datagram, sizeof datagram, both), 4u);
    EXPECT_EQ(listener.drain(), 3u);

    std::vector<uint8_t> buffer;
    uint32_t address = 0;
    uint32_t senderPort = 0;
    EXPECT_EQ(receiveInto(socket, buffer, address, senderPort), 0u);
    for (int error = 0; error < 3; ++error) {
        EXPECT_EQ(socket.takeUnreachable(), closed) << "error " << error;
    }
    EXPECT_EQ(socket.takeUnreachable(), std::nullopt);
    EXPECT_THAT(log.messages(), IsEmpty()) << "neither a failed send nor a failed receive";
    EXPECT_EQ(socket.sendErrors(), 0u);
}
