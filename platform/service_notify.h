#pragma once

// Tells the service manager how the service is doing (systemd's notify protocol). Without a
// service manager that asks for it (no NOTIFY_SOCKET), every call does nothing.
namespace platform {

// The service has started and serves.
void notifyReady();
// The service is alive; with WatchdogSec= set, systemd restarts it when these stop coming.
void notifyWatchdog();
// The service is stopping.
void notifyStopping();

}  // namespace platform
