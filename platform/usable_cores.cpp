#include "platform/usable_cores.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

constexpr const char* CGROUP_ROOT = "/sys/fs/cgroup";

// The cgroup v2 path of this process ("/system.slice/tarnwell.service"); empty when none.
std::string ownCgroup() {
    std::ifstream file("/proc/self/cgroup");
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("0::", 0) == 0) {
            return line.substr(3);
        }
    }
    return "";
}

// The fewest cores the quotas of `cgroup` and the groups above it allow; none without a quota.
std::optional<unsigned> quotaCores(std::string cgroup) {
    std::optional<unsigned> fewest;
    // A path has a bounded number of parts; each step drops one.
    for (int depth = 0; depth < 64 && !cgroup.empty(); ++depth) {
        std::ifstream file(CGROUP_ROOT + cgroup + "/cpu.max");
        std::string text;
        if (std::getline(file, text)) {
            if (const auto cores = coresOfQuota(text)) {
                fewest = std::min(fewest.value_or(*cores), *cores);
            }
        }
        const std::size_t slash = cgroup.find_last_of('/');
        cgroup.erase(slash == std::string::npos ? 0 : slash);
    }
    return fewest;
}

}  // namespace

std::optional<unsigned> coresOfQuota(const std::string& cpuMax) {
    std::istringstream fields(cpuMax);
    long long quota = 0;
    long long period = 0;
    if (!(fields >> quota >> period) || quota <= 0 || period <= 0) {
        return std::nullopt;
    }
    return static_cast<unsigned>(std::max(1LL, (quota + period - 1) / period));
}

unsigned usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    unsigned cores = 1;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        cores = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    }
    if (const auto quota = quotaCores(ownCgroup())) {
        cores = std::min(cores, *quota);
    }
    return cores;
}

}  // namespace platform
