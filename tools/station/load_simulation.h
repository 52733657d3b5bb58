#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/station/load_share.h"
#include "tools/station/station_socket.h"
#include "tools/station/target.h"

struct LoadSettings {
    Target reflector;
    int stations = 10;
    int talkers = 1;
    int seconds = 10;
    unsigned seed = 1;
    // Status requests a second, sent evenly from a socket of their own for the whole run.
    int statusRate = 0;
    // After the talking, a tenth of the stations fall silent for EXPIRY_PHASE_MS.
    bool expiryPhase = false;
    // Threads the stations are dealt out over.
    int threads = 1;
    // With rooms by DG-ID, how many: station i is in the room of DG-ID i mod `rooms`, its
    // options name it, and it hears the talkers of that room only.
    int rooms = 0;
    // The room's other nodes: the stations are dealt out over the reflector and these in
    // turn, the first talker on the reflector.
    std::vector<Target> otherNodes;
};

// A station that stopped polling in the expiry phase: its callsign, its local port and the UTC
// time of its last poll, in milliseconds since 1970.
struct SilentStation {
    std::string callsign;
    Endpoint local;
    int64_t lastPollUtcMs = 0;
};

struct LoadReport {
    int stations = 0;
    // Stations that heard at least one poll from the reflector.
    int linked = 0;
    uint64_t framesSent = 0;
    uint64_t framesExpected = 0;
    uint64_t framesReceived = 0;
    // Loss of the receiver that lost most, in percent.
    double worstReceiverLoss = 0;
    // Relay latencies of every frame received, in microseconds; and by the node that the
    // receiving stations are linked to, the reflector first.
    std::vector<uint32_t> latenciesUs;
    std::vector<std::vector<uint32_t>> latenciesUsByNode;
    // The reflector's own polls (beyond the answers to the stations' polls) per station and
    // minute while the talkers talked: 12 when its poll timer keeps time.
    double periodicPollsPerStationMinute = 0;
    // Shortest and longest time between two periodic polls that one observing station saw.
    int64_t periodicIntervalMinMs = 0;
    int64_t periodicIntervalMaxMs = 0;
    // UTC time of a last frame sent without its end bit after the talking, for the watchdog.
    int64_t watchdogProbeUtcMs = 0;
    std::vector<SilentStation> silent;
};

inline constexpr int64_t EXPIRY_PHASE_MS = 66'000;

// Many stations on one machine, each with its own UDP socket, linked to one reflector: every
// station polls every 5 s at its own random phase; the first `talkers` stream data frames at
// 10 per second, each carrying its send time, so every receiver can tell loss and latency.
// One more station, the observer, polls only every 20 s, so that every other poll it receives
// is one of the reflector's periodic polls. The stations are dealt out over `threads` shares,
// each run by a thread of its own, so that taking the frames of thousands of stations does not
// queue them behind one another: the stations link during the first 5.5 s, the talkers stream
// for `seconds`, a second of grace collects frames still on their way; then the first talker
// sends a probe frame for the watchdog and, with the expiry phase, the last tenth of the
// stations stop polling for 66 s.
class LoadSimulation {
  public:
    explicit LoadSimulation(const LoadSettings& settings);
    ~LoadSimulation();
    LoadSimulation(const LoadSimulation&) = delete;
    LoadSimulation& operator=(const LoadSimulation&) = delete;

    // False when the sockets could not all be made (errno tells why).
    bool isReady() const { return ready; }

    // Runs the whole simulation; `onMeasuringStarts` is called once the stations have linked,
    // just before the talkers start, and `onMeasuringEnds` after the grace second.
    LoadReport run(const std::function<void()>& onMeasuringStarts,
                   const std::function<void()>& onMeasuringEnds);

    // Sends an unlink from every station.
    void unlinkAll() const;

  private:
    LoadReport report(const LoadTimeline& timeline);

    LoadSettings settings;
    std::vector<std::unique_ptr<LoadStation>> stations;
    std::unique_ptr<LoadStation> observer;
    std::unique_ptr<StationSocket> monitor;
    std::vector<std::unique_ptr<LoadShare>> shares;
    bool ready = false;
};

// The threads for `stations` when none are asked for: one per 1 250 stations, at most 4.
int defaultLoadThreads(int stations);
