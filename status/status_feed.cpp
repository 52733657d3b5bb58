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
    std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
    if (!guard.owns_lock()) {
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
    guard.unlock();
    arrived.notify_all();
}

std::shared_ptr<const StatusSnapshot> StatusFeed::snapshot() const {
    return current.load();
}

std::vector<StatusEvent> StatusFeed::eventsAfter(uint64_t& sequence, int timeoutMs,
                                                 bool& missed) const {
    std::unique_lock<std::mutex> guard(lock);
    const auto hasNewer = [&] { return !events.empty() && events.back().sequence > sequence; };
    arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs), hasNewer);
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

uint64_t StatusFeed::lastSequence() const {
    std::lock_guard<std::mutex> guard(lock);
    return events.empty() ? 0 : events.back().sequence;
}
