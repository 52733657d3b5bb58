#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "federation/link_file.h"
#include "network/datagram.h"
#include "network/udp_socket.h"
#include "platform/name_lookup.h"

// One link of this room to another reflector, speaking to it as a gateway would: a UDP socket
// of its own, so the far reflector sees one gateway per link, that polls it with "YSFP" and
// the link's callsign every POLL_PERIOD_MS. The link is up from the far side's first
// "YSFPREFLECTOR " answer and down once LINK_DOWN_MS pass without one; its host name is looked
// up at open() and again each time the link has been down for RESOLVE_AGAIN_MS (or a lookup
// failed that long ago), on the lookup's thread.
// Only datagrams from the far reflector's address and port are taken; its data frames are
// handed out, everything else is dropped. It unlinks with "YSFU" when destroyed. Logs "Link
// NAME up" and "Link NAME down" at Info. Time is the loop's milliseconds, handed in.
class ReflectorLink {
  public:
    explicit ReflectorLink(LinkEntry entry);
    ~ReflectorLink();
    ReflectorLink(const ReflectorLink&) = delete;
    ReflectorLink& operator=(const ReflectorLink&) = delete;

    // Creates the socket and starts the host's lookup; false when the socket cannot be made.
    bool open();

    // A data frame from the far reflector, if one waits (poll answers are taken on the way);
    // false when nothing more waits.
    bool take(Datagram& datagram, uint64_t nowMs);
    bool moreMayWait() const { return socket.moreMayWait(); }
    // The wait saw an error on the socket: the next take() reads its error queue.
    void noteErrorsWaiting() { socket.noteErrorsWaiting(); }

    // Polls when due, notes the link down, looks the host up again.
    void advance(uint64_t nowMs);
    // Milliseconds from `nowMs` until advance() has something to do.
    uint64_t msToNext(uint64_t nowMs) const;

    // Sends a local station's frame to the far reflector; false when the link is down or
    // receive-only, or the send failed.
    bool sendUp(std::span<const uint8_t> frame);

    const LinkEntry& entry() const { return entry_; }
    int descriptor() const { return socket.descriptor(); }
    bool isUp() const { return up; }
    std::optional<Endpoint> far() const { return far_; }
    // The time from the last answered poll to its answer, in microseconds: on a LAN it is well
    // below the loop's millisecond.
    std::optional<uint64_t> roundTripUs() const { return roundTripUs_; }
    uint64_t framesIn() const { return framesIn_; }
    uint64_t framesOut() const { return framesOut_; }

    static constexpr uint64_t LINK_DOWN_MS = 15'000;
    static constexpr uint64_t RESOLVE_AGAIN_MS = 60'000;

  private:
    void poll(uint64_t nowMs);
    void noteAnswer(uint64_t nowMs);

    LinkEntry entry_;
    UdpSocket socket{"", 0};
    platform::NameLookup lookup;
    bool lookingUp = false;
    std::optional<Endpoint> far_;
    bool up = false;
    std::optional<uint64_t> nextPollMs;
    std::optional<std::chrono::steady_clock::time_point> lastPollSentAt;
    std::optional<uint64_t> lastAnswerMs;
    uint64_t downSinceMs = 0;
    std::optional<uint64_t> roundTripUs_;
    uint64_t framesIn_ = 0;
    uint64_t framesOut_ = 0;
};
