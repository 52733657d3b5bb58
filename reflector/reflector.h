#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/datagram.h"
#include "policy/access_policy.h"
#include "reflector/loop_state.h"
#include "relay/station_table.h"
#include "relay/transmission_tracker.h"
#include "status/status_feed.h"
#include "status/status_server.h"
#include "support/elapsed_clock.h"
#include "support/reflector_config.h"

// The reflector service: the main loop and the dispatch. run() loads the configuration, sets
// up logging, opens the network and then runs passes until SIGTERM or SIGINT: each takes one
// datagram and hands it on by its tag, then advances the timers by the pass's milliseconds.
// The table, the tracker and the fan-out do the work; every step of a pass is one call here.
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

    // Milliseconds until the next timer is due (polls, expiry, watchdog, listing, upkeep,
    // status publishing); 0 when one is due now. run() sleeps this long unless a datagram or a
    // signal comes first.
    uint64_t msToNextDeadline() const;

    // How many stations are linked now.
    std::size_t linkedStations() const { return table.size(); }
    // What the loop publishes for the status server ([Status] Port set).
    const StatusFeed& statusFeed() const { return feed; }

  private:
    // The datagram of the pass, by its tag.
    void dispatch(const Datagram& datagram);
    void handlePoll(const Datagram& datagram, const LinkedStation* found);
    // Whether a new station may link: the access lists, then the caps on the table.
    bool mayLink(const Datagram& datagram);
    void handleData(const Datagram& datagram, const LinkedStation& station);
    void answerStatus(const Datagram& datagram);
    // Counts a refused datagram and logs it at Warning, once per source per 10 minutes, with
    // an event. `rule` is the text of the rule that refused; empty for a cap.
    void refuse(const Datagram& datagram, const char* callsignField,
                const AccessPolicy::Refusal& refusal);
    void refuse(const Datagram& datagram, const char* callsignField, const std::string& rule,
                const std::string& why);
    // Counts a datagram over a rate limit; an event when the limit logged its warning.
    void rateLimited(const Datagram& datagram, uint64_t warningsBefore, const char* what);
    // Drops a frame while another station holds the transmission: once per held-back
    // transmission "Holding back ..." at Warning, through the limiter, and an event.
    void holdBack(const LinkedStation& station, const char* sourceField, bool last);

    // The timers, in the order of a pass.
    void advanceTimers(uint32_t ms);
    void pollAllStations();
    // The slower checks: the log's repeated lines and its reopening on SIGHUP or when the file
    // was removed, the reload of the access lists, forgetting idle sources.
    void upkeep(uint32_t ms);
    void dropRefusedStations();
    // Removes the stations whose addresses keep answering "unreachable".
    void dropUnreachableStations();
    CounterValues& counters() { return loop->publisher.counters(); }

    ReflectorConfig config;
    ElapsedClock::Counter counter;
    // Says at Info which access lists were loaded, with how many rules.
    void logAccessLists() const;
    // Starts the status server when [Status] names a port; false when it cannot be bound.
    bool startStatusServer();

    AccessControl access;
    StatusFeed feed;
    std::unique_ptr<StatusServer> statusServer;
    StationTable table;
    TransmissionTracker tracker;
    std::optional<LoopState> loop;
};
