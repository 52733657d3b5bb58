#include "tools/station/process_stats.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

std::optional<ProcessStats> readProcessStats(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream statFile(base + "/stat");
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
    ProcessStats stats;
    stats.cpuSeconds =
        static_cast<double>(userTicks + systemTicks) / static_cast<double>(::sysconf(_SC_CLK_TCK));

    std::ifstream statusFile(base + "/status");
    for (std::string line; std::getline(statusFile, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            stats.peakRssKb = std::stol(line.substr(6));
        }
    }
    return stats;
}
