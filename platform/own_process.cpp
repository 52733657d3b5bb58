/*
 * Gathers figures on this process from /proc, sysconf() and getrlimit() into one OwnProcess. The
 * kernel counts times in clock ticks and resident memory in pages, so both are converted here, and
 * it counts the start time from boot, so the boot time is read as well. Without the two stat files
 * there is no result; the descriptor figures merely stay 0 when they cannot be had.
 */
#include "platform/own_process.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {

namespace {

// When the machine booted, in seconds since 1970, from /proc/stat.
std::optional<double> bootTimeSeconds() {
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);) {
        if (line.rfind("btime ", 0) == 0) {
            return std::stod(line.substr(6));
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<OwnProcess> readOwnProcess() {
    std::ifstream statFile("/proc/self/stat");
    std::string stat;
    const auto boot = bootTimeSeconds();
    if (!std::getline(statFile, stat) || !boot || stat.rfind(')') == std::string::npos) {
        return std::nullopt;
    }
    // The command name may hold spaces: the fields are counted from the ')' that closes it,
    // the first after it being field 3.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double pageBytes = static_cast<double>(::sysconf(_SC_PAGESIZE));
    OwnProcess process;
    std::string field;
    unsigned long long userTicks = 0;
    // Field 14 comes before 15, so the user ticks are known when the system ticks are added to
    // them.
    for (int index = 3; fields >> field && index <= 24; ++index) {
        const unsigned long long value = std::strtoull(field.c_str(), nullptr, 10);
        if (index == 14) {
            userTicks = value;
        } else if (index == 15) {
            process.cpuSeconds = static_cast<double>(userTicks + value) / ticks;
        } else if (index == 22) {
            // At 100 ticks a second, a value of 25000 means 250 seconds after boot.
            process.startTimeSeconds = *boot + static_cast<double>(value) / ticks;
        } else if (index == 23) {
            process.virtualBytes = value;
        } else if (index == 24) {
            process.residentBytes = static_cast<uint64_t>(static_cast<double>(value) * pageBytes);
        }
    }
    std::error_code error;
    // The forms taking an error code end the loop on a failure instead of throwing.
    for (auto entry = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        ++process.openDescriptors;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        process.maxDescriptors = limit.rlim_cur;
    }
    return process;
}

}  // namespace platform
