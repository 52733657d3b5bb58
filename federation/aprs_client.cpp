#include "federation/aprs_client.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/name_lookup.h"
#include "platform/tcp_client.h"
#include "platform/udp_calls.h"

namespace {

constexpr int FIRST_RETRY_MS = 1000;
constexpr int LONGEST_RETRY_MS = 60000;
// How often the thread looks at what the server sent while no line waits.
constexpr int LOOK_MS = 1000;

}  // namespace

AprsClient::AprsClient(std::string server, const std::string& callsign, const std::string& passcode,
                       const std::string& version)
    : serverText(std::move(server)),
      login("user " + callsign + " pass " + passcode + " vers Tarnwell " + version + "\r\n") {}

AprsClient::~AprsClient() {
    stop();
}

void AprsClient::start() {
    thread = std::thread([this] { run(); });
}

void AprsClient::stop() {
    {
        MutexLock held(lock);
        stopping = true;
    }
    changed.signalAll();
    if (thread.joinable()) {
        thread.join();
    }
}

bool AprsClient::offer(std::string line) {
    {
        MutexLock held(lock);
        if (queue.size() >= QUEUE_CAPACITY) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        queue.push_back(std::move(line) + "\r\n");
    }
    changed.signal();
    return true;
}

bool AprsClient::pause(int ms) {
    MutexLock held(lock);
    if (!stopping) {
        changed.waitFor(lock, std::chrono::milliseconds(ms));
    }
    return !stopping;
}

std::optional<std::pair<std::string, uint16_t>> AprsClient::hostAndPort(const std::string& server) {
    const std::size_t colon = server.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == server.size() ||
        server.size() - colon > 6) {
        return std::nullopt;
    }
    uint32_t port = 0;
    for (const char digit : server.substr(colon + 1)) {
        if (digit < '0' || digit > '9') {
            return std::nullopt;
        }
        port = port * 10 + static_cast<uint32_t>(digit - '0');
    }
    if (port == 0 || port > 65535) {
        return std::nullopt;
    }
    std::string host = server.substr(0, colon);
    // An IPv6 address stands in brackets before its port.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return std::pair{host, static_cast<uint16_t>(port)};
}

void AprsClient::run() {
    const auto where = hostAndPort(serverText);
    int retryMs = FIRST_RETRY_MS;
    while (where && pause(0)) {
        const auto address = platform::resolveHost(where->first);
        const int descriptor =
            address ? platform::connectTcp(*address, where->second, CONNECT_TIMEOUT_MS) : -1;
        const bool loggedIn = descriptor >= 0 && platform::sendAllTcp(descriptor, login);
        if (loggedIn) {
            retryMs = FIRST_RETRY_MS;
            connected_.store(true, std::memory_order_relaxed);
            serve(descriptor);
            connected_.store(false, std::memory_order_relaxed);
        }
        if (descriptor >= 0) {
            platform::closeDescriptor(descriptor);
        }
        if (!pause(retryMs)) {
            return;
        }
        if (!loggedIn) {
            retryMs = std::min(retryMs * 2, LONGEST_RETRY_MS);
        }
    }
}

void AprsClient::serve(int descriptor) {
    for (;;) {
        std::string line;
        {
            MutexLock held(lock);
            if (queue.empty() && !stopping) {
                changed.waitFor(lock, std::chrono::milliseconds(LOOK_MS));
            }
            if (stopping) {
                return;
            }
            if (!queue.empty()) {
                line = std::move(queue.front());
                queue.pop_front();
            }
        }
        if (!platform::discardReceived(descriptor)) {
            return;
        }
        if (line.empty()) {
            continue;
        }
        if (!platform::sendAllTcp(descriptor, line)) {
            return;
        }
        sent_.fetch_add(1, std::memory_order_relaxed);
    }
}
