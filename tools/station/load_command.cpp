#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "network/packets.h"
#include "network/protocol.h"
#include "platform/open_file_limit.h"
#include "platform/process_stats.h"
#include "support/text_trim.h"
#include "tools/station/command_support.h"
#include "tools/station/commands.h"
#include "tools/station/load_simulation.h"

namespace {

const char USAGE[] =
    "Usage: tarnwell-station load HOST[:PORT] --stations N [--talkers K] [--seconds S]\n"
    "                             [--pid PID] [--log FILE] [--seed X]\n"
    "                             [--status-rate R] [--expiry 0|1] [--threads T]\n"
    "                             [--nodes HOST:PORT,...] [--node-logs FILE,...] [--rooms R]\n"
    "  Simulates N stations (each its own UDP socket, polling every 5 s at a random phase);\n"
    "  after 5.5 s of linking, K of them (default 1) talk at 10 frames per second for S\n"
    "  seconds (default 10, at most 3600). Prints one line of figures: frames expected and\n"
    "  received (loss), relay latency p50/p99/max, stations linked, the reflector's periodic\n"
    "  polls per station and minute (12 when its timers keep time) and the shortest and\n"
    "  longest time between two of them; with --pid the reflector's CPU seconds over the\n"
    "  talking time and its peak RSS; with --log the reflector's log file, the stations it\n"
    "  dropped for silence meanwhile and when its watchdog expired after a last frame.\n"
    "  --status-rate sends R status requests a second all along. --expiry 1 then lets a\n"
    "  tenth of the stations fall silent for 66 s and, with --log, checks when each was\n"
    "  dropped. --threads deals the stations out over T threads (default one per 1 250\n"
    "  stations, at most 4), so that the tool measures the reflector, not its own queue.\n"
    "  --nodes HOST:PORT,... deals the stations out over the reflector and the other nodes\n"
    "  of its room in turn (the first talker on the reflector) and adds the p99 latency at\n"
    "  each node's stations; --node-logs FILE,... are those nodes' logs, for the stations\n"
    "  dropped and the expiry check. --rooms R spreads the stations over rooms by DG-ID 0 to\n"
    "  R-1 (at most 100) in turn: each sends YSFO options naming its room, its frames carry\n"
    "  the room's DG-ID in their FICH, and it is expected to hear its room's talkers only.\n";

// Files the tool keeps open besides the stations' sockets.
constexpr uint64_t SPARE_FILES = 64;

// Raises the open-files soft limit as far as `stations` need; false when they still do not fit.
bool makeRoomFor(int stations, std::string& error) {
    const uint64_t needed = static_cast<uint64_t>(stations) + SPARE_FILES;
    const uint64_t limit = platform::raiseOpenFileLimit(needed);
    if (limit < needed) {
        error = std::to_string(stations) + " stations need " + std::to_string(needed) +
                " open files, but the hard limit is " + std::to_string(limit) +
                " (raise it with 'ulimit -Hn' as root, or LimitNOFILE= in a unit)";
        return false;
    }
    return true;
}

// Picks the value at the rounded-down position fraction * (size - 1) in sorted order, and turns
// microseconds into milliseconds. With 200 values, 0.99 gives 197.01, so index 197, the 198th
// smallest; 1.0 gives the maximum. The empty case has to leave first, since size() - 1 would wrap
// around.
double percentileMs(std::vector<uint32_t>& latenciesUs, double fraction) {
    if (latenciesUs.empty()) {
        return 0;
    }
    const auto index =
        static_cast<std::size_t>(fraction * static_cast<double>(latenciesUs.size() - 1));
    // Puts just the wanted element in its sorted place, which is cheaper than a full sort. It
    // reorders the caller's vector but loses no value, so further percentiles can be taken from
    // the same vector.
    std::nth_element(latenciesUs.begin(), latenciesUs.begin() + static_cast<std::ptrdiff_t>(index),
                     latenciesUs.end());
    return latenciesUs[index] / 1000.0;
}

// The size of the log file now, so that only what is written later is counted.
std::streamoff logSize(const std::string& path) {
    // Opened at its end, the file's read position is its size. A log that cannot be opened counts
    // as empty, so a window that starts there covers the file from its beginning.
    std::ifstream log(path, std::ios::ate);
    return log ? static_cast<std::streamoff>(log.tellg()) : 0;
}

// The UTC time of a log line from its header "L: YYYY-MM-DD HH:MM:SS.mmm ", in milliseconds
// since 1970; none when the line has no such header.
std::optional<int64_t> lineUtcMs(const std::string& line) {
    tm parts{};
    int millisecond = 0;
    char letter = 0;
    // Eight conversions must succeed; a line that breaks off earlier or has another shape gives
    // fewer and is passed over by the callers.
    if (std::sscanf(line.c_str(), "%c: %d-%d-%d %d:%d:%d.%d", &letter, &parts.tm_year,
                    &parts.tm_mon, &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec,
                    &millisecond) != 8) {
        return std::nullopt;
    }
    // tm counts years from 1900 and months from 0. timegm then reads the parts as UTC, whatever
    // time zone the tool runs in, where mktime would apply the local one.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return static_cast<int64_t>(timegm(&parts)) * 1000 + millisecond;
}

// How long after `probeUtcMs` the log said "Network watchdog has expired"; -1 when it did not.
int64_t watchdogDelayMs(const std::string& path, int64_t probeUtcMs) {
    // Reads the log from its beginning: the time stamps, not a file position, rule out expiries
    // from before the probe. The first one at or after it counts.
    std::ifstream log(path);
    for (std::string line; std::getline(log, line);) {
        const auto at = lineUtcMs(line);
        if (at && *at >= probeUtcMs &&
            line.find("Network watchdog has expired") != std::string::npos) {
            return *at - probeUtcMs;
        }
    }
    return -1;
}

// What the logs tell about the stations that fell silent. The two times mean something only when
// dropped is above 0; until then their 0 is a placeholder, which the code that merges times must
// not take for a minimum.
struct ExpiryCheck {
    int dropped = 0;
    int onTime = 0;
    int64_t earliestMs = 0;
    int64_t latestMs = 0;
};

// For each silent station, the time from its last poll to its "disappeared" line, found by its
// callsign and port among the lines written from `from` on; on time when that is 60 s within
// 2 s.
ExpiryCheck checkExpiry(const std::string& path, std::streamoff from,
                        const std::vector<SilentStation>& silent) {
    // Each key is the text expected after "Removing " up to the end of the line, with the callsign
    // padded to its fixed width. The lookup is exact, so this must change together with the
    // wording of the log line.
    std::map<std::string, int64_t> lastPoll;
    for (const SilentStation& station : silent) {
        lastPoll[ysf::fixedWidth(station.callsign, ysf::CALLSIGN_LENGTH) + " (" +
                 station.local.text() + ") disappeared"] = station.lastPollUtcMs;
    }
    ExpiryCheck check;
    std::ifstream log(path);
    // Skips what was logged before the given position, so that earlier runs and drops during the
    // talking do not count here.
    log.seekg(from);
    const std::string removing = "Removing ";
    for (std::string line; std::getline(log, line);) {
        const std::size_t at = line.find(removing);
        if (at == std::string::npos || line.find(") disappeared") == std::string::npos) {
            continue;
        }
        const auto station = lastPoll.find(line.substr(at + removing.size()));
        const auto when = lineUtcMs(line);
        if (station == lastPoll.end() || !when) {
            continue;
        }
        const int64_t afterMs = *when - station->second;
        // The first drop sets the minimum, because the initial 0 would otherwise win. Drops after
        // 60100 ms and 59900 ms give 60100 and then 59900. This has to come before dropped is
        // raised.
        check.earliestMs = check.dropped == 0 ? afterMs : std::min(check.earliestMs, afterMs);
        check.latestMs = std::max(check.latestMs, afterMs);
        ++check.dropped;
        // With a timeout of 60000 ms, a drop after 61500 ms is on time and one after 62500 ms is
        // not; one that comes too early by more than 2 s is not either.
        check.onTime += std::abs(afterMs - int64_t{ysf::LINK_TIMEOUT_MS}) <= 2000 ? 1 : 0;
        // A station counts once, even if a later line names it again. The iterator is invalid from
        // here on.
        lastPoll.erase(station);
    }
    return check;
}

// Adds what one more log showed to `total`.
void addExpiry(ExpiryCheck& total, const ExpiryCheck& more) {
    // A log without drops must not bring its placeholder 0 into the minimum.
    if (more.dropped == 0) {
        return;
    }
    total.earliestMs =
        total.dropped == 0 ? more.earliestMs : std::min(total.earliestMs, more.earliestMs);
    total.latestMs = std::max(total.latestMs, more.latestMs);
    total.dropped += more.dropped;
    total.onTime += more.onTime;
}

// "Removing ... disappeared" lines written to the log from `from` to `until`.
int droppedBetween(const std::string& path, std::streamoff from, std::streamoff until) {
    // A line belongs to the window when it begins before the end position, even if it runs past
    // it. If the file's last line has no newline, tellg then gives -1, which passes the first
    // test, and the failing getline ends the loop.
    std::ifstream log(path);
    log.seekg(from);
    int dropped = 0;
    for (std::string line; log.tellg() < until && std::getline(log, line);) {
        if (line.find("Removing ") != std::string::npos &&
            line.find(") disappeared") != std::string::npos) {
            ++dropped;
        }
    }
    return dropped;
}

// A log, and how long it was before and after the run.
struct LogWindow {
    // The path is set when the list is built; the two callbacks of the run fill in the sizes.
    std::string path;
    std::streamoff start = 0;
    std::streamoff end = 0;
};

}  // namespace

