#include <gmock/gmock.h>

#include "tests/helpers/forged_icmp.h"
#include "tests/relay/relay_fixture.h"

namespace {

// The relay with a gateway linked, and raw sockets to forge ICMP messages about it; skipped,
// saying why, without the privilege they need.
class UnreachableTest : public RelayFixture {
  protected:
    void SetUp() override {
        RelayFixture::SetUp();
        if (!forger.open()) {
            GTEST_SKIP() << forger.whyNot();
        }
        startRelay();
        poll(gateway, "G4ABC");
        logged();
    }
    // Forges an unreachable of ICMP `code` from `from` about the gateway.
    void forge(const char* from, uint8_t code) {
        ASSERT_TRUE(forger.sendUnreachable(from, port, gateway.localPort(), code));
        awaitArrival();
    }

    const ForgedIcmp forger;
    const StationSocket gateway{target()};
};

// Anyone may send an ICMP message quoting a gateway's address and port, which many rooms show.
// A port unreachable from another address than the gateway's, and a host unreachable about a
// gateway that keeps polling, remove nobody however often they come.
TEST_F(UnreachableTest, ForgedIcmpFromAnotherAddressRemovesNobody) {
    for (const uint8_t code : {uint8_t{3}, uint8_t{1}}) {
        for (int second = 0; second < 6; ++second) {
            forge("127.8.8.8", code);
            pass(1000);
        }
        poll(gateway, "G4ABC");
    }
    EXPECT_THAT(logged(), ::testing::IsEmpty());
    EXPECT_EQ(statusCount(), "001");
}

// A port unreachable forged from the gateway's own address, the field a forger writes: a gateway
// that polls is never removed, one that fell silent is once it has missed a poll.
TEST_F(UnreachableTest, ForgedIcmpFromTheGatewaysOwnAddressRemovesOnlyAGatewayThatFellSilent) {
    const std::string removal =
        "Removing " + who("G4ABC     ", gateway.localPort()) + " unreachable";
    for (int second = 1; second <= 20; ++second) {
        forge("127.0.0.1", 3);
        pass(1000);
        if (second % 5 == 0) {
            poll(gateway, "G4ABC");
        }
    }
    EXPECT_THAT(logged(), ::testing::IsEmpty()) << "polling every 5 s, it stays";
    int removedAfter = 0;
    for (int second = 1; second <= 12 && removedAfter == 0; ++second) {
        forge("127.0.0.1", 3);
        pass(1000);
        if (::testing::Value(logged(), ::testing::Contains(removal))) {
            removedAfter = second;
        }
    }
    EXPECT_GE(removedAfter, 8) << "not before it missed a poll";
    EXPECT_LE(removedAfter, 10) << "within about 10 s of its last poll";
}

// A host unreachable from a router counts once the gateway has missed its polls as well.
TEST_F(UnreachableTest, AHostUnreachableCountsOnceTheGatewayHasMissedItsPolls) {
    pass(15000);
    logged();
    for (int second = 0; second < 3; ++second) {
        forge("127.9.9.9", 1);
        pass(1000);
    }
    EXPECT_THAT(logged(), ::testing::Contains("Removing " + who("G4ABC     ", gateway.localPort()) +
                                              " unreachable"));
}

}  // namespace
