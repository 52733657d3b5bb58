#pragma once

// The signals a long-running process acts on. The handlers only set a flag and wake a
// descriptor that the main loop waits on; the loop reads the flags and does the work, so
// nothing but an atomic store and a write to an eventfd happens in a handler.
namespace platform {

// Ignores SIGPIPE, so a closed standard output cannot end the process; SIGTERM and SIGINT
// then ask to stop, SIGHUP asks to reopen files.
void catchProcessSignals();

// Readable once a signal has arrived since the last clearSignalWakeup(); -1 before
// catchProcessSignals().
int signalWakeupDescriptor();
void clearSignalWakeup();
// Makes the wake-up descriptor readable, as a signal does, from any thread: another thread's
// finished work for the loop. Does nothing before catchProcessSignals().
void wakeSignalWaiter();

// True once SIGTERM or SIGINT has arrived.
bool stopRequested();

// True when SIGHUP has arrived since the last call.
bool takeHangup();

}  // namespace platform
