#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "reflector/reflector.h"
#include "tests/helpers/stations_fixture.h"

// A whole reflector started from a configuration file on a free port, with its log in a file
// of its own, driven pass by pass with chosen milliseconds.
class ReflectorFixture : public StationsFixture {
  protected:
    // Starts the reflector; `settings` are extra .ini lines (Debug=1, say) under [Network].
    void startReflector(const std::string& settings = "");

    void pass(uint32_t ms = 0) override { reflector->pass(ms); }
    uint64_t datagramsTaken() const override { return reflector->datagramsTaken(); }
    const StatusFeed& statusFeed() const override { return reflector->statusFeed(); }
    int descriptor() const override { return reflector->descriptor(); }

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
};
