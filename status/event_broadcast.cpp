#include "status/event_broadcast.h"

#include <algorithm>
#include <utility>

#include "platform/thread_name.h"
#include "status/status_json.h"

namespace {

constexpr int EVENT_WAIT_MS = 1000;
const auto KEEP_ALIVE = std::make_shared<const std::string>(": keep-alive\n\n");

}  // namespace

// For run "r", id 7 and type "t" the text starts "id: r-7", then "event: t". `data` must be a
// single line, since a line break would end the field and a blank line the event.
std::string sseEvent(const std::string& run, uint64_t id, const std::string& type,
                     const std::string& data) {
    return "id: " + run + "-" + std::to_string(id) + "\nevent: " + type + "\ndata: " + data +
           "\n\n";
}

EventBroadcast::EventBroadcast(const StatusFeed& feed_, std::string run_, bool showAddresses_)
    : feed(feed_), runName(std::move(run_)), showAddresses(showAddresses_) {}

EventBroadcast::~EventBroadcast() {
    stop();
}

void EventBroadcast::start() {
    {
        const MutexLock held(lock);
        newestSequence = sequenceBeforeFront = feed.lastSequence();
    }
    thread = std::thread([this] { run(); });
}

void EventBroadcast::stop() {
    std::vector<Sleeper*> woken;
    {
        const MutexLock held(lock);
        stopping = true;
        woken.swap(sleepers);
    }
    leaving.store(true, std::memory_order_release);
    feed.endWaits();
    for (Sleeper* sleeper : woken) {
        sleeper->wake();
    }
    if (thread.joinable()) {
        thread.join();
    }
}

EventBroadcast::Position EventBroadcast::newest(uint64_t& sequence) const {
    const MutexLock held(lock);
    sequence = newestSequence;
    return {frontIndex + ring.size()};
}

std::optional<EventBroadcast::Position> EventBroadcast::after(uint64_t sequence) const {
    const MutexLock held(lock);
    // Below `sequenceBeforeFront` a chunk the client needs has left the ring; above
    // `newestSequence` the number was not yet reached in this run.
    if (sequence < sequenceBeforeFront || sequence > newestSequence) {
        return std::nullopt;
    }
    const auto first = std::find_if(ring.begin(), ring.end(),
                                    [&](const Chunk& chunk) { return chunk.sequence > sequence; });
    return Position{frontIndex + static_cast<uint64_t>(first - ring.begin())};
}

EventBroadcast::Next EventBroadcast::take(Position& position, Sleeper* sleeper) {
    const MutexLock held(lock);
    if (stopping) {
        return {Next::Ended, nullptr, 0};
    }
    // With `frontIndex` 5 and 3 chunks, `end` is 8: position 4 fell behind and jumps to 8 with a
    // snapshot, position 6 takes ring[1] and moves to 7, and position 8 is caught up.
    const uint64_t end = frontIndex + ring.size();
    if (position.next < frontIndex) {
        position.next = end;
        return {Next::Snapshot, nullptr, newestSequence};
    }
    if (position.next < end) {
        const Chunk& chunk = ring[position.next++ - frontIndex];
        if (!chunk.text) {
            return {Next::Snapshot, nullptr, chunk.sequence};
        }
        return {Next::Text, chunk.text, chunk.sequence};
    }
    // Parking under the same lock that append() takes means no chunk can slip in between finding
    // the ring empty for this stream and joining the sleepers.
    if (sleeper != nullptr) {
        sleeper->park();
        sleepers.push_back(sleeper);
    }
    return {Next::Nothing, nullptr, 0};
}

void EventBroadcast::forget(Sleeper* sleeper) {
    const MutexLock held(lock);
    std::erase(sleepers, sleeper);
}

void EventBroadcast::run() {
    platform::nameThisThread("tarnwell-events");
    uint64_t sequence = 0;
    {
        const MutexLock held(lock);
        sequence = newestSequence;
    }
    int quietWaits = 0;
    for (;;) {
        // Waits on the feed without the lock, so streams can go on taking chunks. A stop is
        // noticed only after this wait, and what it brought is then discarded.
        std::vector<Chunk> chunks = chunksAfter(sequence, quietWaits);
        {
            const MutexLock held(lock);
            if (stopping) {
                return;
            }
        }
        if (!chunks.empty()) {
            append(std::move(chunks));
        }
    }
}

std::vector<EventBroadcast::Chunk> EventBroadcast::chunksAfter(uint64_t& sequence,
                                                               int& quietWaits) const {
    bool missed = false;
    const uint64_t before = sequence;
    const std::vector<StatusEvent> events =
        feed.eventsAfter(sequence, EVENT_WAIT_MS, missed, leaving);
    std::vector<Chunk> chunks;
    if (missed) {
        chunks.push_back({nullptr, before});
    }
    for (const StatusEvent& event : events) {
        chunks.push_back(
            {std::make_shared<const std::string>(sseEvent(
                 runName, event.sequence, event.type, jsonText(eventJson(event, showAddresses)))),
             event.sequence});
    }
    if (!chunks.empty()) {
        quietWaits = 0;
    } else if (++quietWaits * EVENT_WAIT_MS >= KEEP_ALIVE_S * 1000) {
        quietWaits = 0;
        chunks.push_back({KEEP_ALIVE, sequence});
    }
    return chunks;
}

void EventBroadcast::append(std::vector<Chunk> chunks) {
    std::vector<Sleeper*> woken;
    {
        const MutexLock held(lock);
        for (Chunk& chunk : chunks) {
            newestSequence = std::max(newestSequence, chunk.sequence);
            ringBytes += chunk.text ? chunk.text->size() : 0;
            ring.push_back(std::move(chunk));
        }
        // Drops from the front until both bounds hold, but keeps the last chunk even if it alone
        // exceeds RING_BYTES, so the streams can still get it. `frontIndex` moves with each drop
        // to keep the indexes true.
        while (ring.size() > RING_CHUNKS || (ringBytes > RING_BYTES && ring.size() > 1)) {
            ringBytes -= ring.front().text ? ring.front().text->size() : 0;
            sequenceBeforeFront = ring.front().sequence;
            ring.pop_front();
            ++frontIndex;
        }
        woken.swap(sleepers);
    }
    for (Sleeper* sleeper : woken) {
        sleeper->wake();
    }
}
