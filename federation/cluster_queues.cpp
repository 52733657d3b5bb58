/*
 * Passes messages both ways between the loop and the bus thread, through deques and a single slot
 * under one mutex, with atomics beside them that are read without the lock. Going out,
 * offerFrame() and offerPresence() fill and signal, and takeOutgoing() empties everything at once.
 * Coming in, deliver() fills and takeInbound() hands over one message at a time. State changes go
 * from noteStateChange() to takeStateChange() in the same way. Signals and wakes are sent after
 * the lock is released.
 */
#include "federation/cluster_queues.h"

#include <utility>

const char* ClusterQueues::stateName(State state) {
    switch (state) {
        case State::Connecting:
            return "connecting";
        case State::Unreachable:
            return "unreachable";
        case State::Connected:
            return "connected";
        case State::Lost:
            return "lost";
    }
    return "lost";
}

void ClusterQueues::offerFrame(const ClusterFrame& frame) {
    bool wasEmpty = false;
    {
        MutexLock lock(mutex);
        if (outgoing.size() == MOST_WAITING) {
            droppedOut();
            return;
        }
        wasEmpty = outgoing.empty();
        outgoing.push_back(frame);
    }
    // The bus thread takes everything at once: it needs one wake for a run of frames.
    if (wasEmpty) {
        outgoingReady.signal();
    }
}

// Replaces a presence still waiting, so the bus gets only the newest. It signals every time, since
// the slot does not count towards the empty check in offerFrame().
void ClusterQueues::offerPresence(std::shared_ptr<const ClusterPresence> newest) {
    {
        MutexLock lock(mutex);
        presence = std::move(newest);
    }
    outgoingReady.signal();
}

std::optional<ClusterQueues::Inbound> ClusterQueues::takeInbound() {
    // A look without the lock, so an idle pass costs one atomic load. The queue is checked again
    // under the lock, which alone decides.
    if (!inboundWaiting()) {
        return std::nullopt;
    }
    MutexLock lock(mutex);
    if (inbound.empty()) {
        return std::nullopt;
    }
    Inbound message = std::move(inbound.front());
    inbound.pop_front();
    presenceWaiting -= message.presence ? 1u : 0u;
    inboundCount.store(inbound.size(), std::memory_order_relaxed);
    return message;
}

ClusterQueues::Outgoing ClusterQueues::takeOutgoing() {
    // Cleared before the queue is read: what comes after wakes the bus thread again.
    outgoingReady.clear();
    MutexLock lock(mutex);
    Outgoing taken;
    // The swap leaves `outgoing` empty, which makes the next offerFrame() signal again.
    taken.frames.swap(outgoing);
    taken.presence = std::move(presence);
    return taken;
}

void ClusterQueues::deliver(Inbound message) {
    bool wasEmpty = false;
    const bool isFrame = message.frame.has_value();
    {
        MutexLock lock(mutex);
        // Presence lists have a lower limit inside the common one: with 16 of them waiting the
        // next is dropped, while frames still get in until 1024 messages wait.
        if (inbound.size() >= MOST_WAITING ||
            (message.presence && presenceWaiting >= MOST_PRESENCE_WAITING)) {
            droppedIn_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        wasEmpty = inbound.empty();
        presenceWaiting += message.presence ? 1u : 0u;
        inbound.push_back(std::move(message));
        inboundCount.store(inbound.size(), std::memory_order_relaxed);
    }
    if (isFrame) {
        delivered_.fetch_add(1, std::memory_order_relaxed);
    }
    if (wasEmpty && wake != nullptr) {
        wake();
    }
}

void ClusterQueues::setState(State newState, const std::string& server,
                             std::optional<State> onlyFrom) {
    noteStateChange(StateChange{newState, server, ""}, onlyFrom);
}

void ClusterQueues::fail(const std::string& problem) {
    noteStateChange(StateChange{State::Unreachable, "", problem}, std::nullopt);
}

void ClusterQueues::noteStateChange(StateChange change, std::optional<State> onlyFrom) {
    {
        MutexLock lock(mutex);
        // Compared under the same lock as the store below, so no other change can slip in between.
        if (onlyFrom && state_.load(std::memory_order_relaxed) != *onlyFrom) {
            return;
        }
        // The oldest change gives way, so the newest, which matches `state_`, is always kept.
        if (stateChanges.size() == MOST_STATE_CHANGES) {
            stateChanges.pop_front();
        }
        state_.store(change.state, std::memory_order_relaxed);
        stateChanges.push_back(std::move(change));
        stateChanged.store(true, std::memory_order_release);
    }
    if (wake != nullptr) {
        wake();
    }
}

std::optional<ClusterQueues::StateChange> ClusterQueues::takeStateChange() {
    if (!stateChanged.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    MutexLock lock(mutex);
    if (stateChanges.empty()) {
        return std::nullopt;
    }
    StateChange change = std::move(stateChanges.front());
    stateChanges.pop_front();
    // Stays true while changes are left, so that the next call looks again.
    stateChanged.store(!stateChanges.empty(), std::memory_order_release);
    return change;
}

void ClusterQueues::close() {
    {
        MutexLock lock(mutex);
        closed_ = true;
    }
    // Signalled after the flag is set, so that the woken thread finds closed() true.
    outgoingReady.signal();
}

bool ClusterQueues::closed() const {
    MutexLock lock(mutex);
    return closed_;
}

ClusterQueues::Counts ClusterQueues::counts() const {
    // The values stand in the order of the fields of Counts. Each is loaded on its own, so
    // together they are no snapshot of one moment.
    return Counts{
        published_.load(std::memory_order_relaxed),  delivered_.load(std::memory_order_relaxed),
        droppedOut_.load(std::memory_order_relaxed), droppedIn_.load(std::memory_order_relaxed),
        rejected_.load(std::memory_order_relaxed),   tooLong_.load(std::memory_order_relaxed)};
}
