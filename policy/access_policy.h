#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "network/endpoint.h"
#include "policy/access_list.h"

// What the access lists decide: an immutable value built from the block and allow list files
// (either may be absent). The block list always wins; with an allow list, only gateways that
// match it may link. A callsign rule applies to the gateway callsign of a poll and to the
// radio callsign (source field) of a data packet; an address rule to the sender's address.
class AccessPolicy {
  public:
    struct Refusal {
        // The rule that refused, or null: not on the allow list.
        const AccessList::Rule* rule = nullptr;
        const std::string* file = nullptr;
    };

    // Reads the files (an empty path: no such list); none, with the reason in `error`.
    static std::optional<AccessPolicy> load(const std::string& blockPath,
                                            const std::string& allowPath, std::string& error);

    std::optional<Refusal> refusePoll(const Endpoint& sender, const char* gatewayField) const;
    std::optional<Refusal> refuseData(const char* sourceField) const;

    // "block list rule G4* (FILE line 3): reason", or "not on the allow list".
    static std::string describe(const Refusal& refusal);

    std::size_t blockRules() const { return block ? block->size() : 0; }
    std::size_t allowRules() const { return allow ? allow->size() : 0; }

  private:
    std::string blockPath;
    std::string allowPath;
    std::optional<AccessList> block;
    std::optional<AccessList> allow;
};

// The access policy in force, and its reload: at SIGHUP or when a list file's modification
// time changed (checked by the loop every few seconds), both files are read again and the new
// policy takes over at once; a file that cannot be read or holds a bad line keeps the old one.
class AccessControl {
  public:
    // Reads the lists at start-up; false, with the reason in `error`, when one is unreadable
    // or malformed.
    bool load(const std::string& blockPath, const std::string& allowPath, std::string& error);

    // Reads the lists again (logging why it keeps the old ones); true when a new policy took
    // over, so the caller can drop the stations that it now refuses.
    bool reload();
    // reload() when a list file's modification time changed since the last reading.
    bool reloadIfChanged();

    const AccessPolicy& policy() const { return *current; }
    // The same, for a holder that keeps it while a reload puts another in its place.
    std::shared_ptr<const AccessPolicy> shared() const { return current; }

  private:
    std::string blockPath;
    std::string allowPath;
    std::timespec blockTime{};
    std::timespec allowTime{};
    std::shared_ptr<const AccessPolicy> current = std::make_shared<AccessPolicy>();
};
