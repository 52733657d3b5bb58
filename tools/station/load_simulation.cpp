/*
 * Sets up a crowd of simulated stations, runs them against a reflector for a timed scenario and
 * adds up what they saw. The constructor opens the sockets and deals the stations out over shares.
 * run() then fixes one timeline, starts a thread per share and itself only sleeps to the moments
 * at which the callbacks are due. The threads work on the stations and shares that this object
 * owns, so report() reads the counters only once they have been joined. run() and unlinkAll() need
 * an object whose isReady() is true.
 */
#include "tools/station/load_simulation.h"

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "network/packets.h"
#include "network/protocol.h"

namespace {

constexpr int64_t NS_PER_MS = 1'000'000;
constexpr int64_t NS_PER_S = 1'000 * NS_PER_MS;
constexpr int64_t POLL_PERIOD_NS = ysf::POLL_PERIOD_MS * NS_PER_MS;
// Longer than one poll period of 5 s: each station's first poll falls within a period of the
// start, so it is due before the talkers begin.
constexpr int64_t LINKING_NS = 5'500 * NS_PER_MS;
constexpr int64_t GRACE_NS = 1'000 * NS_PER_MS;
// Time after the probe frame for the reflector's watchdog (1.5 s) to expire.
constexpr int64_t WATCHDOG_WAIT_NS = 2'000 * NS_PER_MS;
constexpr int STATIONS_PER_THREAD = 1'250;
constexpr int MOST_THREADS = 4;

// Pads the index with zeros to five digits: 7 gives LD00007. The buffer holds the prefix, the
// widest int and the closing zero.
std::string stationCallsign(int index) {
    char callsign[16];
    std::snprintf(callsign, sizeof callsign, "LD%05d", index);
    return callsign;
}

// Takes a point on the steady clock in nanoseconds, not a duration. A point already past returns
// at once.
void sleepUntil(int64_t ns) {
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::nanoseconds(ns))));
}

}  // namespace

int defaultLoadThreads(int stations) {
    // Rounds up before clamping: 1250 stations give 1 thread, 1251 give 2, and 6000 would give 5
    // but are held to 4. No stations still give 1.
    return std::clamp((stations + STATIONS_PER_THREAD - 1) / STATIONS_PER_THREAD, 1, MOST_THREADS);
}

LoadSimulation::LoadSimulation(const LoadSettings& settings_) : settings(settings_) {
    const auto count = static_cast<std::size_t>(settings.stations);
    const std::size_t talkerCount = std::min(count, static_cast<std::size_t>(settings.talkers));
    // A tenth of the stations, but at least one and never a talker: 100 stations with 1 talker
    // give 10, 5 with 1 talker give 1, and 100 with 95 talkers give 5. The test for count >
    // talkerCount also keeps the clamp's upper bound from dropping below its lower bound of 1.
    const std::size_t silentCount =
        settings.expiryPhase && count > talkerCount
            ? std::clamp<std::size_t>(count / 10, 1, count - talkerCount)
            : 0;
    stations.reserve(count);
    const std::size_t nodes = 1 + settings.otherNodes.size();
    for (std::size_t i = 0; i < count; ++i) {
        // With two other nodes, stations 0, 1 and 2 go to the reflector, otherNodes[0] and
        // otherNodes[1], and station 3 is back on the reflector. Node 0 is the reflector, hence
        // the node - 1 when indexing.
        const std::size_t node = i % nodes;
        auto station = std::make_unique<LoadStation>(
            node == 0 ? settings.reflector : settings.otherNodes[node - 1],
            stationCallsign(static_cast<int>(i)));
        station->node = node;
        if (settings.rooms > 0) {
            station->room = static_cast<uint8_t>(i % static_cast<std::size_t>(settings.rooms));
        }
        // Each early return in this constructor leaves `ready` false, which is how the caller
        // learns of the failure.
        if (!station->socket.isOpen()) {
            return;
        }
        station->talks = i < talkerCount;
        // Talkers are taken from the front and silent stations from the back, so the two groups
        // cannot overlap given the bounds above.
        station->fallsSilent = i >= count - silentCount;
        stations.push_back(std::move(station));
    }
    observer = std::make_unique<LoadStation>(settings.reflector, "OBSERVER");
    monitor = std::make_unique<StationSocket>(settings.reflector);
    if (!observer->socket.isOpen() || !monitor->isOpen()) {
        return;
    }
    // Dealt out in turn, so that the talkers, the first stations, go to different threads.
    const auto shareCount = static_cast<std::size_t>(std::max(1, settings.threads));
    std::vector<std::vector<LoadStation*>> dealt(shareCount);
    for (std::size_t i = 0; i < stations.size(); ++i) {
        // The shares get plain pointers while `stations` keeps ownership. `shares` is declared
        // after the stations, observer and monitor, so it is destroyed before them.
        dealt[i % shareCount].push_back(stations[i].get());
    }
    for (auto& share : dealt) {
        shares.push_back(std::make_unique<LoadShare>(std::move(share)));
        if (!shares.back()->isReady()) {
            return;
        }
    }
    // Station 0 is dealt to share 0, so the probe is sent by the same share that already runs that
    // station. Without talkers there is no prober.
    LoadStation* prober = talkerCount > 0 ? stations[0].get() : nullptr;
    // The extras all go to share 0, and report() relies on this when it reads the observed polls
    // and the probe time from there.
    ready = shares[0]->addExtras(observer.get(), prober, monitor.get(), settings.statusRate);
}

