#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "network/endpoint.h"

// One UDP socket. Construction never fails; open() creates it and, unless the port is 0,
// binds it, without SO_REUSEADDR so that a second process cannot take over a port in use.
// With no local address it is one IPv6 socket that takes IPv4 as well (IPV6_V6ONLY off), or
// an IPv4 one on a host without IPv6 (said at Info); an IPv4 address ("0.0.0.0" for all)
// makes it IPv4 only, an IPv6 one ("::" for all) IPv6 only. Senders and destinations are
// Endpoints of either family; an IPv4 peer of the dual-stack socket is plain IPv4 there.
// It asks for the ICMP errors that its datagrams cause (IP_RECVERR): a destination that
// answers "port unreachable" or "host unreachable" is handed out by takeUnreachable(). Linux
// also reports such an error through the next send or receive of the socket, which then did
// nothing; those calls are made again, so the error costs no other destination a datagram
// and is never logged as a failed send or receive.
// Every failure is logged at Error in its own words and reported as false or 0; receive and
// send errors, which outside hosts can cause at any rate, through logWriteLimited.
// Everything is for the loop thread but sendQuietly() and the counters, which sender threads
// may use at the same time. The descriptor is closed when the socket is destroyed.
class UdpSocket {
  public:
    // An empty localAddress binds to every local address of both families; the port keeps its
    // low 16 bits.
    UdpSocket(std::string localAddress, uint32_t port);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Also asks for a receive buffer of RECEIVE_BUFFER_BYTES, so that the datagrams of a burst
    // wait in the kernel while the loop relays a frame to thousands of stations.
    bool open();

    // One datagram of at most `capacity` bytes (at most SLOT_BYTES) if one is waiting, without
    // waiting; returns its length, or 0 for nothing waiting, an error, an empty datagram or one
    // longer than `capacity` (the last three logged). The sender is written only when a
    // length is returned. The datagrams waiting are taken from the kernel up to
    // RECEIVE_BATCH at a time (recvmmsg) and handed out one a call, in the order they came.
    std::size_t receive(uint8_t* buffer, std::size_t capacity, Endpoint& sender);

    // The receive buffer the kernel granted, in its own count (Linux doubles what was asked
    // for, up to twice net.core.rmem_max); 0 before open().
    int receiveBufferBytes() const { return receiveBufferBytes_; }

    static constexpr int RECEIVE_BUFFER_BYTES = 4 * 1024 * 1024;
    static constexpr std::size_t RECEIVE_BATCH = 32;
    static constexpr std::size_t SLOT_BYTES = 256;

    // Sends `length` bytes; true only when all of them went.
    bool send(const uint8_t* buffer, std::size_t length, const Endpoint& destination);

    struct SendOutcome {
        std::size_t went = 0;
        std::size_t failed = 0;   // refused by the kernel or cut short
        std::size_t refused = 0;  // of them, refused with an error code
        int lastError = 0;        // the code of the last refusal
    };
    // Sends the same `length` bytes to every destination but `skip`, in their order,
    // SEND_BATCH to a system call (sendmmsg); a failed send is counted and the sends after it
    // go on. Logs nothing, so that sender threads may call it.
    SendOutcome sendQuietly(const uint8_t* buffer, std::size_t length,
                            std::span<const Endpoint> destinations, Endpoint skip = NO_ENDPOINT);
    // The same, logging each failed send as send() does. Returns how many went in full.
    std::size_t sendToEach(const uint8_t* buffer, std::size_t length,
                           std::span<const Endpoint> destinations, Endpoint skip = NO_ENDPOINT);

    static constexpr std::size_t SEND_BATCH = 64;

    // What an ICMP error said of a destination: which one, whether its port or its host (or
    // network) was unreachable, and whether the message came from the destination's own
    // address (the kernel's SO_EE_OFFENDER), as a port unreachable does when it is true.
    struct Unreachable {
        Endpoint destination;
        bool portUnreachable = false;
        bool fromDestination = false;
    };
    // The next ICMP error that reported a destination unreachable (port or host), without
    // waiting; none when no such error waits. Other errors in the queue are taken and dropped.
    std::optional<Unreachable> takeUnreachable();
    // Tells the socket that its error queue may hold something (the wait set saw an error).
    void noteErrorsWaiting() { errorsWaiting.store(true, std::memory_order_relaxed); }

    // True while datagrams taken from the kernel wait to be handed out.
    bool hasTaken() const { return nextInBatch < batchSize; }
    // True also when the last batch filled every slot, so more may wait in the kernel.
    bool moreMayWait() const { return hasTaken() || lastBatchFull; }
    // For a wait set: readable when a datagram waits in the kernel; -1 before open().
    int descriptor() const { return fd; }

    // Datagrams sent in full, and sends that failed, since the socket was made.
    uint64_t sent() const { return sent_.load(std::memory_order_relaxed); }
    uint64_t sendErrors() const { return sendErrors_.load(std::memory_order_relaxed); }

  private:
    // A datagram taken in a batch: its bytes and sender, or the error code it is reported with
    // (0 for an empty one, EMSGSIZE for one too long).
    struct Received {
        std::array<uint8_t, SLOT_BYTES> bytes{};
        std::size_t length = 0;
        Endpoint sender;
        int error = -1;
    };
    // Takes the waiting datagrams from the kernel; false when none is waiting or the call failed.
    bool takeBatch(std::size_t capacity);

    std::string localAddress;
    uint16_t port;
    bool ipv6 = true;  // the socket's family, chosen by open()
    int32_t fd = -1;
    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> sendErrors_{0};
    // Set by any thread whose call met a deferred ICMP error; the loop then reads the queue.
    std::atomic<bool> errorsWaiting{false};
    int receiveBufferBytes_ = 0;
    std::vector<Received> batch = std::vector<Received>(RECEIVE_BATCH);
    std::size_t batchSize = 0;
    bool lastBatchFull = false;
    std::size_t nextInBatch = 0;
};
