/*
 * Runs the real binary as a child process and holds its timers against the wall clock. Stations on
 * the loopback address link to it and send frames at a steady pace, and the tests then compare
 * their own send times with the times in the log lines or in the status API. The fixture chooses
 * the directory and ports when it is built, but the process exists only after start(), so a test
 * calls that before it links a station. The whole suite runs twice, once with the status server
 * and once without.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network/packets.h"
#include "network/protocol.h"
#include "status/status_json.h"
#include "support/log.h"
#include "tests/helpers/child_process.h"
#include "tests/helpers/log_reader.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/test_config.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/command_support.h"
#include "tools/station/station_socket.h"

namespace {

using Clock = std::chrono::system_clock;
using ::testing::Contains;
using ::testing::Not;
using ::testing::StartsWith;

// What one line of the log says and when it says it happened.
struct TimedLine {
    // Milliseconds since the Unix epoch, so that a log time can be subtracted directly from a time
    // the test took itself.
    int64_t utcMs;
    std::string message;
};

// The cast drops fractions of a millisecond, as the log's three decimals do, so a difference
// between the two can be off by about one.
int64_t utcMs(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// The real binary with its real loop, waiting as it waits between passes, with or without a
// status server (whose snapshots wake the loop every second): each timer is measured against
// the wall clock by the times its log lines carry.
class RealTimeTest : public ::testing::TestWithParam<bool> {
  protected:
    // Called by each test rather than from SetUp, because the settings differ. The keys in
    // `network` must come before the [Status] header, or they would belong to that section.
    void start(const std::string& network = "") {
        std::string lines = "RelayAfterPolls=1\n" + network;
        // The leading newline ends the caller's last setting, which comes without one:
        // "SingleTalker=1" becomes "SingleTalker=1", then "[Status]", then the port.
        if (withStatus()) {
            lines += "\n[Status]\nPort=" + std::to_string(httpPort);
        }
        std::string complaint;
        reflector = startTarnwell(
            dir.path(), TestConfig{"Name=Real Time", 2, 1, dir.path(), port, lines}.text(),
            complaint);
        ASSERT_EQ(complaint, "");
    }
    void TearDown() override {
        // The API test is skipped without a status server before it calls start(), so there may be
        // no process here.
        if (reflector) {
            reflector->stop();
        }
    }
    bool withStatus() const { return GetParam(); }
    Target target() const { return loopback(port); }

    // The log's lines after the start-up, with their times.
    std::vector<TimedLine> timedLines() const {
        std::vector<TimedLine> lines;
        for (const std::string& line : log.lines()) {
            // "M: 2026-12-26 02:01:57.123 message"
            const std::string stamp = line.substr(3, 10) + "T" + line.substr(14, 12) + "Z";
            // The sample line gives "2026-12-26T02:01:57.123Z". A line whose stamp does not parse
            // is left out.
            if (const auto at = parseIsoTime(stamp)) {
                lines.push_back({*at, line.substr(LOG_HEADER_LENGTH)});
            }
        }
        return lines;
    }
    // This does not wait: it counts what the log holds now, so a test first lets enough time pass
    // for an unwanted second line to appear.
    std::vector<std::string> messagesStartingWith(const std::string& start) const {
        std::vector<std::string> found;
        for (const TimedLine& line : timedLines()) {
            if (line.message.starts_with(start)) {
                found.push_back(line.message);
            }
        }
        return found;
    }
    // The first line that begins with `start`, waiting up to `timeoutMs` for it.
    std::optional<TimedLine> awaitLine(const std::string& start, int timeoutMs) const {
        // The log is read at least once, even with a timeout of zero. The result carries the time
        // written in the line, so the 5 ms between looks does not blur a measurement.
        const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            for (const TimedLine& line : timedLines()) {
                if (line.message.starts_with(start)) {
                    return line;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (Clock::now() < end);
        return std::nullopt;
    }

    // Sends `count` frames 100 ms apart, the last with the end bit when `endFrame`, each with
    // its destination `destination`; the time of the last.
    static Clock::time_point talk(const StationSocket& station, const std::string& gateway,
                                  const std::string& source, const std::string& destination,
                                  int count, bool endFrame) {
        // `at` is first the time a frame is due and then the time it is really sent. The next
        // frame is due 100 ms after the real time, so a late frame delays the rest instead of
        // crowding them. Nothing is added after the last one, which makes the result its send
        // time: 20 frames span 1.9 s.
        auto at = Clock::now();
        for (int frame = 0; frame < count; ++frame) {
            std::this_thread::sleep_until(at);
            const bool last = frame + 1 == count;
            at = Clock::now();
            station.send(dataPacket(gateway, source, destination,
                                    last && endFrame ? ysf::END_OF_TRANSMISSION_BIT : 0));
            if (!last) {
                at += std::chrono::milliseconds(100);
            }
        }
        return at;
    }

    // The destinations of the frames that have come to `station` within `waitMs`.
    static std::vector<std::string> heardDestinations(const StationSocket& station, int waitMs) {
        // Frames that arrived while talk() was still running wait in the socket and are counted
        // too, so a test can talk first and listen afterwards.
        std::vector<std::string> heard;
        const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
        while (Clock::now() < end) {
            const auto datagram = station.receive(20);
            // The size is compared before the tag and the destination are read, which keeps both
            // reads inside the datagram and passes over the reflector's polls.
            if (datagram && datagram->size() == ysf::DATA_LENGTH &&
                ysf::hasTag(datagram->data(), ysf::DATA_TAG)) {
                heard.push_back(trimmed(std::string(
                    datagram->begin() + ysf::DESTINATION_OFFSET,
                    datagram->begin() + ysf::DESTINATION_OFFSET + ysf::CALLSIGN_LENGTH)));
            }
        }
        return heard;
    }

    static void quiet(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    // The order matters: `log` is built from the path of `dir`, and `reflector` comes last so that
    // it is destroyed before the directory.
    TempDir dir;
    uint16_t port = freeUdpPort();
    uint16_t httpPort = freeTcpPort();
    LogReader log{dir.path()};
    std::unique_ptr<ChildProcess> reflector;
};

TEST_P(RealTimeTest, AnOverAfterAQuietSpellIsLoggedOnceAndEndsOnce) {
    start();
    const StationSocket talker(target());
    const StationSocket listener(target());
    ASSERT_TRUE(linkAs(talker, "GWA", 2000));
    ASSERT_TRUE(linkAs(listener, "GWB", 2000));
    quiet(2000);
    // The over lasts 1.9 s, longer than the watchdog's 1.5 s, so it stays whole only if its frames
    // keep restarting that timer.
    talk(talker, "GWA", "G4TLK", "ALL", 20, true);
    ASSERT_TRUE(awaitLine("Received end of transmission", 2000));
    // Longer than the watchdog's time, so a timer left running after the end frame would show up
    // in the log.
    quiet(1700);
    EXPECT_EQ(messagesStartingWith("Received data from").size(), 1u);
    EXPECT_EQ(messagesStartingWith("Received end of transmission").size(), 1u);
    EXPECT_THAT(messagesStartingWith("Network watchdog"), ::testing::IsEmpty());
}

TEST_P(RealTimeTest, TheWatchdogEndsAnOverWithoutAnEndFrameOneAndAHalfSecondsAfterItsLastFrame) {
    start();
    const StationSocket talker(target());
    ASSERT_TRUE(linkAs(talker, "GWA", 2000));
    quiet(2000);
    // Without an end bit on the fifth frame, only the watchdog can end this over.
    const int64_t lastFrameMs = utcMs(talk(talker, "GWA", "G4TLK", "ALL", 5, false));
    const auto expired = awaitLine("Network watchdog has expired", 3000);
    ASSERT_TRUE(expired);
    EXPECT_NEAR(static_cast<double>(expired->utcMs - lastFrameMs), 1500.0, 50.0);
    // One more watchdog period and a little over, enough for a timer that fires again to log a
    // second line.
    quiet(1600);
    EXPECT_EQ(messagesStartingWith("Network watchdog has expired").size(), 1u);
}

TEST_P(RealTimeTest,
       UnderSingleTalkerTheNextTalkerFourHundredMillisecondsLaterIsHeardFromItsFirst) {
    start("SingleTalker=1");
    const StationSocket first(target());
    const StationSocket next(target());
    const StationSocket listener(target());
    ASSERT_TRUE(linkAs(first, "GWA", 2000));
    ASSERT_TRUE(linkAs(next, "GWB", 2000));
    ASSERT_TRUE(linkAs(listener, "GWC", 2000));
    quiet(2000);
    // No end frame is sent, so 400 ms later the watchdog, at 1.5 s, has not yet ended this over
    // when the next talker begins.
    talk(first, "GWA", "G4TLK", "FIRST", 5, false);
    quiet(400);
    talk(next, "GWB", "M0NXT", "NEXT", 5, true);
    const auto heard = heardDestinations(listener, 500);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "NEXT"), 5) << "its header included";
    EXPECT_THAT(messagesStartingWith("Holding back"), ::testing::IsEmpty());
}

TEST_P(RealTimeTest, AStationCutByTheTalkTimeOutStaysCutForTheBlockTimeAfterItsLastFrame) {
    start("TalkTimeout=2\nBlockTime=2");
    const StationSocket talker(target());
    const StationSocket listener(target());
    ASSERT_TRUE(linkAs(talker, "GWA", 2000));
    ASSERT_TRUE(linkAs(listener, "GWB", 2000));
    quiet(2000);
    // The 26 frames span 2.5 s, which passes the 2 s talk time-out while the station is still
    // sending.
    talk(talker, "GWA", "G4TLK", "LONG", 26, false);
    ASSERT_TRUE(awaitLine("Cutting off ", 500));
    quiet(1500);
    talk(talker, "GWA", "G4TLK", "TOOSOON", 1, false);
    // The frame to TOOSOON counts as a last frame too, so the 2 s block starts again from it. This
    // wait of 2.4 s outlasts the block.
    quiet(2400);
    talk(talker, "GWA", "G4TLK", "AFTER", 1, true);
    const auto heard = heardDestinations(listener, 500);
    EXPECT_THAT(heard, Not(Contains("TOOSOON"))) << "1.5 s after its last frame";
    EXPECT_THAT(heard, Contains("AFTER")) << "2.4 s after its last frame";
}

TEST_P(RealTimeTest, TheApiTimesOfAStationAreTheLogsTimes) {
    if (!withStatus()) {
        GTEST_SKIP() << "the API belongs to the status server";
    }
    start();
    quiet(2000);
    const StationSocket station(target());
    ASSERT_TRUE(linkAs(station, "G4ABC", 2000));
    const auto added = awaitLine("Adding G4ABC", 2000);
    ASSERT_TRUE(added);
    nlohmann::json listed;
    // Snapshots come about once a second, so the first replies may not list the station yet. Fifty
    // tries with 50 ms between them allow at least 2.5 s.
    for (int tries = 0; tries < 50 && listed.is_null(); ++tries) {
        httplib::Client http("127.0.0.1", httpPort);
        if (const auto response = http.Get("/api/status"); response && response->status == 200) {
            const auto status = nlohmann::json::parse(response->body);
            if (!status["stations"].empty()) {
                listed = status["stations"][0];
            }
        }
        quiet(50);
    }
    ASSERT_FALSE(listed.is_null());
    // Both fields can be held against the one log line because the test sends no further poll
    // after linkAs returns.
    for (const char* field : {"linked_since", "last_poll"}) {
        const auto at = parseIsoTime(listed[field].get<std::string>());
        ASSERT_TRUE(at) << field;
        EXPECT_NEAR(static_cast<double>(*at - added->utcMs), 0.0, 5.0) << field;
    }
}

// The names appear in the test output as, for example,
// StatusServer/RealTimeTest.<test>/WithStatus.
INSTANTIATE_TEST_SUITE_P(StatusServer, RealTimeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& variant) {
                             return variant.param ? std::string("WithStatus")
                                                  : std::string("WithoutStatus");
                         });

}  // namespace