LoadSimulation::~LoadSimulation() = default;

LoadReport LoadSimulation::run(const std::function<void()>& onMeasuringStarts,
                               const std::function<void()>& onMeasuringEnds) {
    // All times derive from one start, so every thread works to the same plan. With 10 seconds of
    // talking, the talk runs from 5.5 s to 15.5 s, the probe is due at 16.5 s and the run stops at
    // 18.5 s, or at 82.5 s with the expiry phase.
    LoadTimeline timeline;
    timeline.start = loadNowNs();
    timeline.talkFrom = timeline.start + LINKING_NS;
    timeline.talkUntil = timeline.talkFrom + settings.seconds * NS_PER_S;
    timeline.probeAt = timeline.talkUntil + GRACE_NS;
    timeline.stopAt =
        timeline.probeAt + (settings.expiryPhase ? EXPIRY_PHASE_MS * NS_PER_MS : WATCHDOG_WAIT_NS);

    // The same seed and number of stations give the same poll phases, since one number is drawn
    // per station in order.
    std::mt19937 random(settings.seed);
    std::uniform_int_distribution<int64_t> phase(0, POLL_PERIOD_NS - 1);
    const auto talkerCount =
        static_cast<int64_t>(std::min(stations.size(), static_cast<std::size_t>(settings.talkers)));
    for (std::size_t i = 0; i < stations.size(); ++i) {
        stations[i]->nextPollNs = timeline.start + phase(random);
        if (stations[i]->talks) {
            // Spreads the talkers evenly over one frame period, so their frames do not leave in
            // bursts: with 4 talkers and a period of 100 ms they start at 0, 25, 50 and 75 ms. A
            // station that talks implies a count of at least 1, so the division is defined.
            stations[i]->nextFrameNs =
                timeline.talkFrom + static_cast<int64_t>(i) * LOAD_FRAME_PERIOD_NS / talkerCount;
        }
    }

    std::vector<std::thread> threads;
    for (const auto& share : shares) {
        // Capturing by reference works because the timeline and the shares outlive the threads,
        // which are joined before this method returns.
        threads.emplace_back([&share, &timeline] { share->run(timeline); });
    }
    sleepUntil(timeline.talkFrom);
    onMeasuringStarts();
    sleepUntil(timeline.probeAt);
    onMeasuringEnds();
    // The shares go on until stopAt, past the second callback. They must have ended before
    // report() reads what they counted.
    for (std::thread& thread : threads) {
        thread.join();
    }
    return report(timeline);
}

