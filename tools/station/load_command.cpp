#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>

#include "tools/station/command_support.h"
#include "tools/station/commands.h"
#include "tools/station/load_simulation.h"
#include "tools/station/process_stats.h"

namespace {

const char USAGE[] =
    "Usage: tarnwell-station load HOST[:PORT] --stations N [--talkers K] [--seconds S]\n"
    "                             [--pid PID] [--log FILE] [--seed X]\n"
    "  Simulates N stations (each its own UDP socket, polling every 5 s at a random phase);\n"
    "  after 5.5 s of linking, K of them (default 1) talk at 10 frames per second for S\n"
    "  seconds (default 10, at most 3600). Prints one line of figures: frames expected and\n"
    "  received (loss), relay latency p50/p99/max, stations linked; with --pid the reflector's\n"
    "  CPU seconds over the talking time and its peak RSS; with --log the reflector's log file,\n"
    "  the stations it dropped for silence meanwhile.\n";

// Files the tool keeps open besides the stations' sockets.
constexpr rlim_t SPARE_FILES = 64;

// Raises the open-files soft limit to the hard one; false when `stations` still do not fit.
bool makeRoomFor(int stations, std::string& error) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t needed = static_cast<rlim_t>(stations) + SPARE_FILES;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
        error = std::to_string(stations) + " stations need " + std::to_string(needed) +
                " open files, but the hard limit is " + std::to_string(limit.rlim_max) +
                " (raise it with 'ulimit -Hn' as root, or LimitNOFILE= in a unit)";
        return false;
    }
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    return true;
}

double percentileMs(std::vector<uint32_t>& latenciesUs, double fraction) {
    if (latenciesUs.empty()) {
        return 0;
    }
    const auto index =
        static_cast<std::size_t>(fraction * static_cast<double>(latenciesUs.size() - 1));
    std::nth_element(latenciesUs.begin(), latenciesUs.begin() + static_cast<std::ptrdiff_t>(index),
                     latenciesUs.end());
    return latenciesUs[index] / 1000.0;
}

// The size of the log file now, so that only what is written later is counted.
std::streamoff logSize(const std::string& path) {
    std::ifstream log(path, std::ios::ate);
    return log ? static_cast<std::streamoff>(log.tellg()) : 0;
}

// "Removing ... disappeared" lines written to the log after `from`.
int droppedSince(const std::string& path, std::streamoff from) {
    std::ifstream log(path);
    log.seekg(from);
    int dropped = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find("Removing ") != std::string::npos &&
            line.find(") disappeared") != std::string::npos) {
            ++dropped;
        }
    }
    return dropped;
}

}  // namespace

int runLoadCommand(const std::vector<std::string>& words) {
    int exitStatus = EXIT_OK;
    const auto start = startCommand(
        "load", words, {"--stations", "--talkers", "--seconds", "--pid", "--log", "--seed"}, 1,
        "give HOST[:PORT]", USAGE, exitStatus);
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
    if (!talkers || !seconds || !pid || !seed) {
        return badArguments("load", error, USAGE);
    }
    if (!makeRoomFor(static_cast<int>(*stations), error)) {
        return badArguments("load", error, USAGE);
    }
    const std::string logPath = textOption(arguments, "--log", "");

    LoadSimulation simulation({start->target, static_cast<int>(*stations),
                               static_cast<int>(*talkers), static_cast<int>(*seconds),
                               static_cast<unsigned>(*seed)});
    if (!simulation.isReady()) {
        std::perror("tarnwell-station load: cannot open the stations' sockets");
        return EXIT_NO_ANSWER;
    }
    std::optional<ProcessStats> before;
    std::streamoff logStart = 0;
    LoadReport report = simulation.run([&] {
        if (*pid != 0) {
            before = readProcessStats(static_cast<pid_t>(*pid));
        }
        if (!logPath.empty()) {
            logStart = logSize(logPath);
        }
    });
    const auto after = *pid != 0 ? readProcessStats(static_cast<pid_t>(*pid)) : std::nullopt;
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
    if (!logPath.empty()) {
        std::printf(" dropped=%d", droppedSince(logPath, logStart));
    }
    if (before && after) {
        std::printf(" reflector_cpu_seconds=%.3f reflector_peak_rss_kb=%ld",
                    after->cpuSeconds - before->cpuSeconds, after->peakRssKb);
    }
    std::printf("\n");
    return EXIT_OK;
}
