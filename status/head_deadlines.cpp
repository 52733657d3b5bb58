#include "status/head_deadlines.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/socket_options.h"
#include "platform/thread_name.h"

HeadDeadlines::~HeadDeadlines() {
    stop();
}

void HeadDeadlines::start(std::function<void()> eachLook_) {
    if (!looker.joinable()) {
        eachLook = std::move(eachLook_);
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

void HeadDeadlines::started(const void* connection, int descriptor,
                            const platform::IpAddress& client) {
    const MutexLock held(lock);
    // A connection kept alive waits for its next head from its last answer on.
    if (const auto at = connections.find(connection); at != connections.end()) {
        forget(at);
    }
    connections[connection] = Waiting{descriptor, Clock::now(), client};
    ++waitingByClient[client];
}

void HeadDeadlines::headDone(const void* connection) {
    const MutexLock held(lock);
    if (const auto at = connections.find(connection); at != connections.end()) {
        forget(at);
    }
}

void HeadDeadlines::closed(const void* connection) {
    const MutexLock held(lock);
    if (const auto at = connections.find(connection); at != connections.end()) {
        forget(at);
    }
    shut.erase(connection);
}

bool HeadDeadlines::shedFor(const platform::IpAddress& client) {
    const MutexLock held(lock);
    const auto own = waitingByClient.find(client);
    const uint32_t newcomerHas = own != waitingByClient.end() ? own->second : 0;
    const auto most =
        std::max_element(waitingByClient.begin(), waitingByClient.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most == waitingByClient.end() || most->second < newcomerHas + 2) {
        return false;
    }
    const platform::IpAddress crowded = most->first;
    auto oldest = connections.end();
    for (auto at = connections.begin(); at != connections.end(); ++at) {
        if (at->second.client == crowded &&
            (oldest == connections.end() || at->second.since < oldest->second.since)) {
            oldest = at;
        }
    }
    shutDown(oldest);
    return true;
}

void HeadDeadlines::forget(std::unordered_map<const void*, Waiting>::iterator at) {
    const auto count = waitingByClient.find(at->second.client);
    if (count != waitingByClient.end() && --count->second == 0) {
        waitingByClient.erase(count);
    }
    connections.erase(at);
}

std::size_t HeadDeadlines::closing() const {
    const MutexLock held(lock);
    return shut.size();
}

void HeadDeadlines::shutDown(std::unordered_map<const void*, Waiting>::iterator at) {
    // Under the lock: the server forgets a connection before it closes its socket.
    platform::shutDownSocket(at->second.descriptor);
    shut.insert(at->first);
    forget(at);
}

void HeadDeadlines::run() {
    platform::nameThisThread("tarnwell-heads");
    for (;;) {
        {
            const MutexLock held(lock);
            if (stopping) {
                return;
            }
            wake.waitFor(lock, std::chrono::seconds(1));
            const Clock::time_point now = Clock::now();
            for (auto at = connections.begin(); at != connections.end();) {
                const auto next = std::next(at);
                if (now - at->second.since >= HEAD_TIME_LIMIT) {
                    shutDown(at);
                }
                at = next;
            }
        }
        if (eachLook) {
            eachLook();
        }
    }
}
