/*
 * Wraps one Linux UDP socket for IPv4 and IPv6 peers. receive() hands out datagrams one by one
 * from a batch that takeBatch() fetched with a single system call, and sendQuietly() is the
 * batched send that sendToEach() wraps with logging. ICMP errors are switched on in open() and
 * show up twice: as an error code on some later, unrelated call, which callPastDeferredErrors()
 * absorbs by calling again, and as an entry in the error queue, which takeUnreachable() reads. The
 * flag `errorsWaiting` links the two, so the queue is not read while nothing has been noted.
 * Sending threads share only the descriptor, the family, that flag and the atomic counters.
 */
#include "network/udp_socket.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/last_error.h"
#include "platform/socket_address.h"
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

// The same number differs between the families: code 3 is a closed port in ICMP but an unreachable
// address in ICMPv6. The origin of an error must be looked at before its code.
constexpr uint8_t ICMP_DESTINATION_UNREACHABLE = 3;
constexpr uint8_t ICMP_HOST_UNREACHABLE = 1;
constexpr uint8_t ICMP_PORT_UNREACHABLE = 3;
constexpr uint8_t ICMP6_DESTINATION_UNREACHABLE = 1;
constexpr uint8_t ICMP6_ADDRESS_UNREACHABLE = 3;
constexpr uint8_t ICMP6_PORT_UNREACHABLE = 4;

// Expects an error that saysUnreachable() accepted: any origin but ICMP is read as ICMPv6 here,
// and the type is not checked.
bool saysPortUnreachable(const sock_extended_err& error) {
    return error.ee_origin == SO_EE_ORIGIN_ICMP ? error.ee_code == ICMP_PORT_UNREACHABLE
                                                : error.ee_code == ICMP6_PORT_UNREACHABLE;
}

// Only port and host (or address) unreachable count. Other codes of the same type, such as network
// unreachable, are passed over, as are errors that did not come from an ICMP message.
bool saysUnreachable(const sock_extended_err& error) {
    if (error.ee_origin == SO_EE_ORIGIN_ICMP) {
        return error.ee_type == ICMP_DESTINATION_UNREACHABLE &&
               (error.ee_code == ICMP_PORT_UNREACHABLE || error.ee_code == ICMP_HOST_UNREACHABLE);
    }
    if (error.ee_origin == SO_EE_ORIGIN_ICMP6) {
        return error.ee_type == ICMP6_DESTINATION_UNREACHABLE &&
               (error.ee_code == ICMP6_PORT_UNREACHABLE ||
                error.ee_code == ICMP6_ADDRESS_UNREACHABLE);
    }
    return false;
}

bool isErrorQueueEntry(const cmsghdr& header) {
    return (header.cmsg_level == IPPROTO_IP && header.cmsg_type == IP_RECVERR) ||
           (header.cmsg_level == IPPROTO_IPV6 && header.cmsg_type == IPV6_RECVERR);
}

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

socklen_t socketAddress(const Endpoint& endpoint, int family, platform::SocketAddress& out) {
    return platform::toSocketAddress(endpoint.address, static_cast<uint16_t>(endpoint.port), family,
                                     out);
}

Endpoint endpointOf(const platform::SocketAddress& from) {
    Endpoint endpoint;
    uint16_t port = 0;
    platform::fromSocketAddress(from, endpoint.address, port);
    endpoint.port = port;
    return endpoint;
}

}  // namespace

UdpSocket::UdpSocket(std::string localAddress_, uint32_t port_)
    : localAddress(std::move(localAddress_)), port(static_cast<uint16_t>(port_)) {}

UdpSocket::~UdpSocket() {
    // A socket whose bind failed in open() is still held, and is closed here too.
    if (fd >= 0) {
        ::close(fd);
    }
}

