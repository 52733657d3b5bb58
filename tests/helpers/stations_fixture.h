#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "status/status_feed.h"
#include "tests/helpers/log_reader.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/station_socket.h"

// Stations on 127.0.0.1 talking to a loop that a test drives pass by pass with chosen
// milliseconds, its log in a file of its own: the steps the tests of a whole reflector and of
// the relay alone share. What it drives gives its passes, its count of datagrams taken, its
// status feed and its socket.
class StationsFixture : public ::testing::Test {
  protected:
    void TearDown() override;

    // One pass of the loop after `ms` milliseconds.
    virtual void pass(uint32_t ms = 0) = 0;
    virtual uint64_t datagramsTaken() const = 0;
    virtual const StatusFeed& statusFeed() const = 0;
    virtual int descriptor() const = 0;

    // Passes until `total` milliseconds have gone by, in passes of at most `step`.
    void advance(uint32_t total, uint32_t step = 1000);

    // A station sends, and the loop takes the datagram in a pass of 0 ms. On a busy machine
    // loopback may hand a datagram over a moment after the send returns: passes of 0 ms follow
    // until the loop has taken it, DELIVERY_WAIT_MS at most.
    void poll(const StationSocket& station, const std::string& callsign);
    void unlink(const StationSocket& station);
    void send(const StationSocket& station, const std::vector<uint8_t>& datagram);
    // Passes of 0 ms until the loop has taken a datagram, DELIVERY_WAIT_MS at most.
    void passUntilTaken();
    // Passes of 0 ms until the loop has handed its status events to the feed's readers,
    // DELIVERY_WAIT_MS at most: the status server's own reader may hold the feed's lock at the
    // moment the loop tries it, and the loop then tries again at its next pass.
    void passUntilEventsHanded();
    // Waits until a datagram has come to the loop's socket without taking it, so that the next
    // pass takes it whatever its milliseconds.
    void awaitArrival();

    // Links a station with two polls, as a gateway does in its first 5 s, and drains it.
    void linkStation(const StationSocket& station, const std::string& callsign);
    // Links three stations, by default as G4ABC, M0XYZ and 2E0QQQ, and drains the log.
    void linkThree(const StationSocket& alpha, const StationSocket& bravo,
                   const StationSocket& charlie, const char* alphaCallsign = "G4ABC",
                   const char* bravoCallsign = "M0XYZ", const char* charlieCallsign = "2E0QQQ");

    // Links GW1, GW2 and LISTEN; GW1 talks as G4ABC for 2.5 s, 10 frames a second, so that a
    // TalkTimeout of 2 s cuts it off.
    void talkUntilCutOff(const StationSocket& talker, const StationSocket& other,
                         const StationSocket& listener);

    // The next datagram at a station that the test expects one at, waiting DELIVERY_WAIT_MS
    // at most. That none has come is checked with tryReceive(): waiting would not help.
    std::optional<std::vector<uint8_t>> next(const StationSocket& station);
    // Waits for `expected` datagrams at a station, then takes those already waiting after
    // them; how many in all.
    std::size_t receiveCount(const StationSocket& station, std::size_t expected);
    // The data frames at a station, its polls left out: `expected` of them waited for, then
    // those already waiting after them.
    std::vector<std::vector<uint8_t>> framesAt(const StationSocket& station,
                                               std::size_t expected = 0);
    // Long, since it bounds only a wait for what is expected: a busy machine (sanitizers, the
    // whole suite at once) may hand a datagram over late; a passing test never waits it out.
    static constexpr int DELIVERY_WAIT_MS = 10000;

    // The count field of the status reply, asked by a station that is not linked; passes of
    // 0 ms until the reply comes, DELIVERY_WAIT_MS at most.
    std::string statusCount();

    // The log messages written since the last call.
    std::vector<std::string> logged() { return log.fresh(); }
    // Passes of 0 ms until a message that begins with `start` is written, as after work done
    // on another thread (a reading of the access lists); the messages written meanwhile.
    std::vector<std::string> passUntilLogged(const std::string& start);

    TempDir dir;
    uint16_t port = freeUdpPort();
    // Where the stations of a test send to.
    Target target() const { return loopback(port); }
    StationSocket monitor{target()};
    LogReader log{dir.path()};
};
