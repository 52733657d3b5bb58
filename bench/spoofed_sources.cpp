// Spoofed sources at a steady rate for the log limiter benchmark: through a raw socket (root
// only, loopback only), each new source, an address of its own in 127.1.0.0/16, sends one poll
// and one data frame with a callsign of its own to the reflector on 127.0.0.1, so that every
// line the reflector writes of it ("Holding back CALLSIGN (ADDRESS) while ... talks") is a new
// text. Their port is that of one socket bound to every address, which takes (and drops,
// unread) what the reflector sends them: like spoofed sources on the Internet, they answer
// nothing, not even with ICMP. With ROOMS, each frame's FICH names a DG-ID from 1 to ROOMS, in
// turn, so that each source talks in a room of its own among them. Prints "sources=N" at the end.
//
//   spoofed_sources PORT RATE SECONDS [ROOMS]
//
// Exits 77, saying so, when it may not open a raw socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>

#include "bench/spoofed_datagram.h"
#include "network/fich.h"
#include "network/packets.h"
#include "network/protocol.h"

namespace {

constexpr int TICKS_PER_SECOND = 100;

// A socket on every address and a port the kernel picks, with a receive buffer as small as it
// allows; its port.
uint16_t openSink(int& fd) {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int smallest = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    socklen_t length = sizeof any;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length);
    return ntohs(any.sin_port);
}

// A 155-byte frame whose gateway, source and destination fields all carry `callsign`, and whose
// FICH names `dgId` when it is not 0.
std::vector<uint8_t> frameOf(const std::string& callsign, uint8_t dgId) {
    std::vector<uint8_t> frame(ysf::DATA_LENGTH, 0);
    std::memcpy(frame.data(), ysf::DATA_TAG, ysf::TAG_LENGTH);
    const std::string field = ysf::fixedWidth(callsign, ysf::CALLSIGN_LENGTH);
    for (const std::size_t offset :
         {ysf::GATEWAY_OFFSET, ysf::SOURCE_OFFSET, ysf::DESTINATION_OFFSET}) {
        std::memcpy(frame.data() + offset, field.data(), field.size());
    }
    if (dgId != 0) {
        Fich fich;
        fich.frameInformation = 1;
        fich.dataType = 2;
        fich.dgId = dgId;
        encodeFich(fich, std::span<uint8_t, ysf::DATA_LENGTH>(frame.data(), ysf::DATA_LENGTH));
    }
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: spoofed_sources PORT RATE SECONDS [ROOMS]\n", stderr);
        return 2;
    }
    const auto reflectorPort = static_cast<uint16_t>(std::atoi(argv[1]));
    const long rate = std::atol(argv[2]);
    const long seconds = std::atol(argv[3]);
    const long rooms = argc > 4 ? std::atol(argv[4]) : 0;
    const int raw = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (raw < 0) {
        std::printf("skipped: a raw socket needs root (%s)\n", std::strerror(errno));
        return 77;
    }
    int sink = -1;
    const uint16_t sourcePort = openSink(sink);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    long sent = 0;
    for (long tick = 0; tick < seconds * TICKS_PER_SECOND; ++tick) {
        std::this_thread::sleep_until(start +
                                      std::chrono::milliseconds(tick * 1000 / TICKS_PER_SECOND));
        for (const long due = rate * (tick + 1) / TICKS_PER_SECOND; sent < due; ++sent) {
            // 127.1.0.1 and up: 65 534 addresses before they come round again.
            const auto address = static_cast<uint32_t>((127u << 24) | (1u << 16) |
                                                       static_cast<uint32_t>(sent % 65534 + 1));
            const std::string callsign = "S" + std::to_string(sent % 1000000);
            const auto poll = ysf::makePoll(callsign);
            const long room = rooms > 0 ? 1 + sent % std::min(rooms, 99L) : 0;
            const auto frame = frameOf(callsign, static_cast<uint8_t>(room));
            sendSpoofed(raw, address, sourcePort, reflectorPort, poll);
            sendSpoofed(raw, address, sourcePort, reflectorPort, frame);
        }
    }
    ::close(sink);
    ::close(raw);
    std::printf("sources=%ld\n", sent);
    return 0;
}
