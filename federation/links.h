#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "federation/link_file.h"
#include "federation/reflector_link.h"
#include "network/datagram.h"

// The room's links to other reflectors, in the order of the links file. apply() takes a new
// list: a link whose line is unchanged keeps its socket and state, a removed one unlinks, a
// new or changed one starts afresh. take() hands out the next data frame from the links in
// turn, so that no link starves another.
class Links {
  public:
    // Takes the new list; false when a new link's socket cannot be made (that link is left out
    // and the socket has logged why).
    bool apply(const std::vector<LinkEntry>& entries);

    // A data frame from a far reflector, and the link it came down; null when none waits.
    const ReflectorLink* take(Datagram& datagram, uint64_t nowMs);
    bool moreMayWait() const;
    // The wait saw an error on `descriptor`, if it is a link's socket.
    void noteErrorsWaiting(int descriptor);

    void advance(uint64_t nowMs);
    uint64_t msToNext(uint64_t nowMs) const;

    // Sends a local station's frame up every link that is up and not receive-only.
    void sendUp(std::span<const uint8_t> frame);

    bool empty() const { return links.empty(); }
    std::vector<int> descriptors() const;
    const std::vector<std::unique_ptr<ReflectorLink>>& all() const { return links; }

  private:
    std::vector<std::unique_ptr<ReflectorLink>> links;
    std::size_t nextToTake = 0;
};
