#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "federation/links.h"
#include "network/endpoint.h"
#include "policy/rate_limits.h"
#include "relay/sender.h"

// The far reflectors of the room's links as the relay's rules see them: each a record of its
// own that is not in the table, its callsign the link's name, its address the one its frames
// come from. A link carries a whole room, but a far side that floods may not keep a real talker
// off: each link brings at most `frameRate` frames a second, twice that saved up (0: no bound).
class LinkPeers {
  public:
    explicit LinkPeers(uint32_t frameRate_) : frameRate(frameRate_) {}

    // The links there are now: one that stays keeps its record and what it may still bring.
    void linksAre(const Links& links);
    // The record for a frame of `link` from `sender` at `nowMs`; null when the link is over its
    // rate. `newSender` is set when the far side sends from an address new to its record.
    const SenderName* take(const ReflectorLink& link, const Endpoint& sender, uint64_t nowMs,
                           bool& newSender);
    // The addresses the far reflectors send from.
    std::vector<Endpoint> senders() const;

    const uint32_t frameRate;

  private:
    struct Peer {
        SenderName record;
        // From the link's first frame on.
        std::optional<TokenBucket> frames;
    };
    std::map<std::string, Peer> peers;
};
