#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reflector/reflector.h"
#include "tests/helpers/log_reader.h"
#include "tests/helpers/temp_dir.h"
#include "tests/helpers/test_packets.h"
#include "tools/station/station_socket.h"

// A reflector started on a free port with its log in a file of its own, driven pass by pass
// with chosen milliseconds, and stations on 127.0.0.1 talking to it.
class ReflectorFixture : public ::testing::Test {
  protected:
    void TearDown() override;

    // Starts the reflector; `settings` are extra .ini lines (Debug=1, say) under [Network].
    void startReflector(const std::string& settings = "");

    // One pass of the main loop after `ms` milliseconds.
    void pass(uint32_t ms = 0) { reflector->pass(ms); }
    // Passes until `total` milliseconds have gone by, in passes of at most `step`.
    void advance(uint32_t total, uint32_t step = 1000);

    // A station sends, and the reflector takes the datagram in one pass of 0 ms.
    void poll(const StationSocket& station, const std::string& callsign);
    void unlink(const StationSocket& station);
    void send(const StationSocket& station, const std::vector<uint8_t>& datagram);

    // The count field of the status reply, asked by a station that is not linked.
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
    // [Network] lines in force before the test's own. The tests of the document's behaviour
    // relay to a station from its first poll and ask for the status many times in a row,
    // which the defaults of RelayAfterPolls and MaxStatusRate would not allow; the tests of
    // the limits set this to "".
    std::string limitSettings = "RelayAfterPolls=1\nMaxStatusRate=0";
    // The [Info] lines of the configuration.
    std::string infoSettings = "Name=Test\nDescription=Room";
    // When set before startReflector, stands in for the loop's monotonic counter.
    ElapsedClock::Counter counter = nullptr;
    std::unique_ptr<Reflector> reflector;
    StationSocket monitor{target()};
    LogReader log{dir.path()};
};
