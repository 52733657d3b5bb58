#include "network/udp_socket.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/last_error.h"
#include "platform/udp_calls.h"
#include "support/log.h"

namespace {

// A call that met a deferred ICMP error did nothing and is made again, this many times at most:
// each time the kernel hands over one pending error, and more can wait or arrive meanwhile
// (the loop reading the error queue makes the next one pending), so only a flood of them
// exhausts it.
constexpr int DEFERRED_ERROR_RETRIES = 64;
// Error queue entries looked at in one call of takeUnreachable(), so that a queue full of
// other errors cannot hold up a pass.
constexpr int ERROR_QUEUE_LOOKS = 64;

// Makes `call`, a send or receive that returns a negative number when it fails, again while it
// fails with a deferred ICMP error, and notes that the error queue holds something.
template <typename Call>
auto callPastDeferredErrors(Call call, std::atomic<bool>& errorsWaiting) {
    auto result = call();
    // `errno` means something only after a negative result, hence the order of the conditions. The
    // first call and 64 retries make 65 attempts at most; after that the failure goes to the
    // caller like any other.
    for (int retry = 0;
         result < 0 && platform::isDeferredNetworkError(errno) && retry < DEFERRED_ERROR_RETRIES;
         ++retry) {
        // Taking the error code off the socket leaves the queue entry in place, so the flag tells
        // takeUnreachable() that there is something to fetch.
        errorsWaiting.store(true, std::memory_order_relaxed);
        result = call();
    }
    return result;
}

platform::UdpPeer peerOf(const Endpoint& endpoint) {
    return {endpoint.address, static_cast<uint16_t>(endpoint.port)};
}

Endpoint endpointOf(const platform::UdpPeer& peer) {
    return Endpoint{peer.address, peer.port};
}

}  // namespace

UdpSocket::UdpSocket(std::string localAddress_, uint32_t port_)
    : localAddress(std::move(localAddress_)), port(static_cast<uint16_t>(port_)) {}

UdpSocket::~UdpSocket() {
    if (fd >= 0) {
        platform::closeDescriptor(fd);
    }
}

bool UdpSocket::open() {
    std::optional<platform::IpAddress> local = platform::IpAddress{};
    ipv6 = true;
    if (!localAddress.empty()) {
        local = platform::ipAddressFromText(localAddress);
        if (!local) {
            logWrite(LOG_ERROR, "The local address is invalid - %s", localAddress.c_str());
            return false;
        }
        ipv6 = !platform::isMappedIpv4(*local);
    }
    // Both families on one port only when every local address is asked for.
    const bool bothFamilies = localAddress.empty();
    platform::UdpOpening opening =
        platform::openUdpSocket(ipv6, bothFamilies, RECEIVE_BUFFER_BYTES);
    if (opening.descriptor < 0 && bothFamilies && opening.familyUnsupported) {
        logWrite(LOG_INFO, "This host has no IPv6: listening on IPv4 only");
        ipv6 = false;
        local = platform::mappedIpv4(0);
        opening = platform::openUdpSocket(ipv6, bothFamilies, RECEIVE_BUFFER_BYTES);
    }
    fd = opening.descriptor;
    if (fd < 0) {
        logWrite(LOG_ERROR, "Cannot create the UDP socket, err: %lu", platform::lastErrorCode());
        return false;
    }
    receiveBufferBytes_ = opening.receiveBufferBytes;
    if (port == 0) {
        return true;
    }

    if (!platform::bindUdpSocket(fd, ipv6, *local, port)) {
        const unsigned long error = platform::lastErrorCode();
        logWrite(LOG_INFO, "Could not bind the UDP socket to %s",
                 Endpoint{*local, port}.text().c_str());
        logWrite(LOG_ERROR, "Cannot bind the UDP address, err: %lu", error);
        return false;
    }
    return true;
}

bool UdpSocket::takeBatch(std::size_t capacity) {
    std::array<platform::UdpSlot, RECEIVE_BATCH> slots{};
    for (std::size_t i = 0; i < RECEIVE_BATCH; ++i) {
        slots[i].bytes = batch[i].bytes.data();
        slots[i].capacity = std::min(capacity, SLOT_BYTES);
    }
    const int count = callPastDeferredErrors([&] { return platform::receiveDatagrams(fd, slots); },
                                             errorsWaiting);
    lastBatchFull = count == static_cast<int>(RECEIVE_BATCH);
    if (count < 0) {
        if (!platform::wouldBlock(errno)) {
            logWriteLimited(LOG_ERROR, "Error returned from recvfrom, err: %lu",
                            platform::lastErrorCode());
        }
        return false;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        Received& received = batch[i];
        received.length = slots[i].length;
        received.sender = endpointOf(slots[i].sender);
        // An empty datagram is a successful receive that carries nothing: dropped without an
        // error line, as no error happened. Linux cuts a datagram longer than the buffer; such
        // a datagram is not delivered.
        received.error = received.length == 0 ? 0 : slots[i].truncated ? EMSGSIZE : -1;
    }
    batchSize = static_cast<std::size_t>(count);
    nextInBatch = 0;
    return count > 0;
}

