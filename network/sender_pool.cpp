#include "network/sender_pool.h"

#include <algorithm>

SenderPool::Lane::Lane(std::size_t capacity) : ring(capacity) {}

SenderPool::SenderPool(const SharedSender& sender_, std::size_t threads, std::size_t queueCapacity,
                       std::chrono::milliseconds maxAge_, Clock clock_)
    : sender(sender_), maxAge(maxAge_), clock(clock_) {
    for (std::size_t i = 0; i < threads; ++i) {
        lanes.push_back(std::make_unique<Lane>(queueCapacity));
    }
    for (const auto& lane : lanes) {
        lane->thread = std::thread([this, &lane = *lane] { serve(lane); });
    }
}

SenderPool::~SenderPool() {
    // All lanes are told to stop before the first join, so that they drain side by side and not
    // one after the other.
    for (const auto& lane : lanes) {
        {
            MutexLock guard(lane->lock);
            lane->stopping = true;
        }
        lane->wake.signal();
    }
    for (const auto& lane : lanes) {
        lane->thread.join();
    }
}

void SenderPool::fill(Job& job, std::span<const uint8_t> datagram, SharedDestinations destinations,
                      Endpoint skip, uint64_t frame) const {
    job.length = std::min(datagram.size(), job.bytes.size());
    std::copy_n(datagram.begin(), job.length, job.bytes.begin());
    job.destinations = std::move(destinations);
    job.skip = skip;
    job.frame = frame;
    job.handedAt = clock();
}

bool SenderPool::hand(std::size_t thread, std::span<const uint8_t> datagram,
                      SharedDestinations destinations, Endpoint skip, uint64_t frame) {
    Lane& lane = *lanes[thread];
    {
        MutexLock guard(lane.lock);
        // Both counters only rise, and their difference is the number of queued jobs. With 1024
        // slots, handed 1030 and taken 6 mean full; once one more is taken, the next job goes into
        // slot 1030 % 1024 = 6.
        if (lane.handed - lane.taken == lane.ring.size()) {
            return false;
        }
        fill(lane.ring[lane.handed % lane.ring.size()], datagram, std::move(destinations), skip,
             frame);
        ++lane.handed;
    }
    lane.handedCount.fetch_add(1, std::memory_order_relaxed);
    lane.wake.signal();
    return true;
}

void SenderPool::handBehind(std::size_t thread, std::span<const uint8_t> datagram,
                            SharedDestinations destinations, uint64_t frame) {
    Lane& lane = *lanes[thread];
    bool replaced = false;
    {
        MutexLock guard(lane.lock);
        Behind& behind = lane.behind;
        if (behind.pending) {
            // Only destinations from `next` on count as dropped: a slice being sent right now has
            // already moved `next` past itself.
            countStale(lane, behind.job, latestStaleBehind, behind.next);
            replaced = true;
        }
        fill(behind.job, datagram, std::move(destinations), NO_ENDPOINT, frame);
        behind.next = 0;
        behind.after = lane.handed;
        behind.pending = true;
    }
    // The replaced job will never reach its last slice, where serveBehind() would count it, so it
    // is counted as done here.
    if (replaced) {
        lane.sentCount.fetch_add(1, std::memory_order_release);
    }
    lane.handedCount.fetch_add(1, std::memory_order_relaxed);
    lane.wake.signal();
}

bool SenderPool::idle() const {
    return std::all_of(lanes.begin(), lanes.end(), [](const auto& lane) {
        return lane->sentCount.load(std::memory_order_acquire) ==
               lane->handedCount.load(std::memory_order_relaxed);
    });
}

SenderPool::Refusals SenderPool::refusals() const {
    Refusals total;
    for (const auto& lane : lanes) {
        // The acquire pairs with the release in send(), which stores the error code first: a count
        // other than zero is thus never seen without a code.
        const uint64_t refused = lane->refused.load(std::memory_order_acquire);
        if (refused != 0) {
            total.count += refused;
            total.lastError = lane->lastError.load(std::memory_order_relaxed);
        }
    }
    return total;
}

SenderPool::Dropped SenderPool::staleDrops() const {
    Dropped total;
    for (const auto& lane : lanes) {
        total.jobs += lane->stale.load(std::memory_order_relaxed);
        total.datagrams += lane->staleDatagrams.load(std::memory_order_relaxed);
    }
    total.frames = staleFrames.load(std::memory_order_relaxed);
    return total;
}

