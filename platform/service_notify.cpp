/*
 * Each call passes 0 first, which leaves systemd's variables in the environment, so that later
 * calls still find them.
 */
#include "platform/service_notify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace platform {

void notifyReady() {
    sd_notify(0, "READY=1");
}

bool watchdogWanted() {
    uint64_t interval = 0;
    return sd_watchdog_enabled(0, &interval) > 0;
}

void notifyWatchdog() {
    sd_notify(0, "WATCHDOG=1");
}

void notifyStopping() {
    sd_notify(0, "STOPPING=1");
}

}  // namespace platform
