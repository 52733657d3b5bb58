#pragma once

#include <cstdint>

// A count-up timer that its owner advances by hand. `count` is 0 while stopped and 1 plus
// the ticks added since the last start while running; the timeout is stored one above the
// time it stands for, so a timer set for 60 s at 1000 ticks/s expires once 60000 ticks are
// added. A timeout of 0 makes a timer that never runs. All arithmetic is unsigned 32-bit.
class TickTimer {
  public:
    TickTimer(uint32_t ticksPerSecond, uint32_t seconds, uint32_t milliseconds = 0);

    // Starts afresh at count 1, also when running or expired; nothing when timeout is 0.
    void start();
    void stop();
    // Adds ticks to a running timer; a stopped one stays at 0.
    void advance(uint32_t ticks);

    bool isRunning() const { return count > 0; }
    // True once count has reached the stored timeout; asking changes nothing.
    bool expired() const { return timeout > 0 && count > 0 && count >= timeout; }
    // Ticks still to add before the timer expires: 0 once it has, NEVER while it is stopped.
    uint32_t ticksToExpiry() const;
    static constexpr uint32_t NEVER = UINT32_MAX;
    // Whole seconds since the last start (0 when stopped), and the timeout in whole seconds.
    uint32_t elapsedSeconds() const;
    uint32_t timeoutSeconds() const;

  private:
    uint32_t ticksPerSecond;
    uint32_t timeout;
    uint32_t count = 0;
};
