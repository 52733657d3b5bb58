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
#include "tests/e2e/status_binary_fixture.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/log_reader.h"
#include "tests/helpers/raw_connection.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/test_config.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/command_support.h"
#include "tools/station/station_socket.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

using status_test::OTHER_ORIGIN;
using status_test::StatusBinaryTest;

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
    // Three frames a frame period (100 ms) apart: from the first to the last.
    EXPECT_GE(heard["duration_ms"].get<int>(), 150);
    EXPECT_LT(heard["duration_ms"].get<int>(), 20000);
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
    // Fetched while the first process still runs, as the reference for the comparison after the
    // restart. The wait is needed because the talker's exit does not mean that the entry has
    // already reached the status.
    const auto before =
        statusWhen([](const nlohmann::json& s) { return s["last_heard"].size() == 1; });
    ASSERT_EQ(before["last_heard"].size(), 1u);
    EXPECT_FALSE(before["last_heard"][0]["id"].get<std::string>().empty());
    EXPECT_EQ(before["stations"][0]["id"].get<std::string>().size(), 12u);
    EXPECT_EQ(before["stations"][0]["family"], "ipv4");

    // The old process has to be gone before the new one starts, since both use the same directory
    // and the same two ports from test.ini.
    reflector->stop();
    std::string complaint;
    reflector = startTarnwell(dir.path(), readFile(dir.path() + "/test.ini"), complaint);
    ASSERT_TRUE(reflector) << complaint;
    const auto after =
        statusWhen([](const nlohmann::json& s) { return s["last_heard"].size() == 1; });
    ASSERT_EQ(after["last_heard"].size(), 1u) << "read back from the log directory";
    // Compares the whole JSON object, id included, so an entry that was given a fresh id or a
    // rounded time on being read back would fail.
    EXPECT_EQ(after["last_heard"][0], before["last_heard"][0]);
}

