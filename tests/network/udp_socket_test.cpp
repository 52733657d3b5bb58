/*
 * Exercises UdpSocket against real sockets on the loopback addresses: opening and binding,
 * receiving, sending to one or many, and the errors that come back from closed ports. The fixture
 * opens one socket on a free port and points a station at it. The socket does not block, so a
 * receive with nothing waiting returns 0, as does one that drops a datagram. Tests therefore tell
 * these cases apart by the log and by whether the sender was written.
 */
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
std::size_t receiveInto(UdpSocket& socket, std::vector<uint8_t>& buffer, Endpoint& sender) {
    // Sets size and content anew on each call, so the capacity is always 200 and no byte of an
    // earlier datagram can satisfy a check.
    buffer.assign(200, 0);
    return socket.receive(buffer.data(), buffer.size(), sender);
}

TEST(UdpSocketOpenTest, RefusesALocalAddressThatIsNotAnIpAddress) {
    // Five parts, two "::" gaps, and brackets, which belong to the form with a port and not to a
    // bare address.
    for (const char* text : {"not-an-address", "1.2.3.4.5", "2001:db8::1::2", "[::1]"}) {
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
    const StationSocket station(loopback(port));
    station.send("YSFP");
    std::vector<uint8_t> buffer;
    Endpoint sender;
    EXPECT_EQ(receiveInto(socket, buffer, sender), 4u);
    EXPECT_EQ(sender, loopback(station.localPort()));
    EXPECT_THAT(log.messages(), IsEmpty());
}

TEST(UdpSocketOpenTest, ReportsAPortHeldByASocketWithoutTheReuseOption) {
    const LogCapture log;
    const StationSocket holder(loopback(9), "127.0.0.1");
    UdpSocket socket("", holder.localPort());
    EXPECT_FALSE(socket.open());
    EXPECT_THAT(
        log.messages(),
        ElementsAre("Could not bind the UDP socket to [::]:" + std::to_string(holder.localPort()),
                    "Cannot bind the UDP address, err: " + std::to_string(EADDRINUSE)));
}

TEST(UdpSocketOpenTest, PortZeroAndItsWideAliasLeaveTheSocketUnbound) {
    // 65536 is one more than 16 bits can hold, so cut to a port number it becomes 0.
    for (const uint32_t port : {0u, 65536u}) {
        const LogCapture log;
        UdpSocket socket("", port);
        EXPECT_TRUE(socket.open());
        std::vector<uint8_t> buffer;
        Endpoint sender;
        // Nothing can arrive at an unbound socket, and asking it must neither block nor log an
        // error.
        EXPECT_EQ(receiveInto(socket, buffer, sender), 0u);
        EXPECT_THAT(log.messages(), IsEmpty());
    }
}

class UdpSocketTrafficTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running on a socket that is not open.
    void SetUp() override { ASSERT_TRUE(socket.open()); }

    std::size_t receive() { return receiveInto(socket, buffer, sender); }

    LogCapture log;
    // Declared before socket and station because both take their port from it as they are built.
    uint16_t port = freeUdpPort();
    Target target() const { return loopback(port); }
    UdpSocket socket{"", port};
    StationSocket station{target()};
    std::vector<uint8_t> buffer;
    // A marker that no loopback sender can equal. Since sender starts as this value, a test can
    // see that a receive without a datagram left it alone.
    const Endpoint untouched = Endpoint::ipv4(7, 7);
    Endpoint sender = untouched;
};

TEST_F(UdpSocketTrafficTest, ReturnsZeroAtOnceWithNothingWaiting) {
    EXPECT_EQ(receive(), 0u);
    EXPECT_EQ(sender, untouched);
    EXPECT_THAT(log.messages(), IsEmpty());
}

TEST_F(UdpSocketTrafficTest, DeliversADatagramOfUpToCapacityBytes) {
    station.send(std::vector<uint8_t>(200, 0x41));
    EXPECT_EQ(receive(), 200u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(200, 0x41));
    EXPECT_EQ(sender, loopback(station.localPort()));
}

TEST_F(UdpSocketTrafficTest, ADatagramLongerThanCapacityIsNotDelivered) {
    station.send(std::vector<uint8_t>(201, 0x41));
    EXPECT_EQ(receive(), 0u);
    EXPECT_EQ(sender, untouched);
    EXPECT_THAT(log.messages(),
                ElementsAre("Error returned from recvfrom, err: " + std::to_string(EMSGSIZE)));
    EXPECT_EQ(receive(), 0u) << "the long datagram is gone";
}

// No error happened, so no error line says one did (with "err: 0").
TEST_F(UdpSocketTrafficTest, AZeroLengthDatagramIsDroppedWithoutAnErrorLine) {
    station.send(std::vector<uint8_t>(201, 0x41));
    EXPECT_EQ(receive(), 0u);
    station.send(std::vector<uint8_t>{});
    EXPECT_EQ(receive(), 0u);
    EXPECT_THAT(log.messages(),
                ElementsAre("Error returned from recvfrom, err: " + std::to_string(EMSGSIZE)));
}

