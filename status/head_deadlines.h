#pragma once

#include <chrono>
#include <thread>
#include <unordered_map>

#include "support/mutex.h"

// The status server's bound on the time a whole request head may take: a connection whose head
// has not come whole HEAD_TIME_LIMIT after it was accepted is shut down, however slowly it
// drips bytes to stay clear of the idle time-out, so that a slow crowd cannot hold every place.
// A thread of its own looks once a second and shuts the socket down; the server's own thread
// then sees it end and closes it. Each connection is known by the server's handle of it, from
// started() to headDone() or closed(), which the server calls before the socket is closed, so
// that no descriptor is ever shut down once it may belong to another connection. Any thread.
class HeadDeadlines {
  public:
    static constexpr std::chrono::seconds HEAD_TIME_LIMIT{10};

    HeadDeadlines() = default;
    ~HeadDeadlines();
    HeadDeadlines(const HeadDeadlines&) = delete;
    HeadDeadlines& operator=(const HeadDeadlines&) = delete;

    void start();
    void stop();

    void started(const void* connection, int descriptor);
    void headDone(const void* connection) { forget(connection); }
    void closed(const void* connection) { forget(connection); }

  private:
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        int descriptor = -1;
        Clock::time_point since;
    };
    void forget(const void* connection);
    void run();

    Mutex lock;
    CondVar wake;
    bool stopping GUARDED_BY(lock) = false;
    std::unordered_map<const void*, Waiting> connections GUARDED_BY(lock);
    std::thread looker;
};
