// Garbage at a steady rate from many sources on 127.0.0.2, for the flood benchmark: random bytes of
// 0 to 300 bytes, and the reflector's tags (YSFP, YSFU, YSFD, YSFS) with random tails, half
// each, from SOURCES sockets in turn, sent with sendmmsg in batches every millisecond.
//
//   flood_source PORT RATE SECONDS [SOURCES]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t LONGEST = 300;
constexpr int BATCH_LIMIT = 1024;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: flood_source PORT RATE SECONDS [SOURCES]\n", stderr);
        return 2;
    }
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const long rate = std::atol(argv[2]);
    const int seconds = std::atoi(argv[3]);
    const int sources = argc > 4 ? std::atoi(argv[4]) : 64;

    sockaddr_in reflector{};
    reflector.sin_family = AF_INET;
    reflector.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    reflector.sin_port = htons(port);
    std::vector<int> sockets;
    // Another loopback address than the real stations', so that the caps per address tell
    // the two apart.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
    for (int i = 0; i < sources; ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&reflector), sizeof reflector) != 0) {
            std::perror("flood_source: cannot open a source socket on 127.0.0.2");
            return 1;
        }
        sockets.push_back(fd);
    }

    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> length(0, LONGEST);
    const char* tags[] = {"YSFP", "YSFU", "YSFD", "YSFS"};
    std::vector<std::array<uint8_t, LONGEST>> payloads(BATCH_LIMIT);
    std::vector<iovec> parts(BATCH_LIMIT);
    std::vector<mmsghdr> messages(BATCH_LIMIT);

    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(seconds);
    long sent = 0;
    std::size_t next = 0;
    for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
        const double elapsed = std::chrono::duration<double>(now - start).count();
        const long due = static_cast<long>(elapsed * static_cast<double>(rate)) - sent;
        // Per source, the datagrams of this millisecond go out in one sendmmsg.
        for (long left = std::min<long>(due, BATCH_LIMIT * 8); left > 0;) {
            const int fd = sockets[next++ % sockets.size()];
            const int count = static_cast<int>(std::min<long>(left, 16));
            for (int i = 0; i < count; ++i) {
                auto& payload = payloads[static_cast<std::size_t>(i)];
                const std::size_t size = length(random);
                for (std::size_t b = 0; b < size; ++b) {
                    payload[b] = static_cast<uint8_t>(byte(random));
                }
                if (size >= 4 && byte(random) < 128) {
                    std::copy_n(tags[byte(random) % 4], 4, payload.begin());
                }
                parts[static_cast<std::size_t>(i)] = {payload.data(), size};
                messages[static_cast<std::size_t>(i)] = {};
                messages[static_cast<std::size_t>(i)].msg_hdr.msg_iov =
                    &parts[static_cast<std::size_t>(i)];
                messages[static_cast<std::size_t>(i)].msg_hdr.msg_iovlen = 1;
            }
            const int went = ::sendmmsg(fd, messages.data(), static_cast<unsigned>(count), 0);
            const int counted = went > 0 ? went : count;  // a full queue still counts as sent
            sent += counted;
            left -= counted;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::printf("sent=%ld\n", sent);
    for (const int fd : sockets) {
        ::close(fd);
    }
    return 0;
}
