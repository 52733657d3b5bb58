#include "platform/udp_calls.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "platform/socket_address.h"

namespace platform {

namespace {

constexpr uint8_t ICMP_DESTINATION_UNREACHABLE = 3;
constexpr uint8_t ICMP_HOST_UNREACHABLE = 1;
constexpr uint8_t ICMP_PORT_UNREACHABLE = 3;
constexpr uint8_t ICMP6_DESTINATION_UNREACHABLE = 1;
constexpr uint8_t ICMP6_ADDRESS_UNREACHABLE = 3;
constexpr uint8_t ICMP6_PORT_UNREACHABLE = 4;

bool saysPortUnreachable(const sock_extended_err& error) {
    return error.ee_origin == SO_EE_ORIGIN_ICMP ? error.ee_code == ICMP_PORT_UNREACHABLE
                                                : error.ee_code == ICMP6_PORT_UNREACHABLE;
}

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

int familyOf(bool ipv6) {
    return ipv6 ? AF_INET6 : AF_INET;
}

UdpPeer peerOf(const SocketAddress& from) {
    UdpPeer peer;
    fromSocketAddress(from, peer.address, peer.port);
    return peer;
}

}  // namespace

UdpOpening openUdpSocket(bool ipv6, bool bothFamilies, int receiveBufferBytes) {
    UdpOpening opening;
    opening.descriptor = ::socket(familyOf(ipv6), SOCK_DGRAM, 0);
    if (opening.descriptor < 0) {
        opening.familyUnsupported = errno == EAFNOSUPPORT;
        return opening;
    }
    const int fd = opening.descriptor;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    socklen_t size = sizeof opening.receiveBufferBytes;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &opening.receiveBufferBytes, &size);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    // Every datagram of the protocol is far below any link's MTU: sent with "don't fragment",
    // IPv4 spares each one the hash that picks a fragment identifier, a few per cent of a
    // send at fan-out rates.
    const int neverFragmented = IP_PMTUDISC_PROBE;
    ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &neverFragmented, sizeof neverFragmented);
    if (ipv6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
        const int ipv6Only = bothFamilies ? 0 : 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &ipv6Only, sizeof ipv6Only);
    }
    return opening;
}

bool bindUdpSocket(int descriptor, bool ipv6, const IpAddress& local, uint16_t port) {
    SocketAddress address{};
    const socklen_t length = toSocketAddress(local, port, familyOf(ipv6), address);
    return ::bind(descriptor, &address.any, length) == 0;
}

void closeDescriptor(int descriptor) {
    ::close(descriptor);
}

bool wouldBlock(int code) {
    return code == EAGAIN || code == EWOULDBLOCK;
}

int receiveDatagrams(int descriptor, std::span<UdpSlot> slots) {
    const std::size_t count = std::min(slots.size(), UDP_BATCH_MOST);
    std::array<SocketAddress, UDP_BATCH_MOST> senders{};
    std::array<iovec, UDP_BATCH_MOST> parts{};
    std::array<mmsghdr, UDP_BATCH_MOST> messages{};
    for (std::size_t i = 0; i < count; ++i) {
        parts[i] = {slots[i].bytes, slots[i].capacity};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int received = ::recvmmsg(descriptor, messages.data(), static_cast<unsigned>(count),
                                    MSG_DONTWAIT, nullptr);
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(received, 0)); ++i) {
        slots[i].length = messages[i].msg_len;
        slots[i].truncated = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        slots[i].sender = peerOf(senders[i]);
    }
    return received;
}

long sendDatagram(int descriptor, bool ipv6, std::span<const uint8_t> bytes, const UdpPeer& to) {
    SocketAddress destination{};
    const socklen_t length = toSocketAddress(to.address, to.port, familyOf(ipv6), destination);
    return ::sendto(descriptor, bytes.data(), bytes.size(), 0, &destination.any, length);
}

int sendDatagrams(int descriptor, bool ipv6, std::span<const uint8_t> bytes,
                  std::span<const UdpPeer> peers, std::span<std::size_t> sentLengths) {
    const std::size_t count = std::min({peers.size(), sentLengths.size(), UDP_BATCH_MOST});
    // Each entry used is written whole below: the fan-out calls this for every 64 datagrams.
    std::array<SocketAddress, UDP_BATCH_MOST> addresses;
    std::array<mmsghdr, UDP_BATCH_MOST> messages;
    iovec part{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    for (std::size_t i = 0; i < count; ++i) {
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &addresses[i];
        messages[i].msg_hdr.msg_namelen =
            toSocketAddress(peers[i].address, peers[i].port, familyOf(ipv6), addresses[i]);
        messages[i].msg_hdr.msg_iov = &part;
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = ::sendmmsg(descriptor, messages.data(), static_cast<unsigned>(count), 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max(sent, 0)); ++i) {
        sentLengths[i] = messages[i].msg_len;
    }
    return sent;
}

QueuedError takeQueuedError(int descriptor) {
    QueuedError taken;
    SocketAddress offender{};
    uint8_t byte = 0;
    iovec part{&byte, sizeof byte};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(sock_extended_err) + sizeof(SocketAddress))>
        control{};
    msghdr message{};
    message.msg_name = &offender;
    message.msg_namelen = sizeof offender;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    if (::recvmsg(descriptor, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
        return taken;
    }
    taken.kind = QueuedError::Kind::Other;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (!isErrorQueueEntry(*header)) {
            continue;
        }
        sock_extended_err error{};
        std::memcpy(&error, CMSG_DATA(header), sizeof error);
        if (!saysUnreachable(error)) {
            continue;
        }
        // The address of the host that sent the ICMP message follows the error.
        SocketAddress sentBy{};
        const std::size_t room = header->cmsg_len - CMSG_LEN(sizeof error);
        std::memcpy(&sentBy, CMSG_DATA(header) + sizeof error, std::min(room, sizeof sentBy));
        taken.kind = QueuedError::Kind::Unreachable;
        taken.destination = peerOf(offender);
        taken.portUnreachable = saysPortUnreachable(error);
        taken.fromDestination = room > 0 && peerOf(sentBy).address == taken.destination.address;
        return taken;
    }
    return taken;
}

}  // namespace platform