TEST_F(UdpSocketTrafficTest, AFloodOfBadDatagramsWritesTheFirstErrorOnly) {
    for (int i = 0; i < 500; ++i) {
        station.send(std::vector<uint8_t>{});
        station.send(std::vector<uint8_t>(300, 0x41));
        // Two receives a round, one for the empty datagram and one for the long one, so the queue
        // does not grow over the 500 rounds.
        receive();
        receive();
    }
    EXPECT_THAT(log.messages(),
                ElementsAre("Error returned from recvfrom, err: " + std::to_string(EMSGSIZE)));
    // Moves the log past its repeat window without waiting. Of 500 equal errors the first was
    // written at once, and the other 499 come out as one summary line.
    logAdvance(LOG_REPEAT_WINDOW_MS);
    EXPECT_THAT(log.messages(),
                ElementsAre("Error returned from recvfrom, err: " + std::to_string(EMSGSIZE),
                            "Error returned from recvfrom, err: " + std::to_string(EMSGSIZE) +
                                " repeated 499 times in the last 60 s"));
}

TEST_F(UdpSocketTrafficTest, DatagramsTakenInOneBatchComeOutOneACallInOrder) {
    for (uint8_t i = 0; i < 40; ++i) {
        // The length is one more than the number, since datagram 0 would otherwise be empty and be
        // dropped. Length and content both identify a datagram, so a swap or a loss shows in
        // either.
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
        destinations.push_back(loopback(receivers.back()->localPort()));
        // Puts the bad entry behind 71 good ones and ahead of 79 more, so the run must carry on
        // after the failure to reach 150.
        if (i == 70) {
            destinations.push_back(loopback(0));  // port 0 is no destination
        }
    }
    const std::vector<uint8_t> datagram = dataPacket("GW", "SRC", "DST");
    EXPECT_EQ(socket.sendToEach(datagram.data(), datagram.size(), destinations), 150u);
    for (const auto& receiver : receivers) {
        // No wait is needed, because a loopback datagram is already in the receiver's queue when
        // the send returns.
        EXPECT_EQ(receiver->tryReceive(), datagram);
    }
    EXPECT_EQ(socket.sent(), 150u);
    EXPECT_EQ(socket.sendErrors(), 1u);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_THAT(log.messages()[0], StartsWith("Error returned from sendto, err: "));
}

TEST_F(UdpSocketTrafficTest, HearsAndAnswersBothFamiliesOnOnePortAnIpv4PeerAsPlainIpv4) {
    const StationSocket ipv6Station(loopback6(port));
    const std::vector<uint8_t> poll{'Y', 'S', 'F', 'P'};
    // The IPv6 station sends first, and the one socket queues both datagrams, so the receives
    // below can expect that order.
    ipv6Station.send(poll);
    station.send(poll);
    ASSERT_EQ(receive(), 4u);
    EXPECT_EQ(sender, loopback6(ipv6Station.localPort()));
    EXPECT_EQ(sender.text(), "[::1]:" + std::to_string(ipv6Station.localPort()));
    ASSERT_EQ(receive(), 4u);
    EXPECT_EQ(sender, loopback(station.localPort()));
    // A socket for both families gets an IPv4 peer as an IPv6-mapped address. It must be turned
    // back into plain IPv4, or it would not equal the same peer written as IPv4.
    EXPECT_TRUE(sender.isIpv4());
    EXPECT_EQ(sender.text(), "127.0.0.1:" + std::to_string(station.localPort()));

    // One list mixes the families, so each destination must be put in the form this socket can
    // send to.
    const Endpoint both[] = {loopback6(ipv6Station.localPort()), loopback(station.localPort())};
    EXPECT_EQ(socket.sendToEach(poll.data(), poll.size(), both), 2u);
    EXPECT_EQ(ipv6Station.receive(1000), poll);
    EXPECT_EQ(station.receive(1000), poll);
    EXPECT_THAT(log.messages(), IsEmpty());
}

