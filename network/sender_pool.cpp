#include "network/sender_pool.h"

#include <algorithm>

SenderPool::Lane::Lane(std::size_t capacity) : ring(capacity) {}

SenderPool::SenderPool(const SharedSender& sender_, std::size_t threads, std::size_t queueCapacity,
                       std::chrono::milliseconds maxAge_)
    : sender(sender_), maxAge(maxAge_) {
    for (std::size_t i = 0; i < threads; ++i) {
        lanes.push_back(std::make_unique<Lane>(queueCapacity));
    }
    for (const auto& lane : lanes) {
        lane->thread = std::thread([this, &lane = *lane] { serve(lane); });
    }
}

SenderPool::~SenderPool() {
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

bool SenderPool::hand(std::size_t thread, std::span<const uint8_t> datagram,
                      SharedDestinations destinations, Endpoint skip, uint64_t frame) {
    Lane& lane = *lanes[thread];
    {
        MutexLock guard(lane.lock);
        if (lane.handed - lane.taken == lane.ring.size()) {
            return false;
        }
        Job& job = lane.ring[lane.handed % lane.ring.size()];
        job.length = std::min(datagram.size(), job.bytes.size());
        std::copy_n(datagram.begin(), job.length, job.bytes.begin());
        job.destinations = std::move(destinations);
        job.skip = skip;
        job.frame = frame;
        job.handedAt = std::chrono::steady_clock::now();
        ++lane.handed;
    }
    lane.handedCount.fetch_add(1, std::memory_order_relaxed);
    lane.wake.signal();
    return true;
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

void SenderPool::countStale(Lane& lane, const Job& job) {
    const Destinations& destinations = *job.destinations;
    const bool skipped =
        job.skip != NO_ENDPOINT &&
        std::find(destinations.begin(), destinations.end(), job.skip) != destinations.end();
    lane.staleDatagrams.fetch_add(destinations.size() - (skipped ? 1 : 0),
                                  std::memory_order_relaxed);
    lane.stale.fetch_add(1, std::memory_order_relaxed);
    uint64_t latest = latestStaleFrame.load(std::memory_order_relaxed);
    while (job.frame == 0 || job.frame > latest) {
        if (job.frame == 0 ||
            latestStaleFrame.compare_exchange_weak(latest, job.frame, std::memory_order_relaxed)) {
            staleFrames.fetch_add(1, std::memory_order_relaxed);
            break;
        }
    }
}

void SenderPool::serve(Lane& lane) {
    Job job;
    for (;;) {
        {
            MutexLock guard(lane.lock);
            while (!lane.stopping && lane.taken == lane.handed) {
                lane.wake.wait(lane.lock);
            }
            if (lane.taken == lane.handed) {
                return;
            }
            job = std::move(lane.ring[lane.taken % lane.ring.size()]);
            ++lane.taken;
        }
        if (std::chrono::steady_clock::now() - job.handedAt > maxAge) {
            countStale(lane, job);
            job.destinations.reset();
            lane.sentCount.fetch_add(1, std::memory_order_release);
            continue;
        }
        const UdpSocket::SendOutcome outcome = sender.sendToEach(
            std::span<const uint8_t>(job.bytes).first(job.length), *job.destinations, job.skip);
        job.destinations.reset();
        if (outcome.refused != 0) {
            lane.lastError.store(outcome.lastError, std::memory_order_relaxed);
            lane.refused.fetch_add(outcome.refused, std::memory_order_release);
        }
        lane.sentCount.fetch_add(1, std::memory_order_release);
    }
}
