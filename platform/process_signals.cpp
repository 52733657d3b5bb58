#include "platform/process_signals.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace platform {

namespace {

std::atomic<bool> stopFlag{false};
std::atomic<bool> hangupFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "flags are set from signal handlers");
int wakeup = -1;

void wake() {
    // The handler may run on any thread, between a failed call and its errno being read.
    const int savedErrno = errno;
    const uint64_t one = 1;
    // A full counter or a failed write leaves the flag, which the loop reads at its next pass.
    [[maybe_unused]] const ssize_t written = ::write(wakeup, &one, sizeof one);
    errno = savedErrno;
}

}  // namespace

void wakeSignalWaiter() {
    if (wakeup >= 0) {
        wake();
    }
}

namespace {

void onStop(int) {
    stopFlag.store(true);
    wake();
}

void onHangup(int) {
    hangupFlag.store(true);
    wake();
}

void handle(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void catchProcessSignals() {
    if (wakeup < 0) {
        wakeup = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    handle(SIGPIPE, SIG_IGN);
    handle(SIGTERM, onStop);
    handle(SIGINT, onStop);
    handle(SIGHUP, onHangup);
}

int signalWakeupDescriptor() {
    return wakeup;
}

void clearSignalWakeup() {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(wakeup, &count, sizeof count);
}

bool stopRequested() {
    return stopFlag.load();
}

bool takeHangup() {
    return hangupFlag.exchange(false);
}

}  // namespace platform
