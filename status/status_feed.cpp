#include "status/status_feed.h"

#include <chrono>

void StatusFeed::publish(std::shared_ptr<const StatusSnapshot> snapshot) {
    current.store(std::move(snapshot));
}

void StatusFeed::push(StatusEvent event) {
    event.sequence = nextSequence++;
    pending.push_back(std::move(event));
    if (pending.size() > EVENT_CAPACITY) {
        pending.pop_front();
        dropped.fetch_add(1, std::memory_order_relaxed);
    }
}

void StatusFeed::flush() {
    if (pending.empty()) {
        return;
    }
    // While a reader holds the lock the events stay in pending for a later flush.
    if (!lock.tryLock()) {
        return;
    }
    for (StatusEvent& event : pending) {
        events.push_back(std::move(event));
    }
    pending.clear();
    while (events.size() > EVENT_CAPACITY) {
        events.pop_front();
        dropped.fetch_add(1, std::memory_order_relaxed);
    }
    lock.unlock();
    arrived.signalAll();
}

std::shared_ptr<const StatusSnapshot> StatusFeed::snapshot() const {
    return current.load();
}

std::vector<StatusEvent> StatusFeed::eventsAfter(uint64_t& sequence, int timeoutMs,
                                                 bool& missed) const {
    static const std::atomic<bool> STAYING{false};
    return eventsAfter(sequence, timeoutMs, missed, STAYING);
}

std::vector<StatusEvent> StatusFeed::eventsAfter(uint64_t& sequence, int timeoutMs, bool& missed,
                                                 const std::atomic<bool>& leaving) const {
    MutexLock guard(lock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // `leaving` is read under the lock that endWaits() takes, so its wake cannot be missed.
    while (!hasNewer(sequence) && !leaving.load(std::memory_order_acquire)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        arrived.waitFor(lock, left);
    }
    std::vector<StatusEvent> newer;
    missed = !events.empty() && events.front().sequence > sequence + 1 && sequence != 0;
    for (const StatusEvent& event : events) {
        if (event.sequence > sequence) {
            newer.push_back(event);
        }
    }
    if (!newer.empty()) {
        sequence = newer.back().sequence;
    }
    return newer;
}

void StatusFeed::endWaits() const {
    const MutexLock guard(lock);
    arrived.signalAll();
}

bool StatusFeed::canResumeAfter(uint64_t sequence) const {
    MutexLock guard(lock);
    if (events.empty()) {
        return false;
    }
    // With 10 to 20 queued, 9 to 20 can go on; 8 lacks event 9, and 21 lies beyond the newest.
    return sequence <= events.back().sequence && events.front().sequence <= sequence + 1;
}

uint64_t StatusFeed::lastSequence() const {
    MutexLock guard(lock);
    return events.empty() ? 0 : events.back().sequence;
}
