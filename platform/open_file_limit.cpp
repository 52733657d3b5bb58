/*
 * Raises only the soft limit, and no further than the hard limit, which stays as it is; the result
 * is the soft limit then in force, or 0 when it cannot be read.
 */
#include "platform/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace platform {

uint64_t raiseOpenFileLimit(uint64_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        // With a soft limit of 1024, a hard limit of 4096 and 65536 wanted, this gives 4096.
        const rlim_t raised = limit.rlim_max == RLIM_INFINITY
                                  ? static_cast<rlim_t>(wanted)
                                  : std::min(static_cast<rlim_t>(wanted), limit.rlim_max);
        if (raised > limit.rlim_cur) {
            rlimit higher = limit;
            higher.rlim_cur = raised;
            if (::setrlimit(RLIMIT_NOFILE, &higher) == 0) {
                limit = higher;
            }
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace platform
