#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "status/status_feed.h"
#include "support/mutex.h"

// The event streams' text, made once for every client. A thread of its own takes the feed's
// events and writes each as Server-Sent Events text into a chunk, which every stream then
// sends as it stands; after KEEP_ALIVE_S without an event, a comment line keeps quiet streams
// open through proxies and finds clients that went. The newest chunks stay in a ring bounded
// in count and bytes, from which a client that connects again goes on. A stream that fell
// behind the ring, or reaches the mark of events the feed dropped, is told to send a snapshot
// instead and goes on from the newest chunk. A stream that is caught up sleeps: `Sleeper::park`
// runs under the ring's lock, and `wake` once when the next chunk comes or at stop().
class EventBroadcast {
  public:
    static constexpr std::size_t RING_CHUNKS = 1024;
    static constexpr std::size_t RING_BYTES = std::size_t{4} * 1024 * 1024;
    static constexpr int KEEP_ALIVE_S = 10;

    class Sleeper {
      public:
        virtual void park() = 0;
        virtual void wake() = 0;

      protected:
        ~Sleeper() = default;
    };

    // A stream's place in the ring: the index of the next chunk it sends.
    struct Position {
        uint64_t next = 0;
    };

    // What a stream sends next.
    struct Next {
        enum Kind { Text, Snapshot, Nothing, Ended };
        Kind kind = Nothing;
        std::shared_ptr<const std::string> text;  // Text
        uint64_t sequence = 0;                    // Snapshot: the event up to which it counts
    };

    // `run` names this run in the event ids.
    EventBroadcast(const StatusFeed& feed, std::string run, bool showAddresses);
    ~EventBroadcast();
    EventBroadcast(const EventBroadcast&) = delete;
    EventBroadcast& operator=(const EventBroadcast&) = delete;

    void start();
    // Wakes every sleeper, ends every stream and the thread.
    void stop();

    // Where a new stream starts, and the sequence its first snapshot counts up to.
    Position newest(uint64_t& sequence) const;
    // Where a stream goes on that has seen the events up to `sequence`; none unless the ring
    // still holds every chunk after it.
    std::optional<Position> after(uint64_t sequence) const;
    // The next thing for the stream at `position`, which moves past it. With nothing to send,
    // `sleeper` (when not null) is parked until the next chunk.
    Next take(Position& position, Sleeper* sleeper);
    // Takes back a sleeper that goes away while parked.
    void forget(Sleeper* sleeper);

  private:
    struct Chunk {
        std::shared_ptr<const std::string> text;  // null: events were dropped before it
        uint64_t sequence = 0;                    // the newest event it counts
    };

    void run();
    void append(std::vector<Chunk> chunks);
    // What the thread makes of one wait on the feed; empty when nothing came.
    std::vector<Chunk> chunksAfter(uint64_t& sequence, int& quietWaits) const;

    const StatusFeed& feed;
    const std::string runName;
    const bool showAddresses;
    std::thread thread;

    mutable Mutex lock;
    std::deque<Chunk> ring GUARDED_BY(lock);
    uint64_t frontIndex GUARDED_BY(lock) = 0;
    uint64_t ringBytes GUARDED_BY(lock) = 0;
    // The sequence counted by the chunks before the ring's front, and by all of them.
    uint64_t sequenceBeforeFront GUARDED_BY(lock) = 0;
    uint64_t newestSequence GUARDED_BY(lock) = 0;
    std::vector<Sleeper*> sleepers GUARDED_BY(lock);
    bool stopping GUARDED_BY(lock) = false;
    // Set as it stops, so that the thread's wait on the feed ends at once.
    std::atomic<bool> leaving{false};
};

// An event of the stream: its id is this run's name and the sequence number up to which a
// client that saw it has seen everything ("RUN-N").
std::string sseEvent(const std::string& run, uint64_t id, const std::string& type,
                     const std::string& data);