bool SenderPool::tooOld(const Job& job) const {
    return clock() - job.handedAt > maxAge;
}

void SenderPool::countStale(Lane& lane, const Job& job, std::atomic<uint64_t>& latestOfKind,
                            std::size_t from) {
    const std::size_t rest = job.destinations->size() - from;
    const bool skipped = job.skip != NO_ENDPOINT && job.destinations->contains(job.skip, from);
    lane.staleDatagrams.fetch_add(rest - (skipped ? 1 : 0), std::memory_order_relaxed);
    lane.stale.fetch_add(1, std::memory_order_relaxed);
    uint64_t latest = latestOfKind.load(std::memory_order_relaxed);
    while (job.frame == 0 || job.frame > latest) {
        if (job.frame == 0 ||
            latestOfKind.compare_exchange_weak(latest, job.frame, std::memory_order_relaxed)) {
            staleFrames.fetch_add(1, std::memory_order_relaxed);
            break;
        }
    }
}

void SenderPool::send(Lane& lane, const Job& job, std::size_t from, std::size_t to) {
    job.destinations->forEachSpan(from, to, [&](std::span<const Endpoint> part) {
        const UdpSocket::SendOutcome outcome = sender.sendToEach(
            std::span<const uint8_t>(job.bytes).first(job.length), part, job.skip);
        if (outcome.refused != 0) {
            lane.lastError.store(outcome.lastError, std::memory_order_relaxed);
            lane.refused.fetch_add(outcome.refused, std::memory_order_release);
        }
    });
}

void SenderPool::serveBehind(Lane& lane) {
    Job slice;
    std::size_t from = 0;
    std::size_t to = 0;
    {
        MutexLock guard(lane.lock);
        Behind& behind = lane.behind;
        from = behind.next;
        to = std::min(behind.job.destinations->size(), from + BEHIND_SLICE);
        // Progress is noted before the send, while the lock is held. A list of 600 goes as 0 to
        // 256, 256 to 512 and 512 to 600, and the third slice clears `pending`.
        behind.next = to;
        behind.pending = to < behind.job.destinations->size();
        // The job's bytes and list stay with the slice while the lock is free: the next
        // handBehind() may refill the lane's own.
        slice.length = behind.job.length;
        slice.skip = behind.job.skip;
        slice.bytes = behind.job.bytes;
        slice.destinations =
            behind.pending ? behind.job.destinations : std::move(behind.job.destinations);
    }
    send(lane, slice, from, to);
    // True for the last slice only, and at once for an empty list, so the job is counted a single
    // time.
    if (to == slice.destinations->size()) {
        lane.sentCount.fetch_add(1, std::memory_order_release);
    }
}

void SenderPool::serve(Lane& lane) {
    Job job;
    // A slice of the job that yields goes after each other job, so that it ends in good time
    // even while the queue never empties.
    bool sliceDue = false;
    for (;;) {
        bool behindsTurn = false;
        {
            MutexLock guard(lane.lock);
            while (!lane.stopping && lane.taken == lane.handed && !lane.behind.pending) {
                lane.wake.wait(lane.lock);
            }
            const bool behindsReady = lane.behind.pending && lane.taken >= lane.behind.after;
            // The yielding job gets a turn when the queue is empty or an ordinary job has just
            // gone. Handed in at `handed` 10 with `taken` 8, it waits for two jobs, sends a slice,
            // then alternates with whatever arrives later.
            if (behindsReady && (sliceDue || lane.taken == lane.handed)) {
                behindsTurn = true;
            } else if (lane.taken != lane.handed) {
                // Moving the job out frees the slot, and its hold on the list, before the slow
                // send begins.
                job = std::move(lane.ring[lane.taken % lane.ring.size()]);
                ++lane.taken;
            } else {
                // Reached only when stopping with nothing queued and nothing pending: with an
                // empty queue, a pending job is always ready and takes the first branch.
                return;
            }
        }
        if (behindsTurn) {
            serveBehind(lane);
            sliceDue = false;
            continue;
        }
        if (tooOld(job)) {
            countStale(lane, job, latestStaleFrame);
        } else {
            send(lane, job, 0, job.destinations->size());
        }
        // `job` outlives this round, so without the reset an idle thread would keep an outdated
        // destination list alive.
        job.destinations.reset();
        lane.sentCount.fetch_add(1, std::memory_order_release);
        sliceDue = true;
    }
}