bool UdpSocket::open() {
    std::optional<platform::IpAddress> local = platform::IpAddress{};
    // With no local address, one IPv6 socket serves both families, IPv4 peers appearing as mapped
    // addresses. A given address settles the family: a mapped IPv4 one needs a plain IPv4 socket.
    family = AF_INET6;
    if (!localAddress.empty()) {
        local = platform::ipAddressFromText(localAddress);
        if (!local) {
            logWrite(LOG_ERROR, "The local address is invalid - %s", localAddress.c_str());
            return false;
        }
        family = platform::isMappedIpv4(*local) ? AF_INET : AF_INET6;
    }
    fd = ::socket(family, SOCK_DGRAM, 0);
    // Falls back only when the host lacks IPv6 and no address was asked for. Any other failure, or
    // an explicit IPv6 address, ends in the error below.
    if (fd < 0 && localAddress.empty() && errno == EAFNOSUPPORT) {
        logWrite(LOG_INFO, "This host has no IPv6: listening on IPv4 only");
        family = AF_INET;
        local = platform::mappedIpv4(0);
        fd = ::socket(family, SOCK_DGRAM, 0);
    }
    if (fd < 0) {
        logWrite(LOG_ERROR, "Cannot create the UDP socket, err: %lu", platform::lastErrorCode());
        return false;
    }
    const int asked = RECEIVE_BUFFER_BYTES;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
    // Read back because the kernel decides the real size: Linux caps the request at a system limit
    // and doubles it for its own bookkeeping.
    socklen_t size = sizeof receiveBufferBytes_;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes_, &size);
    // Makes the kernel queue ICMP errors for this unconnected socket. It is set at the IPv4 level
    // on an IPv6 socket as well, since mapped IPv4 peers cause ICMPv4 errors.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    // Every datagram of the protocol is far below any link's MTU: sent with "don't fragment",
    // IPv4 spares each one the hash that picks a fragment identifier, a few per cent of a
    // send at fan-out rates.
    const int neverFragmented = IP_PMTUDISC_PROBE;
    ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &neverFragmented, sizeof neverFragmented);
    if (family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
        // Both families on one port only when every local address is asked for.
        const int ipv6Only = localAddress.empty() ? 0 : 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &ipv6Only, sizeof ipv6Only);
    }
    // Without a bind the kernel picks a free port at the first send, which suits a socket that
    // only needs replies.
    if (port == 0) {
        return true;
    }

    const Endpoint bound{*local, port};
    platform::SocketAddress address{};
    const socklen_t length = socketAddress(bound, family, address);
    if (::bind(fd, &address.any, length) == -1) {
        // Kept before the first log line, because writing that line may change `errno`.
        const unsigned long error = platform::lastErrorCode();
        logWrite(LOG_INFO, "Could not bind the UDP socket to %s", bound.text().c_str());
        logWrite(LOG_ERROR, "Cannot bind the UDP address, err: %lu", error);
        return false;
    }
    return true;
}

