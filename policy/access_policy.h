#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "network/endpoint.h"
#include "policy/access_list.h"

// What the access lists decide: an immutable value built from the block and allow lists and
// the files they were read from (either may be absent). The block list always wins; with an allow
// list, only gateways that match it may link. A callsign rule applies to the gateway callsign of a
// poll and to the radio callsign (source field) of a data packet; an address rule to the sender's
// address; a callsign paired with an address to both at once.
class AccessPolicy {
  public:
    struct Refusal {
        // The rule that refused, or null: not on the allow list.
        const AccessList::Rule* rule = nullptr;
        const std::string* file = nullptr;
    };

    AccessPolicy() = default;
    // `contentHash`: of the files' texts, so that two readings of unchanged files give one.
    AccessPolicy(std::optional<AccessList> block_, std::string blockPath_,
                 std::optional<AccessList> allow_, std::string allowPath_, std::size_t contentHash)
        : blockPath(std::move(blockPath_)),
          allowPath(std::move(allowPath_)),
          block(std::move(block_)),
          allow(std::move(allow_)),
          contentHash_(contentHash) {}

    std::optional<Refusal> refusePoll(const Endpoint& sender, const char* gatewayField) const;
    // `sender` null: a frame that came from no endpoint (over the room's bus), which only a
    // callsign rule alone can refuse.
    std::optional<Refusal> refuseData(const Endpoint* sender, const char* sourceField) const;

    // "block list rule G4* (FILE line 3): reason", or "not on the allow list".
    // "block list rule R (FILE line N): reason", or "not on the allow list"; without the file's
    // path (`withPath` false) the list is named as "block list" alone, for readers who are not
    // to learn the server's paths.
    static std::string describe(const Refusal& refusal, bool withPath);

    std::size_t blockRules() const { return block ? block->size() : 0; }
    std::size_t allowRules() const { return allow ? allow->size() : 0; }
    // A hash of the files' texts: two readings of unchanged files give the same.
    std::size_t contentHash() const { return contentHash_; }

  private:
    std::string blockPath;
    std::string allowPath;
    std::optional<AccessList> block;
    std::optional<AccessList> allow;
    std::size_t contentHash_ = 0;
};
