/*
 * Parses three /proc files by stream extraction, and gives up when a load or uptime figure does
 * not parse or no total memory is found.
 */
#include "platform/host_figures.h"

#include <fstream>
#include <string>

namespace platform {

std::optional<HostFigures> readHostFigures() {
    HostFigures host;
    std::ifstream load("/proc/loadavg");
    std::ifstream uptime("/proc/uptime");
    if (!(load >> host.load1 >> host.load5 >> host.load15) || !(uptime >> host.uptimeSeconds)) {
        return std::nullopt;
    }
    std::ifstream memory("/proc/meminfo");
    for (std::string key; memory >> key;) {
        uint64_t kibibytes = 0;
        memory >> kibibytes;
        // Drops the rest of the line, such as the unit " kB", so that the next extraction starts
        // at a key.
        memory.ignore(64, '\n');
        if (key == "MemTotal:") {
            host.memoryBytes = kibibytes * 1024;
        } else if (key == "MemAvailable:") {
            host.availableBytes = kibibytes * 1024;
        }
    }
    // A missing MemAvailable does not fail the reading; availableBytes then stays 0.
    return host.memoryBytes != 0 ? std::optional(host) : std::nullopt;
}

}  // namespace platform
