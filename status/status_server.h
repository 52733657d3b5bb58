#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "status/status_feed.h"

// The built-in HTTP server of the live status, on threads of its own: GET / (the dashboard),
// /api/status (JSON), /api/events (Server-Sent Events) and /metrics (Prometheus text). It
// reads only what the loop published to the feed. Bounded: WORKER_THREADS threads serve the
// requests, at most EVENT_CLIENTS of them stream events at once (more get 503), requests are
// small and must arrive, and replies be taken, within a few seconds. Any method but GET and
// HEAD gets 405, any other path 404. A port another process listens on is not shared: start()
// fails.
class StatusServer {
  public:
    static constexpr int WORKER_THREADS = 8;
    static constexpr int EVENT_CLIENTS = 4;

    StatusServer(const StatusFeed& feed, std::string address, uint16_t port, bool showAddresses);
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
