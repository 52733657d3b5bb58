#pragma once

#include <memory>

#include "relay/relay.h"
#include "tests/helpers/stations_fixture.h"

// The relay alone, built from its settings on a free loopback port with no access lists and a
// status feed of its own, its log in a file of its own, driven pass by pass with chosen
// milliseconds.
class RelayFixture : public StationsFixture {
  protected:
    // Builds and opens the relay from `settings`, its address and port set to the fixture's.
    void startRelay(RelaySettings settings);

    void pass(uint32_t ms = 0) override { relay->pass(ms); }
    uint64_t datagramsTaken() const override { return relay->datagramsTaken(); }
    const StatusFeed& statusFeed() const override { return feed; }
    int descriptor() const override { return relay->descriptor(); }

    StatusFeed feed;
    std::unique_ptr<Relay> relay;
};
