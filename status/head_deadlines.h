#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "platform/ip_address.h"
#include "support/mutex.h"

// The status server's bound on the time a whole request head may take, and its way to make
// room when every place is held: a connection whose head has not come whole HEAD_TIME_LIMIT
// after it was accepted (or after its last answer, waiting for another request) is shut down,
// however slowly it drips bytes to stay clear of the idle time-out, so that a slow crowd cannot
// hold every place; and when a new client finds every place held, the client with the most
// connections waiting for a head gives up its oldest one for it (shedFor), so that a crowd that
// keeps coming back from a few hundred addresses holds places only until someone else comes.
// Only a client with at least two waiting more than the newcomer gives way, so that a crowd's
// own comings and goings cannot push out one another, nor anyone who holds as few as the
// newcomer. A real client sends its head at once, so what it waits for is a slow or idle
// connection's. A thread of its own looks once a second and
// shuts the socket down; the server's own thread then sees it end and closes it. Each
// connection is known by the server's handle of it, from started() to headDone() or closed(),
// which the server calls before the socket is closed, so that no descriptor is ever shut down
// once it may belong to another connection. Any thread.
class HeadDeadlines {
  public:
    static constexpr std::chrono::seconds HEAD_TIME_LIMIT{10};

    HeadDeadlines() = default;
    ~HeadDeadlines();
    HeadDeadlines(const HeadDeadlines&) = delete;
    HeadDeadlines& operator=(const HeadDeadlines&) = delete;

    // `eachLook` runs on the thread at each look, for the server's other deadlines.
    void start(std::function<void()> eachLook);
    void stop();

    // The connection waits for a head, from `client` (its address, or its network for IPv6).
    void started(const void* connection, int descriptor, const platform::IpAddress& client);
    void headDone(const void* connection);
    void closed(const void* connection);
    // Shuts down, for a newcomer from `client`, the oldest waiting connection of the client
    // that has the most waiting, when that is at least two more than `client` has; false when
    // no client has.
    bool shedFor(const platform::IpAddress& client);
    // The connections shut down that the server has not closed yet.
    std::size_t closing() const;

  private:
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        int descriptor = -1;
        Clock::time_point since;
        platform::IpAddress client{};
    };
    void forget(std::unordered_map<const void*, Waiting>::iterator at) REQUIRES(lock);
    void shutDown(std::unordered_map<const void*, Waiting>::iterator at) REQUIRES(lock);
    void run();

    mutable Mutex lock;
    CondVar wake;
    bool stopping GUARDED_BY(lock) = false;
    std::unordered_map<const void*, Waiting> connections GUARDED_BY(lock);
    std::map<platform::IpAddress, uint32_t> waitingByClient GUARDED_BY(lock);
    std::unordered_set<const void*> shut GUARDED_BY(lock);
    std::function<void()> eachLook;
    std::thread looker;
};
