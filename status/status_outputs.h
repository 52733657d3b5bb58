#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "status/status_feed.h"
#include "status/status_server.h"

// The readers of the StatusFeed that the service runs, each on threads of its own: the HTTP
// status server when [Status] names a port. start() starts them, or says why one cannot start
// ("Cannot bind the status server to ADDRESS:PORT", at Error) and is false; stop() ends them,
// and so does the destructor. They only read the feed: the loop never waits for them.
class StatusOutputs {
  public:
    struct Settings {
        uint32_t port = 0;  // 0: no status server
        // The rest of the server's options; its port is the low 16 bits of `port`.
        StatusServerOptions server;

        bool operator==(const Settings&) const = default;
    };

    StatusOutputs(const StatusFeed& feed, Settings settings);
    ~StatusOutputs();
    StatusOutputs(const StatusOutputs&) = delete;
    StatusOutputs& operator=(const StatusOutputs&) = delete;

    bool start();
    void stop();

    // Logs at Info where each output that runs can be reached.
    void logWhereReached() const;

  private:
    const StatusFeed& feed;
    Settings settings;
    std::unique_ptr<StatusServer> server;
};
