#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/ip_address.h"

// The system calls of a UDP socket in the platform's own terms: addresses as IpAddress and a
// port, failures as the error code of the call (lastErrorCode() right after it). Nothing here
// logs or retries; the socket that uses them decides what a failure means.
namespace platform {

struct UdpPeer {
    IpAddress address{};
    uint16_t port = 0;
};

struct UdpOpening {
    // -1 when the socket could not be made.
    int descriptor = -1;
    // The socket was refused for its family: the host has no IPv6.
    bool familyUnsupported = false;
    // What the kernel granted of the receive buffer asked for, in its own count.
    int receiveBufferBytes = 0;
};
// A UDP socket of IPv6 (`ipv6`) or IPv4, with a receive buffer of about `receiveBufferBytes`,
// ICMP errors queued for it (IP_RECVERR, and IPV6_RECVERR on IPv6), "don't fragment" without
// path MTU discovery, and, for IPv6, IPv4 taken as well when `bothFamilies`.
UdpOpening openUdpSocket(bool ipv6, bool bothFamilies, int receiveBufferBytes);
// Binds the socket of `ipv6`'s family to `local` and `port`; false when the kernel refused.
bool bindUdpSocket(int descriptor, bool ipv6, const IpAddress& local, uint16_t port);
void closeDescriptor(int descriptor);

// True for the codes of a call that would have waited on a socket without data.
bool wouldBlock(int code);

// One slot of a batch received: where its bytes go and, once received, their length, whether
// the datagram was longer than the slot (and cut), and its sender.
struct UdpSlot {
    uint8_t* bytes = nullptr;
    std::size_t capacity = 0;
    std::size_t length = 0;
    bool truncated = false;
    UdpPeer sender;
};
// At most UDP_BATCH_MOST slots are used by one call.
inline constexpr std::size_t UDP_BATCH_MOST = 64;
// Takes the datagrams waiting, one a slot, without waiting (recvmmsg); how many, or -1.
int receiveDatagrams(int descriptor, std::span<UdpSlot> slots);

// Sends `bytes` to `to` from a socket of `ipv6`'s family (sendto); the bytes sent, or -1.
long sendDatagram(int descriptor, bool ipv6, std::span<const uint8_t> bytes, const UdpPeer& to);
// Sends the same `bytes` to each of `peers` in one call (sendmmsg); how many of them the kernel
// took, in their order, with the length of each in `sentLengths`, or -1 when the first failed.
int sendDatagrams(int descriptor, bool ipv6, std::span<const uint8_t> bytes,
                  std::span<const UdpPeer> peers, std::span<std::size_t> sentLengths);

// What the next entry of a socket's error queue said.
struct QueuedError {
    enum class Kind {
        // The queue was empty, or could not be read.
        None,
        // An ICMP error that said its destination unreachable, port or host.
        Unreachable,
        // Anything else.
        Other,
    };
    Kind kind = Kind::None;
    UdpPeer destination;
    bool portUnreachable = false;
    // The ICMP message came from the destination's own address (the kernel's SO_EE_OFFENDER).
    bool fromDestination = false;
};
// Takes the next entry of the error queue, without waiting.
QueuedError takeQueuedError(int descriptor);

}  // namespace platform
