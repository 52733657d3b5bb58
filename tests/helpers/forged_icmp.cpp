/*
 * Builds a whole IPv4 packet in memory, an ICMP error quoting a UDP datagram, and hands it to a
 * raw socket addressed to 127.0.0.1. The constructor opens that socket or records why it could
 * not, so open() must hold before sendUnreachable() can succeed.
 */
#include "tests/helpers/forged_icmp.h"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace {

// The Internet checksum of `length` bytes.
uint16_t checksum(const uint8_t* bytes, std::size_t length) {
    // The words are summed high byte first, an odd last byte counting as a high byte, hence the
    // htons on the result.
    uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    }
    if (length % 2 != 0) {
        sum += static_cast<uint32_t>(bytes[length - 1] << 8);
    }
    // Folds the carries back in until 16 bits remain: 0x1FFFF gives 0x10000, which needs a second
    // pass to become 1.
    while (sum >> 16 != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return htons(static_cast<uint16_t>(~sum));
}

}  // namespace

// With IPPROTO_RAW the caller supplies the IP header, so `from` can be an address this host does
// not own.
ForgedIcmp::ForgedIcmp() : fd(::socket(AF_INET, SOCK_RAW, IPPROTO_RAW)) {
    if (fd < 0) {
        problem = std::string("a raw socket needs root: ") + std::strerror(errno);
    }
}

ForgedIcmp::~ForgedIcmp() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool ForgedIcmp::sendUnreachable(const std::string& from, uint16_t quotedSourcePort,
                                 uint16_t quotedDestinationPort, uint8_t code) const {
    // IP header, ICMP header, then the quoted datagram's IP header and first 8 bytes.
    constexpr std::size_t QUOTED = sizeof(iphdr) + sizeof(udphdr);
    std::array<uint8_t, sizeof(iphdr) + sizeof(icmphdr) + QUOTED> packet{};
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    auto* icmp = reinterpret_cast<icmphdr*>(packet.data() + sizeof(iphdr));
    auto* quotedIp = reinterpret_cast<iphdr*>(packet.data() + sizeof(iphdr) + sizeof(icmphdr));
    auto* quotedUdp =
        reinterpret_cast<udphdr*>(reinterpret_cast<uint8_t*>(quotedIp) + sizeof(iphdr));
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_ICMP;
    ip->tot_len = htons(static_cast<uint16_t>(packet.size()));
    ::inet_pton(AF_INET, from.c_str(), &ip->saddr);
    ip->daddr = htonl(INADDR_LOOPBACK);
    quotedIp->version = 4;
    quotedIp->ihl = 5;
    quotedIp->ttl = 64;
    quotedIp->protocol = IPPROTO_UDP;
    // Both quoted lengths count a 155-byte payload, 183 bytes with the headers, though the quote
    // stops after the UDP header.
    quotedIp->tot_len = htons(static_cast<uint16_t>(QUOTED + 155));
    quotedIp->saddr = htonl(INADDR_LOOPBACK);
    quotedIp->daddr = htonl(INADDR_LOOPBACK);
    // The kernel fills in the outer header's checksum, but this inner header is mere payload to
    // it.
    quotedIp->check = checksum(reinterpret_cast<const uint8_t*>(quotedIp), sizeof(iphdr));
    quotedUdp->source = htons(quotedSourcePort);
    quotedUdp->dest = htons(quotedDestinationPort);
    quotedUdp->len = htons(static_cast<uint16_t>(sizeof(udphdr) + 155));
    icmp->type = ICMP_DEST_UNREACH;
    icmp->code = code;
    // Covers the 36 bytes after the outer IP header; the checksum field must still be zero and the
    // rest final.
    icmp->checksum =
        checksum(reinterpret_cast<const uint8_t*>(icmp), packet.size() - sizeof(iphdr));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip->daddr;
    return ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(packet.size());
}
