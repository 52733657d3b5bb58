#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/ip_address.h"

namespace platform {

// The address of an address literal, or else the first address the resolver finds for the
// name, IPv4 first when it has both (as most peers listen on IPv4); none when it finds none.
// Waits for the resolver: for start-up and tools, and for NameLookup's thread.
std::optional<IpAddress> resolveHost(const std::string& host);

// One lookup of a host name's address, made on a thread of its own so that the loop never
// waits for a resolver: start() begins it, result() says, without waiting, whether it has
// finished and with what. An address literal needs no lookup and is known at once. A lookup
// dropped before it finished (the object destroyed, or start() called again) finishes on its
// own and its answer is thrown away.
class NameLookup {
  public:
    explicit NameLookup(std::string host);

    void start();
    // Finished: what resolveHost() found. Not finished yet: empty.
    struct Outcome {
        bool finished = false;
        std::optional<IpAddress> address;
    };
    Outcome result() const;
    const std::string& host() const { return host_; }

  private:
    struct Answer {
        std::atomic<bool> finished{false};
        std::optional<IpAddress> address;
    };
    std::string host_;
    std::shared_ptr<Answer> answer;
};

}  // namespace platform
