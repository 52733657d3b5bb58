#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/status_binary_fixture.h"
#include "tests/helpers/raw_connection.h"
#include "tools/station/station_socket.h"

namespace {

using status_test::StatusBinaryTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* STATUS_REQUEST = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// How many of `connections` the server has closed.
std::size_t closedAmong(const std::vector<std::unique_ptr<RawConnection>>& connections) {
    std::size_t closed = 0;
    for (const auto& connection : connections) {
        closed += connection->closedNow() ? 1U : 0U;
    }
    return closed;
}

// Every place of the server held by silent connections from eight addresses: a newcomer from
// one of them finds none, since it holds as many as the others; one from elsewhere is served at
// once, and the client with the most waiting gives up its oldest for it.
TEST_F(StatusBinaryTest, EveryPlaceHeldMakesWayForANewcomerWhoHoldsFewer) {
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int host = 2; host < 10; ++host) {
        const std::string from = "127.0.0." + std::to_string(host);
        for (int i = 0; i < 8; ++i) {
            held.push_back(std::make_unique<RawConnection>(httpPort, from.c_str()));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const RawConnection ofTheCrowd(httpPort, "127.0.0.3");
    ofTheCrowd.send(STATUS_REQUEST);
    EXPECT_EQ(ofTheCrowd.statusLine(), "") << "one of the crowd pushes no one out";
    ASSERT_EQ(closedAmong(held), 0U);

    const RawConnection newcomer(httpPort, "127.0.0.10");
    newcomer.send(STATUS_REQUEST);
    EXPECT_THAT(newcomer.response(), StartsWith("HTTP/1.1 200 OK"));
    EXPECT_TRUE(held[0]->closedNow()) << "the oldest of the first that holds the most";
    EXPECT_EQ(closedAmong(held), 1U) << "and no other";
}

// Many viewers: event streams beyond the bound of one address, and a reverse proxy on
// 127.0.0.5 that names its clients in X-Forwarded-For. An address holds 8 places; what holds
// one is a connection that is no stream, idle or slow or being answered.
class StatusCrowdTest : public StatusBinaryTest {
  protected:
    std::string statusSettings() const override {
        return "MaxEventClients=100\nTrustedProxies=127.0.0.5, 192.0.2.0/24\n";
    }

    // A new stream from `from`, once its snapshot came.
    void openStream(std::vector<std::unique_ptr<RawConnection>>& streams, const char* from,
                    const std::string& head = "") const {
        streams.push_back(std::make_unique<RawConnection>(httpPort, from));
        streams.back()->send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n" + head + "\r\n");
        ASSERT_THAT(readUntil(*streams.back(), "event: snapshot"), HasSubstr("event: snapshot"))
            << "stream " << streams.size() << " from " << from;
    }

    // Eight connections from `from` that send nothing, and whether a ninth is answered before
    // they leave.
    bool ninthIsAnsweredAtOnce(const char* from) const {
        std::vector<std::unique_ptr<RawConnection>> idle;
        for (int i = 0; i < 8; ++i) {
            idle.push_back(std::make_unique<RawConnection>(httpPort, from));
        }
        const RawConnection ninth(httpPort, from);
        ninth.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return !ninth.statusLine().empty();
    }
};

TEST_F(StatusCrowdTest, StreamsThatReadDoNotCountAgainstTheirAddressButIdleConnectionsDo) {
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 20; ++i) {
        openStream(streams, "127.0.0.4");
    }
    const StationSocket station(target());
    ASSERT_TRUE(linkAs(station, "G4ABC", 2000));
    for (const auto& stream : streams) {
        EXPECT_THAT(readUntil(*stream, "G4ABC"), HasSubstr("event: link")) << "every stream";
    }
    EXPECT_FALSE(ninthIsAnsweredAtOnce("127.0.0.4")) << "a ninth waits while eight idle ones hold";
}

TEST_F(StatusCrowdTest, ATrustedProxyHoldsMoreThanTheBoundOfOneAddress) {
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 20; ++i) {
        openStream(streams, "127.0.0.5",
                   "X-Forwarded-For: 198.51.100." + std::to_string(i) + "\r\n");
    }
    EXPECT_TRUE(ninthIsAnsweredAtOnce("127.0.0.5")) << "the proxy's heads hold no place";
    EXPECT_FALSE(ninthIsAnsweredAtOnce("127.0.0.6")) << "another address's do";
}

// Heads that drip a byte every 2 s stay clear of the idle time-out, but not of the bound on a
// whole head: each is closed 10 s after it was accepted, and the server answers others meanwhile.
TEST_F(StatusCrowdTest, AHeadThatDripsIsClosedOnceItTookTenSeconds) {
    const std::string head = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 6; ++i) {
        slow.push_back(std::make_unique<RawConnection>(httpPort, "127.0.0.7"));
    }
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto since = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    std::vector<double> closedAfter(slow.size(), 0);
    std::size_t closed = 0;
    std::size_t sent = 0;
    bool otherServed = false;
    for (int look = 0; look < 2000 && closed < slow.size() && since() < 15; ++look) {
        // A byte of each head every 2 s, well inside the idle time-out.
        const bool due = since() >= 2.0 * static_cast<double>(sent);
        for (std::size_t i = 0; i < slow.size(); ++i) {
            if (closedAfter[i] != 0) {
                continue;
            }
            if (due) {
                slow[i]->send(std::string(1, head[sent % head.size()]));
            }
            if (slow[i]->closedNow()) {
                closedAfter[i] = since();
                ++closed;
            }
        }
        sent += due ? 1 : 0;
        if (!otherServed && since() >= 7) {
            const RawConnection other(httpPort, "127.0.0.8");
            other.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            EXPECT_EQ(other.statusLine(), "HTTP/1.1 200 OK") << "another client is served";
            otherServed = true;
        }
    }
    ASSERT_EQ(closed, slow.size()) << "every dripping head closed";
    for (const double after : closedAfter) {
        EXPECT_GE(after, 9.0) << "not before its time";
        EXPECT_LE(after, 12.5) << "within a second or so of 10 s";
    }
}

