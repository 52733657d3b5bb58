#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "network/packets.h"
#include "network/protocol.h"
#include "status/status_json.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/log_reader.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/test_config.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/command_support.h"
#include "tools/station/station_socket.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// A dashboard elsewhere that the status server lets read its API.
constexpr const char* OTHER_ORIGIN = "https://dashboard.example";

// The real tarnwell binary with its status server on a free port of 127.0.0.1. Its stations
// are heard from their first poll, and a talker may send faster than the default
// MaxPacketRate, so that the tests can make many events quickly.
class StatusBinaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string complaint;
        reflector = startTarnwell(
            dir.path(),
            TestConfig{"Name=Status Test\nDescription=Loopback", 2, 2, dir.path(), port,
                       "RelayAfterPolls=1\nMaxPacketRate=0\n[Status]\n" + statusSettings() +
                           "AllowOrigin=" + std::string(OTHER_ORIGIN) +
                           "\nPort=" + std::to_string(httpPort)}
                .text(),
            complaint);
        ASSERT_EQ(complaint, "");
    }

    // The [Status] lines besides the port and the allowed origin.
    virtual std::string statusSettings() const { return "MaxEventClients=4\nMaxConnections=64\n"; }

    void TearDown() override { reflector->stop(); }

    Target target() const { return loopback(port); }

    httplib::Client client() const {
        httplib::Client http("127.0.0.1", httpPort);
        http.set_read_timeout(5);
        return http;
    }

    // /api/status once `ready` holds for it, waiting up to five seconds.
    nlohmann::json statusWhen(const std::function<bool(const nlohmann::json&)>& ready) const {
        nlohmann::json status;
        for (int tries = 0; tries < 100; ++tries) {
            auto http = client();
            const auto response = http.Get("/api/status");
            if (response && response->status == 200) {
                status = nlohmann::json::parse(response->body);
                if (ready(status)) {
                    return status;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return status;
    }

    TempDir dir;
    uint16_t port = freeUdpPort();
    uint16_t httpPort = freeTcpPort();
    std::unique_ptr<ChildProcess> reflector;
};

TEST_F(StatusBinaryTest, TheApiShowsLinkedStationsAndTheLastTransmission) {
    const StationSocket alpha(target());
    const StationSocket bravo(target());
    ASSERT_TRUE(linkAs(alpha, "G4ABC", 2000));
    ASSERT_TRUE(linkAs(bravo, "M0XYZ", 2000));
    // Its info, then options and a bad info, which change nothing and are relayed to nobody.
    alpha.send(
        std::string("YSFIG4ABC     430125000438725000IO91wmReading             "
                    "HOTSPOT     1234567   "));
    alpha.send(std::string("YSFOG4ABC     ") + std::string(36, ' '));
    alpha.send(
        std::string("YSFIG4ABC     43012500x438725000IO91wmElsewhere           "
                    "HOTSPOT     1234567   "));
    const ProcessOutcome talk = runToEnd(
        stationBinary(), {"talk", "127.0.0.1:" + std::to_string(port), "2E0AAA", "--frames", "3"},
        dir.path(), 20000);
    ASSERT_EQ(talk.status, 0) << talk.err;

    const auto status = statusWhen([](const nlohmann::json& s) {
        return s["last_heard"].size() == 1 && s["stations"].size() == 2;
    });
    EXPECT_EQ(status["schema"], 4);
    EXPECT_EQ(status["reflector"]["name"], "Status Test");
    // Served now, by the clock a reader sets its own by; the snapshot was taken before it.
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    const auto served = status["reflector"]["served"].get<std::string>();
    EXPECT_GE(served, status["reflector"]["time"].get<std::string>());
    EXPECT_GE(served, isoTime(nowMs - 2000));
    EXPECT_LE(served, isoTime(nowMs + 2000));
    EXPECT_GT(status["system"]["process"]["resident_bytes"], 1 << 20) << "this process's memory";
    EXPECT_EQ(status["system"]["host"], nullptr) << "the host only with ShowHost=1";
    EXPECT_EQ(status["reflector"]["id"].get<std::string>().size(), 5u);
    ASSERT_EQ(status["stations"].size(), 2u);
    EXPECT_EQ(status["stations"][0]["callsign"], "G4ABC");
    EXPECT_EQ(status["stations"][1]["callsign"], "M0XYZ");
    EXPECT_FALSE(status["stations"][0].contains("address")) << "ShowAddresses is 0";
    EXPECT_EQ(status["stations"][0]["info"]["tx_hz"], 438'725'000u);
    EXPECT_EQ(status["stations"][0]["info"]["name"], "Reading") << "the bad packet changed nothing";
    EXPECT_FALSE(status["stations"][1].contains("info"));
    const auto& heard = status["last_heard"][0];
    EXPECT_EQ(heard["source"], "2E0AAA");
    EXPECT_EQ(heard["ended_by"], "end");
    EXPECT_GE(heard["duration_ms"].get<int>(), 0);
    EXPECT_TRUE(status["transmission"].is_null());
    EXPECT_EQ(status["counters"]["frames_relayed"], 3);
    EXPECT_EQ(status["counters"]["transmissions"], 1);

    auto http = client();
    const auto metrics = http.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_THAT(metrics->body, HasSubstr("tarnwell_linked_stations 2\n"));
    EXPECT_THAT(metrics->body, HasSubstr("tarnwell_frames_relayed_total 3\n"));
}

TEST_F(StatusBinaryTest, TheLastHeardAndWhatWasKeptOutSurviveARestart) {
    const StationSocket listener(target());
    ASSERT_TRUE(linkAs(listener, "M0XYZ", 2000));
    const ProcessOutcome talk = runToEnd(
        stationBinary(), {"talk", "127.0.0.1:" + std::to_string(port), "2E0AAA", "--frames", "3"},
        dir.path(), 20000);
    ASSERT_EQ(talk.status, 0) << talk.err;
    const auto before =
        statusWhen([](const nlohmann::json& s) { return s["last_heard"].size() == 1; });
    ASSERT_EQ(before["last_heard"].size(), 1u);
    EXPECT_FALSE(before["last_heard"][0]["id"].get<std::string>().empty());
    EXPECT_EQ(before["stations"][0]["id"].get<std::string>().size(), 12u);
    EXPECT_EQ(before["stations"][0]["family"], "ipv4");

    reflector->stop();
    std::string complaint;
    reflector = startTarnwell(dir.path(), readFile(dir.path() + "/test.ini"), complaint);
    ASSERT_TRUE(reflector) << complaint;
    const auto after =
        statusWhen([](const nlohmann::json& s) { return s["last_heard"].size() == 1; });
    ASSERT_EQ(after["last_heard"].size(), 1u) << "read back from the log directory";
    EXPECT_EQ(after["last_heard"][0], before["last_heard"][0]);
}

TEST_F(StatusBinaryTest, TheEventStreamStartsWithASnapshotThenTellsWhatHappens) {
    std::string received;
    std::atomic<bool> streaming{false};
    std::thread reader([&] {
        auto http = client();
        http.Get("/api/events", [&](const char* data, std::size_t length) {
            received.append(data, length);
            streaming = true;
            return received.find("event: tx_end") == std::string::npos;
        });
    });
    // The snapshot comes first; what happens after it must come as events.
    for (int waits = 0; waits < 500 && !streaming; ++waits) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const StationSocket alpha(target());
    const StationSocket bravo(target());
    ASSERT_TRUE(linkAs(alpha, "G4ABC", 2000));
    ASSERT_TRUE(linkAs(bravo, "M0XYZ", 2000));
    const auto frame = ysf::makeDataPacket("G4ABC", "", "CQCQCQ", 0);
    const auto named = ysf::makeDataPacket("G4ABC", "G4ABC", "CQCQCQ", 0);
    const auto last = ysf::makeDataPacket("G4ABC", "G4ABC", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT);
    alpha.send(frame.data(), frame.size());
    alpha.send(named.data(), named.size());
    alpha.send(last.data(), last.size());
    reader.join();

    const std::vector<std::string> order = {"event: snapshot", "event: link", "event: tx_start",
                                            "event: tx_update", "event: tx_end"};
    std::size_t at = 0;
    for (const std::string& event : order) {
        const std::size_t found = received.find(event, at);
        ASSERT_NE(found, std::string::npos) << event << " in\n" << received;
        at = found;
    }
    EXPECT_THAT(received, HasSubstr("\"ended_by\":\"end\""));
    EXPECT_THAT(received, HasSubstr("\"callsign\":\"M0XYZ\""));
}

TEST_F(StatusBinaryTest, AnotherOriginMayReadTheApiAndItsPreflightIsAnswered) {
    auto http = client();
    const auto status = http.Get("/api/status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->get_header_value("Access-Control-Allow-Origin"), OTHER_ORIGIN);
    const auto page = http.Get("/");
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->has_header("Access-Control-Allow-Origin")) << "the page is not the API";
    const auto preflight = http.Options("/api/events");
    ASSERT_TRUE(preflight);
    EXPECT_EQ(preflight->status, 204);
    EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), OTHER_ORIGIN);
    EXPECT_THAT(preflight->get_header_value("Access-Control-Allow-Headers"),
                HasSubstr("Last-Event-ID"));
    const auto icon = http.Get("/favicon.ico");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->status, 200);
    EXPECT_EQ(icon->get_header_value("Content-Type"), "image/svg+xml");
}

