// New sources at a steady rate for the log limiter benchmark: each is a socket on an address of
// its own in 127.1.0.0/16 (and a port the kernel picks) that sends one poll and one data frame
// with a callsign of its own to the reflector on 127.0.0.1, then closes, so that every line the
// reflector writes of it ("Holding back CALLSIGN (ADDRESS) while ... talks") is a new text.
// Prints "sources=N" at the end.
//
//   spoofed_sources PORT RATE SECONDS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "network/protocol.h"

namespace {

constexpr int TICKS_PER_SECOND = 100;

std::vector<uint8_t> packet(const char* tag, const std::string& callsign, std::size_t length) {
    std::vector<uint8_t> bytes(length, ' ');
    std::memcpy(bytes.data(), tag, ysf::TAG_LENGTH);
    for (std::size_t field = 0; field < 3 && ysf::TAG_LENGTH + 10 * (field + 1) <= length;
         ++field) {
        std::memcpy(bytes.data() + ysf::TAG_LENGTH + 10 * field, callsign.data(),
                    std::min<std::size_t>(callsign.size(), 10));
    }
    if (length == ysf::DATA_LENGTH) {
        bytes[ysf::CONTROL_OFFSET] = 0;
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: spoofed_sources PORT RATE SECONDS\n", stderr);
        return 2;
    }
    sockaddr_in reflector{};
    reflector.sin_family = AF_INET;
    reflector.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    reflector.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
    const long rate = std::atol(argv[2]);
    const long seconds = std::atol(argv[3]);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    long sent = 0;
    for (long tick = 0; tick < seconds * TICKS_PER_SECOND; ++tick) {
        std::this_thread::sleep_until(start +
                                      std::chrono::milliseconds(tick * 1000 / TICKS_PER_SECOND));
        const long due = rate * (tick + 1) / TICKS_PER_SECOND;
        for (; sent < due; ++sent) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            if (fd < 0) {
                continue;
            }
            sockaddr_in local{};
            local.sin_family = AF_INET;
            // 127.1.0.1 and up: 65 534 addresses before they come round again.
            const auto host = static_cast<uint32_t>(sent % 65534 + 1);
            local.sin_addr.s_addr = htonl((127u << 24) | (1u << 16) | host);
            const std::string callsign = "S" + std::to_string(sent % 1000000);
            if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
                for (const auto& bytes : {packet(ysf::POLL_TAG, callsign, ysf::POLL_LENGTH),
                                          packet(ysf::DATA_TAG, callsign, ysf::DATA_LENGTH)}) {
                    ::sendto(fd, bytes.data(), bytes.size(), 0,
                             reinterpret_cast<const sockaddr*>(&reflector), sizeof reflector);
                }
            }
            ::close(fd);
        }
    }
    std::printf("sources=%ld\n", sent);
    return 0;
}
