#pragma once

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

// Sends `payload` to the reflector on 127.0.0.1:`reflectorPort` through the raw socket `raw`
// (root only, loopback only) as a UDP datagram from `sourceAddress` (host order) and
// `sourcePort`; false when the send failed.
inline bool sendSpoofed(int raw, uint32_t sourceAddress, uint16_t sourcePort,
                        uint16_t reflectorPort, std::span<const uint8_t> payload) {
    std::vector<uint8_t> packet(sizeof(iphdr) + sizeof(udphdr) + payload.size());
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(static_cast<uint16_t>(packet.size()));
    ip->saddr = htonl(sourceAddress);
    ip->daddr = htonl(INADDR_LOOPBACK);
    udp->source = htons(sourcePort);
    udp->dest = htons(reflectorPort);
    udp->len = htons(static_cast<uint16_t>(sizeof(udphdr) + payload.size()));
    std::memcpy(packet.data() + sizeof(iphdr) + sizeof(udphdr), payload.data(), payload.size());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip->daddr;
    return ::sendto(raw, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(packet.size());
}
