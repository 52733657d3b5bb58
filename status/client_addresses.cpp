#include "status/client_addresses.h"

#include <algorithm>
#include <utility>

#include "support/text_trim.h"

using Standing = ClientAddresses::Connection::Standing;

ClientAddresses::ClientAddresses(uint32_t perAddress_, std::vector<AddressBlock> trustedProxies_,
                                 uint32_t ipv6PrefixLength_, uint32_t proxyHeads_)
    : perAddress(perAddress_),
      ipv6PrefixLength(ipv6PrefixLength_),
      proxyHeads(proxyHeads_),
      trustedProxies(std::move(trustedProxies_)) {}

platform::IpAddress ClientAddresses::clientKey(const platform::IpAddress& address) const {
    return platform::isMappedIpv4(address) ? address
                                           : platform::prefixOf(address, ipv6PrefixLength);
}

std::optional<std::vector<AddressBlock>> ClientAddresses::proxiesFromText(const std::string& text) {
    std::vector<AddressBlock> blocks;
    for (const std::string& item : splitList(text, ", ")) {
        const auto block = AddressBlock::fromText(item);
        if (!block) {
            return std::nullopt;
        }
        blocks.push_back(*block);
    }
    return blocks;
}

bool ClientAddresses::isTrustedProxy(const platform::IpAddress& peer) const {
    return std::any_of(trustedProxies.begin(), trustedProxies.end(),
                       [&](const AddressBlock& block) { return block.contains(peer); });
}

bool ClientAddresses::mayConnect(const platform::IpAddress& peer) const {
    const bool proxy = isTrustedProxy(peer);
    if (proxy ? proxyHeads == 0 : perAddress == 0) {
        return true;
    }
    const MutexLock held(lock);
    const auto found = clients.find(clientKey(peer));
    if (found == clients.end()) {
        return true;
    }
    return proxy ? found->second.waiting < proxyHeads
                 : found->second.placed + found->second.waiting < perAddress + WAITING_PER_ADDRESS;
}

void ClientAddresses::connected(Connection& connection, const platform::IpAddress& peer) {
    connection.peer = peer;
    const platform::IpAddress key = clientKey(peer);
    const MutexLock held(lock);
    Client& client = clients[key];
    connection.counted = key;
    // A proxy's unfinished heads wait at the proxy; its requests take their client's places.
    if (!isTrustedProxy(peer) && (perAddress == 0 || client.placed < perAddress)) {
        ++client.placed;
        connection.standing = Standing::Placed;
    } else {
        ++client.waiting;
        connection.standing = Standing::Waiting;
    }
}

ClientAddresses::Requested ClientAddresses::requested(Connection& connection,
                                                      const char* forwardedFor,
                                                      Clock::time_point now) {
    const platform::IpAddress client =
        isTrustedProxy(connection.peer) ? clientKey(clientOf(connection.peer, forwardedFor))
                                        : connection.counted.value_or(clientKey(connection.peer));
    const MutexLock held(lock);
    if (connection.counted == client) {
        switch (connection.standing) {
            case Standing::Placed:
                stopIdling(connection, clients[client]);
                return {};
            case Standing::Waiting:
                return {takePlaceOrQueue(connection, clients[client], now)};
            case Standing::Queued:
                return {Turn::Wait};
            case Standing::Uncounted:
                break;
        }
    }
    Connection* const promoted = release(connection);
    return {countAgainst(connection, client, now), promoted};
}

ClientAddresses::Connection* ClientAddresses::answered(Connection& connection) {
    const MutexLock held(lock);
    if (connection.standing != Standing::Placed || !connection.counted) {
        return nullptr;
    }
    Client& client = clients[*connection.counted];
    if (client.queue.empty()) {
        if (!connection.idle) {
            connection.idle = true;
            client.idle.push_back(&connection);
        }
        return nullptr;
    }
    --client.placed;
    ++client.waiting;
    connection.standing = Standing::Waiting;
    return promoteFirst(client);
}

ClientAddresses::Connection* ClientAddresses::uncount(Connection& connection) {
    const MutexLock held(lock);
    return release(connection);
}

bool ClientAddresses::parked(Connection& connection) {
    const MutexLock held(lock);
    if (connection.standing != Standing::Queued) {
        return true;
    }
    if (stopping) {
        Client& client = clients[*connection.counted];
        client.queue.erase(std::find(client.queue.begin(), client.queue.end(), &connection));
        connection.standing = Standing::Waiting;
        connection.overdue = true;
        return false;
    }
    connection.parked = true;
    return true;
}

std::vector<ClientAddresses::Connection*> ClientAddresses::takeOverdue(Clock::time_point now) {
    const MutexLock held(lock);
    return takeParked(now);
}

