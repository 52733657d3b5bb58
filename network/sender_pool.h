#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "network/destination_list.h"
#include "network/protocol.h"
#include "network/shared_sender.h"
#include "network/udp_socket.h"
#include "support/mutex.h"

// Sender threads that share the sends of one datagram to many stations. Each thread takes its
// jobs in the order they were handed to it and sends each job's datagram to the job's own
// destination list, so a destination that always goes to the same thread gets its datagrams
// in the order they were handed in. A thread also holds one job that yields to the others
// (handBehind): it sends it a slice at a time, after each other job and while none waits, so
// that a burst to every station (the periodic poll) delays a frame by one slice at most and
// still ends in good time under load. The lists are immutable and shared: the loop may change
// its table while a thread still sends to the stations that were linked when the job was
// handed, and lists built one after another share what stayed the same (DestinationList).
// Handing never waits for a thread: a job that finds its thread's queue full is not
// sent and hand() says so; a job that waited longer than `maxAge` for its thread is dropped
// and counted, since a frame that late is no use to a listener and only delays those behind
// it. Threads log nothing; the loop reads their failures.
class SenderPool {
  public:
    using SharedDestinations = std::shared_ptr<const DestinationList>;

    static constexpr std::chrono::milliseconds MAX_AGE{500};

    // What a job's age is measured by: the steady clock, or one a test moves.
    using Clock = std::chrono::steady_clock::time_point (*)();

    // Starts `threads` threads that send through `sender`, each with room for `queueCapacity`
    // jobs.
    static constexpr std::size_t QUEUE_CAPACITY = 1024;
    SenderPool(const SharedSender& sender, std::size_t threads,
               std::size_t queueCapacity = QUEUE_CAPACITY,
               std::chrono::milliseconds maxAge = MAX_AGE,
               Clock clock = &std::chrono::steady_clock::now);
    // Lets every thread finish the jobs it holds, then joins them.
    ~SenderPool();
    SenderPool(const SenderPool&) = delete;
    SenderPool& operator=(const SenderPool&) = delete;

    std::size_t threads() const { return lanes.size(); }

    // Hands thread `thread` a copy of `datagram` (at most DATA_LENGTH bytes) to send to every
    // destination of `destinations` but `skip`; false when its queue is full. The jobs of one
    // frame for several threads carry the same `frame`, numbered up from 1 in the order handed.
    bool hand(std::size_t thread, std::span<const uint8_t> datagram,
              SharedDestinations destinations, Endpoint skip = NO_ENDPOINT, uint64_t frame = 0);
    // Hands thread `thread` a job that yields to the jobs hand() gives it: once those handed
    // before it are sent, it goes BEHIND_SLICE destinations at a time, a slice after each later
    // one and while none waits. It is never too old; it takes the place of the thread's last
    // job of this kind, and what that one had not sent yet is dropped as late.
    static constexpr std::size_t BEHIND_SLICE = 256;
    void handBehind(std::size_t thread, std::span<const uint8_t> datagram,
                    SharedDestinations destinations, uint64_t frame = 0);

    // True when every job handed in so far has been sent.
    bool idle() const;

    // Sends refused by the kernel since the pool started, and the code of the last one.
    struct Refusals {
        uint64_t count = 0;
        int lastError = 0;
    };
    Refusals refusals() const;
    // What the threads dropped for waiting longer than the oldest age allowed, since the pool
    // started: the jobs, the frames they belonged to (each counted once, as the first of its
    // jobs goes late after those of every later frame: the threads are behind alike) and the
    // datagrams they were to send.
    struct Dropped {
        uint64_t jobs = 0;
        uint64_t frames = 0;
        uint64_t datagrams = 0;
    };
    Dropped staleDrops() const;

  private:
    struct Job {
        std::array<uint8_t, ysf::DATA_LENGTH> bytes{};
        std::size_t length = 0;
        SharedDestinations destinations;
        Endpoint skip;
        uint64_t frame = 0;
        std::chrono::steady_clock::time_point handedAt;
    };
    // The job that yields, how far its sending has come, and the jobs handed before it, which
    // go first.
    struct Behind {
        Job job;
        std::size_t next = 0;
        uint64_t after = 0;
        bool pending = false;
    };
    // One thread and its queue: a ring of jobs between `taken` and `handed`, under `lock`.
    struct Lane {
        explicit Lane(std::size_t capacity);
        Mutex lock;
        CondVar wake;
        std::vector<Job> ring GUARDED_BY(lock);
        Behind behind GUARDED_BY(lock);
        uint64_t handed GUARDED_BY(lock) = 0;
        uint64_t taken GUARDED_BY(lock) = 0;
        bool stopping GUARDED_BY(lock) = false;
        // Jobs handed in and jobs sent, for idle() to compare without the lock.
        std::atomic<uint64_t> handedCount{0};
        std::atomic<uint64_t> sentCount{0};
        std::atomic<uint64_t> refused{0};
        std::atomic<uint64_t> stale{0};
        std::atomic<uint64_t> staleDatagrams{0};
        std::atomic<int> lastError{0};
        std::thread thread;
    };
    void serve(Lane& lane);
    // Sends the next slice of the pending job that yields.
    void serveBehind(Lane& lane);
    void fill(Job& job, std::span<const uint8_t> datagram, SharedDestinations destinations,
              Endpoint skip, uint64_t frame) const;
    bool tooOld(const Job& job) const;
    // Counts the datagrams of `job` from destination `from` on as dropped for their age, and
    // its frame unless one as late of its kind was counted already.
    void countStale(Lane& lane, const Job& job, std::atomic<uint64_t>& latestOfKind,
                    std::size_t from = 0);
    void send(Lane& lane, const Job& job, std::size_t from, std::size_t to);

    const SharedSender& sender;
    std::chrono::milliseconds maxAge;
    Clock clock;
    std::vector<std::unique_ptr<Lane>> lanes;
    // The latest frame a job of which was dropped as too old, of each kind (the jobs that
    // yield go late in their own order), and how many frames so far.
    std::atomic<uint64_t> latestStaleFrame{0};
    std::atomic<uint64_t> latestStaleBehind{0};
    std::atomic<uint64_t> staleFrames{0};
};
