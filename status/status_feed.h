#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "status/status_snapshot.h"
#include "support/mutex.h"

// Where the loop hands its state to the status server. The loop publishes whole snapshots
// and queues events; it never waits: events go to a list of its own and move to the shared
// queue only when its lock is free, and when readers cannot keep up the oldest events are
// dropped (voice before reporting). Readers take the lock only to copy events out, never while
// they write to a client.
class StatusFeed {
  public:
    static constexpr std::size_t EVENT_CAPACITY = 1024;

    // Loop side.
    void publish(std::shared_ptr<const StatusSnapshot> snapshot);
    void push(StatusEvent event);
    // Moves the loop's queued events to the readers, if their lock is free now.
    void flush();
    // True while events wait for flush().
    bool hasPending() const { return !pending.empty(); }

    // Reader side, any thread.
    std::shared_ptr<const StatusSnapshot> snapshot() const;
    // The events after `sequence`, waiting up to `timeoutMs` for one; `sequence` moves to
    // the last one returned. `missed` tells that older ones were dropped meanwhile.
    std::vector<StatusEvent> eventsAfter(uint64_t& sequence, int timeoutMs, bool& missed) const;
    // As above, and the wait also ends once `leaving` is set and endWaits() called after it,
    // so that a reader's thread can stop at once rather than at the end of its time-out.
    std::vector<StatusEvent> eventsAfter(uint64_t& sequence, int timeoutMs, bool& missed,
                                         const std::atomic<bool>& leaving) const;
    void endWaits() const;
    // The sequence number of the newest event handed to readers.
    uint64_t lastSequence() const;
    // Whether a reader that has seen the events up to `sequence` can go on from there: the
    // events after it are all still queued (none may have come yet).
    bool canResumeAfter(uint64_t sequence) const;

    uint64_t eventsDropped() const { return dropped.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::shared_ptr<const StatusSnapshot>> current;
    std::deque<StatusEvent> pending;  // the loop's own
    uint64_t nextSequence = 1;        // the loop's own

    bool hasNewer(uint64_t sequence) const REQUIRES(lock) {
        return !events.empty() && events.back().sequence > sequence;
    }

    mutable Mutex lock;
    mutable CondVar arrived;
    std::deque<StatusEvent> events GUARDED_BY(lock);
    std::atomic<uint64_t> dropped{0};
};
