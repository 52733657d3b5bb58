#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "status/status_feed.h"

// What the status server serves, and to whom.
struct StatusServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 0;
    bool showAddresses = false;
    // Names besides `address` and "localhost" that a request may give as its Host, separated
    // by commas or spaces; a request that gives another name is answered 421, so that a page
    // of another site cannot read the status through a name of its own that resolves here (DNS
    // rebinding). An address literal (any IPv4 or IPv6 address) and a request without Host
    // (HTTP/1.0) are served.
    std::string hosts;
    // Sent as Access-Control-Allow-Origin with the API's answers when not empty, and OPTIONS
    // preflights are answered for it, so that dashboards of other origins may read the API.
    std::string allowOrigin;
    // Connections at once, event streams included; more are closed unanswered.
    uint32_t maxConnections = 2048;
    // Event streams at once; more get 503.
    uint32_t maxEventClients = 1000;
    // The places of one client address, held by connections that are no event stream; beside
    // them its requests wait their turn (see ClientAddresses). 0: no bound but maxConnections.
    uint32_t connectionsPerAddress = 8;
    // Addresses and CIDR blocks of reverse proxies, separated by commas or spaces: a request
    // from one counts against the client its X-Forwarded-For names (see ClientAddresses).
    std::string trustedProxies;
    // The bits of an IPv6 client address that count as one client ([Network] IPv6PrefixLength).
    uint32_t ipv6PrefixLength = 64;
    // Whether /api/status tells the host's load, memory and uptime besides this process's.
    bool showHost = false;

    bool operator==(const StatusServerOptions&) const = default;
};

// The built-in HTTP server of the live status: GET / (the dashboard), /favicon.ico,
// /api/status (JSON), /api/events (Server-Sent Events) and /metrics (Prometheus text). It
// reads only what the loop published to the feed. One thread serves every connection from an
// epoll set, and another writes each event's text once for all streams (EventBroadcast); a
// stream with nothing to send is suspended, so a thousand viewers cost no thread and no wake-up
// between events. What one client can cost is bounded before anything is buffered: at most
// `maxConnections` in all, and `connectionsPerAddress` places of one address beside which its
// further requests wait their turn, a request suspended until a place is freed (ClientAddresses);
// when every place is held, a newcomer takes one from the client with the most connections
// waiting for a head (HeadDeadlines); a request line and headers of at most REQUEST_HEAD_LIMIT
// bytes and HEADER_LINES_LIMIT lines (431 beyond); no body is ever read; a connection idle for
// IDLE_TIMEOUT_S is closed, and one whose head has not come whole within
// HeadDeadlines::HEAD_TIME_LIMIT however it drips; one client holds at most STREAMS_PER_CLIENT
// event streams (503 beyond). Any method but GET, HEAD and OPTIONS gets 405, any other path 404,
// a request with two lengths (two Content-Length headers, or one beside Transfer-Encoding)
// 400. A port another process listens on is not shared: start() fails.
class StatusServer {
  public:
    static constexpr std::size_t REQUEST_HEAD_LIMIT = 8192;
    static constexpr std::size_t HEADER_LINES_LIMIT = 100;
    static constexpr unsigned IDLE_TIMEOUT_S = 5;
    // The event streams one client may hold at most (fewer when MaxEventClients is fewer).
    static constexpr uint32_t STREAMS_PER_CLIENT = 64;

    StatusServer(const StatusFeed& feed, StatusServerOptions options);
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Binds and starts serving; false when the address and port cannot be bound.
    bool start();
    // Ends every stream and stops serving; also done by the destructor.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
