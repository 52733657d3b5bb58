#pragma once

#include <memory>

#include "relay/relay.h"
#include "tests/helpers/stations_fixture.h"

// The relay alone, built from its settings on a free loopback port with no access lists and a
// status feed of its own, its log in a file of its own, driven pass by pass with chosen
// milliseconds.
class RelayFixture : public StationsFixture {
  protected:
    // Builds and opens the relay from `chosen`, its address and port set to the fixture's.
    void startRelay(RelaySettings chosen);
    // The same with the fixture's own settings: those of the tests of the document's
    // behaviour, which ask for the status many times in a row, unless a test changed them.
    void startRelay() { startRelay(settings); }

    RelaySettings settings = withoutStatusRate();
    // The APRS-IS client the relay hands positions to; none unless a test sets it.
    AprsClient* aprs = nullptr;
    // The access lists in force: none unless a test sets them.
    std::shared_ptr<const AccessPolicy> policy = std::make_shared<const AccessPolicy>();
    // Block list `text`, read as the file "block.list", in force from the start.
    void blockList(const std::string& text);
    // As the reflector's [Info] names it.
    StatusPublisher::Identity identity = StatusPublisher::Identity::named("Test", "Room");
    static RelaySettings withoutStatusRate() {
        RelaySettings unlimited;
        unlimited.limits.maxStatusRate = 0;
        return unlimited;
    }

    void pass(uint32_t ms = 0) override { relay->pass(ms); }
    uint64_t datagramsTaken() const override { return relay->datagramsTaken(); }
    const StatusFeed& statusFeed() const override { return feed; }
    int descriptor() const override { return relay->descriptor(); }

    StatusFeed feed;
    std::unique_ptr<Relay> relay;
};
