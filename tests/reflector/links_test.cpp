#include <gmock/gmock.h>

#include <filesystem>

#include "network/fich.h"
#include "network/packets.h"
#include "network/udp_socket.h"
#include "tests/reflector/reflector_fixture.h"
#include "tools/station/radio_frames.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A far reflector played by a socket of the test: it sees the link as a gateway and answers
// its polls when told to.
class FarReflector {
  public:
    FarReflector() { socket.open(); }

    // The next datagram from the link, waiting up to a second.
    std::optional<std::vector<uint8_t>> receive() {
        // Larger than a data frame's 155 bytes, so that an overlong datagram would show. Waiting
        // here does not run the reflector's loop: whatever is to be received must have been sent
        // in an earlier pass.
        std::vector<uint8_t> buffer(256);
        for (int tries = 0; tries < 1000; ++tries) {
            const std::size_t length = socket.receive(buffer.data(), buffer.size(), link);
            if (length != 0) {
                buffer.resize(length);
                return buffer;
            }
            // A wait of up to 1 ms on a socket that expects nothing, which makes 1000 tries about
            // a second.
            station.receive(1);
        }
        return std::nullopt;
    }
    // Every datagram waiting now.
    std::vector<std::vector<uint8_t>> drain() {
        std::vector<std::vector<uint8_t>> all;
        std::vector<uint8_t> buffer(256);
        // A length of 0 means that nothing is waiting and ends the loop.
        for (std::size_t length; (length = socket.receive(buffer.data(), buffer.size(), link));) {
            all.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));
        }
        return all;
    }
    // Goes to the sender of the last datagram received, so a receive() or drain() that got
    // something has to come first.
    void send(const std::vector<uint8_t>& datagram) {
        socket.send(datagram.data(), datagram.size(), link);
    }
    void answerPoll() { send(bytes("YSFPREFLECTOR ")); }

    // Another address of the loopback than the gateways': a far reflector is another host.
    static constexpr const char* ADDRESS = "127.0.0.2";
    uint16_t port = freeUdpPort();
    UdpSocket socket{ADDRESS, port};
    // Only to wait on while nothing has come yet.
    StationSocket station{loopback(9)};
    Endpoint link;
};

class LinksTest : public ReflectorFixture {
  protected:
    void startWithLinks(const std::string& lines, const std::string& settings = "") {
        linksFile = dir.write("room.links", lines);
        startReflector(settings + "\n[Links]\nFile=" + linksFile);
    }
    // The first pass polls; the far side answers and the link is up.
    void bringUp() {
        pass(0);
        ASSERT_EQ(far.receive(), bytes("YSFPG4LNK     "));
        far.answerPoll();
        passUntilLogged("Link far up");
    }
    // The link up and a local gateway linked, its poll answer taken.
    void upWithGateway(const std::string& extra = "", const std::string& settings = "") {
        startWithLinks(farLine(extra), settings);
        bringUp();
        poll(gateway, "G4ABC");
        gateway.drain();
    }
    std::string farLine(const std::string& extra = "") const {
        return "far " + std::string(FarReflector::ADDRESS) + ":" + std::to_string(far.port) +
               " G4LNK" + extra + "\n";
    }
    void rewriteLinks(const std::string& lines) {
        const auto before = std::filesystem::last_write_time(linksFile);
        dir.write("room.links", lines);
        std::filesystem::last_write_time(linksFile, before + std::chrono::seconds(1));
        advance(2000, 500);
    }

    FarReflector far;
    std::string linksFile;
    StationSocket gateway{target()};
};

