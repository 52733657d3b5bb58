#include "network/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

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

std::size_t UdpSocket::receive(uint8_t* buffer, std::size_t capacity, uint32_t& address,
                               uint32_t& senderPort) {
    pollfd readiness{fd, POLLIN, 0};
    const int ready = ::poll(&readiness, 1, 0);
    if (ready < 0) {
        logWriteLimited(LOG_ERROR, "Error returned from UDP select, err: %lu",
                        platform::lastErrorCode());
        return 0;
    }
    if (ready == 0) {
        return 0;
    }

    sockaddr_in sender{};
    iovec part{buffer, capacity};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // An empty datagram is a successful call that sets no error code: report 0, not the
    // code of an earlier failure.
    errno = 0;
    const ssize_t length = ::recvmsg(fd, &message, 0);
    // Linux cuts a datagram longer than the buffer; such a datagram is not delivered.
    if (length > 0 && (message.msg_flags & MSG_TRUNC) != 0) {
        errno = EMSGSIZE;
    }
    if (length <= 0 || (message.msg_flags & MSG_TRUNC) != 0) {
        logWriteLimited(LOG_ERROR, "Error returned from recvfrom, err: %lu",
                        platform::lastErrorCode());
        return 0;
    }
    address = sender.sin_addr.s_addr;
    senderPort = ntohs(sender.sin_port);
    return static_cast<std::size_t>(length);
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

bool UdpSocket::waitReadable(uint32_t milliseconds) {
    pollfd readiness{fd, POLLIN, 0};
    return ::poll(&readiness, 1, static_cast<int>(milliseconds)) > 0;
}
