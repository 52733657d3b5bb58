#include "status/head_deadlines.h"

#include "platform/socket_options.h"
#include "platform/thread_name.h"

HeadDeadlines::~HeadDeadlines() {
    stop();
}

void HeadDeadlines::start() {
    if (!looker.joinable()) {
        looker = std::thread([this] { run(); });
    }
}

void HeadDeadlines::stop() {
    if (!looker.joinable()) {
        return;
    }
    {
        const MutexLock held(lock);
        stopping = true;
    }
    wake.signal();
    looker.join();
}

void HeadDeadlines::started(const void* connection, int descriptor) {
    const MutexLock held(lock);
    connections[connection] = Waiting{descriptor, Clock::now()};
}

void HeadDeadlines::forget(const void* connection) {
    const MutexLock held(lock);
    connections.erase(connection);
}

void HeadDeadlines::run() {
    platform::nameThisThread("tarnwell-heads");
    MutexLock held(lock);
    while (!stopping) {
        wake.waitFor(lock, std::chrono::seconds(1));
        const Clock::time_point now = Clock::now();
        for (auto at = connections.begin(); at != connections.end();) {
            if (now - at->second.since >= HEAD_TIME_LIMIT) {
                // Under the lock: the server forgets a connection before it closes its socket.
                platform::shutDownSocket(at->second.descriptor);
                at = connections.erase(at);
            } else {
                ++at;
            }
        }
    }
}