bool UdpSocket::takeBatch(std::size_t capacity) {
    std::array<platform::SocketAddress, RECEIVE_BATCH> senders{};
    std::array<iovec, RECEIVE_BATCH> parts{};
    std::array<mmsghdr, RECEIVE_BATCH> messages{};
    for (std::size_t i = 0; i < RECEIVE_BATCH; ++i) {
        // The capacity of the call that fetches a batch limits every datagram in it. Later
        // receive() calls that empty the batch must offer at least as much room, as the copy there
        // goes by the stored length alone.
        parts[i] = {batch[i].bytes.data(), std::min(capacity, SLOT_BYTES)};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    // The socket itself stays in blocking mode; MSG_DONTWAIT makes just this call return with
    // whatever is there, be it less than a full batch.
    const int count = callPastDeferredErrors(
        [&] { return ::recvmmsg(fd, messages.data(), RECEIVE_BATCH, MSG_DONTWAIT, nullptr); },
        errorsWaiting);
    // Set before the failure check, so that a failed or empty fetch also clears it. A full batch
    // hints that the kernel holds more.
    lastBatchFull = count == static_cast<int>(RECEIVE_BATCH);
    if (count < 0) {
        // Nothing waiting is the normal end of a pass and not worth a line. The batch indexes stay
        // equal after a failure, so the next receive() asks the kernel again.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            logWriteLimited(LOG_ERROR, "Error returned from recvfrom, err: %lu",
                            platform::lastErrorCode());
        }
        return false;
    }
    // Each slot records its own outcome in `error` for receive() to act on: -1 for a datagram to
    // deliver, 0 for an empty one, and a positive error code for one that was cut.
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        Received& received = batch[i];
        received.length = messages[i].msg_len;
        received.sender = endpointOf(senders[i]);
        // An empty datagram is a successful receive that carries nothing: dropped without an
        // error line, as no error happened. Linux cuts a datagram longer than the buffer; such
        // a datagram is not delivered.
        received.error = received.length == 0                               ? 0
                         : (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 ? EMSGSIZE
                                                                            : -1;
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
    platform::SocketAddress destination{};
    const socklen_t destinationLength = socketAddress(to, family, destination);
    const ssize_t sent = callPastDeferredErrors(
        [&] { return ::sendto(fd, buffer, length, 0, &destination.any, destinationLength); },
        errorsWaiting);
    if (sent < 0) {
        ++sendErrors_;
        logWriteLimited(LOG_ERROR, "Error returned from sendto, err: %lu",
                        platform::lastErrorCode());
        return false;
    }
    // Counted without a log line, since a short send sets no error code to report.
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
    std::array<platform::SocketAddress, SEND_BATCH> addresses{};
    std::array<mmsghdr, SEND_BATCH> messages{};
    // All messages point at this one part, as every destination gets the same bytes. The cast is
    // needed because iovec has no const form; sending only reads the buffer.
    iovec part{const_cast<uint8_t*>(buffer), length};
    SendOutcome outcome;
    std::size_t next = 0;
    while (next < destinations.size()) {
        std::size_t count = 0;
        // Skipped destinations take no slot, so a batch is filled up with later ones. If the
        // skipped one is all that remains, `count` stays 0 and nothing is sent.
        for (; count < SEND_BATCH && next < destinations.size(); ++next) {
            const Endpoint& destination = destinations[next];
            if (destination == skip) {
                continue;
            }
            messages[count] = mmsghdr{};
            messages[count].msg_hdr.msg_name = &addresses[count];
            messages[count].msg_hdr.msg_namelen =
                socketAddress(destination, family, addresses[count]);
            messages[count].msg_hdr.msg_iov = &part;
            messages[count].msg_hdr.msg_iovlen = 1;
            ++count;
        }
        // sendmmsg stops at the first message that fails and reports the error only if that
        // message leads the call. With five messages and the third refused, the first call returns
        // 2, the second fails and steps over the third, and the last sends two: four went, one was
        // refused.
        for (std::size_t first = 0; first < count;) {
            const int sent = callPastDeferredErrors(
                [&] {
                    return ::sendmmsg(fd, messages.data() + first,
                                      static_cast<unsigned>(count - first), 0);
                },
                errorsWaiting);
            if (sent < 0) {
                // The first of the batch failed: it is counted and skipped, the rest go on.
                ++outcome.failed;
                ++outcome.refused;
                // Read at once, before another call can overwrite it. The caller gets the code of
                // the last refusal only.
                outcome.lastError = errno;
                ++first;
                continue;
            }
            for (std::size_t i = first; i < first + static_cast<std::size_t>(sent); ++i) {
                if (messages[i].msg_len == length) {
                    ++outcome.went;
                } else {
                    ++outcome.failed;
                }
            }
            first += static_cast<std::size_t>(sent);
        }
    }
    // Added once per call and not per datagram, which keeps threads from contending for the
    // counters.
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
    // Each look removes one entry from the queue. Entries of other kinds are consumed and passed
    // over.
    for (int look = 0; look < ERROR_QUEUE_LOOKS; ++look) {
        platform::SocketAddress offender{};
        // The entry carries the start of the datagram that failed, which is of no interest here,
        // so one byte of room is enough.
        uint8_t byte = 0;
        iovec part{&byte, sizeof byte};
        alignas(cmsghdr)
            std::array<char,
                       CMSG_SPACE(sizeof(sock_extended_err) + sizeof(platform::SocketAddress))>
                control{};
        msghdr message{};
        // For the error queue the kernel fills in the address the failed datagram was sent to, so
        // despite its name `offender` ends up holding the destination.
        message.msg_name = &offender;
        message.msg_namelen = sizeof offender;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        // An empty queue ends the search with the flag still cleared, so later calls return at
        // once until another error is noted.
        if (::recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            return std::nullopt;
        }
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (!isErrorQueueEntry(*header)) {
                continue;
            }
            sock_extended_err error{};
            std::memcpy(&error, CMSG_DATA(header), sizeof error);
            if (saysUnreachable(error)) {
                // One entry is returned per call and more may wait behind it, so the flag stays up
                // for the next call.
                errorsWaiting.store(true, std::memory_order_relaxed);
                // The address of the host that sent the ICMP message follows the error.
                platform::SocketAddress sentBy{};
                // What the control message holds beyond the 16-byte error structure: 16 bytes for
                // an IPv4 sender, 28 for an IPv6 one. The copy is limited to what is there.
                const std::size_t room = header->cmsg_len - CMSG_LEN(sizeof error);
                std::memcpy(&sentBy, CMSG_DATA(header) + sizeof error,
                            std::min(room, sizeof sentBy));
                const Endpoint destination = endpointOf(offender);
                // The last value is true when the destination host itself sent the ICMP message,
                // and false when a router on the way did or no sender is given.
                return Unreachable{destination, saysPortUnreachable(error),
                                   room > 0 && endpointOf(sentBy).address == destination.address};
            }
        }
    }
    // All looks were spent without a match and the queue may not be empty, so the next call
    // carries on from here.
    errorsWaiting.store(true, std::memory_order_relaxed);
    return std::nullopt;
}
