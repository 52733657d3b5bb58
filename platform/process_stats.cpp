#include "platform/process_stats.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {

namespace {

// User and system CPU seconds from a /proc stat file; none when it cannot be read.
std::optional<double> cpuSecondsOf(const std::string& statPath) {
    std::ifstream statFile(statPath);
    std::string stat;
    if (!std::getline(statFile, stat)) {
        return std::nullopt;
    }
    // The command name may hold spaces; the fields are counted from the ')' that closes it.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long userTicks = 0;
    unsigned long long systemTicks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) {
            userTicks = std::stoull(field);
        } else if (index == 15) {
            systemTicks = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(userTicks + systemTicks) /
           static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Seconds on the CPU from a task's schedstat, counted in nanoseconds where the stat file
// counts in ticks of 10 ms; none when the kernel keeps no schedstat.
std::optional<double> preciseCpuSecondsOf(const std::string& taskPath) {
    std::ifstream schedstat(taskPath + "/schedstat");
    unsigned long long nanoseconds = 0;
    if (!(schedstat >> nanoseconds)) {
        return std::nullopt;
    }
    return static_cast<double>(nanoseconds) / 1e9;
}

// The CPU seconds of every thread that runs now, to the nanosecond; none without schedstat.
std::optional<double> preciseProcessCpuSeconds(const std::string& base) {
    double total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(base + "/task", error)) {
        const auto seconds = preciseCpuSecondsOf(task.path().string());
        if (!seconds) {
            return std::nullopt;
        }
        total += *seconds;
    }
    return error ? std::nullopt : std::optional<double>(total);
}

}  // namespace

std::optional<ProcessStats> readProcessStats(int pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    const auto process = cpuSecondsOf(base + "/stat");
    if (!process) {
        return std::nullopt;
    }
    ProcessStats stats;
    stats.cpuSeconds = preciseProcessCpuSeconds(base).value_or(*process);
    // The main thread's task has the process's own id.
    const std::string mainTask = base + "/task/" + std::to_string(pid);
    stats.mainThreadCpuSeconds =
        preciseCpuSecondsOf(mainTask).value_or(cpuSecondsOf(mainTask + "/stat").value_or(0));

    std::ifstream statusFile(base + "/status");
    for (std::string line; std::getline(statusFile, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            stats.peakRssKb = std::stol(line.substr(6));
        }
    }
    return stats;
}

}  // namespace platform