TEST(UdpSocketFamilyTest, AnAddressOfOneFamilyHearsThatFamilyAlone) {
    struct Case {
        const char* bound;
        // Functions that make the loopback endpoint of one family for a port; they choose which
        // station the socket should hear.
        Endpoint (*heard)(uint32_t);
        Endpoint (*unheard)(uint32_t);
    };
    // An explicit "::" means IPv6 alone, unlike the empty address, which takes both families.
    for (const Case c : {Case{"0.0.0.0", loopback, loopback6}, Case{"::", loopback6, loopback},
                         Case{"::1", loopback6, loopback}}) {
        const uint16_t port = freeUdpPort();
        UdpSocket socket(c.bound, port);
        ASSERT_TRUE(socket.open()) << c.bound;
        const StationSocket unheard(c.unheard(port));
        // Sent before the other, so that if the socket did hear this family, its datagram would
        // come out first and the sender check would fail.
        unheard.send(std::string("YSFP"));
        const StationSocket heard(c.heard(port));
        heard.send(std::string("YSFP"));
        std::vector<uint8_t> buffer;
        Endpoint sender;
        std::size_t length = 0;
        for (int attempt = 0; attempt < 100 && length == 0; ++attempt) {
            length = receiveInto(socket, buffer, sender);
            if (length == 0) {
                // Nothing is ever sent to this station, so the call serves as a pause of up to 10
                // ms. With 100 attempts the loop gives up after about a second.
                heard.receive(10);
            }
        }
        EXPECT_EQ(length, 4u) << c.bound;
        EXPECT_EQ(sender, c.heard(heard.localPort())) << c.bound;
        // Asks once more, so a datagram of the other family queued behind the first is caught as
        // well.
        EXPECT_EQ(receiveInto(socket, buffer, sender), 0u) << c.bound;
    }
}

TEST_F(UdpSocketTrafficTest, SendsToAnAddressAndPort) {
    const std::vector<uint8_t> datagram{'Y', 'S', 'F', 'P'};
    EXPECT_TRUE(socket.send(datagram.data(), datagram.size(), loopback(station.localPort())));
    EXPECT_EQ(station.receive(1000), datagram);
}

TEST_F(UdpSocketTrafficTest, ASendThatFailsIsLogged) {
    // Port 0 is no destination.
    const uint8_t byte = 0;
    EXPECT_FALSE(socket.send(&byte, 1, loopback(0)));
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_THAT(log.messages()[0], HasSubstr("Error returned from sendto, err: "));
}

}  // namespace

// A port on the loopback address of `at`'s family where nothing listens any more.
uint16_t closedPort(Endpoint (*at)(uint32_t)) {
    // The port passed in is only the target. The one returned is the socket's own, which is
    // released when it goes out of scope.
    const StationSocket gone(at(freeUdpPort()));
    return gone.localPort();
}

struct UnreachableCase {
    const char* bound;           // the socket's local address
    Endpoint (*peer)(uint32_t);  // where its peers are
};

class UdpSocketUnreachableTest : public ::testing::TestWithParam<UnreachableCase> {};

TEST_P(UdpSocketUnreachableTest, APortUnreachableAnswerIsHandedOutAndCostsNoOtherDatagram) {
    LogCapture log;
    const uint16_t socketPort = freeUdpPort();
    UdpSocket socket(GetParam().bound, socketPort);
    ASSERT_TRUE(socket.open());
    const uint16_t port = closedPort(GetParam().peer);
    const StationSocket listener(GetParam().peer(socketPort));
    const Endpoint closed = GetParam().peer(port);
    const Endpoint open = GetParam().peer(listener.localPort());
    const uint8_t datagram[4] = {'Y', 'S', 'F', 'D'};

    EXPECT_TRUE(socket.send(datagram, sizeof datagram, closed));
    // On Linux, the unreachable answer to an earlier datagram can be reported by the next call on
    // the same socket. This send must still go out and succeed.
    EXPECT_TRUE(socket.send(datagram, sizeof datagram, open))
        << "the error the first caused is not this send's";
    // Closed and open alternate, so an error can arise before each good send. With the two single
    // sends that makes three datagrams to each port.
    const Endpoint both[] = {closed, open, closed, open};
    EXPECT_EQ(socket.sendToEach(datagram, sizeof datagram, both), 4u);
    EXPECT_EQ(listener.drain(), 3u);

    std::vector<uint8_t> buffer;
    Endpoint sender;
    // The pending errors are not datagrams, so this returns 0 and logs nothing, and all three can
    // still be taken afterwards.
    EXPECT_EQ(receiveInto(socket, buffer, sender), 0u);
    for (int error = 0; error < 3; ++error) {
        const auto unreachable = socket.takeUnreachable();
        ASSERT_TRUE(unreachable) << "error " << error;
        EXPECT_EQ(unreachable->destination, closed) << "error " << error;
        EXPECT_TRUE(unreachable->portUnreachable);
        EXPECT_TRUE(unreachable->fromDestination) << "loopback answers for itself";
    }
    // One report for each datagram to the closed port, and none for the open one.
    EXPECT_FALSE(socket.takeUnreachable());
    EXPECT_THAT(log.messages(), IsEmpty()) << "neither a failed send nor a failed receive";
    EXPECT_EQ(socket.sendErrors(), 0u);
}

// Covers a socket of one family and a socket of both, each with the peers it can reach. The second
// case also requires that an IPv4 destination is reported as plain IPv4 by a socket for both
// families.
INSTANTIATE_TEST_SUITE_P(BothFamilies, UdpSocketUnreachableTest,
                         ::testing::Values(UnreachableCase{"127.0.0.1", loopback},
                                           UnreachableCase{"", loopback},
                                           UnreachableCase{"", loopback6},
                                           UnreachableCase{"::1", loopback6}));