// One client holds at most 64 of the event streams; another is served beside it.
class StatusStreamShareTest : public StatusBinaryTest {
  protected:
    std::string statusSettings() const override {
        return "MaxEventClients=100\nMaxConnections=256\n";
    }
};

TEST_F(StatusStreamShareTest, OneClientHoldsAShareOfTheEventStreamsAndNoMore) {
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 64; ++i) {
        streams.push_back(std::make_unique<RawConnection>(httpPort, "127.0.0.9"));
        streams.back()->send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_THAT(readUntil(*streams.back(), "event: snapshot"), HasSubstr("event: snapshot"))
            << "stream " << i + 1;
    }
    const RawConnection more(httpPort, "127.0.0.9");
    more.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string refused = more.reply();
    EXPECT_THAT(refused, ::testing::StartsWith("HTTP/1.1 503"));
    EXPECT_THAT(refused, HasSubstr("too many event streams from you"));
    const RawConnection other(httpPort, "127.0.0.10");
    other.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_THAT(readUntil(other, "event: snapshot"), HasSubstr("event: snapshot"))
        << "another client's stream";
}

// Where the places held by one address end: 8 places, 64 more that wait beside them; the rest
// is closed unanswered, and another address is served meanwhile.
TEST_F(StatusCrowdTest, AnAddressHoldsItsPlacesAndItsWaitingPlacesAndNoMore) {
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 80; ++i) {
        held.push_back(std::make_unique<RawConnection>(httpPort, "127.0.0.2"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(closedAmong(held), 8U) << "8 places and 64 waiting ones of 80";
    held[30]->send(STATUS_REQUEST);
    EXPECT_EQ(held[30]->readSome(), "") << "it waits while eight idle ones hold the places";
    auto http = client();
    for (const char* path : {"/", "/api/status"}) {
        const auto answer = http.Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 200) << path;
    }
    // The eight idle ones leave after 5 s, and the one that waits is answered then; each look
    // waits 100 ms.
    std::string answered;
    for (int tries = 0; tries < 100 && answered.empty(); ++tries) {
        answered = held[30]->response();
    }
    EXPECT_THAT(answered, StartsWith("HTTP/1.1 200 OK"));
}

// A room of friends behind one address, each loading the page, the document and a stream at
// once, straight or through the proxy that names them all as one client: everyone is served,
// those beyond the eight places in turn.
TEST_F(StatusCrowdTest, FiftyViewersBehindOneAddressAllGetThePageTheDocumentAndTheirStream) {
    struct Case {
        const char* name;
        const char* from;
        std::string header;
    };
    for (const Case& c : {
             Case{"straight", "127.0.0.11", ""},
             Case{"through the proxy", "127.0.0.5", "X-Forwarded-For: 198.51.100.20\r\n"},
         }) {
        constexpr int VIEWERS = 50;
        // Each answer but a stream closes its connection, so a browser opens one a request.
        for (const char* path : {"/", "/api/status"}) {
            std::vector<std::unique_ptr<RawConnection>> viewers;
            for (int i = 0; i < VIEWERS; ++i) {
                viewers.push_back(std::make_unique<RawConnection>(httpPort, c.from));
                viewers.back()->send(std::string("GET ") + path +
                                     " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.header + "\r\n");
            }
            int served = 0;
            for (const auto& viewer : viewers) {
                served += viewer->response().rfind("HTTP/1.1 200 OK", 0) == 0 ? 1 : 0;
            }
            EXPECT_EQ(served, VIEWERS) << c.name << ": " << path;
        }
        std::vector<std::unique_ptr<RawConnection>> streams;
        for (int i = 0; i < VIEWERS; ++i) {
            streams.push_back(std::make_unique<RawConnection>(httpPort, c.from));
            streams.back()->send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.header +
                                 "\r\n");
        }
        int streaming = 0;
        for (const auto& stream : streams) {
            streaming +=
                readUntil(*stream, "event: snapshot").find("event: snapshot") != std::string::npos
                    ? 1
                    : 0;
        }
        EXPECT_EQ(streaming, VIEWERS) << c.name << ": streams";
    }
}

// Unfinished heads from the proxy count against it, at most a quarter of MaxConnections, so
// that a crowd on the proxy's own host cannot hold every place.
class StatusProxyHeadsTest : public StatusBinaryTest {
  protected:
    std::string statusSettings() const override {
        return "MaxEventClients=4\nMaxConnections=64\nTrustedProxies=127.0.0.5\n";
    }
};

TEST_F(StatusProxyHeadsTest, UnfinishedHeadsFromTheProxyCountAgainstIt) {
    std::vector<std::unique_ptr<RawConnection>> heads;
    for (int i = 0; i < 20; ++i) {
        heads.push_back(std::make_unique<RawConnection>(httpPort, "127.0.0.5"));
        heads.back()->send("GET /api/status HTTP/1.1\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(closedAmong(heads), 4U) << "16 unfinished heads, a quarter of 64";
    const RawConnection other(httpPort, "127.0.0.6");
    other.send(STATUS_REQUEST);
    EXPECT_THAT(other.response(), StartsWith("HTTP/1.1 200 OK"));
}

}  // namespace