LoadReport LoadSimulation::report(const LoadTimeline& timeline) {
    LoadReport report;
    report.stations = static_cast<int>(stations.size());
    uint64_t periodicPolls = 0;
    for (const auto& station : stations) {
        report.framesSent += station->framesSent;
        report.linked += station->heardReflector ? 1 : 0;
        periodicPolls += station->periodicPolls;
    }
    // With rooms, a station hears only its room's talkers.
    std::map<std::optional<uint8_t>, uint64_t> sentInRoom;
    // The totals per room must be complete before any station's expected count can be taken, hence
    // two loops. When rooms are off, no room is assigned and all stations share one key.
    for (const auto& station : stations) {
        sentInRoom[station->room] += station->framesSent;
    }
    for (const auto& station : stations) {
        // A talker is not expected to hear itself. With three stations in a room and one of them
        // sending 100 frames, the talker expects 0 and the others 100 each, 200 in total.
        const uint64_t expected = sentInRoom[station->room] - station->framesSent;
        report.framesExpected += expected;
        report.framesReceived += station->framesReceived;
        if (expected > 0) {
            // The min keeps the unsigned subtraction from wrapping when a station received more
            // than expected; its loss then counts as 0.
            const double loss =
                100.0 *
                static_cast<double>(expected - std::min(expected, station->framesReceived)) /
                static_cast<double>(expected);
            report.worstReceiverLoss = std::max(report.worstReceiverLoss, loss);
        }
        if (station->fallsSilent) {
            report.silent.push_back(
                {station->callsign, station->socket.local(), station->lastPollUtcMs});
        }
    }
    if (!stations.empty()) {
        const double talkingMinutes =
            static_cast<double>(timeline.talkUntil - timeline.talkFrom) / (60.0 * NS_PER_S);
        // For example, 20 polls over 10 stations in 10 s of talking, a sixth of a minute, come to
        // 12.
        report.periodicPollsPerStationMinute = static_cast<double>(periodicPolls) /
                                               static_cast<double>(stations.size()) /
                                               talkingMinutes;
    }
    const std::vector<int64_t>& observed = shares[0]->observedPeriodicNs();
    // The first interval sets the minimum, because the initial 0 would otherwise win every
    // comparison. Fewer than two observed polls leave both bounds at 0.
    for (std::size_t i = 1; i < observed.size(); ++i) {
        const int64_t intervalMs = (observed[i] - observed[i - 1]) / NS_PER_MS;
        report.periodicIntervalMinMs =
            i == 1 ? intervalMs : std::min(report.periodicIntervalMinMs, intervalMs);
        report.periodicIntervalMaxMs = std::max(report.periodicIntervalMaxMs, intervalMs);
    }
    report.watchdogProbeUtcMs = shares[0]->probeUtcMs();
    for (const auto& share : shares) {
        std::vector<uint32_t>& latencies = share->latenciesUs();
        report.latenciesUs.insert(report.latenciesUs.end(), latencies.begin(), latencies.end());
        const auto& byNode = share->latenciesUsByNode();
        // Shares can know different numbers of nodes, so the list grows to the longest seen and
        // never shrinks.
        report.latenciesUsByNode.resize(std::max(report.latenciesUsByNode.size(), byNode.size()));
        for (std::size_t node = 0; node < byNode.size(); ++node) {
            report.latenciesUsByNode[node].insert(report.latenciesUsByNode[node].end(),
                                                  byNode[node].begin(), byNode[node].end());
        }
    }
    return report;
}

// Sends one tag per socket and neither waits for answers nor checks the send results.
void LoadSimulation::unlinkAll() const {
    for (const auto& station : stations) {
        station->socket.sendTag(ysf::UNLINK_TAG);
    }
    observer->socket.sendTag(ysf::UNLINK_TAG);
}