TEST_F(StatusBinaryTest, TheMetricsPassPromtool) {
    if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no promtool on the PATH (apt-get install prometheus)";
    }
    auto http = client();
    const auto metrics = http.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_THAT(metrics->body, HasSubstr("process_resident_memory_bytes "));
    const std::string file = dir.write("metrics.txt", metrics->body);
    EXPECT_EQ(std::system(("promtool check metrics < " + file + " >&2").c_str()), 0);
}

TEST_F(StatusBinaryTest, OnlyGetIsServedAndUnknownPathsAreNotFound) {
    auto http = client();
    EXPECT_EQ(http.Post("/api/status", "x", "text/plain")->status, 405);
    EXPECT_EQ(http.Delete("/")->status, 405);
    EXPECT_EQ(http.Get("/nothing/here")->status, 404);
    for (const char* path : {"/api/status%00.html", "/api/status%00", "/metrics%0a", "/%7f"}) {
        EXPECT_EQ(http.Get(path)->status, 400) << path << ": a control byte in the path";
    }
    const auto page = http.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_THAT(page->body, HasSubstr("<title>Tarnwell</title>"));
}

TEST_F(StatusBinaryTest, EventClientsBeyondTheLimitAreTurnedAway) {
    std::vector<std::thread> readers;
    std::atomic<bool> done{false};
    std::atomic<int> streaming{0};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            httplib::Client http("127.0.0.1", httpPort);
            bool first = true;
            http.Get("/api/events", [&](const char*, std::size_t) {
                if (first) {
                    first = false;
                    ++streaming;
                }
                return !done.load();
            });
        });
    }
    for (int waits = 0; waits < 500 && streaming < 4; ++waits) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(streaming, 4) << "four streams are open";
    auto http = client();
    const auto refused = http.Get("/api/events");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(http.Get("/api/status")->status, 200) << "other requests are still served";
    done = true;
    // A stream notices its client went when it next writes: the keep-alive within 10 s.
    const StationSocket station(target());
    ASSERT_TRUE(linkAs(station, "G4ABC", 2000));
    for (std::thread& reader : readers) {
        reader.join();
    }
}