TEST_F(LinksTest, ALinkComesUpCarriesFramesBothWaysByteForByteAndGoesDownAndUpAgain) {
    upWithGateway();

    const auto local = dataPacket("G4ABC", "G4ABC", "ALL");
    send(gateway, local);
    EXPECT_EQ(far.receive(), local) << "a local station's frame goes up the link";
    EXPECT_FALSE(gateway.tryReceive());

    const auto remote = dataPacket("FARGW", "M0FAR", "ALL", 0x01);
    // Silence of 2 s ends the local transmission through the watchdog, so the far frame opens a
    // new one and its "Received" line is logged.
    pass(2000);
    far.send(remote);
    passUntilLogged("Received");
    EXPECT_EQ(gateway.receive(1000), remote) << "the far room's frame comes down to every station";
    EXPECT_THAT(far.drain(), Not(Contains(remote))) << "never back up a link";

    logged();
    // The far side has stopped answering, and after 16 s the link is reported down.
    advance(16'000, 500);
    EXPECT_THAT(logged(), Contains("Link far down"));
    // Clears the polls sent so far, so the one received next is from the time after the link went
    // down.
    far.drain();
    advance(5000, 500);
    EXPECT_EQ(far.receive(), bytes("YSFPG4LNK     ")) << "a link down goes on polling";
    far.answerPoll();
    EXPECT_THAT(passUntilLogged("Link far up"), Contains("Link far up"));
}

TEST_F(LinksTest, AReceiveOnlyLinkPassesNothingUp) {
    upWithGateway(" receive-only");
    send(gateway, dataPacket("G4ABC", "G4ABC", "ALL"));
    advance(100);
    // Polls still go up a receive-only link, so the test looks for data frames instead of
    // expecting silence.
    for (const auto& datagram : far.drain()) {
        EXPECT_FALSE(ysf::hasTag(datagram.data(), ysf::DATA_TAG));
    }
    gateway.drain();
    const auto remote = dataPacket("FARGW", "M0FAR", "ALL");
    far.send(remote);
    passUntilLogged("Received");
    EXPECT_EQ(gateway.receive(1000), remote);
}

TEST_F(LinksTest, ALineRemovedAtReloadUnlinksAndABadOneKeepsTheLinks) {
    startWithLinks(farLine());
    bringUp();
    logged();
    // The first line is still good, but one bad line rejects the whole file and the links already
    // running stay.
    rewriteLinks(farLine() + "broken line\n");
    EXPECT_THAT(logged(), Contains("Keeping the links in force: " + linksFile +
                                   ":2: a link is NAME HOST:PORT CALLSIGN [receive-only] [room=N] "
                                   "[dgid=M]"));
    far.drain();

    // A file with nothing but a comment is valid and means no links, so the running one is closed
    // with an unlink message carrying its callsign.
    rewriteLinks("# no links now\n");
    EXPECT_THAT(logged(), Contains("Links loaded: 0 links"));
    EXPECT_THAT(far.drain(), Contains(bytes("YSFUG4LNK     ")));
}

TEST_F(LinksTest, AFrameThatComesRoundAgainWithinASecondIsDroppedOnce) {
    upWithGateway();
    const auto local = dataPacket("G4ABC", "G4ABC", "ALL");
    // The frame is noted when it first passes; its return from another source within the second is
    // what marks it as a loop.
    send(gateway, local);
    ASSERT_EQ(far.receive(), local);
    logged();
    // The far room hands it back, as a loop of links elsewhere would.
    far.send(local);
    const auto lines = passUntilLogged("Dropping");
    EXPECT_THAT(lines, Contains(HasSubstr("seen twice within 1 s: a loop in the network")));
    EXPECT_FALSE(gateway.tryReceive());
}

// Two rooms that link to each other: the far room is linked here too, from its own address, so
// each frame comes both ways of the one link. Those copies are dropped and not called a loop.
TEST_F(LinksTest, TheCopiesOfARoomThatLinksBackAreDroppedWithoutCallingThemALoop) {
    upWithGateway();
    const StationSocket farsLink(target(), FarReflector::ADDRESS);
    poll(farsLink, "G4LNK-B");
    farsLink.drain();
    logged();
    const auto local = dataPacket("G4ABC", "G4ABC", "ALL");
    send(gateway, local);
    ASSERT_EQ(far.receive(), local);
    // The far room relays it to its own stations, this room's link among them.
    far.send(local);
    passUntilTaken();
    // A frame of the far room comes down the link and up its own link to this room.
    const auto remote = dataPacket("FARGW", "M0FAR", "ALL");
    far.send(remote);
    passUntilTaken();
    send(farsLink, remote);
    EXPECT_EQ(gateway.receive(1000), remote);
    EXPECT_FALSE(gateway.tryReceive()) << "once";
    advance(61'000, 1000);
    EXPECT_THAT(logged(), Not(Contains(HasSubstr("seen twice"))));
}

TEST_F(LinksTest, UnderSingleTalkerALinksFramesAreHeldBackWhileAStationTalks) {
    upWithGateway("", "SingleTalker=1");
    send(gateway, dataPacket("G4ABC", "G4ABC", "ALL"));
    pass(100);
    send(gateway, dataPacket("G4ABC", "G4ABC", "ALL", 0x02));
    logged();
    far.send(dataPacket("FARGW", "M0FAR", "ALL"));
    const auto lines = passUntilLogged("Holding back");
    EXPECT_THAT(lines, Contains("Holding back far        (127.0.0.2:" + std::to_string(far.port) +
                                ") while G4ABC talks"));
    gateway.drain();
    EXPECT_FALSE(gateway.tryReceive());
}

TEST_F(LinksTest, TheRadioCallsignOfAFrameDownALinkMeetsTheBlockList) {
    const std::string list = dir.write("block.list", "M0BAD\n");
    upWithGateway("", "\n[Access]\nBlockList=" + list);
    // The far gateway FARGW is not on the list; the radio callsign in the frame is what matches.
    far.send(dataPacket("FARGW", "M0BAD", "ALL"));
    EXPECT_THAT(passUntilLogged("Refusing"), Contains(HasSubstr("Refusing M0BAD")));
    EXPECT_FALSE(gateway.tryReceive());
}

// A far side that floods is held to MaxFrameRate (twice that saved up), so it cannot keep the
// room's own talkers off.
TEST_F(LinksTest, ALinkThatFloodsIsHeldToItsRate) {
    upWithGateway();
    logged();
    // The 150 frames are identical, yet coming down the same link they are not taken for a loop.
    // No clock time passes between them, so nothing is added to the 100 saved up.
    for (int frame = 0; frame < 150; ++frame) {
        far.send(dataPacket("FARGW", "M0FAR", "ALL"));
        passUntilTaken();
    }
    EXPECT_EQ(framesAt(gateway, 100).size(), 100u) << "the 100 saved up, in a pass of 0 ms";
    EXPECT_THAT(logged(), Contains("Dropping frames from link far over its rate limit of 50 a "
                                   "second"));
    pass(1000);
    far.send(dataPacket("FARGW", "M0FAR", "ALL"));
    passUntilTaken();
    EXPECT_EQ(framesAt(gateway, 1).size(), 1u) << "a second later, 50 more may come";
}

TEST(LinksStartUpTest, ABadLineEndsStartUpNamingTheFileAndLine) {
    const TempDir dir;
    const std::string links = dir.write("room.links", "ok 127.0.0.1:42000 G4ABC\nbad\n");
    const std::string ini = dir.write(
        "test.ini", "[Log]\nFileLevel=0\n[Network]\nPort=" + std::to_string(freeUdpPort()) +
                        "\n[Links]\nFile=" + links + "\n");
    Reflector reflector(ini);
    EXPECT_FALSE(reflector.startUp());
}

// A frame as a radio on `dgId` sends it: frame 1 of 3, a communication frame.
std::vector<uint8_t> radioFrame(const std::string& gateway, uint8_t dgId) {
    const auto frame = talkFrame(gateway, gateway, "ALL", 1, 3, dgId);
    return {frame.begin(), frame.end()};
}

// The FICH's DG-ID of a data frame, and the frame with its FICH left out.
std::optional<uint8_t> dgIdOf(const std::vector<uint8_t>& frame) {
    // The span has a fixed length, so the frame must hold at least 155 bytes.
    const auto fich = decodeFich(std::span<const uint8_t, ysf::DATA_LENGTH>(frame.data(), 155));
    return fich ? std::optional<uint8_t>(fich->dgId) : std::nullopt;
}
std::vector<uint8_t> withoutFich(std::vector<uint8_t> frame) {
    // Works on its own copy, as the frame is passed by value. Without the FICH, two frames can be
    // compared in everything that rewriting the DG-ID must leave alone.
    frame.erase(frame.begin() + ysf::FICH_OFFSET,
                frame.begin() + ysf::FICH_OFFSET + ysf::FICH_LENGTH);
    return frame;
}

TEST_F(LinksTest, ALinkOfARoomCarriesThatRoomOnlyWithItsDgIdWrittenIntoTheFich) {
    const std::string rooms = dir.write("rooms.txt", "0 Home\n27 Italia\n");
    // The link belongs to room 27 here but uses DG-ID 5 on the far side, so both directions need
    // translating.
    startWithLinks(farLine(" room=27 dgid=5"), "[Rooms]\nFile=" + rooms);
    bringUp();
    const StationSocket italian{target()};
    poll(gateway, "G4ABC");
    poll(italian, "IT9ABC");
    // A first frame with DG-ID 27 moves this station from the home room to room 27. What it causes
    // is drained, as it is preparation and not yet the test.
    send(italian, radioFrame("IT9ABC", 27));
    gateway.drain();
    italian.drain();
    far.drain();

    send(gateway, radioFrame("G4ABC", 0));
    EXPECT_THAT(far.drain(), IsEmpty()) << "the home room has no link";

    const auto italianFrame = radioFrame("IT9ABC", 27);
    send(italian, italianFrame);
    const auto upLink = far.receive();
    ASSERT_TRUE(upLink);
    EXPECT_EQ(dgIdOf(*upLink), 5) << "the link's DG-ID";
    EXPECT_EQ(withoutFich(*upLink), withoutFich(italianFrame)) << "nothing else changes";
    // The copy differs from the frame first seen in its FICH, which now says 5, so recognising it
    // shows that the loop check does not depend on the DG-ID.
    far.send(*upLink);
    EXPECT_THAT(passUntilLogged("Dropping a frame"), Contains(HasSubstr("seen twice within 1 s")))
        << "it came round with the link's DG-ID: still the same frame";
    EXPECT_TRUE(framesAt(italian).empty());
    // Lets the second of the loop check and the watchdog's time pass, so the next frame starts a
    // new transmission.
    pass(2000);

    const auto remote = radioFrame("FARGW", 9);
    far.send(remote);
    passUntilLogged("Received");
    const auto down = next(italian);
    ASSERT_TRUE(down);
    // The far frame carried 9; going down it gets the room's 27, not the link's 5.
    EXPECT_EQ(dgIdOf(*down), 27) << "a radio on 27 opens its squelch";
    EXPECT_EQ(withoutFich(*down), withoutFich(remote));
    EXPECT_TRUE(framesAt(gateway).empty()) << "the home room hears nothing of room 27";

    // This packet has no readable FICH to write a DG-ID into, so it is relayed to the room
    // unchanged.
    const auto plain = dataPacket("FARGW", "M0FAR", "ALL");
    pass(2000);
    far.send(plain);
    passUntilLogged("Received");
    EXPECT_EQ(next(italian), plain) << "a frame whose FICH does not decode goes as it came";
}

}  // namespace