std::vector<ClientAddresses::Connection*> ClientAddresses::takeAllForStop() {
    const MutexLock held(lock);
    stopping = true;
    return takeParked(Clock::time_point::max());
}

std::vector<ClientAddresses::Connection*> ClientAddresses::takeParked(Clock::time_point dueBy) {
    std::vector<Connection*> taken;
    for (auto& [key, client] : clients) {
        // Each queue is in the order its connections came, so its oldest is first; one not
        // yet parked is the newest, and waits for the next look.
        while (!client.queue.empty() && client.queue.front()->parked &&
               (dueBy == Clock::time_point::max() ||
                client.queue.front()->queuedAt + WAIT_LIMIT <= dueBy)) {
            Connection* const connection = client.queue.front();
            client.queue.pop_front();
            connection->standing = Standing::Waiting;
            connection->parked = false;
            connection->overdue = true;
            taken.push_back(connection);
        }
    }
    return taken;
}

uint32_t ClientAddresses::countOf(const platform::IpAddress& address) const {
    const MutexLock held(lock);
    const auto found = clients.find(clientKey(address));
    return found != clients.end() ? found->second.placed + found->second.waiting : 0;
}

platform::IpAddress ClientAddresses::clientOf(const platform::IpAddress& peer,
                                              const char* forwardedFor) const {
    if (forwardedFor == nullptr) {
        return peer;
    }
    const std::vector<std::string> hops = splitList(forwardedFor, ", ");
    // Each proxy appends the address that reached it, so the walk starts at the right: for
    // "client, proxyB" sent by proxyA, with both proxies trusted, proxyB is passed over and client
    // returned. Anything further left is only what that client claimed.
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        std::string text = *hop;
        if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
            text = text.substr(1, text.size() - 2);
        }
        const auto address = platform::ipAddressFromText(text);
        if (!address) {
            break;
        }
        if (!isTrustedProxy(*address)) {
            return *address;
        }
    }
    return peer;
}

ClientAddresses::Turn ClientAddresses::countAgainst(Connection& connection,
                                                    const platform::IpAddress& key,
                                                    Clock::time_point now) {
    Client& client = clients[key];
    if (perAddress != 0 && client.placed >= perAddress && client.waiting >= WAITING_PER_ADDRESS) {
        return Turn::Refused;
    }
    ++client.waiting;
    connection.counted = key;
    connection.standing = Standing::Waiting;
    return takePlaceOrQueue(connection, client, now);
}

ClientAddresses::Turn ClientAddresses::takePlaceOrQueue(Connection& connection, Client& client,
                                                        Clock::time_point now) {
    if (perAddress != 0 && client.placed >= perAddress) {
        freeAnIdlePlace(client);
    }
    if (perAddress == 0 || client.placed < perAddress) {
        --client.waiting;
        ++client.placed;
        connection.standing = Standing::Placed;
        return Turn::Now;
    }
    connection.standing = Standing::Queued;
    connection.queuedAt = now;
    client.queue.push_back(&connection);
    return Turn::Wait;
}

ClientAddresses::Connection* ClientAddresses::release(Connection& connection) {
    if (!connection.counted) {
        return nullptr;
    }
    const auto found = clients.find(*connection.counted);
    Connection* promoted = nullptr;
    if (found != clients.end()) {
        Client& client = found->second;
        stopIdling(connection, client);
        switch (connection.standing) {
            case Standing::Placed:
                --client.placed;
                promoted = promoteFirst(client);
                break;
            case Standing::Queued:
                client.queue.erase(
                    std::find(client.queue.begin(), client.queue.end(), &connection));
                --client.waiting;
                break;
            case Standing::Waiting:
                --client.waiting;
                break;
            case Standing::Uncounted:
                break;
        }
        if (client.placed == 0 && client.waiting == 0) {
            clients.erase(found);
        }
    }
    connection.counted.reset();
    connection.standing = Standing::Uncounted;
    return promoted;
}

bool ClientAddresses::freeAnIdlePlace(Client& client) {
    if (client.idle.empty()) {
        return false;
    }
    Connection* const idle = client.idle.front();
    client.idle.pop_front();
    idle->idle = false;
    idle->standing = Standing::Waiting;
    --client.placed;
    ++client.waiting;
    return true;
}

void ClientAddresses::stopIdling(Connection& connection, Client& client) {
    if (connection.idle) {
        client.idle.erase(std::find(client.idle.begin(), client.idle.end(), &connection));
        connection.idle = false;
    }
}

ClientAddresses::Connection* ClientAddresses::promoteFirst(Client& client) {
    if (client.queue.empty()) {
        return nullptr;
    }
    Connection* const first = client.queue.front();
    client.queue.pop_front();
    --client.waiting;
    ++client.placed;
    first->standing = Standing::Placed;
    first->parked = false;
    return first;
}
