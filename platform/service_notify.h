#pragma once

// Tells the service manager how the service is doing (systemd's notify protocol). Without a
// service manager that asks for it (no NOTIFY_SOCKET), every call does nothing.
namespace platform {

// The service has started and serves.
void notifyReady();
// True when the service manager asks for notifyWatchdog() (WatchdogSec= set).
bool watchdogWanted();
// The service is alive; with WatchdogSec= set, systemd restarts it when these stop coming.
void notifyWatchdog();
// The service is stopping.
void notifyStopping();

}  // namespace platform
