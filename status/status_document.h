#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "status/status_feed.h"
#include "support/mutex.h"

// The text of /api/status, and of a stream's snapshot event. What the snapshot holds is
// written once for each snapshot the loop publishes (at most once a second), however many
// ask; each text then adds the moment it was made (`reflector.served`, by which a reader sets
// its clock) and this process's figures, read at that moment, and serves for LIFETIME_MS while
// the snapshot stays the same. Any thread.
class StatusDocument {
  public:
    static constexpr int64_t LIFETIME_MS = 100;

    StatusDocument(const StatusFeed& feed, bool showAddresses, bool showHost);

    std::shared_ptr<const std::string> text();

  private:
    const StatusFeed& feed;
    const bool showAddresses;
    const bool showHost;

    Mutex lock;
    std::shared_ptr<const StatusSnapshot> snapshot GUARDED_BY(lock);
    // The snapshot's members but `reflector`, as "key":value pairs, and `reflector` itself.
    std::string members GUARDED_BY(lock);
    std::string reflector GUARDED_BY(lock);
    int64_t madeMs GUARDED_BY(lock) = 0;
    std::shared_ptr<const std::string> made GUARDED_BY(lock);
};