TEST_F(StatusBinaryTest, AClientThatStopsReadingDoesNotStallTheRelay) {
    // A stream whose client never reads: its socket buffers fill, and the server's writes wait.
    const int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(httpPort);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(stalled, request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));

    const StationSocket talker(target());
    const StationSocket listener(target());
    ASSERT_TRUE(linkAs(talker, "G4ABC", 2000));
    ASSERT_TRUE(linkAs(listener, "M0XYZ", 2000));
    listener.drain();
    // Many events for the stalled stream, each frame a transmission of its own.
    int relayed = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto frame =
            ysf::makeDataPacket("G4ABC", "G4ABC", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT);
        talker.send(frame.data(), frame.size());
        for (int tries = 0; tries < 20; ++tries) {
            const auto datagram = listener.receive(100);
            if (datagram && datagram->size() == ysf::DATA_LENGTH) {
                ++relayed;
                break;
            }
        }
    }
    EXPECT_EQ(relayed, 2000);
    ::close(stalled);
}

// A TCP connection to the status server from a chosen loopback address, for requests that an
// HTTP client library would not send.
class RawConnection {
  public:
    RawConnection(uint16_t port, const char* from = "127.0.0.1") {
        descriptor = ::socket(AF_INET, SOCK_STREAM, 0);
        const timeval wait{3, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(port);
        connected = ::connect(descriptor, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }
    ~RawConnection() { ::close(descriptor); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool send(const std::string& bytes) const {
        return ::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // What the server sends until it closes or is quiet for 3 s.
    std::string reply() const {
        std::string text;
        char buffer[4096];
        for (int reads = 0; reads < 1000; ++reads) {
            const ssize_t got = ::recv(descriptor, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(got));
        }
        return text;
    }
    // A receive buffer of a few KiB, so that a client that reads nothing fills it soon.
    void shrinkReceiveBuffer() const {
        const int small = 4096;
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    // What the server sends next, waiting up to 100 ms; empty when nothing came.
    std::string readSome() const {
        char buffer[4096];
        const timeval wait{0, 100'000};
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const ssize_t got = ::recv(descriptor, buffer, sizeof buffer, 0);
        return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
    }
    // Whether the server closed the connection, looking for up to 10 ms.
    bool closedNow() const {
        char byte = 0;
        const timeval wait{0, 10'000};
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        const ssize_t got = ::recv(descriptor, &byte, 1, 0);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    // The status line of the reply, or empty when the server closed without one.
    std::string statusLine() const {
        const std::string text = reply();
        return text.substr(0, text.find("\r\n"));
    }

    bool connected = false;

  private:
    int descriptor = -1;
};

TEST_F(StatusBinaryTest, RequestHeadsBeyondTheLimitsAreRefusedAndTheServerStaysWell) {
    struct Case {
        const char* name;
        std::string head;
        const char* status;
    };
    std::string manyLines;
    for (int line = 0; line < 101; ++line) {
        manyLines += "X-Line-" + std::to_string(line) + ": 1\r\n";
    }
    const std::string longHeader = "X-Long: " + std::string(8200, 'a') + "\r\n";
    for (const Case& c : {
             Case{"101 header lines", manyLines, "HTTP/1.1 431 Request Header Fields Too Large"},
             Case{"a head over 8 KiB", longHeader, "HTTP/1.1 431 Request Header Fields Too Large"},
             Case{"two lengths", "Content-Length: 0\r\nContent-Length: 5\r\n",
                  "HTTP/1.1 400 Bad Request"},
             Case{"a length and chunks", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n",
                  "HTTP/1.1 400 Bad Request"},
         }) {
        const RawConnection connection(httpPort);
        ASSERT_TRUE(connection.connected) << c.name;
        connection.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.head + "\r\n");
        EXPECT_EQ(connection.statusLine(), c.status) << c.name;
    }
    auto http = client();
    EXPECT_EQ(http.Get("/api/status")->status, 200);
}

TEST_F(StatusBinaryTest, AnEndlessHeadIsCutOffWithoutBeingBuffered) {
    const RawConnection connection(httpPort);
    ASSERT_TRUE(connection.connected);
    connection.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    const std::string line = "X-More: " + std::string(100, 'b') + "\r\n";
    std::string block;
    for (int i = 0; i < 100; ++i) {
        block += line;
    }
    // 10 MB offered; the server stops reading long before, answering or closing.
    bool refusedMore = false;
    for (int blocks = 0; blocks < 1000 && !refusedMore; ++blocks) {
        refusedMore = !connection.send(block);
    }
    const std::string status = connection.statusLine();
    EXPECT_TRUE(refusedMore || status.find(" 431 ") != std::string::npos ||
                status.find(" 413 ") != std::string::npos || status.empty())
        << status;
    auto http = client();
    EXPECT_EQ(http.Get("/api/status")->status, 200);
}

TEST_F(StatusBinaryTest, IdleConnectionsFromOneAddressAreBoundedAndStarveNoOne) {
    // An attacker on one address opens 64 and holds 8; four event streams are open too.
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 64; ++i) {
        held.push_back(std::make_unique<RawConnection>(httpPort, "127.0.0.2"));
    }
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 4; ++i) {
        streams.push_back(std::make_unique<RawConnection>(httpPort, "127.0.0.3"));
        streams.back()->send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    const RawConnection ninth(httpPort, "127.0.0.2");
    ninth.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(ninth.statusLine(), "") << "a ninth from one address is closed unanswered";
    auto http = client();
    for (const char* path : {"/", "/api/status"}) {
        const auto answer = http.Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 200) << path;
    }
}

TEST_F(StatusBinaryTest, MaxConnectionsInAllAreHeldUntilTheyIdleForFiveSeconds) {
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int host = 2; host < 10; ++host) {
        const std::string from = "127.0.0." + std::to_string(host);
        for (int i = 0; i < 8; ++i) {
            held.push_back(std::make_unique<RawConnection>(httpPort, from.c_str()));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const RawConnection beyond(httpPort);
    beyond.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(beyond.statusLine(), "") << "the 65th connection is closed unanswered";
    // Idle ones are closed once 5 s have passed, and then the server answers again.
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    std::optional<httplib::Result> after;
    for (int tries = 0; tries < 20 && !(after && *after); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto http = client();
        after = http.Get("/api/status");
    }
    ASSERT_TRUE(after && *after) << "idle connections were closed within 15 s";
    EXPECT_EQ((*after)->status, 200);
    held[0]->send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(held[0]->statusLine(), "") << "an idle connection was closed";
}

TEST_F(StatusBinaryTest, OnlyTheServersOwnNamesAreServedAgainstDnsRebinding) {
    struct Case {
        std::string host;
        const char* status;
    };
    const std::string httpPortText = std::to_string(httpPort);
    for (const Case& c : {
             Case{"127.0.0.1:" + httpPortText, "HTTP/1.1 200 OK"},
             Case{"localhost:" + httpPortText, "HTTP/1.1 200 OK"},
             Case{"LOCALHOST", "HTTP/1.1 200 OK"},
             Case{"192.0.2.10:" + httpPortText, "HTTP/1.1 200 OK"},
             Case{"[::1]:" + httpPortText, "HTTP/1.1 200 OK"},
             Case{"attacker.example:" + httpPortText, "HTTP/1.1 421 Misdirected Request"},
             Case{"127.0.0.1.attacker.example", "HTTP/1.1 421 Misdirected Request"},
         }) {
        const RawConnection connection(httpPort);
        connection.send("GET /api/status HTTP/1.1\r\nHost: " + c.host +
                        "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(connection.statusLine(), c.status) << c.host;
    }
}

TEST_F(StatusBinaryTest, AManyPartRangeGetsTheWholeBodyOnce) {
    std::string ranges = "bytes=0-";
    for (int part = 0; part < 2000; ++part) {
        ranges += ",0-";
    }
    const RawConnection connection(httpPort);
    connection.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: " + ranges +
                    "\r\nConnection: close\r\n\r\n");
    const std::string reply = connection.reply();
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 200 OK");
    auto http = client();
    const auto page = http.Get("/");
    ASSERT_TRUE(page);
    EXPECT_LT(reply.size(), page->body.size() + 1024) << "the page once, not once a part";
}

TEST_F(StatusBinaryTest, EventClientsThatReadNothingAreDroppedAndFreeTheirPlaces) {
    // Four streams whose clients never read hold every place for event clients.
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(std::make_unique<RawConnection>(httpPort, "127.0.0.2"));
        stalled.back()->shrinkReceiveBuffer();
        stalled.back()->send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(client().Get("/api/events")->status, 503);
    // Events enough to fill their buffers: each frame a transmission of its own.
    const StationSocket talker(target());
    ASSERT_TRUE(linkAs(talker, "G4ABC", 2000));
    const auto frame =
        ysf::makeDataPacket("G4ABC", "G4ABC", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT);
    for (int i = 0; i < 3000; ++i) {
        talker.send(frame.data(), frame.size());
        if (i % 100 == 99) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Within 30 s of their last write, and a keep-alive period more, they are gone.
    bool freed = false;
    for (int tries = 0; tries < 90 && !freed; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        httplib::Client http("127.0.0.1", httpPort);
        http.set_read_timeout(1);
        bool streaming = false;
        http.Get(
            "/api/events",
            [&](const httplib::Response& response) {
                streaming = response.status == 200;
                return false;
            },
            [](const char*, std::size_t) { return false; });
        freed = streaming;
    }
    EXPECT_TRUE(freed) << "a stream could open again";
}

// The text a stream sends until `needle` appears in it, at most 5 s.
std::string readUntil(const RawConnection& connection, const std::string& needle) {
    std::string text;
    for (int reads = 0; reads < 50 && text.find(needle) == std::string::npos; ++reads) {
        text += connection.readSome();
    }
    return text;
}

TEST_F(StatusBinaryTest, AClientThatConnectsAgainGetsWhatItMissedWithoutASnapshot) {
    const RawConnection first(httpPort);
    first.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_THAT(readUntil(first, "event: snapshot"), HasSubstr("event: snapshot"));
    const StationSocket alpha(target());
    ASSERT_TRUE(linkAs(alpha, "G4ABC", 2000));
    const std::string linked = readUntil(first, "event: link");
    const std::size_t idAt = linked.rfind("id: ", linked.find("event: link"));
    ASSERT_NE(idAt, std::string::npos) << linked;
    const std::string seen = linked.substr(idAt + 4, linked.find('\n', idAt) - idAt - 4);

    // While it is away, another station links.
    const StationSocket bravo(target());
    ASSERT_TRUE(linkAs(bravo, "M0XYZ", 2000));
    const RawConnection again(httpPort);
    again.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nLast-Event-ID: " + seen +
               "\r\n\r\n");
    const std::string resumed = readUntil(again, "M0XYZ");
    EXPECT_THAT(resumed, HasSubstr("event: link"));
    EXPECT_THAT(resumed, HasSubstr("M0XYZ"));
    EXPECT_THAT(resumed, Not(HasSubstr("event: snapshot"))) << "the missed events alone";

    // The id names this run; the same number of a run before a restart means nothing here.
    const std::size_t dash = seen.find('-');
    ASSERT_NE(dash, std::string::npos) << seen;
    // Two, beside the two streams above: the fixture's MaxEventClients is 4.
    for (const std::string& stale : {"1-" + seen.substr(dash + 1), seen.substr(dash + 1)}) {
        const RawConnection stranger(httpPort);
        stranger.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nLast-Event-ID: " + stale +
                      "\r\n\r\n");
        EXPECT_THAT(readUntil(stranger, "event: snapshot"), HasSubstr("event: snapshot"))
            << "an id the server never gave in this run gets a snapshot first: " << stale;
    }
}

TEST_F(StatusBinaryTest, TheDashboardShowsTheStationsAndWhoIsTalkingInARealBrowser) {
    const std::string chromium = findChromium();
    if (chromium.empty()) {
        GTEST_SKIP() << "no chromium on the PATH (apt-get install chromium), nor TARNWELL_CHROMIUM";
    }
    const StationSocket talker(target());
    const StationSocket listener(target());
    ASSERT_TRUE(linkAs(talker, "G4ABC", 2000));
    ASSERT_TRUE(linkAs(listener, "M0XYZ", 2000));
    std::atomic<bool> talking{true};
    std::thread frames([&] {
        const auto frame = ysf::makeDataPacket("G4ABC", "2E0TLK", "CQCQCQ", 0);
        for (int i = 0; i < 600 && talking; ++i) {
            talker.send(frame.data(), frame.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    statusWhen([](const nlohmann::json& s) { return !s["transmission"].is_null(); });

    std::vector<std::string> command = {
        chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--user-data-dir=" + dir.path() + "/browser", "--virtual-time-budget=5000", "--dump-dom",
        // Polling, not the stream, lets the page's time run out.
        "http://127.0.0.1:" + std::to_string(httpPort) + "/?poll"};
    if (::geteuid() == 0) {
        command.insert(command.begin() + 1, "--no-sandbox");
    }
    ChildProcess browser(command, dir.path());
    const int status = browser.wait(60000);
    talking = false;
    frames.join();
    ASSERT_EQ(status, 0) << browser.standardError();
    const std::string page = browser.standardOutput();
    EXPECT_THAT(page, HasSubstr("<h1 id=\"name\">Status Test</h1>"));
    EXPECT_THAT(page, HasSubstr("<td class=\"call\"><span class=\"dot onair\" title=\"carries the "
                                "over on air\"></span>G4ABC</td>"))
        << "the gateway that carries the over, marked";
    EXPECT_THAT(page, HasSubstr("<td class=\"call\">M0XYZ</td>"));
    EXPECT_THAT(page, HasSubstr("<div id=\"talker\"><div class=\"talker\""));
    EXPECT_THAT(page, HasSubstr("<span class=\"call\">2E0TLK</span>"));
}

// Many viewers: event streams beyond the bound of one address, and a reverse proxy on
// 127.0.0.5 that names its clients in X-Forwarded-For. Each answer but a stream closes its
// connection, so what holds a place of an address is a connection that sent no whole head.
class StatusCrowdTest : public StatusBinaryTest {
  protected:
    std::string statusSettings() const override {
        return "MaxEventClients=40\nTrustedProxies=127.0.0.5, 192.0.2.0/24\n";
    }

    // A new stream from `from`, once its snapshot came.
    void openStream(std::vector<std::unique_ptr<RawConnection>>& streams, const char* from,
                    const std::string& head = "") const {
        streams.push_back(std::make_unique<RawConnection>(httpPort, from));
        streams.back()->send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n" + head + "\r\n");
        ASSERT_THAT(readUntil(*streams.back(), "event: snapshot"), HasSubstr("event: snapshot"))
            << "stream " << streams.size() << " from " << from;
    }

    // Eight connections from `from` that send nothing, and whether a ninth is answered.
    bool ninthIdleIsAnswered(const char* from) const {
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
    EXPECT_FALSE(ninthIdleIsAnswered("127.0.0.4")) << "a ninth idle one is closed unanswered";
}

TEST_F(StatusCrowdTest, ATrustedProxyHoldsMoreThanTheBoundOfOneAddress) {
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < 20; ++i) {
        openStream(streams, "127.0.0.5",
                   "X-Forwarded-For: 198.51.100." + std::to_string(i) + "\r\n");
    }
    EXPECT_TRUE(ninthIdleIsAnswered("127.0.0.5")) << "the proxy's connections are not bounded";
    EXPECT_FALSE(ninthIdleIsAnswered("127.0.0.6")) << "another address's are";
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

TEST(StatusBinaryStartUpTest, AStatusPortInUseEndsStartUpWithStatusOne) {
    const TempDir dir;
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof local;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&local), &length);
    const uint16_t taken = ntohs(local.sin_port);
    dir.write("test.ini", TestConfig{"", 2, 2, dir.path(), freeUdpPort(),
                                     "[Status]\nPort=" + std::to_string(taken)}
                              .text());
    ChildProcess reflector({tarnwellBinary(), "test.ini"}, dir.path());
    EXPECT_EQ(reflector.wait(10000), 1);
    EXPECT_THAT(LogReader(dir.path()).messages(),
                Contains("Cannot bind the status server to 127.0.0.1:" + std::to_string(taken)));
    ::close(holder);
}

TEST(StatusBinaryStartUpTest, ASecondReflectorOnTheSameStatusPortEndsStartUpWithStatusOne) {
    const TempDir first;
    const TempDir second;
    const uint16_t httpPort = freeTcpPort();
    const auto ini = [httpPort](const TempDir& dir) {
        return TestConfig{
            "", 2, 2, dir.path(), freeUdpPort(), "[Status]\nPort=" + std::to_string(httpPort)}
            .text();
    };
    std::string complaint;
    const auto running = startTarnwell(first.path(), ini(first), complaint);
    ASSERT_TRUE(running) << complaint;
    ASSERT_TRUE(running->waitForOutput("Status server listening", 10000));
    second.write("test.ini", ini(second));
    ChildProcess again({tarnwellBinary(), "test.ini"}, second.path());
    EXPECT_EQ(again.wait(10000), 1);
    EXPECT_THAT(LogReader(second.path()).messages(),
                Contains("Cannot bind the status server to 127.0.0.1:" + std::to_string(httpPort)));
}

TEST(StatusBinaryIpv6Test, TheServerListensOnIpv6AndTheApiAndMetricsCarryTheFamily) {
    const TempDir dir;
    const uint16_t port = freeUdpPort();
    const uint16_t httpPort = freeTcpPort();
    std::string complaint;
    const auto reflector = startTarnwell(
        dir.path(),
        TestConfig{"", 2, 2, dir.path(), port,
                   "RelayAfterPolls=1\n[Status]\nAddress=::1\nShowAddresses=1\nPort=" +
                       std::to_string(httpPort)}
            .text(),
        complaint);
    ASSERT_TRUE(reflector) << complaint;
    const StationSocket six(loopback6(port));
    const StationSocket four(loopback(port));
    ASSERT_TRUE(linkAs(six, "G4SIX", 2000));
    ASSERT_TRUE(linkAs(four, "G4FOUR", 2000));

    httplib::Client http("::1", httpPort);
    http.set_read_timeout(5);
    nlohmann::json stations;
    for (int tries = 0; tries < 100 && stations.size() < 2; ++tries) {
        const auto status = http.Get("/api/status");
        ASSERT_TRUE(status) << "nothing answered on [::1]:" << httpPort;
        ASSERT_EQ(status->status, 200);
        stations = nlohmann::json::parse(status->body)["stations"];
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(stations.size(), 2u);
    EXPECT_EQ(stations[0]["callsign"], "G4SIX");
    EXPECT_EQ(stations[0]["family"], "ipv6");
    EXPECT_EQ(stations[0]["address"], "::1");
    EXPECT_EQ(stations[0]["port"], six.localPort());
    EXPECT_EQ(stations[1]["family"], "ipv4");
    EXPECT_EQ(stations[1]["address"], "127.0.0.1");

    const auto metrics = http.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_THAT(metrics->body, HasSubstr("tarnwell_linked_stations_by_family{family=\"ipv4\"} 1"));
    EXPECT_THAT(metrics->body, HasSubstr("tarnwell_linked_stations_by_family{family=\"ipv6\"} 1"));
    reflector->stop();
}

}  // namespace
