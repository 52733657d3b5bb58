#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "federation/aprs_client.h"
#include "federation/cluster_bridge.h"
#include "federation/cluster_queues.h"
#include "platform/process_signals.h"
#include "platform/wait_set.h"
#include "reflector/access_control.h"
#include "reflector/reflector_config.h"
#include "relay/relay.h"
#include "status/history_file.h"
#include "status/status_feed.h"
#include "status/status_outputs.h"
#include "support/elapsed_clock.h"
#include "support/file_watch.h"
#include "support/periodic_timer.h"

// The reflector service around the relay: run() loads the configuration, sets up logging,
// loads the access lists, builds and opens the Relay, starts the status outputs, and then runs
// passes until SIGTERM or SIGINT, sleeping between them until a datagram, a signal or the next
// timer. Around each pass of the relay it does the service's own upkeep: the log's repeated
// lines, SIGHUP (reopening the log, reloading the lists and the links), every second a look at
// the list files and the links file for a change, every 2 s the service manager's watchdog,
// and every 5 s the log file's check and the wall clock handed to the relay.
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

    // Reads the configuration, the access lists and the links file as start-up does, binds
    // nothing, and writes every warning and error on standard error with a closing verdict;
    // false when start-up would fail on them.
    bool check();

    // One pass of the main loop, with `ms` as the milliseconds since the previous pass.
    void pass(uint32_t ms);

    // One pass with the milliseconds that the loop's clock counted since the last one, as
    // run() makes it; returns them.
    uint32_t timedPass();

    // Milliseconds until the next timer is due (the relay's, the upkeep's, the service
    // watchdog's); 0 when one is due now. run() sleeps this long unless a datagram or a signal
    // comes first.
    uint64_t msToNextDeadline() const;

    // How many stations are linked now, to this node and to the whole room.
    std::size_t linkedStations() const { return relay->linkedStations(); }
    std::size_t roomStations() const { return relay->roomStations(); }
    // Datagrams taken so far from the gateways' socket, the links and the bus, and that
    // socket, for a harness that waits until what it sent has come.
    uint64_t datagramsTaken() const { return relay->datagramsTaken(); }
    int descriptor() const { return relay->descriptor(); }
    // The queues between the loop and the bus ([Cluster] Servers set), whose bus side a
    // harness may play; null without a cluster.
    ClusterQueues* busQueues() { return clusterQueues.get(); }
    // What the loop publishes for the status outputs ([Status] Port set).
    const StatusFeed& statusFeed() const { return feed; }

  private:
    // Sleeps until a datagram, a signal or `ms` has passed: every datagram is served the moment
    // it comes.
    void waitForWork(uint64_t ms);
    void upkeep(uint32_t ms);
    // Says in the log, limited, that writing the history file failed since the last look.
    void reportHistoryFailures();
    // A finished reading of the access lists: logged when it failed; else the new policy takes
    // over, unless it would remove more than half of the linked stations, when it waits until
    // the files have stood still for STILL_MS and a reading SECOND_LOOK_MS after that agrees.
    void applyReading(const AccessControl::Reading& reading);
    // Reads the links file again and hands the links to the relay; a file that cannot be read
    // or holds a bad line keeps the links in force and says why.
    void reloadLinks();
    // Reads the rooms file again and hands the rooms to the relay; a file that cannot be read
    // or holds a bad line keeps the rooms in force and says why.
    void reloadRooms();
    // Watches the links' sockets and the rooms' ports instead of those watched before.
    void watchSockets();
    // The Info and Warning lines after the start banner.
    void logStartUp() const;
    // What start-up reads besides the configuration itself, in its order: the access lists
    // (into `access`), the links file, the rooms file and the cluster settings; every problem in
    // the log's words ("Cannot load the links: why"). Start-up ends on the first, --check shows
    // them all.
    struct Inputs {
        std::vector<LinkEntry> links;
        std::optional<std::vector<Room>> rooms;
        std::optional<ClusterSettings> cluster;
        std::vector<std::string> problems;
    };
    Inputs readInputs();
    // What the configuration holds that works, but not as the operator may think.
    std::vector<std::string> configurationWarnings() const;
    // The steps of start-up, in their order. Each that fails has said why in the log and on
    // standard error, whatever the levels let through.
    // Reads the configuration and sets up the log.
    bool openLog();
    bool configurationIsUsable() const;
    // The access lists, the links file and the cluster settings, into `inputs`.
    bool inputsAreUsable(Inputs& inputs);
    void buildRelay(const std::optional<ClusterSettings>& cluster);
    // The status server, the event feed's readers and the history file.
    void buildOutputs();
    // Hands what an earlier run kept in the history file at `path` to the relay.
    void restoreHistory(const History& kept, const std::string& path);
    // The gateways' socket, the status server's, the loop's wait and the links.
    bool openSockets(const std::vector<LinkEntry>& links);
    // The history file's writer, the bus's thread, the service manager's watchdog.
    void startThreads(std::optional<ClusterSettings> cluster);
    // The loop's clock, and the lines that say the reflector runs.
    void startClock();
    // The one way out of a start-up that failed once the log was set up: closes the log and
    // drops what was built. False.
    bool abandonStartUp();
    // The [Cluster] settings, the node's name the host's unless given.
    ClusterSettings clusterSettings() const;
    // Said at start-up: a bus outside this host without authentication.
    bool clusterOpenToOthers = false;

    ReflectorConfig config;
    ElapsedClock::Counter counter;
    AccessControl access{platform::wakeSignalWaiter};
    StatusFeed feed;
    std::optional<ElapsedClock> clock;
    std::unique_ptr<Relay> relay;
    std::unique_ptr<StatusOutputs> outputs;
    // With [Cluster] Servers: the queues between the loop and the bus, and the bus's thread.
    std::unique_ptr<ClusterQueues> clusterQueues;
    std::unique_ptr<ClusterBridge> clusterBridge;
    // With [APRS] Server: the client that takes the positions to APRS-IS, on its own thread.
    std::unique_ptr<AprsClient> aprs;
    // The last heard history in the log directory, with the status server.
    std::unique_ptr<HistoryFile> history;
    std::string historyProblem;
    // What start-up took back from the history file, said with the start-up's lines.
    std::string historyRestored;
    uint64_t historyFailuresReported = 0;
    // The relay's socket, the links' and the signals' wake-up descriptor, which the loop
    // sleeps on.
    platform::WaitSet waitSet;
    std::vector<int> watchedSockets;
    std::optional<FileWatch> linkFile;
    std::optional<FileWatch> roomsFile;
    // The slower checks: the log file.
    PeriodicTimer upkeepTimer{5};
    static constexpr uint64_t SECOND_LOOK_MS = 5000;
    static constexpr uint64_t STILL_MS = 10000;
    // A policy that would remove most of the linked stations, whether it was read after the
    // files had stood still for STILL_MS, and when to read the lists again.
    std::shared_ptr<const AccessPolicy> awaitingSecondLook;
    bool secondLookAfterStillness = false;
    std::optional<uint64_t> msToSecondLook;
    // How often the service manager's watchdog is told that the loop is alive; stopped unless
    // the service manager asks for it.
    PeriodicTimer watchdogPingTimer{2};
};