TEST_F(StatusBinaryTest, TheEventStreamStartsWithASnapshotThenTellsWhatHappens) {
    // Only the reader thread touches this until join(); the main thread looks at it afterwards, so
    // it needs no lock. `streaming` is the one value both use at the same time, hence the atomic.
    std::string received;
    std::atomic<bool> streaming{false};
    std::thread reader([&] {
        auto http = client();
        http.Get("/api/events", [&](const char* data, std::size_t length) {
            received.append(data, length);
            streaming = true;
            // Returning false makes httplib abandon the request, which is what ends the endless
            // stream and lets the thread finish. The search covers all the text so far, so an
            // event name split over two chunks is still found.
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
    // Three frames walk one transmission through its stages: the first has an empty source and
    // opens it, the second names the source and so causes an update, and the third carries the end
    // bit and closes it.
    const auto frame = ysf::makeDataPacket("G4ABC", "", "CQCQCQ", 0);
    const auto named = ysf::makeDataPacket("G4ABC", "G4ABC", "CQCQCQ", 0);
    const auto last = ysf::makeDataPacket("G4ABC", "G4ABC", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT);
    alpha.send(frame.data(), frame.size());
    alpha.send(named.data(), named.size());
    alpha.send(last.data(), last.size());
    reader.join();

    const std::vector<std::string> order = {"event: snapshot", "event: link", "event: tx_start",
                                            "event: tx_update", "event: tx_end"};
    // Each search starts where the last event was found, so the names must appear in this order,
    // while other events, such as the second link, may stand between them.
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
    // The request carries no Origin header, and the allowing header is still expected, so it does
    // not depend on who asks.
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
    // A browser's EventSource sends Last-Event-ID when it reconnects. Across origins the preflight
    // has to allow that header, or the client could not resume.
    EXPECT_THAT(preflight->get_header_value("Access-Control-Allow-Headers"),
                HasSubstr("Last-Event-ID"));
    const auto icon = http.Get("/favicon.ico");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->status, 200);
    EXPECT_EQ(icon->get_header_value("Content-Type"), "image/svg+xml");
}

TEST_F(StatusBinaryTest, TheMetricsPassPromtool) {
    // The shell's `command -v` exits with 0 only when the tool is found, so a machine without it
    // skips the test instead of failing it.
    if (std::system("command -v promtool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no promtool on the PATH (apt-get install prometheus)";
    }
    auto http = client();
    const auto metrics = http.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_THAT(metrics->body, HasSubstr("process_resident_memory_bytes "));
    const std::string file = dir.write("metrics.txt", metrics->body);
    // promtool reads the metrics from standard input and exits with a value other than 0 when it
    // objects. Its remarks go to standard error, where they show up beside the test's output.
    EXPECT_EQ(std::system(("promtool check metrics < " + file + " >&2").c_str()), 0);
}

TEST_F(StatusBinaryTest, OnlyGetIsServedAndUnknownPathsAreNotFound) {
    auto http = client();
    EXPECT_EQ(http.Post("/api/status", "x", "text/plain")->status, 405);
    EXPECT_EQ(http.Delete("/")->status, 405);
    EXPECT_EQ(http.Get("/nothing/here")->status, 404);
    // The escapes decode to NUL, line feed and DEL. The answer is 400 even for /%7f, which matches
    // no known path, so the check on control bytes comes before the 404 for unknown paths.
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
            // Local to each thread, so a stream is counted once however many chunks it receives,
            // and `streaming` reaches 4 only when four different streams have delivered something.
            bool first = true;
            http.Get("/api/events", [&](const char*, std::size_t) {
                if (first) {
                    first = false;
                    ++streaming;
                }
                // `done` is only looked at when data arrives, so setting it does not end a quiet
                // stream by itself; something has to be written to the stream first.
                return !done.load();
            });
        });
    }
    // The fifth request must not be sent before all four places are taken, or it would get one of
    // them and the 503 would not come.
    for (int waits = 0; waits < 500 && streaming < 4; ++waits) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(streaming, 4) << "four streams are open";
    auto http = client();
    const auto refused = http.Get("/api/events");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(http.Get("/api/status")->status, 200) << "other requests are still served";
    // Set before the station links: the link event reaches all four readers, their callbacks see
    // the flag and return false, and the joins below need not wait for a keep-alive.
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
    // Set before connect(), so that the connection offers a small window from the start and the
    // server's writes back up after few events.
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
    // Takes away what arrived while linking, so that the loop below starts with an empty queue.
    listener.drain();
    // Many events for the stalled stream, each frame a transmission of its own.
    int relayed = 0;
    // Sends one frame and waits for its copy before the next, so a loss cannot come from a full
    // UDP buffer. With the end bit set each frame both starts and ends a transmission, which gives
    // the stalled stream several events per round.
    for (int i = 0; i < 2000; ++i) {
        const auto frame =
            ysf::makeDataPacket("G4ABC", "G4ABC", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT);
        talker.send(frame.data(), frame.size());
        // Datagrams of another length are skipped, since the listener may get other traffic than
        // frames. With 20 waits of 100 ms a frame has up to about 2 s; if the relay waited for the
        // stalled client, the count would fall short of 2000.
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
TEST_F(StatusBinaryTest, RequestHeadsBeyondTheLimitsAreRefusedAndTheServerStaysWell) {
    struct Case {
        const char* name;
        std::string head;
        const char* status;
    };
    // The lines come to about 1.4 KB together, well below 8 KiB, so this case can only fail on the
    // number of lines. The long header is the reverse: a single line of 8 + 8200 + 2 = 8210 bytes,
    // just over 8192.
    std::string manyLines;
    for (int line = 0; line < 101; ++line) {
        manyLines += "X-Line-" + std::to_string(line) + ": 1\r\n";
    }
    const std::string longHeader = "X-Long: " + std::string(8200, 'a') + "\r\n";
    // The last two cases have headers that disagree on where the body ends, which is why they must
    // be refused rather than settled in favour of one of them.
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
    // A normal request after the refused ones shows that they left the server able to work.
    EXPECT_EQ(http.Get("/api/status")->status, 200);
}

TEST_F(StatusBinaryTest, AnEndlessHeadIsCutOffWithoutBeingBuffered) {
    const RawConnection connection(httpPort);
    ASSERT_TRUE(connection.connected);
    // The blank line that would end the head is never sent, so the server cannot wait for a
    // complete head before it applies its limit.
    connection.send("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // A line is 8 + 100 + 2 = 110 bytes, a block of 100 lines is 11,000 bytes, and the 1000 blocks
    // below would be about 11 million.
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
    // Several outcomes count as cut off. A server that closes with unread input may cause a reset,
    // and a reset can discard the status line on its way, so an empty reply is as good as a 431 or
    // 413. What fails is taking all the blocks and then giving some other answer.
    EXPECT_TRUE(refusedMore || status.find(" 431 ") != std::string::npos ||
                status.find(" 413 ") != std::string::npos || status.empty())
        << status;
    auto http = client();
    EXPECT_EQ(http.Get("/api/status")->status, 200);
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
    // One range and 2000 more, each for the whole body. The value is 8 + 2000 * 3 = 6008 bytes,
    // which keeps the head under 8 KiB, so the request is judged by its ranges and not refused for
    // its size.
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
    // The raw reply includes its head, for which 1024 bytes are allowed on top of the body's
    // length as a normal request gets it.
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
    // Lets the server register all four streams; without the pause the next request might take the
    // fourth place and not get its 503.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(client().Get("/api/events")->status, 503);
    // Events enough to fill their buffers: each frame a transmission of its own.
    const StationSocket talker(target());
    ASSERT_TRUE(linkAs(talker, "G4ABC", 2000));
    const auto frame =
        ysf::makeDataPacket("G4ABC", "G4ABC", "CQCQCQ", ysf::END_OF_TRANSMISSION_BIT);
    // The talker does not wait for an echo here, so it pauses 10 ms after each 100 frames to let
    // the server empty its UDP buffer. Not every frame has to arrive, only enough to fill the
    // streams.
    for (int i = 0; i < 3000; ++i) {
        talker.send(frame.data(), frame.size());
        if (i % 100 == 99) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Within 30 s of their last write, and a keep-alive period more, they are gone.
    bool freed = false;
    // 90 tries of at least 500 ms cover 45 s, more than the 30 s for a stuck write and the 10 s of
    // a keep-alive together.
    for (int tries = 0; tries < 90 && !freed; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        httplib::Client http("127.0.0.1", httpPort);
        http.set_read_timeout(1);
        bool streaming = false;
        // Only the status of the answer is of interest. The first callback notes it and returns
        // false, which drops the connection before any of the stream is read, so a try does not
        // sit on an endless response.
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

TEST_F(StatusBinaryTest, AClientThatConnectsAgainGetsWhatItMissedWithoutASnapshot) {
    const RawConnection first(httpPort);
    first.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_THAT(readUntil(first, "event: snapshot"), HasSubstr("event: snapshot"));
    const StationSocket alpha(target());
    ASSERT_TRUE(linkAs(alpha, "G4ABC", 2000));
    const std::string linked = readUntil(first, "event: link");
    // The id line stands before the event line, so the search runs backwards from the link event
    // to the nearest id. In "id: 7f-12" followed by a line break, idAt is 0 and the break is at 9,
    // so 9 - 0 - 4 = 5 characters are taken: "7f-12".
    const std::size_t idAt = linked.rfind("id: ", linked.find("event: link"));
    ASSERT_NE(idAt, std::string::npos) << linked;
    const std::string seen = linked.substr(idAt + 4, linked.find('\n', idAt) - idAt - 4);

    // While it is away, another station links.
    const StationSocket bravo(target());
    ASSERT_TRUE(linkAs(bravo, "M0XYZ", 2000));
    // The first connection stays open; only the header makes the second one count as a client that
    // returns, having seen everything up to alpha's link.
    const RawConnection again(httpPort);
    again.send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nLast-Event-ID: " + seen +
               "\r\n\r\n");
    // Waits for the callsign and not for the event's name, since the name comes earlier in the
    // event and its data could still be on the way.
    const std::string resumed = readUntil(again, "M0XYZ");
    EXPECT_THAT(resumed, HasSubstr("event: link"));
    EXPECT_THAT(resumed, HasSubstr("M0XYZ"));
    EXPECT_THAT(resumed, Not(HasSubstr("event: snapshot"))) << "the missed events alone";

    // The id names this run; the same number of a run before a restart means nothing here.
    const std::size_t dash = seen.find('-');
    ASSERT_NE(dash, std::string::npos) << seen;
    // Two, beside the two streams above: the fixture's MaxEventClients is 4.
    for (const std::string& stale : {"1-" + seen.substr(dash + 1), seen.substr(dash + 1)}) {
        // Closed at the end of each round, but the server only notices on its next write, so both
        // may still hold a place together with the two streams above. A third id in this list
        // could meet a 503.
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

TEST(StatusBinaryStartUpTest, AStatusPortInUseEndsStartUpWithStatusOne) {
    const TempDir dir;
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is 0 here, so the kernel picks a free one; getsockname() then writes it back into
    // `local`. Holding the port with a real listening socket makes the conflict certain.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof local;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&local), &length);
    const uint16_t taken = ntohs(local.sin_port);
    dir.write("test.ini", TestConfig{"", 2, 2, dir.path(), freeUdpPort(),
                                     "[Status]\nPort=" + std::to_string(taken)}
                              .text());
    // Started directly rather than with startTarnwell, because this process is meant to end by
    // itself. The working directory is the test's own, so the bare name test.ini is found there.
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
    // Each call takes a new UDP port and keeps the same HTTP port, so the status port is the only
    // thing the two processes can clash over.
    const auto ini = [httpPort](const TempDir& dir) {
        return TestConfig{
            "", 2, 2, dir.path(), freeUdpPort(), "[Status]\nPort=" + std::to_string(httpPort)}
            .text();
    };
    std::string complaint;
    const auto running = startTarnwell(first.path(), ini(first), complaint);
    ASSERT_TRUE(running) << complaint;
    // The first process must hold the port before the second starts, or the second might win it
    // and the first would be the one to fail. Unlike a plain listening socket, another instance
    // sets the same socket options, and on Linux two sockets that both set SO_REUSEPORT could
    // share the port without an error.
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
    // Address=::1 moves only the status server; both stations below use the same UDP port, one
    // over each family. ShowAddresses=1 is needed for the address checks further down.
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
    // A null JSON value has size 0, so the loop runs at least once. It ends as soon as both
    // stations are listed, or after 100 tries, when the size check below fails.
    for (int tries = 0; tries < 100 && stations.size() < 2; ++tries) {
        const auto status = http.Get("/api/status");
        ASSERT_TRUE(status) << "nothing answered on [::1]:" << httpPort;
        ASSERT_EQ(status->status, 200);
        stations = nlohmann::json::parse(status->body)["stations"];
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(stations.size(), 2u);
    // The stations appear in the order in which they linked, and not by name: G4SIX comes before
    // G4FOUR.
    EXPECT_EQ(stations[0]["callsign"], "G4SIX");
    EXPECT_EQ(stations[0]["family"], "ipv6");
    EXPECT_EQ(stations[0]["address"], "::1");
    // The port is the station's own UDP port, by which two stations behind one address can be told
    // apart.
    EXPECT_EQ(stations[0]["port"], six.localPort());
    EXPECT_EQ(stations[1]["family"], "ipv4");
    // The IPv4 station must appear in plain dotted form and not as an IPv6-mapped address such as
    // ::ffff:127.0.0.1.
    EXPECT_EQ(stations[1]["address"], "127.0.0.1");

    const auto metrics = http.Get("/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_THAT(metrics->body, HasSubstr("tarnwell_linked_stations_by_family{family=\"ipv4\"} 1"));
    EXPECT_THAT(metrics->body, HasSubstr("tarnwell_linked_stations_by_family{family=\"ipv6\"} 1"));
    // This test does without the fixture, so there is no TearDown to stop the process.
    reflector->stop();
}

}  // namespace