std::size_t UdpSocket::receive(uint8_t* buffer, std::size_t capacity, Endpoint& sender) {
    // The kernel is asked only when the batch is used up.
    if (nextInBatch == batchSize && !takeBatch(capacity)) {
        return 0;
    }
    const Received& received = batch[nextInBatch++];
    // Returning 0 here does not mean that nothing waits: the rest of the batch is still to come.
    // `buffer` and `sender` are left untouched whenever 0 is returned.
    if (received.error == 0) {
        return 0;
    }
    if (received.error > 0) {
        // The code belongs to an earlier system call, so it is put back into `errno` for the log
        // line to pick up.
        errno = received.error;
        logWriteLimited(LOG_ERROR, "Error returned from recvfrom, err: %lu",
                        platform::lastErrorCode());
        return 0;
    }
    std::copy_n(received.bytes.begin(), received.length, buffer);
    sender = received.sender;
    return received.length;
}

bool UdpSocket::send(const uint8_t* buffer, std::size_t length, const Endpoint& to) {
    const long sent = callPastDeferredErrors(
        [&] {
            return platform::sendDatagram(fd, ipv6, {buffer, length}, peerOf(to));
        },
        errorsWaiting);
    if (sent < 0) {
        ++sendErrors_;
        logWriteLimited(LOG_ERROR, "Error returned from sendto, err: %lu",
                        platform::lastErrorCode());
        return false;
    }
    if (static_cast<std::size_t>(sent) != length) {
        ++sendErrors_;
        return false;
    }
    ++sent_;
    return true;
}

UdpSocket::SendOutcome UdpSocket::sendQuietly(const uint8_t* buffer, std::size_t length,
                                              std::span<const Endpoint> destinations,
                                              Endpoint skip) {
    std::array<platform::UdpPeer, SEND_BATCH> peers{};
    std::array<std::size_t, SEND_BATCH> sentLengths{};
    const std::span<const uint8_t> bytes(buffer, length);
    SendOutcome outcome;
    std::size_t next = 0;
    while (next < destinations.size()) {
        std::size_t count = 0;
        for (; count < SEND_BATCH && next < destinations.size(); ++next) {
            const Endpoint& destination = destinations[next];
            if (destination == skip) {
                continue;
            }
            peers[count] = peerOf(destination);
            ++count;
        }
        for (std::size_t first = 0; first < count;) {
            const int sent = callPastDeferredErrors(
                [&] {
                    return platform::sendDatagrams(fd, ipv6, bytes,
                                                   std::span(peers).subspan(first, count - first),
                                                   sentLengths);
                },
                errorsWaiting);
            if (sent < 0) {
                // The first of the batch failed: it is counted and skipped, the rest go on.
                ++outcome.failed;
                ++outcome.refused;
                outcome.lastError = errno;
                ++first;
                continue;
            }
            for (std::size_t i = 0; i < static_cast<std::size_t>(sent); ++i) {
                if (sentLengths[i] == length) {
                    ++outcome.went;
                } else {
                    ++outcome.failed;
                }
            }
            first += static_cast<std::size_t>(sent);
        }
    }
    sent_.fetch_add(outcome.went, std::memory_order_relaxed);
    sendErrors_.fetch_add(outcome.failed, std::memory_order_relaxed);
    return outcome;
}

std::size_t UdpSocket::sendToEach(const uint8_t* buffer, std::size_t length,
                                  std::span<const Endpoint> destinations, Endpoint skip) {
    const SendOutcome outcome = sendQuietly(buffer, length, destinations, skip);
    // One line for each refusal, as single sends would have written, all with the last code.
    // `errno` is set anew each time because logging may change it.
    for (std::size_t i = 0; i < outcome.refused; ++i) {
        errno = outcome.lastError;
        logWriteLimited(LOG_ERROR, "Error returned from sendto, err: %lu",
                        platform::lastErrorCode());
    }
    return outcome.went;
}

std::optional<UdpSocket::Unreachable> UdpSocket::takeUnreachable() {
    // Cleared first: an error that another thread notes meanwhile sets it again.
    if (!errorsWaiting.exchange(false, std::memory_order_relaxed)) {
        return std::nullopt;
    }
    for (int look = 0; look < ERROR_QUEUE_LOOKS; ++look) {
        const platform::QueuedError error = platform::takeQueuedError(fd);
        if (error.kind == platform::QueuedError::Kind::None) {
            return std::nullopt;
        }
        if (error.kind == platform::QueuedError::Kind::Unreachable) {
            errorsWaiting.store(true, std::memory_order_relaxed);
            return Unreachable{endpointOf(error.destination), error.portUnreachable,
                               error.fromDestination};
        }
    }
    errorsWaiting.store(true, std::memory_order_relaxed);
    return std::nullopt;
}
