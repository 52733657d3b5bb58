/*
 * Runs the reflector with IPv4 and IPv6 senders side by side and checks that linking, relaying,
 * listing, expiry, unlinking and the block list treat both alike, with addresses written in their
 * own form. A third kind of sender uses an IPv6 socket to reach an IPv4 address, and has to appear
 * as a plain IPv4 station. The last test binds to an IPv4 address instead and expects IPv6 to stay
 * out. The first test is one continuous timeline, so its later numbers depend on the clock steps
 * before them.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network/packets.h"
#include "tests/reflector/reflector_fixture.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One reflector on the default dual-stack socket, gateways on 127.0.0.1 and ::1.
class DualStackTest : public ReflectorFixture {
  protected:
    // The same port as target(), reached through ::1.
    Target target6() const { return loopback6(port); }
    // The IPv6 counterpart of who(): brackets keep the colons of the address apart from the one
    // before the port.
    static std::string ipv6Who(const std::string& callsign, uint16_t localPort) {
        return ysf::fixedWidth(callsign, ysf::CALLSIGN_LENGTH) +
               " ([::1]:" + std::to_string(localPort) + ")";
    }
};

TEST_F(DualStackTest, GatewaysOfBothFamiliesLinkHearEachOtherAreListedExpireAndUnlink) {
    startReflector();
    const StationSocket ipv4(target());
    const StationSocket ipv6(target6());
    poll(ipv6, "G4SIX");
    poll(ipv4, "G4FOUR");
    EXPECT_THAT(logged(), ElementsAre("Adding " + ipv6Who("G4SIX", ipv6.localPort()),
                                      "Adding " + who("G4FOUR", ipv4.localPort())));
    EXPECT_EQ(next(ipv6), bytes("YSFPREFLECTOR "));
    EXPECT_EQ(next(ipv4), bytes("YSFPREFLECTOR "));
    EXPECT_EQ(statusCount(), "002");

    const auto fromSix = dataPacket("G4SIX", "G4SIX", "ALL");
    send(ipv6, fromSix);
    EXPECT_EQ(ipv4.receive(1000), fromSix);
    const auto fromFour = dataPacket("G4FOUR", "G4FOUR", "ALL", 0x01);
    // These 400 ms count towards the two minutes: 0.4 s + 11 × 10 s + 9.6 s = 120 s, the moment of
    // the listing.
    pass(400);
    send(ipv4, fromFour);
    EXPECT_EQ(ipv6.receive(1000), fromFour);
    EXPECT_FALSE(ipv4.tryReceive()) << "no echo to the sender";
    EXPECT_THAT(logged(), Contains(HasSubstr("Received data from G4SIX      to ALL        at "
                                             "G4SIX     ")));

    // The listing every two minutes: each address in its own form, the callsign columns as
    // ever.
    for (int poll = 0; poll < 11; ++poll) {
        advance(10'000);
        // The loop variable hides the method of the same name, so the call has to name the class.
        ReflectorFixture::poll(ipv6, "G4SIX");
        ReflectorFixture::poll(ipv4, "G4FOUR");
    }
    logged();
    // The last polls were 9.6 s ago, which the listing shows in whole seconds as 9 of the 60
    // allowed.
    advance(9'600);
    const auto listing = logged();
    EXPECT_THAT(listing,
                Contains("    G4SIX     : [::1]:" + std::to_string(ipv6.localPort()) + " 9/60"));
    EXPECT_THAT(listing, Contains("    G4FOUR    : 127.0.0.1:" + std::to_string(ipv4.localPort()) +
                                  " 9/60"));

    // Polling the IPv4 station alone separates the two: 55 s later it has been silent for 55 s,
    // the IPv6 one for 9.6 + 55 = 64.6 s, past the limit of 60.
    poll(ipv4, "G4FOUR");
    advance(55'000, 500);
    EXPECT_THAT(logged(),
                ElementsAre("Removing " + ipv6Who("G4SIX", ipv6.localPort()) + " disappeared"));
    unlink(ipv4);
    EXPECT_THAT(logged(), ElementsAre("Removing " + who("G4FOUR", ipv4.localPort()) + " unlinked"));
    EXPECT_EQ(statusCount(), "000");
}

TEST_F(DualStackTest, AnIpv6BlockListPrefixRefusesAndLeavesIpv4Alone) {
    // A prefix of 128 bits covers the single address ::1. The words after it are the rule's
    // reason, which the log line repeats.
    const std::string list = dir.write("block.list", "::1/128 loopback six\n");
    startReflector("\n[Access]\nBlockList=" + list);
    const StationSocket ipv4(target());
    const StationSocket ipv6(target6());
    poll(ipv6, "G4SIX");
    EXPECT_THAT(logged(),
                ElementsAre("Refusing " + ipv6Who("G4SIX", ipv6.localPort()) +
                            ": block list rule ::1/128 (" + list + " line 1): loopback six"));
    // A refused poll gets no answer.
    EXPECT_FALSE(ipv6.tryReceive());
    poll(ipv4, "G4FOUR");
    EXPECT_THAT(logged(), ElementsAre("Adding " + who("G4FOUR", ipv4.localPort())));
}

// A socket of the IPv6 family that reaches the reflector at ::ffff:127.0.0.1.
class MappedSender {
  public:
    // An AF_INET6 socket connected to a mapped address sends real IPv4 datagrams. Connecting also
    // fixes the destination, so send() needs no address, and gives the socket the local port that
    // localPort() reads.
    explicit MappedSender(uint16_t port) : fd(::socket(AF_INET6, SOCK_DGRAM, 0)) {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(port);
        ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    ~MappedSender() { ::close(fd); }
    // The object owns its descriptor; a copy would close it a second time.
    MappedSender(const MappedSender&) = delete;
    MappedSender& operator=(const MappedSender&) = delete;

    void send(const std::vector<uint8_t>& datagram) const {
        ::send(fd, datagram.data(), datagram.size(), 0);
    }
    uint16_t localPort() const {
        sockaddr_in6 local{};
        socklen_t length = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        // The kernel returns the port in network byte order.
        return ntohs(local.sin6_port);
    }

  private:
    int fd;
};

TEST_F(DualStackTest, AMappedSourceIsLoggedAndMatchedAsIpv4) {
    // The rule is written as plain IPv4. It matches only if the mapped address has been reduced to
    // IPv4 before the lists are consulted, and who() expects the IPv4 form in the log as well.
    const std::string list = dir.write("block.list", "127.0.0.1 loopback four\n");
    startReflector("\n[Access]\nBlockList=" + list);
    const MappedSender mapped(port);
    mapped.send(pollPacket("G4MAP"));
    passUntilTaken();
    EXPECT_THAT(logged(),
                ElementsAre("Refusing " + who("G4MAP", mapped.localPort()) +
                            ": block list rule 127.0.0.1 (" + list + " line 1): loopback four"));
}

TEST_F(DualStackTest, AMappedSourceLinksAsThePlainIpv4Station) {
    startReflector();
    const MappedSender mapped(port);
    mapped.send(pollPacket("G4MAP"));
    passUntilTaken();
    EXPECT_THAT(logged(), ElementsAre("Adding " + who("G4MAP", mapped.localPort())));
}

TEST_F(DualStackTest, AnIpv4AddressTakesNoIpv6AndKeepsTheIpv4Behaviour) {
    startReflector("Address=0.0.0.0");
    const StationSocket ipv6(target6());
    ipv6.send(pollPacket("G4SIX"));
    // There is no arrival to wait for here, so a number of passes without clock time gives a stray
    // datagram the chance to show itself.
    for (int i = 0; i < 20; ++i) {
        pass(0);
    }
    EXPECT_THAT(logged(), IsEmpty());
    const StationSocket ipv4(target());
    poll(ipv4, "G4FOUR");
    EXPECT_THAT(logged(), ElementsAre("Adding " + who("G4FOUR", ipv4.localPort())));
    EXPECT_EQ(statusCount(), "001");
}

}  // namespace
