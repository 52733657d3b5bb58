#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reflector/linked_station.h"
#include "reflector/loop_state.h"
#include "support/reflector_config.h"

// The reflector service. run() loads the configuration, sets up logging, opens the network
// and then runs the main loop for the rest of the process: one datagram per pass, dispatched
// by its tag, then every timer advanced by the pass's milliseconds. Stations link by polling
// and are kept in `stations` in the order of their first poll.
class Reflector {
  public:
    // `counter` stands in for the monotonic counter (nanoseconds), so that tests can choose
    // how much time each pass of the loop takes.
    explicit Reflector(std::string fileName, ElapsedClock::Counter counter = nullptr);

    // Starts up and runs the main loop until SIGTERM or SIGINT: true after a clean stop
    // ("Stopping Tarnwell" logged, the log closed), false when start-up failed, after saying
    // why on standard error or in the log.
    bool run();

    // Start-up alone, as run() does it: false when it failed (the log is then closed).
    bool startUp();

    // One pass of the main loop, with `ms` as the milliseconds since the previous pass.
    void pass(uint32_t ms);

    // One pass with the milliseconds that the loop's clock counted since the last one, as
    // run() makes it; returns them.
    uint32_t timedPass();

  private:
    // Steps of a pass: the datagram, then the timers.
    void receiveAndDispatch();
    void advanceTimers(uint32_t ms);
    // The log's own upkeep: repeated lines, reopening on SIGHUP or when the file was removed.
    void checkLogFile(uint32_t ms);

    // The station table.
    LinkedStation* findStation(uint32_t address, uint32_t port);
    void handlePoll(const uint8_t* packet, uint32_t address, uint32_t port, LinkedStation* found);
    void handleUnlink(const LinkedStation& record);
    void pollAllStations();
    void advanceStationTimers(uint32_t ms);
    // Removes the first station whose link timer has expired, if any; at most one per pass.
    void removeExpiredStation();
    void logStationList();
    void removeStation(const LinkedStation& record, const char* reason);

    // The relay of a data packet from a linked sender, and the tracking of the transmission.
    void handleData(const uint8_t* packet, uint32_t address, uint32_t port);
    void trackTransmission(const uint8_t* packet);

    ReflectorConfig config;
    ElapsedClock::Counter counter;
    std::vector<LinkedStation> stations;
    std::optional<LoopState> loop;
};
