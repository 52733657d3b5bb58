#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "federation/cluster_message.h"
#include "platform/wake_up.h"
#include "support/mutex.h"
#include "support/thread_annotations.h"

// Where the loop and the bus meet: a bounded queue of frames going out, a slot for the latest
// presence going out, a bounded queue of decoded messages coming in, the bus's connection
// state and the counts. Every call is safe from any thread and holds its lock only to move a
// message in or out; the loop's calls never wait. A full queue drops the message and counts
// it. A message arriving in an empty inbound queue calls `wake`, so that the loop's wait ends.
class ClusterQueues {
  public:
    using Wake = void (*)();
    explicit ClusterQueues(Wake wakeLoop) : wake(wakeLoop) {}

    static constexpr std::size_t MOST_WAITING = 1024;
    static constexpr std::size_t MOST_STATE_CHANGES = 16;
    // Of the messages waiting, at most this many are presence lists (each may be large).
    static constexpr std::size_t MOST_PRESENCE_WAITING = 16;

    enum class State { Connecting, Unreachable, Connected, Lost };
    static const char* stateName(State state);

    struct Inbound {
        std::optional<ClusterFrame> frame;
        std::shared_ptr<const ClusterPresence> presence;
    };

    // The loop's side.
    void offerFrame(const ClusterFrame& frame);
    void offerPresence(std::shared_ptr<const ClusterPresence> presence);
    std::optional<Inbound> takeInbound();
    bool inboundWaiting() const { return inboundCount.load(std::memory_order_relaxed) != 0; }

    // The bus's side. The descriptor becomes readable when something comes to send, or at
    // close(); takeOutgoing() hands over all the frames waiting and the presence, if one waits.
    struct Outgoing {
        std::deque<ClusterFrame> frames;
        std::shared_ptr<const ClusterPresence> presence;
    };
    int outgoingDescriptor() const { return outgoingReady.descriptor(); }
    Outgoing takeOutgoing();
    void deliver(Inbound message);
    void rejected() { rejected_.fetch_add(1, std::memory_order_relaxed); }
    void refusedAsTooLong() { tooLong_.fetch_add(1, std::memory_order_relaxed); }
    void published() { published_.fetch_add(1, std::memory_order_relaxed); }
    void droppedOut() { droppedOut_.fetch_add(1, std::memory_order_relaxed); }
    // The connection's state and the server it is connected to (without credentials); with
    // `onlyFrom`, only when that is the state now.
    void setState(State state, const std::string& server,
                  std::optional<State> onlyFrom = std::nullopt);
    void fail(const std::string& problem);
    // Marks the queues closed and wakes the bus thread, which ends.
    void close();
    bool closed() const;

    // The state changes for the loop to log, oldest first, each taken once; the last
    // MOST_STATE_CHANGES are kept.
    struct StateChange {
        State state;
        std::string server;
        // Why the bus cannot be used at all (its options refused): it is not tried again.
        std::string problem;
    };
    std::optional<StateChange> takeStateChange();
    State state() const { return state_.load(std::memory_order_relaxed); }

    struct Counts {
        uint64_t framesOut = 0;  // published to the bus
        uint64_t framesIn = 0;   // delivered to the loop
        uint64_t droppedOut = 0;
        uint64_t droppedIn = 0;
        uint64_t rejected = 0;  // malformed messages from the bus
        uint64_t tooLong = 0;   // presence messages refused unread
    };
    Counts counts() const;

  private:
    // Keeps the change for the loop (unless `onlyFrom` is not the state now) and wakes it.
    void noteStateChange(StateChange change, std::optional<State> onlyFrom);

    Wake wake;
    mutable Mutex mutex;
    platform::WakeUp outgoingReady;
    std::deque<ClusterFrame> outgoing GUARDED_BY(mutex);
    std::shared_ptr<const ClusterPresence> presence GUARDED_BY(mutex);
    std::deque<Inbound> inbound GUARDED_BY(mutex);
    std::size_t presenceWaiting GUARDED_BY(mutex) = 0;
    bool closed_ GUARDED_BY(mutex) = false;
    std::deque<StateChange> stateChanges GUARDED_BY(mutex);
    std::atomic<bool> stateChanged{false};
    std::atomic<std::size_t> inboundCount{0};
    std::atomic<State> state_{State::Connecting};
    std::atomic<uint64_t> published_{0};
    std::atomic<uint64_t> delivered_{0};
    std::atomic<uint64_t> droppedOut_{0};
    std::atomic<uint64_t> droppedIn_{0};
    std::atomic<uint64_t> rejected_{0};
    std::atomic<uint64_t> tooLong_{0};
};
