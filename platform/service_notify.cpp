#include "platform/service_notify.h"

#include <systemd/sd-daemon.h>

namespace platform {

void notifyReady() {
    sd_notify(0, "READY=1");
}

void notifyWatchdog() {
    sd_notify(0, "WATCHDOG=1");
}

void notifyStopping() {
    sd_notify(0, "STOPPING=1");
}

}  // namespace platform