int runLoadCommand(const std::vector<std::string>& words) {
    int exitStatus = EXIT_OK;
    const auto start = startCommand(
        "load", words,
        {"--stations", "--talkers", "--seconds", "--pid", "--log", "--seed", "--status-rate",
         "--expiry", "--threads", "--nodes", "--node-logs", "--rooms"},
        1, "give HOST[:PORT]", USAGE, exitStatus);
    if (!start) {
        return exitStatus;
    }
    const Arguments& arguments = start->arguments;
    std::string error;
    const auto stations = numberOption(arguments, "--stations", 10, 1, 1'000'000, error);
    if (!stations) {
        return badArguments("load", error, USAGE);
    }
    const auto talkers = numberOption(arguments, "--talkers", 1, 0, *stations, error);
    const auto seconds = numberOption(arguments, "--seconds", 10, 1, 3600, error);
    const auto pid = numberOption(arguments, "--pid", 0, 0, 1 << 30, error);
    const auto seed = numberOption(arguments, "--seed", 1, 0, 1 << 30, error);
    const auto statusRate = numberOption(arguments, "--status-rate", 0, 0, 1'000'000, error);
    const auto expiry = numberOption(arguments, "--expiry", 0, 0, 1, error);
    const auto threads = numberOption(
        arguments, "--threads", defaultLoadThreads(static_cast<int>(*stations)), 1, 64, error);
    const auto rooms = numberOption(arguments, "--rooms", 0, 0, 100, error);
    if (!talkers || !seconds || !pid || !seed || !statusRate || !expiry || !threads || !rooms) {
        return badArguments("load", error, USAGE);
    }
    if (!makeRoomFor(static_cast<int>(*stations), error)) {
        return badArguments("load", error, USAGE);
    }
    const std::string logPath = textOption(arguments, "--log", "");

    std::vector<Target> otherNodes;
    for (const std::string& node : splitList(textOption(arguments, "--nodes", ""), ",")) {
        const auto target = parseTarget(node, error);
        if (!target) {
            return badArguments("load", error, USAGE);
        }
        otherNodes.push_back(*target);
    }

    LoadSimulation simulation(
        {start->target, static_cast<int>(*stations), static_cast<int>(*talkers),
         static_cast<int>(*seconds), static_cast<unsigned>(*seed), static_cast<int>(*statusRate),
         *expiry == 1, static_cast<int>(*threads), static_cast<int>(*rooms), otherNodes});
    if (!simulation.isReady()) {
        std::perror("tarnwell-station load: cannot open the stations' sockets");
        return EXIT_NO_ANSWER;
    }
    std::optional<platform::ProcessStats> before;
    std::optional<platform::ProcessStats> after;
    // The reflector's log first, then the other nodes'.
    std::vector<LogWindow> logs;
    if (!logPath.empty()) {
        logs.push_back({logPath});
        for (std::string& path : splitList(textOption(arguments, "--node-logs", ""), ",")) {
            logs.push_back({std::move(path)});
        }
    }
    LoadReport report = simulation.run(
        [&] {
            if (*pid != 0) {
                before = platform::readProcessStats(static_cast<int>(*pid));
            }
            for (LogWindow& log : logs) {
                log.start = logSize(log.path);
            }
        },
        [&] {
            if (*pid != 0) {
                after = platform::readProcessStats(static_cast<int>(*pid));
            }
            for (LogWindow& log : logs) {
                log.end = logSize(log.path);
            }
        });
    simulation.unlinkAll();

    const double lossPercent =
        report.framesExpected == 0
            ? 0
            : 100.0 *
                  static_cast<double>(report.framesExpected -
                                      std::min(report.framesExpected, report.framesReceived)) /
                  static_cast<double>(report.framesExpected);
    const double p50 = percentileMs(report.latenciesUs, 0.50);
    const double p99 = percentileMs(report.latenciesUs, 0.99);
    const double max = percentileMs(report.latenciesUs, 1.0);
    std::printf(
        "stations=%d linked=%d talkers=%lld seconds=%lld frames_sent=%llu frames_expected=%llu "
        "frames_received=%llu loss=%.3f%% worst_receiver_loss=%.3f%% latency_p50_ms=%.3f "
        "latency_p99_ms=%.3f latency_max_ms=%.3f",
        report.stations, report.linked, static_cast<long long>(*talkers),
        static_cast<long long>(*seconds), static_cast<unsigned long long>(report.framesSent),
        static_cast<unsigned long long>(report.framesExpected),
        static_cast<unsigned long long>(report.framesReceived), lossPercent,
        report.worstReceiverLoss, p50, p99, max);
    if (!otherNodes.empty()) {
        std::printf(" latency_p99_ms_by_node=");
        for (std::size_t node = 0; node < report.latenciesUsByNode.size(); ++node) {
            std::printf("%s%.3f", node == 0 ? "" : ",",
                        percentileMs(report.latenciesUsByNode[node], 0.99));
        }
    }
    std::printf(
        " periodic_polls_per_station_minute=%.2f periodic_interval_min_ms=%lld "
        "periodic_interval_max_ms=%lld",
        report.periodicPollsPerStationMinute, static_cast<long long>(report.periodicIntervalMinMs),
        static_cast<long long>(report.periodicIntervalMaxMs));
    if (!logs.empty()) {
        int dropped = 0;
        for (const LogWindow& log : logs) {
            dropped += droppedBetween(log.path, log.start, log.end);
        }
        std::printf(" dropped=%d watchdog_after_ms=%lld", dropped,
                    static_cast<long long>(watchdogDelayMs(logPath, report.watchdogProbeUtcMs)));
    }
    if (!logs.empty() && *expiry == 1) {
        ExpiryCheck check;
        for (const LogWindow& log : logs) {
            addExpiry(check, checkExpiry(log.path, log.end, report.silent));
        }
        std::printf(
            " silent=%zu silent_dropped=%d silent_dropped_on_time=%d "
            "silent_dropped_after_min_ms=%lld silent_dropped_after_max_ms=%lld",
            report.silent.size(), check.dropped, check.onTime,
            static_cast<long long>(check.earliestMs), static_cast<long long>(check.latestMs));
    }
    if (before && after) {
        std::printf(
            " reflector_cpu_seconds=%.3f reflector_loop_cpu_seconds=%.3f "
            "reflector_peak_rss_kb=%ld",
            after->cpuSeconds - before->cpuSeconds,
            after->mainThreadCpuSeconds - before->mainThreadCpuSeconds, after->peakRssKb);
    }
    std::printf("\n");
    return EXIT_OK;
}
