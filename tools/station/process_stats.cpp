#include "tools/station/process_stats.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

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

}  // namespace

std::optional<ProcessStats> readProcessStats(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    const auto process = cpuSecondsOf(base + "/stat");
    if (!process) {
        return std::nullopt;
    }
    ProcessStats stats;
    stats.cpuSeconds = *process;
    // The main thread's task has the process's own id.
    stats.mainThreadCpuSeconds =
        cpuSecondsOf(base + "/task/" + std::to_string(pid) + "/stat").value_or(0);

    std::ifstream statusFile(base + "/status");
    for (std::string line; std::getline(statusFile, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            stats.peakRssKb = std::stol(line.substr(6));
        }
    }
    return stats;
}
