#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/ip_address.h"
#include "platform/udp_calls.h"

// A UDP socket connected to one peer, for a client that talks to one reflector: the kernel
// drops datagrams from anyone else. Failures leave their code for lastErrorCode().
namespace platform {

// A socket of `peer`'s family, bound first to `local` and `localPort` when either is given
// (none and 0: the route to the peer picks them), then connected; -1 when any step failed.
int openConnectedUdp(const UdpPeer& peer, const std::optional<IpAddress>& local,
                     uint16_t localPort);
// The local address and port the socket has; all zero when it cannot say.
UdpPeer localOf(int descriptor);
// True when every byte went.
bool sendToPeer(int descriptor, std::span<const uint8_t> bytes);
// True when a datagram (or an error) waits, after waiting up to `timeoutMs`.
bool waitReadable(int descriptor, int timeoutMs);
// The next datagram's length, cut to `buffer`, without waiting; -1 when none waits or the
// socket reported an error (an earlier send refused).
long receiveFromPeer(int descriptor, std::span<uint8_t> buffer);

}  // namespace platform
