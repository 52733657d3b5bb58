#pragma once

namespace platform {

// A descriptor that any thread makes readable to end the wait of a thread that watches it (an
// eventfd): signals add up until clear() takes them all. One that could not be made never
// becomes readable, and the waiter finds its work at the end of its wait's time instead.
class WakeUp {
  public:
    WakeUp();
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    int descriptor() const { return fd; }
    void signal();
    void clear();

  private:
    int fd = -1;
};

}  // namespace platform
