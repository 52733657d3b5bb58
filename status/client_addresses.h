#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ip_address.h"
#include "support/address_block.h"
#include "support/mutex.h"

// The status server's places by client address, for its bound on each address: what idle and
// slow connections (a head sent a byte at a time) can hold, without turning away a room of
// friends behind one address. The first `perAddress` connections of a client hold its places;
// up to WAITING_PER_ADDRESS more are accepted beside them and read their heads, and a request
// that comes whole without a place waits its turn in the client's queue, in order, for at most
// WAIT_LIMIT; a place freed (a connection closed or became an event stream) goes to the first in
// the queue, and a connection idle after its answer gives its place up to one that would
// otherwise wait, then or later. Only a client whose queue is full is refused.
//
// A connection from a trusted proxy counts against the proxy while its head is unfinished (at
// most `proxyHeads` at once), then, once its request names its client in X-Forwarded-For,
// against that client, since every viewer behind the proxy shares the proxy's address. An
// event stream that reads does not count: its place is bounded by the event clients' limit.
// An IPv6 client counts by its network of `ipv6PrefixLength` bits, as one host usually holds
// a whole /64. Any thread.
class ClientAddresses {
  public:
    static constexpr uint32_t WAITING_PER_ADDRESS = 64;
    static constexpr std::chrono::seconds WAIT_LIMIT{10};
    using Clock = std::chrono::steady_clock;

    // What one connection counts against; the server keeps it with the connection.
    struct Connection {
        enum class Standing : uint8_t { Uncounted, Placed, Waiting, Queued };
        platform::IpAddress peer{};
        std::optional<platform::IpAddress> counted;
        Standing standing = Standing::Uncounted;
        // The server's handle of the connection, to resume it when its turn comes.
        void* owner = nullptr;
        Clock::time_point queuedAt{};
        // Suspended by the server, so that another thread may resume it.
        bool parked = false;
        // Placed, answered, and waiting idle for its next request: it gives its place up to
        // the next of its client that would wait.
        bool idle = false;
        // It left the queue unserved: its wait ran out, or the server stops.
        bool overdue = false;
    };
    // What a whole request head may do: be answered now, wait in the queue (its connection
    // suspended until the server is handed it again), or be refused.
    enum class Turn : uint8_t { Now, Wait, Refused };
    struct Requested {
        Turn turn = Turn::Now;
        // A connection that took the place this one left behind (to resume), or null.
        Connection* promoted = nullptr;
    };

    // A bound of 0 bounds nothing; `proxyHeads` 0 leaves a proxy's heads unbounded.
    ClientAddresses(uint32_t perAddress, std::vector<AddressBlock> trustedProxies,
                    uint32_t ipv6PrefixLength = 64, uint32_t proxyHeads = 0);

    // Each address or block of `text` (separated by commas or spaces); none when one is neither.
    static std::optional<std::vector<AddressBlock>> proxiesFromText(const std::string& text);

    bool isTrustedProxy(const platform::IpAddress& peer) const;
    // Whether a connection from `peer` may be accepted: a proxy while it has fewer than
    // `proxyHeads` unfinished heads, another client while its places and waiting places are
    // not all held.
    bool mayConnect(const platform::IpAddress& peer) const;
    void connected(Connection& connection, const platform::IpAddress& peer);
    // A whole request head on the connection, with its X-Forwarded-For header (null when it
    // has none); from a trusted proxy it names the client, the right-most address of it that
    // is no trusted proxy (the proxy's own address when it names none).
    Requested requested(Connection& connection, const char* forwardedFor, Clock::time_point now);
    // The server suspended a connection that waits: from now on another thread may take it
    // from the queue and resume it. False when the server stops: the connection is overdue
    // now, and the server resumes it at once.
    bool parked(Connection& connection);
    // The connection's request was answered and it waits idle for another: it gives its place
    // up to the first of its client that waits now, or to the next that would. The connection
    // that takes the place now (to resume), or null.
    Connection* answered(Connection& connection);
    // The connection became an event stream, or closed: it counts no longer. The connection
    // that takes its place (to resume), or null.
    Connection* uncount(Connection& connection);
    // The parked connections that waited WAIT_LIMIT by `now`, out of their queues and marked
    // overdue, to resume.
    std::vector<Connection*> takeOverdue(Clock::time_point now);
    // Every parked connection, as overdue, to resume before the server stops; none is parked
    // after.
    std::vector<Connection*> takeAllForStop();

    // The connections counted against `address` (its network, for IPv6) now, placed and waiting.
    uint32_t countOf(const platform::IpAddress& address) const;
    // What a client address counts as: itself for IPv4, its network for IPv6.
    platform::IpAddress clientKey(const platform::IpAddress& address) const;

  private:
    struct Client {
        uint32_t placed = 0;
        uint32_t waiting = 0;
        std::deque<Connection*> queue;
        // Its placed connections that are idle after an answer, the longest idle first.
        std::deque<Connection*> idle;
    };
    platform::IpAddress clientOf(const platform::IpAddress& peer, const char* forwardedFor) const;
    Turn countAgainst(Connection& connection, const platform::IpAddress& client,
                      Clock::time_point now) REQUIRES(lock);
    Turn takePlaceOrQueue(Connection& connection, Client& client, Clock::time_point now)
        REQUIRES(lock);
    // Takes the connection out of its client's count; the queued one that took its place.
    Connection* release(Connection& connection) REQUIRES(lock);
    Connection* promoteFirst(Client& client) REQUIRES(lock);
    // An idle connection of the client gives its place up, and waits; false when none is idle.
    bool freeAnIdlePlace(Client& client) REQUIRES(lock);
    static void stopIdling(Connection& connection, Client& client);
    std::vector<Connection*> takeParked(Clock::time_point dueBy) REQUIRES(lock);

    const uint32_t perAddress;
    const uint32_t ipv6PrefixLength;
    const uint32_t proxyHeads;
    const std::vector<AddressBlock> trustedProxies;
    mutable Mutex lock;
    std::map<platform::IpAddress, Client> clients GUARDED_BY(lock);
    bool stopping GUARDED_BY(lock) = false;
};
