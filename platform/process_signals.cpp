#include "platform/process_signals.h"

#include <signal.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> stopFlag{false};
std::atomic<bool> hangupFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "flags are set from signal handlers");

void onStop(int) {
    stopFlag.store(true);
}

void onHangup(int) {
    hangupFlag.store(true);
}

void handle(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void catchProcessSignals() {
    handle(SIGPIPE, SIG_IGN);
    handle(SIGTERM, onStop);
    handle(SIGINT, onStop);
    handle(SIGHUP, onHangup);
}

bool stopRequested() {
    return stopFlag.load();
}

bool takeHangup() {
    return hangupFlag.exchange(false);
}

}  // namespace platform
