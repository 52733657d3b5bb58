#include "network/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/ipv4_text.h"
#include "platform/last_error.h"
#include "support/log.h"

UdpSocket::UdpSocket(std::string localAddress_, uint32_t port_)
    : localAddress(std::move(localAddress_)), port(static_cast<uint16_t>(port_)) {}

UdpSocket::~UdpSocket() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool UdpSocket::open() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        logWrite(LOG_ERROR, "Cannot create the UDP socket, err: %lu", platform::lastErrorCode());
        return false;
    }
    const int asked = RECEIVE_BUFFER_BYTES;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked);
    socklen_t size = sizeof receiveBufferBytes_;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes_, &size);
    if (port == 0) {
        return true;
    }

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (!localAddress.empty()) {
        local.sin_addr.s_addr = platform::ipv4FromText(localAddress);
        if (local.sin_addr.s_addr == platform::IPV4_NONE) {
            logWrite(LOG_ERROR, "The local address is invalid - %s", localAddress.c_str());
            return false;
        }
    }

    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == -1) {
        logWrite(LOG_ERROR, "Cannot bind the UDP address, err: %lu", platform::lastErrorCode());
        return false;
    }
    return true;
}

bool UdpSocket::takeBatch(std::size_t capacity) {
    std::array<sockaddr_in, RECEIVE_BATCH> senders{};
    std::array<iovec, RECEIVE_BATCH> parts{};
    std::array<mmsghdr, RECEIVE_BATCH> messages{};
    for (std::size_t i = 0; i < RECEIVE_BATCH; ++i) {
        parts[i] = {batch[i].bytes.data(), std::min(capacity, SLOT_BYTES)};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int count = ::recvmmsg(fd, messages.data(), RECEIVE_BATCH, MSG_DONTWAIT, nullptr);
    if (count < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            logWriteLimited(LOG_ERROR, "Error returned from recvfrom, err: %lu",
                            platform::lastErrorCode());
        }
        return false;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        Received& received = batch[i];
        received.length = messages[i].msg_len;
        received.address = senders[i].sin_addr.s_addr;
        received.port = ntohs(senders[i].sin_port);
        // An empty datagram is a successful receive that sets no error code: it is reported
        // with 0, never the code of an earlier failure. Linux cuts a datagram longer than the
        // buffer; such a datagram is not delivered.
        received.error = received.length == 0                               ? 0
                         : (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 ? EMSGSIZE
                                                                            : -1;
    }
    batchSize = static_cast<std::size_t>(count);
    nextInBatch = 0;
    return count > 0;
}

std::size_t UdpSocket::receive(uint8_t* buffer, std::size_t capacity, uint32_t& address,
                               uint32_t& senderPort) {
    if (nextInBatch == batchSize && !takeBatch(capacity)) {
        return 0;
    }
    const Received& received = batch[nextInBatch++];
    if (received.error >= 0) {
        errno = received.error;
        logWriteLimited(LOG_ERROR, "Error returned from recvfrom, err: %lu",
                        platform::lastErrorCode());
        return 0;
    }
    std::copy_n(received.bytes.begin(), received.length, buffer);
    address = received.address;
    senderPort = received.port;
    return received.length;
}

bool UdpSocket::send(const uint8_t* buffer, std::size_t length, uint32_t address,
                     uint32_t destinationPort) {
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = address;
    destination.sin_port = htons(static_cast<uint16_t>(destinationPort));
    const ssize_t sent = ::sendto(
        fd, buffer, length, 0, reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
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
                                              std::span<const Destination> destinations,
                                              Destination skip) {
    std::array<sockaddr_in, SEND_BATCH> addresses{};
    std::array<mmsghdr, SEND_BATCH> messages{};
    iovec part{const_cast<uint8_t*>(buffer), length};
    SendOutcome outcome;
    std::size_t next = 0;
    while (next < destinations.size()) {
        std::size_t count = 0;
        for (; count < SEND_BATCH && next < destinations.size(); ++next) {
            const Destination& destination = destinations[next];
            if (destination == skip) {
                continue;
            }
            addresses[count] = sockaddr_in{};
            addresses[count].sin_family = AF_INET;
            addresses[count].sin_addr.s_addr = destination.address;
            addresses[count].sin_port = htons(static_cast<uint16_t>(destination.port));
            messages[count] = mmsghdr{};
            messages[count].msg_hdr.msg_name = &addresses[count];
            messages[count].msg_hdr.msg_namelen = sizeof addresses[count];
            messages[count].msg_hdr.msg_iov = &part;
            messages[count].msg_hdr.msg_iovlen = 1;
            ++count;
        }
        for (std::size_t first = 0; first < count;) {
            const int sent =
                ::sendmmsg(fd, messages.data() + first, static_cast<unsigned>(count - first), 0);
            if (sent < 0) {
                // The first of the batch failed: it is counted and skipped, the rest go on.
                ++outcome.failed;
                ++outcome.refused;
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
    sent_.fetch_add(outcome.went, std::memory_order_relaxed);
    sendErrors_.fetch_add(outcome.failed, std::memory_order_relaxed);
    return outcome;
}

std::size_t UdpSocket::sendToEach(const uint8_t* buffer, std::size_t length,
                                  std::span<const Destination> destinations, Destination skip) {
    const SendOutcome outcome = sendQuietly(buffer, length, destinations, skip);
    for (std::size_t i = 0; i < outcome.refused; ++i) {
        errno = outcome.lastError;
        logWriteLimited(LOG_ERROR, "Error returned from sendto, err: %lu",
                        platform::lastErrorCode());
    }
    return outcome.went;
}
