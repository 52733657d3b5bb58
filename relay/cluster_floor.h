#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

// Who holds the floor of a room spread over nodes while `SingleTalker` is on, agreed without a
// coordinator: every node sees the same transmissions (each with the node it started on, its
// number there and its start by that node's UTC clock), and of those whose last frame came at
// most QUIET_MS ago, the one that started first holds the floor, ties going to the lower node
// name and then the lower number. A frame with the end bit ends its transmission at once.
// Every node applies the same rule to the same messages, so all agree within one bus delay.
// At most MOST_CLAIMS transmissions are known at once; a frame of one more is held back.
class ClusterFloor {
  public:
    static constexpr uint64_t QUIET_MS = 500;
    static constexpr std::size_t MOST_CLAIMS = 256;

    struct Claim {
        std::string node;
        uint64_t transmissionId = 0;
        int64_t startedUtcMs = 0;
    };

    // Whether a frame of `claim` at `nowMs` (the loop's clock) may be relayed; the frame keeps
    // its transmission alive either way, so that one held back still holds back later ones.
    bool admit(const Claim& claim, bool endOfTransmission, uint64_t nowMs);

    // The transmissions known now, for the tests.
    std::size_t size() const { return claims.size(); }

  private:
    using Key = std::tuple<int64_t, std::string, uint64_t>;
    void forgetQuiet(uint64_t nowMs);
    // Last frame's time by claim, in the order of the rule: the first holds the floor.
    std::map<Key, uint64_t> claims;
    // When the quiet ones were last forgotten: once a millisecond is enough.
    std::optional<uint64_t> forgottenMs;
};
