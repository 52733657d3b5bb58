#include "federation/link_file.h"

#include <gtest/gtest.h>

#include "federation/frame_history.h"
#include "network/endpoint.h"
#include "tests/helpers/temp_dir.h"

namespace {

TEST(LinkFileTest, ReadsLinksAndSkipsBlankLinesAndComments) {
    std::string error;
    const auto links = parseLinkFile(
        "# the room's links\n"
        "\n"
        "europe ysf.example.org:42000 G4ABC-L\n"
        "   # indented\n"
        "six\t[2001:db8::7]:42001  G4ABC receive-only\r\n"
        "four 192.0.2.5:1 M0XYZ\n"
        "italy 192.0.2.6:2 M0XYZ dgid=5 receive-only room=27\n",
        error);
    ASSERT_TRUE(links) << error;
    ASSERT_EQ(links->size(), 4u);
    EXPECT_EQ((*links)[0].name, "europe");
    EXPECT_EQ((*links)[0].host, "ysf.example.org");
    EXPECT_EQ((*links)[0].port, 42000);
    EXPECT_EQ((*links)[0].callsign, "G4ABC-L   ");
    EXPECT_FALSE((*links)[0].receiveOnly);
    EXPECT_EQ((*links)[0].lineNumber, 3u);
    EXPECT_EQ((*links)[1].host, "2001:db8::7");
    EXPECT_EQ((*links)[1].where(), "[2001:db8::7]:42001");
    EXPECT_TRUE((*links)[1].receiveOnly);
    EXPECT_EQ((*links)[2].where(), "192.0.2.5:1");
    EXPECT_EQ((*links)[0].room, std::nullopt);
    EXPECT_EQ((*links)[0].dgId, 0);
    EXPECT_EQ((*links)[3].room, 27);
    EXPECT_EQ((*links)[3].dgId, 5);
    EXPECT_TRUE((*links)[3].receiveOnly);
    EXPECT_TRUE((*links)[2].sameLink((*links)[2]));
    EXPECT_FALSE((*links)[2].sameLink((*links)[0]));
}

TEST(LinkFileTest, ABadLineIsReportedWithItsNumber) {
    struct Case {
        const char* text;
        const char* error;
    };
    for (const Case c : {
             Case{"a host:1\n",
                  "1: a link is NAME HOST:PORT CALLSIGN [receive-only] [room=N] "
                  "[dgid=M]"},
             Case{"a host:1 G4ABC receive-only room=1 dgid=2 extra\n",
                  "1: a link is NAME HOST:PORT CALLSIGN [receive-only] [room=N] [dgid=M]"},
             Case{"a host:1 G4ABC sendonly\n",
                  "1: 'sendonly' is not receive-only, room=N or dgid=M, each at most once"},
             Case{"a host:1 G4ABC room=1 room=2\n",
                  "1: 'room=2' is not receive-only, room=N or dgid=M, each at most once"},
             Case{"a host:1 G4ABC room=100\n", "1: 'room=100' is no room=N with N from 0 to 99"},
             Case{"a host:1 G4ABC room=\n", "1: 'room=' is no room=N with N from 0 to 99"},
             Case{"a host:1 G4ABC dgid=x\n", "1: 'dgid=x' is no dgid=M with M from 0 to 99"},
             Case{"# ok\na host G4ABC\n",
                  "2: 'host' is no HOST:PORT (write an IPv6 address as [ADDRESS]:PORT)"},
             Case{"a 2001:db8::1:42000 G4ABC\n",
                  "1: '2001:db8::1:42000' is no HOST:PORT (write an IPv6 address as "
                  "[ADDRESS]:PORT)"},
             Case{"a [2001:db8::1]42000 G4ABC\n", "1: '[2001:db8::1]42000' is no [IPV6]:PORT"},
             Case{"a [192.0.2.1]:42000 G4ABC\n", "1: '192.0.2.1' is no IPv6 address"},
             Case{"a host:0 G4ABC\n", "1: bad port '0': give a number from 1 to 65535"},
             Case{"a host:65536 G4ABC\n", "1: bad port '65536': give a number from 1 to 65535"},
             Case{"a host: G4ABC\n", "1: bad port '': give a number from 1 to 65535"},
             Case{"a ho$t:1 G4ABC\n", "1: 'ho$t' is no host name or IPv4 address"},
             Case{"a host:1 TOOLONGCALLS\n",
                  "1: 'TOOLONGCALLS' is no callsign (1 to 10 printable characters)"},
             Case{"na/me host:1 G4ABC\n",
                  "1: 'na/me' is no link name (up to 32 letters, digits, '.', '_', '-')"},
             Case{"a host:1 G4ABC\na other:2 M0XYZ\n",
                  "2: the name a stands on an earlier line too"},
         }) {
        std::string error;
        EXPECT_FALSE(parseLinkFile(c.text, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(LinkFileTest, AFileIsReadWholeAndAMissingOneNamesItself) {
    const TempDir dir;
    std::string error;
    const auto empty = loadLinkFile(dir.write("empty.links", ""), error);
    ASSERT_TRUE(empty) << error;
    EXPECT_TRUE(empty->empty());
    const std::string bad = dir.write("bad.links", "a host:1 G4ABC\nb\n");
    EXPECT_FALSE(loadLinkFile(bad, error));
    EXPECT_EQ(error,
              bad + ":2: a link is NAME HOST:PORT CALLSIGN [receive-only] [room=N] [dgid=M]");
    EXPECT_FALSE(loadLinkFile(dir.path() + "/missing.links", error));
    EXPECT_EQ(error, dir.path() + "/missing.links: cannot be read");
    EXPECT_FALSE(loadLinkFile(dir.path(), error)) << "a directory";
}

TEST(FrameHistoryTest, KnowsAFrameFromAnotherSenderWithinASecondAndForgetsItAfter) {
    FrameHistory history;
    const Endpoint gateway = Endpoint::ipv4(0x0100007F, 40001);
    const Endpoint link = Endpoint::ipv4(0x0100007F, 42000);
    const std::vector<uint8_t> frame(155, 7);
    std::vector<uint8_t> next = frame;
    next[34] = 2;
    EXPECT_FALSE(history.cameRoundAgain(frame, gateway, 10'000));
    EXPECT_FALSE(history.cameRoundAgain(next, gateway, 10'040)) << "another frame";
    EXPECT_FALSE(history.cameRoundAgain(frame, gateway, 10'100))
        << "the same sender's own frames, not numbered";
    EXPECT_TRUE(history.cameRoundAgain(frame, link, 11'000)) << "round a loop";
    EXPECT_FALSE(history.cameRoundAgain(frame, link, 11'101)) << "more than a second after";
    EXPECT_FALSE(history.cameRoundAgain(next, link, 11'102));
}

}  // namespace
